// A simulated USB head initialised through the C interface, for the on-head processing of the newer
// EM models: its head EEPROM (from the shipped head with the keys given, count conversion allowed
// by default) and the library's detector ini with the head model given, which names the QE curve.
// Initialize runs as shipped.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "core/guards.h"
#include "platform/paths.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::test {

struct EmHeadOptions {
  uint32_t productId = 17;
  std::map<std::string, std::string> headKeys = {{"Fortify", "1"}};
  std::string model = "SIMhead_SIMQE";
  std::string simKeys;  // more keys of the simulated head
};

// What fewer heads need: more "System" switches of the library's ini, and more sections of the
// head's description (its "General16" keys).
struct EmHeadExtras {
  std::map<std::string, std::string> systemKeys;
  std::string headSections;
};

// A head whose EEPROM holds an EM calibration for every speed and a gain cap: Initialize reads the
// real-gain mode (2) from it, in which counts may convert to electrons and photons.
inline EmHeadOptions RealGainHead(uint32_t product = 17) {
  EmHeadOptions o;
  o.productId = product;
  o.headKeys.emplace("MaxGain", "300");
  o.headKeys.emplace("EMFitTemp", "-50");
  const char *coefficients[] = {"1", "200", "0", "0"};  // double exponential: 300 at DAC 115
  for (int speed = 1; speed <= 16; ++speed)
    for (int k = 1; k <= 4; ++k)
      o.headKeys.emplace("Speed" + std::to_string(speed) + "Par" + std::to_string(k), coefficients[k - 1]);
  return o;
}

class SimulatedEmHead {
 public:
  explicit SimulatedEmHead(const EmHeadOptions &o, const EmHeadExtras &extras = {}) {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string head = blackbox::ConfigFolder("em_head_ini", {}, o.headKeys);
    std::map<std::string, std::string> system = extras.systemKeys;
    system.emplace("DemoMode", "0");
    library_ = blackbox::ConfigFolder("em_library", system, o.headKeys);
    if (o.model != "SIMhead") {
      RenameHeadSection(head, o.model);
      RenameHeadSection(library_, o.model);
    }
    for (const std::string &folder : {head, library_})
      std::ofstream(folder + "/detector.ini", std::ios::app) << extras.headSections;
    testing::LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(o.productId) + "\nHeadIni = " +
                               head + "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n" + o.simKeys,
                           1);
    sim_.emplace(testing::Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    EXPECT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    result_ = Initialize(library_.c_str());
  }
  ~SimulatedEmHead() {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the head
  }
  SimulatedEmHead(const SimulatedEmHead &) = delete;
  SimulatedEmHead &operator=(const SimulatedEmHead &) = delete;

  uint32_t result() const { return result_; }
  TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }
  Micro &controller() const { return *CameraTable().Controllers[CurrentCamera()]; }
  const std::string &log() const { return logPath_; }
  // The library's configuration folder, for a second Initialize.
  const std::string &library() const { return library_; }

  static testing::SimControl &sim() { return testing::SimControl::Get(); }
  static void Set(const char *key, int64_t value) { ASSERT_EQ(sim().set(0, key, value), 0) << key; }
  // The FPGA writes since the last call.
  static std::vector<std::vector<uint8_t>> TakeWrites() {
    std::vector<std::vector<uint8_t>> writes = sim().FpgaWrites();
    Set("ClearFpgaWrites", 1);
    return writes;
  }

 private:
  std::string library_;
  std::string logPath_ = platform::TempFolder() + QPCAM_LOG_FILE_NAME;
  std::optional<testing::SimSwitch> sim_;
  uint32_t result_ = 0;
};

}  // namespace qpcam::test
