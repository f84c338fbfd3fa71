#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/count_conversion.h"
#include "datapath/filter_decorator.h"
#include "datapath/filter_decorator_stage.h"
#include "datapath/noise_filter_kernel.h"
#include "datapath/shared_frame_memory.h"
#include "fake_frame_memory.h"

namespace {

// The inner store: records, at every report, the slot's pixels as the decorator hands them on.
template <class T>
class SnapshotStore : public TAcquisitionMemoryStore<T> {
 public:
  explicit SnapshotStore(uint32_t pixels) : pixels_(pixels) {}
  struct Report {
    uint32_t image, parImage;
    std::vector<T> pixels;
  };
  void ImageReady(uint32_t image, uint32_t parImage, T *px) override {
    Report r{image, parImage, std::vector<T>(pixels_)};
    if (px) TSharedFrameMemory::Load(r.pixels.data(), px, pixels_);
    reports.push_back(std::move(r));
  }
  void ImageDropped(uint32_t image, uint32_t) override { dropped.push_back(image); }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t) override {
    for (uint32_t n = first; n <= last; ++n) dropped.push_back(n);
  }
  bool CopyImage(uint32_t, T *) override { return false; }
  void Reset() override { ++resets; }
  bool IsAllocated() override { return true; }
  T *GetImage(uint32_t) override { return nullptr; }
  void ReleaseImage(uint32_t) override {}
  uint32_t GetImageSize() override { return pixels_; }
  uint32_t GetCapacity() override { return 0; }
  uint32_t GetValidRange(uint32_t *, uint32_t *) override { return 0; }

  std::vector<Report> reports;
  std::vector<uint32_t> dropped;
  int resets = 0;

 private:
  uint32_t pixels_;
};

TAcquisitionMemoryStoreSettings Settings(uint32_t width, uint32_t height) {
  TAcquisitionMemoryStoreSettings s;
  s.imageWidth = width;
  s.imageHeight = height;
  s.readMode = 4;
  return s;
}

// One frame of `value` in every pixel through the decorator, as a one-frame slot.
template <class T>
std::vector<T> Frame(TFilterDecorator<T> &d, SnapshotStore<T> &inner, uint32_t image, std::vector<T> slot) {
  d.ImageReady(image, 0, slot.data());
  EXPECT_EQ(inner.reports.back().pixels, slot) << "the inner store gets the processed slot";
  return slot;
}

