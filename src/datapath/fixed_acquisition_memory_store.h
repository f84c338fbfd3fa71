// The usual store: copies every reported image into memory of its own, sized for the whole series.
// Threads: ImageReady/ImageDropped on the device's event thread; the reads on a host thread at the
// same time. count is atomic and published after the copy (release), so an image the host sees in
// the valid range is fully there, except the newest one: while its later partial images arrive it
// is copied again, and those copies and the host's reads of it go through TSharedFrameMemory.
// A pointer from GetImage to that newest image may change under its reader; older images never do.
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
  TFixedAcquisitionMemoryStore(TAcquisitionMemoryStoreListener *listener, TAcquisitionMemoryStoreAllocator<T> *allocator);
  ~TFixedAcquisitionMemoryStore() override;
  TFixedAcquisitionMemoryStore(const TFixedAcquisitionMemoryStore &) = delete;
  TFixedAcquisitionMemoryStore &operator=(const TFixedAcquisitionMemoryStore &) = delete;

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override;
  void ImageDropped(uint32_t image, uint32_t parImage) override;
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override;
  bool CopyImage(uint32_t image, T *dest) override;
  void Reset() override { count_.store(0, std::memory_order_release); }
  bool IsAllocated() override { return allocator_ && allocator_->IsAllocated(); }
  T *GetImage(uint32_t image) override;
  void ReleaseImage(uint32_t) override {}
  bool IsImageSettled(uint32_t image) override;
  uint32_t GetImageSize() override { return allocator_ ? allocator_->GetImageSize() : 0; }
  uint32_t GetCapacity() override { return allocator_ ? allocator_->GetCapacity() : 0; }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override;

 private:
  // The place of an image the host may read: accepted (below count) and inside the series.
  T *ReadableSlot(uint32_t image, uint32_t count);

  TAcquisitionMemoryStoreListener *listener_;
  TAcquisitionMemoryStoreAllocator<T> *allocator_;
  std::atomic<uint32_t> count_{0};  // highest image accepted + 1
};

extern template class TFixedAcquisitionMemoryStore<uint16_t>;
extern template class TFixedAcquisitionMemoryStore<uint32_t>;
