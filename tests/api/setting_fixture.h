// Demo cameras of the tests' own for the acquisition-setting exports: the shipped detector ini with
// the product and head keys of each case, initialised through the C interface as a host does (the
// library's attach first). Demo mode reads no exposure sequencer from a head; the tests that need
// one run on the simulated head (host_usb_head.h).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "blackbox/host_fixture.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "qpcam/qpcam.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {

inline bool operator==(const TReadoutRegion &a, const TReadoutRegion &b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom && a.VBin == b.VBin &&
         a.HBin == b.HBin;
}

inline std::ostream &operator<<(std::ostream &out, const TReadoutRegion &r) {
  return out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ", " << r.VBin << ", "
             << r.HBin << ")";
}

}  // namespace qpcam

namespace qpcam::test {

// The head section of a configuration folder's detector ini under the model's name, which the
// "System" key names (the model's suffix picks its QE curve).
inline void RenameHeadSection(const std::string &folder, const std::string &model) {
  const std::string path = folder + "/detector.ini";
  std::string ini = blackbox::ReadFile(path);
  for (auto [from, to] : {std::pair<std::string, std::string>{"\n[SIMhead]", "\n[" + model + "]"},
                          {"\nHead=SIMhead", "\nHead=" + model}}) {
    const size_t at = ini.find(from);
    if (at != std::string::npos) ini.replace(at, from.size(), to);
  }
  std::ofstream(path, std::ios::binary) << ini;
}

using Keys = std::map<std::string, std::string>;

// The demo heads the tables run over: keys of the detector ini's "System" and head sections and the
// head's model (its section's name). A head with card keys runs on a simulated PCI card of that description
// instead of in demo mode.
struct DemoHead {
  const char *name;
  Keys system;
  Keys head;
  std::string model = "SIMhead";
  std::string card = {};
  // Whole sections appended to the detector ini: the head's description outside its own section
  // (head-record keys, "[USBDravo]" ...).
  std::string sections = {};
};

// The shipped head (ProductID 5, Tuma, read as a USB head).
inline DemoHead TumaUsbHead() { return {"tuma5", {}, {}}; }
// A head of no product (type 16) outside the Tuma family, not read as a USB head: an older PCI
// head on the older card (board type 0, no FPGA head byte), which reads the family from the
// head's "Tuma" key.
inline DemoHead PlainHead() {
  return {"plain0",
          {{"ProductID", "0"}},
          {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}},
          "SIMhead",
          "BoardType = 0\nByte69 = 0x41\n"};
}
// ProductID 12 with every optional sequence of the master file.
inline DemoHead Product12Head() { return {"pid12", {{"ProductID", "12"}}, {{"HellMaster", "master_ext.TXT"}}}; }
// ProductID 14.
inline DemoHead Product14Head() { return {"pid14", {{"ProductID", "14"}}, {}}; }
// A frame-transfer ProductID 17 or 18 head with every optional sequence and a storage area.
// (A frame-transfer sensor of these products has an EM model with a storage area.)
inline DemoHead FrameTransferHead(int productId) {
  return {productId == 17 ? "pid17" : "pid18",
          {{"ProductID", std::to_string(productId)}},
          {{"HellMaster", "master_ext.TXT"}, {"FTStorageRows", "512"}},
          "SIMhead_697"};
}
// ProductID 1 (takes horizontal binning 1 only).
inline DemoHead Product1Head() { return {"pid1", {{"ProductID", "1"}}, {}}; }

struct Call;

class DemoCamera {
 public:
  explicit DemoCamera(const DemoHead &head)
      : dir_(blackbox::ConfigFolder(std::string("settings_") + head.name, SystemKeys(head), head.head)) {
    if (head.model != "SIMhead") RenameHead(head.model);
    if (!head.sections.empty()) std::ofstream(dir_ + "/detector.ini", std::ios::binary | std::ios::app) << head.sections;
    if (!InitSemaphore()) InitSdkOnAttach();
    if (!head.card.empty()) StartCard(head.card);
    result_ = ::Initialize(dir_.c_str());
  }
  ~DemoCamera() {
    if (!owns_) return;
    ::ShutDown();
    if (!card_) return;
    card_.reset();
    RefreshSystemCounts();  // the bus as it is without the card
  }
  DemoCamera(const DemoCamera &) = delete;
  DemoCamera &operator=(const DemoCamera &) = delete;

