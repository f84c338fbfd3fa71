#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/fixed_acquisition_memory_store.h"
#include "datapath/internal_acquisition_memory_store_allocator.h"
#include "datapath/spooled_acquisition_memory_store.h"
#include "fake_frame_memory.h"

namespace {

using Note = RecordingStoreListener::Note;

TEST(InternalStoreAllocator, PacksSmallImagesIntoHalfMegabyteBlocks) {
  struct Case {
    bool wide;
    uint32_t pixels, capacity, imagesPerBlock, blocks;
  } cases[] = {
      {false, 100000, 5, 3, 2},     // 200,000 bytes: three to a block
      {true, 262140, 4, 1, 4},      // 1,048,560 bytes: one to a block
      {true, 131070, 3, 1, 3},      // exactly 524,280 bytes: not below, one to a block
      {true, 131069, 3, 2, 2},      // 4 bytes less: two, so a block exceeds 524,280 by less than an image
      {false, 1, 300000, 262140, 2},
      {true, 0x40000001u, 2, 1, 2},  // 4 GiB + 4 bytes must not wrap to a 4-byte image
      {true, 0x80000000u, 2, 1, 2},  // exactly 8 GiB wraps to 0 in 32 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.pixels) + " pixels");
    if (c.wide) {
      TInternalAcquisitionMemoryStoreAllocator<uint32_t> a(c.pixels, c.capacity);
      EXPECT_EQ(a.GetImagesPerBlock(), c.imagesPerBlock);
      EXPECT_EQ(a.GetBlockCount(), c.blocks);
      EXPECT_FALSE(a.IsAllocated()) << "no memory before Allocate";
    } else {
      TInternalAcquisitionMemoryStoreAllocator<uint16_t> a(c.pixels, c.capacity);
      EXPECT_EQ(a.GetImagesPerBlock(), c.imagesPerBlock);
      EXPECT_EQ(a.GetBlockCount(), c.blocks);
    }
  }
}

TEST(InternalStoreAllocator, ImagesTileTheirBlocks) {
  TInternalAcquisitionMemoryStoreAllocator<uint16_t> a(100000, 5);
  EXPECT_EQ(a.GetImage(0), nullptr);
  ASSERT_TRUE(a.Allocate());
  ASSERT_TRUE(a.Allocate()) << "a second Allocate keeps the memory";
  EXPECT_EQ(a.GetImage(1), a.GetImage(0) + 100000);
  EXPECT_EQ(a.GetImage(2), a.GetImage(0) + 200000);
  EXPECT_NE(a.GetImage(3), a.GetImage(0) + 300000) << "image 3 starts the second block";
  EXPECT_EQ(a.GetImage(4), a.GetImage(3) + 100000);
  EXPECT_EQ(a.GetImage(5), nullptr);
  // Every image can be written whole (ASan checks the block bounds).
  for (uint32_t i = 0; i < 5; ++i) std::memset(a.GetImage(i), int(i), 200000);
  a.Free();
  EXPECT_FALSE(a.IsAllocated());
  EXPECT_EQ(a.GetImage(0), nullptr);
}

// A fixed store behind a real ring over fake frame memory; frame f holds f*1000 + pixel.
struct FixedStoreRig {
  static constexpr uint32_t kSlots = 4;
  FixedStoreRig(uint32_t capacity, uint32_t imagesPerSlot)
      : pixels(PixelsForSlots<uint32_t>(1, kSlots)),
        allocator(pixels, capacity),
        store(&listener, &allocator, imagesPerSlot),
        ring(&store, &memory, pixels, imagesPerSlot) {}
  void Deliver(uint32_t fromFrame, uint32_t toFrame) {
    for (uint32_t f = fromFrame; f < toFrame; ++f) {
      uint32_t *slot = ring.SlotStart((f / ring.GetImagesPerSlot()) % kSlots);
      for (uint32_t p = 0; p < pixels; ++p) slot[p] = f * 1000 + p;
    }
    ring.SetTotalImages(toFrame);
  }
  uint32_t FirstPixel(uint32_t image) {
    std::vector<uint32_t> out(pixels);
    return store.CopyImage(image, out.data()) ? out[0] : ~0u;
  }
  uint32_t pixels;
  FakeFrameMemory memory{1};
  RecordingStoreListener listener;
  TInternalAcquisitionMemoryStoreAllocator<uint32_t> allocator;
  TFixedAcquisitionMemoryStore<uint32_t> store;
  TCircularBufferType<uint32_t> ring;
};

TEST(FixedStore, KeepsEveryImageOfTheSeries) {
  FixedStoreRig rig(5, 1);
  for (uint32_t f = 0; f < 5; ++f) rig.Deliver(f, f + 1);
  uint32_t first = 0, last = 0;
  EXPECT_EQ(rig.store.GetValidRange(&first, &last), 5u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 5u);
  std::vector<uint32_t> out(rig.pixels);
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.store.CopyImage(i, out.data()));
    EXPECT_EQ(out[0], i * 1000);
    EXPECT_EQ(out[rig.pixels - 1], i * 1000 + rig.pixels - 1);
    const uint32_t *kept = rig.store.GetImage(i);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::memcmp(kept, out.data(), out.size() * 4), 0);
    rig.store.ReleaseImage(i);
  }
  EXPECT_EQ(rig.listener.Notes(), (std::vector<Note>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  // Images past the capacity are ignored: no copy, no count, no notification.
  rig.Deliver(5, 7);
  EXPECT_EQ(rig.store.GetValidRange(&first, &last), 5u);
  EXPECT_EQ(rig.listener.Notes().size(), 5u);
  EXPECT_FALSE(rig.store.CopyImage(5, out.data()));
  rig.store.Reset();
  EXPECT_EQ(rig.store.GetValidRange(&first, &last), 0u);
  EXPECT_EQ(first, 1u);
}

TEST(FixedStore, PartialReportsLeaveTheCompleteImage) {
  FixedStoreRig rig(3, 3);
  rig.Deliver(0, 1);
  EXPECT_EQ(rig.FirstPixel(0), 0u) << "the image as it stands after its first frame";
  rig.Deliver(1, 2);
  EXPECT_EQ(rig.FirstPixel(0), 1000u);
  rig.Deliver(2, 5);  // completes image 0, image 1 has two frames
  EXPECT_EQ(rig.FirstPixel(0), 2000u);
  EXPECT_EQ(rig.FirstPixel(1), 4000u);
  EXPECT_EQ(rig.listener.Notes(), (std::vector<Note>{{0, 0}, {0, 1}, {0, 2}, {1, 1}}));
}

TEST(FixedStore, AnImageIsCopiedOnceWhenComplete) {
  FixedStoreRig rig(6, 3);
  ASSERT_TRUE(rig.allocator.Allocate());
  uint32_t *slot0 = rig.allocator.GetImage(0);
  slot0[0] = 0xDEAD;
  rig.Deliver(0, 2);  // image 0 after two of its three frames
  EXPECT_EQ(slot0[0], 0xDEADu) << "a partial report copies nothing";
  EXPECT_FALSE(rig.store.IsImageSettled(0));
  EXPECT_EQ(rig.FirstPixel(0), 1000u) << "the partial image reads as the ring sums it";
  const uint32_t *partial = rig.store.GetImage(0);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial[rig.pixels - 1], 1000u + rig.pixels - 1);
  rig.store.ReleaseImage(0);

  rig.Deliver(2, 4);  // completes image 0, starts image 1
  EXPECT_EQ(slot0[0], 2000u) << "copied when complete";
  EXPECT_TRUE(rig.store.IsImageSettled(0));
  EXPECT_FALSE(rig.store.IsImageSettled(1));
  EXPECT_EQ(rig.store.GetImage(0), slot0);
  EXPECT_EQ(rig.FirstPixel(1), 3000u);
  // The ring's four slots are reused by images 4 and 5; the complete images keep their pixels.
  for (uint32_t f = 4; f < 18; ++f) rig.Deliver(f, f + 1);
  for (uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rig.store.IsImageSettled(i));
    EXPECT_EQ(rig.FirstPixel(i), (3 * i + 2) * 1000u);
  }
}

