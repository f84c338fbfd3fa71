// The temperature thread's round, driven directly against the simulated head's thermal model on
// the head's own clock (5 s of head time per poll): the status codes on the way to stability and
// on drift, the driver event at both, the shorter count of camera type 7, MONO heads that compare
// readings with each other, the rate-controlled re-send, the switch-off and its retry, and the
// over-temperature switch-off. The cooler exports run through the C interface on the camera slot
// the fixture fills. The cooler switched while the thread polls runs on an initialised camera and
// its own thread.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"
#include "controller/analog_head_fixture.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/temperature_poll.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using testing::AnalogHead;

// The host's event: an eventfd, read back without waiting.
class HostEvent {
 public:
  HostEvent() : fd_(eventfd(0, EFD_NONBLOCK)) {}
  ~HostEvent() { close(fd_); }
  void *handle() const { return reinterpret_cast<void *>(static_cast<intptr_t>(fd_)); }
  // How often it was set since the last look.
  uint64_t Count() const {
    uint64_t n = 0;
    return read(fd_, &n, sizeof n) == sizeof n ? n : 0;
  }

 private:
  int fd_;
};

// One camera slot (index 0, current) over a simulated head: its controller, state, type record
// and cooling range, idle as Initialize leaves it.
class CoolingSlot {
 public:
  CoolingSlot(uint32_t productId, uint32_t typeCode, const std::string &keys = "")
      : head_(productId, keys), type_(TCameraTypeRecord::Blank{}, &head_.micro(), &head_.state) {
    if (!InitSemaphore()) InitSdkOnAttach();
    TCameraTable &t = CameraTable();
    saved_ = t.CurrentCameraIndex.load();
    t.CurrentCameraIndex = 0;
    type_.CameraTypeCode = typeCode;
    head_.state.TumaHead = 1;
    head_.state.TemperatureSetPoint = -999;
    Micro &m = head_.micro();
    m.upperTemperatureLimit = 20;
    m.lowerTemperatureLimit = -80;
    t.Controllers[0] = &m;
    t.CameraStates[0] = &head_.state;
    t.CameraTypeRecords[0] = &type_;
    TCoolingRecord range;
    range.RangeMaximum = 20;
    range.RangeMinimum = -80;
    range.SetPointWord = -10;
    t.CoolingRecords[0] = range;
    t.StableCounts[0] = 0;
    t.TemperatureChangedFlags[0] = 0;
    t.SetPointRecheckCounters[0] = 0;
    t.PreviousSensorTemperatures[0] = 0.0f;
    t.HostDriverEvents[0] = driver.handle();
    t.CameraStatus[0] = kCameraIdle;
  }
  ~CoolingSlot() {
    TCameraTable &t = CameraTable();
    t.CameraStatus[0] = kCameraNotInitialized;
    t.Controllers[0] = nullptr;
    t.CameraStates[0] = nullptr;
    t.CameraTypeRecords[0] = nullptr;
    t.HostDriverEvents[0] = nullptr;
    t.CoolingRecords[0] = TCoolingRecord{};
    t.CurrentCameraIndex = saved_;
  }

  AnalogHead &head() { return head_; }
  Micro &micro() { return head_.micro(); }
  TCameraState &state() { return head_.state; }
  // Five seconds of head time, then one round under ApiLock, as the thread runs it.
  uint32_t Poll() {
    head_.Set("AdvanceMs", 5000);
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    PollTemperature(0);
    return micro().temperatureStatus.load();
  }
  std::vector<uint32_t> Polls(int n) {
    std::vector<uint32_t> codes;
    for (int i = 0; i < n; ++i) codes.push_back(Poll());
    return codes;
  }

  HostEvent driver;

 private:
  AnalogHead head_;
  TCameraTypeRecord type_;
  uint32_t saved_ = 0;
};

// Index of the first poll that gave code, or -1.
int First(const std::vector<uint32_t> &codes, uint32_t code) {
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == code) return static_cast<int>(i);
  return -1;
}

