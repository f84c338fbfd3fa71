// The frame ring's reports of the running frame totals a device sends: the input chooses the ring
// (pixel width, frames per slot, slot count, series length) and then holds the totals, four bytes
// each. The ring reports to a fixed, a pointer and a spooled store at once. Every report must cover
// exactly the images between two totals, in order, hand out only slots that still hold their image,
// and cost at most the slot count plus one call whatever total arrives.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/fixed_acquisition_memory_store.h"
#include "datapath/internal_acquisition_memory_store_allocator.h"
#include "datapath/spooled_acquisition_memory_store.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kMegabytes = 1;
constexpr size_t kMaxTotals = 32;

// The device's frame memory, lent whole when a request fits.
class FrameMemory : public TCircularBufferAllocator {
 public:
  FrameMemory() : words_(size_t(kMegabytes) * 1048576 / 8) {}
  void AllocateFrames16(uint16_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 2 <= words_.size() * 8 ? reinterpret_cast<uint16_t *>(words_.data()) : nullptr;
  }
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override {
    *out = uint64_t(pixels) * 4 <= words_.size() * 8 ? reinterpret_cast<uint32_t *>(words_.data()) : nullptr;
  }
  void ReleaseFrames16(uint16_t *) override {}
  void ReleaseFrames32(uint32_t *) override {}
  uint32_t GetBufferSizeMB(uint32_t *out) override {
    *out = kMegabytes;
    return 20002;
  }

 private:
  std::vector<uint64_t> words_;
};

template <class T>
class NullSpooler : public TLegacySpooler<T> {
 public:
  bool SaveImage(uint32_t, const T *, uint32_t) override { return true; }
  bool GetImageSize(uint32_t, uint32_t *) override { return false; }
  bool HasImage(uint32_t) override { return false; }
  bool LoadImage(uint32_t, T *, uint32_t) override { return false; }
  void GetPath(char *dest) override { dest[0] = '\0'; }
  void Finish() override {}
  uint32_t GetNumberImages() override { return 0; }
  void Reset() override {}
};

// Checks each call against the report in progress and hands it on to the stores.
template <class T>
class CheckedStores : public TCircularBufferListener<T> {
 public:
  CheckedStores(uint32_t pixels, uint32_t capacity, uint32_t imagesPerSlot)
      : allocator_(pixels, capacity),
        fixed_(nullptr, &allocator_, imagesPerSlot),
        pointer_(nullptr, pixels),
        spooled_(capacity, pixels, &spooler_, imagesPerSlot, nullptr) {}

  void Attach(TCircularBufferType<T> *ring) {
    ring_ = ring;
    pointer_.SetSlots(ring->GetBuffer(), ring->GetNumberSlots(), ring->GetSlotStride());
  }
  // The images a report of this total must cover: from `first` to `last`, or none.
  void Expect(uint32_t oldTotal, uint32_t total) {
    const uint32_t perSlot = ring_->GetImagesPerSlot();
    next_ = oldTotal / perSlot;
    last_ = total ? (total - 1) / perSlot : 0;
    reporting_ = total != 0 && next_ <= last_;
    done_ = false;
    calls_ = 0;
  }
  void Finished() {
    FUZZ_CHECK(done_ == reporting_);
    FUZZ_CHECK(calls_ <= uint64_t(ring_->GetNumberSlots()) + 1);
    uint32_t first = 0, last = 0;
    FUZZ_CHECK(fixed_.GetValidRange(&first, &last) <= allocator_.GetCapacity());
    pointer_.GetValidRange(&first, &last);
    FUZZ_CHECK(last - first + 1 <= ring_->GetNumberSlots() || last == 0);
  }

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override {
    Next(image, image, parImage);
    const uint32_t slots = ring_->GetNumberSlots();
    FUZZ_CHECK(slots != 0 && uint64_t(last_) - image < slots);  // the slot still holds it
    FUZZ_CHECK(pixels == ring_->SlotStart(image % slots));
    fixed_.ImageReady(image, parImage, pixels);
    pointer_.ImageReady(image, parImage, pixels);
    spooled_.ImageReady(image, parImage, pixels);
  }
  void ImageDropped(uint32_t image, uint32_t parImage) override { ImagesDropped(image, image, parImage); }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override {
    Next(first, last, parImage);
    FUZZ_CHECK(parImage == ring_->GetImagesPerSlot() - 1);
    const uint32_t slots = ring_->GetNumberSlots();
    FUZZ_CHECK(slots == 0 || uint64_t(last_) - last >= slots);  // its slot was reused
    fixed_.ImagesDropped(first, last, parImage);
    pointer_.ImagesDropped(first, last, parImage);
    spooled_.ImagesDropped(first, last, parImage);
  }

