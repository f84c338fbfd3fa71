#include "transport/usb_device_list.h"

#include <algorithm>
#include <initializer_list>

#include "transport/cypress_combo.h"

namespace qpcam {

namespace {

constexpr uint32_t kCameraProductIds[] = {0, 1, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26,
                                          34323 /* bare FX2 */, 243 /* FX3 boot loader */, 4100};

}  // namespace

bool IsUsbCameraProductId(uint32_t productId) {
  return std::find(std::begin(kCameraProductIds), std::end(kCameraProductIds), productId) !=
         std::end(kCameraProductIds);
}

uint32_t GetNumberNivraUSBCameras() {
  CypressCombo &combo = GetCypressCombo();
  if (!combo.LibraryLoaded()) return 0;
  uint32_t devices = 0;
  if (combo.GetNumberDevices(&devices) != CypressCombo::kSuccess) return 0;
  uint32_t cameras = 0;
  for (uint32_t n = 0; n < devices; ++n) {
    uint32_t productId = 0;
    if (combo.GetProductID(n, &productId) == CypressCombo::kSuccess && IsUsbCameraProductId(productId)) ++cameras;
  }
  return cameras;
}

int32_t GetUSBDeviceID(uint32_t n) {
  if (n >= GetNumberNivraUSBCameras()) return -1;
  CypressCombo &combo = GetCypressCombo();
  if (combo.backend() == CypressCombo::Backend::kCypress) return static_cast<int32_t>(n);
  const uint32_t id = combo.libusb() ? combo.libusb()->DeviceIdAt(n) : 0;
  return id == 0 ? -1 : static_cast<int32_t>(id);
}

}  // namespace qpcam