TEST(FixedStore, AnImageDroppedWhileSummedKeepsItsSlot) {
  FixedStoreRig rig(10, 2);
  ASSERT_TRUE(rig.allocator.Allocate());
  rig.allocator.GetImage(0)[0] = 0xBEEF;
  rig.Deliver(0, 1);  // image 0 half summed
  EXPECT_EQ(rig.FirstPixel(0), 0u);
  // Ten frames later the ring has reused image 0's slot: it is dropped, and no longer read from
  // the ring, which now holds another image.
  rig.Deliver(1, 11);
  EXPECT_TRUE(rig.store.IsImageSettled(0));
  EXPECT_EQ(rig.FirstPixel(0), 0xBEEFu) << "what the slot held";
  EXPECT_EQ(rig.FirstPixel(2), 5000u);
  EXPECT_EQ(rig.FirstPixel(5), 10000u) << "the newest, half summed";
  EXPECT_FALSE(rig.store.IsImageSettled(5));
}

TEST(FixedStore, DroppedImagesCountButKeepTheirOldContents) {
  FixedStoreRig rig(10, 1);
  rig.Deliver(0, 1);
  rig.store.Reset();  // next acquisition: block 0 still holds frame 0
  rig.ring.Reset();
  rig.Deliver(0, 6);  // frames 0 and 1 were overwritten in the ring before the report
  uint32_t first = 0, last = 0;
  EXPECT_EQ(rig.store.GetValidRange(&first, &last), 6u);
  EXPECT_EQ(rig.FirstPixel(0), 0u) << "what the block held before";
  EXPECT_EQ(rig.FirstPixel(2), 2000u);
  EXPECT_EQ(rig.listener.Notes().size(), 7u);
}

