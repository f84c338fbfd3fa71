/*
 * Keeps two tables of optional texts, one slot per camera index, behind a single lock. The setters
 * and getters differ just in the table they hand to Store or Read, which do the range check, the
 * locking and the copying.
 */
#include "imagefiles/save_comments.h"

#include <mutex>

#include "core/camera_table.h"

namespace qpcam {

namespace {

struct TCommentTables {
  std::mutex lock;
  std::optional<std::string> qmf[MaxCameras];
  std::optional<std::string> save[MaxCameras];
};

// Never destroyed: a save may still run while the process exits.
TCommentTables &Tables() {
  static TCommentTables *tables = new TCommentTables;
  return *tables;
}

// The new value is built before the lock is taken, so copying the text never holds up another
// thread. A null or empty text leaves the value unset, which clears what the slot held.
void Store(std::optional<std::string> (&table)[MaxCameras], uint32_t index, const char *text) {
  if (index >= MaxCameras) return;
  std::optional<std::string> value;
  if (text && *text) value.emplace(text);
  std::lock_guard<std::mutex> hold(Tables().lock);
  table[index] = std::move(value);
}

std::optional<std::string> Read(const std::optional<std::string> (&table)[MaxCameras], uint32_t index) {
  if (index >= MaxCameras) return std::nullopt;
  std::lock_guard<std::mutex> hold(Tables().lock);
  return table[index];
}

}  // namespace

void SetQmfComment(uint32_t cameraIndex, const char *text) { Store(Tables().qmf, cameraIndex, text); }
std::optional<std::string> QmfComment(uint32_t cameraIndex) { return Read(Tables().qmf, cameraIndex); }
void StoreQmfComment(uint32_t cameraIndex, const char *text) { Store(Tables().save, cameraIndex, text); }
std::optional<std::string> SaveComment(uint32_t cameraIndex) { return Read(Tables().save, cameraIndex); }

}  // namespace qpcam
