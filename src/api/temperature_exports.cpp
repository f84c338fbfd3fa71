// Exports of the header's "Temperature control" section.
// Each holds ApiLock from its checks on: a ShutDown or an Initialize on another host thread frees or
// builds the records it reads.
#include <cmath>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/temperature_control.h"
#include "head/eeprom_parameter_map.h"
#include "head/ee_tuma_data.h"
#include "core/lifecycle.h"

namespace {

using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;

constexpr uint32_t kTemperaturePrecisionParameter = 630;

}  // namespace

extern "C" QPCAM_API uint32_t SetTemperature(int32_t temperature) {
  using namespace qpcam;
  QPCAM_TRACE("Params: temperature[ %d ]\n", temperature);
  // ApplyTemperature makes the checks and takes ApiLock for its stores.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return cooling::ApplyTemperature(temperature, 0); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The camera is judged before the arguments, so one that is not initialised is reported even when
// a pointer is null. Both pointers have to be tested before the last call, which binds them to
// references. While settings cannot be changed the answer is RC_ACQUIRING and neither value is
// written.
extern "C" QPCAM_API uint32_t GetTemperatureRange(int32_t *mintemp, int32_t *maxtemp) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mintemp[ %p ]  maxtemp[ %p ]\n", static_cast<void *>(mintemp), static_cast<void *>(maxtemp));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!mintemp) return RC_P1_INVALID;
    if (!maxtemp) return RC_P2_INVALID;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    return cooling::CoolingRange(camera.Index, *mintemp, *maxtemp);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Answers for type code 17; another type gets RC_NOT_SUPPORTED and *precision stays as it was.
extern "C" QPCAM_API uint32_t GetTemperaturePrecision(int32_t *precision) {
  using namespace qpcam;
  QPCAM_TRACE("Params: precision[ %p ]\n", static_cast<void *>(precision));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!precision) return RC_P1_INVALID;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (camera.TypeCode() != 17) return RC_NOT_SUPPORTED;
    // Starts at 0 because the read below may not take place: with no head record pair, or a pair
    // without a Record, the host gets 0 and RC_SUCCESS.
    uint8_t places = 0;
    if (THeadRecordPair *pair = CameraTable().HeadRecords[camera.Index]; pair && pair->Record)
      ReadEepromParameter(*pair->Record, camera.state(), kTemperaturePrecisionParameter, &places);
    *precision = places;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The order of the tests decides which code the host sees: not initialised, then RC_ACQUIRING,
// then the result of the working guard, then RC_NOT_SUPPORTED. The working guard is a separate
// call so that the acquiring test can stand before it; joined to the first guard, it could hide
// RC_ACQUIRING.
extern "C" QPCAM_API uint32_t CoolerOFF(void) {
  using namespace qpcam;
  QPCAM_TRACE("Params: none\n");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (const uint32_t status = Guard(camera, {kWorking}); status != RC_SUCCESS) return status;
    // Asked here and for mode 0 in SetCoolerMode, but not in CoolerON: a camera for which this
    // holds can still have its cooler switched on.
    if (cooling::CoolerControlRefused(camera.Index)) return RC_NOT_SUPPORTED;
    return cooling::CoolerOff(camera.Index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Keeps the order of tests of CoolerOFF, so both exports give the same code for the same camera
// state.
extern "C" QPCAM_API uint32_t CoolerON(void) {
  using namespace qpcam;
  QPCAM_TRACE("Params: none\n");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised}); status != RC_SUCCESS) return status;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    if (const uint32_t status = Guard(camera, {kWorking}); status != RC_SUCCESS) return status;
    return cooling::CoolerOn(camera.Index);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t IsCoolerOn(int32_t *iCoolerStatus) {
  using namespace qpcam;
  QPCAM_TRACE("Params: iCoolerStatus[ %p ]\n", static_cast<void *>(iCoolerStatus));
  // Lives outside the lambda so that the closing trace can print it. It stays 0 when a check
  // refuses the call before the controller is asked.
  uint32_t on = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!iCoolerStatus) return RC_P1_INVALID;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    // The code is kept aside because *iCoolerStatus is written whether or not the query worked. A
    // failed query that leaves on alone gives the host 0 together with the error code.
    const uint32_t result = scope.camera().controller().IsCoolerOn(on);
    *iCoolerStatus = static_cast<int32_t>(on);
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  iCoolerStatus[ %u ]\n", ret, on);
  return ret;
}

