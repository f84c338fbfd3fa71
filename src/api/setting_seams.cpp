/*
 * Routes the timing-program download through a replaceable function pointer, with a logged
 * fallback that succeeds only in demo mode.
 */
#include "api/setting_seams.h"

#include "controller/micro.h"
#include "core/log.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

uint32_t MissingHardwareStep(const Micro &controller, const char *step) {
  if (controller.demoMode) {
    LOG_DEBUG("%s is not part of this build; skipped without hardware", step);
    return RC_SUCCESS;
  }
  LOG_ERROR("%s is not part of this build; camera %d answers %u", step, controller.cameraIndex, RC_ERROR);
  return RC_ERROR;
}

}  // namespace

SettingSeams &AcquisitionSettingSeams() {
  // A local static is initialised once, even when two threads arrive together.
  static SettingSeams *seams = [] {
    auto *made = new SettingSeams();  // never destroyed: exports may run during exit
    made->downloadTimingProgram = [](Micro &controller, uint32_t mode) { return controller.DownloadTimingProgram(mode != 0); };
    return made;
  }();
  return *seams;
}

uint32_t DownloadTimingProgram(Micro &controller, uint32_t mode) {
  // Copied once, so the null test and the call use the same pointer.
  auto fn = AcquisitionSettingSeams().downloadTimingProgram;
  return fn ? fn(controller, mode) : MissingHardwareStep(controller, "The timing program download");
}

}  // namespace qpcam