TEST(FilterDecorator, RunningAverageExample) {
  TAcquisitionMemoryStoreSettings s = Settings(2, 1);
  s.averagingMode = 5;
  s.averagingFactor = 4;
  SnapshotStore<uint32_t> inner(2);
  TFilterDecorator<uint32_t> d(&inner, s, 1, 2);
  EXPECT_EQ(Frame(d, inner, 0, {100, 100}), (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(Frame(d, inner, 1, {200, 200}), (std::vector<uint32_t>{125, 125}));
  EXPECT_EQ(Frame(d, inner, 2, {0, 0}), (std::vector<uint32_t>{94, 94})) << "125 + (0 - 125) / 4 = 125 - 31";
  // Reset makes the next frame the new start.
  d.Reset();
  EXPECT_EQ(inner.resets, 1);
  EXPECT_EQ(Frame(d, inner, 0, {7, 7}), (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(Frame(d, inner, 1, {11, 11}), (std::vector<uint32_t>{8, 8}));
}

TEST(FilterDecorator, FrameAveragingDividesEveryNthFrameAndRunsOnAcrossReset) {
  TAcquisitionMemoryStoreSettings s = Settings(3, 1);
  s.averagingMode = 6;
  s.averagingFrameCount = 3;
  SnapshotStore<uint16_t> inner(3);
  TFilterDecorator<uint16_t> d(&inner, s, 1, 3);
  const std::vector<uint16_t> f = {300, 301, 65535};
  EXPECT_EQ(Frame(d, inner, 0, f), f);
  EXPECT_EQ(Frame(d, inner, 1, f), f);
  d.Reset();  // the counter runs on
  EXPECT_EQ(Frame(d, inner, 2, f), (std::vector<uint16_t>{100, 100, 21845}));
  EXPECT_EQ(Frame(d, inner, 3, f), f) << "the count starts over";
  TAcquisitionMemoryStoreSettings none = s;
  none.averagingFrameCount = 0;
  TFilterDecorator<uint16_t> never(&inner, none, 1, 3);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Frame(never, inner, i, f), f) << "0 frames divides nothing";
}

// With accumulations, only the report that completes the image converts it, once, subtracting
// the baseline of every frame; the partial reports pass on untouched.
TEST(FilterDecorator, AccumulatedImageIsConvertedOnItsLastFrame) {
  TAcquisitionMemoryStoreSettings s = Settings(2, 1);
  s.countConvertMode = 1;
  s.sensitivity = 2.0f;
  s.gainDivisor = 4;
  s.countOffset = 100;
  s.accumulations = 5;
  SnapshotStore<uint32_t> inner(2);
  TFilterDecorator<uint32_t> d(&inner, s, 5, 2);
  std::vector<uint32_t> slot = {0, 0};
  for (uint32_t part = 0; part < 5; ++part) {
    slot[0] += 200;
    slot[1] += 100;
    d.ImageReady(0, part, slot.data());
    if (part < 4) {
      EXPECT_EQ(inner.reports.back().pixels, slot) << "part " << part << " untouched";
    }
  }
  // (1000 - 500) * 2 / 4 and (500 - 500) * 2 / 4
  EXPECT_EQ(inner.reports.back().pixels, (std::vector<uint32_t>{250, 0}));
  EXPECT_EQ(inner.reports.size(), 5u) << "every report still reaches the store";
}

// A 16-bit image is converted by looking every count up: the result of each of the 65,536 counts
// is the direct conversion's, for electrons and photons and for settings that round, saturate at
// both ends and give NaN (an infinite sensitivity at the baseline).
TEST(FilterDecorator, SixteenBitConversionOfEveryCountIsTheDirectOne) {
  const struct {
    uint32_t mode;
    float sensitivity;
    uint32_t offset, gain, accumulations;
    float qe;
  } cases[] = {{1, 3.5f, 100, 7, 1, 1.0f}, {2, 3.5f, 100, 7, 1, 0.8f}, {1, 0.37f, 65000, 1, 1, 1.0f},
               {1, 9.0f, 10, 2, 3, 1.0f},  {2, 1.0f, 0, 3, 1, 0.33f}, {1, INFINITY, 500, 1, 1, 1.0f}};
  constexpr uint32_t kAll = 65536;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " S " << c.sensitivity << " B " << c.offset);
    TAcquisitionMemoryStoreSettings s = Settings(256, 256);
    s.countConvertMode = c.mode;
    s.sensitivity = c.sensitivity;
    s.countOffset = c.offset;
    s.gainDivisor = c.gain;
    s.accumulations = c.accumulations;
    s.quantumEfficiency = c.qe;
    SnapshotStore<uint16_t> inner(kAll);
    TFilterDecorator<uint16_t> d(&inner, s, 1, kAll);
    std::vector<uint16_t> slot(kAll), direct(kAll);
    for (uint32_t v = 0; v < kAll; ++v) slot[v] = direct[v] = static_cast<uint16_t>(v);
    if (c.mode == 1) {
      CountsToElectrons(direct.data(), c.sensitivity, c.offset, static_cast<int32_t>(c.gain), kAll, c.accumulations);
    } else {
      CountsToPhotons(direct.data(), c.sensitivity, c.offset, static_cast<int32_t>(c.gain), c.qe, kAll,
                      c.accumulations);
    }
    EXPECT_EQ(Frame(d, inner, 0, slot), direct);
  }
}

// With the noise filter on, each row goes from the slot through the filter and the point stages
// and back once: the same image as the stages one after another over a private copy (the filter
// in place, then the running average or frame averaging, then the conversion), frame after frame.
template <class T>
void FilterThenPointStages() {
  std::mt19937 rng(9);
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    for (uint32_t averaging : {0u, 5u, 6u}) {
      SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << "-bit, filter " << mode << ", averaging " << averaging);
      const uint32_t w = 301, h = 23;
      TAcquisitionMemoryStoreSettings s = Settings(w, h);
      s.noiseFilterMode = mode;
      s.noiseThreshold = 3.0f;
      s.countOffset = mode == 2 ? 100 : 0;
      s.averagingMode = averaging;
      s.averagingFactor = 3;
      s.averagingFrameCount = 2;
      s.countConvertMode = 2;
      s.sensitivity = 2.5f;
      s.gainDivisor = 3;
      s.quantumEfficiency = 0.7f;
      SnapshotStore<T> inner(w * h);
      TFilterDecorator<T> d(&inner, s, 1, w * h);
      NoiseFilterKernel<T> kernel;
      TRunningAverage<T> running(w * h, 3);
      TFrameAverage<T> frames(w * h, 2);
      for (uint32_t frame = 0; frame < 3; ++frame) {
        std::vector<T> slot(w * h);
        for (T &v : slot) v = static_cast<T>(900 + rng() % 60 + (rng() % 50 == 0 ? 30000 : 0));
        std::vector<T> direct = slot;
        kernel.Run(direct.data(), int32_t(w), int32_t(h), s.noiseThreshold, s.countOffset, int32_t(mode));
        if (averaging == 5) running.Apply(direct.data());
        if (averaging == 6) frames.Apply(direct.data());
        CountsToPhotons(direct.data(), s.sensitivity, s.countOffset, 3, s.quantumEfficiency, w * h, 1);
        ASSERT_EQ(Frame(d, inner, frame, slot), direct) << "frame " << frame;
      }
    }
  }
}