TEST(TemperaturePoll, StatusRunsToStabilityAndDriftWithTheDriverEvent) {
  struct Case {
    const char *name;
    uint32_t productId, typeCode;
    int stablePolls;
  };
  const Case cases[] = {{"ProductID 5", 5, 5, 24}, {"camera type 7", 7, 7, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CoolingSlot slot(c.productId, c.typeCode);
    EXPECT_EQ(slot.micro().temperatureStatus.load(), RC_TEMP_COOLER_OFF);
    ASSERT_EQ(CoolerON(), RC_SUCCESS);
    EXPECT_EQ(slot.micro().temperatureStatus.load(), RC_TEMP_NOT_REACHED);

    // From 20 degrees to -10 at a degree per second: inside 2.5 degrees from the fifth poll on.
    const std::vector<uint32_t> codes = slot.Polls(40);
    const int reached = First(codes, RC_TEMP_NOT_STABILIZED);
    ASSERT_GT(reached, 0) << "the first polls are outside tolerance";
    for (int i = 0; i < reached; ++i) EXPECT_EQ(codes[i], RC_TEMP_NOT_REACHED) << i;
    const int stable = First(codes, RC_TEMP_STABILIZED);
    EXPECT_EQ(stable, reached + c.stablePolls - 1) << "the stability count";
    for (int i = reached; i < stable; ++i) EXPECT_EQ(codes[i], RC_TEMP_NOT_STABILIZED) << i;
    for (size_t i = stable; i < codes.size(); ++i) EXPECT_EQ(codes[i], RC_TEMP_STABILIZED) << i;
    EXPECT_EQ(slot.driver.Count(), 1u) << "set once, when the status became stable";
    float reading = 0.0f;
    EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_STABILIZED);
    EXPECT_NEAR(reading, -10.0f, 1.0f);

    // Held 5 degrees off: the first poll outside tolerance reports the drift, once.
    slot.head().Set("HoldOffset", 5);
    const std::vector<uint32_t> drift = slot.Polls(6);
    const int drifted = First(drift, RC_TEMP_DRIFT);
    ASSERT_GE(drifted, 0);
    for (size_t i = drifted; i < drift.size(); ++i) EXPECT_EQ(drift[i], RC_TEMP_DRIFT) << i;
    EXPECT_EQ(slot.driver.Count(), 1u);
    // Back in tolerance the drift stands until the stability count is reached again.
    slot.head().Set("HoldOffset", 0);
    const std::vector<uint32_t> back = slot.Polls(c.stablePolls + 6);
    const int again = First(back, RC_TEMP_STABILIZED);
    ASSERT_GT(again, 0);
    for (int i = 0; i < again; ++i) EXPECT_EQ(back[i], RC_TEMP_DRIFT) << i;
    EXPECT_EQ(slot.driver.Count(), 1u);
  }
}

TEST(TemperaturePoll, MonoHeadsCompareEachReadingWithThePreviousOne) {
  // The MONO head's cooler takes one code and goes to -20; the sensor moves 0.2 degrees a second,
  // so consecutive readings lie within 1.5 degrees although the sensor is far from any target.
  CoolingSlot slot(5, 5, "Mono = 1\nCoolingRate = 0.2\n");
  slot.micro().monoSensor = 1;
  slot.micro().headModel = "SIM MONO";
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  const std::vector<uint32_t> codes = slot.Polls(3);
  EXPECT_EQ(codes[0], RC_TEMP_NOT_REACHED) << "the first reading has no predecessor";
  EXPECT_EQ(codes[1], RC_TEMP_NOT_STABILIZED);
  EXPECT_GT(slot.head().Sensor(), 15.0) << "still far from the cooler's -20";
  const std::vector<uint32_t> more = slot.Polls(23);
  EXPECT_EQ(more.back(), RC_TEMP_STABILIZED);
  EXPECT_EQ(slot.driver.Count(), 1u);
}

