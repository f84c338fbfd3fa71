// The devices that the registry's two-process test and its helper program agree on: camera 0 is a
// USB head (device 0), camera 1 is PCI card 0, trigger board i is device i.
#pragma once

#include <cstdint>

#include "core/camera_table.h"
#include "core/shared_systems_map.h"

namespace registry_test {

inline int32_t UsbDeviceId(uint32_t index) { return index == 0 ? 0 : -1; }
inline int32_t TriggerDevice(uint32_t index) { return int32_t(index); }

inline void UseTestDevices() {
  qpcam::CameraTable().UsbHeadCount = 1;
  qpcam::RegistrySeams().usbDeviceId = UsbDeviceId;
  qpcam::RegistrySeams().triggerDeviceNumber = TriggerDevice;
}

// What the attach does with the registry: create or open it, clear a new one, drop the lines of
// processes that are gone from an old one.
inline bool AttachRegistry() {
  std::unique_ptr<qpcam::TSharedSystemsMap> map = qpcam::TSharedSystemsMap::Create();
  if (!map) return false;
  if (map->alreadyExisted()) {
    map->RemoveDeadProcessLines();
  } else {
    map->Clear();
  }
  qpcam::SetSharedSystemsMap(std::move(map));
  return true;
}

}  // namespace registry_test
