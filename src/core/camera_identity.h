// What the identity and version exports tell the host about the current camera: its head's serial
// number, model and pixel size, the card's bus location and DMA words, the USB descriptor, the
// information word, and the versions of the library, driver, controller and head FPGA. The exports
// (src/api) check the camera's status and their arguments; these run the rest. None takes ApiLock
// except where said.
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam::identity {

// The controller's head serial number (0 without a controller).
int32_t SerialNumber();
uint32_t DICameraInfo(DIInfoRecord &info);
uint32_t PixelSize(float &x, float &y);
// The head model and its terminator, at most 48 characters; nothing without a state record.
uint32_t HeadModel(char *name);
uint32_t PhysicalDMAAddress(uint32_t &first, uint32_t &second);
uint32_t VirtualDMAAddress(void **first);
uint32_t IRQ(int32_t &irq);
// The information word and its result; the word is written whatever the result.
uint32_t CameraInformation(int32_t &information);
// The head's internal-shutter flag; 20992 for a head without a head EEPROM.
uint32_t InternalShutter(int32_t &shutter);
bool IsTumaHead();
uint32_t SlotBusDeviceFunction(uint32_t (&location)[4]);
// "USB" or the card model; the text is at most 12 characters.
void ControllerCardModel(char *model);
uint32_t USBDeviceDetails(uint16_t &vendor, uint16_t &product, uint16_t &release, uint16_t &usbVersion);
bool IsUsbCamera();

// The version text of id (QPCAM_VERSION_SDK or QPCAM_VERSION_DRIVER), at most length - 1
// characters and a terminator; 20992 when it cannot be read.
uint32_t VersionText(uint32_t id, char *text, uint32_t length);
// The four numbers of the library's "ProductVersion"; a shorter text leaves the rest alone.
void GetProductVersionNumbers(uint32_t &major, uint32_t &minor, uint32_t &build, uint32_t &revision);
// Under ApiLock.
uint32_t SoftwareVersion(uint32_t (&values)[6]);
uint32_t HardwareVersion(uint32_t (&values)[6]);

}  // namespace qpcam::identity
