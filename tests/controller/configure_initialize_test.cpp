// Initialize through the C interface on simulated USB heads, with the built camera configuration
// and temperature limits: the head takes the configuration's writes in step order and the camera
// its cooling range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "controller/micro_configure.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::SimControl;
using testing::SimSwitch;
using Write = SimControl::I2CWriteRecord;

class ConfiguredInitialize : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(CameraLifecycleSeams().configureCamera, &ConfigureControllerCamera) << "the built configuration";
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string head = blackbox::ConfigFolder("configured_head", {}, {});
    library_ = blackbox::ConfigFolder("configured_library", {{"DemoMode", "0"}});
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(GetParam()) +
                               "\nHeadIni = " + head + "/detector.ini\nFpgaVersion = 21\nVoltageReference = 90\n",
                           1);
    sim_.emplace(Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(cameras, 1);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  }
  void TearDown() override {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();
  }
  std::string Log() { return blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME); }

  std::string library_;
  std::optional<SimSwitch> sim_;
};

// Whether the writes hold these, in this order (others between them).
bool InOrder(const std::vector<Write> &writes, const std::vector<Write> &wanted) {
  size_t next = 0;
  for (const Write &w : writes)
    if (next < wanted.size() && w == wanted[next]) ++next;
  return next == wanted.size();
}

TEST_P(ConfiguredInitialize, TheHeadIsConfiguredAndItsCoolingRangeSet) {
  ASSERT_EQ(Initialize(library_.c_str()), RC_SUCCESS) << Log();
  Micro &controller = *CameraTable().Controllers[CurrentCamera()];
  EXPECT_EQ(controller.configurationState, 0u);
  EXPECT_TRUE(controller.headFeatureFlags) << "the feature probe ran";
  const uint8_t f = 112;  // the FPGA register file
  // Shutter byte, register 61 cleared, exposure tables off, the internal trigger's sources, the
  // edge change; then the vertical clock amplitude from the head's reference.
  EXPECT_TRUE(InOrder(SimControl::Get().I2CWrites(),
                      {{f, {54, 0}}, {f, {61, 0}}, {f, {249, 0}}, {f, {60, 0}}, {f, {61, 1}}, {f, {47, 1}},
                       {47, {0x20}}, {47, {0, 90}}}));
  // The head's own limits (-60 and -20) with the set point at the maximum; the controller takes
  // the default pair.
  const TCoolingRecord &range = CameraTable().CoolingRecords[CurrentCamera()];
  EXPECT_EQ(range.RangeMaximum, -20);
  EXPECT_EQ(range.RangeMinimum, -60);
  EXPECT_EQ(range.SetPointWord, -20);
  EXPECT_EQ(controller.upperTemperatureLimit, 20);
  EXPECT_EQ(controller.lowerTemperatureLimit, -120);
}

INSTANTIATE_TEST_SUITE_P(ProductIDs, ConfiguredInitialize, ::testing::Values(13u, 14u, 21u));

}  // namespace
}  // namespace qpcam
