/*
 * Forwards each additional-data request to the camera's controller and returns the controller's
 * answer unchanged, so the rules for counts, names and copies lie with the controller. The two
 * truth queries at the end do not forward: they test the Controller pointer themselves and answer
 * false without one.
 */
#include "api/additional_data_service_work.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"

namespace qpcam::service {

void SetupAdditionalDataObjects(const TSettingCamera &camera) { camera.controller().SetupAdditionalDataObjects(); }

uint32_t InitialiseAdditionalDataHardware(const TSettingCamera &camera) {
  return camera.controller().InitialiseAdditionalDataHardware();
}

uint32_t GetAdditionalDataPatternFileCount(const TSettingCamera &camera, uint16_t &count) {
  return camera.controller().GetAdditionalDataPatternFileCount(count);
}

uint32_t GetAdditionalDataPatternFileName(const TSettingCamera &camera, uint16_t index, char *name, uint16_t size) {
  return camera.controller().GetAdditionalDataPatternFileName(index, name, size);
}

uint32_t GetAdditionalDataVersionInfo(const TSettingCamera &camera, uint16_t &major, uint16_t &minor) {
  return camera.controller().GetAdditionalDataVersionInfo(major, minor);
}

uint32_t CopyPatternFilesToCamera(const TSettingCamera &camera) {
  return camera.controller().CopyPatternFilesToCamera(camera.state());
}

uint32_t ExportOnCameraPatternFiles(const TSettingCamera &camera, const char *prefix) {
  return camera.controller().ExportOnCameraPatternFiles(prefix);
}

// Reads the Controller pointer directly because a camera without one must give false here; the &&
// keeps additionalDataFiles() from being reached through a null pointer.
bool IsAdditionalDataAvailable(const TSettingCamera &camera) {
  return camera.Controller && camera.Controller->additionalDataFiles() != nullptr;
}

bool IsAdditionalDataEnabled(const TSettingCamera &camera) {
  if (!camera.Controller) return false;
  const int32_t index = camera.Controller->cameraIndex;
  // The index is range-checked before the table is read, and an empty slot is allowed for: a
  // cameraIndex of -1 gives a null own, and so false.
  const TCameraState *own = index >= 0 && index < static_cast<int32_t>(MaxCameras) ? CameraTable().CameraStates[index] : nullptr;
  return own && own->HeadU16Flags[1] != 0;
}

}  // namespace qpcam::service