TEST(FixedStore, ImagesNotYetAcceptedAreNotHandedOut) {
  FixedStoreRig rig(5, 1);
  rig.Deliver(0, 2);
  std::vector<uint32_t> out(rig.pixels);
  EXPECT_TRUE(rig.store.CopyImage(1, out.data()));
  EXPECT_FALSE(rig.store.CopyImage(2, out.data()));
  EXPECT_EQ(rig.store.GetImage(2), nullptr);
  EXPECT_FALSE(rig.store.CopyImage(0, nullptr));
}

// Frames kept where their images are kept: the device writes each into KeptSlot, the report
// settles it without reading the ring's slot, and the newest image reads from there too. Any
// frame that is not a whole image of the store's width goes through the ring as before.
TEST(FixedStore, KeptFramesSettleWithoutTheRing) {
  FixedStoreRig rig(5, 1);
  const uint32_t P = rig.pixels;
  const struct {
    const char *why;
    uint64_t entries;
    uint32_t entryBytes;
  } refused[] = {
      {"no frames kept", 0, 4}, {"a pixel more", uint64_t{P} + 1, 4}, {"16-bit entries", P, 2}, {"twice the pixels in 16 bits", 2 * uint64_t{P}, 2}};
  for (const auto &r : refused) {
    SCOPED_TRACE(r.why);
    EXPECT_FALSE(rig.ring.KeepFrames(r.entries, r.entryBytes));
    EXPECT_EQ(rig.ring.KeptSlot(0), nullptr);
  }
  ASSERT_TRUE(rig.ring.KeepFrames(P, 4));
  for (uint32_t f = 0; f < 3; ++f) {
    auto *kept = static_cast<uint32_t *>(rig.ring.KeptSlot(f));
    ASSERT_EQ(kept, rig.allocator.GetImage(f));
    for (uint32_t p = 0; p < P; ++p) kept[p] = f * 1000 + p;
    std::fill_n(rig.ring.SlotStart(f % FixedStoreRig::kSlots), P, 0xBAD);  // what the ring's slot holds
    rig.ring.SetTotalImages(f + 1);
    std::vector<uint32_t> newest(P);
    std::vector<uint16_t> newest16(P);
    ASSERT_EQ(rig.ring.CopyMostRecentTo32(newest.data()), 0);
    ASSERT_EQ(rig.ring.CopyMostRecentTo16(newest16.data()), 0);
    EXPECT_EQ(newest[P - 1], f * 1000 + P - 1);
    EXPECT_EQ(newest16[0], f * 1000);
    EXPECT_EQ(newest16[P - 1], std::min<uint32_t>(f * 1000 + P - 1, 65535)) << "saturated";
  }
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig.FirstPixel(i), i * 1000) << i;
  EXPECT_TRUE(rig.store.IsImageSettled(2));
  EXPECT_EQ(rig.ring.KeptSlot(5), nullptr) << "past the capacity";
  // The next start keeps nothing: its frames are copied from the ring again.
  ASSERT_FALSE(rig.ring.KeepFrames(0, 4));
  rig.store.Reset();
  rig.ring.Reset();
  rig.allocator.GetImage(1)[0] = 0xDEAD;
  rig.Deliver(0, 2);
  EXPECT_EQ(rig.FirstPixel(1), 1000u) << "copied from the ring";
  EXPECT_EQ(rig.ring.KeptSlot(0), nullptr);

  // Images of several frames are summed in the ring and never kept.
  FixedStoreRig summed(4, 3);
  EXPECT_FALSE(summed.ring.KeepFrames(summed.pixels, 4));
  EXPECT_EQ(summed.ring.KeptSlot(0), nullptr);
}

