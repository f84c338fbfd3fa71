// A camera as a host meets it outside demo mode: the simulated USB head (ProductID 5, its EEPROM
// holding the configuration's head section) initialised through the exports, and the images of an
// acquisition made through them, as the saves read them back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/host_fixture.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::test {

class SimulatedCamera {
 public:
  // keys: more of the head's simulator keys (its defects, noise, faults), one "key = value" a line;
  // system and head: more keys of the configuration's system section and of the head section its
  // EEPROM holds.
  explicit SimulatedCamera(const std::string &name, const std::string &keys = "",
                           std::map<std::string, std::string> system = {},
                           const std::map<std::string, std::string> &head = {}) {
    // The controller's logs go to the current folder.
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    system.emplace("DemoMode", "0");
    const std::string dir = blackbox::ConfigFolder("sim_" + name, system, head);
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = 5\nHeadIni = " + dir + "/detector.ini\n" + keys, 1);
    sim_.emplace(testing::Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t handle = 0;
    result_ = ::GetCameraHandle(0, &handle);
    if (result_ == RC_SUCCESS) result_ = ::SetCurrentCamera(handle);
    if (result_ == RC_SUCCESS) result_ = ::Initialize(dir.c_str());
  }
  ~SimulatedCamera() {
    ::ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the camera
  }
  SimulatedCamera(const SimulatedCamera &) = delete;
  SimulatedCamera &operator=(const SimulatedCamera &) = delete;

  uint32_t result() const { return result_; }
  // What the library keeps of the camera, for the test to read.
  const TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }

 private:
  std::optional<testing::SimSwitch> sim_;
  uint32_t result_ = RC_ERROR;
};

// One acquisition of the settings the test made, run to its end; its images as GetAcquiredData
// gives them.
class Acquisition {
 public:
  Acquisition(uint32_t images, uint32_t pixelsPerImage) : pixels_(pixelsPerImage) {
    EXPECT_EQ(::SetExposureTime(0.001f), RC_SUCCESS);
    result_ = ::StartAcquisition();
    if (result_ == RC_SUCCESS) {
      // A bounded wait for the end of the series.
      int32_t status = int32_t{RC_ACQUIRING};
      for (int i = 0; i < 200 && status == int32_t{RC_ACQUIRING}; ++i) {
        ::WaitForAcquisitionTimeOut(100);
        ::GetStatus(&status);
      }
      if (status != int32_t{RC_IDLE}) result_ = RC_ERROR;
    }
    if (result_ == RC_SUCCESS) {
      all_.assign(size_t{images} * pixelsPerImage, 0);
      result_ = ::GetAcquiredData(all_.data(), static_cast<uint32_t>(all_.size()));
    }
  }
  uint32_t result() const { return result_; }
  const std::vector<int32_t> &all() const { return all_; }
  std::vector<int32_t> image(uint32_t n) const {
    return std::vector<int32_t>(all_.begin() + (n - 1) * pixels_, all_.begin() + n * pixels_);
  }

 private:
  uint32_t pixels_;
  std::vector<int32_t> all_;
  uint32_t result_ = RC_ERROR;
};

}  // namespace qpcam::test
