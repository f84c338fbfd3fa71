// The column-defect block of the heads that correct defective columns, as a host's preparation
// writes it to the simulated head: the translation into read-out coordinates, the mirror, the
// cache of what the head holds, the binning limit of each read-out and the set-up's register 239.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/column_correct.h"
#include "controller/micro.h"

namespace qpcam {
namespace {

using testing::HostUsbHead;
using testing::SimControl;
using Defect = std::pair<uint16_t, uint16_t>;  // (column, row) from 0

constexpr Defect kNone{65535, 65535};

// The first refusal of a host's calls, made in order, or RC_SUCCESS.
uint32_t First(std::initializer_list<uint32_t> codes) {
  for (uint32_t code : codes)
    if (code != RC_SUCCESS) return code;
  return RC_SUCCESS;
}

// A ProductID 18 head of 1024 x 512 pixels and two amplifiers whose EEPROM holds the defects given (the rest unused)
// with the correction enabled (and the more keys given); a host reads a binned image of it.
class DefectHead {
 public:
  explicit DefectHead(const std::vector<Defect> &defects, const test::Keys &more = {})
      : head_(Options(defects, more)) {}
  uint32_t result() const { return head_.result(); }
  std::string log() const { return head_.log(); }

  // The block the next preparation wrote (empty when none), and its register 239.
  std::vector<Defect> Prepare(uint32_t expected = RC_SUCCESS) {
    EXPECT_EQ(SimControl::Get().set(0, "ClearFpgaWrites", 1), 0);
    EXPECT_EQ(PrepareAcquisition(), expected) << log();
    std::vector<Defect> block;
    reg239_ = -1;
    for (const std::vector<uint8_t> &b : SimControl::Get().FpgaWrites()) {
      if (b.size() == 2 && b[0] == 239) reg239_ = b[1];
      if (b.size() != 33 || b[0] != 99) continue;
      block.clear();
      for (int i = 0; i < 8; ++i)
        block.push_back({uint16_t(b[1 + 4 * i] | b[2 + 4 * i] << 8), uint16_t(b[3 + 4 * i] | b[4 + 4 * i] << 8)});
    }
    return block;
  }
  int reg239() const { return reg239_; }

 private:
  static testing::HostUsbHeadOptions Options(std::vector<Defect> defects, const test::Keys &more) {
    testing::HostUsbHeadOptions o{18, "", more};
    o.headKeys.insert({{"Format", "1024,512"}, {"NoSensorOutputs", "2"}});
    defects.resize(8, kNone);
    o.iniSections = "[General16]\nColumnCorrectionEnabled=1\n";
    for (size_t i = 0; i < defects.size(); ++i)
      o.iniSections += "Column" + std::to_string(2 * i + 1) + "Correction=" + std::to_string(defects[i].first) +
                       "\nColumn" + std::to_string(2 * i + 2) + "Correction=" + std::to_string(defects[i].second) + "\n";
    return o;
  }
  HostUsbHead head_;
  int reg239_ = -1;
};

TEST(ColumnDefects, DefectsInReadoutCoordinates) {
  // Beyond the image's last column, starting above the image, and the first pixel.
  DefectHead head({{100, 10}, {600, 10}, {10, 600}, {0, 0}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(2, 2, 1, 512, 1, 512), RC_SUCCESS);
  const std::vector<Defect> block = head.Prepare();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (Defect{50, 5}));
  EXPECT_EQ(block[1], kNone);
  EXPECT_EQ(block[2], kNone);
  EXPECT_EQ(block[3], (Defect{0, 0}));
  EXPECT_EQ(block[4], kNone) << "an unused entry";

  // A defect starting below the image's first row counts from that row.
  ASSERT_EQ(SetImage(2, 2, 1, 512, 21, 512), RC_SUCCESS);
  const std::vector<Defect> higher = head.Prepare();
  ASSERT_EQ(higher.size(), 8u);
  EXPECT_EQ(higher[0], (Defect{50, 0}));
}

TEST(ColumnDefects, TheMirroredAmplifierReadsFromTheOtherSide) {
  // Column 0 is column 1023 once mirrored: outside columns 0..511 of the read-out; column 600 is 423.
  // The conventional amplifier reads at the high-responsivity copy of channel 1C's fastest speed.
  DefectHead head({{0, 0}, {600, 3}}, {{"ADChannels", "1,1C"}, {"HellAD1C", "simhead_1C.txt"},
                                       {"AD1CPipeLine", "3,3,0"}, {"AD1CFilter", "0"}, {"AD1CBits", "16"}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
  ASSERT_EQ(SetHSSpeed(1, 0), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 513, 1024, 1, 512), RC_SUCCESS);
  std::vector<Defect> block = head.Prepare();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], kNone);
  EXPECT_EQ(block[1], (Defect{423, 3}));
  ASSERT_EQ(SetImage(1, 1, 1, 1024, 1, 512), RC_SUCCESS);
  block = head.Prepare();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (Defect{1023, 0}));
}

