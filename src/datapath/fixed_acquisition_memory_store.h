// The usual store: copies every image into memory of its own, sized for the whole series, once,
// when it is complete. With one frame per image it lets the device store each frame straight
// into the image's memory (KeepFrames), and then copies nothing. An image still being summed from
// several frames is not copied at each partial report: until its last frame arrives the host reads
// it where the ring sums it, which is what a copy at the last report would hold.
// Threads: ImageReady/ImageDropped on the device's event thread; the reads on a host thread at the
// same time. count and settled are atomic and published after the copy (release), so a settled
// image is fully in its slot and never changes. Reads of the image being summed go through
// TSharedFrameMemory, and a pointer from GetImage to it may change under its reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_allocator.h"
#include "datapath/acquisition_memory_store_listener.h"

template <class T>
class TFixedAcquisitionMemoryStore : public TAcquisitionMemoryStore<T> {
 public:
  // Allocates through the allocator (nothing happens when it already holds its memory). Neither is
  // owned, but the destructor frees the allocator's memory.
  // imagesPerSlot: the ring's frames per image (its last partial report completes an image).
  TFixedAcquisitionMemoryStore(TAcquisitionMemoryStoreListener *listener, TAcquisitionMemoryStoreAllocator<T> *allocator,
                               uint32_t imagesPerSlot = 1);
  ~TFixedAcquisitionMemoryStore() override;
  TFixedAcquisitionMemoryStore(const TFixedAcquisitionMemoryStore &) = delete;
  TFixedAcquisitionMemoryStore &operator=(const TFixedAcquisitionMemoryStore &) = delete;

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override;
  void ImageDropped(uint32_t image, uint32_t parImage) override;
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override;
  bool CopyImage(uint32_t image, T *dest) override;
  void Reset() override;
  bool IsAllocated() override { return allocator_ && allocator_->IsAllocated(); }
  T *GetImage(uint32_t image) override;
  void ReleaseImage(uint32_t) override {}
  bool IsImageSettled(uint32_t image) override;
  uint32_t GetImageSize() override { return allocator_ ? allocator_->GetImageSize() : 0; }
  uint32_t GetCapacity() override { return allocator_ ? allocator_->GetCapacity() : 0; }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override;
  bool KeepFrames(bool keep) override;
  T *KeptSlot(uint32_t image) override;

 private:
  // Where the host reads an accepted image (below count) of the series: its slot once settled,
  // else the ring's pixels that are summing it. settled tells which.
  T *Readable(uint32_t image, uint32_t count, bool *settled);
  // Images up to `image` are in their slots for good.
  void Settle(uint32_t image);

  TAcquisitionMemoryStoreListener *listener_;
  TAcquisitionMemoryStoreAllocator<T> *allocator_;
  uint32_t imagesPerSlot_;
  std::atomic<uint32_t> count_{0};    // highest image accepted + 1
  std::atomic<uint32_t> settled_{0};  // images below it are complete (or dropped) and never change
  // The ring's pixels of image count - 1 while it is still being summed, else null.
  std::atomic<T *> summing_{nullptr};
  // The device stores the frames in the slots itself: set by the start, before its first frame.
  std::atomic<bool> kept_{false};
};

extern template class TFixedAcquisitionMemoryStore<uint16_t>;
extern template class TFixedAcquisitionMemoryStore<uint32_t>;
