// The process-wide USB device list: how many camera heads are attached and which device id the
// cross-process registry records for a camera number. Both create the library switch on first use.
//
// Threads: callers hold ApiLock or run during the attach; the switch takes its own locks.
#pragma once

#include <cstdint>

#include "transport/usb_settings.h"

namespace qpcam {

// True for the product ids a camera head enumerates with, the chip maker's boot ids included.
bool IsUsbCameraProductId(uint32_t productId);

// The attached camera devices: 0 when the switch has no usable library or finds none.
uint32_t GetNumberNivraUSBCameras();

// The registry's device number of camera n: -1 when n is not below the camera count; n itself on
// the user library; the device id of list entry n on libusb.
int32_t GetUSBDeviceID(uint32_t n);

class TLibUsbIF;

// The attached trigger boards, through the trigger board's own libusb 0.1 interface (loaded on
// first use): 0 when that library is not loaded. The second form counts through the given one.
uint32_t CountTriggerBoards();
uint32_t CountTriggerBoards(TLibUsbIF &usb);

}  // namespace qpcam