TEST(PointerStore, AnswersFromTheRingWhileTheSlotHoldsTheImage) {
  FakeFrameMemory memory(1);
  RecordingStoreListener listener;
  const uint32_t pixels = PixelsForSlots<uint16_t>(1, 8);
  TCircularBufferPointerAcquisitionMemoryStore<uint16_t> store(&listener, pixels);
  TCircularBufferType<uint16_t> ring(&store, &memory, pixels, 1);
  ring.SetTotalImages(1);
  EXPECT_TRUE(listener.Notes().empty()) << "no slots yet: ignored";
  store.SetSlots(ring.GetBuffer(), ring.GetNumberSlots(), ring.GetSlotStride());
  ring.Reset();

  auto deliver = [&](uint32_t from, uint32_t to) {
    for (uint32_t f = from; f < to; ++f) ring.SlotStart(f % 8)[0] = uint16_t(100 + f);
    ring.SetTotalImages(to);
  };
  deliver(0, 12);
  deliver(12, 13);
  deliver(13, 20);  // one call of seven: nothing lost
  uint32_t first = 0, last = 0;
  EXPECT_EQ(store.GetValidRange(&first, &last), 20u);
  EXPECT_EQ(first, 13u);
  EXPECT_EQ(last, 20u);
  std::vector<uint16_t> out(pixels);
  EXPECT_FALSE(store.CopyImage(11, out.data())) << "slot reused";
  ASSERT_TRUE(store.CopyImage(12, out.data()));
  EXPECT_EQ(out[0], 112);
  EXPECT_EQ(store.GetImage(19), ring.SlotStart(19 % 8));

  // A jump of more than the ring: image 20 is reported dropped, its flag cleared.
  for (uint32_t f = 20; f < 29; ++f) ring.SlotStart(f % 8)[0] = uint16_t(100 + f);
  ring.SetTotalImages(29);
  EXPECT_EQ(store.GetValidRange(&first, &last), 29u);
  EXPECT_EQ(first, 22u);
  EXPECT_FALSE(store.CopyImage(20, out.data()));
  ASSERT_TRUE(store.CopyImage(21, out.data())) << "inside the range and ready";
  EXPECT_EQ(out[0], 121);
  EXPECT_EQ(store.GetCapacity(), 8u);
  EXPECT_EQ(store.GetImageSize(), pixels);

  store.Reset();
  EXPECT_EQ(store.GetValidRange(&first, &last), 0u);
  EXPECT_FALSE(store.CopyImage(28, out.data())) << "flags cleared by Reset";
}

