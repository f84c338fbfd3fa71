// What the acquisition set-up's processing step, the USB head's watches and the card's event thread
// do to a camera used only through the C interface, on simulated hardware initialised as a host
// would: the noise filter seen in the acquired image, the newer model's photon-counting and
// conversion registers at the preparations, the head reloaded after its link came back (and the
// series it broke ended with its code), the over-temperature alarm, and the card's saturation
// test on the controller's values.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::SimControl;
using testing::SimSwitch;

using testing::HostUsbHead;
using testing::TestPixel;
using testing::WaitFor;
constexpr int32_t kWidth = HostUsbHead::kWidth, kHeight = HostUsbHead::kHeight;
constexpr int32_t kPixels = HostUsbHead::kPixels;

void SimSet(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }

// A host's event: an eventfd whose count the test takes.
struct HostEvent {
  HostEvent() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~HostEvent() { close(fd); }
  void *handle() const { return reinterpret_cast<void *>(intptr_t{fd}); }
  uint64_t Take() {
    uint64_t count = 0;
    return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
  }
  int fd;
};

using Head = HostUsbHead;

// The acquired pixel at (x, y) of the single image, both from 1.
int32_t At(const std::vector<int32_t> &image, int32_t x, int32_t y) { return image[(y - 1) * kWidth + (x - 1)]; }

