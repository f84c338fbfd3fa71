// Timing of forced trigger pulses on the simulated trigger board: series of 1 ms pulses every
// 1 ms and every 10 ms, run through the exports. The board records each edge with its time; the
// counters give the recorded width and period over those asked (width 1 ms; period the interval
// plus the width, the timing's 0.6 ms of pulse shortening and gap lengthening included in what is
// recorded) and their spread in microseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/attach.h"
#include "core/shared_systems_map.h"
#include "qpcam/qpcam.h"

namespace {

struct SimBoard {
  int (*reload)() = nullptr;
  int64_t (*edge)(int, uint32_t, int *, int64_t *) = nullptr;
  bool ready = false;

  static SimBoard &Get() {
    static SimBoard board = [] {
      SimBoard b;
      const std::string ini = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp/") +
                              "/trigger_pulse_bench_" + std::to_string(getpid()) + ".ini";
      std::ofstream(ini) << "[Simulator]\nCameras = 0\nTriggerBoards = 1\n[TriggerBoard1]\nDeviceNumber = 9\n";
      setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
      setenv("QPCAM_LIBUSB", QPCAM_LIB_DIR "/libusb-sim.so", 1);
      if (void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL)) {
        b.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
        b.edge = reinterpret_cast<int64_t (*)(int, uint32_t, int *, int64_t *)>(dlsym(h, "qpcam_sim_trigger_edge"));
      }
      if (!b.reload || !b.edge) return b;
      b.reload();
      // The benchmark links the library's objects: the attach (registry, semaphore) is its own.
      qpcam::InitSdkOnAttach();
      int32_t handle = 0;
      b.ready = TriggerBoard_GetTriggerHandle(0, &handle) == RC_SUCCESS &&
                TriggerBoard_SetCurrentTrigger(handle) == RC_SUCCESS && TriggerBoard_Initialize() == RC_SUCCESS;
      return b;
    }();
    return board;
  }
};

struct Spread {
  double mean = 0, deviation = 0;
};

Spread Of(const std::vector<double> &values) {
  Spread s;
  if (values.empty()) return s;
  for (double v : values) s.mean += v;
  s.mean /= double(values.size());
  for (double v : values) s.deviation += (v - s.mean) * (v - s.mean);
  s.deviation = std::sqrt(s.deviation / double(values.size()));
  return s;
}

void BM_ForcedPulses(benchmark::State &state) {
  SimBoard &board = SimBoard::Get();
  if (!board.ready) {
    state.SkipWithError("no simulated trigger board");
    return;
  }
  const int32_t interval = static_cast<int32_t>(state.range(0));
  constexpr int32_t kWidth = 1;
  const int32_t pulses = interval == 1 ? 50 : 10;
  std::vector<double> widths, periods;
  for (auto _ : state) {
    const int64_t first = board.edge(0, 0, nullptr, nullptr);
    TriggerBoard_ForceExtTrigger(pulses, interval, kWidth);
    uint8_t fired = 0;
    for (int waited = 0; !fired && waited < 20000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TriggerBoard_GetAllTriggersFired(&fired);
    }
    const int64_t last = board.edge(0, 0, nullptr, nullptr);
    int64_t previousAssert = -1;
    for (int64_t i = first; i + 1 < last; i += 2) {
      int64_t up = 0, down = 0;
      board.edge(0, uint32_t(i), nullptr, &up);
      board.edge(0, uint32_t(i + 1), nullptr, &down);
      widths.push_back(double(down - up) / 1000.0);
      if (previousAssert >= 0) periods.push_back(double(up - previousAssert) / 1000.0);
      previousAssert = up;
    }
  }
  const Spread width = Of(widths), period = Of(periods);
  state.counters["width_over_asked"] = width.mean / (kWidth * 1000.0);
  state.counters["width_spread_us"] = width.deviation;
  state.counters["period_over_asked"] = period.mean / ((interval + kWidth) * 1000.0);
  state.counters["period_spread_us"] = period.deviation;
}

BENCHMARK(BM_ForcedPulses)->Arg(1)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
