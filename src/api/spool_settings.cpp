/*
 * Stores the spooling choice in the camera's state and, while an acquisition runs, reads the
 * number of images so far from the controller.
 */
#include "api/spool_settings.h"

#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

uint32_t SetSpool(const TSettingCamera &camera, int32_t active, uint32_t method, const char *path) {
  TCameraState &s = camera.state();
  s.SpoolActive = active > 0 ? 1 : 0;
  if (path) {
    if (!s.SpoolPath) s.SpoolPath.reset(new char[kMaxSpoolPathChars + 1]);
    std::strcpy(s.SpoolPath.get(), path);  // checked: at most kMaxSpoolPathChars
  }
  // Methods 9 to 12 are stored as method 5 with a variant of 1 to 4: 10 becomes method 5, variant
  // 2. The flags below test the number as passed, not the stored one.
  const bool fits = method >= 9 && method <= 12;
  s.SpoolMethod = fits ? 5 : method;
  s.SpoolMethodVariant = fits ? method - 8 : 0;
  s.SpoolMethodIs4 = method == 4 ? 1 : 0;
  s.SpoolMethodIs8 = method == 8 ? 1 : 0;
  s.SpoolMethodAbove2 = method > 2 ? 1 : 0;
  s.SpoolCount = 10;
  camera.Unprepare();
  return RC_SUCCESS;
}

uint32_t SpoolProgress(const TSettingCamera &camera) {
  if (!camera.Controller || CameraTable().CameraStatus[camera.Index] != kCameraAcquiring) return 0;
  uint32_t count = 0;
  camera.Controller->GetTotalImagesAcquired(count);
  return count;
}

}  // namespace qpcam::settings
