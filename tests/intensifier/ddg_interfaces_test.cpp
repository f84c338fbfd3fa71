// The DDG Lite interface on a simulated DDG Lite head and the classic one on a demo camera:
// picoseconds stored in the DDG Lite's channels and read back in the same unit, every step run with
// the first failure answered, and the classic interface's times kept for the acquisition set-up.
#include <gtest/gtest.h>

#include "api/intensified_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "intensifier/ddg_lite_control_interface.h"
#include "intensifier/iccd_classic_ddg_control_interface.h"

namespace qpcam {
namespace {

// A simulated ProductID 9 head whose EEPROM names a DDG Lite ("D…").
TEST(DDGLiteInterface, GateTimesAreStoredInPicosecondsAndReadBackTheSame) {
  test::IntensifiedUsbHead head(test::HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_TRUE(head.controller().HasDDGLite());
  TDDGLiteControlInterface lite(&CameraTable().SettingsChanged[CurrentCamera()]);
  EXPECT_EQ(lite.SetGateTime(1000000, 1000000), RC_SUCCESS);  // 1 us each
  TDDGLiteState &s = head.state().DDGLite;
  EXPECT_EQ(s.InitialDelay[0], 37u) << "1 us is 40 ticks, stored minus 3";
  EXPECT_EQ(s.PulseWidth[0], 40u);
  EXPECT_EQ(s.PulsesPerExposure[0], 1u);
  uint64_t delay = 0, width = 0;
  ASSERT_EQ(lite.GetGateTime(&delay, &width), RC_SUCCESS);
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(width, 1000000u);
  EXPECT_EQ(lite.SetGateTime(200000000000000ull, 0), RC_P2_INVALID) << "beyond 100 s";

  ASSERT_EQ(lite.SetExternalOutputTime(0, 2000000, 77), RC_SUCCESS);
  EXPECT_EQ(s.InitialDelay[1], 77u);
  uint64_t untouched = 5;
  ASSERT_EQ(lite.GetExternalOutputTime(0, &delay, &untouched), RC_SUCCESS);
  EXPECT_EQ(delay, 2000000u);
  EXPECT_EQ(untouched, 5u);

  EXPECT_EQ(lite.SetExternalOutputTime(1, 0, 0), RC_P1_INVALID);
  uint32_t count = 0, termination = 0;
  EXPECT_EQ(lite.GetNumberExternalOutputs(&count), RC_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(lite.SetExternalTriggerTermination(1), RC_NOT_SUPPORTED);
  EXPECT_EQ(lite.GetExternalTriggerTermination(&termination), RC_NOT_SUPPORTED);
  EXPECT_EQ(lite.SetExternalOutputStepEnabled(0, 1), RC_NOT_SUPPORTED);
  EXPECT_EQ(lite.SetOpticalWidthEnabled(1), RC_NOT_SUPPORTED);
  EXPECT_EQ(lite.GetCommandGenerator(), nullptr);
  // The control bytes are written through the controller: a refused write is answered, not hidden.
  head.Set("FailRegister", 175);
  EXPECT_EQ(lite.SetExternalOutputTime(0, 2000000, 0), RC_USB_ERROR);
}

TEST(ClassicInterface, TimesAreKeptForTheSetUpAndMarkTheSettingsChanged) {
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  TICCDClassicDDGControlInterface classic(&CameraTable().SettingsChanged[camera.index()], camera.state());
  // The preparation takes the settings up; a demo camera's device then takes no acquisition.
  EXPECT_EQ(PrepareAcquisition(), RC_DEVICE_NOT_OPEN);
  ASSERT_EQ(camera.settingsChanged(), 0);
  ASSERT_EQ(classic.SetGateTime(1000000, 5000), RC_SUCCESS);
  EXPECT_EQ(camera.settingsChanged(), 1);
  uint64_t delay = 0, width = 0;
  ASSERT_EQ(classic.GetGateTime(&delay, &width), RC_SUCCESS);
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(width, 5000u);
  ASSERT_EQ(classic.SetGateTime(18446744073709551615ull, 0), RC_SUCCESS);
  ASSERT_EQ(classic.GetGateTime(&delay, &width), RC_SUCCESS);
  EXPECT_EQ(delay, 18446744073709551615ull) << "values of 2^63 and above stay positive";
  EXPECT_EQ(classic.SetExternalOutputTime(1, 1, 1), RC_P1_INVALID);
  uint64_t untouched = 9;
  ASSERT_EQ(classic.SetExternalOutputTime(0, 3000, 1), RC_SUCCESS);
  ASSERT_EQ(classic.GetExternalOutputTime(0, &delay, &untouched), RC_SUCCESS);
  EXPECT_EQ(delay, 3000u);
  EXPECT_EQ(untouched, 9u);
  EXPECT_EQ(classic.SetExternalOutputEnabled(0, 1), RC_NOT_SUPPORTED);
  EXPECT_EQ(classic.SetExternalTriggerTermination(0), RC_NOT_SUPPORTED);
  uint8_t optical = 0;
  ASSERT_EQ(classic.SetOpticalWidthEnabled(1), RC_SUCCESS);
  ASSERT_EQ(classic.GetOpticalWidthEnabled(&optical), RC_SUCCESS);
  EXPECT_EQ(optical, 1);
  uint32_t count = 0;
  EXPECT_EQ(classic.GetNumberExternalOutputs(&count), RC_SUCCESS);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace qpcam
