// The USB frame path's cost, each against its bound measured in the same run:
// - one transfer stored into the frame memory against a memcpy of the same wire bytes (native and
//   swapped 16-bit, accumulated 16-bit, 16-bit into 32-bit slots, native and swapped 32-bit);
// - the whole path at a simulated 1 GB/s (the simulated head at 512 KiB frames every 500 us):
//   frames lost in the head's FIFO or dropped by the ring, and the latency from a transfer's store
//   to the frame listener's count, in units of one frame's memcpy;
// - the time from the start to the first frame's count with metadata on against off, on a head
//   whose metadata history the start clears.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controller/micro.h"
#include "datapath/circular_buffer_type.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/sim_control.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/usb_frame_store.h"

namespace {

using qpcam::usbframes::FrameStoreShape;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum StoreKind { kNative16, kSwapped16, kAccumulated16, kWire16Into32, kNative32, kSwapped32 };

// Arguments: store kind. Four frames of 1024 x 1024 per transfer.
void BM_StoreTransfer(benchmark::State &state) {
  const auto kind = StoreKind(state.range(0));
  constexpr uint32_t kSide = 1024, kFrames = 4;
  FrameStoreShape shape;
  shape.pixels = kSide * kSide;
  shape.bytesPerPixel = (kind == kNative32 || kind == kSwapped32) ? 4 : 2;
  shape.nativeOrder = kind == kNative16 || kind == kAccumulated16 || kind == kWire16Into32 || kind == kNative32;
  shape.entryWidth = (kind == kWire16Into32 || shape.bytesPerPixel == 4) ? qpcam::usbframes::kEntries32
                                                                        : qpcam::usbframes::kEntries16;
  const size_t frameBytes = size_t{shape.pixels} * shape.bytesPerPixel;
  const size_t slotBytes = qpcam::usbframes::SlotEntries(shape) * qpcam::usbframes::EntryBytes(shape);
  std::vector<uint8_t> wire(frameBytes * kFrames);
  for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> memory(slotBytes * kFrames, 0), copy(wire.size(), 0);
  const bool accumulate = kind == kAccumulated16;
  double store = 0, baseline = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (uint32_t f = 0; f < kFrames; ++f) {
      qpcam::usbframes::StoreFrame(shape, wire.data() + f * frameBytes, memory.data() + f * slotBytes, accumulate);
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), wire.data(), wire.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    store += Seconds(t1 - t0);
    baseline += Seconds(t2 - t1);
  }
  state.counters["ratio_to_memcpy"] = store / baseline;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_StoreTransfer)->ArgName("kind")->DenseRange(kNative16, kSwapped32)->UseRealTime();

// The simulator's control interface in the copy of libqpcam-sim.so the front ends share.
struct Sim {
  int (*reload)() = nullptr;
  int64_t (*get)(int, const char *) = nullptr;
  int (*set)(int, const char *, int64_t) = nullptr;
  static Sim &Get() {
    static Sim sim = [] {
      Sim s;
      void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
      if (!h) return s;
      s.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
      s.get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(h, "qpcam_sim_get"));
      s.set = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(h, "qpcam_sim_set"));
      return s;
    }();
    return sim;
  }
};

// Counts the ring's drops; the bench's frame listener measures the store-to-count latency.
class CountingListener : public TCircularBufferListener<uint16_t> {
 public:
  void ImageReady(uint32_t, uint32_t, uint16_t *) override {}
  void ImageDropped(uint32_t, uint32_t) override { ++dropped; }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t) override { dropped += uint64_t{last} - first + 1; }
  std::atomic<uint64_t> dropped{0};
};

class LatencyProbe : public TCircularBuffer {
 public:
  LatencyProbe(TCircularBuffer *ring, qpcam::DeviceUSB *device) : ring_(ring), device_(device) {}
  void SetTotalImages(uint32_t total) override {
    const uint64_t now = platform::Clock().NowMicroseconds();
    const uint64_t stored = device_->lastStoredMicros();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (first == 0) first = now;
      if (stored && now >= stored) latencies.push_back(double(now - stored));
    }
    ring_->SetTotalImages(total);
  }
  bool IsAllocated() override { return ring_->IsAllocated(); }
  void Reset() override { ring_->Reset(); }
  uint32_t GetNumberSlots() override { return ring_->GetNumberSlots(); }
  uint32_t GetImagesPerSlot() override { return ring_->GetImagesPerSlot(); }
  std::mutex mutex;
  std::vector<double> latencies;  // microseconds
  uint64_t first = 0;

 private:
  TCircularBuffer *ring_;
  qpcam::DeviceUSB *device_;
};

