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

constexpr int32_t kWidth = 32, kHeight = 16;  // the simulated head's read-out
constexpr int32_t kPixels = kWidth * kHeight;

// The test image of exposure n at sensor pixel (x, y), both from 1.
int32_t TestPixel(int32_t x, int32_t y, int32_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

void SimSet(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }

bool WaitFor(const std::function<bool()> &done, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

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

struct HeadOptions {
  uint32_t productId = 5;
  std::string simKeys;
  std::map<std::string, std::string> headKeys;
};

// One simulated USB head, initialised through the C interface.
class Head {
 public:
  explicit Head(const HeadOptions &o) {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string name = "live_" + std::to_string(o.productId);
    const std::string head = blackbox::ConfigFolder(name + "_head", {}, o.headKeys);
    library_ = blackbox::ConfigFolder(name + "_library", {{"DemoMode", "0"}}, o.headKeys);
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(o.productId) +
                               "\nHeadIni = " + head + "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n" +
                               o.simKeys,
                           1);
    sim_.emplace(Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    EXPECT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    result_ = Initialize(library_.c_str());
  }
  ~Head() {
    ShutDown();
    sim_.reset();
    CameraTable().CameraTableReady = 0;  // the next head counts its own bus
  }
  Head(const Head &) = delete;
  Head &operator=(const Head &) = delete;

  uint32_t result() const { return result_; }
  std::string log() const { return blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME); }

  // The whole read-out of the simulated head in single pixels, one exposure.
  void SetSingleImage() {
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  }
  // One acquisition, waited for; its image.
  std::vector<int32_t> Acquire() {
    std::vector<int32_t> image(kPixels, -1);
    EXPECT_EQ(StartAcquisition(), RC_SUCCESS) << log();
    int32_t status = 0;
    EXPECT_TRUE(WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; }));
    EXPECT_EQ(GetAcquiredData(image.data(), kPixels), RC_SUCCESS);
    return image;
  }

 private:
  std::string library_;
  std::optional<SimSwitch> sim_;
  uint32_t result_ = RC_ERROR;
};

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
// the head's cool bit is clear and the sensor reads above 10 degrees, and clears with the bit.
TEST(UsbOverTemperature, OneAlarmPerHotSpell) {
  const struct {
    const char *what;
    uint32_t productId;
    int ambient;
    std::vector<std::pair<int64_t, uint64_t>> spells;  // the hot key, the events the watch then raises
  } cases[] = {
      {"a warm sensor", 22, 25, {{0, 0}, {1, 1}, {1, 0}, {0, 0}, {1, 1}}},
      {"a sensor below 10 degrees", 22, 8, {{1, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Head head({c.productId, "Ambient = " + std::to_string(c.ambient) + "\n", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    HostEvent hot;
    ASSERT_EQ(SetOverTempEvent(hot.handle()), RC_SUCCESS);
    auto statusReads = [] {
      return Requests([](const QpSimTrace &t) { return t.request == 176 && t.value == 177; });
    };
    for (const auto &[key, events] : c.spells) {
      SimSet("OverTemp", key);
      // Two checks of the head's status after the change: the watch has acted on it.
      const size_t before = statusReads();
      ASSERT_TRUE(WaitFor([&] { return statusReads() >= before + 2; }, 10000));
      EXPECT_EQ(hot.Take(), events) << "hot " << key;
    }
  }
}

// The card's event thread tests each progress report for saturation on the controller's values,
// which keep the test off: a report of a full saturation count still moves the series, and the
// host's saturation event stays unset.
TEST(PciSaturation, TheCardsProgressIsTestedWithTheControllersCheckOff) {
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  const std::string library = blackbox::ConfigFolder("saturation_card", {{"DemoMode", "0"}});
  testing::PciSimulator card(testing::CardSection(1), 1);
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
  CameraTable().CameraTableReady = 0;
}

}  // namespace
}  // namespace qpcam
