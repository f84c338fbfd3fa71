// The setting exports that reach the camera, on simulated USB heads initialised through the C
// interface: trigger inversion, the software trigger, ring and live exposure downloads and the
// software-trigger mode's ring. Initialize runs as shipped, also the Camera Link settings of
// ProductIDs 17 and 18.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "api/setting_seams.h"
#include "core/guards.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::SimControl;
using testing::SimSwitch;

// The head's ring in seconds: which 0 the armed ring, 1 the one sent and not armed.
std::vector<double> Ring(int which) {
  double exposures[16] = {};
  const int n = SimControl::Get().exposureRing(0, which, exposures, nullptr, 16);
  return std::vector<double>(exposures, exposures + std::max(n, 0));
}

int64_t Get(const char *key) { return SimControl::Get().get(0, key); }
void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
size_t Requests() { return static_cast<size_t>(Get("TraceCount")); }
// The shutter bytes the head's FPGA took (register 54) from trace entry first on.
std::vector<uint8_t> ShutterBytes(size_t first) {
  std::vector<uint8_t> bytes;
  for (const auto &w : SimControl::Get().I2CWrites(0, static_cast<uint32_t>(first)))
    if (w.device == 0x70 && w.bytes.size() == 2 && w.bytes[0] == 54) bytes.push_back(w.bytes[1]);
  return bytes;
}

class SimulatedHead : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string head = blackbox::ConfigFolder("sim_head_ini", {}, {});
    library_ = blackbox::ConfigFolder("sim_library", {{"DemoMode", "0"}});
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(GetParam()) +
                               "\nHeadIni = " + head + "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n",
                           1);
    sim_.emplace(Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(cameras, 1);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(library_.c_str()), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    ASSERT_EQ(State().MaxRingExposureTimes, 1u);
    ASSERT_EQ(Controller().isUSB, 1);
  }
  void TearDown() override {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the head
  }
  TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }
  Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }
  uint8_t Changed() { return CameraTable().SettingsChanged[CurrentCamera()].load(); }

  std::string library_;
  std::optional<SimSwitch> sim_;
};

class SimulatedProduct14 : public SimulatedHead {};
class SimulatedSequencerHead : public SimulatedHead {};

TEST_P(SimulatedProduct14, TriggerInversionWritesTheFpgaPolarityRegister) {
  const struct {
    const char *name;
    int32_t mode;
    int64_t register50;
    uint8_t inverted;
  } cases[] = {{"inverted", 1, 0, 1}, {"normal", 0, 1, 0}, {"inverted again", 1, 0, 1}};
  int64_t writes = Get("Register50Writes");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetTriggerInvert(c.mode), RC_SUCCESS);
    EXPECT_EQ(Get("Register50Last"), c.register50);
    EXPECT_EQ(Get("Register50Writes"), ++writes);
    EXPECT_EQ(State().TriggerInvert, c.inverted);
  }
  // A write the FPGA does not take leaves the flag as the head has it.
  Set("NakDevice", 0x70);
  EXPECT_NE(SetTriggerInvert(0), RC_SUCCESS);
  EXPECT_EQ(State().TriggerInvert, 1);
  Set("NakDevice", -1);
}
INSTANTIATE_TEST_SUITE_P(ProductID14, SimulatedProduct14, ::testing::Values(14));

