/*
 * Keeps the cooler's target, its on/off state and its stabilisation records in step with what the
 * controller has been told. A target set while the cooler is off is only stored in the cooling
 * record; switching on sends it, and switching off sends kCoolerOffTemperature but leaves the
 * stored target for the next time. Commands to the controller are sent under ApiLock, together
 * with the restart of the stabilisation. Reading the temperature can also change the target, when
 * the last recorded status says it was not reached.
 */
#include "core/temperature_control.h"

#include <cmath>

#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/log.h"
#include "head/head_capabilities.h"
#include "qpcam/qpcam.h"

namespace qpcam::cooling {

namespace {

// A new target or a cooler that has just come on starts the stabilisation afresh.
void RestartStabilisation(uint32_t index, Micro &controller) {
  // Callers hold ApiLock. The controller's status and the prepared one are reset together, so
  // neither still reports the previous target as reached.
  TCameraTable &table = CameraTable();
  table.StableCounts[index] = 0;
  table.TemperatureChangedFlags[index] = 0;
  controller.temperatureStatus = RC_TEMP_NOT_REACHED;
  table.PreparedTemperatureStatus[index] = RC_TEMP_NOT_REACHED;
}

}  // namespace

bool CoolerControlRefused(uint32_t index) {
  // An index out of range or a camera without a type record counts as not refused; callers check
  // the camera's status themselves.
  const TCameraTypeRecord *type = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
  return type && !IsCoolerControlSupported(*type);
}

uint32_t CoolingRange(uint32_t index, int32_t &minimum, int32_t &maximum) {
  // The index is used directly, so callers pass one below MaxCameras.
  const TCoolingRecord &record = CameraTable().CoolingRecords[index];
  minimum = record.RangeMinimum;
  maximum = record.RangeMaximum;
  return RC_SUCCESS;
}

uint32_t ApplyTemperature(int32_t temperature, uint8_t override) {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  const uint32_t status = table.CameraStatus[index].load();
  if (status == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (status == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  // A nonzero override passes this check only; the range and acquisition checks below still apply.
  // RestoreCoolingState uses it to adopt a running cooler on a model that refuses cooler control.
  if (CoolerControlRefused(index) && override == 0) return RC_NOT_SUPPORTED;
  TCoolingRecord &record = table.CoolingRecords[index];
  // Both limits are allowed: with a range of -80 to 20, -80 is accepted and -81 returns
  // RC_P1_INVALID.
  if (temperature > record.RangeMaximum || temperature < record.RangeMinimum) return RC_P1_INVALID;

  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  if (!CanChangeSettings()) return RC_ACQUIRING;
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  table.LastTemperatureStatus[index] = 0;
  // Repeating the stored target sends nothing and leaves a stabilisation in progress alone, but
  // the last temperature status has already been cleared.
  if (temperature == record.SetPointWord) return RC_SUCCESS;
  record.SetPointWord = temperature;
  uint32_t result = RC_SUCCESS;
  // With the cooler off the new target stays in the record until CoolerOn sends it.
  if (record.CoolerOn == 1) {
    state->TemperatureSetPoint = temperature;
    result = controller->SetTemperature(temperature);
    controller->ClampEMGainToRange(*state);
    RestartStabilisation(index, *controller);
  }
  return result;
}

uint32_t CoolerOn(uint32_t index) {
  TCameraTable &table = CameraTable();
  TCoolingRecord &record = table.CoolingRecords[index];
  if (record.CoolerOn == 1) return RC_SUCCESS;
  table.LastTemperatureStatus[index] = 0;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  // If the controller refuses the target, CoolerOn stays 0, so the next call gets past the early
  // return and sends it again.
  const uint32_t result = controller->SetTemperature(record.SetPointWord);
  if (result == RC_SUCCESS) state->TemperatureSetPoint = record.SetPointWord;
  controller->ClampEMGainToRange(*state);
  // Under the lock, so that a poll never sees the cooler on with the old stabilisation.
  if (result == RC_SUCCESS) {
    record.CoolerOn = 1;
    RestartStabilisation(index, *controller);
  }
  return result;
}

uint32_t CoolerOff(uint32_t index) {
  TCameraTable &table = CameraTable();
  TCoolingRecord &record = table.CoolingRecords[index];
  if (record.CoolerOn == 0) return RC_SUCCESS;
  table.LastTemperatureStatus[index] = 0;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  // SetPointWord is not touched, so a later CoolerOn goes back to the target that was last asked
  // for.
  const uint32_t result = controller->SetTemperature(kCoolerOffTemperature);
  controller->ClampEMGainToRange(*state);
  // A switch-off the head refused leaves the cooler on as far as the library knows, so that a
  // retry sends it again.
  if (result != RC_SUCCESS) return result;
  state->TemperatureSetPoint = kCoolerOffTemperature;
  record.CoolerOn = 0;
  controller->temperatureStatus = RC_TEMP_COOLER_OFF;
  // A stabilisation of the cooler that is now off must not be taken for a drift by the next poll.
  table.StableCounts[index] = 0;
  table.TemperatureChangedFlags[index] = 0;
  return result;
}

uint32_t GetTemperatureF(float &temperature) {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  Micro &controller = *table.Controllers[index];
  // Preset so that a cooler-off answer that leaves the reading at this value can be told from one
  // with a real reading; the former becomes RC_CAMERA_ERROR_STATE below.
  float reading = static_cast<float>(kCoolerOffTemperature);
  uint32_t result = controller.GetTemperature(reading);
  temperature = reading;
  if (result == RC_TEMP_COOLER_OFF && reading == static_cast<float>(kCoolerOffTemperature)) result = RC_CAMERA_ERROR_STATE;
  // The library's own record outranks the controller's answer: unless the cooler was switched on
  // through it, the result is cooler off, even in place of the error state just set.
  if (table.CoolingRecords[index].CoolerOn != 1) result = RC_TEMP_COOLER_OFF;
  // Tested last, so this result replaces either of the earlier ones. The cast needs whole degrees
  // and trunc cuts toward zero: a reading of -45.7 re-sends -45.
  if (table.LastTemperatureStatus[index].load() == RC_TEMP_NOT_REACHED) {
    // The card reported that its sensor has not reached the target: the target is re-sent at the
    // reading (this re-enters ApiLock) and the host hears 20038.
    ::SetTemperature(static_cast<int32_t>(std::trunc(reading)));
    result = RC_TEMP_OUT_OF_RANGE;
  }
  return result;
}

void RestoreCoolingState(Micro &controller, TCameraState &) {
  const uint32_t index = static_cast<uint32_t>(controller.cameraIndex);
  int32_t on = 0;
  float sensor = 0.0f, target = 0.0f, ambient = 0.0f, volts = 0.0f;
  // A failed query counts like a cooler that is off: nothing is adopted and the records stay as
  // they are.
  if (::IsCoolerOn(&on) != RC_SUCCESS || on != 1) return;
  if (::GetTemperatureStatus(&sensor, &target, &ambient, &volts) != RC_SUCCESS) return;
  LOG_INFO("Initialize - the cooler of camera %u is running (target %.2f); it is adopted", index,
           static_cast<double>(target));
  // The target goes in before the cooler is switched on, because CoolerOn sends whatever the
  // record holds. Rounding takes the nearest degree, so -59.6 becomes -60.
  ApplyTemperature(static_cast<int32_t>(std::round(target)), 1);
  ::CoolerON();
  // A model that refuses cooler control gets mode 1, since shutdown and detach switch off only
  // coolers whose mode is 0.
  if (CoolerControlRefused(index)) ::SetCoolerMode(1);
}

// Acts on the given camera, not the current one, so the detach can use it for any index. It must
// run before the camera's status is reset, or it returns RC_NOT_INITIALIZED and sends nothing.
uint32_t SwitchCoolerOff(uint32_t index) {
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  const uint32_t status = CameraTable().CameraStatus[index].load();
  if (status == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (status == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  if (CoolerControlRefused(index)) return RC_NOT_SUPPORTED;
  return CoolerOff(index);
}

}  // namespace qpcam::cooling