TEST(LiveProcessing, TheNoiseFilterRemovesTheHeadsHotPixel) {
  Head head({5, "HotPixel1 = 10, 8, 5000\n", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  const struct {
    const char *what;
    int32_t mode;
    bool hot;
  } cases[] = {
      {"unfiltered: the hot pixel reaches the host", 0, true},
      {"the median filter takes it out", 1, false},
      {"off again", 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Filter_SetMode(c.mode), RC_SUCCESS);
    const std::vector<int32_t> image = head.Acquire();
    if (c.hot) {
      EXPECT_EQ(At(image, 10, 8), 5000);
    } else {
      // Its neighbours are the test image's gradient: the median lies among them.
      EXPECT_GE(At(image, 10, 8), TestPixel(9, 7, 1));
      EXPECT_LE(At(image, 10, 8), TestPixel(11, 9, 1));
    }
    // Away from the hot pixel and the image's edges the gradient is its own median.
    EXPECT_EQ(At(image, 20, 4), TestPixel(20, 4, 1));
  }
}

using Writes = std::vector<std::vector<uint8_t>>;

// The newer model's processing registers among the FPGA writes since the log was cleared.
Writes ProcessingWrites() {
  static const std::set<uint8_t> kRegisters = {102, 103, 104, 105, 106, 110, 111, 112, 113, 114, 115, 116, 187, 240};
  Writes out;
  for (auto &w : SimControl::Get().FpgaWrites())
    if (w.size() > 1 && kRegisters.count(w[0])) out.push_back(w);
  SimSet("ClearFpgaWrites", 1);
  return out;
}

// ProductID 26 counts photons and converts on the head: the first preparation writes the
// photon-counting thresholds and switch and the conversion's control register; later ones write
// only what changed. Photon counting is permitted in the series modes of a photon-counting sensor,
// so a change of acquisition mode rewrites its registers.
TEST(LiveProcessing, TheNewerModelsRegistersAtThePreparations) {
  Head head({26, "", {{"Fortify", "1"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ProcessingWrites();
  const Writes counting = {{102, 232, 3}, {103, 255, 255}, {104, 255, 255}, {105, 255, 255}, {106, 0}};
  Writes first = counting;
  first.push_back({110, 0});
  const struct {
    const char *what;
    int32_t acquisitionMode;
    Writes writes;
  } steps[] = {
      {"the first preparation: counting defaults, conversion off", 1, first},
      {"nothing changed", 1, {}},
      {"a kinetic series permits counting: its registers again", 3, counting},
      {"the same series", 3, {}},
      {"a single scan withdraws it", 1, counting},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(SetAcquisitionMode(step.acquisitionMode), RC_SUCCESS);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    Writes writes = ProcessingWrites();
    // The conversion's control register goes at every set-up; only the first is listed.
    if (&step != &steps[0]) std::erase(writes, std::vector<uint8_t>{110, 0});
    EXPECT_EQ(writes, step.writes);
  }
}

// Head 0's requests of one kind since its trace was cleared.
size_t Requests(const std::function<bool(const QpSimTrace &)> &which) {
  size_t n = 0;
  for (const QpSimTrace &t : SimControl::Get().Trace()) n += which(t) ? 1 : 0;
  return n;
}
bool EepromRead(const QpSimTrace &t) { return (t.request == 178 || t.request == 179) && (t.requestType & 0x80) && t.length > 0; }

// The head goes off the bus during a series and comes back: the library reads its head record
// again and sets it up, the series it broke ends with 20019 instead of staying "acquiring", and
// the next acquisition takes the test image again.
TEST(UsbLink, ARegainedLinkReloadsTheHeadAndEndsTheBrokenSeries) {
  Head head({5, "", {}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  HostEvent esd;
  ASSERT_EQ(SetESDEvent(esd.handle()), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);  // until aborted
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  int32_t images = 0;
  ASSERT_TRUE(WaitFor([&] { return GetTotalNumberImagesAcquired(&images) == RC_SUCCESS && images >= 2; }));

  SimSet("Plugged", 0);
  uint32_t lost = 0;
  ASSERT_TRUE(WaitFor([&] { return GetESDEventStatus(&lost) == RC_SUCCESS && lost == 1; }));
  EXPECT_GE(esd.Take(), 1u);
  int32_t status = 0;
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t{RC_ACQUIRING}) << "nothing ends the series while the head is away";

  SimControl::Get().clearTrace(0);
  SimSet("ClearFpgaWrites", 1);
  SimSet("Plugged", 1);
  ASSERT_TRUE(WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status != int32_t{RC_ACQUIRING}; }, 20000))
      << head.log();
  EXPECT_EQ(status, int32_t{RC_ACQUISITION_EVENT_ERROR}) << "the broken series ends with its code";
  EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t{RC_IDLE});
  EXPECT_EQ(GetESDEventStatus(&lost), RC_SUCCESS);
  EXPECT_EQ(lost, 0u);
  EXPECT_GT(Requests(EepromRead), 0u) << "the head record was read again";
  EXPECT_FALSE(SimControl::Get().FpgaWrites().empty()) << "and the head set up from it";
  EXPECT_NE(head.log().find("Communications Regained"), std::string::npos);

  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  const std::vector<int32_t> image = head.Acquire();
  EXPECT_EQ(At(image, 20, 4), TestPixel(20, 4, 1));
}

// The over-temperature watch of the heads that have one: the alarm rises once per hot spell while
// the head's cool bit is clear and the sensor reads above 10 degrees, and clears only when the bit
// is read set again (an unreadable status keeps it).
TEST(UsbOverTemperature, OneAlarmPerHotSpell) {
  struct Spell {
    int64_t hot;      // the head's cool bit clear
    bool unreadable;  // the FPGA does not answer
    uint64_t events;  // what the watch then raises
  };
  const struct {
    const char *what;
    int ambient;
    std::vector<Spell> spells;
  } cases[] = {
      {"a warm sensor",
       25,
       {{0, false, 0}, {1, false, 1}, {1, false, 0}, {0, true, 0}, {1, false, 0}, {0, false, 0}, {1, false, 1}}},
      {"a sensor below 10 degrees", 8, {{1, false, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Head head({22, "Ambient = " + std::to_string(c.ambient) + "\n", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    HostEvent hot;
    ASSERT_EQ(SetOverTempEvent(hot.handle()), RC_SUCCESS);
    auto statusReads = [] {
      return Requests([](const QpSimTrace &t) { return t.request == 176 && t.value == 177; });
    };
    int step = 0;
    for (const Spell &spell : c.spells) {
      SCOPED_TRACE(step++);
      SimSet("OverTemp", spell.hot);
      SimSet("NakDevice", spell.unreadable ? 0x70 : -1);
      // Two checks of the head's status after the change: the watch has acted on it.
      const size_t before = statusReads();
      ASSERT_TRUE(WaitFor([&] { return statusReads() >= before + 2; }, 10000));
      EXPECT_EQ(hot.Take(), spell.events) << (spell.unreadable ? "an unreadable status keeps the alarm as it was" : "");
    }
    SimSet("NakDevice", -1);
  }
}

// The card's event thread tests each progress report for saturation on the controller's values,
// which keep the test off: a report of a full saturation count still moves the series, and the
// host's saturation event stays unset.
TEST(PciSaturation, TheCardsProgressIsTestedWithTheControllersCheckOff) {
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  const std::string library = blackbox::ConfigFolder("saturation_card", {{"DemoMode", "0"}});
  std::optional<testing::PciSimulator> card(std::in_place, testing::CardSection(1), 1);
  if (!InitSemaphore()) InitSdkOnAttach();
  RefreshSystemCounts();
  int32_t cameras = 0, handle = 0;
  ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
  ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
  ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  ASSERT_EQ(Initialize(library.c_str()), RC_SUCCESS)
      << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  HostEvent driver, saturation;
  ASSERT_EQ(SetDriverEvent(driver.handle()), RC_SUCCESS);
  ASSERT_EQ(SetSaturationEvent(saturation.handle()), RC_SUCCESS);
  const uint32_t words[5] = {0, 1, 0, 1, 0xFFFFFF};
  ASSERT_EQ(testing::PciSimControl::Get().progress(0, words, 1), 0);
  EXPECT_TRUE(WaitFor([&] { return driver.Take() > 0; }));
  EXPECT_EQ(saturation.Take(), 0u);
  ShutDown();
  card.reset();
  RefreshSystemCounts();  // the bus as it is without the card
}

}  // namespace
}  // namespace qpcam
