/*
 * Passes the gating value to the controller, and the delay generator's board, address and type to
 * the device, after noting board and address in the camera table. Both functions call
 * Changed(false) whatever code came back, then return that code.
 */
#include "api/mcp_gating_settings.h"

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::settings {

uint32_t SetMCPGating(const TSettingCamera &camera, int32_t gating) {
  const uint32_t code = camera.controller().SetMCPGating(static_cast<uint32_t>(gating));
  camera.Changed(false);
  return code;
}

uint32_t SetDelayGenerator(const TSettingCamera &camera, int32_t board, int16_t address, int32_t type) {
  Micro &controller = camera.controller();
  const int32_t index = controller.cameraIndex;
  // The sign is tested before the cast. An index outside the table skips the two entries, but the
  // device is still given the values.
  if (index >= 0 && static_cast<uint32_t>(index) < MaxCameras) {
    CameraTable().DelayGeneratorBoards[index] = board;
    // Kept as the unsigned bit pattern: an address of -1 is stored as 65535.
    CameraTable().DelayGeneratorAddresses[index] = static_cast<uint16_t>(address);
  }
  Device *device = controller.device();
  // By now the table has been updated, so RC_DEVICE_NOT_OPEN does not mean that nothing was
  // stored.
  const uint32_t code = device ? device->SetDelayGenerator(board, address, static_cast<uint32_t>(type)) : RC_DEVICE_NOT_OPEN;
  camera.Changed(false);
  return code;
}

}  // namespace qpcam::settings
