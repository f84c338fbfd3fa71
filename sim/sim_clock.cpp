/*
 * Head time is a banked base, plus real time since an anchor times the scale, plus the test's
 * advances.
 */
#include "sim_clock.h"

namespace qpsim {

SimClock::SimClock(double timeScale) : anchor_(Steady::now()), scale_(timeScale < 0.0 ? 0.0 : timeScale) {}

double SimClock::NowMs() const {
  const double real = std::chrono::duration<double, std::milli>(Steady::now() - anchor_).count();
  return baseMs_ + real * scale_ + advancedMs_;
}

void SimClock::SetTimeScale(double timeScale) {
  // Banked at the old rate, so before anchor and scale change; NowMs adds advancedMs_ itself.
  baseMs_ = NowMs() - advancedMs_;
  anchor_ = Steady::now();
  scale_ = timeScale < 0.0 ? 0.0 : timeScale;
}

}  // namespace qpsim
