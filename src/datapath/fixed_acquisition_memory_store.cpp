#include "datapath/fixed_acquisition_memory_store.h"

#include <cstring>

#include "datapath/shared_frame_memory.h"

template <class T>
TFixedAcquisitionMemoryStore<T>::TFixedAcquisitionMemoryStore(TAcquisitionMemoryStoreListener *listener,
                                                              TAcquisitionMemoryStoreAllocator<T> *allocator,
                                                              uint32_t imagesPerSlot)
    : listener_(listener), allocator_(allocator), imagesPerSlot_(imagesPerSlot ? imagesPerSlot : 1) {
  if (allocator_) allocator_->Allocate();
}

template <class T>
TFixedAcquisitionMemoryStore<T>::~TFixedAcquisitionMemoryStore() {
  if (allocator_) allocator_->Free();
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::Reset() {
  summing_.store(nullptr, std::memory_order_release);
  settled_.store(0, std::memory_order_release);
  count_.store(0, std::memory_order_release);
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::Settle(uint32_t image) {
  // settled first: a reader that sees summing_ change looks at settled again.
  settled_.store(image + 1, std::memory_order_release);
  summing_.store(nullptr, std::memory_order_release);
}

template <class T>
void TFixedAcquisitionMemoryStore<T>::ImageReady(uint32_t image, uint32_t parImage, T *pixels) {
  if (!pixels || image >= GetCapacity() || !IsAllocated()) return;
  T *slot = allocator_->GetImage(image);
  if (!slot) return;
  const size_t n = allocator_->GetImageSize();
  // Only this thread writes count and settled, and the slots unless the device keeps its frames
  // in them. The ring's pixels are the device's frame memory, which the device may be writing
  // again: they are read as shared memory.
  if (kept_.load(std::memory_order_acquire)) {
    // The frame is in the slot already, stored there by the device. A slot is written once per
    // acquisition, so it settles as it is.
    if (image + 1 > settled_.load(std::memory_order_relaxed)) Settle(image);
  } else if (parImage + 1 < imagesPerSlot_ && image >= settled_.load(std::memory_order_relaxed)) {
    // A partial image is not copied: the host reads it in the ring until it is complete.
    summing_.store(pixels, std::memory_order_release);
  } else {
    if (image < settled_.load(std::memory_order_relaxed))
      TSharedFrameMemory::Copy(slot, pixels, n);  // reported again: the host may be reading the slot
    else
      TSharedFrameMemory::Load(slot, pixels, n);  // nobody reads the slot before it is settled
    if (image + 1 > settled_.load(std::memory_order_relaxed)) Settle(image);
  }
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
    // A dropped image keeps what its slot held; it changes no more.
    if (n + 1 > settled_.load(std::memory_order_relaxed)) Settle(n);
    count_.store(n + 1, std::memory_order_release);
    if (listener_) listener_->NotifyImage(n, parImage);
    if (n == top) break;
  }
}

template <class T>
bool TFixedAcquisitionMemoryStore<T>::KeepFrames(bool keep) {
  // A partial image is summed in the ring: only images of one frame can be kept.
  const bool kept = keep && imagesPerSlot_ == 1 && IsAllocated();
  kept_.store(kept, std::memory_order_release);
  return kept;
}

template <class T>
T *TFixedAcquisitionMemoryStore<T>::KeptSlot(uint32_t image) {
  // Images past the capacity go through the ring, as the store ignores them.
  if (!kept_.load(std::memory_order_acquire) || image >= GetCapacity()) return nullptr;
  return allocator_->GetImage(image);
}

template <class T>
T *TFixedAcquisitionMemoryStore<T>::Readable(uint32_t image, uint32_t count, bool *settled) {
  *settled = false;
  // Images not yet accepted may be written by the event thread at any moment (and hold a previous
  // acquisition's pixels): they are not handed out.
  if (image >= count || image >= GetCapacity() || !IsAllocated()) return nullptr;
  if (image < settled_.load(std::memory_order_acquire)) {
    *settled = true;
    return allocator_->GetImage(image);
  }
  // The one image still being summed. The event thread settles an image before it moves on to the
  // next one: when summing_ changed meanwhile, settled has too.
  T *summing = summing_.load(std::memory_order_acquire);
  *settled = image < settled_.load(std::memory_order_acquire);
  return summing && !*settled ? summing : allocator_->GetImage(image);
}

template <class T>
bool TFixedAcquisitionMemoryStore<T>::CopyImage(uint32_t image, T *dest) {
  if (!dest) return false;
  bool settled = false;
  const T *pixels = Readable(image, count_.load(std::memory_order_acquire), &settled);
  if (!pixels) return false;
  const size_t n = allocator_->GetImageSize();
  if (settled)
    std::memcpy(dest, pixels, n * sizeof(T));
  else
    TSharedFrameMemory::Load(dest, pixels, n);
  return true;
}

template <class T>
T *TFixedAcquisitionMemoryStore<T>::GetImage(uint32_t image) {
  bool settled = false;
  return Readable(image, count_.load(std::memory_order_acquire), &settled);
}

template <class T>
bool TFixedAcquisitionMemoryStore<T>::IsImageSettled(uint32_t image) {
  return image < settled_.load(std::memory_order_acquire) && image < count_.load(std::memory_order_acquire);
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
