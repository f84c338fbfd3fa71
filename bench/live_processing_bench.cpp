// The live filter decorator's cost on complete reports of a ring slot, per stage (noise filter
// modes 1 to 4, running average, frame averaging, electrons, photons) and with every stage on,
// 16- and 32-bit, 512 x 512 to 2048 x 2048, each against its bounds measured in the same run:
// - the time per frame against a memcpy of the frame (ratio_to_memcpy);
// - the pixel rate against the simulated head's fastest, 512 x 512 frames every 500 us as the USB
//   ingest benchmark drives it (ratio_to_head above 1: faster than the head);
// - the frames the ring drops when a device thread stores frames at the head's rate and the event
//   thread reports them to the ring with every stage on (frames_dropped).
// Goals: averaging and conversion at most 3 memcpy, every case faster than the head, no drops;
// each is printed with pass or miss. Figures are medians over the iterations, the frame memory and
// the baseline's copies page-aligned (see bench_ratio.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "datapath/acquisition_memory_store.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/filter_decorator.h"
#include "datapath/shared_frame_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHeadPixelsPerSecond = 512.0 * 512.0 / 500e-6;
constexpr uint32_t kSlots = 8;

enum Stage { kMedian, kLevelAbove, kInterquartile, kNoise, kRunning, kFrameAverage, kElectrons, kPhotons, kAll };
const char *const kStageNames[] = {"median",    "level above",     "interquartile range", "noise threshold",
                                   "running average", "frame averaging", "electrons",  "photons", "every stage"};

TAcquisitionMemoryStoreSettings SettingsFor(Stage stage, uint32_t side) {
  TAcquisitionMemoryStoreSettings s;
  s.imageWidth = s.imageHeight = side;
  s.readMode = 4;
  s.countOffset = 100;
  s.sensitivity = 3.5f;
  s.gainDivisor = 7;
  s.quantumEfficiency = 0.8f;
  s.averagingFactor = 4;
  s.averagingFrameCount = 2;
  switch (stage) {
    case kMedian: s.noiseFilterMode = 1; s.noiseThreshold = 2.0f; break;
    case kLevelAbove: s.noiseFilterMode = 2; s.noiseThreshold = 30.0f; break;
    case kInterquartile: s.noiseFilterMode = 3; s.noiseThreshold = 4.0f; break;
    case kNoise: s.noiseFilterMode = 4; s.noiseThreshold = 4.0f; break;
    case kRunning: s.averagingMode = 5; break;
    case kFrameAverage: s.averagingMode = 6; break;
    case kElectrons: s.countConvertMode = 1; break;
    case kPhotons: s.countConvertMode = 2; break;
    case kAll:
      s.noiseFilterMode = 1;
      s.noiseThreshold = 2.0f;
      s.averagingMode = 5;
      s.countConvertMode = 2;
      break;
  }
  return s;
}

// A background with noise and a few hot pixels, as a camera sends it.
template <class T>
std::vector<T> TestFrame(uint32_t pixels, uint32_t seed) {
  std::vector<T> frame(pixels);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(1000.0, 20.0);
  for (T &v : frame) v = static_cast<T>(noise(rng));
  for (uint32_t p = seed % 97; p < pixels; p += 997) frame[p] = 40000;
  return frame;
}

// The inner store: takes the report and nothing else.
template <class T>
class NullStore : public TAcquisitionMemoryStore<T> {
 public:
  void ImageReady(uint32_t image, uint32_t, T *) override { ready.store(image + 1, std::memory_order_relaxed); }
  void ImageDropped(uint32_t, uint32_t) override { dropped.fetch_add(1, std::memory_order_relaxed); }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t) override {
    dropped.fetch_add(uint64_t(last) - first + 1, std::memory_order_relaxed);
  }
  bool CopyImage(uint32_t, T *) override { return false; }
  void Reset() override {}
  bool IsAllocated() override { return true; }
  T *GetImage(uint32_t) override { return nullptr; }
  void ReleaseImage(uint32_t) override {}
  uint32_t GetImageSize() override { return 0; }
  uint32_t GetCapacity() override { return 0; }
  uint32_t GetValidRange(uint32_t *, uint32_t *) override { return 0; }
  std::atomic<uint32_t> ready{0};
  std::atomic<uint64_t> dropped{0};
};

