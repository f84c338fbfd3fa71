#include "intensifier/light_pulse_search.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam::intensifier {

namespace {

constexpr double kStartOffsetNs = 64.0;      // t0 of every gate the search sets
constexpr int64_t kStartOffsetPs = 64000;    // taken off the delay found
constexpr int64_t kFineStepPs = 1000;
constexpr int64_t kLight = 2000;             // counts that show the pulse
constexpr uint32_t kGainStep = 25, kHighestGain = 225;
constexpr uint32_t kGainSettleMs = 100;
// A single scan of the search ends long before this beyond its exposure; a camera that never ends
// one is not waited on for ever.
constexpr double kLongestReadOutSeconds = 60.0;

class TPulseSearch {
 public:
  explicit TPulseSearch(uint32_t index) : index_(index) {}

  uint32_t Run(double window, double resolution, double &delay, double &width) {
    TCameraState &s = State();
    const uint32_t savedGain = s.EMCCDGain;
    const int32_t savedAcquisitionMode = s.AcquisitionMode, savedReadMode = s.ReadMode;
    SetGain(0);
    ::SetReadMode(0);
    ::SetAcquisitionMode(1);
    const uint32_t hbin = std::max<uint32_t>(s.FVBHBin, 1);
    buffer_.assign(std::max<uint32_t>(s.DetectorWidth / hbin, 1), 0);

    const uint32_t result = Search(window, resolution, delay, width);
    ::SetReadMode(savedReadMode);
    ::SetAcquisitionMode(savedAcquisitionMode);
    SetGain(savedGain);
    buffer_.clear();
    return result;
  }

 private:
  TCameraState &State() const { return *CameraTable().CameraStates[index_]; }

  // The gain goes to the intensifier at once: the MCP gain DAC of a PCI head, the USB intensified
  // head's own gain; other USB heads have none to write.
  void SetGain(uint32_t gain) {
    {
      NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
      State().EMCCDGain = gain;
      Micro *m = CameraTable().Controllers[index_];
      if (m && !m->isUSB)
        m->I2CWrite(m->mcpGainDacAddress, 0, static_cast<uint8_t>(gain % 256));
      else if (m && m->mcpDacPresent)
        m->SetMCPGain(gain);
    }
    platform::Clock().SleepMilliseconds(kGainSettleMs);
  }

  // The brightest pixel (at least 0) of one single scan with the gate at delay .. delay + width.
  uint32_t Measure(int64_t delay, double width, int64_t &value) {
    if (const uint32_t status = ::SetDDGTimes(kStartOffsetNs, static_cast<double>(delay), width); status != RC_SUCCESS)
      return status;
    if (const uint32_t status = ::StartAcquisition(); status != RC_SUCCESS) return status;
    // Waited for in short bounded waits rather than one that lasts as long as the camera takes.
    const double longest = kLongestReadOutSeconds + 2.0 * std::max(0.0, static_cast<double>(State().ExposureTime));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(longest, 1e7));
    int32_t status = RC_ACQUIRING;
    while (::GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_ACQUIRING}) {
      if (std::chrono::steady_clock::now() >= end) {
        ::AbortAcquisition();
        return RC_ACQUIRING;
      }
      ::WaitForAcquisitionTimeOut(100);
    }
    if (const uint32_t read = ::GetAcquiredData(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        read != RC_SUCCESS)
      return read;
    value = 0;
    for (int32_t v : buffer_) value = std::max<int64_t>(value, v);
    return RC_SUCCESS;
  }

  uint32_t Search(double window, double resolution, double &delay, double &width) {
    double w = window;
    int64_t start = 0;
    uint32_t found = 0;
    bool done = false;
    while (w > resolution && !done) {
      const double half = w * 0.5;
      int64_t m1 = 0, m2 = 0;
      if (const uint32_t status = Measure(start, half, m1); status != RC_SUCCESS) return status;
      if (const uint32_t status = Measure(Add(start, half), w - half, m2); status != RC_SUCCESS) return status;
      if (m1 >= kLight || m2 >= kLight) {
        if (m2 > m1) {
          start = Add(start, half);
          w -= half;
        } else {
          w = half;
        }
        ++found;
      } else if (State().EMCCDGain >= kHighestGain) {
        if (found == 0) {
          width = w;
          delay = resolution;
          return RC_P2_INVALID;
        }
        done = true;
      } else {
        SetGain(State().EMCCDGain + kGainStep);
      }
    }

    const double g = std::max(resolution, w);
    int64_t best = 0, bestDelay = start;
    for (int64_t d = start; static_cast<double>(d) < static_cast<double>(start) + g; d += kFineStepPs) {
      int64_t m = 0;
      if (const uint32_t status = Measure(d, g, m); status != RC_SUCCESS) return status;
      if (m > best) {
        best = m;
        bestDelay = d;
      }
    }
    width = static_cast<double>(static_cast<int64_t>(g));
    delay = static_cast<double>(bestDelay >= kStartOffsetPs ? bestDelay - kStartOffsetPs : 0);
    return RC_SUCCESS;
  }

  // start + half in whole picoseconds (64 bits: windows beyond 2^31 ps do not wrap).
  static int64_t Add(int64_t start, double half) { return static_cast<int64_t>(static_cast<double>(start) + half); }

  uint32_t index_;
  std::vector<int32_t> buffer_;
};

}  // namespace

uint32_t FindLightPulse(double window, double resolution, double &delay, double &width) {
  return TPulseSearch(CurrentCamera()).Run(window, resolution, delay, width);
}

}  // namespace qpcam::intensifier
