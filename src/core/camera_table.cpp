#include "core/camera_table.h"

namespace qpcam {

TCameraTable::TCameraTable() {
  for (std::atomic<uint8_t> &changed : SettingsChanged) changed.store(1);
  for (std::atomic<uint8_t> &external : ExternalI2CBusEnabled) external.store(1);
}

TCameraTable &CameraTable() {
  static TCameraTable *table = new TCameraTable();  // never destroyed: detach runs after static destruction starts
  return *table;
}

}  // namespace qpcam
