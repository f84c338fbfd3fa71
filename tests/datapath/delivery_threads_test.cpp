// The frame thread delivers while a host thread reads everything it may read at the same time.
// Run under ThreadSanitizer this shows the shared state (counts, flags, frame memory, proxies) is
// free of data races; in every build it checks that each image the host reads is the right one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "datapath/camera_data_stores.h"
#include "datapath/shared_frame_memory.h"
#include "fake_frame_memory.h"

namespace {

constexpr uint32_t kSlots = 64;
constexpr uint32_t kFrames = 2100;  // whole images for 1 and 3 frames per slot

template <class T>
T PixelOf(uint32_t frame, uint32_t p) {
  return T(frame * 131u + p);
}

// Frames per SetTotalImages: mostly a few, now and then more than the ring holds.
std::vector<uint32_t> Batches(uint32_t imagesPerSlot) {
  std::vector<uint32_t> out;
  uint32_t sent = 0;
  for (uint32_t k = 0; sent < kFrames; ++k) {
    uint32_t b = (k % 37 == 36) ? (kSlots + 5) * imagesPerSlot : 1 + (k * 7) % 5;
    b = std::min(b, kFrames - sent);
    out.push_back(b);
    sent += b;
  }
  return out;
}

// Which images end ready and complete, by the ring's rule: an image is dropped at the call that
// reports it when the newest image of that call lies a whole ring or more beyond it.
std::vector<bool> CompleteImages(const std::vector<uint32_t> &batches, uint32_t imagesPerSlot) {
  std::vector<bool> complete(kFrames / imagesPerSlot + 1, false);
  uint32_t total = 0;
  for (uint32_t b : batches) {
    const uint32_t first = total / imagesPerSlot;
    total += b;
    const uint32_t last = (total - 1) / imagesPerSlot;
    const uint32_t lowest = last < kSlots ? 0 : last - kSlots + 1;
    for (uint32_t n = first; n <= last; ++n)
      complete[n] = n >= lowest && (n < last || (total - 1) % imagesPerSlot == imagesPerSlot - 1);
  }
  return complete;
}

template <class T>
void DeliverAndRead(bool pointerStore, uint32_t imagesPerSlot) {
  SCOPED_TRACE(std::string(pointerStore ? "pointer" : "fixed") + " store, " + std::to_string(sizeof(T) * 8) +
               " bits, " + std::to_string(imagesPerSlot) + " per slot");
  FakeFrameMemory device(1);
  TCameraDataStores record(&device);
  RecordingStoreListener controller;
  const uint32_t pixels = PixelsForSlots<T>(1, kSlots);
  const uint32_t images = kFrames / imagesPerSlot;
  const uint32_t built = pointerStore ? record.CreateCircularBufferPointerStore<T>(pixels, imagesPerSlot, &controller)
                                      : record.CreateFixedStore<T>(images, pixels, imagesPerSlot, &controller);
  ASSERT_EQ(built, 0u);
  TCircularBufferType<T> *ring = record.GetManager()->Path<T>().ring.get();
  TAcquisitionMemoryStore<T> *store = record.GetStore<T>();
  ASSERT_EQ(ring->GetNumberSlots(), kSlots);
  const std::vector<uint32_t> batches = Batches(imagesPerSlot);
  const std::vector<bool> complete = CompleteImages(batches, imagesPerSlot);

  std::atomic<bool> done{false};
  std::thread frames([&] {
    std::vector<T> frame(pixels);
    uint32_t total = 0;
    for (uint32_t b : batches) {
      for (uint32_t f = total; f < total + b; ++f) {
        for (uint32_t p = 0; p < pixels; ++p) frame[p] = PixelOf<T>(f, p);
        // The host may be copying this slot right now: the frame memory is shared.
        TSharedFrameMemory::Store(ring->SlotStart((f / imagesPerSlot) % kSlots), frame.data(), pixels);
      }
      total += b;
      record.GetRingProxy()->SetTotalImages(total);
    }
    done.store(true);
  });
  // A failed assertion below returns early: the frame thread still ends first.
  struct Joiner {
    std::thread &t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{frames};

  std::vector<T> out(pixels);
  std::vector<uint32_t> newest32(pixels);
  std::vector<uint16_t> newest16(pixels);
  uint32_t seenLast = 0, round = 0;
  auto typedProxy = [&]() {
    if constexpr (sizeof(T) == 4) return record.GetProxyK(); else return record.GetProxyG();
  };
  bool finished = false;
  while (!finished) {
    finished = done.load();
    uint32_t first = 0, last = 0;
    store->GetValidRange(&first, &last);
    ASSERT_GE(last, seenLast) << "the valid range only grows";
    seenLast = last;
    typedProxy()->CopyMostRecentImage32(newest32.data());
    typedProxy()->CopyMostRecentImage16(newest16.data());
    if (last == 0) continue;
    store->CopyImage(last - 1, out.data());  // the newest: may still be changing
    if (store->IsImageSettled(last - 1)) {
      // Settled, even the newest is read as plain memory (a race here shows under TSan).
      const T *kept = store->GetImage(last - 1);
      ASSERT_NE(kept, nullptr);
      const uint32_t frame = (last - 1) * imagesPerSlot + imagesPerSlot - 1;
      if (complete[last - 1]) ASSERT_EQ(std::vector<T>(kept, kept + pixels).back(), PixelOf<T>(frame, pixels - 1));
      store->ReleaseImage(last - 1);
    }
    if (pointerStore || last < 2) {
      store->CopyImage(first - 1 + (round++ % (last - first + 1)), out.data());
      continue;
    }
    // Images before the newest are final in a fixed store: check them exactly.
    const uint32_t i = (round++ * 7919u) % (last - 1);
    if (!complete[i]) continue;
    const uint32_t frame = i * imagesPerSlot + imagesPerSlot - 1;
    ASSERT_TRUE(store->CopyImage(i, out.data()));
    ASSERT_EQ(out[0], PixelOf<T>(frame, 0)) << "image " << i;
    ASSERT_EQ(out[pixels - 1], PixelOf<T>(frame, pixels - 1)) << "image " << i;
    const T *kept = store->GetImage(i);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept[pixels / 2], PixelOf<T>(frame, pixels / 2));
    store->ReleaseImage(i);
  }
  frames.join();

  uint32_t first = 0, last = 0;
  store->GetValidRange(&first, &last);
  EXPECT_EQ(last, images);
  if (!pointerStore) {
    for (uint32_t i = 0; i < images; ++i) {
      if (!complete[i]) continue;
      ASSERT_TRUE(store->CopyImage(i, out.data()));
      for (uint32_t p = 0; p < pixels; p += 97)
        ASSERT_EQ(out[p], PixelOf<T>(i * imagesPerSlot + imagesPerSlot - 1, p)) << "image " << i << " pixel " << p;
    }
  }
  ASSERT_EQ(typedProxy()->CopyMostRecentImage32(newest32.data()), 0);
  EXPECT_EQ(newest32[1], uint32_t(PixelOf<T>(kFrames - 1, 1)));
  EXPECT_FALSE(controller.Notes().empty());
}

TEST(DeliveryThreads, HostReadsWhileFramesArrive) {
  for (uint32_t perSlot : {1u, 3u}) {
    DeliverAndRead<PixelK>(false, perSlot);
    DeliverAndRead<PixelG>(false, perSlot);
    DeliverAndRead<PixelK>(true, perSlot);
    DeliverAndRead<PixelG>(true, perSlot);
  }
}

}  // namespace
