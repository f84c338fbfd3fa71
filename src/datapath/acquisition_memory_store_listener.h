// Told of every image a store accepts, ready or dropped. Micro derives from it. Called on the
// device's event thread.
#pragma once

#include <cstdint>

class TAcquisitionMemoryStoreListener {
 public:
  virtual void NotifyImage(uint32_t image, uint32_t parImage) = 0;
  virtual ~TAcquisitionMemoryStoreListener() = default;
};
