// A std::thread that runs its body at a Windows-style priority code, mapped to a nice value of the
// new thread. Best effort: a refused raise is ignored, and real-time scheduling is never used (a
// real-time thread that polls without sleeping would starve the machine).
#pragma once

#include <functional>
#include <thread>

namespace platform {

// The Windows thread priority codes the system uses (time-critical comes as 3 and as 15).
enum ThreadPriorityCode : int {
  kPriorityIdle = -15,
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
  kPriorityTimeCritical = 3,
  kPriorityTimeCriticalWin = 15,
};

struct PriorityNice {
  int code;
  int nice;
};
// Time-critical asks for the strongest nice there is; without the privilege the thread gets the
// strongest its RLIMIT_NICE allows.
inline constexpr PriorityNice kPriorityNiceTable[] = {
    {kPriorityIdle, 19},        {kPriorityLowest, 10},         {kPriorityBelowNormal, 5},
    {kPriorityNormal, 0},       {kPriorityAboveNormal, -5},    {kPriorityHighest, -10},
    {kPriorityTimeCritical, -20}, {kPriorityTimeCriticalWin, -20},
};

// False for a code outside the table (such a code leaves the priority as it is).
bool NiceForPriorityCode(int code, int &nice);
// Applies the code to the calling thread only. False when the code is unknown or the nice value
// asked for was refused (the thread may still have been raised as far as it may go).
bool SetCurrentThreadPriority(int code);

// Owned by one thread: Start, Join and Detach are not called concurrently on one object.
class Thread {
 public:
  Thread() = default;
  // Joins a thread that was neither joined nor detached: owners end the body first, or Detach.
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Starts the body on a new thread at the priority code. False when a thread already runs here or
  // the system refused a new one; the body then never runs.
  bool Start(std::function<void()> body, int priorityCode = kPriorityNormal);
  bool Joinable() const { return thread_.joinable(); }
  std::thread::id Id() const { return thread_.get_id(); }
  void Join();
  void Detach();

 private:
  std::thread thread_;
};

}  // namespace platform
