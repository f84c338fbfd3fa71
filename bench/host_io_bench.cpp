// Cost of the I/O lines' port byte and of the DAC's value scaling, which every SetIOLevel,
// SetIODirection and SetDACOutput computes before its one I2C transfer, against an empty call
// measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/dac_output.h"
#include "api/io_port.h"
#include "core/camera_state.h"

namespace {

__attribute__((noinline)) uint32_t EmptyCall(int value) {
  benchmark::DoNotOptimize(value);
  return 0;
}

double EmptyNs() {
  constexpr int kBaseline = 1 << 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBaseline; ++i) benchmark::DoNotOptimize(EmptyCall(i));
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBaseline;
}

template <typename Work>
void Measure(benchmark::State &state, Work &&work) {
  const double emptyNs = EmptyNs();
  const auto t0 = std::chrono::steady_clock::now();
  int64_t calls = 0;
  for (auto _ : state) {
    work(static_cast<int>(calls));
    ++calls;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(calls);
  state.counters["ns_per_call"] = ns;
  state.counters["ratio_to_empty_call"] = emptyNs > 0 ? ns / emptyNs : 0;
}

void BM_IOPortByte(benchmark::State &state) {
  qpcam::TCameraState camera;
  Measure(state, [&](int i) {
    camera.IODirections[i & 7] = static_cast<uint32_t>(i >> 3) & 1;
    benchmark::DoNotOptimize(qpcam::IOPortByte(camera));
  });
}

void BM_ScaleDACValue(benchmark::State &state) {
  Measure(state, [](int i) { benchmark::DoNotOptimize(qpcam::ScaleDACValue(i & 4095, 12)); });
}

BENCHMARK(BM_IOPortByte);
BENCHMARK(BM_ScaleDACValue);

}  // namespace

BENCHMARK_MAIN();
