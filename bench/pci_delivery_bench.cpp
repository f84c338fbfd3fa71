// Cost of the PCI card's frame path: frames written by the simulated card (through the page table
// into its DMA buffer and from there into the mapped frame memory) and taken by the event thread
// into the pointer or the fixed store. Each frame is written on the benchmark's thread (the card's
// manual mode) and then waited for until the event thread has handled it, so the card's copies
// (the bus transfer, reported apart) and the host's work do not overlap. Both are given as ratios
// to a memcpy of the same bytes (from the ring's slots into memory of the fixed store's size)
// measured in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "datapath/camera_data_stores.h"
#include "platform/paths.h"
#include "platform/pci_driver.h"
#include "transport/device_pci.h"

namespace {

using qpcam::DevicePCI;
using qpcam::Micro;

struct SimCard {
  int (*reload)() = nullptr;
  int64_t (*get)(int, const char *) = nullptr;
  int64_t (*frames)(int, uint32_t) = nullptr;

  static SimCard &Get() {
    static SimCard card = [] {
      SimCard c;
      if (void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL)) {
        c.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
        c.get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(h, "qpcam_sim_pci_get"));
        c.frames = reinterpret_cast<int64_t (*)(int, uint32_t)>(dlsym(h, "qpcam_sim_pci_frames"));
      }
      return c;
    }();
    return card;
  }
  bool usable() const { return reload && get && frames; }
};

class NullListener : public TAcquisitionMemoryStoreListener {
 public:
  void NotifyImage(uint32_t image, uint32_t) override { benchmark::DoNotOptimize(image); }
};

enum StoreKind { kFixed = 0, kPointer = 1 };

std::unique_ptr<Micro> PciController() {
  void *memory = ::operator new(sizeof(Micro));
  Micro *micro = static_cast<Micro *>(memory);
  new (memory) Micro(0, "", new DevicePCI(micro, 0, ""), false);
  return std::unique_ptr<Micro>(micro);
}

// Arguments: store kind, image side (square 32-bit images).
void BM_PciDelivery(benchmark::State &state) {
  const auto kind = StoreKind(state.range(0));
  const uint32_t side = uint32_t(state.range(1));
  const uint32_t pixels = side * side;
  const size_t bytes = size_t(pixels) * 4;
  const uint32_t images = uint32_t(std::max<size_t>(4, (size_t(64) << 20) / bytes));

  SimCard &sim = SimCard::Get();
  if (!sim.usable()) {
    state.SkipWithError("no simulator");
    return;
  }
  const std::string ini = platform::TempFolder() + "pci_bench_sim.ini";
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = PCI\nBoardType = 0\nManual = 1\n";
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  setenv("QPCAM_PCIDRV", QPCAM_LIB_DIR "/libqpcam-pcidrv.so", 1);
  platform::ReloadPciDriverForTesting();
  sim.reload();

  std::unique_ptr<Micro> micro = PciController();
  DevicePCI &device = *micro->pciDevice();
  // The controller's set-up tells the card the image (the whole square sensor) and the series.
  qpcam::TCameraState camera;
  camera.DetectorWidth = side;
  camera.DetectorHeight = side;
  camera.ReadMode = 4;
  camera.AcquisitionMode = 3;
  camera.NumberAccumulations = 1;
  camera.NumberKinetics = images;
  camera.ReadoutRegions.assign({{1, int32_t(side), int32_t(side), 1, 1, 1}});
  micro->pixelsPerImage = pixels;
  NullListener listener;
  TCameraDataStores &stores = *micro->storeManager();
  if (device.OpenDriver() != RC_SUCCESS || micro->InitialiseDevice(0) != RC_SUCCESS ||
      device.AllocateDMAMemory(pixels, 1) != RC_SUCCESS || micro->SetupAcquisition(camera, 0) != RC_SUCCESS ||
      micro->SetupDMAPageTable(side, side) != RC_SUCCESS ||
      (kind == kFixed ? stores.CreateFixedStore<uint32_t>(images, pixels, 1, &listener)
                      : stores.CreateCircularBufferPointerStore<uint32_t>(pixels, 1, &listener)) != 0 ||
      micro->ConfigureAcquisitionStore() != RC_SUCCESS || device.StartDeviceThreads() != RC_SUCCESS) {
    state.SkipWithError("the card could not be set up");
    return;
  }
  // The baseline's destination: as much memory as the fixed store holds, touched once; its source
  // the ring's slots, as the stores' is.
  std::vector<uint32_t> copies(size_t(images) * pixels, 1);

  double memcpyNs = 0, busNs = 0, hostNs = 0;
  int64_t frames = 0;
  using Clock = std::chrono::steady_clock;
  TAcquisitionMemoryStore<uint32_t> *store = stores.GetStore<uint32_t>();
  TCircularBufferType<uint32_t> *ring = stores.GetManager()->Path<uint32_t>().ring.get();
  if (!store || !ring) {
    state.SkipWithError("no path");
    return;
  }
  for (auto _ : state) {
    // Each acquisition starts with an empty ring and store, as the acquisition set-up leaves them.
    store->Reset();
    ring->Reset();
    if (device.StartAcquisition() != RC_SUCCESS) {
      state.SkipWithError("no start");
      break;
    }
    for (uint32_t f = 0; f < images; ++f) {
      const auto t0 = Clock::now();
      std::memcpy(copies.data() + size_t(f) * pixels, ring->SlotStart(f % ring->GetNumberSlots()), bytes);
      benchmark::ClobberMemory();
      const auto t1 = Clock::now();
      const uint32_t handled = device.eventsHandled();
      if (sim.frames(0, 1) != 1) {
        state.SkipWithError("no frame");
        break;
      }
      const auto t2 = Clock::now();
      while (device.eventsHandled() == handled) {
      }
      const auto t3 = Clock::now();
      memcpyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      busNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
      hostNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
      ++frames;
    }
  }
  uint32_t first = 0, last = 0;
  store->GetValidRange(&first, &last);
  if (frames > 0 && last != images) state.SkipWithError("images lost");
  const double perFrame = frames ? 1.0 / double(frames) : 0.0;
  state.counters["host_ns_per_frame"] = hostNs * perFrame;
  state.counters["bus_ns_per_frame"] = busNs * perFrame;
  state.counters["memcpy_ns_per_frame"] = memcpyNs * perFrame;
  state.counters["host_ratio_to_memcpy"] = memcpyNs > 0 ? hostNs / memcpyNs : 0;
  state.counters["bus_ratio_to_memcpy"] = memcpyNs > 0 ? busNs / memcpyNs : 0;
  state.SetLabel(std::string(kind == kFixed ? "fixed" : "pointer") + ", 32-bit, " + std::to_string(side) + "x" +
                 std::to_string(side) + " (goal: host " + (kind == kFixed ? "1.3" : "0.2") + " memcpy)");
  micro.reset();
  unsetenv("QPCAM_PCIDRV");
  platform::ReloadPciDriverForTesting();
}

void Cases(benchmark::internal::Benchmark *b) {
  for (int kind : {kPointer, kFixed})
    for (int side : {512, 1024, 2048}) b->Args({kind, side});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PciDelivery)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
