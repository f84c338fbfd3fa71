// Heap blocks of about half a megabyte (or one image, when an image is larger) for the whole
// series, so that nothing is allocated while frames arrive; their pages are mapped as they are
// allocated when the series fits the free memory. Built and freed on the host's thread;
// GetImage may run on any thread once allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datapath/acquisition_memory_store_allocator.h"

template <class T>
class TInternalAcquisitionMemoryStoreAllocator : public TAcquisitionMemoryStoreAllocator<T> {
 public:
  // Images smaller than this many bytes are packed several to a block.
  static constexpr uint32_t kBlockBytes = 524280;

  TInternalAcquisitionMemoryStoreAllocator(uint32_t pixelsPerImage, uint32_t capacity);
  ~TInternalAcquisitionMemoryStoreAllocator() override { Free(); }
  TInternalAcquisitionMemoryStoreAllocator(const TInternalAcquisitionMemoryStoreAllocator &) = delete;
  TInternalAcquisitionMemoryStoreAllocator &operator=(const TInternalAcquisitionMemoryStoreAllocator &) = delete;

  bool Allocate() override;
  void Free() override;
  bool IsAllocated() override { return blocks_ != nullptr; }
  T *GetImage(uint32_t image) override;
  uint32_t GetImageSize() override { return pixelsPerImage_; }
  uint32_t GetCapacity() override { return capacity_; }

  uint32_t GetImagesPerBlock() const { return imagesPerBlock_; }
  uint32_t GetBlockCount() const { return blockCount_; }

 private:
  T **blocks_ = nullptr;
  uint32_t pixelsPerImage_;
  uint32_t pixelsPerBlock_;
  uint32_t imagesPerBlock_ = 1;
  uint32_t blockCount_;
  uint32_t capacity_;
};

extern template class TInternalAcquisitionMemoryStoreAllocator<uint16_t>;
extern template class TInternalAcquisitionMemoryStoreAllocator<uint32_t>;
