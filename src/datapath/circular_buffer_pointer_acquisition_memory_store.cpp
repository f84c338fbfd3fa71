/*
 * Answers image reads straight from a table of ring slot pointers, taking the image number modulo
 * the slot count and keeping a valid flag per slot. Arrivals and drops both end in Mark, which
 * updates the count and the flag and then tells the listener; reads go through ValidSlot. SetSlots
 * has to come first: until then marks are ignored and reads find nothing.
 */
#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"

#include "datapath/shared_frame_memory.h"

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::SetSlots(T *base, uint32_t slotCount, uint32_t stride) {
  if (slots_ || !base) return;
  // Both arrays are built before a member changes, so a failed allocation leaves the store without
  // slots and SetSlots can be called again.
  auto slots = std::make_unique<T *[]>(slotCount);
  auto valid = std::make_unique<std::atomic<uint8_t>[]>(slotCount);
  for (uint32_t k = 0; k < slotCount; ++k) {
    // Widened first, because k * stride could wrap in 32 bits.
    slots[k] = base + size_t(k) * stride;
    valid[k].store(0, std::memory_order_relaxed);
  }
  slots_ = std::move(slots);
  valid_ = std::move(valid);
  slotCount_ = slotCount;
}

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::Mark(uint32_t image, uint32_t parImage, bool valid) {
  if (!slots_ || slotCount_ == 0) return;
  count_.store(image + 1, std::memory_order_release);
  valid_[image % slotCount_].store(valid ? 1 : 0, std::memory_order_release);
  // Told last, so a listener that reads the image back finds the count and flag already set.
  if (listener_) listener_->NotifyImage(image, parImage);
}

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::ImageReady(uint32_t image, uint32_t parImage, T *) {
  Mark(image, parImage, true);
}

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::ImageDropped(uint32_t image, uint32_t parImage) {
  Mark(image, parImage, false);
}

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) {
  if (!slots_ || slotCount_ == 0 || first > last) return;
  // Only the range's newest slotCount images have slots to stand for: they leave the count and the
  // flags as the whole range would, and the listener hears of them alone.
  const uint32_t from = last - first >= slotCount_ ? last - slotCount_ + 1 : first;
  for (uint32_t n = from;; ++n) {
    Mark(n, parImage, false);
    if (n == last) break;
  }
}

template <class T>
void TCircularBufferPointerAcquisitionMemoryStore<T>::Reset() {
  count_.store(0, std::memory_order_release);
  for (uint32_t k = 0; slots_ && k < slotCount_; ++k) valid_[k].store(0, std::memory_order_release);
}

template <class T>
T *TCircularBufferPointerAcquisitionMemoryStore<T>::ValidSlot(uint32_t image) {
  if (!slots_ || slotCount_ == 0) return nullptr;
  const uint32_t count = count_.load(std::memory_order_acquire);
  // With 4 slots and a count of 6, images 0 and 1 are refused. The first test keeps the
  // subtraction from wrapping below zero.
  if (count > slotCount_ && image < count - slotCount_) return nullptr;  // the slot has been reused
  if (!valid_[image % slotCount_].load(std::memory_order_acquire)) return nullptr;
  return slots_[image % slotCount_];
}

template <class T>
bool TCircularBufferPointerAcquisitionMemoryStore<T>::CopyImage(uint32_t image, T *dest) {
  const T *slot = dest ? ValidSlot(image) : nullptr;
  if (!slot) return false;
  TSharedFrameMemory::Load(dest, slot, pixelsPerImage_);
  return true;
}

template <class T>
T *TCircularBufferPointerAcquisitionMemoryStore<T>::GetImage(uint32_t image) {
  return ValidSlot(image);
}

template <class T>
uint32_t TCircularBufferPointerAcquisitionMemoryStore<T>::GetValidRange(uint32_t *first, uint32_t *last) {
  const uint32_t count = count_.load(std::memory_order_acquire);
  // The range counts from 1: 4 slots and a count of 6 give 3 to 6, which are images 2 to 5
  // elsewhere in this class. An empty store gives 1 to 0.
  if (first) *first = count <= slotCount_ ? 1 : count - slotCount_ + 1;
  if (last) *last = count;
  return count;
}

template class TCircularBufferPointerAcquisitionMemoryStore<uint16_t>;
template class TCircularBufferPointerAcquisitionMemoryStore<uint32_t>;
