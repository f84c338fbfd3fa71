// Handles of the camera indices: a number given out once per index for the life of the process
// (the index plus a counter that grows by 100), never cleared, not by ShutDown either.
// Thread-safe: HandleCounterLock guards the counter and the first store of a handle; the handles
// themselves are read without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/camera_table.h"
#include "platform/critical_section.h"

namespace qpcam {

class TCameraHandles {
 public:
  // The handle of a camera index below MaxCameras, made on the first request.
  int32_t GetOrCreate(uint32_t index);
  // 0 when the index has had no handle yet.
  int32_t HandleOf(uint32_t index) const;
  // Forgets every handle and the counter (tests only: handles otherwise live as long as the process).
  void ResetForTesting();

  static constexpr int32_t kHandleStep = 100;

 private:
  TCriticalSection HandleCounterLock;
  int32_t HandleCounter = 0;
  std::atomic<int32_t> CameraHandles[MaxCameras] = {};
};

// Created on first use and never destroyed.
TCameraHandles &CameraHandles();

}  // namespace qpcam
