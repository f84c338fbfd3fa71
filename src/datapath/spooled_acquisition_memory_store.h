// A store that hands every complete image to a spooler chain and reads images back through it,
// with a three-entry cache in front for GetImage.
// Threads: ImageReady/ImageDropped (and the spooler's SaveImage/Finish) on the device's event
// thread; the reads on host threads. The cache is touched only by the reads and is guarded by
// cacheLock_; the spooler chain does its own locking.
#pragma once

#include <cstdint>
#include <memory>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_listener.h"
#include "datapath/legacy_spooler.h"
#include "platform/critical_section.h"

template <class T>
class TSpooledAcquisitionMemoryStore : public TAcquisitionMemoryStore<T> {
 public:
  static constexpr uint32_t kCacheSize = 3;

  // The spooler (not owned) belongs to the manager. Throws std::bad_alloc.
  TSpooledAcquisitionMemoryStore(uint32_t capacity, uint32_t pixelsPerImage, TLegacySpooler<T> *spooler,
                                 uint32_t imagesPerSlot, TAcquisitionMemoryStoreListener *listener);

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override;
  void ImageDropped(uint32_t image, uint32_t parImage) override;
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override;
  bool CopyImage(uint32_t image, T *dest) override;
  void Reset() override;
  bool IsAllocated() override { return true; }
  T *GetImage(uint32_t image) override;
  void ReleaseImage(uint32_t image) override;
  uint32_t GetImageSize() override { return pixelsPerImage_; }
  uint32_t GetCapacity() override { return capacity_; }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override;

  // Locks held on the cache entries that hold `image` (-1 for an entry never filled), for tests.
  int32_t GetLockCount(uint32_t entry) const;

 private:
  struct Entry {
    std::unique_ptr<T[]> pixels;
    uint32_t image = 0;
    int32_t lockCount = -1;  // -1 never filled, 0 filled and unlocked, above 0 locked by that many
  };

  Entry cache_[kCacheSize];
  mutable TCriticalSection cacheLock_;  // guards cache_
  uint32_t capacity_;
  uint32_t imagesPerSlot_;
  TLegacySpooler<T> *spooler_;
  TAcquisitionMemoryStoreListener *listener_;
  uint32_t pixelsPerImage_;
};

extern template class TSpooledAcquisitionMemoryStore<uint16_t>;
extern template class TSpooledAcquisitionMemoryStore<uint32_t>;
