#include "datapath/fixed_acquisition_memory_store.h"

#include <cstring>

#include "datapath/shared_frame_memory.h"

template <class T>
TFixedAcquisitionMemoryStore<T>::TFixedAcquisitionMemoryStore(TAcquisitionMemoryStoreListener *listener,
                                                              TAcquisitionMemoryStoreAllocator<T> *allocator)
    : listener_(listener), allocator_(allocator) {
  if (allocator_) allocator_->Allocate();
}

template <class T>
TFixedAcquisitionMemoryStore<T>::~TFixedAcquisitionMemoryStore() {
  if (allocator_) allocator_->Free();
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::ImageReady(uint32_t image, uint32_t parImage, T *pixels) {
  if (!pixels || image >= GetCapacity() || !IsAllocated()) return;
  T *slot = allocator_->GetImage(image);
  if (!slot) return;
  const size_t n = allocator_->GetImageSize();
  // Only this thread writes count. The ring's pixels are the device's frame memory, which the
  // card may be writing again: they are read as shared memory. An image the host can already see
  // (a later partial report of it) is rewritten as shared memory; a new one is published below.
  if (image < count_.load(std::memory_order_relaxed))
    TSharedFrameMemory::Copy(slot, pixels, n);
  else
    TSharedFrameMemory::Load(slot, pixels, n);
  count_.store(image + 1, std::memory_order_release);
  if (listener_) listener_->NotifyImage(image, parImage);
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::ImageDropped(uint32_t image, uint32_t parImage) {
  ImagesDropped(image, image, parImage);
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) {
  const uint32_t capacity = GetCapacity();
  if (first > last || first >= capacity || !IsAllocated()) return;
  // Images beyond the series are ignored, so a range costs at most the series this store holds.
  const uint32_t top = last < capacity ? last : capacity - 1;
  for (uint32_t n = first;; ++n) {
    count_.store(n + 1, std::memory_order_release);
    if (listener_) listener_->NotifyImage(n, parImage);
    if (n == top) break;
  }
}

template <class T>
T *TFixedAcquisitionMemoryStore<T>::ReadableSlot(uint32_t image, uint32_t count) {
  // Images not yet accepted may be written by the event thread at any moment (and hold a previous
  // acquisition's pixels): they are not handed out.
  if (image >= count || image >= GetCapacity() || !IsAllocated()) return nullptr;
  return allocator_->GetImage(image);
}

template <class T>
bool TFixedAcquisitionMemoryStore<T>::CopyImage(uint32_t image, T *dest) {
  if (!dest) return false;
  const uint32_t count = count_.load(std::memory_order_acquire);
  const T *slot = ReadableSlot(image, count);
  if (!slot) return false;
  const size_t n = allocator_->GetImageSize();
  // Only the newest image can still be rewritten by a later partial report.
  if (image + 1 < count)
    std::memcpy(dest, slot, n * sizeof(T));
  else
    TSharedFrameMemory::Load(dest, slot, n);
  return true;
}

template <class T>
T *TFixedAcquisitionMemoryStore<T>::GetImage(uint32_t image) {
  return ReadableSlot(image, count_.load(std::memory_order_acquire));
}

template <class T>
bool TFixedAcquisitionMemoryStore<T>::IsImageSettled(uint32_t image) {
  // Only the newest image can still be rewritten by a later partial report.
  return image + 1 < count_.load(std::memory_order_acquire);
}

template <class T>
uint32_t TFixedAcquisitionMemoryStore<T>::GetValidRange(uint32_t *first, uint32_t *last) {
  const uint32_t count = count_.load(std::memory_order_acquire);
  if (first) *first = 1;
  if (last) *last = count;
  return count;
}

template class TFixedAcquisitionMemoryStore<uint16_t>;
template class TFixedAcquisitionMemoryStore<uint32_t>;
