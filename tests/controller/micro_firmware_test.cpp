// The controller's firmware step against the simulated heads: what counts as running firmware, when
// a download happens, and which file each controller takes.
#include <gtest/gtest.h>

#include <fstream>

#include "controller/micro.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimControl;
using testing::SimSwitch;

// Writes the ini file afresh on each call, under one fixed name, so a later case replaces the
// Debug value of the one before. The stream is a temporary that closes at the end of its
// statement, so the text is on disk before the path is handed out.
std::string Ini(int debug) {
  const std::string path = platform::TempFolder() + "firmware.ini";
  std::ofstream(path) << "[System]\nDebug=" << debug << "\n";
  return path;
}

// Counts the trace entries with request 160, which the tests take as the sign of a download. The
// count covers what the trace holds at that moment, so a test clears the trace just before the
// call it wants to judge.
size_t Downloads() {
  size_t n = 0;
  for (const QpSimTrace &t : SimControl::Get().Trace()) n += t.request == 160 ? 1 : 0;
  return n;
}

TEST(MicroFirmware, LoadsOnlyWhatTheHeadDoesNotRunYet) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  // The result and the download are separate columns because neither follows from the other:
  // release 64 succeeds without a download, while the failing loader downloads and still reports
  // false.
  const struct {
    const char *name;
    const char *head;
    int debug;
    bool loaded;
    bool downloads;
    uint16_t revisionAfter;  // the controller's record of the running release (999: none)
  } cases[] = {
      {"release 64 runs", "ProductID = 5\nRelease = 64\n", 0, true, false, 999},
      {"release 128 runs", "ProductID = 5\nRelease = 128\n", 0, true, false, 999},
      {"release 129 is reloaded", "ProductID = 5\nRelease = 129\n", 0, true, true, 129},
      {"boot ROM with the camera's ids", "ProductID = 5\nBoot = FX2Camera\n", 0, true, true, 128},
      {"a product without firmware", "ProductID = 40\nBoot = FX2Camera\n", 0, false, false, 999},
      {"Debug checks any product", "ProductID = 40\nBoot = FX2Camera\n", 1, true, true, 128},
      {"the FX3 boot loader is given its firmware", "ProductID = 18\nBoot = FX3\n", 0, true, true, 128},
      {"FX3 boot loader with Debug", "ProductID = 18\nBoot = FX3\n", 1, true, true, 128},
      {"a loader that fails", "ProductID = 5\nBoot = FX2Camera\nLoaderAnswersZero = 1\n", 0, false, true, 999},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadSimulator(std::string("[Camera1]\n") + c.head, 1);
    SimSwitch sim(Libraries::kCyUserOnly);
    const std::string ini = Ini(c.debug);
    Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
    // Building the controller may leave requests in the trace; clearing it here makes the count
    // below belong to LoadFirmware alone.
    SimControl::Get().clearTrace(0);
    EXPECT_EQ(micro.LoadFirmware(), c.loaded);
    EXPECT_EQ(micro.firmwareLoaded, c.loaded ? 1 : 0);
    EXPECT_EQ(Downloads() > 0, c.downloads);
    // The record changes only when a download succeeds: release 129 ends at 129 and the boot ROM
    // at 128, but a head already running 64 or 128 leaves it at 999, as does the failing loader.
    EXPECT_EQ(micro.usbDeviceRevision, c.revisionAfter);
  }
}

// Release 300 is none of the releases accepted without a download in the table above, so the
// second call can succeed without one only through what the first call recorded in the controller.
TEST(MicroFirmware, ARevisionRecordedAfterADownloadCountsAsRunning) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  LoadSimulator("[Camera1]\nProductID = 5\nRelease = 300\n", 1);
  SimSwitch sim(Libraries::kCyUserOnly);
  const std::string ini = Ini(0);
  Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
  ASSERT_TRUE(micro.LoadFirmware());
  EXPECT_EQ(micro.usbDeviceRevision, 300);
  SimControl::Get().clearTrace(0);
  EXPECT_TRUE(micro.LoadFirmware());
  EXPECT_EQ(Downloads(), 0u) << "the same controller does not load it twice";
}

TEST(MicroFirmware, AHeadThatNeverComesBackIsNotLoaded) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  LoadSimulator("[Camera1]\nProductID = 5\nBoot = FX2Camera\n", 1);
  SimSwitch sim(Libraries::kCyUserOnly);
  const std::string ini = Ini(0);
  Micro micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true);
  // Unplugged only once the controller exists, so it is LoadFirmware that has to cope with the
  // missing head.
  SimControl::Get().set(0, "Plugged", 0);
  const uint64_t before = clock.NowMicroseconds();
  EXPECT_FALSE(micro.LoadFirmware());
  EXPECT_EQ(micro.firmwareLoaded, 0);
  // The bound is 30 seconds in microseconds, measured on the virtual clock rather than in real
  // time.
  EXPECT_LE(clock.NowMicroseconds() - before, 30'000'000u) << "the wait for the device is bounded";
}

}  // namespace
}  // namespace qpcam
