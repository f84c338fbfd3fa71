// Exports of the header's "Version information" section.
// Each holds ApiLock from its checks on: a ShutDown or an Initialize on another host thread frees or
// builds the records it reads.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_identity.h"
#include "core/camera_table.h"
#include "core/guards.h"

namespace {

// Bounds the trace copy in GetVersionInfo to 255 characters and a terminator. A longer text is cut
// in the trace alone; the host's buffer is not affected.
constexpr size_t kTracedVersion = 256;

}  // namespace

// The SDK text can be asked for without an initialised camera; the driver text needs one that is
// not in the initializing-or-failed state. The host's buffer is handed to identity::VersionText
// after all checks have passed, so a refused call leaves it as it was.
extern "C" QPCAM_API uint32_t GetVersionInfo(uint32_t id, char *versionInfo, uint32_t bufferLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: id[ %#x ]  versionInfo[ %p ]  bufferLen[ %u ]\n", id, static_cast<void *>(versionInfo),
              bufferLen);
  // What the trace prints: a copy of the text written, never the host's buffer itself.
  char traced[kTracedVersion] = {};
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The lock lives inside the lambda and is gone when the result is traced below. That is why
    // the trace reads a local copy.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (id != QPCAM_VERSION_SDK && id != QPCAM_VERSION_DRIVER) return RC_P1_INVALID;
    // Tested before the pointer, so a null buffer with length 0 answers RC_P3_INVALID, not
    // RC_P2_INVALID.
    if (bufferLen == 0) return RC_P3_INVALID;
    if (!versionInfo) return RC_P2_INVALID;
    if (id == QPCAM_VERSION_DRIVER) {
      // The status is read on the next line for the current camera, so this check has to come
      // first.
      if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
      if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
    }
    const uint32_t result = identity::VersionText(id, versionInfo, bufferLen);
    // The scan stops at the smaller of the host's length and 255: a bufferLen of 16 reads at most
    // 16 bytes, one of 1000 at most 255. A text without a terminator is therefore not read past
    // its buffer, and the zero-filled last byte of traced still ends the copy.
    if (result == RC_SUCCESS) std::memcpy(traced, versionInfo, strnlen(versionInfo, std::min<size_t>(bufferLen, sizeof traced - 1)));
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  version[ %s ]\n", ret, traced);
  return ret;
}

namespace {

// The checks GetSoftwareVersion and GetHardwareVersion share, in their order.
uint32_t CheckVersionQuery(uint32_t *(&out)[6]) {
  using namespace qpcam;
  // Comes before the null checks: with no initialised camera, a null output answers this status
  // and not a parameter code.
  if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
  // Entry i is the code for parameter i + 1, so out must list the pointers in the export's
  // parameter order.
  static constexpr uint32_t kNull[6] = {RC_P1_INVALID, RC_P2_INVALID, RC_P3_INVALID,
                                        RC_P4_INVALID, RC_P5_INVALID, RC_P6_INVALID};
  // The first null decides: with the third and fifth pointers null the answer is RC_P3_INVALID.
  for (size_t i = 0; i < 6; ++i)
    if (!out[i]) return kNull[i];
  if (IsAcquiring()) return RC_ACQUIRING;
  if (CurrentCameraStatus() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
  return RC_SUCCESS;
}

}  // namespace

// The six numbers go into a local array first and from there to the host's variables. The array
// outlives the lambda, so the trace can print it after the lock is released.
extern "C" QPCAM_API uint32_t GetSoftwareVersion(uint32_t *eprom, uint32_t *coffile, uint32_t *vxdrev, uint32_t *vxdver,
                                                 uint32_t *dllrev, uint32_t *dllver) {
  using namespace qpcam;
  QPCAM_TRACE("Params: eprom[ %p ]  coffile[ %p ]  vxdrev[ %p ]  vxdver[ %p ]  dllrev[ %p ]  dllver[ %p ]\n",
              static_cast<void *>(eprom), static_cast<void *>(coffile), static_cast<void *>(vxdrev),
              static_cast<void *>(vxdver), static_cast<void *>(dllrev), static_cast<void *>(dllver));
  // Zeroed because a failed check returns before it is filled, and the trace still prints it.
  uint32_t values[6] = {};
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // One order serves three purposes: it picks the null code, matches the slots SoftwareVersion
    // fills, and matches the names in the trace.
    uint32_t *out[6] = {eprom, coffile, vxdrev, vxdver, dllrev, dllver};
    const uint32_t check = CheckVersionQuery(out);
    if (check != RC_SUCCESS) return check;
    const uint32_t result = identity::SoftwareVersion(values);
    // Runs whatever result says: once the checks have passed, all six outputs are written. A
    // failed check leaves them untouched.
    for (size_t i = 0; i < 6; ++i) *out[i] = values[i];
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  eprom[ %u ]  coffile[ %u ]  vxdrev[ %u ]  vxdver[ %u ]  dllrev[ %u ]  dllver[ %u ]\n",
              ret, values[0], values[1], values[2], values[3], values[4], values[5]);
  return ret;
}

// Takes the same path as GetSoftwareVersion, with the same checks and the same copying through a
// local array, but reads from identity::HardwareVersion.
extern "C" QPCAM_API uint32_t GetHardwareVersion(uint32_t *pcb, uint32_t *decode, uint32_t *serpar, uint32_t *clocks,
                                                 uint32_t *d1, uint32_t *d2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcb[ %p ]  decode[ %p ]  serpar[ %p ]  clocks[ %p ]  d1[ %p ]  d2[ %p ]\n",
              static_cast<void *>(pcb), static_cast<void *>(decode), static_cast<void *>(serpar),
              static_cast<void *>(clocks), static_cast<void *>(d1), static_cast<void *>(d2));
  uint32_t values[6] = {};
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    // The slots follow the parameter order, as CheckVersionQuery's codes and the copy below both
    // index by position.
    uint32_t *out[6] = {pcb, decode, serpar, clocks, d1, d2};
    const uint32_t check = CheckVersionQuery(out);
    if (check != RC_SUCCESS) return check;
    const uint32_t result = identity::HardwareVersion(values);
    for (size_t i = 0; i < 6; ++i) *out[i] = values[i];
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  pcb[ %u ]  decode[ %u ]  serpar[ %u ]  clocks[ %u ]  d1[ %u ]  d2[ %u ]\n", ret,
              values[0], values[1], values[2], values[3], values[4], values[5]);
  return ret;
}