TEST_P(SimulatedSequencerHead, RingDownloadsArmTheHeadsTableAndARingNotArmedIsSentAgain) {
  float ring[2] = {0.01f, 0.02f};
  ASSERT_EQ(SetRingExposureTimes(2, ring), RC_SUCCESS);
  ASSERT_EQ(Ring(0).size(), 2u);
  EXPECT_NEAR(Ring(0)[0], 0.01, 1e-4);
  float adjusted[2] = {};
  ASSERT_EQ(GetAdjustedRingExposureTimes(2, adjusted), RC_SUCCESS);
  EXPECT_NEAR(adjusted[1], 0.02f, 1e-4f);
  EXPECT_FLOAT_EQ(adjusted[1], static_cast<float>(Ring(0)[1])) << "the times as the head runs them";
  float low = 0, high = 0;
  ASSERT_EQ(GetRingExposureRange(&low, &high), RC_SUCCESS);
  EXPECT_GT(low, 0.0f);
  EXPECT_GT(high, low);
  EXPECT_EQ(State().ExposureTime, 0.01f) << "the first entry is the exposure";

  // The same ring again goes nowhere.
  const size_t sent = Requests();
  EXPECT_EQ(SetRingExposureTimes(2, ring), RC_SUCCESS);
  EXPECT_EQ(Requests(), sent);

  // During an acquisition whose trigger mode cannot take a table (the internal trigger, until
  // aborted) the ring goes out unarmed: it is kept as not applied, and the same call sends it again.
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  const std::vector<double> running = Ring(0);
  float next[2] = {0.03f, 0.04f};
  EXPECT_EQ(SetRingExposureTimes(2, next), RC_ERROR);
  EXPECT_EQ(Get("ExposurePending"), 2);
  EXPECT_EQ(Ring(0), running) << "the head still runs what it ran";
  ASSERT_EQ(Ring(1).size(), 2u);
  EXPECT_NEAR(Ring(1)[0], 0.03, 1e-4) << "sent, not armed";
  ASSERT_EQ(GetAdjustedRingExposureTimes(2, adjusted), RC_SUCCESS);
  EXPECT_EQ(adjusted[0], 0.0f);
  EXPECT_EQ(adjusted[1], 0.0f);
  int32_t count = 0;
  ASSERT_EQ(GetNumberRingExposureTimes(&count), RC_SUCCESS);
  EXPECT_EQ(count, 2);
  const size_t before = Requests();
  EXPECT_EQ(SetRingExposureTimes(2, next), RC_ERROR);
  EXPECT_GT(Requests(), before) << "sent again";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(SetRingExposureTimes(2, next), RC_SUCCESS);
  EXPECT_NEAR(Ring(0)[1], 0.04, 1e-4);
  ASSERT_EQ(GetAdjustedRingExposureTimes(2, adjusted), RC_SUCCESS);
  EXPECT_GT(adjusted[0], 0.0f);
}

TEST_P(SimulatedSequencerHead, SoftwareTriggerModeSendsTheStoredRingFirst) {
  // A ring that did not arm (sent during a series of the internal trigger), then the
  // software-trigger mode that must hold it.
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  float ring[3] = {0.01f, 0.02f, 0.03f};
  ASSERT_EQ(SetRingExposureTimes(3, ring), RC_ERROR);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);

  // A ring the head refuses: the mode is not taken and nothing is marked.
  ASSERT_EQ(Changed(), 0) << "the start prepared the settings";
  Set("NakDevice", 0x70);
  EXPECT_NE(SetTriggerMode(10), RC_SUCCESS);
  EXPECT_EQ(State().TriggerMode, 0);
  EXPECT_EQ(Controller().triggerMode, 0);
  EXPECT_EQ(Changed(), 0);
  Set("NakDevice", -1);

  ASSERT_EQ(SetTriggerMode(10), RC_SUCCESS);
  EXPECT_EQ(State().TriggerMode, 10);
  EXPECT_EQ(Ring(0).size(), 3u);
  EXPECT_NEAR(Ring(0)[2], 0.03, 1e-4);
  EXPECT_EQ(Changed(), 1);
}

