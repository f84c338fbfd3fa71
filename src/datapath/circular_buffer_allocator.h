// The frame memory that a device lends to the circular image buffer. Device derives from it; the
// ring reaches it through TCircBufAllocatorIF. Called on the host's thread while a ring is built or
// released, never during an acquisition.
#pragma once

#include <cstdint>

class TCircularBufferAllocator {
 public:
  virtual ~TCircularBufferAllocator() = default;

  // *out = the start of the whole frame memory when `pixels` pixels of the width fit in it, else
  // null. The memory stays the device's.
  virtual void AllocateFrames16(uint16_t **out, uint32_t pixels) = 0;
  virtual void AllocateFrames32(uint32_t **out, uint32_t pixels) = 0;
  virtual void ReleaseFrames16(uint16_t *memory) = 0;
  virtual void ReleaseFrames32(uint32_t *memory) = 0;
  // *out = frame-memory size in whole megabytes (1,048,576 bytes); the result is a status code.
  virtual uint32_t GetBufferSizeMB(uint32_t *out) = 0;
};