// The outputs are tested in parameter order, so with several null pointers the code names the
// first. Unlike GetTemperatureF, this export makes no CanChangeSettings test of its own.
extern "C" QPCAM_API uint32_t GetTemperatureStatus(float *SensorTemp, float *TargetTemp, float *AmbientTemp,
                                                   float *CoolerVolts) {
  using namespace qpcam;
  QPCAM_TRACE("Params: SensorTemp[ %p ]  TargetTemp[ %p ]  AmbientTemp[ %p ]  CoolerVolts[ %p ]\n",
              static_cast<void *>(SensorTemp), static_cast<void *>(TargetTemp), static_cast<void *>(AmbientTemp),
              static_cast<void *>(CoolerVolts));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!SensorTemp) return RC_P1_INVALID;
    if (!TargetTemp) return RC_P2_INVALID;
    if (!AmbientTemp) return RC_P3_INVALID;
    if (!CoolerVolts) return RC_P4_INVALID;
    if (const uint32_t status = scope.Guard({kWorking}); status != RC_SUCCESS) return status;
    // Either flag is enough. A camera with neither gets RC_NOT_AVAILABLE before the controller is
    // asked, and the four outputs keep their values.
    if (!scope.camera().state().TumaHead && !scope.camera().state().USBCamera) return RC_NOT_AVAILABLE;
    return scope.camera().controller().GetTemperatureStatus(*SensorTemp, *TargetTemp, *AmbientTemp, *CoolerVolts);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The pointer test stands between the two guards, so a null pointer is reported ahead of a camera
// that is not working. GetTemperature runs both guards first and reports the two in the opposite
// order.
extern "C" QPCAM_API uint32_t GetTemperatureF(float *temperature) {
  using namespace qpcam;
  QPCAM_TRACE("Params: temperature[ %p ]\n", static_cast<void *>(temperature));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!temperature) return RC_P1_INVALID;
    if (const uint32_t status = scope.Guard({kWorking}); status != RC_SUCCESS) return status;
    if (!CanChangeSettings()) return RC_ACQUIRING;
    return cooling::GetTemperatureF(*temperature);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Gets its value from GetTemperatureF and cuts the fraction off towards zero: 20.9 gives 20 and
// -69.7 gives -69, not -70.
extern "C" QPCAM_API uint32_t GetTemperature(int32_t *temperature) {
  using namespace qpcam;
  QPCAM_TRACE("Params: temperature[ %p ]\n", static_cast<void *>(temperature));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!temperature) return RC_P1_INVALID;
    // Seeded with the host's own value because the result is written back even after a failure. If
    // GetTemperatureF refuses without storing a reading, a value such as 15 returns as 15 rather
    // than as an undefined number.
    float reading = static_cast<float>(*temperature);
    // Calls the export, not the cooling function, so its guards, its RC_ACQUIRING test and its
    // trace lines run as well. It takes ApiLock again on this thread, so the lock has to allow
    // re-entry by its holder.
    const uint32_t result = ::GetTemperatureF(&reading);
    *temperature = static_cast<int32_t>(std::trunc(reading));
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetCoolerMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kIdle}); status != RC_SUCCESS) return status;
    // As unsigned, a negative mode is also above 1, which leaves 0 and 1 as the accepted values.
    if (static_cast<uint32_t>(mode) > 1) return RC_P1_INVALID;
    // Mode 1 skips this test, so a camera that refuses cooler control can still be given that
    // mode.
    if (mode == 0 && cooling::CoolerControlRefused(camera.Index)) return RC_NOT_SUPPORTED;
    // The mode is kept in the controller object, and this export makes no further call to apply
    // it.
    camera.controller().coolerMode = static_cast<uint32_t>(mode);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
