#include "datapath/internal_acquisition_memory_store_allocator.h"

#include <new>

template <class T>
TInternalAcquisitionMemoryStoreAllocator<T>::TInternalAcquisitionMemoryStoreAllocator(uint32_t pixelsPerImage,
                                                                                      uint32_t capacity)
    : pixelsPerImage_(pixelsPerImage), pixelsPerBlock_(pixelsPerImage), blockCount_(capacity), capacity_(capacity) {
  // In 64 bits: a huge image must not wrap to a small byte count and be packed many to a block.
  const uint64_t imageBytes = uint64_t(pixelsPerImage) * sizeof(T);
  if (imageBytes > 0 && imageBytes < kBlockBytes) {
    imagesPerBlock_ = uint32_t((kBlockBytes + imageBytes - 1) / imageBytes);
    blockCount_ = uint32_t((uint64_t(capacity) + imagesPerBlock_ - 1) / imagesPerBlock_);
    pixelsPerBlock_ = imagesPerBlock_ * pixelsPerImage;
  }
}

template <class T>
bool TInternalAcquisitionMemoryStoreAllocator<T>::Allocate() {
  if (blocks_) return true;
  T **table = new (std::nothrow) T *[blockCount_]();
  if (!table) return false;
  for (uint32_t b = 0; b < blockCount_; ++b) {
    table[b] = new (std::nothrow) T[pixelsPerBlock_];
    if (!table[b]) {
      for (uint32_t k = 0; k < b; ++k) delete[] table[k];
      delete[] table;
      return false;
    }
  }
  blocks_ = table;
  return true;
}

template <class T>
void TInternalAcquisitionMemoryStoreAllocator<T>::Free() {
  if (!blocks_) return;
  for (uint32_t b = 0; b < blockCount_; ++b) delete[] blocks_[b];
  delete[] blocks_;
  blocks_ = nullptr;
}

template <class T>
T *TInternalAcquisitionMemoryStoreAllocator<T>::GetImage(uint32_t image) {
  if (image >= capacity_ || !blocks_) return nullptr;
  return blocks_[image / imagesPerBlock_] + size_t(image % imagesPerBlock_) * pixelsPerImage_;
}

template class TInternalAcquisitionMemoryStoreAllocator<uint16_t>;
template class TInternalAcquisitionMemoryStoreAllocator<uint32_t>;
