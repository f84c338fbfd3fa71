#include "datapath/internal_acquisition_memory_store_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "core/time_utils.h"

namespace {

// Maps every page of the block now, while the acquisition is prepared, and not on the first frame
// written into it (a fault per page per frame at the head's rate). A series larger than the free memory is left to be mapped as it fills, so
// that preparing it never makes the machine swap or the process be killed.
template <class T>
void TouchPages(T *block, size_t pixels, size_t pageBytes) {
  if (!pixels) return;
  // The kernel maps the whole pages inside the block in one call where it can; what it cannot
  // (an older kernel, the partial pages at the ends) is touched pixel by pixel, a page apart.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block), end = begin + pixels * sizeof(T);
  const uintptr_t first = (begin + pageBytes - 1) / pageBytes * pageBytes, last = end / pageBytes * pageBytes;
  size_t to = pixels, from = pixels;  // touched: [0, to) and [from, pixels)
#ifdef MADV_POPULATE_WRITE
  if (first < last && madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE) == 0) {
    from = (last - begin) / sizeof(T);
    to = (first - begin + sizeof(T) - 1) / sizeof(T);
  }
#endif
  const size_t step = pageBytes / sizeof(T) ? pageBytes / sizeof(T) : 1;
  volatile T *p = block;
  for (size_t i = 0; i < to; i += step) p[i] = T{};
  if (to) p[to - 1] = T{};
  for (size_t i = from; i < pixels; i += step) p[i] = T{};
  p[pixels - 1] = T{};
}

}  // namespace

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
  const uint64_t bytes = uint64_t(blockCount_) * pixelsPerBlock_ * sizeof(T);
  if (bytes < qpcam::GetAvailablePhysicalMemory()) {
    const long page = sysconf(_SC_PAGESIZE);
    for (uint32_t b = 0; b < blockCount_; ++b) TouchPages(table[b], pixelsPerBlock_, page > 0 ? size_t(page) : 4096);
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
