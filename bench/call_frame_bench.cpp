// Cost of the export frame: an exported call with its two trace lines, at the default (info) severity,
// where the lines are neither formatted nor written, and at debug severity, where both are, against
// an empty exported call measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/call_frame.h"
#include "core/log.h"

namespace {

__attribute__((noinline)) uint32_t EmptyExport(int mode) {
  benchmark::DoNotOptimize(mode);
  return RC_SUCCESS;
}

__attribute__((noinline)) uint32_t FramedExport(int mode) {
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  uint32_t ret = qpcam::RunExport(__func__, [&]() -> uint32_t {
    benchmark::DoNotOptimize(mode);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

void OpenLog() {
  static bool open = [] {
    const char *tmp = std::getenv("TMPDIR");
    return qpcam::log::Init(std::string(tmp && *tmp ? tmp : "/tmp") + "/qpcam_bench_frame.log");
  }();
  (void)open;
}

void BM_EmptyExport(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(EmptyExport(3));
}

void BM_FramedExport(benchmark::State &state) {
  OpenLog();
  qpcam::log::SetMaxSeverity(int(state.range(0)));
  // The baseline, measured in this same run.
  const int kBaseline = 1 << 20;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBaseline; ++i) benchmark::DoNotOptimize(EmptyExport(i));
  double emptyNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBaseline;
  auto t1 = std::chrono::steady_clock::now();
  int64_t calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FramedExport(3));
    ++calls;
  }
  double framedNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() / double(calls);
  state.counters["ns_per_call"] = framedNs;
  state.counters["ratio_to_empty_call"] = emptyNs > 0 ? framedNs / emptyNs : 0;
  state.SetLabel(state.range(0) == qpcam::log::kDebug ? "debug severity (lines written)" : "info severity (lines skipped)");
}

BENCHMARK(BM_EmptyExport);
BENCHMARK(BM_FramedExport)->Arg(qpcam::log::kInfo)->Arg(qpcam::log::kDebug);

}  // namespace

BENCHMARK_MAIN();
