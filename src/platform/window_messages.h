// Registered window messages and posting them to a host's window. A host's window handle carries
// the write end of a pipe or socket of the host's (an intptr_t file descriptor); a posted message
// is one qpcam_window_message record, written whole without ever waiting: when the pipe is full,
// the message is dropped and logged. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

// The names in the order that gives their ids: 0xC000 + index.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr std::array<std::string_view, 8> kRegisteredMessageNames = {
    "PEXON_MICROBGCALCULATION", "PEXON_POSTMICROMESSAGE", "PEXON_ABORTACQUISITION",
    "PEXON_MICROACQUISITIONFINISHED", "NIVRA_SPOOLOVERFLOW", "NIVRA_PHOSPHORFLAG",
    "NIVRA_TECOVERFLAG", "NIVRA_FRONTENDOVERFLAG"};

// The id of a registered name (compared without case, as Windows does); 0 for any other name.
uint32_t RegisterWindowMessageA(const char *name);

// False when there is no window (null), the descriptor is bad or closed, or the pipe is full.
bool PostMessageA(void *window, uint32_t message, uint64_t wParam, int64_t lParam);

}  // namespace platform
