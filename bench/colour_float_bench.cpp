// The per-frame cost of the colour kernels (2 x 2 and 3 x 3, into three 16-bit planes) and of the
// float conversion (data types 2, 10 and 17 against a stored background), at 1024 x 256 and
// 2048 x 2048, each as a ratio to a memcpy of the output bytes timed in the same run
// (ratio_to_memcpy). Live colour preview runs a kernel on every frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "datapath/colour_processing.h"
#include "datapath/reference_images.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The memcpy of bytes, timed over the same number of rounds.
double MemcpyNs(size_t bytes, int64_t rounds) {
  // Filling both vectors writes to their pages, so the first timed copy does not pay for mapping
  // them.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  const auto start = Clock::now();
  for (int64_t i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    // Together with the clobber, this makes the copied bytes count as used; otherwise the compiler
    // could drop copies that nothing reads.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return Seconds(Clock::now() - start) * 1e9 / double(rounds);
}

void Report(benchmark::State &state, double ns, size_t outputBytes) {
  // The baseline runs after the kernel's loop, for as many rounds as it had iterations; the floor
  // of 1 keeps the division by rounds valid.
  const double memcpyNs = MemcpyNs(outputBytes, std::max<int64_t>(state.iterations(), 1));
  state.counters["ns_per_frame"] = ns;
  state.counters["memcpy_ns_per_frame"] = memcpyNs;
  state.counters["ratio_to_memcpy"] = memcpyNs > 0 ? ns / memcpyNs : 0;
}

// Arguments: width, height, and 0 for the 2 x 2 kernel or anything else for the 3 x 3.
void BM_Demosaic(benchmark::State &state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const bool threeByThree = state.range(2) != 0;
  const size_t n = size_t{w} * h;
  std::vector<uint16_t> in(n), r(n), g(n), b(n);
  std::mt19937 random(3);
  // Samples run from 512 to 4511, so none lies below the 512 passed as the last setting. The fixed
  // seed gives every run the same input.
  for (auto &v : in) v = static_cast<uint16_t>(512 + random() % 4000);
  const qpcam::TDemosaicSettings s{1, 0, 512};
  // The clock spans the whole loop, so anything added inside it counts towards the time per frame;
  // set-up belongs above this line.
  const auto start = Clock::now();
  for (auto _ : state) {
    if (threeByThree)
      qpcam::DemosaicCYMG3x3(in.data(), r.data(), g.data(), b.data(), w, h, s);
    else
      qpcam::DemosaicCYMG2x2(in.data(), r.data(), g.data(), b.data(), w, h, s);
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  const double ns = Seconds(Clock::now() - start) * 1e9 / double(std::max<int64_t>(state.iterations(), 1));
  state.SetLabel(threeByThree ? "3x3" : "2x2");
  // Three planes of two bytes per pixel: at 1024 x 256 the baseline copies 1,572,864 bytes.
  Report(state, ns, 3 * n * sizeof(uint16_t));
}

// Arguments: width, height, data type.
void BM_ConvertToFloat(benchmark::State &state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const uint32_t type = static_cast<uint32_t>(state.range(2));
  const size_t n = size_t{w} * h;
  std::vector<int32_t> counts(n), background(n, 100);
  std::vector<float> out(n);
  std::mt19937 random(5);
  for (auto &v : counts) v = static_cast<int32_t>(random() % 60000);
  // The background lives outside this function, so it has to be set before the loop and freed once
  // the case ends.
  qpcam::reference_images::SetBackground(background.data(), static_cast<uint32_t>(n));
  qpcam::TFloatConversion how;
  how.DataType = type;
  how.Pixels = n;
  how.Exposure = 0.01f;
  const auto start = Clock::now();
  for (auto _ : state) {
    qpcam::ConvertToFloatData(counts.data(), out.data(), n, how);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double ns = Seconds(Clock::now() - start) * 1e9 / double(std::max<int64_t>(state.iterations(), 1));
  state.SetLabel("data type " + std::to_string(type));
  // One float per pixel: at 2048 x 2048 the baseline copies 16,777,216 bytes.
  Report(state, ns, n * sizeof(float));
  qpcam::reference_images::Free();
}

// Registers each kind at both sizes, so two kernels give four cases and three data types give six.
void Sizes(benchmark::internal::Benchmark *b, std::vector<int64_t> kinds) {
  for (auto size : {std::pair<int64_t, int64_t>{1024, 256}, {2048, 2048}})
    for (int64_t k : kinds) b->Args({size.first, size.second, k});
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Demosaic)->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, {0, 1}); });
BENCHMARK(BM_ConvertToFloat)->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, {2, 10, 17}); });

BENCHMARK_MAIN();
