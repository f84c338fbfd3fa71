// The routines that the device transports and the temperature polling run on threads of their own.
// Their users start ThreadProc on a thread they own, passing the routine.
#pragma once

#include <cstdint>

namespace NivraUtility {

class TNivraWorkThreadRoutine {
 public:
  virtual ~TNivraWorkThreadRoutine() = default;
  virtual void Run() = 0;

  // Thread start routine: runs the routine's Run and answers 0. An exception from Run is logged
  // and ends only the routine, never the process.
  static uint32_t ThreadProc(void *routine);
};

}  // namespace NivraUtility
