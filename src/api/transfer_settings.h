// How acquired frames travel to memory: a USB head's per-frame metadata block, the newer PCI
// cards' mode command, the frame memory's storage mode and the host buffers a PCI driver fills.
// The controller keeps the values its acquisition set-up reads and hands them to the device. Called
// by the exports of the "Acquisition transfer settings" section under ApiLock after their guard;
// Initialize switches metadata on and ShutDown off through them.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The camera type record says the head appends metadata.
bool MetadataCapable(const TSettingCamera &camera);
// state: 0 or 1 (checked by the caller); the head's write.
uint32_t SetMetaData(const TSettingCamera &camera, uint32_t state);
// The card's mode command {37, 1, value}: its answer.
uint32_t SetPCIMode(const TSettingCamera &camera, int32_t value);
// mode: 0 or 1 (checked by the caller); the driver's answer.
uint32_t SetStorageMode(const TSettingCamera &camera, uint32_t mode);
// data not null. wide: 0 for 32-bit pixels, 1 for 16-bit ones.
uint32_t SetNextAddress(const TSettingCamera &camera, const void *data, uint32_t lowAdd, uint32_t highAdd,
                        int32_t len, int32_t fifth, uint32_t sixteenBit);
uint32_t UnMapPhysicalAddress(const TSettingCamera &camera);

}  // namespace qpcam::settings
