// The optical-width flag, the TTL gate width and the timing update of a running series, through the
// C interface on the simulated heads: a ProductID 15 head whose generator takes command text (with
// and without a gate table in its description), the intensified PCI heads of camera types 11 and 4
// and a ProductID 9 head without a DDG Lite; the lines the head's generator runs mid-series and the
// link's faults.
#include <gtest/gtest.h>

#include <string>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/intensified_pci_head.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using testing::SimControl;

const char kCommandText[] = "[USBDravo]\nDDGType = 1\n";

testing::HostUsbHeadOptions Product15(std::map<std::string, std::string> headKeys = {}) {
  return testing::HostUsbHeadOptions{15, "", std::move(headKeys), "", kCommandText};
}

TEST(OpticalWidthExports, TheFlagIsTheGeneratorsWhereItKeepsOne) {
  testing::HostUsbHead head(Product15());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TDDGSettings &d = CameraTable().CameraStates[CurrentCamera()]->DDGSettings;
  uint32_t enabled = 7;
  EXPECT_EQ(SetDDGOpticalWidthEnabled(2), RC_P1_INVALID);
  EXPECT_EQ(d.OpticalWidthEnabled, 0);
  EXPECT_EQ(SetDDGOpticalWidthEnabled(1), RC_SUCCESS);
  EXPECT_EQ(d.OpticalWidthEnabled, 1);
  EXPECT_EQ(GetDDGOpticalWidthEnabled(&enabled), RC_SUCCESS);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(GetDDGOpticalWidthEnabled(nullptr), RC_P1_INVALID);
  // While acquiring the flag stays; the getter still answers.
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_EQ(SetDDGOpticalWidthEnabled(0), RC_ACQUIRING);
  EXPECT_EQ(d.OpticalWidthEnabled, 1);
  EXPECT_EQ(GetDDGOpticalWidthEnabled(&enabled), RC_SUCCESS);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// Version 1 gate tables (structure version 30): TTL 10 to 40 ns against optical 5 to 35 ns.
const std::map<std::string, std::string> kGateTable = {
    {"EPROMVersion", "30"},           {"NumberGatePoints", "4"},        {"GateOffset1", "3"},
    {"GateParams1", "10,5,0,5,0"},    {"GateParams2", "20,15,0,15,0"}, {"GateParams3", "30,25,0,25,0"},
    {"GateParams4", "40,35,0,35,0"}};
const std::map<std::string, std::string> kThreePoints = {
    {"EPROMVersion", "30"},         {"NumberGatePoints", "3"},       {"GateParams1", "10,5,0,5,0"},
    {"GateParams2", "20,15,0,15,0"}, {"GateParams3", "30,25,0,25,0"}};

TEST(TTLGateWidth, TheHeadsCalibrationByCameraType) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> head;
    uint64_t optical, ttl;
  } cases[] = {
      {"type 15 between two points", kGateTable, 20000, 25000},
      {"type 15 below the first point", kGateTable, 1500, 1500},
      {"type 15 beyond the last: the offset", kGateTable, 50000, 53000},
      {"type 15 with a table of 3 points", kThreePoints, 5000, 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHead head(Product15(c.head));
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const uint32_t changedBefore = CameraTable().SettingsChanged[CurrentCamera()].load();
    uint64_t ttl = 1;
    EXPECT_EQ(GetDDGTTLGateWidth(c.optical, &ttl), RC_SUCCESS);
    EXPECT_EQ(ttl, c.ttl);
    EXPECT_EQ(GetDDGTTLGateWidth(c.optical, nullptr), RC_P2_INVALID);
    EXPECT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), changedBefore) << "no setting changes";
  }
  {
    test::IntensifiedPciHead head(true);  // type 11: 1 + x + 0.01 x^2 ns
    ASSERT_EQ(head.result(), RC_SUCCESS);
    uint64_t ttl = 1;
    EXPECT_EQ(GetDDGTTLGateWidth(20000, &ttl), RC_SUCCESS);
    EXPECT_NEAR(double(ttl), 25000.0, 1.0) << "the fraction cut off";
    EXPECT_EQ(GetDDGTTLGateWidth(20000, nullptr), RC_P2_INVALID);
  }
  test::IntensifiedPciHead head(false);  // type 4: a classic generator but no calibration
  ASSERT_EQ(head.result(), RC_SUCCESS);
  uint64_t ttl = 123;
  EXPECT_EQ(GetDDGTTLGateWidth(20000, nullptr), RC_P2_INVALID) << "the pointer before the camera type";
  EXPECT_EQ(GetDDGTTLGateWidth(20000, &ttl), RC_NOT_SUPPORTED);
  EXPECT_EQ(ttl, 123u);
}

