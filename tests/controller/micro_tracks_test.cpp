// The controller's track support and crop area on heads brought up through the C interface: the
// FIHCDN look-up Initialize makes, the random-track label the sequencer's blocks are found by when a
// host sets random tracks, and the crop rectangle and effective sensor size the crop exports keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "controller/micro.h"
#include "patterns/master_block_index.h"
#include "patterns/pattern_set.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using testing::HostUsbHead;
using test::DemoCamera;
using test::Keys;

// An EM head ("697") whose EM register is as wide as its 1024 columns.
const char kEmModel[] = "SIMhead_697";

TEST(MicroTracks, TheFIHCDNBlockCountsOnlyForAnEMHeadWithARegisterAsWideAsTheSensor) {
  struct Case {
    const char *name;
    Keys head;
    uint8_t flag;
    const char *model = kEmModel;
  };
  const Case cases[] = {
      {"EM head, the feature master", {{"HellMaster", "master_ext.TXT"}, {"EMCCDRegisterSize", "1024"}}, 1},
      {"a master without the block", {{"HellMaster", "master.TXT"}, {"EMCCDRegisterSize", "1024"}}, 0},
      {"not an EM head", {{"HellMaster", "master_ext.TXT"}, {"EMCCDRegisterSize", "1024"}}, 0, "SIMhead"},
      {"no EM register", {{"HellMaster", "master_ext.TXT"}, {"EMCCDRegisterSize", "0"}}, 0},
      {"a register twice the width", {{"HellMaster", "master_ext.TXT"}, {"EMCCDRegisterSize", "2048"}}, 0},
      {"a register of a width and a half still divides to 1",
       {{"HellMaster", "master_ext.TXT"}, {"EMCCDRegisterSize", "1536"}},
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DemoCamera camera({"fihcdn", {}, c.head, c.model});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(camera.state().HeadTimingFlag, c.flag);
    EXPECT_EQ(camera.controller().MasterFileHasFIHCDN(camera.state()), c.flag != 0);
  }
}

// The feature master without its SIHCDN block, and a master that is gone after Initialize, beside
// the configuration (read from there).
std::string MasterWithoutSIHCDN() {
  std::string text = blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master_ext.TXT");
  const size_t from = text.find("<SIHCDN>"), to = text.find("<\\SIHCDN>");
  EXPECT_TRUE(from != std::string::npos && to != std::string::npos);
  if (from != std::string::npos && to != std::string::npos) text.erase(from, to + 9 - from);
  return text;
}

TEST(MicroTracks, TheRandomTrackLabelPicksTheSequencersBlocks) {
  int32_t tracks[] = {10, 19, 30, 39};
  struct Case {
    const char *name;
    bool usb;  // the simulated USB head; otherwise a demo camera, which reads through the card
    const char *master;
    const char *engine;  // the head's engine version
    bool frameTransfer;
    int32_t acquisition, trigger, hbin;
    uint32_t code;
  };
  const Case cases[] = {
      {"SENCIN: external, PCI with an older engine", false, "master.TXT", "50", false, 1, 1, 1, RC_SUCCESS},
      {"SEHCIN: the same with custom binning", false, "master.TXT", "50", false, 1, 1, 2, RC_SUCCESS},
      {"FENCIN names no block", false, "master.TXT", "50", true, 3, 1, 1, RC_RANDOM_TRACK_ERROR},
      {"FEHCIN: a USB head always bins", true, "master.TXT", "50", true, 3, 1, 1, RC_SUCCESS},
      {"FEHCIN: a newer engine too", false, "master.TXT", "101", true, 5, 1, 1, RC_SUCCESS},
      {"SSHCIN: external start", true, "master.TXT", "0", false, 1, 6, 1, RC_SUCCESS},
      {"external exposure has no random-track block", true, "master.TXT", "0", false, 1, 7, 1,
       RC_RANDOM_TRACK_ERROR},
      {"SIHCDN: dumped rows between tracks", true, "master_ext.TXT", "0", false, 1, 0, 1, RC_SUCCESS},
      {"SIHCDN is missing from this master", true, "nosihcdn.TXT", "0", false, 1, 0, 1, RC_RANDOM_TRACK_ERROR},
      {"the master file cannot be loaded", true, "gone.TXT", "0", false, 1, 0, 1, RC_LOAD_ERROR},
  };
  const std::string masters[][2] = {
      {"nosihcdn.TXT", MasterWithoutSIHCDN()},
      {"gone.TXT", blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master_ext.TXT")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Keys head = {{"HellMaster", c.master}, {"EngineVersion", c.engine}, {"EMCCDRegisterSize", "1024"}};
    std::optional<HostUsbHead> usb;
    std::optional<DemoCamera> demo;
    std::string folder;
    if (c.usb) {
      testing::HostUsbHeadOptions o{5, "", head, kEmModel, "", {{"TryDir", "1"}}};
      for (const auto &[name, text] : masters) o.configFiles.emplace(name, text);
      usb.emplace(o);
      ASSERT_EQ(usb->result(), RC_SUCCESS) << usb->log();
      folder = platform::TempFolder() + "host_5_library";
    } else {
      folder = platform::TempFolder() + "settings_tracks";
      blackbox::ConfigFolder("settings_tracks", {}, {});
      for (const auto &[name, text] : masters) std::ofstream(folder + "/" + name, std::ios::binary) << text;
      demo.emplace(test::DemoHead{"tracks", {{"TryDir", "1"}}, head, kEmModel});
      ASSERT_EQ(demo->result(), RC_SUCCESS);
    }
    const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
    EXPECT_EQ(s.HeadTimingFlag, std::string(c.master) == "master.TXT" ? 0 : 1) << "the EM head's FIHCDN";
    if (std::string(c.master) == "gone.TXT") {
      for (const std::string &f : {folder, platform::TempFolder() + "host_5_head"}) std::remove((f + "/gone.TXT").c_str());
    }
    if (c.frameTransfer) ASSERT_EQ(SetFrameTransferMode(1), RC_SUCCESS);
    ASSERT_EQ(SetReadMode(2), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(c.acquisition), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(c.trigger), RC_SUCCESS);
    ASSERT_EQ(SetCustomTrackHBin(c.hbin), RC_SUCCESS);
    EXPECT_EQ(SetRandomTracks(2, tracks), c.code);
    EXPECT_EQ(s.RandomTracks.size(), c.code == RC_SUCCESS ? 2u : 0u) << "a refused list is not kept";
  }
  // The controller itself takes no list.
  DemoCamera camera({"tracks0", {}, {}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const uint32_t rows[] = {10, 19, 30, 39};
  EXPECT_EQ(camera.controller().ValidateRandomTracks(camera.state(), nullptr, 2), RC_RANDOM_TRACK_ERROR);
  EXPECT_EQ(camera.controller().ValidateRandomTracks(camera.state(), rows, 0), RC_RANDOM_TRACK_ERROR);
}

// The check keeps the camera's index of its master file: asked again it indexes and looks up
// nothing new, and a master whose text changed beside the configuration is indexed afresh, never
// answered from the old text's blocks (the changed text has no SIHCDN block).
TEST(MicroTracks, TheRandomTrackCheckKeepsTheMasterIndexOfItsFile) {
  int32_t tracks[] = {10, 19, 30, 39};
  const Keys head = {{"HellMaster", "master_ext.TXT"}, {"EngineVersion", "0"}, {"EMCCDRegisterSize", "1024"}};
  testing::HostUsbHeadOptions o{5, "", head, kEmModel, "", {{"TryDir", "1"}}};
  o.configFiles.emplace("master_ext.TXT",
                        blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master_ext.TXT"));
  HostUsbHead usb(o);
  ASSERT_EQ(usb.result(), RC_SUCCESS) << usb.log();
  ASSERT_EQ(SetReadMode(2), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  const TMasterBlockIndex &index = PatternSets(CurrentCamera())->masterBlockIndex();
  ASSERT_EQ(SetRandomTracks(2, tracks), RC_SUCCESS);
  const uint32_t indexings = index.indexings(), lookups = index.lookups();
  for (int again = 0; again < 3; ++again) ASSERT_EQ(SetRandomTracks(2, tracks), RC_SUCCESS);
  EXPECT_EQ(index.indexings(), indexings) << "the same file was indexed again";
  EXPECT_EQ(index.lookups(), lookups) << "the blocks were looked up again";

  const std::string folder = platform::TempFolder() + "host_5_library";
  std::ofstream(folder + "/master_ext.TXT", std::ios::binary | std::ios::trunc) << MasterWithoutSIHCDN();
  EXPECT_EQ(SetRandomTracks(2, tracks), RC_RANDOM_TRACK_ERROR);
  EXPECT_EQ(index.indexings(), indexings + 1) << "the changed text was not indexed afresh";
}

TEST(MicroTracks, TheCropAreaKeepsTheEffectiveSensorSize) {
  struct Case {
    const char *name;
    test::DemoHead head;
    std::function<uint32_t()> crop;  // the host's calls; the last one's answer
    uint32_t code;
    uint32_t right, top, width, height;
  };
  // ProductID 5 finishes a cropped read-out; a frame-transfer sensor is an EM model with a storage
  // area and the feature master; a ProductID 17 head with the plain master has no finish sections.
  const test::DemoHead combined{"crop", {}, {}};
  const test::DemoHead frameTransfer = test::FrameTransferHead(17);
  const test::DemoHead noFinish{"crop", {{"ProductID", "17"}}, {}};
  auto isolated = [](int32_t active) { return [=] { return SetIsolatedCropMode(active, 32, 64, 1, 1); }; };
  // The timings compile the settings, which updates the crop area as a preparation does.
  auto timings = [] {
    float exposure = 0, accumulate = 0, kinetic = 0;
    return GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  };
  auto inFrameTransfer = [](std::function<uint32_t()> then) {
    return [=] {
      EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
      EXPECT_EQ(SetAcquisitionMode(6), RC_SUCCESS);
      return then();
    };
  };
  const Case cases[] = {
      {"Initialize fills the full size from the sensor", combined, [] { return RC_SUCCESS; }, RC_SUCCESS, 1024, 256,
       1024, 256},
      {"without a combined finish there is no crop", noFinish, isolated(1),
       RC_NOT_SUPPORTED, 1024, 256, 1024, 256},
      {"a crop in force is the sensor", combined, isolated(1), RC_SUCCESS, 64, 32, 64, 32},
      {"a corner crop", frameTransfer,
       inFrameTransfer([] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 50, 10); }), RC_SUCCESS, 249, 109, 200,
       100},
      {"complex images read the whole sensor", combined,
       [=] {
         EXPECT_EQ(isolated(1)(), RC_SUCCESS);
         EXPECT_EQ(SetReadMode(5), RC_SUCCESS);
         return timings();
       },
       RC_SUCCESS, 64, 32, 1024, 256},
      {"a frame-transfer sensor takes no crop outside frame transfer", frameTransfer, isolated(1), RC_NOT_AVAILABLE,
       1024, 256, 1024, 256},
      {"and leaving frame transfer it keeps every column of its crop", frameTransfer,
       inFrameTransfer([=] {
         EXPECT_EQ(isolated(1)(), RC_SUCCESS);
         EXPECT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         return timings();
       }),
       RC_SUCCESS, 1024, 32, 1024, 32},
      {"and in frame transfer the crop's", frameTransfer, inFrameTransfer(isolated(1)), RC_SUCCESS, 64, 32, 64, 32},
      {"a crop off leaves the full size", combined,
       [=] {
         EXPECT_EQ(isolated(1)(), RC_SUCCESS);
         return isolated(0)();
       },
       RC_SUCCESS, 1024, 256, 1024, 256},
      {"a rectangle above the sensor's top is refused", frameTransfer,
       inFrameTransfer([] { return SetIsolatedCropModeEx(1, 32, 64, 1, 1, 1, 240); }), RC_P2_INVALID, 1024, 256,
       1024, 256},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(c.crop(), c.code);
    const TCameraState &s = camera.state();
    EXPECT_EQ(s.CropFullWidth, 1024);
    EXPECT_EQ(s.CropFullHeight, 256);
    EXPECT_EQ(s.CropWidth, c.right) << "last column";
    EXPECT_EQ(s.CropHeight, c.top) << "last row";
    EXPECT_EQ(s.DetectorWidth, c.width);
    EXPECT_EQ(s.DetectorHeight, c.height);
  }
}

}  // namespace
}  // namespace qpcam
