// Cost of the delivery path: the device's frame count (SetTotalImages through the ring proxy) into
// each store, per image, against a plain memcpy of the same bytes from the same ring slots into
// memory of the same size, measured in the same run, every buffer page-aligned. The fixed store
// copies each image once, when it is complete, however many frames per slot are summed into it:
// goal at most 1.3 memcpy per image (each of its lines says pass or miss); the pointer store
// copies nothing.
// A fresh store (built again before each acquisition, as a changed setting makes the library do)
// should cost the same as a reused one: its memory is mapped while it is built (prepare_ms, not
// timed in the ratio), never on a frame's first write.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "bench/bench_ratio.h"
#include "datapath/camera_data_stores.h"

namespace {

constexpr uint32_t kSlots = 8;

// The device's frame memory: enough for kSlots images of the case's size.
class BenchFrameMemory : public TCircularBufferAllocator {
 public:
  explicit BenchFrameMemory(uint32_t megabytes) : mb_(megabytes), words_(size_t(megabytes) * 1048576 / 8) {
    for (size_t i = 0; i < words_.size; ++i) words_[i] = 0x0102030405060708ull;
  }
  void AllocateFrames16(uint16_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 2 <= words_.size * 8 ? reinterpret_cast<uint16_t *>(words_.get()) : nullptr;
  }
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 4 <= words_.size * 8 ? reinterpret_cast<uint32_t *>(words_.get()) : nullptr;
  }
  void ReleaseFrames16(uint16_t *) override {}
  void ReleaseFrames32(uint32_t *) override {}
  uint32_t GetBufferSizeMB(uint32_t *out) override {
    *out = mb_;
    return 20002;
  }

 private:
  uint32_t mb_;
  bench::PageBuffer<uint64_t> words_;
};

class NullController : public TAcquisitionMemoryStoreListener {
 public:
  void NotifyImage(uint32_t image, uint32_t) override { benchmark::DoNotOptimize(image); }
};

enum StoreKind { kFixed = 0, kPointer = 1 };

// Arguments: store kind, image side (square images), frames per slot, fresh store (1) or reused.
template <class T>
void BM_Delivery(benchmark::State &state) {
  const auto kind = StoreKind(state.range(0));
  const uint32_t side = uint32_t(state.range(1));
  const uint32_t perSlot = uint32_t(state.range(2));
  const bool fresh = state.range(3) != 0;
  const uint32_t pixels = side * side;
  const size_t imageBytes = size_t(pixels) * sizeof(T);
  // About 64 MB of images per acquisition, so the copies run from memory as in a real series.
  const uint32_t images = uint32_t(std::max<size_t>(4, (size_t(64) << 20) / imageBytes));
  const uint32_t mb = uint32_t((imageBytes * kSlots + 1048575) / 1048576);

  BenchFrameMemory device(mb);
  TCameraDataStores record(&device);
  NullController controller;
  const uint32_t built = kind == kFixed ? record.CreateFixedStore<T>(images, pixels, perSlot, &controller)
                                        : record.CreateCircularBufferPointerStore<T>(pixels, perSlot, &controller);
  auto &path = record.GetManager()->Path<T>();
  if (built != 0 || !path.ring || path.ring->GetNumberSlots() < kSlots) {
    state.SkipWithError("no path");
    return;
  }
  TCircularBufferType<T> *ring = path.ring.get();
  TAcquisitionMemoryStore<T> *store = record.GetStore<T>();
  TCircularBuffer *proxy = record.GetRingProxy();
  double prepareNs = 0;
  // The baseline's destination: as much memory as the fixed store holds, touched once.
  bench::PageBuffer<T> copies(size_t(images) * pixels);

  // Each iteration times one pass of the baseline (the same bytes copied from the same slots into
  // memory of the same size) and then one acquisition through the store, so both see the same
  // machine state.
  double memcpyNs = 0, storeNs = 0;
  int64_t delivered = 0;
  for (auto _ : state) {
    if (fresh) {
      record.GetManager()->ReleaseStores();
      // The freed store's pages go back to the system, so the new store gets pages never written,
      // as the first acquisition of a process does.
      malloc_trim(0);
      const auto p0 = std::chrono::steady_clock::now();
      if (record.CreateFixedStore<T>(images, pixels, perSlot, &controller) != 0) {
        state.SkipWithError("no fresh store");
        return;
      }
      prepareNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - p0).count();
      ring = path.ring.get();
      store = record.GetStore<T>();
      proxy = record.GetRingProxy();
    }
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < images; ++i)
      std::memcpy(copies.get() + size_t(i) * pixels, ring->SlotStart(i % ring->GetNumberSlots()), imageBytes);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    store->Reset();
    ring->Reset();
    for (uint32_t f = 1; f <= images * perSlot; ++f) proxy->SetTotalImages(f);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    memcpyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    storeNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    delivered += images;
  }
  uint32_t first = 0, last = 0;
  store->GetValidRange(&first, &last);
  if (last != images) state.SkipWithError("images lost");
  // Rates of the delivery alone (the iteration time also holds the baseline pass).
  state.counters["frames_per_s"] = storeNs > 0 ? double(delivered) * perSlot * 1e9 / storeNs : 0;
  state.counters["images_per_s"] = storeNs > 0 ? double(delivered) * 1e9 / storeNs : 0;
  state.counters["ns_per_image"] = storeNs / double(delivered);
  state.counters["memcpy_ns_per_image"] = memcpyNs / double(delivered);
  const double ratio = memcpyNs > 0 ? storeNs / memcpyNs : 0;
  state.counters["ratio_to_memcpy"] = ratio;
  if (fresh) state.counters["prepare_ms"] = prepareNs / 1e6 / double(state.iterations());
  state.SetLabel(std::string(kind == kFixed ? "fixed" : "pointer") + ", " + std::to_string(sizeof(T) * 8) + "-bit, " +
                 std::to_string(side) + "x" + std::to_string(side) + ", " + std::to_string(perSlot) + " frame(s)/slot" + (fresh ? ", fresh store" : "") +
                 (kind == kFixed ? " " + bench::AtMost(ratio, 1.3) : ""));
}

void Cases(benchmark::internal::Benchmark *b) {
  for (int kind : {kFixed, kPointer})
    for (int side : {512, 1024, 2048})
      for (int perSlot : {1, 3}) b->Args({kind, side, perSlot, 0});
  for (int side : {512, 2048}) b->Args({kFixed, side, 1, 1});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_Delivery, uint16_t)->Apply(Cases);
BENCHMARK_TEMPLATE(BM_Delivery, uint32_t)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
