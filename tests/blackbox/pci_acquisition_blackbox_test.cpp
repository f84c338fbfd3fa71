// Acquisitions on a simulated PCI card through the public header only: the card knows only what the
// library sent it, so every image a host reads back must be the test image for the read mode,
// region, binning and series the host asked for, pixel for pixel.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::TempFolder;
using Clock = std::chrono::steady_clock;

// A block of sensor rows and columns (both from 1, inclusive) that one image pixel sums.
struct Block {
  int32_t left, right, bottom, top;
};

// The sensor pixel in column x and row y (from 1) of exposure n (from 1 in each acquisition) reads
// (x + 2y + 5n) mod 1000 + 100.
int64_t TestPixel(int64_t x, int64_t y, int64_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

// Image `image` (from 0) of `accumulations` exposures each, one value per block.
std::vector<int64_t> Reference(const std::vector<Block> &blocks, uint32_t image, uint32_t accumulations) {
  std::vector<int64_t> out;
  for (const Block &b : blocks) {
    int64_t sum = 0;
    for (uint32_t k = 1; k <= accumulations; ++k)
      for (int32_t y = b.bottom; y <= b.top; ++y)
        for (int32_t x = b.left; x <= b.right; ++x) sum += TestPixel(x, y, int64_t{image} * accumulations + k);
    out.push_back(sum);
  }
  return out;
}

// The blocks of tracks (first row, last row) read over all columns with horizontal binning hbin.
std::vector<Block> Tracks(const std::vector<std::pair<int32_t, int32_t>> &tracks, int32_t columns, int32_t hbin) {
  std::vector<Block> blocks;
  for (const auto &[first, last] : tracks)
    for (int32_t x = 1; x + hbin - 1 <= columns; x += hbin) blocks.push_back({x, x + hbin - 1, first, last});
  return blocks;
}

// The blocks of a binned image of columns left .. right and rows bottom .. top.
std::vector<Block> Image(int32_t hbin, int32_t vbin, int32_t left, int32_t right, int32_t bottom, int32_t top) {
  std::vector<Block> blocks;
  for (int32_t y = bottom; y + vbin - 1 <= top; y += vbin)
    for (int32_t x = left; x + hbin - 1 <= right; x += hbin) blocks.push_back({x, x + hbin - 1, y, y + vbin - 1});
  return blocks;
}

class PciAcquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(TempFolder().c_str()), 0);
    const std::string ini = TempFolder() + "simulator.ini";
    // The card's head is the shipped one: its sensor and clock are its description's.
    std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = PCI\nHeadIni = " QPCAM_SOURCE_DIR
                          "/config/detector.ini\n";
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    sim_ = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    ASSERT_NE(sim_, nullptr) << dlerror();
    set_ = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(sim_, "qpcam_sim_pci_set"));
    get_ = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim_, "qpcam_sim_pci_get"));
    auto reload = reinterpret_cast<int (*)()>(dlsym(sim_, "qpcam_sim_reload"));
    ASSERT_TRUE(set_ && get_ && reload);
    reload();  // the simulator may have read another description before this test's
    const std::string dir = ConfigFolder("pci_acquisition", {{"DemoMode", "0"}});
    int32_t cameras = 0, handle = -1;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(cameras, 1);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(const_cast<char *>(dir.c_str())), RC_SUCCESS);
    ASSERT_EQ(GetDetector(&columns_, &rows_), RC_SUCCESS);
  }
  void TearDown() override {
    ShutDown();
    if (sim_) dlclose(sim_);
  }
  // Waits (bounded) until the acquisition has ended; its status.
  int32_t WaitIdle(int seconds = 20) {
    int32_t status = RC_ACQUIRING;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (GetStatus(&status) == RC_SUCCESS && status == RC_ACQUIRING && Clock::now() < end)
      WaitForAcquisitionTimeOut(200);
    return status;
  }

  // When each exposure of `accumulations` x `images` was reported done: seconds from just before
  // the start request and from its return, polled every millisecond (bounded). The progress
  // counts the images done and the accumulations of the next; the end of the acquisition reports
  // the rest.
  struct Arrival {
    double afterRequest, afterReturn;
  };
  std::vector<Arrival> Acquire(uint32_t accumulations, uint32_t images, int seconds = 30) {
    std::vector<Arrival> out;
    const size_t exposures = size_t{accumulations} * images;
    const auto requested = Clock::now();
    EXPECT_EQ(StartAcquisition(), RC_SUCCESS);
    const auto returned = Clock::now();
    const auto end = returned + std::chrono::seconds(seconds);
    while (out.size() < exposures && Clock::now() < end) {
      int32_t accumulated = 0, series = 0, status = 0;
      if (GetStatus(&status) != RC_SUCCESS || GetAcquisitionProgress(&accumulated, &series) != RC_SUCCESS) break;
      const auto now = Clock::now();
      const size_t done = status == RC_ACQUIRING
                              ? size_t(std::max(series, 0)) * accumulations + size_t(std::max(accumulated, 0))
                              : exposures;
      while (out.size() < std::min(done, exposures))
        out.push_back({std::chrono::duration<double>(now - requested).count(),
                       std::chrono::duration<double>(now - returned).count()});
      if (status != RC_ACQUIRING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }

  void *sim_ = nullptr;
  int (*set_)(int, const char *, int64_t) = nullptr;
  int64_t (*get_)(int, const char *) = nullptr;
  int32_t columns_ = 0, rows_ = 0;
};

struct Case {
  const char *name;
  // Sets the read mode and its region; gives the blocks of one image.
  std::function<std::vector<Block>(int32_t columns, int32_t rows)> readout;
  int32_t acquisitionMode;  // 1 single scan, 2 accumulate, 3 kinetic series
  uint32_t accumulations, images;
};

TEST_F(PciAcquisition, EveryImageIsTheTestImageOfItsSetUp) {
  const float exposure = 0.01f;
  const Case cases[] = {
      {"image of a binned sub-region, single scan",
       [](int32_t, int32_t) {
         EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
         EXPECT_EQ(SetImage(2, 2, 3, 40, 5, 20), RC_SUCCESS);
         return Image(2, 2, 3, 40, 5, 20);
       },
       1, 1, 1},
      {"image binned 4 x 1 on the sensor's far corner, accumulate 3",
       [](int32_t columns, int32_t rows) {
         EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
         EXPECT_EQ(SetImage(4, 1, columns - 63, columns, rows - 9, rows), RC_SUCCESS);
         return Image(4, 1, columns - 63, columns, rows - 9, rows);
       },
       2, 3, 1},
      {"the main job's series: the whole sensor binned 2 x 2, kinetic series of 20",
       [](int32_t columns, int32_t rows) {
         EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
         EXPECT_EQ(SetImage(2, 2, 1, columns, 1, rows), RC_SUCCESS);
         return Image(2, 2, 1, columns, 1, rows);
       },
       3, 1, 20},
      {"full vertical binning, kinetic series of 4",
       [](int32_t columns, int32_t rows) {
         EXPECT_EQ(SetReadMode(0), RC_SUCCESS);
         return Tracks({{1, rows}}, columns, 1);
       },
       3, 1, 4},
      {"single track, kinetic series of 3 with 2 accumulations",
       [](int32_t columns, int32_t) {
         EXPECT_EQ(SetReadMode(3), RC_SUCCESS);
         EXPECT_EQ(SetSingleTrack(20, 5), RC_SUCCESS);
         return Tracks({{18, 22}}, columns, 1);
       },
       3, 2, 3},
      {"multi-track, single scan",
       [](int32_t columns, int32_t) {
         EXPECT_EQ(SetReadMode(1), RC_SUCCESS);
         int32_t bottom = 0, gap = 0;
         EXPECT_EQ(SetMultiTrack(3, 4, 0, &bottom, &gap), RC_SUCCESS);
         std::vector<std::pair<int32_t, int32_t>> tracks;
         for (int32_t k = 0; k < 3; ++k) tracks.push_back({bottom + k * (4 + gap), bottom + k * (4 + gap) + 3});
         return Tracks(tracks, columns, 1);
       },
       1, 1, 1},
      {"random tracks, kinetic series of 2",
       [](int32_t columns, int32_t) {
         EXPECT_EQ(SetReadMode(2), RC_SUCCESS);
         int32_t areas[] = {10, 19, 100, 104, 200, 230};
         EXPECT_EQ(SetRandomTracks(3, areas), RC_SUCCESS);
         return Tracks({{10, 19}, {100, 104}, {200, 230}}, columns, 1);
       },
       3, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Block> blocks = c.readout(columns_, rows_);
    ASSERT_EQ(SetAcquisitionMode(c.acquisitionMode), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(exposure), RC_SUCCESS);
    if (c.acquisitionMode != 1) {
      ASSERT_EQ(SetNumberAccumulations(int32_t(c.accumulations)), RC_SUCCESS);
    }
    if (c.acquisitionMode == 3) {
      ASSERT_EQ(SetNumberKinetics(int32_t(c.images)), RC_SUCCESS);
    }
    float reported = 0, accumulate = 0, kinetic = 0, readout = 0;
    ASSERT_EQ(GetAcquisitionTimings(&reported, &accumulate, &kinetic), RC_SUCCESS);
    ASSERT_EQ(GetReadOutTime(&readout), RC_SUCCESS);
    const std::vector<Arrival> arrived = Acquire(c.accumulations, c.images);
    ASSERT_EQ(arrived.size(), size_t{c.accumulations} * c.images);
    ASSERT_EQ(WaitIdle(), RC_IDLE);
    // Exposure a of image k (both from 0) ends its read-out a kinetic cycle per image and an
    // accumulate cycle per accumulation after the first, which is read out within one cycle.
    const double slack = 0.25;  // the host's polling and scheduling
    for (uint32_t k = 0; k < c.images; ++k)
      for (uint32_t a = 0; a < c.accumulations; ++a) {
        SCOPED_TRACE("image " + std::to_string(k) + ", exposure " + std::to_string(a));
        const Arrival &at = arrived[size_t{k} * c.accumulations + a];
        const double before = k * double(kinetic) + a * double(accumulate);
        EXPECT_GE(at.afterRequest, (before + reported + readout) * (1 - 1e-3))
            << "an exposure is done before its exposure, its read-out and the cycles before it are over";
        EXPECT_LE(at.afterReturn, before + accumulate + slack) << "an exposure is done a cycle late";
      }

    const size_t pixels = blocks.size();
    std::vector<int32_t> data(pixels * c.images, -1);
    ASSERT_EQ(GetAcquiredData(data.data(), uint32_t(data.size())), RC_SUCCESS);
    for (uint32_t image = 0; image < c.images; ++image) {
      const std::vector<int64_t> expected = Reference(blocks, image, c.accumulations);
      uint32_t wrong = 0;
      for (size_t p = 0; p < pixels; ++p)
        if (data[image * pixels + p] != expected[p]) ++wrong;
      EXPECT_EQ(wrong, 0u) << "image " << image << " of " << pixels << " pixels; first pixel "
                           << data[image * pixels] << ", expected " << expected[0];
    }
    // The card's DMA buffer holds the same images, as the driver transferred them.
    std::vector<int32_t> dma(data.size(), -1);
    ASSERT_EQ(GetAllDMAData(dma.data(), uint32_t(dma.size())), RC_SUCCESS);
    EXPECT_TRUE(dma == data) << "the DMA buffer's images differ from the acquired ones";
  }
}

// The card's TimeScale runs the head's clock faster: a series keeps its cycles in head time, so it
// takes its kinetic cycles divided by the scale in real time, and its images stay exact.
TEST_F(PciAcquisition, TheTimeScaleSpeedsTheHeadsClock) {
  constexpr double kScale = 4;
  constexpr uint32_t kImages = 12;
  ASSERT_EQ(set_(0, "TimeScale", int64_t(kScale)), 0);
  ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(int32_t(kImages)), RC_SUCCESS);
  float exposure = 0, accumulate = 0, kinetic = 0, readout = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
  ASSERT_EQ(GetReadOutTime(&readout), RC_SUCCESS);
  const std::vector<Arrival> arrived = Acquire(1, kImages);
  ASSERT_EQ(arrived.size(), size_t{kImages});
  ASSERT_EQ(WaitIdle(), RC_IDLE);
  for (uint32_t k = 0; k < kImages; ++k) {
    SCOPED_TRACE("image " + std::to_string(k));
    EXPECT_GE(arrived[k].afterRequest, (k * kinetic + exposure + readout) / kScale * (1 - 1e-3));
    EXPECT_LE(arrived[k].afterReturn, ((k + 1) * kinetic) / kScale + 0.25);
  }
  EXPECT_GE(arrived.back().afterRequest, (kImages - 1) * kinetic / kScale) << "the series keeps its cycles";
  EXPECT_LE(arrived.back().afterReturn, kImages * kinetic / kScale + 0.25) << "the series runs on the faster clock";

  const std::vector<Block> blocks = Tracks({{1, rows_}}, columns_, 1);
  std::vector<int32_t> data(blocks.size() * kImages);
  ASSERT_EQ(GetAcquiredData(data.data(), uint32_t(data.size())), RC_SUCCESS);
  for (uint32_t image = 0; image < kImages; ++image) {
    const std::vector<int64_t> expected = Reference(blocks, image, 1);
    uint32_t wrong = 0;
    for (size_t p = 0; p < blocks.size(); ++p)
      if (data[image * blocks.size() + p] != expected[p]) ++wrong;
    EXPECT_EQ(wrong, 0u) << "image " << image;
  }
}

// The acquisition record the card took carries the head's shift times in microseconds: the
// vertical pair (words 11, 12), the fast vertical shift (word 13; the shipped head has none) and
// the horizontal pair (words 14, 15).
TEST_F(PciAcquisition, TheRecordCarriesTheShiftTimesInMicroseconds) {
  auto received = reinterpret_cast<int64_t (*)(int, const char *, uint8_t *, uint32_t)>(
      dlsym(sim_, "qpcam_sim_pci_received"));
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  Acquire(1, 1);
  ASSERT_EQ(WaitIdle(), RC_IDLE);
  std::vector<uint32_t> record(64, 0);
  const int64_t bytes = received(0, "Setup7", reinterpret_cast<uint8_t *>(record.data()), uint32_t(record.size() * 4));
  ASSERT_GE(bytes, 16 * 4);
  EXPECT_EQ(record[13], 0u) << "no fast vertical shift";
  for (int word : {11, 12, 14, 15}) {
    SCOPED_TRACE("word " + std::to_string(word));
    EXPECT_LT(record[word], 1000u) << "a shift time of microseconds";
  }
}

// An external trigger starts each exposure: no image arrives before it, one per trigger.
TEST_F(PciAcquisition, ExternalTriggersStartTheExposures) {
  ASSERT_EQ(SetReadMode(3), RC_SUCCESS);
  ASSERT_EQ(SetSingleTrack(30, 3), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.005f), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(2), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  for (int64_t image = 1; image <= 2; ++image) {
    SCOPED_TRACE("trigger " + std::to_string(image));
    // Longer than a cycle: an untriggered exposure would have been read out by now.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.2, 2.0 * kinetic)));
    EXPECT_EQ(get_(0, "FramesWritten"), image - 1) << "nothing before the trigger";
    int32_t status = 0;
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, int32_t(RC_ACQUIRING));
    const auto fired = Clock::now();
    ASSERT_EQ(set_(0, "Trigger", 1), 0);
    const auto end = fired + std::chrono::seconds(10);
    while (get_(0, "FramesWritten") < image && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double after = std::chrono::duration<double>(Clock::now() - fired).count();
    EXPECT_EQ(get_(0, "FramesWritten"), image) << "one exposure per trigger";
    // The track's last conversion ends its frame; the rows above it are dumped after that.
    EXPECT_GE(after, exposure * (1 - 1e-3)) << "the exposure follows the trigger";
    EXPECT_LE(after, kinetic + 0.25) << "the triggered exposure is read out within a cycle";
  }
  EXPECT_EQ(get_(0, "TriggerWaits"), 2) << "the head waited for each trigger";
  ASSERT_EQ(WaitIdle(), RC_IDLE);

  const std::vector<Block> blocks = Tracks({{29, 31}}, columns_, 1);
  std::vector<int32_t> data(blocks.size() * 2);
  ASSERT_EQ(GetAcquiredData(data.data(), uint32_t(data.size())), RC_SUCCESS);
  for (uint32_t image = 0; image < 2; ++image) {
    const std::vector<int64_t> expected = Reference(blocks, image, 1);
    uint32_t wrong = 0;
    for (size_t p = 0; p < blocks.size(); ++p)
      if (data[image * blocks.size() + p] != expected[p]) ++wrong;
    EXPECT_EQ(wrong, 0u) << "image " << image;
  }
}

// Run till abort runs until the host aborts, and the abort stops the card at once.
TEST_F(PciAcquisition, AnAbortStopsARunTillAbortAtOnce) {
  ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (get_(0, "FramesWritten") < 5 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(get_(0, "FramesWritten"), 5) << "the series goes on past any length";
  const auto aborted = Clock::now();
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - aborted).count(), 1.0);
  EXPECT_EQ(get_(0, "Acquiring"), 0);
  const int64_t written = get_(0, "FramesWritten");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get_(0, "FramesWritten"), written) << "no frame after the abort";
  int32_t status = 0;
  ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t(RC_IDLE));
}

}  // namespace