TEST(TemperaturePoll, RateControlledTargetIsResentEveryCheckInterval) {
  // The ramp steps from the reading: the sensor follows slowly, so each re-send moves the set value.
  CoolingSlot slot(5, 5, "CoolingRate = 0.1\n");
  TCameraState &s = slot.state();
  s.TemperatureRateControl = 1;
  s.TemperatureRatePeriod = 30;  // a re-send every 6 polls outside tolerance
  slot.micro().SetTemperatureControl(10.0f, -100, 1);
  CameraTable().CoolingRecords[0].SetPointWord = -60;
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  std::vector<int64_t> setPoints;
  for (int i = 0; i < 14; ++i) {
    slot.Poll();
    setPoints.push_back(slot.head().Get("SetPointMilliC"));
  }
  // One step at CoolerON, then one at the 7th and the 14th poll.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(setPoints[i], setPoints[0]) << i;
  EXPECT_LT(setPoints[6], setPoints[5]);
  for (int i = 7; i < 13; ++i) EXPECT_EQ(setPoints[i], setPoints[6]) << i;
  EXPECT_LT(setPoints[13], setPoints[12]);
}

TEST(TemperaturePoll, CoolerOffAfterStabilityReportsNoDriftAndARefusedSwitchOffIsRetried) {
  CoolingSlot slot(5, 7);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  const std::vector<uint32_t> codes = slot.Polls(12);
  ASSERT_EQ(codes.back(), RC_TEMP_STABILIZED);
  ASSERT_EQ(slot.driver.Count(), 1u);

  // The head refuses the switch-off: the cooler stays on for the library, and a retry sends it.
  slot.head().Nak(76, 1);
  const int64_t before = slot.head().Get("TraceCount");
  EXPECT_EQ(CoolerOFF(), RC_I2C_TRANSFER_ERROR);
  EXPECT_EQ(CameraTable().CoolingRecords[0].CoolerOn.load(), 1u);
  const int64_t afterRefusal = slot.head().Get("TraceCount");
  EXPECT_GT(afterRefusal, before);
  EXPECT_EQ(CoolerOFF(), RC_SUCCESS);
  EXPECT_GT(slot.head().Get("TraceCount"), afterRefusal) << "the retry reached the head";
  EXPECT_EQ(CoolerOFF(), RC_SUCCESS) << "already off";

  // The sensor is still cold, below where the cooler's ramp ends: the polls go on, and find no
  // drift in a cooler the host switched off.
  const std::vector<uint32_t> after = slot.Polls(4);
  for (uint32_t code : after) EXPECT_EQ(code, RC_TEMP_COOLER_OFF);
  EXPECT_EQ(slot.driver.Count(), 0u);
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_COOLER_OFF);
}

TEST(TemperaturePoll, OverTemperatureSwitchesTheCoolerOffAndSetsTheTemperatureEvent) {
  CoolingSlot slot(22, 22);
  HostEvent alarm;
  ASSERT_EQ(SetTemperatureEvent(alarm.handle()), RC_SUCCESS);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.Polls(2);
  ASSERT_EQ(slot.head().Get("CoolerRunning"), 1);
  slot.head().Set("OverTemperature", 1);
  slot.Poll();
  EXPECT_EQ(alarm.Count(), 1u);
  EXPECT_EQ(slot.head().Get("CoolerRunning"), 0);
}

TEST(TemperaturePoll, AFailedReadingIsNoTemperature) {
  CoolingSlot slot(5, 5);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.head().Set("FailReadings", 1);
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_NOT_REACHED) << "an FPGA head answers its kept status";
  EXPECT_EQ(reading, -999.0f);
  int32_t whole = 0;
  EXPECT_EQ(GetTemperature(&whole), RC_TEMP_NOT_REACHED);
  EXPECT_EQ(whole, 20);
}

