// The real-gain bit of the EM gain capabilities, as a host reads it from the demo camera: an EM
// head with a 12-bit EM DAC reports it when its EM calibration gives a real gain, and not before.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "blackbox/host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

TEST(EMGainCapabilityBlackBox, RealGainBitFollowsTheHeadsCalibration) {
  struct Case {
    const char *name;
    bool calibrated;
    uint32_t expected;  // EMGainCapability
  };
  // An EM head (ProductID 17, photon-counting sensor) with a 12-bit EM DAC: bits 0x1 and 0x2; 0x4
  // once DAC value 0 converts to a real gain.
  const Case cases[] = {{"uncalibrated", false, 0x1 | 0x2}, {"calibrated", true, 0x1 | 0x2 | 0x4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> head = {{"GainDAC", "12"}, {"EMFitTemp", "-50"}};
    if (c.calibrated) {
      for (int speed = 1; speed <= 16; ++speed) {
        const std::string s = "Speed" + std::to_string(speed) + "Par";
        head[s + "1"] = "7";
        head[s + "2"] = "-1000";
        head[s + "3"] = "500";
        head[s + "4"] = "0";
      }
    }
    const std::string dir = blackbox::ConfigFolder(std::string("emgain") + (c.calibrated ? "1" : "0"),
                                                   {{"ProductID", "17"}}, head);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    EXPECT_EQ(caps.EMGainCapability & 0x7u, c.expected);
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
  }
}

}  // namespace
