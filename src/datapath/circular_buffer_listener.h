// Receives the images of a ring as they are reported: ready (pixels still in the slot) or dropped
// (the slot was already reused). `image` counts from 0 since the ring was last reset; `parImage` is
// the highest partial image (frame of the slot) received so far. Called on the device's event thread.
#pragma once

#include <cstdint>

template <class T>
class TCircularBufferListener {
 public:
  virtual void ImageReady(uint32_t image, uint32_t parImage, T *pixels) = 0;
  virtual void ImageDropped(uint32_t image, uint32_t parImage) = 0;
  // Images first to last (inclusive, first <= last), all gone, as if each were dropped in turn. One
  // call for any number of them: a corrupt frame count may skip four billion images, and the frame
  // thread must not spend seconds reporting them one by one.
  virtual void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) = 0;
  // Frames kept straight in the listener's own memory (see TCircularBuffer::KeepFrames): `keep`
  // asks for it (each frame one whole image of the ring's size), false gives it up. Answers whether
  // the frames of the acquisition now starting are kept. A kept image's ImageReady then finds its
  // pixels already in place.
  virtual bool KeepFrames(bool /*keep*/) { return false; }
  // The memory that holds image `image` for good while frames are kept, else null.
  virtual T *KeptSlot(uint32_t /*image*/) { return nullptr; }
  virtual ~TCircularBufferListener() = default;
};
