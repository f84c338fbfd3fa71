// The stable frame listener that the controller hands to the device: it forwards the frame counts
// to the acquisition's active ring, or ignores them while there is none.
// Threads: SetTotalImages on the device's event thread; SetRing on the host's thread between
// acquisitions (the ring pointer is atomic, so a detached proxy is safe to call at any time).
#pragma once

#include <atomic>

#include "datapath/circular_buffer.h"

class TCircularBufferProxy : public TCircularBuffer {
 public:
  explicit TCircularBufferProxy(TCircularBuffer *ring = nullptr) : ring_(ring) {}

  void SetTotalImages(uint32_t total) override {
    if (TCircularBuffer *ring = ring_.load(std::memory_order_acquire)) ring->SetTotalImages(total);
  }
  bool IsAllocated() override { return true; }
  void Reset() override {}
  uint32_t GetNumberSlots() override {
    TCircularBuffer *ring = ring_.load(std::memory_order_acquire);
    return ring ? ring->GetNumberSlots() : 0;
  }
  // The device sees one frame per slot whatever the ring groups.
  uint32_t GetImagesPerSlot() override { return 1; }
  bool KeepFrames(uint64_t entries, uint32_t entryBytes) override {
    TCircularBuffer *ring = ring_.load(std::memory_order_acquire);
    return ring && ring->KeepFrames(entries, entryBytes);
  }
  void *KeptSlot(uint32_t image) override {
    TCircularBuffer *ring = ring_.load(std::memory_order_acquire);
    return ring ? ring->KeptSlot(image) : nullptr;
  }

  TCircularBuffer *GetRing() const { return ring_.load(std::memory_order_acquire); }
  void SetRing(TCircularBuffer *ring) { ring_.store(ring, std::memory_order_release); }

 private:
  std::atomic<TCircularBuffer *> ring_;  // not owned
};