 private:
  void Next(uint32_t first, uint32_t last, uint32_t parImage) {
    ++calls_;
    FUZZ_CHECK(reporting_ && !done_ && first == next_ && first <= last && last <= last_);
    FUZZ_CHECK(parImage < ring_->GetImagesPerSlot());
    if (last == last_) {
      done_ = true;
    } else {
      next_ = last + 1;
    }
  }

  TInternalAcquisitionMemoryStoreAllocator<T> allocator_;
  TFixedAcquisitionMemoryStore<T> fixed_;
  TCircularBufferPointerAcquisitionMemoryStore<T> pointer_;
  NullSpooler<T> spooler_;
  TSpooledAcquisitionMemoryStore<T> spooled_;
  TCircularBufferType<T> *ring_ = nullptr;
  uint32_t next_ = 0, last_ = 0;
  bool reporting_ = false, done_ = false;
  uint64_t calls_ = 0;
};

template <class T>
void Run(const uint8_t *data, size_t size) {
  static constexpr uint32_t kSlotChoices[] = {0, 1, 2, 3, 4, 5, 8, 16, 64, 1000};
  const uint32_t imagesPerSlot = 1 + data[1] % 4;
  const uint32_t slots = kSlotChoices[data[2] % 10];
  // Pixels that give about that many slots; with none, an image larger than the whole memory.
  const uint32_t pixels = slots ? uint32_t(uint64_t(kMegabytes) * 1048576 / (uint64_t(slots) * sizeof(T)))
                                : kMegabytes * 1048576 / sizeof(T) + 2;
  // A series of up to 40 images, in at most 256 KiB of store memory.
  const uint32_t capacity = std::max<uint32_t>(1, std::min<uint32_t>(1 + data[3] % 40, (256u << 10) / (pixels * sizeof(T))));
  // The device's memory outlives its rings, as it does in the device; each ring clears its slots.
  static FrameMemory memory;
  CheckedStores<T> stores(pixels, capacity, imagesPerSlot);
  TCircularBufferType<T> ring(&stores, &memory, pixels, imagesPerSlot);
  FUZZ_CHECK(ring.IsAllocated());
  stores.Attach(&ring);
  for (size_t at = 4, n = 0; at + 4 <= size && n < kMaxTotals; at += 4, ++n) {
    uint32_t total;
    std::memcpy(&total, data + at, 4);
    stores.Expect(ring.GetTotalFrames(), total);
    ring.SetTotalImages(total);
    stores.Finished();
    FUZZ_CHECK(ring.GetTotalFrames() == total);
  }
  // The newest-image copies loop per pixel; on large images they would cost most of each run.
  if (pixels > 4096) return;
  std::vector<uint32_t> newest32(pixels);
  std::vector<uint16_t> newest16(pixels);
  const int copied = ring.CopyMostRecentTo32(newest32.data());
  FUZZ_CHECK(ring.CopyMostRecentTo16(newest16.data()) == copied);
  FUZZ_CHECK((copied == 0) == (ring.GetTotalFrames() != 0 && ring.GetNumberSlots() != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  if (data[0] & 1)
    Run<uint16_t>(data, size);
  else
    Run<uint32_t>(data, size);
  return 0;
}
