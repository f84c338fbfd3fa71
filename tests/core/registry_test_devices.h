// The devices that the registry's tests and their helper programs agree on: the simulator serves
// the USB heads (camera i below their count is USB device i), the camera indices after them are
// PCI cards 0, 1, ..., and this build has no trigger board, so no trigger index has a device.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/camera_table.h"
#include "core/guards.h"
#include "core/shared_systems_map.h"
#include "platform/paths.h"
#include "transport/cypress_combo.h"
#include "transport/usb_settings.h"

namespace registry_test {

// While it lives, the simulator's user library from `libraries` serves `usbHeads` heads, and the
// camera counts are the library's own count of them.
class SimulatedDevices {
 public:
  SimulatedDevices(const std::string &libraries, int usbHeads) {
    const std::string ini = platform::TempFolder() + "registry_sim.ini";
    std::ofstream out(ini);
    out << "[Simulator]\nCameras = " << usbHeads << "\n";
    for (int i = 1; i <= usbHeads; ++i) out << "[Camera" << i << "]\nTransport = USB\nProductID = 5\n";
    out.close();
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    // A simulator loaded before (by an earlier test of the process) reads its ini again.
    if (void *sim = dlopen((libraries + "/libqpcam-sim.so").c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      if (auto reload = reinterpret_cast<int (*)()>(dlsym(sim, "qpcam_sim_reload"))) reload();
    }
    qpcam::UsbLibraryLocations where;
    where.libusbName = libraries + "/no-such-libusb.so";
    where.cyuserFolder = libraries + "/";
    where.vendorId = qpcam::kDefaultMakerVendorId;
    combo_ = std::make_unique<qpcam::CypressCombo>(where);
    scope_ = std::make_unique<qpcam::ScopedCypressCombo>(combo_.get());
    qpcam::RefreshSystemCounts();
  }
  ~SimulatedDevices() {
    scope_.reset();
    qpcam::RefreshSystemCounts();
  }

 private:
  std::unique_ptr<qpcam::CypressCombo> combo_;
  std::unique_ptr<qpcam::ScopedCypressCombo> scope_;
};

// What the attach does with the registry: create or open it, clear a new one, drop the lines of
// processes that are gone from an old one.
inline bool AttachRegistry() {
  std::unique_ptr<qpcam::TSharedSystemsMap> map = qpcam::TSharedSystemsMap::Create();
  if (!map) return false;
  if (map->alreadyExisted()) {
    map->RemoveDeadProcessLines();
  } else {
    map->Clear();
  }
  qpcam::SetSharedSystemsMap(std::move(map));
  return true;
}

}  // namespace registry_test
