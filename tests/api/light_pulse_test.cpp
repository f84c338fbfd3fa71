// The light-pulse search through the C interface on a simulated PCI intensified head (camera type
// 11) in the dark, which a light pulse reaches at a known time: the gate the search reports holds
// the pulse, on every exit the read mode, acquisition mode and MCP gain are the host's again, and
// the refusals come before anything changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/intensified_pci_head.h"
#include "core/camera_state.h"
#include "core/camera_table.h"

namespace qpcam {
namespace {

constexpr double kGridPs = 25.0;   // the FPGA counts the gate in 25 ps

struct Restored {
  uint8_t readMode, acquisitionMode;
  uint32_t gain;
};

Restored Modes() {
  const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
  return {s.ReadMode, s.AcquisitionMode, s.EMCCDGain};
}

TEST(LightPulseSearch, TheGateFoundHoldsThePulse) {
  struct Case {
    const char *name;
    int64_t pulse, pulseWidth;  // ps after the gate's start offset
    double window, resolution;
    double expectDelay;  // < 0: the gate reported holds the pulse
  } cases[] = {
      {"in the first half of the window", 200000, 2000, 2e6, 10000, -1},
      {"in the second half", 1500000, 2000, 2e6, 10000, -1},
      {"a window no larger than the resolution: the fine scan alone", 30000, 2000, 5000, 100000, -1},
      {"before the gate's 64 ns offset is passed: delay 0", 0, 2000, 2e6, 10000, 0},
      // 2^32 ps, the pulse inside one of the last halving's 8192 ps blocks (3/4 of the way in).
      {"a window beyond 2^31 ps", 3222161896, 2000, 4294967296.0, 10000, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::IntensifiedPciHead head(true, "LightPulseDelay = " + std::to_string(c.pulse) + "\nLightPulseWidth = " +
                                            std::to_string(c.pulseWidth) + "\nLightPulseCounts = 10000\n");
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    const Restored before = Modes();
    double delay = -1, width = -1;
    ASSERT_EQ(GetDDGPulse(c.window, c.resolution, &delay, &width), RC_SUCCESS);
    const double scanned = std::max(c.resolution, 0.0);
    EXPECT_GE(width, std::min(c.window, c.resolution));
    EXPECT_LE(width, std::max(c.window, scanned));
    if (c.expectDelay >= 0) {
      EXPECT_EQ(delay, c.expectDelay);
    } else {
      // The gate [delay, delay + width] (after the offset) holds the whole pulse, to the FPGA's
      // 25 ps, and lies within the window.
      EXPECT_LE(delay, double(c.pulse) + kGridPs) << std::fixed << delay;
      EXPECT_GE(delay + width, double(c.pulse + c.pulseWidth) - kGridPs) << std::fixed << delay;
      EXPECT_LE(delay + width, std::max(c.window, c.resolution)) << std::fixed << delay;
    }
    const Restored after = Modes();
    EXPECT_EQ(after.readMode, before.readMode);
    EXPECT_EQ(after.acquisitionMode, before.acquisitionMode);
    EXPECT_EQ(after.gain, before.gain);
    EXPECT_EQ(head.Get("McpGain"), int64_t(before.gain)) << "the gain written back";
  }
}

TEST(LightPulseSearch, NoLightRaisesTheGainToItsTopThenFails) {
  test::IntensifiedPciHead head(true, "LightPulseDelay = 100000\nLightPulseWidth = 2000\nLightPulseCounts = 0\n");
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const Restored before = Modes();
  double delay = -1, width = -1;
  EXPECT_EQ(GetDDGPulse(1e6, 20000, &delay, &width), RC_P2_INVALID);
  EXPECT_EQ(head.Get("HighestLightGain"), 225) << "the gain rose to its top and no further";
  EXPECT_EQ(delay, 20000.0) << "the resolution";
  EXPECT_EQ(width, 1e6) << "the window left";
  const Restored after = Modes();
  EXPECT_EQ(after.readMode, before.readMode);
  EXPECT_EQ(after.acquisitionMode, before.acquisitionMode);
  EXPECT_EQ(after.gain, before.gain);
  EXPECT_EQ(head.Get("McpGain"), int64_t(before.gain));
}

TEST(LightPulseSearch, RefusalsInTheirOrderChangeNothing) {
  double delay = 5, width = 6;
  {
    test::IntensifiedPciHead head(false);  // camera type 4
    ASSERT_EQ(head.result(), RC_SUCCESS);
    EXPECT_EQ(GetDDGPulse(1e6, 1e4, nullptr, nullptr), RC_NOT_SUPPORTED) << "before the pointers";
  }
  test::IntensifiedPciHead head(true, "LightPulseDelay = 100000\nLightPulseWidth = 2000\nLightPulseCounts = 10000\n");
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const Restored before = Modes();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    double window, resolution;
    double *delay, *width;
    uint32_t code;
  } cases[] = {
      {"no delay pointer", 1e6, 1e4, nullptr, &width, RC_P3_INVALID},
      {"no width pointer", 1e6, 1e4, &delay, nullptr, RC_P4_INVALID},
      {"a window that is not a number", nan, 1e4, &delay, &width, RC_P1_INVALID},
      {"an infinite window", inf, 1e4, &delay, &width, RC_P1_INVALID},
      {"a resolution that is not a number", 1e6, nan, &delay, &width, RC_P2_INVALID},
  };
  const int64_t start = head.Get("GateStart");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDDGPulse(c.window, c.resolution, c.delay, c.width), c.code);
    EXPECT_EQ(delay, 5.0);
    EXPECT_EQ(width, 6.0);
    EXPECT_EQ(head.Get("GateStart"), start) << "no measurement";
    EXPECT_EQ(Modes().gain, before.gain);
  }
}

}  // namespace
}  // namespace qpcam
