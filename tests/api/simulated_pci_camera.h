// A simulated PCI card's camera initialised through the C interface as shipped, on a clock that
// moves 1 ms at every reading (the card's and the head's settling waits).
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "api/setting_fixture.h"
#include "core/guards.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam::test {

class SimulatedPciCamera {
 public:
  // cardKeys: more keys of the card's section; headKeys and model: the head's description;
  // sections: whole sections appended to the detector ini.
  explicit SimulatedPciCamera(const std::string &cardKeys = "", const Keys &headKeys = {},
                              const std::string &model = "", const std::string &sections = "") {
    if (!InitSemaphore()) InitSdkOnAttach();
    sim_.emplace(testing::CardSection(1, cardKeys), 1);
    dir_ = blackbox::ConfigFolder("service_pci", {{"DemoMode", "0"}, {"MeMeMe", "1"}}, headKeys);
    if (!model.empty()) RenameHeadSection(dir_, model);
    if (!sections.empty()) std::ofstream(dir_ + "/detector.ini", std::ios::binary | std::ios::app) << sections;
    RefreshSystemCounts();
    Start();
  }
  ~SimulatedPciCamera() {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the card
  }
  SimulatedPciCamera(const SimulatedPciCamera &) = delete;
  SimulatedPciCamera &operator=(const SimulatedPciCamera &) = delete;

  uint32_t result() const { return result_; }
  static int64_t Get(const char *key) { return testing::PciSimControl::Get().get(0, key); }
  // The folder Initialize reads, whose detector.ini the host may change between initialisations.
  const std::string &folder() const { return dir_; }
  // The host shuts the camera down and initialises it again from the folder; the card and its head
  // keep what they hold.
  uint32_t Reinitialize() {
    ShutDown();
    Start();
    return result_;
  }

 private:
  void Start() {
    int32_t handle = -1;
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    result_ = Initialize(dir_.c_str());
  }

  testing::TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::optional<testing::PciSimulator> sim_;
  std::string dir_;
  uint32_t result_ = 0;
};

}  // namespace qpcam::test
