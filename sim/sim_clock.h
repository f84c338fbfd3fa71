// A simulated head's own clock: real time sped up by the head's TimeScale (0 stops it), plus the
// time a test moves it on by. Threads: called with the bus lock held.
#pragma once

#include <chrono>
#include <cstdint>

namespace qpsim {

class SimClock {
 public:
  explicit SimClock(double timeScale = 1.0);

  // Milliseconds of head time since the head was made.
  double NowMs() const;
  void Advance(double ms) { advancedMs_ += ms; }
  // From now on real time runs at this rate; what has passed is kept.
  void SetTimeScale(double timeScale);
  double timeScale() const { return scale_; }

 private:
  using Steady = std::chrono::steady_clock;
  Steady::time_point anchor_;
  double baseMs_ = 0.0;
  double advancedMs_ = 0.0;
  double scale_;
};

}  // namespace qpsim
