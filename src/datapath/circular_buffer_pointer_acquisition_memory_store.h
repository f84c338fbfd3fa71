// A store that copies nothing: it answers from the ring's slots while they still hold the image.
// Threads: ImageReady/ImageDropped on the device's event thread; the reads on a host thread at the
// same time. count and the valid flags are atomic; the slots are the device's frame memory, read
// through TSharedFrameMemory, so a copy may return an image that the camera is overwriting. A
// pointer from GetImage points into that memory and may change under its reader.
// SetSlots runs on the host's thread while the path is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_listener.h"

template <class T>
class TCircularBufferPointerAcquisitionMemoryStore : public TAcquisitionMemoryStore<T> {
 public:
  TCircularBufferPointerAcquisitionMemoryStore(TAcquisitionMemoryStoreListener *listener, uint32_t pixelsPerImage)
      : listener_(listener), pixelsPerImage_(pixelsPerImage) {}

  // Points slot k at base + k * stride for k below slotCount, every flag clear. Only once: a store
  // that already has its slots keeps them. Throws std::bad_alloc.
  void SetSlots(T *base, uint32_t slotCount, uint32_t stride);
  bool HasSlots() const { return slots_ != nullptr; }

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override;
  void ImageDropped(uint32_t image, uint32_t parImage) override;
  // Of a range longer than the slots, the listener hears of the newest slotCount images only.
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override;
  bool CopyImage(uint32_t image, T *dest) override;
  void Reset() override;
  bool IsAllocated() override { return true; }
  T *GetImage(uint32_t image) override;
  void ReleaseImage(uint32_t) override {}
  uint32_t GetImageSize() override { return pixelsPerImage_; }
  uint32_t GetCapacity() override { return slotCount_; }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override;

 private:
  void Mark(uint32_t image, uint32_t parImage, bool valid);
  T *ValidSlot(uint32_t image);

  TAcquisitionMemoryStoreListener *listener_;
  uint32_t slotCount_ = 0;
  std::unique_ptr<T *[]> slots_;
  std::unique_ptr<std::atomic<uint8_t>[]> valid_;
  std::atomic<uint32_t> count_{0};
  uint32_t pixelsPerImage_;
};

extern template class TCircularBufferPointerAcquisitionMemoryStore<uint16_t>;
extern template class TCircularBufferPointerAcquisitionMemoryStore<uint32_t>;
