// Parts of the camera lifecycle that the C interface cannot reach in demo mode: the intensified
// head's record, the detach's per-camera work and the temperature thread.
#include "core/lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "api/host_usb_head.h"
#include "controller/micro.h"
#include "blackbox/host_fixture.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/temperature_thread.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "head/dravo_calibration.h"
#include "transport/device_pci.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

// The intensified head's record decides the camera's Morvalucent support and IOC limits: a record of
// the maker with its presence bytes gives its bytes; a head without a record (byte 0 erased) or of
// another maker claims none; a head whose record cannot be read claims none and keeps no record.
// Every camera without Morvalucent takes the insertion delay.
TEST(Lifecycle, TheIntensifierRecordDecidesTheCamerasFeatures) {
  const auto file = [](const std::string &name, const std::string &text) {
    const std::string path = platform::TempFolder() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const std::string makers = file("makers.ini", "[ICCD]\nMORVALUCENT=1\nGENII=7\nFILMLESS=9\n");
  const std::string other = file("other.ini", "[General]\nIDSTRING=Someone Else\n[ICCD]\nMORVALUCENT=1\n");
  const std::string erased = file("erased.bin", std::string(1024, '\xFF'));
  struct Case {
    const char *name;
    std::string keys;
    bool kept;
    uint32_t morvalucent, ioc0, ioc1;
    uint8_t insertionDelay;
  } cases[] = {
      {"the maker's record", "DravoIni = " + makers + "\n", true, 1, 7, 9, 0},
      {"another maker's record", "DravoIni = " + other + "\n", true, 0, 0, 0, 1},
      {"no record on the head", "DravoImage = " + erased + "\n", true, 0, 0, 0, 1},
      {"a head whose record cannot be read", "DravoIni = " + makers + "\nNakDevice = 87\n", false, 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::TickingClock clock;
    platform::ScopedClock scoped(&clock);
    testing::PciSimulator sim(testing::CardSection(1, c.keys), 1);
    std::unique_ptr<Micro> micro = testing::PciController(0, "");
    ASSERT_EQ(micro->device()->OpenDriver(), RC_SUCCESS);
    ASSERT_EQ(micro->InitialiseDevice(0), RC_SUCCESS);
    TCameraState state;
    ApplyIntensifierRecord(*micro, state);
    EXPECT_EQ(CameraTable().DravoHeadEeproms[0] != nullptr, c.kept);
    EXPECT_EQ(state.MorvalucentSupported, c.morvalucent);
    // Without a record the limits stay as a new state record has them.
    const TCameraState fresh;
    EXPECT_EQ(state.IOCFrequencyLimits[0], c.kept ? c.ioc0 : fresh.IOCFrequencyLimits[0]);
    EXPECT_EQ(state.IOCFrequencyLimits[1], c.kept ? c.ioc1 : fresh.IOCFrequencyLimits[1]);
    EXPECT_EQ(state.DDGInsertionDelay, c.insertionDelay);
    DestroyIntensifierRecord(0);
    EXPECT_EQ(CameraTable().DravoHeadEeproms[0], nullptr);
  }
}

TEST(Lifecycle, DetachSwitchesOffEachCamerasOwnCoolerUnlessItsModeKeepsIt) {
  if (!InitSemaphore()) InitSdkOnAttach();
  testing::TickingClock clock;  // the cards' and the heads' settling waits
  platform::ScopedClock scoped(&clock);
  testing::PciSimulator sim(testing::CardSection(1, "BoardType = 1\n") + testing::CardSection(2, "BoardType = 1\n"), 2);
  const std::string dir = blackbox::ConfigFolder("detach_cards", {{"DemoMode", "0"}, {"MeMeMe", "1"}}, {});
  RefreshSystemCounts();
  // Both cameras initialised with their coolers on; the second is current and keeps its cooler
  // on, the first's goes off.
  for (int32_t camera : {0, 1}) {
    SCOPED_TRACE(camera);
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(camera, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    ASSERT_EQ(CoolerON(), RC_SUCCESS);
    if (camera == 1) ASSERT_EQ(SetCoolerMode(1), RC_SUCCESS);
  }
  const uint32_t first = 0, second = CurrentCamera();
  ASSERT_NE(first, second);
  TCameraTable &table = CameraTable();
  ASSERT_EQ(table.CoolingRecords[first].CoolerOn.load(), 1u);

  for (uint32_t index = 0; index < MaxCameras; ++index) DetachCamera(index);
  EXPECT_EQ(table.CoolingRecords[first].CoolerOn.load(), 0u) << "the first camera's cooler was switched off";
  EXPECT_EQ(table.CoolingRecords[second].CoolerOn.load(), 1u) << "the second keeps its cooler on";
  for (int32_t camera : {0, 1}) {
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(camera, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ShutDown();
  }
}

// The second of two simulated USB heads (head time standing still), brought up through the C
// interface outside demo mode: its head reports its temperature, so Initialize starts its thread.
// The thread takes its camera's index and polls that camera, a round as soon as its wake event is
// set; ShutDown ends it.
TEST(Lifecycle, TemperatureThreadPollsItsCameraWhenWokenAndEndsWhenStopped) {
  EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
  const std::string headIni = blackbox::ConfigFolder("poll_thread_head", {}, {}) + "/detector.ini";
  const std::string library = blackbox::ConfigFolder("poll_thread_library", {{"DemoMode", "0"}}, {});
  const std::string head = "Transport = USB\nProductID = 5\nHeadIni = " + headIni + "\nTimeScale = 0\n";
  testing::LoadSimulator("[Camera1]\n" + head + "[Camera2]\n" + head, 2);
  std::optional<testing::SimSwitch> sim(std::in_place, testing::Libraries::kCyUserOnly);
  if (!InitSemaphore()) InitSdkOnAttach();
  RefreshSystemCounts();
  testing::SimControl &heads = testing::SimControl::Get();
  int32_t handle = -1;
  ASSERT_EQ(GetCameraHandle(1, &handle), RC_SUCCESS);
  ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  ASSERT_EQ(Initialize(library.c_str()), RC_SUCCESS);
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  ASSERT_NE(index, 0u);
  TTemperatureThread *thread = table.TemperatureThreads[index];
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->cameraIndex(), index);
  EXPECT_TRUE(thread->started());
  EXPECT_EQ(table.TemperatureThreads[0], nullptr) << "the first camera was not initialised";

  ASSERT_EQ(SetTemperature(-10), RC_SUCCESS);
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  heads.set(1, "AdvanceMs", 60000);  // the sensor has reached -10
  const int64_t firstHead = heads.get(0, "TraceCount");
  // Each wake gives a round within far less than the 5 s period: a reading of the sensor, the
  // status's next step, stability after 24 of them.
  uint32_t status = 0;
  float reading = 0.0f;
  int rounds = 0;
  for (; rounds < 40 && status != RC_TEMP_STABILIZED; ++rounds) {
    const int64_t requests = heads.get(1, "TraceCount");
    table.TemperatureWakeEvents[index]->Set();
    ASSERT_TRUE(testing::WaitFor([&] { return heads.get(1, "TraceCount") > requests; }, 2000)) << "round " << rounds;
    // The round holds ApiLock from before its reading to its status: the export waits for it.
    status = GetTemperatureF(&reading);
    if (rounds == 0) EXPECT_NE(status, RC_TEMP_NOT_REACHED) << "the first round found the sensor at its target";
  }
  EXPECT_EQ(status, RC_TEMP_STABILIZED);
  EXPECT_GE(rounds, 24);
  EXPECT_NEAR(reading, -10.0f, 1.0f);
  EXPECT_EQ(heads.get(0, "TraceCount"), firstHead) << "the other head was not polled";

  // ShutDown stops and waits for the thread (the wait would not end if it ran on) and frees it
  // and its wake event.
  ShutDown();
  EXPECT_EQ(table.TemperatureThreads[index], nullptr);
  EXPECT_EQ(table.TemperatureWakeEvents[index], nullptr);
  const int64_t afterShutDown = heads.get(1, "TraceCount");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(heads.get(1, "TraceCount"), afterShutDown) << "no round after the stop";
  sim.reset();
  RefreshSystemCounts();  // the bus as it is without the heads
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

TEST(Lifecycle, PciCardTableChoosesClockModelAndFiles) {
  const std::string ini = platform::TempFolder() + "card.ini";
  std::ofstream(ini, std::ios::binary) << "[System]\nController=WQP-010-EXTRA\n[OLD]\nCodeFile=old.cof\n[DEF]\n";
  struct Case {
    const char *name;
    uint8_t fast, variant, legacy;
    uint16_t decode;
    uint32_t imageSelection;
    const char *head;
    uint8_t byte69;
    TPciCardChoice expected;
  };
  const Case cases[] = {
      {"fast card", 1, 0, 0, 38, 0, "OLD", 0, {35000000, "WQP-23", "", ""}},
      {"fast card variant", 1, 1, 0, 0, 0, "OLD", 0, {35000000, "WQP-24", "", ""}},
      {"27 MHz card", 0, 0, 0, 38, 0, "OLD", 0, {27000000, "WQP-22", "tuma.cof", "tuma40.rbf"}},
      {"27 MHz card, legacy head", 0, 0, 1, 38, 0, "OLD", 0, {27000000, "WQP-22", "old.cof", "tuma40.rbf"}},
      {"legacy card", 0, 0, 1, 0, 0, "OLD", 'A', {1000000, "WQP-010-E", "old.cof", "pciifpga.rbf"}},
      {"legacy 66 MHz card", 0, 0, 1, 0, 0, "DEF", 'B', {1000000, "WQP-010-E", "pcii29k.cof", "pciifpga_66.rbf"}},
      {"standard card", 0, 0, 0, 12, 0, "OLD", 0, {10000000, "WQP-20", "tuma.cof", "tuma.rbf"}},
      {"standard card, second image", 0, 0, 0, 12, 1, "OLD", 0, {10000000, "WQP-20", "tuma.cof", "tuma10.rbf"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Micro micro(0, ini.c_str(), new DevicePCI(nullptr, 0, nullptr), false);
    micro.fastCard = c.fast;
    micro.fastCardVariant = c.variant;
    micro.legacyCard = c.legacy;
    micro.hardwareVersion[1] = c.decode;
    micro.imageSelection = c.imageSelection;
    const TPciCardChoice card = ChoosePciCard(micro, ini.c_str(), c.head, c.byte69);
    EXPECT_EQ(card.ControllerClock, c.expected.ControllerClock);
    EXPECT_EQ(card.Model, c.expected.Model);
    EXPECT_EQ(card.CodeFile, c.expected.CodeFile);
    EXPECT_EQ(card.FlexFile, c.expected.FlexFile);
  }
}

}  // namespace
}  // namespace qpcam
