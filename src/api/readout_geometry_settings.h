// The read mode and the geometry of the simpler read modes (FVB, single track, multi-track, image),
// charge shifting and register packing: each setter checks its values in its order of codes, and
// only a call that passes every check stores (a refused call changes nothing, except that a changed
// read mode marks the settings changed even when it is refused). Called by the exports of the "Read
// modes and read-out geometry" section under ApiLock, after their guard.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

uint32_t SetReadMode(const TSettingCamera &camera, int32_t mode);
uint32_t SetFVBHBin(const TSettingCamera &camera, int32_t bin);
uint32_t SetSingleTrack(const TSettingCamera &camera, int32_t centre, int32_t height);
uint32_t SetSingleTrackHBin(const TSettingCamera &camera, int32_t bin);
// bottom: the first track's first row; gap: the rows between tracks (written on success only).
uint32_t SetMultiTrack(const TSettingCamera &camera, int32_t number, int32_t height, int32_t offset, int32_t &bottom,
                       int32_t &gap);
uint32_t SetMultiTrackHBin(const TSettingCamera &camera, int32_t bin);
uint32_t SetMultiTrackHRange(const TSettingCamera &camera, int32_t start, int32_t end);
uint32_t SetCustomTrackHBin(const TSettingCamera &camera, int32_t hbin);
uint32_t SetFullImage(const TSettingCamera &camera, int32_t hbin, int32_t vbin);
uint32_t SetImage(const TSettingCamera &camera, int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend,
                  int32_t vstart, int32_t vend);
uint32_t SetChargeShifting(const TSettingCamera &camera, uint32_t numberRows, uint32_t numberRepeats);
uint32_t SetReadoutRegisterPacking(const TSettingCamera &camera, uint32_t mode);

// An image area read through the ports at the sensor's centre must be centred, each half a whole
// number of bins: 20002, or the code of the first rule it breaks. Other cameras: 20002.
uint32_t CheckImageForSensorPorts(const TSettingCamera &camera, int32_t hbin, int32_t vbin, int32_t hstart,
                                  int32_t hend, int32_t vstart, int32_t vend);

}  // namespace qpcam::settings
