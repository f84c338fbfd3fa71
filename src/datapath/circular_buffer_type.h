// The circular image buffer: slots in the device's frame memory, one image per slot, imagesPerSlot
// frames (partial images) per image. It turns the device's running frame count into callbacks on its
// listener (the acquisition's store): one ready callback per image still in the ring, one dropped
// range for the images before them.
// Threads: SetTotalImages runs on the device's event thread; the newest-image copies on a host
// thread at the same time (totalFrames is atomic, slot pixels are read as shared memory); building,
// Reset and destruction on the host's thread between acquisitions.
#pragma once

#include <atomic>
#include <cstdint>

#include "datapath/circular_buffer.h"
#include "datapath/circular_buffer_allocator.h"
#include "datapath/circular_buffer_listener.h"

template <class T>
class TCircularBufferType : public TCircularBuffer {
 public:
  // Takes the slot memory from the allocator at once; neither listener nor allocator is owned.
  TCircularBufferType(TCircularBufferListener<T> *listener, TCircularBufferAllocator *allocator,
                      uint32_t pixelsPerImage, uint32_t imagesPerSlot);
  // Hands the slot memory back to the allocator.
  ~TCircularBufferType() override;
  TCircularBufferType(const TCircularBufferType &) = delete;
  TCircularBufferType &operator=(const TCircularBufferType &) = delete;

  void SetTotalImages(uint32_t total) override;
  bool IsAllocated() override { return buffer_ != nullptr; }
  void Reset() override { totalFrames_.store(0, std::memory_order_release); }
  uint32_t GetNumberSlots() override { return slotCount_; }
  uint32_t GetImagesPerSlot() override { return imagesPerSlot_; }
  bool KeepFrames(uint64_t entries, uint32_t entryBytes) override;
  void *KeptSlot(uint32_t image) override { return listener_ ? listener_->KeptSlot(image) : nullptr; }

  // The newest image as it stands (possibly still being written), widened or saturated to the
  // width of dest; 1 without writing when no frame has arrived or the ring has no slot, else 0.
  int CopyMostRecentTo32(uint32_t *dest) const { return CopyMostRecent(dest); }
  int CopyMostRecentTo16(uint16_t *dest) const { return CopyMostRecent(dest); }

  T *GetBuffer() const { return buffer_; }
  uint32_t GetPixelsPerImage() const { return pixelsPerImage_; }
  uint32_t GetSlotStride() const { return slotStride_; }
  uint32_t GetTotalFrames() const { return totalFrames_.load(std::memory_order_acquire); }
  T *SlotStart(uint32_t slot) const;

 private:
  template <class U>
  int CopyMostRecent(U *dest) const;

  T *buffer_ = nullptr;
  uint32_t pixelsPerImage_;
  uint32_t slotStride_;
  uint32_t slotCount_ = 0;
  uint32_t imagesPerSlot_;
  TCircularBufferListener<T> *listener_;
  TCircularBufferAllocator *allocator_;
  std::atomic<uint32_t> totalFrames_{0};
};

extern template class TCircularBufferType<uint16_t>;
extern template class TCircularBufferType<uint32_t>;
