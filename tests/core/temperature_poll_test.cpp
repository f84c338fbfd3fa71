// The temperature thread's round on simulated heads initialised through the C interface, against
// the head's thermal model on its own clock (5 s of head time per poll): the status codes on the
// way to stability and on drift, the driver event at both, the shorter count of camera type 7,
// MONO heads that compare readings with each other, the rate-controlled re-send the head's record
// asks for, the switch-off and its retry, the over-temperature switch-off, a card's report that
// retargets the cooler, and two cameras that count their own polls. The camera's own thread runs
// every round, also where the host switches the cooler while the thread polls on its own.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"
#include "api/simulated_pci_camera.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/temperature_poll.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using test::Keys;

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

// A simulated USB head initialised through the C interface (demo mode off), on the head's own
// clock, with the host's driver event; its temperature thread runs the rounds. A poll moves the
// head's clock five seconds and has the thread run one round.
class CoolingSlot {
 public:
  // simKeys: the head's hardware (its cooler, its sensor); headKeys: its description; model: its
  // head model.
  explicit CoolingSlot(uint32_t productId, const std::string &simKeys = "", const Keys &headKeys = {},
                       const std::string &model = "")
      : head_(testing::HostUsbHeadOptions{productId, "TimeScale = 0\n" + simKeys, headKeys, model}) {
    EXPECT_EQ(head_.result(), RC_SUCCESS) << head_.log();
    if (head_.result() != RC_SUCCESS) return;
    index_ = CurrentCamera();
    EXPECT_NE(CameraTable().TemperatureThreads[index_], nullptr) << "the head reports its temperature";
    EXPECT_EQ(SetDriverEvent(driver.handle()), RC_SUCCESS);
    // The cooler's target of these tests (-10 degrees where the head's range has it), stored while
    // the cooler is off; a MONO head's cooler takes no target.
    int32_t minimum = 0, maximum = 0;
    EXPECT_EQ(GetTemperatureRange(&minimum, &maximum), RC_SUCCESS);
    const uint32_t target = SetTemperature(std::clamp(-10, minimum, maximum));
    EXPECT_EQ(target, micro().IsNotMonoHead() ? RC_SUCCESS : RC_NOT_SUPPORTED);
  }

  bool ready() const { return head_.result() == RC_SUCCESS; }
  testing::HostUsbHead &head() { return head_; }
  uint32_t index() const { return index_; }
  Micro &micro() { return *CameraTable().Controllers[index_]; }
  TCameraState &state() { return *CameraTable().CameraStates[index_]; }
  static void Set(const char *key, int64_t value) { ASSERT_EQ(testing::SimControl::Get().set(0, key, value), 0) << key; }
  static int64_t Get(const char *key) { return testing::SimControl::Get().get(0, key); }
  static double Sensor() { return static_cast<double>(Get("SensorMilliC")) / 1000.0; }
  // The device refuses its next n transfers.
  static void Nak(uint8_t device, int n) {
    Set("NakNextDevice", device);
    Set("NakNext", n);
  }
  // Five seconds of head time, then one round of the camera's thread.
  uint32_t Poll() {
    Set("AdvanceMs", 5000);
    Round();
    return micro().temperatureStatus.load();
  }
  std::vector<uint32_t> Polls(int n) {
    std::vector<uint32_t> codes;
    for (int i = 0; i < n; ++i) codes.push_back(Poll());
    return codes;
  }
  // Wakes the thread; its round reads the sensor under ApiLock, so once the head saw the reading
  // the lock is held until the round ends.
  void Round() {
    const int64_t before = Get("TraceCount");
    CameraTable().TemperatureWakeEvents[index_]->Set();
    EXPECT_TRUE(testing::WaitFor([&] { return Get("TraceCount") > before; }, 5000)) << "no round";
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  }

  HostEvent driver;  // made before the camera, which may set it until ShutDown

 private:
  testing::HostUsbHead head_;
  uint32_t index_ = 0;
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
    CoolingSlot slot(c.productId);
    ASSERT_TRUE(slot.ready());
    ASSERT_EQ(CameraTable().CameraTypeRecords[slot.index()]->CameraTypeCode, c.typeCode);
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
    slot.Set("HoldOffset", 5);
    const std::vector<uint32_t> drift = slot.Polls(6);
    const int drifted = First(drift, RC_TEMP_DRIFT);
    ASSERT_GE(drifted, 0);
    for (size_t i = drifted; i < drift.size(); ++i) EXPECT_EQ(drift[i], RC_TEMP_DRIFT) << i;
    EXPECT_EQ(slot.driver.Count(), 1u);
    // Back in tolerance the drift stands until the stability count is reached again.
    slot.Set("HoldOffset", 0);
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
  // A ProductID 7 head whose model names a MONO "04" sensor (and keeps the shipped timing files).
  CoolingSlot slot(7, "Mono = 1\nCoolingRate = 0.2\n", {}, "S04head_MONO");
  ASSERT_TRUE(slot.ready());
  ASSERT_FALSE(slot.micro().IsNotMonoHead()) << slot.micro().headModel;
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  const std::vector<uint32_t> codes = slot.Polls(3);
  EXPECT_EQ(codes[0], RC_TEMP_NOT_REACHED) << "the first reading has no predecessor";
  EXPECT_EQ(codes[1], RC_TEMP_NOT_STABILIZED);
  EXPECT_GT(slot.Sensor(), 15.0) << "still far from the cooler's -20";
  const std::vector<uint32_t> more = slot.Polls(23);
  EXPECT_EQ(more.back(), RC_TEMP_STABILIZED);
  EXPECT_EQ(slot.driver.Count(), 1u);
}

