// Memory for the images of a fixed store. Filled on the host's thread before an acquisition.
#pragma once

#include <cstdint>

template <class T>
class TAcquisitionMemoryStoreAllocator {
 public:
  virtual ~TAcquisitionMemoryStoreAllocator() = default;
  virtual bool Allocate() = 0;
  virtual void Free() = 0;
  virtual bool IsAllocated() = 0;
  // The place of image i, or null.
  virtual T *GetImage(uint32_t image) = 0;
  virtual uint32_t GetImageSize() = 0;
  virtual uint32_t GetCapacity() = 0;
};
