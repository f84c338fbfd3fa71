// Cost of the delay generator's command text: the full text of a stepped series and the per-image
// lines of 1,000- and 100,000-image series, each as a ratio to a memcpy of the same bytes in the
// same run (both grow linearly with the series); and the USB event thread's per-image check when no
// update is due, as a ratio to an empty exported call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/call_frame.h"
#include "core/camera_state.h"
#include "intensifier/ddg_transfer.h"
#include "intensifier/highland_t564_command_generator.h"

namespace {

using namespace qpcam;

void SteppedSeries(TCameraState &state, uint32_t images, bool perImage) {
  state.AcquisitionMode = 3;
  state.NumberKinetics = images;
  state.NumberAccumulations = 1;
  state.TriggerMode = 1;
  TDDGSettings &d = state.DDGSettings;
  d.IOCEnabled = 1;  // no frame limit: the whole series is programmed
  d.IOCMode = perImage ? 1 : 0;
  d.GateDelay = 1000000;
  d.GateDelayStep.Kind = 3;
  d.GateDelayStep.P1[3] = 1000;
  d.GateDelayStep.P2[3] = 10;
  d.ExternalOutputs.Enabled[0] = 1;
  d.ExternalOutputs.Times[0] = {20000, 5000};
}

// ns per byte of a memcpy of `bytes`, measured now.
double MemcpyNsPerByte(size_t bytes) {
  std::vector<char> from(bytes, 'x'), to(bytes);
  const int rounds = 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / (double(bytes) * rounds);
}

void Report(benchmark::State &state, double ns, size_t bytes) {
  const double ratio = bytes ? ns / double(bytes) / MemcpyNsPerByte(bytes) : 0.0;
  state.counters["bytes"] = double(bytes);
  state.counters["ratio_to_memcpy"] = ratio;
}

void BM_FullTextOfASteppedSeries(benchmark::State &state) {
  TCameraState camera;
  SteppedSeries(camera, uint32_t(state.range(0)), false);
  THighlandT564CommandGenerator generator(camera, camera.DDGSettings);
  size_t bytes = 0;
  double ns = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    std::string text;
    THighlandT564CommandGenerator::TPending pending;
    const auto t0 = std::chrono::steady_clock::now();
    generator.PrepareSettingsCommands(text, TT564TextOptions::FromMode(2), pending);
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    bytes = text.size();
    ++runs;
    benchmark::DoNotOptimize(text.data());
  }
  Report(state, ns / double(runs), bytes);
}

void BM_PerImageLinesOfASeries(benchmark::State &state) {
  TCameraState camera;
  const uint32_t images = uint32_t(state.range(0));
  SteppedSeries(camera, images, true);
  THighlandT564CommandGenerator generator(camera, camera.DDGSettings);
  {
    std::string text;
    THighlandT564CommandGenerator::TPending pending;
    generator.PrepareSettingsCommands(text, TT564TextOptions::FromMode(0), pending);
    generator.Commit(pending);
  }
  size_t bytes = 0;
  double ns = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    bytes = 0;
    std::string line;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t image = 1; image <= images; ++image) {
      line.clear();
      generator.WriteGateDelayStepCommand(line, image);
      generator.WriteGateWidthStepCommand(line, image);
      bytes += line.size();
      benchmark::DoNotOptimize(line.data());
    }
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  Report(state, ns / double(runs), bytes);
}

__attribute__((noinline)) uint32_t EmptyExport(int camera) {
  return qpcam::RunExport(__func__, [&]() -> uint32_t {
    benchmark::DoNotOptimize(camera);
    return 0;
  });
}

void BM_PerImageCheckWithNoUpdateDue(benchmark::State &state) {
  // No camera in slot 7: the check answers at its first test, as the event thread sees it between
  // images of a series that needs no update.
  const int kBaseline = 1 << 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBaseline; ++i) benchmark::DoNotOptimize(EmptyExport(7));
  const double emptyNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBaseline;
  int64_t calls = 0;
  const auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(intensifier::IsDDGUpdateRequired(7));
    ++calls;
  }
  const double checkNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() / double(calls);
  state.counters["ratio_to_empty_call"] = emptyNs > 0 ? checkNs / emptyNs : 0;
}

}  // namespace

BENCHMARK(BM_FullTextOfASteppedSeries)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerImageLinesOfASeries)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerImageCheckWithNoUpdateDue);
BENCHMARK_MAIN();