// One simulated head, its device and controller, over the user library.
struct Head {
  Head(const std::string &keys, uint32_t productId, uint32_t bufferMiB) {
    const std::string folder = platform::TempFolder();
    const std::string simIni = folder + "usb_ingest_sim.ini";
    std::ofstream(simIni) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = " << productId << "\n"
                          << keys;
    setenv("QPCAM_SIM_CONFIG", simIni.c_str(), 1);
    ok = Sim::Get().reload && Sim::Get().reload() == 1;
    ini = folder + "usb_ingest.ini";
    std::ofstream(ini) << "[System]\nCircularBufferSize=" << bufferMiB << "\n";
    qpcam::UsbLibraryLocations where;
    where.libusbName = QPCAM_LIB_DIR "/no-such-libusb.so";
    where.cyuserFolder = QPCAM_LIB_DIR "/";
    where.vendorId = qpcam::kDefaultMakerVendorId;
    combo = std::make_unique<qpcam::CypressCombo>(where);
    scope = std::make_unique<qpcam::ScopedCypressCombo>(combo.get());
    device = new qpcam::DeviceUSB(nullptr, 0, ini.c_str());
    micro = std::make_unique<qpcam::Micro>(0, ini.c_str(), device, true);
    device->AttachController(micro.get());
    micro->fpgaVersion = 3;  // native byte order, as the head's register 0 then says
    device->I2CWrite(0x70, 0, 3);
  }
  ~Head() {
    device->SetFrameListener(nullptr);
    probe.reset();
    ring.reset();
    micro.reset();
    scope.reset();
    combo.reset();
  }
  void Shape(uint32_t pixels, uint32_t images) {
    micro->framePixelCount = pixels;
    micro->frameTotal = images;
    ring = std::make_unique<TCircularBufferType<uint16_t>>(&listener, device, pixels, 1);
    probe = std::make_unique<LatencyProbe>(ring.get(), device);
    device->SetFrameListener(probe.get());
    device->SetAcquisitionParameters({1, images, 3, 0, ring->GetNumberSlots(), 0, 1, 0});
    device->SetTransferTimeout(1000);
    device->StartDeviceThreads();
  }
  bool WaitIdle() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!device->idle()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool ok = false;
  std::string ini;
  std::unique_ptr<qpcam::CypressCombo> combo;
  std::unique_ptr<qpcam::ScopedCypressCombo> scope;
  qpcam::DeviceUSB *device = nullptr;  // owned by micro
  std::unique_ptr<qpcam::Micro> micro;
  CountingListener listener;
  std::unique_ptr<TCircularBufferType<uint16_t>> ring;
  std::unique_ptr<LatencyProbe> probe;
};

double FrameMemcpyMicros(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes, 0);
  const auto t0 = Clock::now();
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  return Seconds(Clock::now() - t0) * 1e6 / kRounds;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1)))];
}

// 512 x 512 16-bit frames every 500 us: 1 GiB/s from the head.
void BM_IngestAt1GBps(benchmark::State &state) {
  constexpr uint32_t kSide = 512, kImages = 2000;
  Head head("Width = 512\nHeight = 512\nFramePeriodUs = 500\nFramesPerStart = 2000\nFifoTransfers = 32\n"
            "PollIntervalUs = 100\n",
            5, 200);
  if (!head.ok) {
    state.SkipWithError("the simulator did not load");
    return;
  }
  head.Shape(kSide * kSide, kImages);
  const double frameCopy = FrameMemcpyMicros(size_t{kSide} * kSide * 2);
  int64_t lostInHead = 0;
  uint64_t lostInRing = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    const int64_t lostBefore = Sim::Get().get(0, "FramesLostInFifo");
    const uint64_t droppedBefore = head.listener.dropped.load();
    head.device->StartAcquisition();
    if (!head.WaitIdle()) {
      // Frames the head lost never come: the series ends by the host's abort.
      head.device->AbortAcquisition();
    }
    lostInHead += Sim::Get().get(0, "FramesLostInFifo") - lostBefore;
    lostInRing += head.listener.dropped.load() - droppedBefore;
    std::lock_guard<std::mutex> lock(head.probe->mutex);
    latencies.insert(latencies.end(), head.probe->latencies.begin(), head.probe->latencies.end());
    head.probe->latencies.clear();
  }
  state.counters["frames_lost_in_head"] = double(lostInHead);
  state.counters["frames_lost_in_ring"] = double(lostInRing);
  state.counters["latency_p50_frame_copies"] = Percentile(latencies, 0.50) / frameCopy;
  state.counters["latency_p99_frame_copies"] = Percentile(latencies, 0.99) / frameCopy;
  state.counters["latency_max_frame_copies"] = Percentile(latencies, 1.0) / frameCopy;
  state.SetBytesProcessed(int64_t(state.iterations()) * kImages * kSide * kSide * 2);
}
BENCHMARK(BM_IngestAt1GBps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Start to the first frame's count, metadata on against off, on ProductID 22 (whose IRIG and raw
// tables a new series clears). Alternates the two so both see the same machine.
void BM_FirstFrameMetadataOnAgainstOff(benchmark::State &state) {
  constexpr uint32_t kSide = 64;
  Head head("Width = 64\nHeight = 64\nFramePeriodUs = 1000\nFramesPerStart = 1\nMetadataBytes = 128\n", 22, 8);
  if (!head.ok) {
    state.SkipWithError("the simulator did not load");
    return;
  }
  head.device->SetFrameExtraSize(128);
  head.Shape(kSide * kSide, 1);
  double on = 0, off = 0;
  for (auto _ : state) {
    for (bool metadata : {true, false}) {
      head.device->SetMetaData(metadata ? 1 : 0);
      {
        std::lock_guard<std::mutex> lock(head.probe->mutex);
        head.probe->first = 0;
      }
      const uint64_t start = platform::Clock().NowMicroseconds();
      head.device->StartAcquisition();
      if (!head.WaitIdle()) {
        head.device->AbortAcquisition();
        state.SkipWithError("the frame did not come");
        return;
      }
      std::lock_guard<std::mutex> lock(head.probe->mutex);
      (metadata ? on : off) += double(head.probe->first - start);
    }
  }
  state.counters["first_frame_on_over_off"] = on / off;
}
BENCHMARK(BM_FirstFrameMetadataOnAgainstOff)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
