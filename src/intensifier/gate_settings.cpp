/*
 * Stores gate times that arrive outside a delay-generator interface and converts an optical gate
 * width to a TTL one. The classic three times have two routes: plain storage in the camera state,
 * or, on a camera with a DDG Lite, a fixed sequence of host-style steps on channels A and B.
 */
#include "intensifier/gate_settings.h"

#include <cmath>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "head/dravo_calibration.h"
#include "intensifier/ddg_lite_host_steps.h"
#include "qpcam/qpcam.h"

namespace qpcam::intensifier {

namespace {

constexpr uint32_t kChannelA = 0, kChannelB = 1;
// The DDG Lite takes seconds; the classic ranges (t0 up to 1e10, t1 and t2 up to 1e13) are mapped
// onto its 100 s.
constexpr double kT0Scale = 1e-8;
constexpr double kGateScale = 1e-11;

uint64_t WholePicoseconds(double ps) {
  // The negated comparison sends NaN to 0 along with zero and negative values.
  if (!(ps > 0.0)) return 0;
  // As a double this limit is 2^64, so every value that gets past it fits the cast.
  if (ps >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(ps);
}

}  // namespace

void StoreGateSeconds(const TSettingCamera &camera, float delayNs, float widthNs, float stepNs) {
  TCameraState &s = camera.state();
  s.GateDelay = delayNs * 1e-9f;
  s.GateWidth = widthNs * 1e-9f;
  s.GateStep = stepNs * 1e-9f;
  camera.Changed(false);
}

uint32_t SetClassicTimes(const TSettingCamera &camera, double t0, double t1, double t2) {
  if (!camera.controller().HasDDGLite()) {
    TCameraState &s = camera.state();
    s.DDGTimes[0] = t0;
    s.DDGTimes[1] = t1;
    s.DDGTimes[2] = t2;
    camera.Changed(false);
    return RC_SUCCESS;
  }
  using namespace ddglite;
  TFirstFailure first;
  // The global byte and both channel bytes go to 0 before the times change. The channels are
  // switched on after the times and pulse counts are in place, and the global byte is set last.
  first(SetGlobal(0));
  first(AsHost([](const TSettingCamera &c) { return SetControlByte(c, kChannelA, 0); }));
  first(AsHost([](const TSettingCamera &c) { return SetControlByte(c, kChannelB, 0); }));
  // A t0 of 5e9 becomes 50 s on channel B, and a t1 of 1e12 becomes 10 s on channel A. Channel B's
  // pulse width is left as it was.
  first(StoreSeconds(kChannelB, static_cast<float>(t0 * kT0Scale), StoreInitialDelay));
  first(StoreSeconds(kChannelA, static_cast<float>(t1 * kGateScale), StoreInitialDelay));
  first(StoreSeconds(kChannelA, static_cast<float>(t2 * kGateScale), StorePulseWidth));
  // A pulse count that is already above zero is kept.
  first(AtLeastOnePulse(kChannelA));
  first(AtLeastOnePulse(kChannelB));
  // Channel A's byte also brings the gate mode to the delay generator's (5).
  first(SwitchChannelOn(kChannelA));
  first(SwitchChannelOn(kChannelB));
  first(SetGlobal(1));
  return first.code;
}

bool TTLGateWidth(const TSettingCamera &camera, uint64_t opticalPs, uint64_t &ttlPs) {
  switch (camera.TypeCode()) {
    case 15: ttlPs = OpticalToTTLGateWidthByHead(camera.state(), opticalPs); return true;
    case 11: ttlPs = WholePicoseconds(OpticalToTTLGateWidthDravo(static_cast<double>(opticalPs))); return true;
    // ttlPs is left untouched for these types.
    default: return false;
  }
}

}  // namespace qpcam::intensifier
