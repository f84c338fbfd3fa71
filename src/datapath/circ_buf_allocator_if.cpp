/*
 * Turns each frame-memory call into a message that names the device as target and is passed to the
 * callback. The same message carries the reply, so results are read from its fields after Send.
 */
#include "datapath/circ_buf_allocator_if.h"

void TCircBufAllocatorIF::AllocateFrames16(uint16_t **out, uint32_t pixels) {
  DataPathMessage m;
  m.allocatorTarget = device_;
  m.number1 = pixels;
  Send(kDataPathAllocateFrames16, m);
  if (out) *out = m.frames16;
}

void TCircBufAllocatorIF::AllocateFrames32(uint32_t **out, uint32_t pixels) {
  DataPathMessage m;
  m.allocatorTarget = device_;
  m.number1 = pixels;
  Send(kDataPathAllocateFrames32, m);
  if (out) *out = m.frames32;
}

void TCircBufAllocatorIF::ReleaseFrames16(uint16_t *memory) {
  DataPathMessage m;
  m.allocatorTarget = device_;
  m.frames16 = memory;
  Send(kDataPathReleaseFrames16, m);
}

void TCircBufAllocatorIF::ReleaseFrames32(uint32_t *memory) {
  DataPathMessage m;
  m.allocatorTarget = device_;
  m.frames32 = memory;
  Send(kDataPathReleaseFrames32, m);
}

uint32_t TCircBufAllocatorIF::GetBufferSizeMB(uint32_t *out) {
  DataPathMessage m;
  m.allocatorTarget = device_;
  uint32_t result = Send(kDataPathGetBufferSizeMB, m);
  // Here number1 is the reply, not an input. Without a callback it keeps its initial value and the
  // status is 0.
  if (out) *out = m.number1;
  return result;
}
