// Keeps the images of one acquisition for the host. The ring calls ImageReady/ImagesDropped on the
// device's event thread; the host reads with CopyImage, GetImage/ReleaseImage and GetValidRange on
// its own thread (under the API lock) at the same time. Image numbers count from 0; the valid range
// counts from 1, as the host does.
#pragma once

#include <cstdint>

#include "datapath/circular_buffer_listener.h"

template <class T>
class TAcquisitionMemoryStore : public TCircularBufferListener<T> {
 public:
  ~TAcquisitionMemoryStore() override = default;
  virtual bool CopyImage(uint32_t image, T *dest) = 0;
  virtual void Reset() = 0;
  virtual bool IsAllocated() = 0;
  // Valid until the matching ReleaseImage; null when the image is not available.
  virtual T *GetImage(uint32_t image) = 0;
  virtual void ReleaseImage(uint32_t image) = 0;
  // True when GetImage's pixels of the image can no longer change while the host reads them, so
  // that they may be read as plain memory; false when unsure.
  virtual bool IsImageSettled(uint32_t) { return false; }
  virtual uint32_t GetImageSize() = 0;
  virtual uint32_t GetCapacity() = 0;
  // first and last retrievable image, inclusive, counted from 1; returns last.
  virtual uint32_t GetValidRange(uint32_t *first, uint32_t *last) = 0;
};
