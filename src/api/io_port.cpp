/*
 * Keeps the direction and level of each I/O line in the camera state and sends them to the port
 * expander over I2C, packed into one byte. A setter stores one line and then rewrites the whole
 * byte, so the state must be right for the other lines too. The level getter asks the expander,
 * not the state.
 */
#include "api/io_port.h"

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kExpanderType14 = 56;
constexpr uint8_t kExpanderType17 = 59;

uint32_t WritePort(const TSettingCamera &camera) {
  const uint8_t byte = IOPortByte(camera.state());
  return camera.controller().I2CBurstWrite(IOExpanderAddress(camera.TypeCode()), 1, &byte);
}

}  // namespace

uint8_t IOPortByte(const TCameraState &state) {
  uint32_t byte = 0;
  for (int32_t i = 0; i < kNumberIOLines; ++i) {
    const uint32_t bit = state.IODirections[i] == 1 ? 1u : (state.IOLevels[i] & 0xFFu);
    byte += bit << i;
  }
  return static_cast<uint8_t>(byte);
}

uint8_t IOExpanderAddress(uint32_t cameraTypeCode) { return cameraTypeCode == 14 ? kExpanderType14 : kExpanderType17; }

uint32_t ApplyDefaultIODirection(Micro &controller, TCameraState &state) {
  const uint32_t productId = controller.GetProductID();
  if (productId != 14 && productId != 17 && productId != 18) return RC_NOT_SUPPORTED;
  const uint8_t byte = IOPortByte(state);
  // Product 18 shares the expander address of 17.
  return controller.I2CBurstWrite(IOExpanderAddress(productId == 14 ? 14 : 17), 1, &byte);
}

namespace settings {

uint32_t SetIODirection(const TSettingCamera &camera, int32_t index, uint32_t direction) {
  // The index is not checked here. The value stays stored even if the write fails, so the next
  // write sends it again.
  camera.state().IODirections[index] = direction;
  return WritePort(camera);
}

uint32_t SetIOLevel(const TSettingCamera &camera, int32_t index, uint32_t level) {
  camera.state().IOLevels[index] = level;
  return WritePort(camera);
}

uint32_t GetIOLevel(const TSettingCamera &camera, int32_t index, int32_t &level) {
  uint8_t byte = 0;
  // The host's read: a failed transfer on USB answers 20080 instead of a level from a zeroed byte.
  const uint32_t result = camera.controller().HostI2CBurstRead(IOExpanderAddress(camera.TypeCode()), 1, &byte, false);
  if (result == RC_SUCCESS) level = (byte >> index) & 1;
  return result;
}

}  // namespace settings
}  // namespace qpcam
