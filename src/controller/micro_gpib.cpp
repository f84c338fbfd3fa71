// Text to a GPIB instrument and its answer back, through the process-wide GPIB library. No camera
// is involved and no lock but the library holder's: the exports call these without ApiLock.
#include <algorithm>
#include <cstring>

#include "accessories/gpib_library.h"
#include "controller/micro.h"
#include "core/log.h"

namespace qpcam {

namespace {

constexpr int32_t kSendEndMode = 1;
constexpr int32_t kReceiveTermination = 256;

uint32_t Outcome(const TGpibLibrary &library) {
  const int32_t status = library.functions().kv_getibsta();
  if (status & TGpibLibrary::kErrorBit) return static_cast<uint32_t>(library.functions().kv_getiberr());
  return RC_SUCCESS;
}

// The library, or null (then nothing reaches the bus): before the first controller and after the
// last there is no holder at all, which is worth a warning.
std::shared_ptr<TGpibLibrary> UsableLibrary(const char *caller) {
  std::shared_ptr<TGpibLibrary> library = TGpibLibrary::Current();
  if (!library) {
    LOG_WARN("Micro::%s - no GPIB library: no camera controller exists; nothing sent", caller);
    return nullptr;
  }
  return library->usable() ? library : nullptr;
}

}  // namespace

uint32_t Micro::GPIBSend(int32_t board, uint16_t address, const char *text) {
  const std::shared_ptr<TGpibLibrary> library = UsableLibrary("GPIBSend");
  if (!library) return RC_SUCCESS;
  const TGpibLibrary::Functions &f = library->functions();
  f.kv_SendIFC(board);
  const uint16_t addresses[2] = {address, TGpibLibrary::kNoAddress};
  f.kv_EnableRemote(board, addresses);
  const char *message = text ? text : "";
  f.kv_Send(board, address, message, static_cast<int32_t>(std::strlen(message)), kSendEndMode);
  return Outcome(*library);
}

uint32_t Micro::GPIBReceive(int32_t board, uint16_t address, char *buffer, int32_t size) {
  if (!buffer || size < 1) return RC_SUCCESS;
  buffer[0] = '\0';
  const std::shared_ptr<TGpibLibrary> library = UsableLibrary("GPIBReceive");
  if (!library) return RC_SUCCESS;
  const TGpibLibrary::Functions &f = library->functions();
  // One byte stays free for the terminator, which always lands inside the buffer, whatever count
  // the library reports.
  f.kv_Receive(board, address, buffer, size - 1, kReceiveTermination);
  const int32_t count = std::clamp<int32_t>(f.kv_getibcntl(), 0, size - 1);
  buffer[count] = '\0';
  return Outcome(*library);
}

}  // namespace qpcam
