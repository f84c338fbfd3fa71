// Exports of the header's "Camera Link, sensor ports, sensor compensation and IRIG" section.
#include "api/sensor_port_settings.h"
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
// Every export here also asks for this step, and a refusal returns before any setting is touched.
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t SetCameraLinkMode(uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The reference is bound before the guard runs but read only after it has passed; keep uses of
    // camera out of the lines before Guard.
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // The type code is compared first, so Channel1L is read for type 17 alone; a type 17 camera
    // with that flag set is refused too.
    if (camera.TypeCode() != 17 || camera.Type->Channel1L) return RC_NOT_SUPPORTED;
    // mode is unsigned, so a caller's -1 arrives as 4294967295 and is refused by this one test.
    if (mode > 1) return RC_P1_INVALID;
    return settings::SetCameraLinkMode(camera, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetSensorPortMode(uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (camera.TypeCode() != 22) return RC_NOT_SUPPORTED;
    if (mode > 1) return RC_P1_INVALID;
    return settings::SetSensorPortMode(camera, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SelectSensorPort(uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // A port can be chosen only while port mode 0 is stored, so SetSensorPortMode(0) must come
    // first if mode 1 was set. In mode 1 even port 2 gives RC_NOT_SUPPORTED.
    if (camera.TypeCode() != 22 || camera.state().SensorPortMode != 0) return RC_NOT_SUPPORTED;
    if (mode > 3) return RC_P1_INVALID;
    return settings::SelectSensorPort(camera, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SelectDualSensorPort(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard still runs, so its status takes precedence over the fixed refusal below.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // No camera offers a dual port selection.
    return RC_NOT_SUPPORTED;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t EnableSensorCompensation(uint32_t iMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iMode[ %d ]\n", iMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (camera.TypeCode() != 22) return RC_NOT_SUPPORTED;
    if (iMode > 1) return RC_P1_INVALID;
    return settings::EnableSensorCompensation(camera, iMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetIRIGModulation(char iMode) {
  using namespace qpcam;
  // Where char is signed, -1 would slip past a test for values above 1; as uint8_t it is 255 and
  // is refused. The trace still prints the caller's own value.
  const uint8_t value = static_cast<uint8_t>(iMode);
  QPCAM_TRACE("Params: iMode[ %d ]\n", iMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    const TSettingCamera &camera = scope.camera();
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // No type code test comes before this one, so a missing type record is caught here before
    // IRIGCapable is read.
    if (!camera.Type || !camera.Type->IRIGCapable) return RC_NOT_SUPPORTED;
    if (value > 1) return RC_P1_INVALID;
    return settings::SetIRIGModulation(camera, value);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
