// The work of the firmware, FPGA, driver and identity service exports. Called by the exports of the
// "Service exports: firmware, FPGA, driver and identity" section after their checks, with ApiLock
// held (the FPGA loads too: their waits are bounded).
#pragma once

#include <cstdint>

#include "api/setting_camera.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

// Downloads the USB controller's firmware, waits for the head to come back with its pipes (50
// times 50 ms; none for "temp_prog", one look for "vendax.hex") and rebuilds the camera type
// record. 20002, or 20096 when the head did not come back.
uint32_t LoadUSBFirmware(const TSettingCamera &camera, const char *file);
// The FPGA image through the programming firmware, then the camera firmware again (also after a
// failed program): 20053 missing, unreadable or empty image, 20052 a failed transfer or a
// configuration pin that never rose, 20096 a head that did not come back. A PCI camera: 20002.
uint32_t LoadUSBFPGA(const TSettingCamera &camera, const char *path);
// Programs the head's configuration memory, reporting progress to the host; codes as above.
uint32_t LoadRPDFile(const TSettingCamera &camera, qpcam_progress_function progress, const char *file, void *context);
// 20002 when the head's configuration memory equals the file's first 512 KiB, 20049 when it
// differs (a shorter or unreadable file differs too); a PCI camera gives 0.
uint32_t VerifyRPDFile(const TSettingCamera &camera, const char *file);
// Request 187's byte: 20002, or 20049 with 0; a PCI camera 0 with 0.
uint32_t GetEEPROMID(const TSettingCamera &camera, uint32_t &id);
// The driver's version text in at most size bytes, terminated. 20002.
uint32_t GetDriverVersion(const TSettingCamera &camera, char *text, uint32_t size);
// Request 183's three bytes: 20002, or 20049 with zeros; a PCI camera zeros and 0.
uint32_t GetFirmwareDetails(const TSettingCamera &camera, uint32_t &a, uint32_t &b, uint32_t &c);
uint32_t GetFPGAVersion(const TSettingCamera &camera, uint32_t &version);
uint32_t IsDeprecatedUSBDriver(const TSettingCamera &camera, uint32_t &deprecated);
uint32_t IsUSBanFX3Device(const TSettingCamera &camera, uint8_t &isFX3);
// The maker's vendor id and a product of the family; 20991 on a PCI camera.
uint32_t GetUSBEEPROMStatus(const TSettingCamera &camera, uint32_t &validVendor, uint32_t &validProduct);
// The serial number from the head EEPROM of the current camera's USB device, read directly (no
// camera initialised). Unchanged when there is no such device or the request fails. 20002.
uint32_t ReadSerialNumberDirect(uint32_t &number);
// The USB library lists its devices again. 20002.
uint32_t ReinitUSB();
uint32_t SetAppVersion(const TSettingCamera &camera, const uint32_t (&version)[4]);
// 20991 when the camera type has no metadata; the device's recorded version word (0 without one).
uint32_t GetMetaDataVersion(const TSettingCamera &camera, uint16_t &version);

}  // namespace qpcam::service