TEST(TemperaturePoll, RateControlledTargetIsResentEveryCheckInterval) {
  // The ramp steps from the reading: the sensor follows slowly, so each re-send moves the set value.
  // The head's record asks for rate control, checked every 30 s (a re-send every 6 polls outside
  // tolerance), in steps of 10 degrees (20 a minute).
  CoolingSlot slot(5, "CoolingRate = 0.1\n",
                   {{"TempRateControlEnable", "1"}, {"TemperatureCheckInterval", "30"}, {"TemperatureRate", "20"},
                    {"TemperatureShutdown", "-100"}});
  ASSERT_TRUE(slot.ready());
  ASSERT_TRUE(slot.ready());
  ASSERT_EQ(slot.state().TemperatureRateControl, 1u);
  ASSERT_EQ(slot.state().TemperatureRatePeriod, 30);
  ASSERT_EQ(SetTemperature(-60), RC_SUCCESS);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  std::vector<int64_t> setPoints;
  for (int i = 0; i < 14; ++i) {
    slot.Poll();
    setPoints.push_back(slot.Get("SetPointMilliC"));
  }
  // One step at CoolerON, then one at the 7th and the 14th poll.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(setPoints[i], setPoints[0]) << i;
  EXPECT_LT(setPoints[6], setPoints[5]);
  for (int i = 7; i < 13; ++i) EXPECT_EQ(setPoints[i], setPoints[6]) << i;
  EXPECT_LT(setPoints[13], setPoints[12]);
}

TEST(TemperaturePoll, CoolerOffAfterStabilityReportsNoDriftAndARefusedSwitchOffIsRetried) {
  CoolingSlot slot(7);  // camera type 7: stable after two polls
  ASSERT_TRUE(slot.ready());
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  const std::vector<uint32_t> codes = slot.Polls(12);
  ASSERT_EQ(codes.back(), RC_TEMP_STABILIZED);
  ASSERT_EQ(slot.driver.Count(), 1u);

  // The head refuses the switch-off: the cooler stays on for the library, and a retry sends it.
  slot.Nak(76, 1);
  const int64_t before = slot.Get("TraceCount");
  EXPECT_EQ(CoolerOFF(), RC_I2C_TRANSFER_ERROR);
  EXPECT_EQ(CameraTable().CoolingRecords[slot.index()].CoolerOn.load(), 1u);
  const int64_t afterRefusal = slot.Get("TraceCount");
  EXPECT_GT(afterRefusal, before);
  EXPECT_EQ(CoolerOFF(), RC_SUCCESS);
  EXPECT_GT(slot.Get("TraceCount"), afterRefusal) << "the retry reached the head";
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
  CoolingSlot slot(22);
  ASSERT_TRUE(slot.ready());
  HostEvent alarm;
  ASSERT_EQ(SetTemperatureEvent(alarm.handle()), RC_SUCCESS);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.Polls(2);
  ASSERT_EQ(slot.Get("CoolerRunning"), 1);
  slot.Set("OverTemperature", 1);
  slot.Poll();
  EXPECT_EQ(alarm.Count(), 1u);
  EXPECT_EQ(slot.Get("CoolerRunning"), 0);
}

TEST(TemperaturePoll, AFailedReadingIsNoTemperature) {
  CoolingSlot slot(5);
  ASSERT_TRUE(slot.ready());
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  slot.Set("FailReadings", 1);
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_NOT_REACHED) << "an FPGA head answers its kept status";
  EXPECT_EQ(reading, -999.0f);
  int32_t whole = 0;
  EXPECT_EQ(GetTemperature(&whole), RC_TEMP_NOT_REACHED);
  EXPECT_EQ(whole, 20);
}

TEST(TemperaturePoll, SetPointsAreStoredWhileTheCoolerIsOff) {
  CoolingSlot slot(5);
  ASSERT_TRUE(slot.ready());
  TCoolingRecord &record = CameraTable().CoolingRecords[slot.index()];
  const int64_t requests = slot.Get("TraceCount");
  EXPECT_EQ(SetTemperature(-10), RC_SUCCESS) << "the current target";
  EXPECT_EQ(SetTemperature(-20), RC_SUCCESS) << "a new target with the cooler off";
  EXPECT_EQ(record.SetPointWord, -20);
  EXPECT_EQ(slot.Get("TraceCount"), requests) << "nothing is sent while the cooler is off";
  int32_t minimum = 0, maximum = 0;
  ASSERT_EQ(GetTemperatureRange(&minimum, &maximum), RC_SUCCESS);
  EXPECT_EQ(SetTemperature(maximum + 1), RC_P1_INVALID);
  EXPECT_EQ(SetTemperature(minimum - 1), RC_P1_INVALID);
  EXPECT_EQ(record.SetPointWord, -20);
}