TEST(ColumnDefects, TheBlockIsWrittenOncePerChange) {
  DefectHead head({{100, 10}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(2, 2, 1, 512, 1, 512), RC_SUCCESS);
  EXPECT_EQ(head.Prepare().size(), 8u);
  EXPECT_TRUE(head.Prepare().empty()) << "unchanged: nothing written";
  ASSERT_EQ(SetImage(4, 2, 1, 512, 1, 512), RC_SUCCESS);
  const std::vector<Defect> block = head.Prepare();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (Defect{25, 5})) << "a new binning is a change";

  // A write the head does not take keeps the cache: the next preparation of the settings writes the
  // block again, though its read-out is the one the failed write was for.
  ASSERT_EQ(SetImage(2, 2, 1, 512, 1, 512), RC_SUCCESS);
  ASSERT_EQ(SimControl::Get().set(0, "FailRegister", 99), 0);
  EXPECT_TRUE(head.Prepare().empty()) << "the head took no block";
  ASSERT_EQ(SimControl::Get().set(0, "FailRegister", -1), 0);
  ASSERT_EQ(SetReadMode(0), RC_SUCCESS);  // a change of settings, and back to the same image
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  const std::vector<Defect> again = head.Prepare();
  ASSERT_EQ(again.size(), 8u);
  EXPECT_EQ(again[0], (Defect{50, 5}));
}

