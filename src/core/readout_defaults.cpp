/*
 * Chooses read-out settings by asking the exported getters what the current camera offers and
 * handing the answers to the exported setters. Channel, amplifier and speed are settled before the
 * gain, because gain availability is asked for that combination. Counts and indexes start at 0, so
 * a getter that writes nothing leaves an empty search or entry 0.
 */
#include "core/readout_defaults.h"

#include <cstdint>

#include "core/camera_state.h"
#include "core/camera_table.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// Null when the current index lies outside the table; the speed mapping is then skipped.
const TCameraState *CurrentState() {
  const uint32_t index = CurrentCamera();
  return index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
}

}  // namespace

void ApplyReadoutHeadDefaults() {
  int32_t channels = 0, amplifiers = 0;
  ::GetNumberADChannels(&channels);
  ::GetNumberAmp(&amplifiers);
  int32_t channel = 0, amplifier = 0, index = 0;
  float best = 0.0f;
  for (int32_t c = 0; c < channels; ++c)
    for (int32_t a = 0; a < amplifiers; ++a) {
      int32_t speeds = 0;
      ::GetNumberHSSpeeds(c, a, &speeds);
      for (int32_t k = 0; k < speeds; ++k) {
        float s = 0.0f;
        // Strictly greater: speeds 5, 10, 10 keep index 1, and with none above 0 all choices stay
        // 0.
        if (::GetHSSpeed(c, a, k, &s) == RC_SUCCESS && s > best) {
          best = s;
          channel = c;
          amplifier = a;
          index = k;
        }
      }
    }
  ::SetADChannel(channel);
  ::SetHSSpeed(amplifier, index);
  // The channel speed index of the entry now in use.
  if (const TCameraState *state = CurrentState()) {
    ::kvsys_MapToChannelSpeedIndex(channel, amplifier, state->HSSpeedIndex, &index);
  }
  int32_t gains = 0;
  ::GetNumberPreAmpGains(&gains);
  // Three gains are tried as 2, 1, 0; if none is accepted, no gain is set.
  for (int32_t pa = gains - 1; pa >= 0; --pa) {
    int32_t available = 0;
    if (::IsPreAmpGainAvailable(channel, amplifier, index, pa, &available) == RC_SUCCESS && available == 1) {
      ::SetPreAmpGain(pa);
      break;
    }
  }
}

void ApplyMetadataAndEMGainDefaults() {
  ::SetMetaData(1);
  ::SetEMCCDGain(0);
}

void ApplyRecommendedVSSpeed() {
  int32_t index = 0;
  float speed = 0.0f;
  ::GetFastestRecommendedVSSpeed(&index, &speed);
  ::SetVSSpeed(index);
}

void ApplyNormalVSAmplitude(TCameraState &state) {
  int32_t level = 0;
  if (::GetVSAmplitudeFromString("Normal", &level) == RC_SUCCESS) state.VSAmplitude = static_cast<uint32_t>(level);
}

void SwitchMetadataOff() { ::SetMetaData(0); }

}  // namespace qpcam
