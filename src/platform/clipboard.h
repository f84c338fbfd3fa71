// The clipboard stand-in: one process-wide store of data by format id, used as the Windows calls
// use it (open, empty, set, close) and readable back by tests. Open succeeds while no other
// thread holds it open. Thread-safe: one mutex guards the store and its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

constexpr uint32_t CF_BITMAP = 2;
constexpr uint32_t CF_DIB = 8;

bool OpenClipboard();
// Only by the thread that opened it.
bool CloseClipboard();
bool EmptyClipboard();
// Copies the bytes in as the data of that format; only while this thread has the clipboard open.
bool SetClipboardData(uint32_t format, const void *data, size_t size);
// The data of that format, whether or not the clipboard is open.
std::optional<std::vector<uint8_t>> GetClipboardData(uint32_t format);

}  // namespace platform
