// A ring of image slots as the device sees it: it is told how many frames have arrived so far.
#pragma once

#include <cstdint>

class TCircularBuffer {
 public:
  virtual ~TCircularBuffer() = default;

  // Frames delivered so far in this acquisition. Called on the device's event thread.
  virtual void SetTotalImages(uint32_t totalFrames) = 0;
  virtual bool IsAllocated() = 0;
  virtual void Reset() = 0;
  virtual uint32_t GetNumberSlots() = 0;
  virtual uint32_t GetImagesPerSlot() = 0;
};
