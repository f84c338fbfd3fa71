/*
 * Counts the attached camera heads by testing the product id of each device the library switch
 * lists against a fixed table, and maps a camera number to a device id. Trigger boards are counted
 * separately, over the bus and device lists of libusb 0.1. A library that is not loaded gives a
 * count of 0.
 */
#include "transport/usb_device_list.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <initializer_list>

#include "accessories/trigger_board.h"
#include "transport/cypress_combo.h"
#include "transport/lib_usb_if.h"
#include "transport/usb_settings.h"

namespace qpcam {

namespace {

constexpr uint32_t kCameraProductIds[] = {0, 1, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26,
                                          34323 /* bare FX2 */, 243 /* FX3 boot loader */, 4100};

}  // namespace

bool IsUsbCameraProductId(uint32_t productId) {
  return std::find(std::begin(kCameraProductIds), std::end(kCameraProductIds), productId) !=
         std::end(kCameraProductIds);
}

// A device whose product id cannot be read is left out and the count goes on with the next one.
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

// The count is taken afresh on each call, so a number that was valid before an unplug can give -1
// afterwards. On libusb an id of 0 stands for no device and also becomes -1.
int32_t GetUSBDeviceID(uint32_t n) {
  if (n >= GetNumberNivraUSBCameras()) return -1;
  CypressCombo &combo = GetCypressCombo();
  if (combo.backend() == CypressCombo::Backend::kCypress) return static_cast<int32_t>(n);
  const uint32_t id = combo.libusb() ? combo.libusb()->DeviceIdAt(n) : 0;
  return id == 0 ? -1 : static_cast<int32_t>(id);
}

uint32_t CountTriggerBoards(TLibUsbIF &usb) {
  if (!usb.loaded()) return 0;
  auto findBusses = usb.Entry<libusb0::FindFn>("usb_find_busses");
  auto findDevices = usb.Entry<libusb0::FindFn>("usb_find_devices");
  auto getBusses = usb.Entry<libusb0::GetBussesFn>("usb_get_busses");
  if (!findBusses || !findDevices || !getBusses) return 0;
  // The library fills its lists in these two calls, busses first and then the devices on them, so
  // both come before getBusses.
  findBusses();
  findDevices();
  uint32_t boards = 0;
  // The list is the library's; a bus or device list that loops is walked only so far.
  constexpr uint32_t kMaxEntries = 4096;
  // One budget covers both loops: two busses with three devices each use 2 + 6 = 8 of it.
  uint32_t seen = 0;
  for (libusb0::Bus *bus = getBusses(); bus && seen < kMaxEntries; bus = bus->next, ++seen) {
    for (libusb0::Device *d = bus->devices; d && seen < kMaxEntries; d = d->next, ++seen) {
      const uint16_t vendor = d->descriptor.idVendor;
      if ((vendor == kTriggerBoardVendorId || vendor == kTriggerBoardVendorIdSwapped) &&
          d->descriptor.idProduct == kTriggerBoardProductId) {
        ++boards;
      }
    }
  }
  return boards;
}

uint32_t CountTriggerBoards() {
  TTriggerBoard &board = TheTriggerBoard();
  if (!board.loaded()) return 0;
  // The scan walks the library's lists, which the board's refresh also walks: under its locks.
  uint32_t count = 0;
  return board.CountBoards(&count) == TTriggerBoard::kSuccess ? count : 0;
}

}  // namespace qpcam