TEST(PointerStore, NoSlotMeansAnEmptyRange) {
  RecordingStoreListener listener;
  TCircularBufferPointerAcquisitionMemoryStore<uint32_t> store(&listener, 10);
  uint32_t buffer[10];
  store.SetSlots(buffer, 0, 10);
  store.ImageReady(0, 0, buffer);
  store.ImageDropped(1, 0);
  uint32_t first = 0, last = 9;
  EXPECT_EQ(store.GetValidRange(&first, &last), 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_TRUE(listener.Notes().empty());
  EXPECT_EQ(store.GetImage(0), nullptr);
}

// A spooler that records the calls made on it and keeps saved images in memory. A failing load
// scribbles over the destination first, as a half-read file would.
class FakeSpooler : public TLegacySpooler<uint32_t> {
 public:
  explicit FakeSpooler(std::string *log) : log_(log) {}
  bool SaveImage(uint32_t index, const uint32_t *data, uint32_t pixels) override {
    *log_ += " save" + std::to_string(index);
    if (images.size() <= index) images.resize(index + 1);
    images[index].assign(data, data + pixels);
    return true;
  }
  bool GetImageSize(uint32_t, uint32_t *) override { return false; }
  bool HasImage(uint32_t index) override { return index < images.size() && !images[index].empty(); }
  bool LoadImage(uint32_t index, uint32_t *dest, uint32_t pixels) override {
    ++loads;
    if (!HasImage(index)) {
      std::memset(dest, 0xEE, pixels * 4);
      return false;
    }
    std::memcpy(dest, images[index].data(), std::min<size_t>(pixels, images[index].size()) * 4);
    return true;
  }
  void GetPath(char *dest) override { dest[0] = 0; }
  void Finish() override { *log_ += " finish"; }
  uint32_t GetNumberImages() override { return uint32_t(images.size()); }
  void Reset() override {
    *log_ += " reset";
    images.clear();
  }
  std::vector<std::vector<uint32_t>> images;
  int loads = 0;

 private:
  std::string *log_;
};

// Logs notifications into the same text as the spooler, to check their order.
class OrderListener : public TAcquisitionMemoryStoreListener {
 public:
  explicit OrderListener(std::string *log) : log_(log) {}
  void NotifyImage(uint32_t image, uint32_t parImage) override {
    *log_ += " notify" + std::to_string(image) + "." + std::to_string(parImage);
  }

 private:
  std::string *log_;
};

TEST(SpooledStore, SavesCompleteImagesAndFinishesTheSeries) {
  std::string log;
  FakeSpooler spooler(&log);
  OrderListener listener(&log);
  TSpooledAcquisitionMemoryStore<uint32_t> store(10, 4, &spooler, 2, &listener);
  uint32_t px[4] = {1, 2, 3, 4};
  store.ImageReady(8, 1, px);
  store.ImageReady(9, 0, px);
  EXPECT_EQ(log, " save8 notify8.1 notify9.0") << "a partial image is only notified";
  log.clear();
  store.ImageReady(9, 1, px);
  EXPECT_EQ(log, " save9 finish notify9.1");
  log.clear();
  store.ImageReady(10, 1, px);
  store.ImageDropped(10, 1);
  EXPECT_EQ(log, "") << "beyond the capacity";
  store.ImageDropped(7, 1);
  store.ImageDropped(9, 0);
  store.ImageDropped(9, 1);
  EXPECT_EQ(log, " notify7.1 notify9.0 notify9.1 finish") << "a dropped last image still ends the series";
  uint32_t first = 0, last = 0;
  EXPECT_EQ(store.GetValidRange(&first, &last), 10u);
  EXPECT_EQ(first, 1u);
  log.clear();
  store.Reset();
  EXPECT_EQ(log, " reset");
}

// A dropped range leaves each store as dropping its images one by one would, and tells the
// listener the same; only the pointer store, whose slots stand for its newest images alone, tells
// of no more images than it has slots.
TEST(StoresDropRanges, AsIfEachImageWereDroppedInTurn) {
  struct Range {
    uint32_t first, last, parImage;
  };
  auto name = [](const char *store, const Range &r) {
    return std::string(store) + " " + std::to_string(r.first) + "-" + std::to_string(r.last) + "." +
           std::to_string(r.parImage);
  };
  auto dropOneByOne = [](TAcquisitionMemoryStore<uint32_t> &store, const Range &r) {
    for (uint32_t n = r.first;; ++n) {
      store.ImageDropped(n, r.parImage);
      if (n == r.last) break;
    }
  };
  uint32_t px[4] = {7, 7, 7, 7};
  uint32_t out[4];

  // Fixed stores of 10 images that hold images 0 to 2.
  for (const Range &r : {Range{3, 5, 0}, Range{3, 20, 1}, Range{12, 15, 0}, Range{2, 2, 1}}) {
    SCOPED_TRACE(name("fixed", r));
    RecordingStoreListener rangeNotes, eachNotes;
    TInternalAcquisitionMemoryStoreAllocator<uint32_t> a1(4, 10), a2(4, 10);
    TFixedAcquisitionMemoryStore<uint32_t> range(&rangeNotes, &a1), each(&eachNotes, &a2);
    for (uint32_t i = 0; i < 3; ++i) {
      range.ImageReady(i, 0, px);
      each.ImageReady(i, 0, px);
    }
    range.ImagesDropped(r.first, r.last, r.parImage);
    dropOneByOne(each, r);
    uint32_t first1 = 0, last1 = 0, first2 = 0, last2 = 0;
    EXPECT_EQ(range.GetValidRange(&first1, &last1), each.GetValidRange(&first2, &last2));
    EXPECT_EQ(last1, last2);
    EXPECT_EQ(rangeNotes.Notes(), eachNotes.Notes());
  }

  // Pointer stores over a ring of 4 slots whose images 0 to 5 were ready.
  for (const Range &r : {Range{6, 7, 0}, Range{6, 6, 1}, Range{6, 20, 0}, Range{6, 4000000000u, 0}}) {
    SCOPED_TRACE(name("pointer", r));
    RecordingStoreListener rangeNotes, eachNotes;
    uint32_t slots[16] = {};
    TCircularBufferPointerAcquisitionMemoryStore<uint32_t> range(&rangeNotes, 4), each(&eachNotes, 4);
    range.SetSlots(slots, 4, 4);
    each.SetSlots(slots, 4, 4);
    for (uint32_t i = 0; i < 6; ++i) {
      range.ImageReady(i, 0, px);
      each.ImageReady(i, 0, px);
    }
    range.ImagesDropped(r.first, r.last, r.parImage);
    uint32_t first = 0, last = 0;
    range.GetValidRange(&first, &last);
    EXPECT_EQ(last, r.last + 1);
    const std::vector<Note> notes = rangeNotes.Notes();
    const std::vector<Note> told(notes.begin() + 6, notes.end());
    EXPECT_EQ(told.size(), std::min<uint32_t>(r.last - r.first + 1, 4)) << "no more than the slots";
    EXPECT_EQ(told.back(), (Note{r.last, r.parImage}));
    // Four billion one by one would take seconds; that range spans the ring, so nothing is left.
    if (r.last - r.first > 100) {
      for (uint32_t i = first - 1; i < last; ++i) EXPECT_FALSE(range.CopyImage(i, out)) << "image " << i;
      continue;
    }
    dropOneByOne(each, r);
    for (uint32_t i = 0; i < last; ++i) EXPECT_EQ(range.CopyImage(i, out), each.CopyImage(i, out)) << "image " << i;
    const std::vector<Note> all = eachNotes.Notes();
    EXPECT_EQ(told, std::vector<Note>(all.end() - std::ptrdiff_t(told.size()), all.end()));
  }

  // Spooled stores of 10 images, two frames each: the series ends when its last image is dropped whole.
  for (const Range &r : {Range{3, 9, 1}, Range{3, 9, 0}, Range{3, 20, 1}, Range{4, 6, 1}, Range{12, 15, 1}}) {
    SCOPED_TRACE(name("spooled", r));
    std::string rangeLog, eachLog;
    FakeSpooler rangeSpooler(&rangeLog), eachSpooler(&eachLog);
    OrderListener rangeListener(&rangeLog), eachListener(&eachLog);
    TSpooledAcquisitionMemoryStore<uint32_t> range(10, 4, &rangeSpooler, 2, &rangeListener);
    TSpooledAcquisitionMemoryStore<uint32_t> each(10, 4, &eachSpooler, 2, &eachListener);
    range.ImagesDropped(r.first, r.last, r.parImage);
    dropOneByOne(each, r);
    EXPECT_EQ(rangeLog, eachLog);
    EXPECT_EQ(rangeLog.find("finish") != std::string::npos, r.first < 10 && r.last >= 9 && r.parImage == 1);
  }
}

TEST(SpooledStore, CacheLocksAndReloads) {
  std::string log;
  FakeSpooler spooler(&log);
  TSpooledAcquisitionMemoryStore<uint32_t> store(10, 4, &spooler, 1, nullptr);
  uint32_t a[4] = {10, 11, 12, 13}, b[4] = {20, 21, 22, 23};
  store.ImageReady(0, 0, a);
  store.ImageReady(1, 0, b);

  uint32_t *p = store.GetImage(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 13u);
  EXPECT_EQ(spooler.loads, 3) << "a miss fills every unlocked entry";
  EXPECT_EQ(store.GetImage(0), p) << "the last entry holding it";
  EXPECT_EQ(spooler.loads, 3);
  for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(store.GetLockCount(e), 2);
  store.ReleaseImage(0);
  for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(store.GetLockCount(e), 1);
  EXPECT_EQ(store.GetImage(1), nullptr) << "every entry is locked";
  store.ReleaseImage(0);

  // A failed load must not leave an entry claiming its old image with the scribbled pixels.
  EXPECT_EQ(store.GetImage(5), nullptr);
  uint32_t *again = store.GetImage(0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 10u);
  store.ReleaseImage(0);

  uint32_t out[4] = {};
  EXPECT_TRUE(store.CopyImage(1, out));
  EXPECT_EQ(out[0], 20u);
  EXPECT_FALSE(store.CopyImage(7, out));
}

}  // namespace
