#include "api/raw_access_work.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {
constexpr uint8_t kCameraLinkModeRegister = 188;
constexpr uint8_t kCameraLinkSettingRegister = 189;
constexpr uint8_t kCameraLinkCountRegister = 191;
}  // namespace

uint32_t SetCameraLinkSettings(const TSettingCamera &camera, uint32_t mode, uint32_t setting, int32_t count) {
  Micro &controller = camera.controller();
  const uint8_t device = camera.state().FPGAI2CAddress;
  uint32_t status = controller.I2CWrite(device, kCameraLinkModeRegister, static_cast<uint8_t>(mode));
  if (status != RC_SUCCESS) return status;
  status = controller.I2CWrite(device, kCameraLinkSettingRegister, static_cast<uint8_t>(setting));
  if (status != RC_SUCCESS) return status;
  const int32_t last = count - 1;
  const uint8_t block[3] = {kCameraLinkCountRegister, static_cast<uint8_t>(last & 255),
                            static_cast<uint8_t>((last >> 8) & 255)};
  return controller.I2CBurstWrite(device, sizeof block, block);
}

}  // namespace qpcam::service