// Frame memory of kSlots images, as a device lends it.
class BenchFrameMemory : public TCircularBufferAllocator {
 public:
  explicit BenchFrameMemory(uint32_t megabytes) : mb_(megabytes), words_(size_t(megabytes) * 1048576 / 8) {}
  void AllocateFrames16(uint16_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 2 <= words_.size * 8 ? reinterpret_cast<uint16_t *>(words_.get()) : nullptr;
  }
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 4 <= words_.size * 8 ? reinterpret_cast<uint32_t *>(words_.get()) : nullptr;
  }
  void ReleaseFrames16(uint16_t *) override {}
  void ReleaseFrames32(uint32_t *) override {}
  uint32_t GetBufferSizeMB(uint32_t *out) override {
    *out = mb_;
    return 20002;
  }

 private:
  uint32_t mb_;
  bench::PageBuffer<uint64_t> words_;
};

uint32_t MegabytesFor(size_t imageBytes) { return uint32_t((imageBytes * kSlots + 1048575) / 1048576); }

// Arguments: stage, image side. One iteration: a pass of the baseline (the frames copied from the
// ring's slots into memory of the same size), then the same frames processed on their complete
// reports; the slots are refilled from the source frames between the two, untimed.
template <class T>
void BM_Stage(benchmark::State &state) {
  const auto stage = Stage(state.range(0));
  const uint32_t side = uint32_t(state.range(1));
  const uint32_t pixels = side * side;
  const size_t bytes = size_t(pixels) * sizeof(T);
  BenchFrameMemory memory(MegabytesFor(bytes));
  NullStore<T> inner;
  TFilterDecorator<T> decorator(&inner, SettingsFor(stage, side), 1, pixels);
  TCircularBufferType<T> ring(&decorator, &memory, pixels, 1);
  if (!ring.IsAllocated() || ring.GetNumberSlots() < kSlots) {
    state.SkipWithError("no ring");
    return;
  }
  std::vector<std::vector<T>> sources;
  for (uint32_t i = 0; i < kSlots; ++i) sources.push_back(TestFrame<T>(pixels, i + 1));
  bench::PageBuffer<T> copies(size_t(kSlots) * pixels);
  double memcpyNs = 0, stageNs = 0;
  int64_t frames = 0;
  uint32_t image = 0;
  std::vector<double> ratios, stageTimes;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSlots; ++i) std::memcpy(ring.SlotStart(i), sources[i].data(), bytes);
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < kSlots; ++i) std::memcpy(copies.get() + size_t(i) * pixels, ring.SlotStart(i), bytes);
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    for (uint32_t i = 0; i < kSlots; ++i, ++image) decorator.ImageReady(image, 0, ring.SlotStart(i));
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    const double copyNs = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double workNs = std::chrono::duration<double, std::nano>(t2 - t1).count();
    memcpyNs += copyNs;
    stageNs += workNs;
    ratios.push_back(copyNs > 0 ? workNs / copyNs : 0);
    stageTimes.push_back(workNs / kSlots);
    frames += kSlots;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double nsPerFrame = median(stageTimes);
  const double pixelRate = nsPerFrame > 0 ? double(pixels) * 1e9 / nsPerFrame : 0;
  const double toMemcpy = median(ratios), toHead = pixelRate / kHeadPixelsPerSecond;
  state.counters["ns_per_frame"] = nsPerFrame;
  state.counters["memcpy_ns_per_frame"] = frames > 0 ? memcpyNs / double(frames) : 0;
  state.counters["ratio_to_memcpy"] = toMemcpy;
  state.counters["pixels_per_s"] = pixelRate;
  state.counters["ratio_to_head"] = toHead;
  std::string verdict = "head " + bench::AtLeast(toHead, 1.0);
  if (stage >= kRunning && stage <= kPhotons) verdict += ", memcpy " + bench::AtMost(toMemcpy, 3.0);
  state.SetLabel(std::string(kStageNames[stage]) + ", " + std::to_string(sizeof(T) * 8) + "-bit, " +
                 std::to_string(side) + "x" + std::to_string(side) + ": " + verdict);
}

