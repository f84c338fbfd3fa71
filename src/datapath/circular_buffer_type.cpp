#include "datapath/circular_buffer_type.h"

#include <cstring>
#include <type_traits>

#include "datapath/shared_frame_memory.h"

namespace {

// Slot starts stay 32-bit aligned: 16-bit images are padded to an even pixel count.
template <class T>
uint64_t StrideFor(uint32_t pixelsPerImage) {
  if constexpr (sizeof(T) == 2) return (uint64_t(pixelsPerImage) + 1) & ~uint64_t(1);
  return pixelsPerImage;
}

}  // namespace

template <class T>
TCircularBufferType<T>::TCircularBufferType(TCircularBufferListener<T> *listener, TCircularBufferAllocator *allocator,
                                            uint32_t pixelsPerImage, uint32_t imagesPerSlot)
    : pixelsPerImage_(pixelsPerImage),
      slotStride_(0),
      // A slot of no frames would divide by zero; the controller never asks for fewer than one.
      imagesPerSlot_(imagesPerSlot ? imagesPerSlot : 1),
      listener_(listener),
      allocator_(allocator) {
  uint64_t stride = StrideFor<T>(pixelsPerImage);
  if (stride > UINT32_MAX || !allocator_) return;
  slotStride_ = uint32_t(stride);
  uint32_t mb = 0;  // stays 0 when the device does not answer
  (void)allocator_->GetBufferSizeMB(&mb);
  // In 64 bits: a frame memory of 4 GiB or more must not wrap to a tiny ring. The slot count is
  // capped so that the pixels asked for still fit the allocator's 32-bit count.
  uint64_t slotBytes = stride * sizeof(T);
  uint64_t slots = slotBytes ? (uint64_t(mb) * 1048576u) / slotBytes : 0;
  if (stride && slots > UINT32_MAX / stride) slots = UINT32_MAX / stride;
  slotCount_ = uint32_t(slots);
  uint32_t pixels = uint32_t(stride * slotCount_);
  if constexpr (std::is_same_v<T, uint16_t>)
    allocator_->AllocateFrames16(&buffer_, pixels);
  else
    allocator_->AllocateFrames32(&buffer_, pixels);
  if (!buffer_) return;
  for (uint32_t s = 0; s < slotCount_; ++s) std::memset(SlotStart(s), 0, size_t(pixelsPerImage_) * sizeof(T));
}

template <class T>
TCircularBufferType<T>::~TCircularBufferType() {
  if (!buffer_ || !allocator_) return;
  if constexpr (std::is_same_v<T, uint16_t>)
    allocator_->ReleaseFrames16(buffer_);
  else
    allocator_->ReleaseFrames32(buffer_);
}

template <class T>
T *TCircularBufferType<T>::SlotStart(uint32_t slot) const {
  return buffer_ + size_t(slot) * slotStride_;
}

template <class T>
void TCircularBufferType<T>::SetTotalImages(uint32_t total) {
  if (!buffer_) return;
  if (total == 0) {
    totalFrames_.store(0, std::memory_order_release);
    return;
  }
  const uint32_t first = totalFrames_.load(std::memory_order_relaxed) / imagesPerSlot_;
  const uint32_t last = (total - 1) / imagesPerSlot_;
  if (first <= last && listener_) {
    const uint32_t lastPart = imagesPerSlot_ - 1;
    if (slotCount_ == 0) {
      listener_->ImagesDropped(first, last, lastPart);  // with no slot at all every image is gone
    } else {
      // The oldest image still in the ring once image `last` is written. The images before it go as
      // one range, so a report costs at most the slot count, whatever total the device reported.
      const uint32_t lowest = last < slotCount_ ? 0 : last - slotCount_ + 1;
      if (first < lowest) listener_->ImagesDropped(first, lowest - 1, lastPart);
      for (uint32_t n = first < lowest ? lowest : first;; ++n) {
        listener_->ImageReady(n, n == last ? (total - 1) % imagesPerSlot_ : lastPart, SlotStart(n % slotCount_));
        if (n == last) break;  // `last` may be the largest u32
      }
    }
  }
  totalFrames_.store(total, std::memory_order_release);
}

template <class T>
bool TCircularBufferType<T>::KeepFrames(uint64_t entries, uint32_t entryBytes) {
  if (!listener_) return false;
  // Only frames that are whole images of the ring's pixels, one per slot, can skip the slot.
  const bool fits = entries != 0 && entries == pixelsPerImage_ && entryBytes == sizeof(T) && imagesPerSlot_ == 1;
  return listener_->KeepFrames(fits);
}

template <class T>
template <class U>
int TCircularBufferType<T>::CopyMostRecent(U *dest) const {
  const uint32_t total = totalFrames_.load(std::memory_order_acquire);
  if (!buffer_ || total == 0 || slotCount_ == 0 || !dest) return 1;
  // A kept frame never went through its slot: the newest image is where it is kept.
  const uint32_t newest = (total - 1) / imagesPerSlot_;
  const T *kept = listener_ ? listener_->KeptSlot(newest) : nullptr;
  const T *src = kept ? kept : SlotStart(newest % slotCount_);
  if constexpr (std::is_same_v<T, U>) {
    TSharedFrameMemory::Load(dest, src, pixelsPerImage_);
  } else {
    // 32 to 16 bits saturates: a bright pixel must never read back dim.
    for (uint32_t p = 0; p < pixelsPerImage_; ++p) {
      const T v = TSharedFrameMemory::LoadPixel(src + p);
      if constexpr (sizeof(U) < sizeof(T)) {
        dest[p] = v > T(0xFFFF) ? U(0xFFFF) : U(v);
      } else {
        dest[p] = U(v);
      }
    }
  }
  return 0;
}

template class TCircularBufferType<uint16_t>;
template class TCircularBufferType<uint32_t>;
// The member template is not instantiated with its class; the inline callers in the header need all four.
template int TCircularBufferType<uint16_t>::CopyMostRecent<uint16_t>(uint16_t *) const;
template int TCircularBufferType<uint16_t>::CopyMostRecent<uint32_t>(uint32_t *) const;
template int TCircularBufferType<uint32_t>::CopyMostRecent<uint16_t>(uint16_t *) const;
template int TCircularBufferType<uint32_t>::CopyMostRecent<uint32_t>(uint32_t *) const;