// Two ProductID 18 heads whose EEPROMs hold the same defect, each initialised through the C
// interface as a camera of its own.
class DefectPair {
 public:
  DefectPair() {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const test::Keys keys{{"Format", "1024,512"}, {"NoSensorOutputs", "2"}};
    std::string sections = "[General16]\nColumnCorrectionEnabled=1\nColumn1Correction=100\nColumn2Correction=10\n";
    for (int i = 3; i <= 16; ++i) sections += "Column" + std::to_string(i) + "Correction=65535\n";
    const std::string head = blackbox::ConfigFolder("defect_pair_head", {}, keys);
    const std::string library = blackbox::ConfigFolder("defect_pair_library", {{"DemoMode", "0"}}, keys);
    for (const std::string &folder : {head, library})
      std::ofstream(folder + "/detector.ini", std::ios::app) << sections;
    const std::string camera = "Transport = USB\nProductID = 18\nHeadIni = " + head +
                               "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n";
    testing::LoadSimulator("[Camera1]\n" + camera + "[Camera2]\n" + camera, 2);
    sim_.emplace(testing::Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    for (int c = 0; c < 2; ++c) {
      Select(c);
      EXPECT_EQ(Initialize(library.c_str()), RC_SUCCESS);
      EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
      EXPECT_EQ(SetImage(2, 2, 1, 512, 1, 512), RC_SUCCESS);
    }
  }
  ~DefectPair() {
    for (int c = 0; c < 2; ++c) {
      Select(c);
      ShutDown();
    }
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the heads
  }
  static void Select(int camera) {
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(camera, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
  }
  // The block camera c's preparation wrote to its head (empty when none).
  static std::vector<Defect> Prepare(int c) {
    Select(c);
    EXPECT_EQ(SimControl::Get().set(c, "ClearFpgaWrites", 1), 0);
    PrepareAcquisition();
    std::vector<Defect> block;
    uint8_t b[64];
    for (uint32_t i = 0;; ++i) {
      const int n = SimControl::Get().fpgaWrite(c, i, b, sizeof b);
      if (n < 0) break;
      if (n != 33 || b[0] != 99) continue;
      block.clear();
      for (int k = 0; k < 8; ++k)
        block.push_back({uint16_t(b[1 + 4 * k] | b[2 + 4 * k] << 8), uint16_t(b[3 + 4 * k] | b[4 + 4 * k] << 8)});
    }
    return block;
  }

 private:
  std::optional<testing::SimSwitch> sim_;
};

TEST(ColumnDefects, EachCameraWritesItsOwnBlock) {
  DefectPair pair;
  EXPECT_EQ(DefectPair::Prepare(0).size(), 8u);
  EXPECT_EQ(DefectPair::Prepare(1).size(), 8u) << "the same table on another camera still reaches that camera's FPGA";
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(DefectPair::Prepare(c).empty()) << "unchanged: nothing written";
  DefectPair::Select(1);
  ASSERT_EQ(SetImage(4, 2, 1, 512, 1, 512), RC_SUCCESS);
  const std::vector<Defect> block = DefectPair::Prepare(1);
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (Defect{25, 5})) << "a new binning is a change";
  EXPECT_TRUE(DefectPair::Prepare(0).empty()) << "and only for that camera";

  // A write the first camera's head did not take keeps that camera's cache: its next preparation
  // writes again.
  DefectPair::Select(0);
  ASSERT_EQ(SetImage(4, 2, 1, 512, 1, 512), RC_SUCCESS);
  ASSERT_EQ(SimControl::Get().set(0, "FailRegister", 99), 0);
  EXPECT_TRUE(DefectPair::Prepare(0).empty()) << "the head took no block";
  ASSERT_EQ(SimControl::Get().set(0, "FailRegister", -1), 0);
  DefectPair::Select(0);
  ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  const std::vector<Defect> again = DefectPair::Prepare(0);
  ASSERT_EQ(again.size(), 8u);
  EXPECT_EQ(again[0], (Defect{25, 5}));
  EXPECT_TRUE(DefectPair::Prepare(1).empty()) << "the second camera's head holds its block";
}

TEST(ColumnDefects, BinningLimitOfEachReadout) {
  // Each read-out's binning, set by the host, up to 25 columns.
  struct Case {
    const char *name;
    std::function<uint32_t(int32_t)> set;  // the read-out with the binning given
  };
  const Case cases[] = {
      {"image", [](int32_t b) { return First({SetReadMode(4), SetImage(b, 1, 1, 39 * b, 1, 256)}); }},
      {"single track", [](int32_t b) { return First({SetReadMode(3), SetSingleTrackHBin(b)}); }},
      {"multi-track", [](int32_t b) { return First({SetReadMode(1), SetMultiTrackHBin(b)}); }},
      {"random tracks", [](int32_t b) { return First({SetReadMode(2), SetCustomTrackHBin(b)}); }},
      {"full vertical binning", [](int32_t b) { return First({SetReadMode(0), SetFVBHBin(b)}); }},
      {"fast kinetics",
       [](int32_t b) { return First({SetAcquisitionMode(4), SetFastKineticsEx(10, 2, 0.01f, 4, b, 1, 20)}); }},
      {"fast kinetics in full vertical binning",
       [](int32_t b) { return First({SetAcquisitionMode(4), SetFastKineticsEx(10, 2, 0.01f, 0, b, 1, 20)}); }},
      {"an isolated crop, whatever the read-out",
       [](int32_t b) { return First({SetReadMode(4), SetIsolatedCropMode(1, 32, 39 * b, 1, b), SetReadMode(5)}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t bin : {25, 26}) {
      SCOPED_TRACE(bin);
      test::DemoCamera camera(test::TumaUsbHead());
      ASSERT_EQ(camera.result(), RC_SUCCESS);
      ASSERT_EQ(c.set(bin), RC_SUCCESS);
      EXPECT_EQ(ColumnCorrect::IsBinningSupported(camera.state()), bin <= 25);
    }
  }
}

TEST(ColumnDefects, TheSetUpSwitchesTheCorrectionByTheBinning) {
  for (int32_t hbin : {2, 26}) {
    SCOPED_TRACE(hbin);
    DefectHead head({{100, 10}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(hbin, 2, 1, 13 * 2 * hbin, 1, 512), RC_SUCCESS);
    const std::vector<Defect> block = head.Prepare();
    const bool on = hbin <= 25;
    EXPECT_EQ(head.reg239(), on ? 1 : 0);
    EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->GetColumnCorrectionState().enabled, on ? 1u : 0u);
    EXPECT_EQ(block.empty(), !on) << "the block goes only with the correction on";
  }
}

}  // namespace
}  // namespace qpcam
