// Exports of the header's "Delay generator" section.
#include <cmath>
#include <cstring>
#include <string>

#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "intensifier/ddg_transfer.h"
#include "intensifier/light_pulse_search.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kWorking = GuardStep::kWorking;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

// Fills the caller's buffer with the command text for the current camera. A text that does not fit
// is cut short and the call still succeeds, so the status does not tell whether the text is
// complete.
extern "C" QPCAM_API uint32_t kvsys_WriteDDGCommands(char *buffer, uint32_t length, uint32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: buffer[ %p ]  len[ %u ]  mode[ %u ]\n", static_cast<void *>(buffer), length, mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    if (!buffer) return RC_P1_INVALID;
    // Zero has to be refused: length - 1 below would wrap round to the largest unsigned value, and
    // there would be no room for the terminator.
    if (length == 0) return RC_P2_INVALID;
    std::string text;
    // The text is built in a local string first, so a failure here leaves the caller's buffer as
    // it was.
    if (const uint32_t status = intensifier::ShowDDGCommands(camera.Index, mode, text); status != RC_SUCCESS) return status;
    // One byte is kept for the terminator: with a length of 8, a text of 20 characters is copied
    // as 7 plus the null.
    const size_t n = std::min<size_t>(length - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGTriggerMode(int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %d ]\n", mode);
  // Passes the mode straight to the exported SetTriggerMode, so all checks and status codes are
  // those of that call. The leading :: picks the global function.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return ::SetTriggerMode(mode); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SetDDGAddress(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t tt, uint8_t address) {
  using namespace qpcam;
  QPCAM_TRACE("Params: t0[ %02X ]  t1[ %02X ]  t2[ %02X ]  tt[ %02X ]  address[ %02X ]\n", t0, t1, t2, tt, address);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Kept for hosts that still call it: the address is not used, the settings count as changed.
    CurrentSettingCamera().SetSettingsChanged(1);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetDDGPulse(double width, double resolution, double *delay, double *widthOut) {
  using namespace qpcam;
  QPCAM_TRACE("Params: width[ %f ]  resolution[ %f ]  Delay[%p ]  Width[%p ]\n", width, resolution,
              static_cast<void *>(delay), static_cast<void *>(widthOut));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t status = Guard(camera, {kInitialised, kWorking}); status != RC_SUCCESS) return status;
    // Placed between the two guards, so a camera of another type reports RC_NOT_SUPPORTED even
    // while it is acquiring.
    if (camera.TypeCode() != 11) return RC_NOT_SUPPORTED;
    if (const uint32_t status = Guard(camera, {kIdle}); status != RC_SUCCESS) return status;
    // The output pointers are checked before the numbers, so a call with a null delay and a NaN
    // width reports RC_P3_INVALID.
    if (!delay) return RC_P3_INVALID;
    if (!widthOut) return RC_P4_INVALID;
    // The search halves and steps through the window: it needs numbers.
    if (!std::isfinite(width)) return RC_P1_INVALID;
    if (!std::isfinite(resolution)) return RC_P2_INVALID;
    return intensifier::FindLightPulse(width, resolution, *delay, *widthOut);
  });
  // After a refused call this traces whatever the caller's variables hold at that point; a null
  // pointer is shown as 0.
  QPCAM_TRACE("Result: ui ret[ %u ]  delay[ %f ]  width[ %f ]\n", ret, delay ? *delay : 0.0, widthOut ? *widthOut : 0.0);
  return ret;
}
