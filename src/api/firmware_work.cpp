/*
 * Carries out firmware, FPGA and identity requests for one camera by driving its controller and
 * the transport device behind it, and answers in status codes. A firmware load restarts the head
 * on the bus, so the USB loaders hold off restart handling, send the file and then, for most
 * files, look for the device until its pipes answer again. The other reads go through the camera's
 * controller or its device. The direct serial number read differs: it asks the USB library by
 * camera index and needs no controller.
 */
#include "api/firmware_work.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/service_rules.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/config_file.h"
#include "core/guards.h"
#include "platform/clock.h"
#include "transport/cypress_combo.h"
#include "transport/device.h"
#include "transport/device_usb.h"
#include "transport/usb_settings.h"
#include "transport/usb_vendor_request.h"

namespace qpcam::service {

namespace {

// Fifty waits of 50 ms make 2.5 s of sleep after a plain firmware load. The same fifty at 1000 ms
// make 50 s for each of the two restarts of an FPGA load, with the time of the looks on top.
constexpr uint32_t kPipePolls = 50;
constexpr uint32_t kFirmwarePollMs = 50;
constexpr uint32_t kFpgaPollMs = 1000;
constexpr const char *kProgrammingFirmware = "temp_prog.hex";
constexpr const char *kCameraFirmware = "NivraCam.hex";
// The head EEPROM's serial number: offset 11 plus the 8 that the USB EEPROM access adds, at the
// head EEPROM's I2C address; nine characters.
constexpr uint8_t kDirectEepromRequest = 178;
constexpr uint16_t kSerialNumberOffset = 19;
constexpr uint16_t kHeadEepromAddress = 81;
constexpr uint32_t kSerialNumberBytes = 9;
constexpr uint32_t kSerialNumberTimeoutMs = 2000;

// Looks for the device's pipes at once and then up to kPipePolls times, pollMs apart; with
// refresh the device is enumerated again before each look.
bool WaitForPipes(Device &device, uint32_t pollMs, bool refresh) {
  // After a restart the enumeration from before no longer describes the head, so asking for pipes
  // without a refresh would question the old device.
  if (refresh) device.Refresh();
  bool ok = device.GetPipes();
  // The first look costs no wait, and a success ends the loop at once. A device that never answers
  // gets 51 looks in all.
  for (uint32_t poll = 0; !ok && poll < kPipePolls; ++poll) {
    platform::Clock().SleepMilliseconds(pollMs);
    if (refresh) device.Refresh();
    ok = device.GetPipes();
  }
  return ok;
}

// ProgramFPGA's causes as status codes.
uint32_t ProgramResult(int32_t result) {
  // The three file causes share one code, so the host can tell a bad image from a failed transfer.
  // A cause not listed here counts as a programming error and so cannot pass as success.
  switch (result) {
    case kFpgaProgrammed: return RC_SUCCESS;
    case kFpgaFileMissing:
    case kFpgaFileUnreadable:
    case kFpgaFileEmpty: return RC_FPGA_FILE_ERROR;
    default: return RC_FPGA_PROGRAMMING_ERROR;
  }
}

}  // namespace

uint32_t LoadUSBFirmware(const TSettingCamera &camera, const char *file) {
  Micro &controller = camera.controller();
  // The head goes and comes back on purpose until its pipes are found again.
  const DeviceUSB::RestartHold hold(controller.device());
  controller.USBLoadFile(file, nullptr);
  bool ok = true;
  // The file name decides the wait. strstr matches anywhere in the path and minds the case:
  // "fw/temp_prog.hex" skips the wait, while "TEMP_PROG.hex" would go through the full poll.
  // Without a device, or where no poll is made, ok stays true.
  if (Device *device = controller.device(); device && !std::strstr(file, "temp_prog")) {
    if (std::strstr(file, "vendax.hex")) {
      device->Refresh();
    } else {
      ok = WaitForPipes(*device, kFirmwarePollMs, true);
    }
  }
  // The firmware may bring other capabilities: the record is built again in place, so that a
  // reader holding it never sees it freed.
  if (camera.Type) {
    // This runs also when the pipes did not come back, so RC_FIRMWARE_LOAD_ERROR does not mean
    // that the record was left as it was.
    TCameraTypeRecord fresh(&controller, camera.State);
    *camera.Type = fresh;
  }
  return ok ? RC_SUCCESS : RC_FIRMWARE_LOAD_ERROR;
}

uint32_t LoadUSBFPGA(const TSettingCamera &camera, const char *path) {
  Micro &controller = camera.controller();
  Device *device = controller.device();
  // A camera that is not on USB, or has no device, has nothing to load here and the call counts as
  // done.
  if (!controller.isUSB || !device) return RC_SUCCESS;
  // The local string owns the text that c_str() lends to ProgramFPGA further down, so it has to
  // outlive that call.
  const std::string image = InCurrentFolder(path);
  // Two restarts, the programming firmware's and the camera's own: the link watch stays out.
  const DeviceUSB::RestartHold hold(device);
  controller.USBLoadFile(kProgrammingFirmware, nullptr);
  // The restarted head is a new device on the bus: each look finds it again first.
  if (!WaitForPipes(*device, kFpgaPollMs, true)) return RC_FIRMWARE_LOAD_ERROR;
  auto *usb = dynamic_cast<DeviceUSB *>(device);
  // The result is kept and not returned at once, because the camera firmware must be loaded again
  // whatever came of the programming. No progress function is passed, and a device of another
  // class counts as programmed.
  const uint32_t programmed = usb ? ProgramResult(usb->ProgramFPGA(image.c_str(), nullptr, nullptr)) : RC_SUCCESS;
  // The camera firmware comes back also after a failed program.
  platform::Clock().SleepMilliseconds(kFpgaPollMs);
  controller.USBLoadFile(kCameraFirmware, nullptr);
  const bool back = WaitForPipes(*device, kFpgaPollMs, true);
  // A programming failure wins over a head that stayed away: with an empty image and no pipes
  // afterwards, the host gets RC_FPGA_FILE_ERROR, which names the first cause.
  if (programmed != RC_SUCCESS) return programmed;
  return back ? RC_SUCCESS : RC_FIRMWARE_LOAD_ERROR;
}

uint32_t LoadRPDFile(const TSettingCamera &camera, qpcam_progress_function progress, const char *file, void *context) {
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  // The USB class takes the host's progress function and context and gives back a cause to
  // translate. On another device class progress is not called.
  if (auto *usb = dynamic_cast<DeviceUSB *>(device)) return ProgramResult(usb->ProgramFPGA(file, progress, context));
  device->ProgramFPGA(file);
  return RC_SUCCESS;
}

uint32_t VerifyRPDFile(const TSettingCamera &camera, const char *file) {
  Device *device = camera.controller().device();
  return device ? device->VerifyDravoStatusFile(file) : RC_DEVICE_NOT_OPEN;
}

uint32_t GetEEPROMID(const TSettingCamera &camera, uint32_t &id) {
  id = 0;
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  // Whatever its name says, this call is what fills id. It may have written something before it
  // failed, so id is set to 0 again on a failure.
  const uint32_t status = device->StopBandwidthCount(&id);
  if (status != RC_SUCCESS) id = 0;
  return status;
}

uint32_t GetDriverVersion(const TSettingCamera &camera, char *text, uint32_t size) {
  // The buffer must hold at least one byte, since this line writes the first and the USB branch
  // writes text[size - 1]. The empty text is also the answer when there is no device.
  text[0] = '\0';
  Micro &controller = camera.controller();
  Device *device = controller.device();
  if (!device) return RC_SUCCESS;
  if (controller.isUSB) {
    device->GetDriverVersion(text, size);
    // Ends the text even when the driver's answer filled the whole buffer.
    text[size - 1] = '\0';
    return RC_SUCCESS;
  }
  uint32_t word = 0;
  device->GetDriverWord(&word);
  word &= 0xFFFF;
  const uint32_t usb = CameraTable().UsbHeadCount.load();
  // The driver table starts at the first camera after the USB heads: with two heads, camera 3 uses
  // slot 1. Testing against usb first keeps the unsigned subtraction from wrapping.
  if (camera.Index >= usb && camera.Index - usb < MaxCameras) CameraTable().DriverVersions[camera.Index - usb] = word + 0x3020000u;
  std::snprintf(text, size, "%d.%d.%d.%d", static_cast<int>((word >> 8) & 255), static_cast<int>(word & 255), 0, 0);
  return RC_SUCCESS;
}

uint32_t GetFirmwareDetails(const TSettingCamera &camera, uint32_t &a, uint32_t &b, uint32_t &c) {
  a = b = c = 0;
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  // The device writes into locals, so a read that fails halfway leaves the three outputs at zero.
  int32_t words[3] = {0, 0, 0};
  const uint32_t status = device->GetRevisionWords(&words[0], &words[1], &words[2]);
  if (status != RC_SUCCESS) return status;
  a = static_cast<uint32_t>(words[0]);
  b = static_cast<uint32_t>(words[1]);
  c = static_cast<uint32_t>(words[2]);
  return status;
}

uint32_t GetFPGAVersion(const TSettingCamera &camera, uint32_t &version) {
  version = camera.controller().GetFPGAVersion();
  return RC_SUCCESS;
}

uint32_t IsDeprecatedUSBDriver(const TSettingCamera &camera, uint32_t &deprecated) {
  Device *device = camera.controller().device();
  deprecated = device && device->IsDeprecatedUSBDriver() ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t IsUSBanFX3Device(const TSettingCamera &camera, uint8_t &isFX3) {
  isFX3 = 0;
  if (!camera.Controller) return RC_SUCCESS;
  Device *device = camera.controller().device();
  if (!device) return RC_SUCCESS;
  uint16_t vendorId = 0, productId = 0;
  device->GetDeviceDetails(&vendorId, &productId, nullptr, nullptr);
  isFX3 = device->IsFX3Device(productId) ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t GetUSBEEPROMStatus(const TSettingCamera &camera, uint32_t &validVendor, uint32_t &validProduct) {
  Micro &controller = camera.controller();
  Device *device = controller.device();
  // Both outputs keep the host's values on this exit.
  if (!controller.isUSB || !device) return RC_NOT_SUPPORTED;
  uint16_t vendorId = 0, productId = 0;
  device->GetDeviceDetails(&vendorId, &productId, nullptr, nullptr);
  validProduct = 0;
  // The product must be one of these exact numbers: 7 is accepted and 6 is not. The vendor id is
  // compared with the one MakerVendorId gives for the controller's ini path.
  for (uint16_t family : {1, 5, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26})
    if (productId == family) validProduct = 1;
  validVendor = vendorId == MakerVendorId(controller.iniPath.c_str()) ? 1 : 0;
  return RC_SUCCESS;
}

uint32_t ReadSerialNumberDirect(uint32_t &number) {
  RefreshSystemCounts();
  // Each exit returns this status, also when opening or reading fails. The caller can notice a
  // failed read only by number keeping the value it had before.
  const uint32_t result = ReinitUSB();
  const uint32_t index = CurrentCamera();
  if (index >= CameraTable().UsbHeadCount.load()) return result;
  CypressCombo &combo = GetCypressCombo();
  uint32_t handle = 0;
  if (combo.Open(index, &handle) != CypressCombo::kSuccess) return result;
  // The device stays open in the library: its opener count keeps it for the camera's own use.
  combo.SetTimeOut(handle, kSerialNumberTimeoutMs);
  UsbVendorRequest request;
  request.direction = 1;
  request.request = kDirectEepromRequest;
  request.value = kSerialNumberOffset;
  request.index = kHeadEepromAddress;
  uint8_t text[kSerialNumberBytes] = {};
  uint32_t received = 0;
  if (combo.VendorRequest(handle, request, kSerialNumberBytes, &received, text) != CypressCombo::kSuccess) return result;
  // The nine characters carry no terminator: the digits are read within them.
  uint64_t value = 0;
  uint32_t digits = 0;
  // Reading stops at the first character that is not a digit: "00123" followed by a zero byte
  // gives 123, and a leading letter gives no digits. Nine digits reach at most 999999999, which
  // fits number.
  for (uint32_t i = 0; i < received && i < kSerialNumberBytes && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    value = value * 10 + (text[i] - '0');
  // Counting digits, and not testing value, lets a serial number of all zeros be stored as 0 while
  // a text without digits leaves number alone.
  if (digits > 0) number = static_cast<uint32_t>(value);
  return result;
}

uint32_t ReinitUSB() {
  GetCypressCombo().GetNivraDevices();
  return RC_SUCCESS;
}

uint32_t SetAppVersion(const TSettingCamera &camera, const uint32_t (&version)[4]) {
  for (int i = 0; i < 4; ++i) camera.controller().appVersion[i] = version[i];
  return RC_SUCCESS;
}

uint32_t GetMetaDataVersion(const TSettingCamera &camera, uint16_t &version) {
  if (!camera.Type || !camera.Type->MetadataCapable) return RC_NOT_SUPPORTED;
  if (!camera.Controller) return RC_SUCCESS;
  Device *device = camera.controller().device();
  // The version word comes from GetFIFOUsage. The cast keeps its low 16 bits.
  version = device ? static_cast<uint16_t>(device->GetFIFOUsage()) : 0;
  return RC_SUCCESS;
}

}  // namespace qpcam::service
