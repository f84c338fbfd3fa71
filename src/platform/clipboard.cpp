/*
 * Keeps each format's bytes in a map and records the owning thread, which open sets and close
 * clears. Emptying and setting need the caller to be that owner, so they belong between open and
 * close. Data outlives a close and goes only when emptied or overwritten.
 */
#include "platform/clipboard.h"

#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct ClipboardStore {
  std::mutex mutex;
  std::optional<std::thread::id> owner;              // the thread that has it open
  std::map<uint32_t, std::vector<uint8_t>> formats;  // guarded by mutex, as owner
};

ClipboardStore &Store() {
  static ClipboardStore *store = new ClipboardStore();  // never destroyed
  return *store;
}

// Call with the mutex held. With no owner the comparison is false.
bool OpenedHere(const ClipboardStore &store) { return store.owner == std::this_thread::get_id(); }

}  // namespace

bool OpenClipboard() {
  ClipboardStore &store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  // A second open by the owner succeeds but is not counted: one close releases it.
  if (store.owner && !OpenedHere(store)) return false;
  store.owner = std::this_thread::get_id();
  return true;
}

bool CloseClipboard() {
  ClipboardStore &store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (!OpenedHere(store)) return false;
  store.owner.reset();
  return true;
}

bool EmptyClipboard() {
  ClipboardStore &store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (!OpenedHere(store)) return false;
  store.formats.clear();
  return true;
}

bool SetClipboardData(uint32_t format, const void *data, size_t size) {
  if (!data && size > 0) return false;
  ClipboardStore &store = Store();
  try {
    // Copied before locking, so a failed allocation leaves the old data in place. Null with size 0
    // stores an empty entry, which reads back as an empty vector and not as nullopt.
    std::vector<uint8_t> bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!OpenedHere(store)) return false;
    store.formats[format] = std::move(bytes);
    return true;
  } catch (...) {  // out of memory
    return false;
  }
}

std::optional<std::vector<uint8_t>> GetClipboardData(uint32_t format) {
  ClipboardStore &store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  const auto it = store.formats.find(format);
  if (it == store.formats.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
