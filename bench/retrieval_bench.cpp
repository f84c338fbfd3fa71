// Cost of reading a finished acquisition back through the exports, against its bound: each
// image's host bytes copied from an image of its own (one memcpy per image; every buffer
// page-aligned), the two taking turns in the same run (median of the iterations).
// GetAcquiredData(16) and GetImages(16) on a 16-image series of the simulated USB head's full
// 1024 x 256 sensor, the same with the single-frame filter, and GetNewData per call. The series is
// acquired once through the exports, outside demo mode, so the reads run the controller's own
// copy-out. Goals: 32-bit reads at most 1.1, 16-bit reads (a conversion) at most 1.3. And the
// wake-up latency of WaitForAcquisitionTimeOut against a bare event.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/simulated_series.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "datapath/acquired_data_filter.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"

namespace {

using namespace qpcam;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImages = 16;

// The simulated head's finished series, acquired at the first call.
bool Series() {
  static const bool acquired = bench::AcquireSimulatedSeries("retrieval_bench", kImages);
  return acquired;
}

enum Read { kAcquired32, kAcquired16, kImages32, kImages16, kNewData };

// Goal of a read's ratio: a plain copy, or a conversion to 16 bits, of each image.
double Goal(Read read) { return read == kAcquired16 || read == kImages16 ? 1.3 : 1.1; }

void BM_Read(benchmark::State &state) {
  const auto read = Read(state.range(0));
  const bool filter = state.range(1) != 0;  // filter mode 1
  if (!Series()) {
    state.SkipWithError("the simulated series could not be acquired");
    return;
  }
  if (SetFilterMode(filter ? 1 : 0) != RC_SUCCESS) state.SkipWithError("SetFilterMode failed");
  const uint32_t values = kImages * bench::kFramePixels;
  const bool sixteen = read == kAcquired16 || read == kImages16;
  const size_t hostBytes = size_t{bench::kFramePixels} * (sixteen ? 2 : 4);
  bench::PageBuffer<int32_t> out32(sixteen ? 1 : values);
  bench::PageBuffer<uint16_t> out16(sixteen ? values : 1);
  // The bound: each image's host bytes copied from images of their own, one memcpy per image.
  bench::PageBuffer<uint8_t> images(hostBytes * kImages), copies(hostBytes * kImages);
  std::memset(images.get(), 1, hostBytes * kImages);
  const auto baseline = [&] {
    for (uint32_t i = 0; i < kImages; ++i) std::memcpy(copies.get() + i * hostBytes, images.get() + i * hostBytes, hostBytes);
    benchmark::DoNotOptimize(copies.get());
  };
  int32_t vf = 0, vl = 0;
  const auto once = [&] {
    uint32_t r = RC_ERROR;
    switch (read) {
      case kAcquired32: r = GetAcquiredData(out32.get(), values); break;
      case kAcquired16: r = GetAcquiredData16(out16.get(), values); break;
      case kImages32: r = GetImages(1, kImages, out32.get(), values, &vf, &vl); break;
      case kImages16: r = GetImages16(1, kImages, out16.get(), values, &vf, &vl); break;
      case kNewData: r = GetNewData(out32.get(), values); break;
    }
    return r;
  };
  std::vector<double> ratios;
  double readNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const uint32_t r = once();
    const auto t1 = Clock::now();
    baseline();
    const auto t2 = Clock::now();
    if (r != RC_SUCCESS) state.SkipWithError("the read failed");
    const double b = std::chrono::duration<double>(t2 - t1).count();
    ratios.push_back(b > 0 ? std::chrono::duration<double>(t1 - t0).count() / b : 0);
    readNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
  }
  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["ratio_to_memcpy"] = ratio;
  state.counters["ms_per_call"] = ratios.empty() ? 0 : readNs / double(ratios.size()) / 1e6;
  static const char *names[] = {"GetAcquiredData", "GetAcquiredData16", "GetImages", "GetImages16", "GetNewData"};
  // GetNewData and the filtered read do more than a copy: their ratio has no goal.
  const bool plain = !filter && read != kNewData;
  state.SetLabel(std::string(names[read]) + (filter ? " with filter mode 1" : "") +
                 (plain ? " " + bench::AtMost(ratio, Goal(read)) : ""));
  SetFilterMode(0);
}

// The time from a delivery to the waiting host thread's return, against the same for a bare
// platform event, as p50, p99 and max.
void BM_WaitWakeUp(benchmark::State &state) {
  if (!Series()) {
    state.SkipWithError("the simulated series could not be acquired");
    return;
  }
  const bool exported = state.range(0) == 1;
  platform::Event *event = exported ? CameraTable().AcquisitionEvents[CurrentCamera()] : new platform::Event(false, false);
  std::vector<double> latencies;
  for (auto _ : state) {
    std::atomic<int64_t> woke{0};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
      waiting = true;
      if (exported)
        WaitForAcquisitionTimeOut(5000);
      else
        event->Wait(5000);
      woke = Clock::now().time_since_epoch().count();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int64_t set = Clock::now().time_since_epoch().count();
    event->Set();
    waiter.join();
    latencies.push_back(double(woke.load() - set) / 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
  }
  state.SetLabel(exported ? "WaitForAcquisitionTimeOut" : "bare platform::Event");
  if (!exported) delete event;
}

BENCHMARK(BM_Read)
    ->ArgsProduct({{kAcquired32, kAcquired16, kImages32, kImages16}, {0}})
    ->Args({kAcquired32, 1})
    ->Args({kNewData, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitWakeUp)->Arg(0)->Arg(1)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
