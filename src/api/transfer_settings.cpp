/*
 * Hands frame-transfer settings to the camera's controller, or to the device the controller holds,
 * and returns the status it gets back; no value is range-checked here. Metadata, PCI mode and
 * storage mode go through the controller, while the DMA set-up and the unmapping go to the device.
 * Those two ask for demo mode first and for a device second, so a demo camera succeeds without
 * one.
 */
#include "api/transfer_settings.h"

#include "controller/micro.h"
#include "core/camera_type_record.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::settings {

namespace {
constexpr uint32_t kOpPCIMode = 37;
}  // namespace

// A camera without a type record counts as not capable.
bool MetadataCapable(const TSettingCamera &camera) { return camera.Type && camera.Type->MetadataCapable; }

uint32_t SetMetaData(const TSettingCamera &camera, uint32_t state) { return camera.controller().SetMetaData(state); }

uint32_t SetPCIMode(const TSettingCamera &camera, int32_t value) {
  MicroReply reply;
  // The signed value travels as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF. Only the
  // command's status is returned; the reply is dropped.
  return camera.controller().SendCommand(MicroCommand{kOpPCIMode, 1, static_cast<uint32_t>(value), 0}, reply);
}

uint32_t SetStorageMode(const TSettingCamera &camera, uint32_t mode) { return camera.controller().SetStorageMode(mode); }

uint32_t SetNextAddress(const TSettingCamera &camera, const void *data, uint32_t lowAdd, uint32_t highAdd,
                        int32_t len, int32_t fifth, uint32_t sixteenBit) {
  // Demo mode touches no hardware.
  if (camera.controller().demoMode) return RC_SUCCESS;
  Device *device = camera.controller().device();
  if (!device) return RC_DEVICE_NOT_OPEN;
  return device->SetupAcquisitionDMA(data, lowAdd, highAdd, static_cast<uint32_t>(len), fifth, sixteenBit);
}

uint32_t UnMapPhysicalAddress(const TSettingCamera &camera) {
  if (camera.controller().demoMode) return RC_SUCCESS;
  Device *device = camera.controller().device();
  return device ? device->UnMapPhysicalAddress() : RC_DEVICE_NOT_OPEN;
}

}  // namespace qpcam::settings
