// The Camera Link mode of ProductID 17 heads: refused on a head whose first channel is "1L", and
// register 101 of the head's Camera Link device with the write's own answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "api/sensor_port_settings.h"
#include "api/setting_fixture.h"
#include "controller/bringup_fixture.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using testing::BringUpHead;
using testing::SimControl;
using testing::Transport;

TEST(CameraLinkMode, TheFirstChannelDecidesAndTheArgumentIsZeroOrOne) {
  struct Case {
    const char *name;
    test::Keys head;
    uint32_t mode;
    uint32_t result;
  };
  const test::Keys channel1L = {{"ADChannels", "1,1L,2B"}, {"AD1LPipeLine", "3,3,0"}, {"AD1LFilter", "0"},
                                {"AD1LBits", "16"}, {"HellAD1L", "simhead_1L.txt"}};
  const Case cases[] = {
      {"a first channel named 1L", channel1L, 1, RC_NOT_SUPPORTED},
      {"1L refuses before the argument", channel1L, 2, RC_NOT_SUPPORTED},
      {"another first channel: mode 1", {}, 1, RC_SUCCESS},
      {"another first channel: mode 2", {}, 2, RC_P1_INVALID},
      {"a negative mode", {}, static_cast<uint32_t>(-1), RC_P1_INVALID},
  };
  // Channel 1L's pattern file beside the configuration, which the library reads from there.
  const std::string folder = platform::TempFolder() + "settings_link17";
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/simhead_1L.txt", std::ios::binary)
      << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_1A.txt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera({"link17", {{"ProductID", "17"}, {"TryDir", "1"}}, c.head});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(SetCameraLinkMode(c.mode), c.result);
  }
}

TEST(CameraLinkMode, RegisterOneHundredAndOneTakesFourOrZero) {
  BringUpHead head(Transport::kUsb, 17);
  TCameraState state;
  const TSettingCamera camera{0, &state, &head.micro(), nullptr};
  struct Case {
    uint32_t mode;
    int value;
  };
  for (const Case &c : {Case{1, 4}, Case{0, 0}, Case{1, 4}}) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(settings::SetCameraLinkMode(camera, c.mode), RC_SUCCESS);
    EXPECT_EQ(SimControl::Get().reg(0, state.FPGAI2CAddress, 101), c.value);
  }
  // A device that does not acknowledge: the write's failure is the answer, the register keeps 4.
  head.Set("NakDevice", state.FPGAI2CAddress);
  EXPECT_EQ(settings::SetCameraLinkMode(camera, 0), RC_I2C_TRANSFER_ERROR);
  head.Set("NakDevice", -1);
  EXPECT_EQ(SimControl::Get().reg(0, state.FPGAI2CAddress, 101), 4);
}

}  // namespace
}  // namespace qpcam