// Arguments: image side. A device thread stores frames into the slots at the head's pixel rate
// and counts them; the event thread reports the count to the ring, whose decorator runs every
// stage. Frames the ring had to drop are counted.
template <class T>
void BM_DropsAtHeadRate(benchmark::State &state) {
  const uint32_t side = uint32_t(state.range(0));
  const uint32_t pixels = side * side;
  const size_t bytes = size_t(pixels) * sizeof(T);
  const auto period = std::chrono::nanoseconds(int64_t(double(pixels) * 1e9 / kHeadPixelsPerSecond));
  constexpr uint32_t kFrames = 64;
  BenchFrameMemory memory(MegabytesFor(bytes));
  const std::vector<T> source = TestFrame<T>(pixels, 3);
  uint64_t dropped = 0, frames = 0;
  for (auto _ : state) {
    NullStore<T> inner;
    TFilterDecorator<T> decorator(&inner, SettingsFor(kAll, side), 1, pixels);
    TCircularBufferType<T> ring(&decorator, &memory, pixels, 1);
    if (!ring.IsAllocated() || ring.GetNumberSlots() < kSlots) {
      state.SkipWithError("no ring");
      return;
    }
    std::atomic<uint32_t> stored{0};
    std::thread device([&] {
      auto due = Clock::now();
      for (uint32_t f = 0; f < kFrames; ++f) {
        due += period;
        while (Clock::now() < due) {
        }
        TSharedFrameMemory::Store(ring.SlotStart(f % ring.GetNumberSlots()), source.data(), pixels);
        stored.store(f + 1, std::memory_order_release);
      }
    });
    uint32_t reported = 0;
    while (reported < kFrames) {
      const uint32_t n = stored.load(std::memory_order_acquire);
      if (n != reported) {
        ring.SetTotalImages(n);
        reported = n;
      }
    }
    device.join();
    dropped += inner.dropped.load();
    frames += kFrames;
  }
  state.counters["frames_dropped"] = double(dropped);
  state.counters["frames"] = double(frames);
  state.counters["frame_period_us"] = std::chrono::duration<double, std::micro>(period).count();
  state.SetLabel(std::string("every stage at the head's rate, ") + std::to_string(sizeof(T) * 8) + "-bit, " +
                 std::to_string(side) + "x" + std::to_string(side) + ": " +
                 (dropped == 0 ? "pass (goal 0 dropped)" : "miss (goal 0 dropped)"));
}

void StageCases(benchmark::internal::Benchmark *b) {
  for (int stage = kMedian; stage <= kAll; ++stage)
    for (int side : {512, 1024, 2048}) b->Args({stage, side});
  b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

void SideCases(benchmark::internal::Benchmark *b) {
  for (int side : {512, 1024, 2048}) b->Args({side});
  b->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK_TEMPLATE(BM_Stage, uint16_t)->Apply(StageCases);
BENCHMARK_TEMPLATE(BM_Stage, uint32_t)->Apply(StageCases);
BENCHMARK_TEMPLATE(BM_DropsAtHeadRate, uint16_t)->Apply(SideCases);
BENCHMARK_TEMPLATE(BM_DropsAtHeadRate, uint32_t)->Apply(SideCases);

}  // namespace

BENCHMARK_MAIN();
