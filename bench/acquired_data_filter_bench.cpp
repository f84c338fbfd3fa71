// The acquired-data filter's single-frame pass (filter mode 1, the image read mode) on a 512 x 512
// image as a camera sends one: a smooth scene (a broad peak on a slope, with a little noise) and a
// few cosmic-ray spikes, against a memcpy of the image, taking turns on page-aligned buffers.
// The pass works in place, so each call first copies the source image into its buffer: the work
// side is that copy plus the pass, the bound the copy alone. Goal: at most 20 memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "bench/bench_ratio.h"
#include "datapath/acquired_data_filter.h"

namespace {

using namespace qpcam;

constexpr int32_t kSide = 512;
constexpr double kGoal = 20.0;

void RealisticImage(int32_t *pixels, uint32_t spikes) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const double dx = x - 300.0, dy = y - 220.0;
      const double scene = 500.0 + 0.8 * x + 0.3 * y + 6000.0 * std::exp(-(dx * dx + dy * dy) / (2 * 60.0 * 60.0));
      pixels[size_t(y) * kSide + x] = static_cast<int32_t>(scene + noise(rng));
    }
  }
  std::uniform_int_distribution<int32_t> at(8, kSide - 9);
  for (uint32_t s = 0; s < spikes; ++s) pixels[size_t(at(rng)) * kSide + at(rng)] += 20000;
}

void BM_SingleFrameFilter(benchmark::State &state) {
  const uint32_t spikes = uint32_t(state.range(0));
  const size_t pixels = size_t(kSide) * kSide;
  bench::PageBuffer<int32_t> source(pixels), work(pixels), copy(pixels);
  RealisticImage(source.get(), spikes);
  TFilterGeometry g;
  g.Images = 1;
  g.ImageReadMode = true;
  g.Regions.push_back(TReadoutRegion{1, kSide, kSide, 1, 1, 1});
  const TFilterParameters p;
  double ratio = 0;
  for (auto _ : state) {
    ratio = bench::MedianRatio(
        [&] {
          std::memcpy(work.get(), source.get(), pixels * sizeof(int32_t));
          ApplySingleFrameFilter(work.get(), uint32_t(pixels), g, p);
          benchmark::DoNotOptimize(work.get());
        },
        [&] {
          std::memcpy(copy.get(), source.get(), pixels * sizeof(int32_t));
          benchmark::DoNotOptimize(copy.get());
        },
        5);
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(work.get(), source.get(), pixels * sizeof(int32_t));
  ApplySingleFrameFilter(work.get(), uint32_t(pixels), g, p);
  state.counters["ms_per_call"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  size_t changed = 0;
  for (size_t i = 0; i < pixels; ++i) changed += work[i] != source[i];
  state.counters["ratio_to_memcpy"] = ratio;
  state.counters["pixels_changed"] = double(changed);
  state.SetLabel("512 x 512, " + std::to_string(spikes) + " spikes: " + bench::AtMost(ratio, kGoal));
}

BENCHMARK(BM_SingleFrameFilter)->Arg(0)->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
