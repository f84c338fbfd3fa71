// Exports of the header's "Trigger board" section.
#include "accessories/trigger_board_work.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "transport/usb_device_list.h"

// Of the three arguments only count is checked here; interval and width go on to ForceTriggers as
// given.
extern "C" QPCAM_API uint32_t TriggerBoard_ForceExtTrigger(int32_t count, int32_t interval, int32_t width) {
  using namespace qpcam;
  QPCAM_TRACE("Params: count[ %d ]  interval[ %d ]  width[ %d ]\n", count, interval, width);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    // A count of 0 passes; only negative counts are refused.
    if (count < 0) return RC_P1_INVALID;
    return ForceTriggers(count, interval, width);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The board check comes before the pointer check, so a null allFired on an uninitialised board
// reports the board's status, not RC_P1_INVALID. The other exports that start with
// CheckTriggerInitialised keep the same order.
extern "C" QPCAM_API uint32_t TriggerBoard_GetAllTriggersFired(uint8_t *allFired) {
  using namespace qpcam;
  QPCAM_TRACE("Params: allFired[%p ]\n", static_cast<void *>(allFired));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    if (!allFired) return RC_P1_INVALID;
    return GiveAllTriggersFired(allFired);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The count comes back through the pointer and the return value carries only the status, so a
// caller should read *numberFired only after RC_SUCCESS.
extern "C" QPCAM_API uint32_t TriggerBoard_GetNumberTriggersFired(int32_t *numberFired) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numberFired[%p ]\n", static_cast<void *>(numberFired));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    if (!numberFired) return RC_P1_INVALID;
    return GiveTriggersFired(numberFired);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Request, value and index are passed on with whatever their types can hold. The other three are
// checked in parameter order, and the error code names the position of the first that fails: with
// length -1 and direction 2 the caller gets RC_P4_INVALID.
extern "C" QPCAM_API uint32_t TriggerBoard_VendorRequest(uint8_t request, uint16_t value, uint16_t index,
                                                         int32_t length, uint8_t direction, uint8_t *buffer) {
  using namespace qpcam;
  QPCAM_TRACE("Params: request[ %u ]  value[ %u ]  index[ %u ]  length[ %d ]  direction[ %u ]  buffer[%p ]\n",
              request, value, index, length, direction, static_cast<void *>(buffer));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    // The length must fit in sixteen bits: 65535 passes and 65536 is refused. Refusing negative
    // values here is also what makes the cast to uint32_t below keep the value.
    if (length < 0 || length > 0xFFFF) return RC_P4_INVALID;
    if (direction > 1) return RC_P5_INVALID;
    // A request without data may pass a null buffer; a length of 1 or more needs a real one.
    if (length > 0 && !buffer) return RC_P6_INVALID;
    return TriggerVendorRequest(request, value, index, static_cast<uint32_t>(length), direction, buffer);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t TriggerBoard_SetSerialNumber(int32_t _inumber) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _inumber[ %d ]\n", _inumber);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    // The number is narrowed to uint16_t on the next line. Without this check 65536 would be
    // written as 0 and -1 as 65535.
    if (_inumber < 0 || _inumber > 0xFFFF) return RC_P1_INVALID;
    return WriteTriggerSerialNumber(static_cast<uint16_t>(_inumber));
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The signature uses int32_t for a number that the setter limits to 0 to 65535, so a value the
// setter accepted fits here without a sign problem.
extern "C" QPCAM_API uint32_t TriggerBoard_GetSerialNumber(int32_t *_inumber) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _inumber[%p ]\n", static_cast<void *>(_inumber));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    if (!_inumber) return RC_P1_INVALID;
    return ReadTriggerSerialNumber(_inumber);
  });
  // The number is read back only after success. A null pointer has ended in RC_P1_INVALID by then,
  // so the trace never dereferences it.
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, ret == RC_SUCCESS ? *_inumber : 0);
  return ret;
}

// The three bytes need no range check, since uint8_t already limits them to 0 to 255.
extern "C" QPCAM_API uint32_t TriggerBoard_I2CWrite(uint8_t address, uint8_t byte1, uint8_t byte2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: address[ %u ]  byte1[ %u ]  byte2[ %u ]\n", address, byte1, byte2);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckTriggerInitialised(); status != RC_SUCCESS) return status;
    return TriggerI2CWrite(address, byte1, byte2);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// This export and the three after it find and select boards. They call EnsureSystemCounts in place
// of CheckTriggerInitialised, so a host can list the boards and pick one before that check would
// pass.
extern "C" QPCAM_API uint32_t TriggerBoard_GetAvailableTriggers(int32_t *totalTriggers) {
  using namespace qpcam;
  QPCAM_TRACE("Params: totalTriggers[%p ]\n", static_cast<void *>(totalTriggers));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // This runs ahead of the pointer check, so even a call refused for a null pointer has gone
    // through it.
    EnsureSystemCounts();
    if (!totalTriggers) return RC_P1_INVALID;
    return CountAvailableTriggers(totalTriggers);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Turns an index, counted from 0, into the handle that TriggerBoard_SetCurrentTrigger takes. The
// index is judged before the pointer, so a bad index with a null SystemHandle gives RC_P1_INVALID.
extern "C" QPCAM_API uint32_t TriggerBoard_GetTriggerHandle(int32_t SystemIndex, int32_t *SystemHandle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: SystemIndex[ %ld ]  SystemHandle[%p ]\n", static_cast<long>(SystemIndex),
              static_cast<void *>(SystemHandle));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    EnsureSystemCounts();
    // The table holds eight handles, whatever the number of boards.
    if (SystemIndex < 0 || SystemIndex >= static_cast<int32_t>(kMaxTriggerBoards) ||
        SystemIndex >= static_cast<int32_t>(CountTriggerBoards())) {
      // The smaller of the two limits decides. With three boards index 2 passes and 3 is refused;
      // with ten boards index 7 is the last to pass, because the table ends there.
      return RC_P1_INVALID;
    }
    if (!SystemHandle) return RC_P2_INVALID;
    // The index is known to be non-negative here, so the cast to unsigned keeps its value.
    return GiveTriggerHandle(static_cast<uint32_t>(SystemIndex), SystemHandle);
  });
  // The casts to long make the argument match %ld on platforms where long is wider than 32 bits.
  QPCAM_TRACE("Result: ui ret[ %u ]  systemHandle[ %ld ]\n", ret,
              static_cast<long>(ret == RC_SUCCESS ? *SystemHandle : 0));
  return ret;
}

extern "C" QPCAM_API uint32_t TriggerBoard_SetCurrentTrigger(int32_t Handle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Handle[ %ld ]\n", static_cast<long>(Handle));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    EnsureSystemCounts();
    // 0 is what every index without a handle holds: never a handle.
    if (Handle == 0) return RC_P1_INVALID;
    // Only 0 is filtered out above; whether another value is the handle of a board is left to
    // SelectTrigger.
    return SelectTrigger(Handle);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t TriggerBoard_GetCurrentTrigger(int32_t *trigHandle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: trigHandle[%p ]\n", static_cast<void *>(trigHandle));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    EnsureSystemCounts();
    if (!trigHandle) return RC_P1_INVALID;
    return GiveCurrentTriggerHandle(trigHandle);
  });
  // As with the serial number, the pointer is followed only on RC_SUCCESS, and a failed call
  // traces 0.
  QPCAM_TRACE("Result: ui ret[ %u ]  trigHandle[ %ld ]\n", ret, static_cast<long>(ret == RC_SUCCESS ? *trigHandle : 0));
  return ret;
}