// An externally triggered kinetic series of `images` on the head, started.
void StartSeries(testing::HostUsbHead &head, int32_t images, int32_t trigger = 1) {
  ASSERT_EQ(SetTriggerMode(trigger), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(images), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
}

TEST(TimingUpdate, TheRunningSeriesGetsTheGaterAndOutputSections) {
  testing::HostUsbHead head(Product15());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  SimControl &sim = SimControl::Get();
  // Outside the one series it serves nothing is sent.
  const size_t idle = sim.DdgLines(0).size();
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_AVAILABLE) << "internal trigger, single scan";
  StartSeries(head, 1);
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_AVAILABLE) << "a series of one image";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  StartSeries(head, 5, 0);
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_AVAILABLE) << "internal trigger";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);

  StartSeries(head, 5);
  const size_t started = sim.DdgLines(0).size();
  ASSERT_GE(started, idle);
  const int64_t resets = sim.get(0, "DdgResets");
  // A new gate and output 0 during the series: the update carries them.
  ASSERT_EQ(SetDDGExternalOutputEnabled(0, 1), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputTime(0, 3000, 4000), RC_SUCCESS);
  EXPECT_EQ(UpdateDDGTimings(), RC_SUCCESS);
  const auto lines = sim.DdgLines(0);
  ASSERT_GT(lines.size(), started) << "lines reach the head mid-series";
  std::string sent;
  for (size_t i = started; i < lines.size(); ++i) sent += lines[i].first;
  EXPECT_NE(sent.find("IN"), std::string::npos) << sent;
  EXPECT_NE(sent.find("3n"), std::string::npos) << "output 0's delay: " << sent;
  EXPECT_EQ(sim.get(0, "DdgResets"), resets + 1) << "the link is reset after the text";
  int32_t status = 0;
  ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t{RC_ACQUIRING}) << "the series runs on";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// A refused line or a failed transfer answered as a failure, not as success.
TEST(TimingUpdate, ARefusedTextOrAFailedResetAnswers20082) {
  platform::VirtualClock clock;  // the link's 10 s wait for a line that never ends
  const struct {
    const char *name;
    const char *key;
  } faults[] = {
      {"the generator refuses the line", "DdgFailLine"},
      {"the line never ends", "DdgHangLine"},
      {"the transfer fails", "FailRegister"},
  };
  for (const auto &f : faults) {
    SCOPED_TRACE(f.name);
    testing::HostUsbHead head(Product15());
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    SimControl &sim = SimControl::Get();
    StartSeries(head, 5);
    const int64_t resets = sim.get(0, "DdgResets");
    const bool transfer = std::string(f.key) == "FailRegister";
    ASSERT_EQ(sim.set(0, f.key, transfer ? 224 : int64_t(sim.DdgLines(0).size()) + 1), 0);
    {
      platform::ScopedClock virtualTime(&clock);
      EXPECT_EQ(UpdateDDGTimings(), RC_DDG_DOWNLOAD_ERROR);
    }
    if (!transfer) {
      EXPECT_EQ(sim.get(0, "DdgResets"), resets + 1) << "the link is reset after a refused text too";
    }
    ASSERT_EQ(sim.set(0, f.key, transfer ? -1 : 0), 0);
    EXPECT_EQ(UpdateDDGTimings(), RC_SUCCESS);
    ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
}

TEST(TimingUpdate, OnlyProductID15HeadsTakeIt) {
  {
    testing::HostUsbHead head(testing::HostUsbHeadOptions{9, "", {}, ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    EXPECT_EQ(UpdateDDGTimings(), RC_NOT_SUPPORTED);
  }
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qpcam
