/*
 * Carries register traffic to the head's FPGA through the exported I2C functions and hands photon
 * counting to the device object. The register functions do not switch the bus themselves, so a
 * TInternalBusScope has to be alive around them when the external bus may be selected.
 */
#include "datapath/head_processing_bus.h"

#include <vector>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam {

bool CurrentCameraInitialised() { return CurrentCameraStatus() != kCameraNotInitialized; }

TInternalBusScope::TInternalBusScope() : index_(CurrentCamera()) {
  if (index_ >= MaxCameras || !CurrentCameraInitialised()) return;
  std::atomic<uint8_t> &external = CameraTable().ExternalI2CBusEnabled[index_];
  if (external.load() == 0) return;
  external.store(0);
  restore_ = true;
}

TInternalBusScope::~TInternalBusScope() {
  // The index saved at construction is used, so the selection returns to the same camera even if
  // another became current meanwhile.
  if (restore_ && CameraTable().CameraStatus[index_].load() != kCameraNotInitialized)
    CameraTable().ExternalI2CBusEnabled[index_].store(1);
}

uint32_t WriteHeadRegisters(std::initializer_list<uint8_t> bytes) {
  uint8_t block[8] = {};
  uint32_t n = 0;
  for (uint8_t b : bytes) {
    // At most eight bytes are sent, register included: from a list of ten, the last two are left
    // out.
    if (n < sizeof block) block[n++] = b;
  }
  return ::I2CBurstWrite(kHeadFpgaAddress, static_cast<int32_t>(n), block);
}

uint32_t WriteHeadRegister(uint8_t reg, uint8_t value) { return ::I2CWrite(kHeadFpgaAddress, reg, value); }

uint32_t ReadHeadRegisters(uint8_t reg, uint8_t *out, uint32_t length) {
  uint8_t pointer = reg;
  // This write selects the register where the read starts, so after a failure nothing is read.
  const uint32_t status = ::I2CBurstWrite(kHeadFpgaAddress, 1, &pointer);
  if (status != RC_SUCCESS) return status;
  return ::I2CBurstRead(kHeadFpgaAddress, static_cast<int32_t>(length), out);
}

uint32_t SetDevicePhotonCounting(uint32_t enabled, uint32_t lower, uint32_t upper) {
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras || !CurrentCameraInitialised()) return RC_NOT_INITIALIZED;
  Micro *controller = CameraTable().Controllers[index];
  Device *device = controller ? controller->device() : nullptr;
  if (!device) return RC_NOT_INITIALIZED;
  return device->SetCardValues61(enabled, lower, upper);
}

}  // namespace qpcam