  uint32_t result() const { return result_; }
  uint32_t index() const { return CurrentCamera(); }
  TCameraState &state() const { return *CameraTable().CameraStates[index()]; }
  Micro &controller() const { return *CameraTable().Controllers[index()]; }
  TCameraTypeRecord &type() const { return *CameraTable().CameraTypeRecords[index()]; }
  uint8_t settingsChanged() const { return CameraTable().SettingsChanged[index()].load(); }

 private:
  friend void RunCallsOnCurrent(const std::string &name, const std::vector<Call> &calls);
  // A view of the camera a fixture of the test's own has initialised; it shuts nothing down.
  DemoCamera() : owns_(false), result_(RC_SUCCESS) {}

  static Keys SystemKeys(const DemoHead &head) {
    Keys keys = head.system;
    if (!head.card.empty()) keys.emplace("DemoMode", "0");
    return keys;
  }
  void StartCard(const std::string &keys) {
    clock_.emplace();  // the card's and the head's settling waits
    scoped_.emplace(&*clock_);
    card_.emplace(testing::CardSection(1, keys), 1);
    RefreshSystemCounts();
    int32_t handle = -1;
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  }
  void RenameHead(const std::string &model) { RenameHeadSection(dir_, model); }

  std::string dir_;
  bool owns_ = true;
  uint32_t result_ = 0;
  std::optional<testing::TickingClock> clock_;
  std::optional<platform::ScopedClock> scoped_;
  std::optional<testing::PciSimulator> card_;
};

// The state record's bytes and the ring arrays it owns, to show that a refused call changed nothing.
class StateSnapshot {
 public:
  explicit StateSnapshot(const TCameraState &state)
      : bytes_(reinterpret_cast<const uint8_t *>(&state), reinterpret_cast<const uint8_t *>(&state) + sizeof state),
        ring_(state.RingExposureTimes.get(), state.RingExposureTimes.get() + kRingExposureSlots),
        adjusted_(state.RingExposureTimesAdjusted.get(), state.RingExposureTimesAdjusted.get() + kRingExposureSlots),
        regions_(state.ReadoutRegions.begin(), state.ReadoutRegions.end()),
        tracks_(state.RandomTracks.begin(), state.RandomTracks.end()) {}
  // The first differing byte offset, or -1 when the record and its arrays are as they were.
  long Difference(const TCameraState &state) const {
    const uint8_t *now = reinterpret_cast<const uint8_t *>(&state);
    for (size_t i = 0; i < bytes_.size(); ++i)
      if (bytes_[i] != now[i]) return static_cast<long>(i);
    if (!std::equal(ring_.begin(), ring_.end(), state.RingExposureTimes.get())) return -2;
    if (!std::equal(adjusted_.begin(), adjusted_.end(), state.RingExposureTimesAdjusted.get())) return -3;
    if (!SameRegions(regions_, state.ReadoutRegions) || !SameRegions(tracks_, state.RandomTracks)) return -4;
    return -1;
  }

 private:
  static bool SameRegions(const std::vector<TReadoutRegion> &a, const TReadoutRegionList &b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.get(), a.size() * sizeof(TReadoutRegion)) == 0;
  }
  std::vector<uint8_t> bytes_;
  std::vector<float> ring_, adjusted_;
  std::vector<TReadoutRegion> regions_, tracks_;
};

// One call of a table, its code, and what the state then holds.
struct Call {
  const char *name;
  std::function<uint32_t()> call;
  uint32_t code;
  std::function<void(const DemoCamera &)> check = nullptr;
  // The few refusals that still reset or mark something; every other refusal leaves the state
  // record byte for byte as it was.
  bool refusalChangesState = false;
};

inline void RunCallTable(const std::string &name, const DemoCamera &camera, const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(name + ": " + c.name);
    const StateSnapshot before(camera.state());
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS && !c.refusalChangesState) {
      EXPECT_EQ(before.Difference(camera.state()), -1) << "a refused call changed the state";
    }
    if (c.check) c.check(camera);
  }
}

// Runs the calls in order on a fresh camera of the head; prepare runs first.
inline void RunCalls(const DemoHead &head, const std::vector<Call> &calls,
                     const std::function<void(DemoCamera &)> &prepare = nullptr) {
  DemoCamera camera(head);
  ASSERT_EQ(camera.result(), RC_SUCCESS) << head.name;
  if (prepare) prepare(camera);
  RunCallTable(head.name, camera, calls);
}

// Runs the calls in order on the camera that a fixture of the test's own (a simulated head)
// has initialised.
inline void RunCallsOnCurrent(const std::string &name, const std::vector<Call> &calls) {
  const DemoCamera camera;
  RunCallTable(name, camera, calls);
}

}  // namespace qpcam::test
