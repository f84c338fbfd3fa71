/*
 * Runs a routine object from an untyped thread argument and turns whatever it throws into a log
 * line.
 */
#include "core/nivra_work_thread_routine.h"

#include <exception>

#include "core/log.h"

namespace NivraUtility {

uint32_t TNivraWorkThreadRoutine::ThreadProc(void *routine) {
  if (!routine) return 0;
  try {
    // The cast adjusts nothing, so the pointer must have been passed as a TNivraWorkThreadRoutine
    // pointer.
    static_cast<TNivraWorkThreadRoutine *>(routine)->Run();
  } catch (const std::exception &e) {
    LOG_ERROR("ThreadProc - routine ended with an exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("ThreadProc - routine ended with an exception");
  }
  return 0;
}

}  // namespace NivraUtility
