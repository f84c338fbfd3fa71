#include "datapath/spooled_acquisition_memory_store.h"

#include <mutex>

template <class T>
TSpooledAcquisitionMemoryStore<T>::TSpooledAcquisitionMemoryStore(uint32_t capacity, uint32_t pixelsPerImage,
                                                                  TLegacySpooler<T> *spooler, uint32_t imagesPerSlot,
                                                                  TAcquisitionMemoryStoreListener *listener)
    : capacity_(capacity),
      imagesPerSlot_(imagesPerSlot ? imagesPerSlot : 1),
      spooler_(spooler),
      listener_(listener),
      pixelsPerImage_(pixelsPerImage) {
  for (Entry &e : cache_) e.pixels = std::make_unique<T[]>(pixelsPerImage_);
}

template <class T>
void TSpooledAcquisitionMemoryStore<T>::ImageReady(uint32_t image, uint32_t parImage, T *pixels) {
  if (image >= capacity_) return;
  if (parImage == imagesPerSlot_ - 1 && spooler_ && pixels) {
    (void)spooler_->SaveImage(image, pixels, pixelsPerImage_);  // a failed save leaves a gap in the spool
    if (image == capacity_ - 1) spooler_->Finish();
  }
  if (listener_) listener_->NotifyImage(image, parImage);
}

template <class T>
void TSpooledAcquisitionMemoryStore<T>::ImageDropped(uint32_t image, uint32_t parImage) {
  ImagesDropped(image, image, parImage);
}

template <class T>
void TSpooledAcquisitionMemoryStore<T>::ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) {
  if (first > last || first >= capacity_) return;
  // Images beyond the series are ignored, so a range costs at most the series length.
  const uint32_t top = last < capacity_ ? last : capacity_ - 1;
  for (uint32_t n = first; listener_; ++n) {
    listener_->NotifyImage(n, parImage);
    if (n == top) break;
  }
  // The series ends even when its last image was lost.
  if (top == capacity_ - 1 && parImage == imagesPerSlot_ - 1 && spooler_) spooler_->Finish();
}

template <class T>
void TSpooledAcquisitionMemoryStore<T>::Reset() {
  if (spooler_) spooler_->Reset();
  // A new series: what the cache holds is of the last one.
  std::lock_guard<TCriticalSection> hold(cacheLock_);
  for (Entry &e : cache_)
    if (e.lockCount == 0) e.lockCount = -1;
}

template <class T>
bool TSpooledAcquisitionMemoryStore<T>::CopyImage(uint32_t image, T *dest) {
  return spooler_ && dest && spooler_->LoadImage(image, dest, pixelsPerImage_);
}

template <class T>
T *TSpooledAcquisitionMemoryStore<T>::GetImage(uint32_t image) {
  std::lock_guard<TCriticalSection> hold(cacheLock_);
  T *hit = nullptr;
  for (Entry &e : cache_) {
    if (e.lockCount >= 0 && e.image == image) {
      ++e.lockCount;
      hit = e.pixels.get();
    }
  }
  if (hit || !spooler_) return hit;
  // A miss fills every unlocked entry with the image; locked entries are never reused.
  T *filled = nullptr;
  for (Entry &e : cache_) {
    if (e.lockCount > 0) continue;
    if (spooler_->LoadImage(image, e.pixels.get(), pixelsPerImage_)) {
      e.image = image;
      e.lockCount = 1;
      filled = e.pixels.get();
    } else {
      e.lockCount = -1;  // a failed load may have overwritten part of what the entry held
    }
  }
  return filled;
}

template <class T>
void TSpooledAcquisitionMemoryStore<T>::ReleaseImage(uint32_t image) {
  std::lock_guard<TCriticalSection> hold(cacheLock_);
  for (Entry &e : cache_)
    if (e.image == image && e.lockCount > 0) --e.lockCount;
}

template <class T>
int32_t TSpooledAcquisitionMemoryStore<T>::GetLockCount(uint32_t entry) const {
  std::lock_guard<TCriticalSection> hold(cacheLock_);
  return entry < kCacheSize ? cache_[entry].lockCount : -1;
}

template <class T>
uint32_t TSpooledAcquisitionMemoryStore<T>::GetValidRange(uint32_t *first, uint32_t *last) {
  const uint32_t n = spooler_ ? spooler_->GetNumberImages() : 0;
  if (first) *first = 1;
  if (last) *last = n;
  return n;
}

template class TSpooledAcquisitionMemoryStore<uint16_t>;
template class TSpooledAcquisitionMemoryStore<uint32_t>;