TEST_P(SimulatedSequencerHead, ALiveExposureGoesToTheHeadAndAFailedOneIsSentAgain) {
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(10), RC_SUCCESS);
  // The ring runs until aborted, waiting for software triggers.
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(CanChangeDuringAcquisition());
  ASSERT_EQ(Changed(), 0) << "the start prepared the settings";

  EXPECT_EQ(SetExposureTime(0.05f), RC_SUCCESS);
  ASSERT_EQ(Ring(0).size(), 1u);
  EXPECT_NEAR(Ring(0)[0], 0.05, 1e-4);
  // The head runs it already; ProductIDs 17 and 18 repeat their set-up all the same.
  EXPECT_EQ(Changed(), GetParam() == 17 || GetParam() == 18 ? 1 : 0);
  EXPECT_GT(State().RingExposureRange[1], 0.0f);

  Set("NakDevice", 0x70);
  EXPECT_NE(SetExposureTime(0.06f), RC_SUCCESS);
  EXPECT_EQ(Changed(), 1) << "the next preparation must send it";
  EXPECT_EQ(State().RingExposureTimesAdjusted[0], 0.0f) << "not applied";
  EXPECT_NEAR(Ring(0)[0], 0.05, 1e-4);
  Set("NakDevice", -1);
  EXPECT_EQ(SetExposureTime(0.06f), RC_SUCCESS) << "the same time again is sent";
  EXPECT_NEAR(Ring(0)[0], 0.06, 1e-4);
  EXPECT_GT(State().RingExposureTimesAdjusted[0], 0.0f);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST_P(SimulatedSequencerHead, TheSoftwareTriggerWaitsForTheFpgasReadyBits) {
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(10), RC_SUCCESS);
  EXPECT_EQ(SendSoftwareTrigger(), RC_IDLE);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(SendSoftwareTrigger(), RC_CAMERA_ERROR_STATE) << "bits 1 and 2 of the status byte are clear";
  EXPECT_EQ(Get("Register127Writes"), 0);
  Set("TriggerReady", 1);
  EXPECT_EQ(SendSoftwareTrigger(), RC_SUCCESS);
  EXPECT_EQ(SendSoftwareTrigger(), RC_SUCCESS);
  EXPECT_EQ(Get("Register127Writes"), 2);
  EXPECT_EQ(Get("Register127Last"), 1);
  Set("NakDevice", 0x70);
  EXPECT_EQ(SendSoftwareTrigger(), RC_ERROR) << "the status byte cannot be read";
  Set("NakDevice", -1);
  Set("TriggerReady", 0);
  EXPECT_EQ(SendSoftwareTrigger(), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}
TEST_P(SimulatedSequencerHead, EveryAcceptedTriggerModeAndReadModePushesTheShutterByte) {
  const size_t first = Requests();
  EXPECT_EQ(SetTriggerMode(1), RC_SUCCESS);
  EXPECT_EQ(SetTriggerMode(1), RC_SUCCESS);
  EXPECT_EQ(ShutterBytes(first).size(), 2u) << "also for the mode in force";
  EXPECT_EQ(SetTriggerMode(3), RC_P1_INVALID);
  EXPECT_EQ(SetTriggerMode(12), RC_INVALID_TRIGGER_MODE);
  EXPECT_EQ(ShutterBytes(first), (std::vector<uint8_t>{1, 1})) << "a refusal pushes nothing";
  // An automatic shutter opened by a low level: 1 for full vertical binning, 4 for an image.
  int32_t closing = 0, opening = 0;
  ASSERT_EQ(GetShutterMinTimes(&closing, &opening), RC_SUCCESS);
  ASSERT_EQ(SetShutter(0, 0, closing, opening), RC_SUCCESS);
  const size_t automatic = Requests();
  EXPECT_EQ(SetReadMode(0), RC_SUCCESS);
  EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
  EXPECT_EQ(ShutterBytes(automatic), (std::vector<uint8_t>{1, 4})) << "the read mode the push carries";
  EXPECT_EQ(Controller().shutterReadMode, 4);
}

// ProductID 14 rotates its ring on the way to the head (its own case in the download tests).
INSTANTIATE_TEST_SUITE_P(ProductIDs, SimulatedSequencerHead, ::testing::Values(5, 12, 17, 18));

class SimulatedFifoHead : public SimulatedHead {};

// The data FIFO's level from FPGA registers 0x81 to 0x83 of a head whose frames carry no level.
TEST_P(SimulatedFifoHead, FifoUsageInPercentOfTheFullLevel) {
  const struct {
    int64_t level;
    int32_t percent;
  } cases[] = {{8421504, 50}, {0, 0}, {0xFFFFFF, 99}, {168430, 0}, {168431, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    Set("FifoLevel", c.level);
    int32_t usage = -1;
    ASSERT_EQ(GetFIFOUsage(&usage), RC_SUCCESS);
    EXPECT_EQ(usage, c.percent);
  }
}

INSTANTIATE_TEST_SUITE_P(ProductIDs, SimulatedFifoHead, ::testing::Values(7, 14, 17, 22));

}  // namespace
}  // namespace qpcam
