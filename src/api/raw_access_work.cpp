/*
 * Reaches one camera's hardware by two routes, both taken from its controller: the Device for
 * ports, byte memory, vendor requests, metadata and cooling, and the controller itself for I2C
 * transfers and micro-controller commands. The Device can be null, so each function that uses it
 * tests it first and picks its own answer: the port functions still succeed, the metadata query is
 * not available, and the others report a device that is not open. The external-bus flag touches no
 * hardware here; it is one entry per camera in the camera table.
 */
#include "api/raw_access_work.h"

#include "controller/micro.h"
#include "controller/micro_mailbox.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::service {

namespace {
constexpr uint32_t kAuxPortOpcode = 12;
constexpr uint8_t kCameraLinkModeRegister = 188;
constexpr uint8_t kCameraLinkSettingRegister = 189;
constexpr uint8_t kCameraLinkCountRegister = 191;
// The device's answers of the raw metadata query.
constexpr uint32_t kMetadataOff = 1;
constexpr uint32_t kNoMetadataMemory = 2;
constexpr uint32_t kOutsideWindow = 3;
}  // namespace

uint32_t Inport(const TSettingCamera &camera, uint32_t port, uint16_t &value) {
  uint32_t word = 0;
  // The word starts at 0, so without a device the port reads as 0 and the call still succeeds.
  if (Device *device = camera.controller().device()) device->Inport(port, &word);
  value = static_cast<uint16_t>(word);
  return RC_SUCCESS;
}

uint32_t Inportb(const TSettingCamera &camera, uint32_t port, uint8_t &value) {
  uint32_t word = 0;
  if (Device *device = camera.controller().device()) device->Inportb(port, &word);
  // Keeps the low byte only: a word of 0x1234 gives 0x34.
  value = static_cast<uint8_t>(word);
  return RC_SUCCESS;
}

uint32_t Outport(const TSettingCamera &camera, uint32_t port, uint16_t value) {
  if (Device *device = camera.controller().device()) device->Outport(port, value);
  return RC_SUCCESS;
}

uint32_t Outportb(const TSettingCamera &camera, uint32_t port, uint8_t value) {
  if (Device *device = camera.controller().device()) device->Outportb(port, value);
  return RC_SUCCESS;
}

uint32_t NvramRead(const TSettingCamera &camera, int32_t address, uint8_t &value) {
  // Cleared before the device is looked up, so the caller gets 0 and no stale byte when there is
  // none.
  value = 0;
  Device *device = camera.controller().device();
  return device ? device->ReadByteAt(static_cast<uint32_t>(address), &value) : RC_DEVICE_NOT_OPEN;
}

uint32_t NvramWrite(const TSettingCamera &camera, int32_t address, uint8_t value) {
  Device *device = camera.controller().device();
  return device ? device->WriteByteAt(static_cast<uint32_t>(address), value) : RC_DEVICE_NOT_OPEN;
}

uint32_t InternalI2CBurstWrite(const TSettingCamera &camera, uint8_t device, uint32_t length, const uint8_t *data) {
  return camera.controller().I2CBurstWrite(device, length, data);
}

uint32_t InternalI2CBurstRead(const TSettingCamera &camera, uint8_t device, uint32_t length, uint8_t *data) {
  return camera.controller().I2CBurstRead(device, length, data);
}

uint32_t EnableExternalI2CBus(const TSettingCamera &camera, uint32_t enable) {
  // Only the flag is stored, cut to its low byte. The burst functions above do not consult it.
  CameraTable().ExternalI2CBusEnabled[camera.Index].store(static_cast<uint8_t>(enable));
  return RC_SUCCESS;
}

uint32_t GetExternalI2CBusStatus(const TSettingCamera &camera, uint32_t &enabled) {
  enabled = CameraTable().ExternalI2CBusEnabled[camera.Index].load();
  return RC_SUCCESS;
}

uint32_t VendorRequest(const TSettingCamera &camera, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                       uint32_t direction, uint8_t *buffer) {
  Device *device = camera.controller().device();
  return device ? device->NivraVendorRequest(request, value, index, length, direction, buffer) : RC_DEVICE_NOT_OPEN;
}

uint32_t OutAuxPort(const TSettingCamera &camera, uint32_t port, uint32_t state) {
  // SendCommand wants a place for the reply; its content is dropped and only the status goes back.
  MicroReply reply;
  return camera.controller().SendCommand(MicroCommand{kAuxPortOpcode, port, state, 0}, reply);
}

uint32_t GetRawMetaDataInfo(const TSettingCamera &camera, uint32_t &count, uint64_t &tick, uint32_t index) {
  Device *device = camera.controller().device();
  if (!device) return RC_NOT_AVAILABLE;
  // The device answers with its own small codes, which must be translated before they reach a
  // caller. Anything other than the three refusals counts as success.
  switch (device->GetRawMetaDataInfo(&count, &tick, index)) {
    case kMetadataOff: return RC_NOT_AVAILABLE;
    case kNoMetadataMemory: return RC_ERROR;
    case kOutsideWindow: return RC_METADATA_UNAVAILABLE;
    default: return RC_SUCCESS;
  }
}

uint32_t AutoCoolingConfig(const TSettingCamera &camera, bool write, uint32_t &enabled, float &value) {
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  // Any non-zero flag is written as 1, the same form the read below gives back.
  if (write) return device->WriteCoolingConfig(enabled != 0 ? 1 : 0, value);
  // A PCI camera gives no flag: it reads as off.
  uint32_t flag = 0;
  // Seeded with the caller's value, so a device that does not fill it in leaves value as it was.
  // Both results are copied out whatever the status is.
  float temperature = value;
  const uint32_t status = device->ReadCoolingConfig(&flag, &temperature);
  enabled = flag != 0 ? 1 : 0;
  value = temperature;
  return status;
}

uint32_t SetCameraLinkSettings(const TSettingCamera &camera, uint32_t mode, uint32_t setting, int32_t count) {
  Micro &controller = camera.controller();
  const uint8_t device = camera.state().FPGAI2CAddress;
  uint32_t status = controller.I2CWrite(device, kCameraLinkModeRegister, static_cast<uint8_t>(mode));
  // A failure ends the sequence without undoing it: if the setting write fails, the new mode stays
  // in its register.
  if (status != RC_SUCCESS) return status;
  status = controller.I2CWrite(device, kCameraLinkSettingRegister, static_cast<uint8_t>(setting));
  if (status != RC_SUCCESS) return status;
  // The registers take the count less one, low byte first. A count of 1024 gives 1023, sent as 255
  // and then 3.
  const int32_t last = count - 1;
  const uint8_t block[3] = {kCameraLinkCountRegister, static_cast<uint8_t>(last & 255),
                            static_cast<uint8_t>((last >> 8) & 255)};
  return controller.I2CBurstWrite(device, sizeof block, block);
}

}  // namespace qpcam::service
