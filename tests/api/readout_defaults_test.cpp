// The read-out defaults Initialize applies through the exported setters, in their place among the
// steps of other subsystems: the fastest speed and the highest usable pre-amp gain before the fan
// mode, EM gain 0 after the fan mode and before the status enable, the recommended vertical speed
// and the "Normal" amplitude before the camera pots. The steps of subsystems this build lacks are
// stand-ins that leave marks for the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/readout_fixture.h"
#include "core/lifecycle.h"

namespace qpcam {
namespace {

std::vector<std::string> g_steps;

std::string Mark(const char *step, const TCameraState &s) {
  return std::string(step) + " speed " + std::to_string(s.HSSpeedIndex) + " gain " +
         std::to_string(s.PreAmpGainIndex) + " em " + std::to_string(s.EMCCDGain) + " vs " +
         std::to_string(s.VSSpeedIndex) + " amplitude " + std::to_string(s.VSAmplitude);
}

class ReadoutDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    g_steps.clear();
    LifecycleSeams &s = CameraLifecycleSeams();
    // The pots stand-in records what the read-out settings are when it runs, after the defaults.
    s.createCameraPots = [](Micro &, TCameraState &st, uint32_t) { g_steps.push_back(Mark("pots", st)); };
  }
  void TearDown() override { CameraLifecycleSeams() = saved_; }

  LifecycleSeams saved_ = CameraLifecycleSeams();
};

TEST_F(ReadoutDefaults, InitializeAppliesThemInTheirPlaces) {
  struct Case {
    const char *name;
    test::DemoHead head;
    std::vector<std::string> steps;
    uint32_t emGainOn;
    uint32_t amplitude;
  };
  // Both heads' fastest speed is 10 MHz, the last of three entries; their recommended vertical speed
  // has index 2.
  const Case cases[] = {
      {"ProductID 15 may use each of its three gain factors at every speed; it has no EM gain",
       test::Head("defaults15", 15, nullptr, {{"PreAmpMult", "1,2,4"}}),
       {
           "pots speed 2 gain 2 em 0 vs 2 amplitude 0",
       },
       1, 0},
      {"an EM head of no product",
       test::Head("defaults_em", 0),
       {
           "pots speed 2 gain 0 em 0 vs 2 amplitude 0",
       },
       0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_steps.clear();
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    const TCameraState &s = camera.state();
    EXPECT_EQ(g_steps, c.steps);
    EXPECT_EQ(s.EMGainOn, c.emGainOn);
    EXPECT_FLOAT_EQ(s.HSSpeedTable[s.HSSpeedIndex], 10.0f);
    EXPECT_EQ(s.VSAmplitude, c.amplitude);
  }
}

}  // namespace
}  // namespace qpcam
