// The read-out defaults Initialize applies through the exported setters, in their place among the
// steps of other subsystems: the fastest speed and the highest usable pre-amp gain before the fan
// mode, EM gain 0 after the fan mode and before the status enable, the recommended vertical speed
// and the "Normal" amplitude. The camera pots are made after the amplitude, over the camera's I2C
// object, and change none of these settings; ShutDown frees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/readout_fixture.h"
#include "core/camera_table.h"
#include "head/camera_pots.h"

namespace qpcam {
namespace {

std::string Mark(const char *step, const TCameraState &s) {
  return std::string(step) + " speed " + std::to_string(s.HSSpeedIndex) + " gain " +
         std::to_string(s.PreAmpGainIndex) + " em " + std::to_string(s.EMCCDGain) + " vs " +
         std::to_string(s.VSSpeedIndex) + " amplitude " + std::to_string(s.VSAmplitude);
}

TEST(ReadoutDefaults, InitializeAppliesThemInTheirPlaces) {
  struct Case {
    const char *name;
    test::DemoHead head;
    std::string settings;
    uint32_t emGainOn;
    uint32_t amplitude;
  };
  // Both heads' fastest speed is 10 MHz, the last of three entries; their recommended vertical speed
  // has index 2.
  const Case cases[] = {
      {"ProductID 15 may use each of its three gain factors at every speed; it has no EM gain",
       test::Head("defaults15", 15, {{"PreAmpMult", "1,2,4"}}),
       "initialised speed 2 gain 2 em 0 vs 1 amplitude 0",
       1, 0},
      {"an EM head of no product",
       test::Head("defaults_em", 0),
       "initialised speed 2 gain 0 em 0 vs 1 amplitude 0",
       0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t index = 0;
    {
      test::DemoCamera camera(c.head);
      ASSERT_EQ(camera.result(), RC_SUCCESS);
      index = camera.index();
      const TCameraState &s = camera.state();
      EXPECT_EQ(Mark("initialised", s), c.settings);
      EXPECT_EQ(s.EMGainOn, c.emGainOn);
      EXPECT_FLOAT_EQ(s.HSSpeedTable[s.HSSpeedIndex], 10.0f);
      EXPECT_EQ(s.VSAmplitude, c.amplitude);
      const CameraPots *pots = CameraTable().CameraPotsObjects[index];
      ASSERT_NE(pots, nullptr) << "Initialize makes the camera's pots";
      EXPECT_EQ(pots->groupCount(), 0);
      EXPECT_EQ(pots->defaultEnable(), 0);
      EXPECT_NE(CameraTable().CameraI2C[index], nullptr);
    }
    EXPECT_EQ(CameraTable().CameraPotsObjects[index], nullptr) << "ShutDown frees them";
  }
}

}  // namespace
}  // namespace qpcam
