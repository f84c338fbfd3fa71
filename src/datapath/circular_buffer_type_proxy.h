// A ring proxy with typed access to the newest image, for the controller's copy routines.
// Threads: as TCircularBufferProxy; the copies run on a host thread while frames arrive.
#pragma once

#include <cstdint>

#include "datapath/circular_buffer_proxy.h"
#include "datapath/circular_buffer_type.h"

template <class T>
class TCircularBufferTypeProxy : public TCircularBufferProxy {
 public:
  explicit TCircularBufferTypeProxy(TCircularBufferType<T> *ring = nullptr) : TCircularBufferProxy(ring), typedRing_(ring) {}

  // The newest image of the ring into dest (pixels per image of the ring); 0, or 1 without writing
  // when the ring has received no frame or there is no ring. 32-bit pixels saturate at 65,535.
  int CopyMostRecentImage16(uint16_t *dest) const {
    TCircularBufferType<T> *ring = typedRing_.load(std::memory_order_acquire);
    return ring ? ring->CopyMostRecentTo16(dest) : 1;
  }
  int CopyMostRecentImage32(uint32_t *dest) const {
    TCircularBufferType<T> *ring = typedRing_.load(std::memory_order_acquire);
    return ring ? ring->CopyMostRecentTo32(dest) : 1;
  }

  TCircularBufferType<T> *GetTypedRing() const { return typedRing_.load(std::memory_order_acquire); }
  void SetTypedRing(TCircularBufferType<T> *ring) {
    typedRing_.store(ring, std::memory_order_release);
    SetRing(ring);
  }

 private:
  std::atomic<TCircularBufferType<T> *> typedRing_;  // not owned
};