TEST(TemperaturePoll, SetPointsAreStoredWhileTheCoolerIsOffAndACardsReportRetargets) {
  CoolingSlot slot(5, 5);
  TCoolingRecord &record = CameraTable().CoolingRecords[0];
  const int64_t requests = slot.head().Get("TraceCount");
  EXPECT_EQ(SetTemperature(-10), RC_SUCCESS) << "the current target";
  EXPECT_EQ(SetTemperature(-20), RC_SUCCESS) << "a new target with the cooler off";
  EXPECT_EQ(record.SetPointWord, -20);
  EXPECT_EQ(slot.head().Get("TraceCount"), requests) << "nothing is sent while the cooler is off";
  EXPECT_EQ(SetTemperature(21), RC_P1_INVALID);
  EXPECT_EQ(SetTemperature(-81), RC_P1_INVALID);
  EXPECT_EQ(record.SetPointWord, -20);

  // A card that reported its sensor short of the target has it set again at the reading.
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.Polls(2);
  CameraTable().LastTemperatureStatus[0] = RC_TEMP_NOT_REACHED;
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_OUT_OF_RANGE);
  EXPECT_EQ(record.SetPointWord, static_cast<int32_t>(reading));
  EXPECT_EQ(CameraTable().LastTemperatureStatus[0].load(), 0u);
}

// The host switches the cooler on and off while the camera's own thread polls it: the rounds
// and the exports meet in the cooling record and the controller's status, both under ApiLock.
TEST(TemperaturePoll, TheCoolerIsSwitchedWhileTheThreadPolls) {
  testing::HostUsbHead camera({.simKeys = "TimeScale = 0\n"});
  ASSERT_EQ(camera.result(), RC_SUCCESS) << camera.log();
  TCameraTable &t = CameraTable();
  const uint32_t index = CurrentCamera();
  ASSERT_NE(t.TemperatureThreads[index], nullptr) << "the head reports its temperature";
  testing::SimControl &head = testing::SimControl::Get();
  platform::Event &wake = *t.TemperatureWakeEvents[index];
  for (int i = 0; i < 100; ++i) {
    wake.Set();
    EXPECT_EQ(CoolerON(), RC_SUCCESS);
    head.set(0, "AdvanceMs", 1000);
    wake.Set();
    EXPECT_EQ(CoolerOFF(), RC_SUCCESS);
  }
  EXPECT_EQ(t.CoolingRecords[index].CoolerOn.load(), 0u);
  // One more round after the last switch-off: it reads the sensor and leaves the status alone.
  const int64_t requests = head.get(0, "TraceCount");
  wake.Set();
  EXPECT_TRUE(testing::WaitFor([&] { return head.get(0, "TraceCount") > requests; }, 2000));
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_COOLER_OFF);
}

TEST(TemperaturePoll, EachCameraCountsItsOwnPollsSinceTheLastResend) {
  // Camera 0 sits within tolerance (its re-send counter is zeroed at every poll); camera 1, whose
  // head gives no reading, counts towards its re-send undisturbed.
  CoolingSlot slot(5, 5);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.Polls(8);
  ASSERT_EQ(slot.micro().temperatureStatus.load(), RC_TEMP_NOT_STABILIZED);
  TCameraTable &t = CameraTable();
  const std::string ini = platform::TempFolder() + "analog.ini";
  Micro other(1, ini.c_str(), new DeviceUSB(nullptr, 1, ini.c_str()), true);
  other.fpgaHead = 1;
  TCameraState state;
  state.TumaHead = 1;
  state.TemperatureSetPoint = -10;
  state.TemperatureRatePeriod = 30;  // a re-send after 6 polls outside tolerance
  t.Controllers[1] = &other;
  t.CameraStates[1] = &state;
  t.CoolingRecords[1].CoolerOn = 1;
  t.SetPointRecheckCounters[1] = 0;
  t.CameraStatus[1] = kCameraIdle;
  std::vector<uint32_t> counts;
  for (int i = 0; i < 7; ++i) {
    slot.Poll();
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    PollTemperature(1);
    counts.push_back(t.SetPointRecheckCounters[1].load());
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(t.SetPointRecheckCounters[0].load(), 0u);
  t.CameraStatus[1] = kCameraNotInitialized;
  t.Controllers[1] = nullptr;
  t.CameraStates[1] = nullptr;
  t.CoolingRecords[1] = TCoolingRecord{};
}

}  // namespace
}  // namespace qpcam
