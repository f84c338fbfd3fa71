// Cost of reading a finished acquisition back through the exports, as a ratio to a memcpy of the
// same bytes timed in the same run: GetAcquiredData(16) and GetImages(16) on a 16-image series of
// 512 x 512 and 2048 x 2048 pixels, the same with the single-frame filter and with dud columns, and
// GetNewData per call. The controller's image copy stands in as a plain copy out of a store in
// memory (the controller's own copy-out has its own benchmark), so the ratio is what the exports
// and the filter add. And the wake-up latency of WaitForAcquisition against a bare event.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "api/acquisition_links.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "datapath/acquired_data_filter.h"
#include "datapath/dud_columns.h"
#include "platform/event.h"
#include "qpcam/qpcam.h"
#include "transport/device_pci.h"

namespace {

using namespace qpcam;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImages = 16;

struct Store {
  uint32_t pixels = 0;
  std::vector<uint32_t> images;  // kImages x pixels
  std::vector<uint32_t> dud;     // the dud list applied to each copy (empty: none)
  TReadoutRegion region{};
};
Store &TheStore() {
  static Store store;
  return store;
}

uint32_t Copy32(Micro &, uint32_t *dest, uint32_t image, bool) {
  Store &s = TheStore();
  if (image < 1 || image > kImages) return RC_NO_NEW_DATA;
  std::memcpy(dest, s.images.data() + size_t(image - 1) * s.pixels, size_t(s.pixels) * 4);
  if (!s.dud.empty())
    CorrectDudColumns32(dest, TDudColumnList{s.dud.data(), uint32_t(s.dud.size()), false, false, 2048}, s.region,
                        s.pixels);
  return RC_SUCCESS;
}

uint32_t Copy16(Micro &, uint16_t *dest, uint32_t image, bool) {
  Store &s = TheStore();
  if (image < 1 || image > kImages) return RC_NO_NEW_DATA;
  const uint32_t *from = s.images.data() + size_t(image - 1) * s.pixels;
  for (uint32_t i = 0; i < s.pixels; ++i) dest[i] = static_cast<uint16_t>(std::min<uint32_t>(from[i], 65535));
  if (!s.dud.empty())
    CorrectDudColumns16(dest, TDudColumnList{s.dud.data(), uint32_t(s.dud.size()), false, false, 2048}, s.region,
                        s.pixels);
  return RC_SUCCESS;
}

// Camera 0 of the table as an idle camera with a finished series of kImages images of side x side.
void MakeCamera(uint32_t side) {
  TCameraTable &t = CameraTable();
  if (!t.CameraStates[0]) {
    t.CameraStates[0] = new TCameraState;
    t.Controllers[0] = new Micro(0, "", new DevicePCI(nullptr, 0, nullptr), false);
    t.AcquisitionEvents[0] = new platform::Event(true, false);
  }
  TCameraState &state = *t.CameraStates[0];
  state.AcquisitionMode = 3;
  state.ReadMode = 4;
  state.NumberKinetics = kImages;
  state.DetectorWidth = state.DetectorHeight = side;
  const TReadoutRegion region{1, int32_t(side), int32_t(side), 1, 1, 1};
  state.ReadoutRegions.assign(&region, 1);
  t.PixelsPerImage[0] = side * side;
  t.CameraStatus[0] = kCameraIdle;
  t.CurrentCameraIndex = 0;
  Store &s = TheStore();
  if (s.pixels != side * side) {
    s.pixels = side * side;
    s.images.resize(size_t(kImages) * s.pixels);
    for (size_t i = 0; i < s.images.size(); ++i) s.images[i] = uint32_t((i * 7) % 1000 + 100);
  }
  s.region = region;
  AcquisitionLinks &l = AcquisitionControlSeams();
  l.copyImageData32 = Copy32;
  l.copyImageData16 = Copy16;
  l.getAvailableImageRange = [](Micro &, uint32_t &first, uint32_t &last) -> uint32_t {
    first = 1;
    last = kImages;
    return RC_SUCCESS;
  };
  l.getTotalImagesAcquired = [](Micro &, uint32_t &count) -> uint32_t { return count = kImages, RC_SUCCESS; };
}

// ns of one memcpy of bytes, timed now.
double MemcpyNs(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  std::memcpy(to.data(), from.data(), bytes);  // touch both once
  const int runs = 8;
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / runs;
}

enum Read { kAcquired32, kAcquired16, kImages32, kImages16, kNewData };

void BM_Read(benchmark::State &state) {
  const uint32_t side = uint32_t(state.range(0));
  const auto read = Read(state.range(1));
  const int extra = int(state.range(2));  // 0 none, 1 dud columns, 2 filter mode 1
  MakeCamera(side);
  TheStore().dud.clear();
  if (extra == 1)
    for (uint32_t c = 0; c < 8; ++c) TheStore().dud.push_back(100 + 37 * c);
  FilterMode() = extra == 2 ? 1 : 0;
  const uint32_t values = kImages * side * side;
  const bool sixteen = read == kAcquired16 || read == kImages16;
  std::vector<int32_t> out32(sixteen ? 0 : values);
  std::vector<uint16_t> out16(sixteen ? values : 0);
  const double baseline = MemcpyNs(size_t(values) * (sixteen ? 2 : 4));
  int32_t vf = 0, vl = 0;
  int64_t calls = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    uint32_t r = RC_ERROR;
    switch (read) {
      case kAcquired32: r = GetAcquiredData(out32.data(), values); break;
      case kAcquired16: r = GetAcquiredData16(out16.data(), values); break;
      case kImages32: r = GetImages(1, kImages, out32.data(), values, &vf, &vl); break;
      case kImages16: r = GetImages16(1, kImages, out16.data(), values, &vf, &vl); break;
      case kNewData: r = GetNewData(out32.data(), values); break;
    }
    if (r != RC_SUCCESS) state.SkipWithError("the read failed");
    ++calls;
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(calls);
  state.counters["ratio_to_memcpy"] = baseline > 0 ? ns / baseline : 0;
  state.counters["ms_per_call"] = ns / 1e6;
  static const char *names[] = {"GetAcquiredData", "GetAcquiredData16", "GetImages", "GetImages16", "GetNewData"};
  static const char *extras[] = {"", " with 8 dud columns", " with filter mode 1"};
  state.SetLabel(std::string(names[read]) + extras[extra]);
  FilterMode() = 0;
  TheStore().dud.clear();
}

// The time from a delivery to the waiting host thread's return, against the same for a bare
// platform event, as p50, p99 and max.
void BM_WaitWakeUp(benchmark::State &state) {
  MakeCamera(512);
  const bool exported = state.range(0) == 1;
  platform::Event *event = exported ? CameraTable().AcquisitionEvents[0] : new platform::Event(false, false);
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
    ->ArgsProduct({{512, 2048}, {kAcquired32, kAcquired16, kImages32, kImages16}, {0}})
    ->Args({2048, kAcquired32, 1})
    ->Args({512, kAcquired32, 2})
    ->Args({512, kNewData, 0})
    ->Args({2048, kNewData, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitWakeUp)->Arg(0)->Arg(1)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
