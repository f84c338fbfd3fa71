// For the helper programs of the save tests: one acquisition on a simulated USB head (ProductID 5,
// its EEPROM holding the head section of the configuration folder's detector ini), as a host
// makes it through the exports. The simulator's libraries come from the folder given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/attach.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/cypress_combo.h"
#include "transport/usb_settings.h"

namespace save_helper {

class SimulatedHead {
 public:
  explicit SimulatedHead(const std::string &config, const std::string &libraries) {
    const std::string ini = platform::TempFolder() + "save_helper_sim.ini";
    std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 5\nHeadIni = " << config
                       << "/detector.ini\n";
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    qpcam::UsbLibraryLocations where;
    where.libusbName = libraries + "/no-such-libusb.so";
    where.cyuserFolder = libraries + "/";
    where.vendorId = qpcam::kDefaultMakerVendorId;
    combo_ = std::make_unique<qpcam::CypressCombo>(where);
    scope_ = std::make_unique<qpcam::ScopedCypressCombo>(combo_.get());
    qpcam::InitSdkOnAttach();
  }

  // Initialize on the configuration folder: the status.
  uint32_t Initialize(const std::string &config) {
    int32_t handle = 0;
    if (const uint32_t status = ::GetCameraHandle(0, &handle); status != RC_SUCCESS) return status;
    if (const uint32_t status = ::SetCurrentCamera(handle); status != RC_SUCCESS) return status;
    return ::Initialize(config.c_str());
  }

  // One single scan of the settings made before, waited for until the camera is idle again (the
  // acquisition event comes with the image, the end a little later); the first status that is not
  // success, RC_ACQUIRING when the scan outlasts 30 s.
  static uint32_t AcquireOne() {
    if (const uint32_t status = ::SetAcquisitionMode(1); status != RC_SUCCESS) return status;
    if (const uint32_t status = ::SetExposureTime(0.01f); status != RC_SUCCESS) return status;
    if (const uint32_t status = ::StartAcquisition(); status != RC_SUCCESS) return status;
    int32_t status = RC_ACQUIRING;
    for (int i = 0; i < 300 && status == int32_t{RC_ACQUIRING}; ++i) {
      ::WaitForAcquisitionTimeOut(100);
      ::GetStatus(&status);
    }
    return status == int32_t{RC_IDLE} ? RC_SUCCESS : static_cast<uint32_t>(status);
  }

 private:
  std::unique_ptr<qpcam::CypressCombo> combo_;
  std::unique_ptr<qpcam::ScopedCypressCombo> scope_;
};

}  // namespace save_helper
