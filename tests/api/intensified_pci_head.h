// An intensified head behind a simulated older PCI card, initialised through the C interface as
// shipped (demo mode off), on a clock that moves 1 ms at every reading (the card's and the
// intensifier record's settling waits). The head is intensified (Operation 5); with `dravo` it
// carries the FPGA gate timing and its own record (camera type 11, a "QJ7" model with an OPTICAL
// calibration whose TTL width is 1 + x + 0.01 x^2 ns for an optical x ns), else it is camera type 4.
// recordSections: more sections of that record, as its ini ("[ICCD]" and its gating facts).
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "api/setting_fixture.h"
#include "core/guards.h"
#include "platform/paths.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam::test {

class IntensifiedPciHead {
 public:
  explicit IntensifiedPciHead(bool dravo = true, const std::string &cardKeys = "",
                              const std::string &recordSections = "") {
    if (!InitSemaphore()) InitSdkOnAttach();
    std::string keys = "BoardType = 0\nByte69 = 0x41\n" + cardKeys;
    std::map<std::string, std::string> head = {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}};
    if (dravo) {
      keys += "DravoIni = " + Record(recordSections) + "\n";
      head["Dravo"] = "1";
    }
    sim_.emplace(testing::CardSection(1, keys), 1);
    const std::string dir = blackbox::ConfigFolder(dravo ? "intensified_pci_11" : "intensified_pci_4",
                                                   {{"DemoMode", "0"}, {"MeMeMe", "1"}, {"Operation", "5"}}, head);
    if (dravo) RenameHeadSection(dir, "DH-QJ7");  // the model that has the IOC and the gate steps
    RefreshSystemCounts();
    int32_t handle = -1;
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    result_ = Initialize(dir.c_str());
  }
  ~IntensifiedPciHead() {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the card
  }
  IntensifiedPciHead(const IntensifiedPciHead &) = delete;
  IntensifiedPciHead &operator=(const IntensifiedPciHead &) = delete;

  uint32_t result() const { return result_; }
  testing::PciSimControl &sim() { return testing::PciSimControl::Get(); }
  int64_t Get(const char *key) { return sim().get(0, key); }
  void Set(const char *key, int64_t value) { sim().set(0, key, value); }

 private:
  static std::string Record(const std::string &more) {
    std::string ini = "[General]\nSVERNO=1.2\nIVERNO=PP017\n[CCD]\nHEAD=QJ7-X\n[OPTICAL]\nPoints=5\n";
    const double xs[] = {3, 10, 20, 35, 50};
    for (int k = 0; k < 5; ++k) {
      const double x = xs[k];
      ini += std::to_string(k + 1) + "=" + std::to_string(1 + x + 0.01 * x * x) + "," + std::to_string(x) + ",0," +
             std::to_string(x) + ",0\n";
    }
    ini += more;
    const std::string path = platform::TempFolder() + "qj7_record.ini";
    std::ofstream(path, std::ios::binary) << ini;
    return path;
  }

  testing::TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::optional<testing::PciSimulator> sim_;
  uint32_t result_ = 0;
};

}  // namespace qpcam::test