TEST(FilterDecorator, FilterThenPointStagesRowByRow) {
  FilterThenPointStages<uint16_t>();
  FilterThenPointStages<uint32_t>();
}

// The noise filter runs only in the image read mode; averaging and conversion in every mode.
TEST(FilterDecorator, FilterOnlyInImageReadMode) {
  for (uint32_t readMode : {4u, 0u, 3u}) {
    SCOPED_TRACE(readMode);
    TAcquisitionMemoryStoreSettings s = Settings(5, 5);
    s.readMode = readMode;
    s.noiseFilterMode = 1;
    s.noiseThreshold = 2.0f;
    s.countOffset = 100;
    s.countConvertMode = 1;
    s.sensitivity = 1.0f;
    s.gainDivisor = 1;
    SnapshotStore<uint16_t> inner(25);
    TFilterDecorator<uint16_t> d(&inner, s, 1, 25);
    EXPECT_EQ(d.filters(), readMode == 4);
    std::vector<uint16_t> slot(25, 150);
    slot[12] = 9000;
    d.ImageReady(0, 0, slot.data());
    EXPECT_EQ(slot[0], 50) << "converted: 150 - 100";
    EXPECT_EQ(slot[12], readMode == 4 ? 50 : 8900);
  }
}

// No stage touches more than one image of the slot, whatever the settings' size says.
TEST(FilterDecorator, NeverWritesPastOneImage) {
  const struct {
    const char *what;
    uint32_t width, height, pixelsPerImage;
    uint32_t processed;
    bool filters;
  } cases[] = {
      {"settings larger than the slot's image", 4, 3, 10, 10, false},
      {"settings smaller", 2, 2, 10, 4, true},
      {"exactly one image", 5, 2, 10, 10, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TAcquisitionMemoryStoreSettings s = Settings(c.width, c.height);
    s.noiseFilterMode = 4;
    s.noiseThreshold = 2.0f;
    s.averagingMode = 5;
    s.averagingFactor = 2;
    s.countConvertMode = 2;
    s.sensitivity = 1.0f;
    s.gainDivisor = 1;
    s.quantumEfficiency = 0.5f;
    SnapshotStore<uint16_t> inner(c.pixelsPerImage);
    TFilterDecorator<uint16_t> d(&inner, s, 1, c.pixelsPerImage);
    EXPECT_EQ(d.processedPixels(), c.processed);
    EXPECT_EQ(d.filters(), c.filters);
    std::vector<uint16_t> memory(c.pixelsPerImage + 8, 1000);
    d.ImageReady(0, 0, memory.data());
    for (uint32_t p = 0; p < memory.size(); ++p) {
      EXPECT_EQ(memory[p], p < c.processed ? 2000 : 1000) << p;
    }
  }
}

TEST(FilterDecorator, FrameWithoutDataPassesOn) {
  TAcquisitionMemoryStoreSettings s = Settings(4, 4);
  s.noiseFilterMode = 1;
  s.averagingMode = 6;
  s.averagingFrameCount = 1;
  s.countConvertMode = 1;
  s.gainDivisor = 1;
  SnapshotStore<uint32_t> inner(16);
  TFilterDecorator<uint32_t> d(&inner, s, 1, 16);
  d.ImageReady(3, 0, nullptr);
  d.ImageDropped(4, 0);
  d.ImagesDropped(5, 6, 0);
  ASSERT_EQ(inner.reports.size(), 1u);
  EXPECT_EQ(inner.reports[0].image, 3u);
  EXPECT_EQ(inner.dropped, (std::vector<uint32_t>{4, 5, 6}));
}

// ---- Through a ring: the device sums frames into slots and reports its running count ----

struct Sequence {
  const char *name;
  uint32_t imagesPerSlot;
  std::vector<uint32_t> totals;  // the device's frame count at each report
};

const Sequence kSequences[] = {
    {"one frame per slot, one per report", 1, {1, 2, 3, 4}},
    {"one frame per slot, several per report", 1, {3, 5, 6}},
    {"three per slot, one frame per report", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"three per slot, several frames per report", 3, {2, 7, 9}},
    {"two per slot, one report completes three images", 2, {6}},
    {"four per slot, reports inside and across images", 4, {3, 4, 8, 10, 12}},
};

enum class Stage { kConvert, kFrameAverage, kRunningAverage };

struct StageCase {
  const char *name;
  Stage stage;
};

const StageCase kStages[] = {
    {"conversion", Stage::kConvert},
    {"frame averaging", Stage::kFrameAverage},
    {"running average", Stage::kRunningAverage},
};

// Each stage works once per completed image, in completion order, and never on a partial one.
TEST(FilterDecoratorOnARing, EachStageOncePerImage) {
  constexpr uint32_t kPixels = 4;
  for (const StageCase &stage : kStages) {
    for (const Sequence &seq : kSequences) {
      SCOPED_TRACE(testing::Message() << stage.name << ": " << seq.name);
      const uint32_t ips = seq.imagesPerSlot;
      TAcquisitionMemoryStoreSettings s = Settings(kPixels, 1);
      switch (stage.stage) {
        case Stage::kConvert:
          s.countConvertMode = 1;
          s.sensitivity = 1.0f;
          s.gainDivisor = 1;
          s.countOffset = 1;
          s.accumulations = ips;
          break;
        case Stage::kFrameAverage:
          s.averagingMode = 6;
          s.averagingFrameCount = 2 * ips;  // every second image
          break;
        case Stage::kRunningAverage:
          s.averagingMode = 5;
          s.averagingFactor = 3;
          break;
      }
      FakeFrameMemory memory(1);
      SnapshotStore<uint32_t> inner(kPixels);
      TFilterDecorator<uint32_t> decorator(&inner, s, ips, kPixels);
      TCircularBufferType<uint32_t> ring(&decorator, &memory, kPixels, ips);
      ASSERT_GT(ring.GetNumberSlots(), 16u);

      // Frame f (from 1) holds 10 * f in every pixel; an image is the sum of its frames.
      uint32_t sent = 0;
      std::map<uint32_t, uint32_t> raw;  // image -> sum so far
      for (uint32_t total : seq.totals) {
        for (; sent < total; ++sent) {
          const uint32_t image = sent / ips;
          uint32_t *slot = ring.SlotStart(image % ring.GetNumberSlots());
          const bool first = sent % ips == 0;
          for (uint32_t p = 0; p < kPixels; ++p) slot[p] = (first ? 0 : slot[p]) + 10 * (sent + 1);
          raw[image] += 10 * (sent + 1);
        }
        ring.SetTotalImages(total);
      }

      // What processing each completed image once, in order, gives.
      std::map<uint32_t, uint32_t> expected;
      uint32_t average = 0;
      for (uint32_t image = 0; image < sent / ips; ++image) {
        const uint32_t v = raw[image];
        switch (stage.stage) {
          case Stage::kConvert: expected[image] = v - ips; break;
          case Stage::kFrameAverage: expected[image] = image % 2 == 1 ? v / (2 * ips) : v; break;
          case Stage::kRunningAverage:
            average = image == 0 ? v : average + (int32_t(v - average) / 3);
            expected[image] = average;
            break;
        }
      }

      std::map<uint32_t, int> completions;
      std::map<uint32_t, uint32_t> partialSum;
      for (const auto &r : inner.reports) {
        if (r.parImage + 1 == ips) {
          ++completions[r.image];
          EXPECT_EQ(r.pixels[0], expected[r.image]) << "image " << r.image;
          EXPECT_EQ(r.pixels[kPixels - 1], expected[r.image]);
        } else {
          // Untouched: the sum of the frames arrived so far.
          uint32_t sum = 0;
          for (uint32_t k = 0; k <= r.parImage; ++k) sum += 10 * (r.image * ips + k + 1);
          EXPECT_EQ(r.pixels[0], sum) << "partial report of image " << r.image << "." << r.parImage;
        }
      }
      for (uint32_t image = 0; image < sent / ips; ++image) EXPECT_EQ(completions[image], 1) << "image " << image;
    }
  }
}

// A host reads a pointer store's slots while the decorator rewrites them: every shared access is
// atomic, so a thread checker finds no race.
TEST(FilterDecoratorOnARing, HostReadsWhileImagesAreProcessed) {
  constexpr uint32_t kPixels = 64 * 64;
  FakeFrameMemory memory(1);
  RecordingStoreListener listener;
  TCircularBufferPointerAcquisitionMemoryStore<uint16_t> store(&listener, kPixels);
  TAcquisitionMemoryStoreSettings s = Settings(64, 64);
  s.noiseFilterMode = 3;
  s.noiseThreshold = 4.0f;
  s.averagingMode = 5;
  s.averagingFactor = 2;
  TFilterDecorator<uint16_t> decorator(&store, s, 2, kPixels);
  TCircularBufferType<uint16_t> ring(&decorator, &memory, kPixels, 2);
  store.SetSlots(ring.GetBuffer(), ring.GetNumberSlots(), ring.GetSlotStride());
  std::atomic<bool> done{false};
  std::thread host([&] {
    std::vector<uint16_t> copy(kPixels);
    while (!done.load()) {
      uint32_t first = 0, last = 0;
      store.GetValidRange(&first, &last);
      for (uint32_t i = first; i >= 1 && i <= last; ++i) store.CopyImage(i - 1, copy.data());
    }
  });
  std::vector<uint16_t> frame(kPixels);
  for (uint32_t f = 0; f < 40; ++f) {
    for (uint32_t p = 0; p < kPixels; ++p) frame[p] = static_cast<uint16_t>(100 + (p * 7 + f) % 50 + (p % 97 == 0 ? 5000 : 0));
    uint16_t *slot = ring.SlotStart((f / 2) % ring.GetNumberSlots());
    TSharedFrameMemory::Store(slot, frame.data(), kPixels);
    ring.SetTotalImages(f + 1);
  }
  done = true;
  host.join();
  EXPECT_EQ(listener.Notes().size(), 40u);
}

// The stage that the library installs puts a decorator in front of a build's store when the
// settings ask for live processing, and the decorator learns the ring's shape.
TEST(FilterDecoratorStage, ManagerBuildsDecoratorOverItsStore) {
  InstallLiveFilterStage();
  FakeFrameMemory memory(1);
  TAcquisitionMemoryStoreManager manager(&memory);
  RecordingStoreListener adapter;
  TAcquisitionMemoryStoreSettingsExchange x{};
  manager.GetSettings(&x);
  ASSERT_EQ(manager.BuildFixedStore<PixelG>(4, 16, 1, &adapter), 0u);
  EXPECT_EQ(manager.pathG.unfilteredStore, nullptr) << "no mode: no decorator";
  x.imageWidth = 4;
  x.imageHeight = 4;
  x.averagingMode = 6;
  x.averagingFrameCount = 3;
  manager.SetSettings(x);
  ASSERT_EQ(manager.BuildFixedStore<PixelG>(4, 16, 3, &adapter), 0u);
  auto *decorator = dynamic_cast<TFilterDecorator<PixelG> *>(manager.pathG.store.get());
  ASSERT_NE(decorator, nullptr);
  EXPECT_EQ(decorator->inner(), manager.pathG.unfilteredStore.get());
  // Three frames of 30 summed into the slot, reported one by one: one division, by 3.
  TCircularBufferType<PixelG> &ring = *manager.pathG.ring;
  for (uint32_t f = 1; f <= 3; ++f) {
    uint16_t *slot = ring.SlotStart(0);
    for (uint32_t p = 0; p < 16; ++p) slot[p] = static_cast<uint16_t>(30 * f);
    ring.SetTotalImages(f);
  }
  std::vector<uint16_t> out(16);
  ASSERT_TRUE(manager.pathG.store->CopyImage(0, out.data()));
  EXPECT_EQ(out, std::vector<uint16_t>(16, 30));
  TAcquisitionMemoryStoreManager::SetDefaultLiveFilterStage(nullptr);
}

}  // namespace