// A card that reported its sensor short of the target (an acquisition's error event) has the
// target set again at the reading.
TEST(TemperaturePoll, ACardsReportRetargetsTheCooler) {
  test::SimulatedPciCamera card("ErrorAfterFrame = 1\nAcquisitionError = 20037\n");
  ASSERT_EQ(card.result(), RC_SUCCESS);
  const uint32_t index = CurrentCamera();
  ASSERT_EQ(SetTemperature(-20), RC_SUCCESS);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  ASSERT_TRUE(testing::WaitFor([&] { return CameraTable().LastTemperatureStatus[index].load() != 0; }, 10000));
  ASSERT_EQ(CameraTable().LastTemperatureStatus[index].load(), RC_TEMP_NOT_REACHED);
  AbortAcquisition();
  float reading = 0.0f;
  EXPECT_EQ(GetTemperatureF(&reading), RC_TEMP_OUT_OF_RANGE);
  EXPECT_EQ(CameraTable().CoolingRecords[index].SetPointWord, static_cast<int32_t>(reading));
  EXPECT_EQ(CameraTable().LastTemperatureStatus[index].load(), 0u);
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

// Two simulated heads of ProductID 5, each initialised through the C interface with its cooler on
// at -10 degrees; their records re-send a set point after 30 s (6 polls) outside tolerance.
class TwoCoolingHeads {
 public:
  TwoCoolingHeads() {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const Keys record = {{"TemperatureCheckInterval", "30"}};
    const std::string head = blackbox::ConfigFolder("cooling_head", {}, record);
    const std::string library = blackbox::ConfigFolder("cooling_library", {{"DemoMode", "0"}}, record);
    std::string cameras;
    for (int n : {1, 2})
      cameras += "[Camera" + std::to_string(n) + "]\nTransport = USB\nProductID = 5\nHeadIni = " + head +
                 "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\nTimeScale = 0\n";
    testing::LoadSimulator(cameras, 2);
    sim_.emplace(testing::Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(GetCameraHandle(i, &handles_[i]), RC_SUCCESS);
      EXPECT_EQ(SetCurrentCamera(handles_[i]), RC_SUCCESS);
      EXPECT_EQ(Initialize(library.c_str()), RC_SUCCESS);
      index_[i] = CurrentCamera();
      EXPECT_EQ(SetTemperature(-10), RC_SUCCESS);
      EXPECT_EQ(CoolerON(), RC_SUCCESS);
    }
  }
  ~TwoCoolingHeads() {
    for (int32_t handle : handles_)
      if (handle >= 0 && SetCurrentCamera(handle) == RC_SUCCESS) ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the heads
  }
  uint32_t index(int head) const { return index_[head]; }
  // One round of the camera's thread, as CoolingSlot::Round.
  void Round(int head) {
    testing::SimControl &sim = testing::SimControl::Get();
    const int64_t before = sim.get(head, "TraceCount");
    CameraTable().TemperatureWakeEvents[index_[head]]->Set();
    EXPECT_TRUE(testing::WaitFor([&] { return sim.get(head, "TraceCount") > before; }, 5000)) << "no round";
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  }

 private:
  std::optional<testing::SimSwitch> sim_;
  int32_t handles_[2] = {-1, -1};
  uint32_t index_[2] = {0, 0};
};

TEST(TemperaturePoll, EachCameraCountsItsOwnPollsSinceTheLastResend) {
  // Camera 0 sits within tolerance (its re-send counter is zeroed at every poll); camera 1, whose
  // head gives no reading, counts towards its re-send undisturbed.
  TwoCoolingHeads heads;
  testing::SimControl &sim = testing::SimControl::Get();
  TCameraTable &t = CameraTable();
  const uint32_t first = heads.index(0), second = heads.index(1);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(sim.set(0, "AdvanceMs", 5000), 0);
    heads.Round(0);
  }
  ASSERT_EQ(t.Controllers[first]->temperatureStatus.load(), RC_TEMP_NOT_STABILIZED);
  ASSERT_EQ(sim.set(1, "FailReadings", 1000), 0);
  ASSERT_EQ(t.SetPointRecheckCounters[second].load(), 0u);
  std::vector<uint32_t> counts;
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(sim.set(0, "AdvanceMs", 5000), 0);
    heads.Round(0);
    heads.Round(1);
    counts.push_back(t.SetPointRecheckCounters[second].load());
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(t.SetPointRecheckCounters[first].load(), 0u);
}

}  // namespace
}  // namespace qpcam
