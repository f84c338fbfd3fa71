// Receives one callback per image from a ring: ready (pixels still in the slot) or dropped (the slot
// was already reused). `image` counts from 0 since the ring was last reset; `parImage` is the highest
// partial image (frame of the slot) received so far. Called on the device's event thread.
#pragma once

#include <cstdint>

template <class T>
class TCircularBufferListener {
 public:
  virtual void ImageReady(uint32_t image, uint32_t parImage, T *pixels) = 0;
  virtual void ImageDropped(uint32_t image, uint32_t parImage) = 0;
  virtual ~TCircularBufferListener() = default;
};
