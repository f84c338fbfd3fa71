#include "api/em_gain_settings.h"

#include <algorithm>
#include <cstring>

#include "api/count_convert_settings.h"
#include "api/readout_regions.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "head/head_capabilities.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// Below these real gains the converted counts drown in the gain's noise.
constexpr int32_t kConvertedGainFloor = 10;
constexpr int32_t kConvertedGainFloorTumaZelto = 20;

bool RealGainMode(uint32_t mode) { return mode == 2 || mode == 3; }

}  // namespace

bool HasEMGain(const TSettingCamera &camera) { return camera.Type && camera.Type->EMSensor; }

void EMGainRange(const TSettingCamera &camera, int32_t &low, int32_t &high) {
  const TCameraState &state = camera.state();
  camera.controller().GetEMGainRange(state, low, high);
  const uint32_t converting = HasCountConversion(camera) ? CountConvertMode(camera) : 0;
  if ((converting == 1 || converting == 2) && RealGainMode(state.EMGainMode)) {
    const bool tumaZelto = std::strstr(state.ProductName, "Tuma Zelto") != nullptr;
    low = std::max(low, tumaZelto ? kConvertedGainFloorTumaZelto : kConvertedGainFloor);
  }
}

uint32_t SetEMCCDGain(const TSettingCamera &camera, int32_t gain) {
  TCameraState &state = camera.state();
  // A refused gain leaves even the derived region list as it was.
  if (gain < 0) return RC_P1_INVALID;
  BuildReadoutRegions(state);
  int32_t low = 0, high = 0;
  EMGainRange(camera, low, high);
  // A gain above the range is the range's top, still reported as out of range.
  bool lowered = false;
  if (gain > 0) {
    gain = std::max(gain, low);
    if (gain > high) {
      gain = high;
      lowered = true;
    }
  }
  const int32_t stored = std::max(gain, 0);
  state.EMGainOn = stored > 0 ? 1 : 0;
  state.EMCCDGain = static_cast<uint32_t>(stored);
  const uint32_t written = camera.controller().SetEMCCDGain(state);
  return lowered ? RC_P1_INVALID : written;
}

bool EMGainModeAvailable(const TSettingCamera &camera, int32_t mode) {
  if (!camera.Type) return false;
  const TCameraTypeRecord &record = *camera.Type;
  switch (mode) {
    case 0: return HasEMGain(camera);
    case 1: return HasEMGain(camera) && camera.state().EMGainDACBits == 12;
    case 2: return IsEMGainMode2Supported(record);
    case 3: return IsEMRealGainModeSupported(record);
    default: return false;
  }
}

uint32_t SetEMGainMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  const uint32_t status = camera.controller().ConvertEMGainForMode(state, static_cast<uint32_t>(mode));
  if (status != RC_SUCCESS || state.EMCCDGain == 0) return status;
  // The re-expressed gain may lie outside the new mode's range (mode 1's full range reaches past the
  // real-gain cap): it is brought into it as SetEMCCDGain takes a gain, and the head gets it.
  int32_t low = 0, high = 0;
  EMGainRange(camera, low, high);
  low = std::max(low, 1);
  if (high < low) return status;
  const int64_t gain = std::clamp<int64_t>(state.EMCCDGain, low, high);
  if (gain == static_cast<int64_t>(state.EMCCDGain)) return status;
  state.EMCCDGain = static_cast<uint32_t>(gain);
  return camera.controller().SetEMCCDGain(state);
}

bool EMAdvancedSupported(const TSettingCamera &camera) { return camera.Type && IsEMGainMode2Supported(*camera.Type); }

void SetEMAdvanced(const TSettingCamera &camera, uint32_t state) {
  camera.state().EMAdvanced = state;
  camera.Changed(false);
}

}  // namespace qpcam::settings
