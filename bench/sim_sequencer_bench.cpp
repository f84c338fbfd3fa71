// The simulated head's sequencer executor: its cost per frame against the frame time it simulates
// (the stated baseline; a ratio below 1 means the simulated head keeps up with its own clock), for
// a 2048 x 2048 head read unbinned and binned 2 x 2. A series-flag program runs until stopped, so
// every iteration is one more frame.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "sim/sim_sequencer.h"
#include "tests/sim/sequencer_program.h"

namespace {

using qpsim::SimSensorModel;
using qpsim::SimSequencer;

using namespace qpsim::programs;

// Keep cleans of every row, a 1 ms exposure, then every line binned bin x bin, without end.
Program FullFrame(uint32_t size, uint32_t bin, uint32_t pre, uint32_t over) {
  Program p;
  const uint32_t exp = p.Pattern({Len(9) | kShutter | kGate, Len(9) | kShutter | kGate});
  const uint32_t idle = p.Pattern({Len(1) | kGate});
  auto vertical = [](uint64_t extra) {
    return std::vector<uint64_t>{Len(2) | Image(0b1100) | extra, Len(2) | Image(0b0110) | extra,
                                 Len(2) | Image(0b0011) | extra, Len(2) | Image(0b1001) | extra};
  };
  const uint32_t vsDump = p.Pattern(vertical(kDump)), vs = p.Pattern(vertical(0));
  const uint32_t hs = p.Pattern({Reg(0b100) | kGate, Reg(0b010) | kGate, Reg(0b001) | kGate});
  const uint32_t flush = p.Pattern({Reg(0b100) | kDump, Reg(0b010) | kDump, Reg(0b001) | kDump});
  const uint32_t hbin = p.Pattern({Reg(0b100) | kGate | kWell, Reg(0b010) | kGate | kWell, Reg(0b001) | kGate | kWell});
  const uint32_t read = p.Pattern({Reg(0b100) | kGate, Reg(0b010) | kGate, Reg(0b001) | kGate | kWell, Len(2) | kConv | kGate});
  const uint32_t bClean = p.Word(1, vsDump, size, false);
  p.Word(1, flush, pre + size + over, true);
  const uint32_t bExp = p.Word(1, exp, 77, false);
  p.Word(1, idle, 1, true);
  const uint32_t bRows = p.Word(1, vs, bin, false);
  p.Word(1, hs, pre, true);
  const uint32_t bPixel = bin > 1 ? p.Word(1, hbin, bin - 1, false) : p.words[0];
  p.Word(1, read, 1, true);
  const uint32_t bOver = p.Word(1, hs, over, true);
  p.Word(2, bClean, 1, false);
  p.Word(2, bExp, 1, true);
  const uint32_t bLine = p.Word(2, bRows, 1, false);
  p.Word(2, bPixel, size / bin, false);
  p.Word(2, bOver, 1, true);
  p.Word(3, 0, 1, false);
  p.Word(3, bLine, size / bin, true);
  p.Word(4, 0, 1, true);
  p.Word(5, 0, 1, true, /*series*/ 2);
  return p;
}

void ExecutorFrame(benchmark::State &state) {
  const uint32_t size = 2048, bin = static_cast<uint32_t>(state.range(0));
  SimSensorModel sensor;
  sensor.columns = sensor.rows = size;
  sensor.dummyPixels[0] = 8;
  sensor.dummyPixels[1] = 8;
  sensor.clockPeriodNs = 25.0;
  const Program p = FullFrame(size, bin, 8, 8);
  SimSequencer s(sensor);
  if (!s.Load(p.image.data(), p.image.size())) {
    state.SkipWithError(s.Error().c_str());
    return;
  }
  std::vector<uint32_t> pixels(s.FramePixels());
  uint64_t count = 0, timeNs = 0, frames = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const SimSequencer::Event e = s.Run(pixels.data(), pixels.size(), &count, &timeNs);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(pixels.data());
    if (e != SimSequencer::Event::kFrame) {
      state.SkipWithError("the series ended");
      return;
    }
    ++frames;
  }
  const double headFrame = static_cast<double>(s.CycleNs()) * 1e-9;
  state.counters["head_frame_s"] = headFrame;
  state.counters["cost_per_head_time"] = frames > 0 ? wall / static_cast<double>(frames) / headFrame : 0;
  state.SetItemsProcessed(static_cast<int64_t>(frames * s.FramePixels()));
}
BENCHMARK(ExecutorFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
