// The device's frame memory as the store library reaches it: every operation goes through the
// data-path callback with the device as its target. Host thread only (rings are built and released
// between acquisitions).
#pragma once

#include "datapath/circular_buffer_allocator.h"
#include "datapath/data_path_callback.h"

class TCircBufAllocatorIF : public TCircularBufferAllocator {
 public:
  TCircBufAllocatorIF(TDataPathCallback callback, TCircularBufferAllocator *device) : callback_(callback), device_(device) {}

  void AllocateFrames16(uint16_t **out, uint32_t pixels) override;
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override;
  void ReleaseFrames16(uint16_t *memory) override;
  void ReleaseFrames32(uint32_t *memory) override;
  uint32_t GetBufferSizeMB(uint32_t *out) override;

  TCircularBufferAllocator *GetContext() const { return device_; }

 private:
  uint32_t Send(uint32_t kind, DataPathMessage &m) const { return callback_ ? callback_(kind, &m) : 0; }

  TDataPathCallback callback_;
  TCircularBufferAllocator *device_;  // not owned
};
