// The controller's track support and crop area: the FIHCDN look-up, the random-track label the
// sequencer's blocks are found by, and the crop rectangle and effective sensor size it keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "patterns/master_block_index.h"
#include "patterns/pattern_set.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

const std::string kConfigIni = std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini";

void Master(TCameraState &s, const char *name) {
  s.MasterFileName = std::make_unique<char[]>(std::strlen(name) + 1);
  std::strcpy(s.MasterFileName.get(), name);
  std::snprintf(s.DetectorIniPath, sizeof s.DetectorIniPath, "%s", kConfigIni.c_str());
}

TEST(MicroTracks, TheFIHCDNBlockCountsOnlyForAnEMHeadWithARegisterAsWideAsTheSensor) {
  struct Case {
    const char *name;
    const char *master;
    uint8_t em;
    uint32_t registerSize, width;
    bool has;
  };
  const Case cases[] = {
      {"EM head, the feature master", "master_ext.TXT", 1, 1024, 1024, true},
      {"a master without the block", "master.TXT", 1, 1024, 1024, false},
      {"no EM register", "master_ext.TXT", 0, 1024, 1024, false},
      {"a register twice the width", "master_ext.TXT", 1, 2048, 1024, false},
      {"a register of a width and a half still divides to 1", "master_ext.TXT", 1, 1536, 1024, true},
      {"no master file", "absent.TXT", 1, 1024, 1024, false},
      {"no width", "master_ext.TXT", 1, 1024, 0, false},
  };
  Micro micro(0, "", new DevicePCI(nullptr, 0, nullptr), false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    Master(s, c.master);
    s.EMSensor = c.em;
    s.RegisterSize = c.registerSize;
    s.DetectorWidth = c.width;
    EXPECT_EQ(micro.MasterFileHasFIHCDN(s), c.has);
  }
}

TEST(MicroTracks, TheRandomTrackLabelPicksTheSequencersBlocks) {
  const uint32_t tracks[] = {10, 19, 30, 39};
  struct Case {
    const char *name;
    const char *master;
    uint8_t usb;
    uint32_t engine;
    uint8_t acquisition, trigger;
    uint32_t hbin;
    uint8_t fihcdn;
    uint32_t code;
  };
  const Case cases[] = {
      {"SENCIN: external, PCI with an older engine", "master.TXT", 0, 50, 1, 1, 1, 0, RC_SUCCESS},
      {"SEHCIN: the same with custom binning", "master.TXT", 0, 50, 1, 1, 2, 0, RC_SUCCESS},
      {"FENCIN names no block", "master.TXT", 0, 50, 6, 1, 1, 0, RC_RANDOM_TRACK_ERROR},
      {"FEHCIN: a USB head always bins", "master.TXT", 1, 50, 6, 1, 1, 0, RC_SUCCESS},
      {"FEHCIN: a newer engine too", "master.TXT", 0, 101, 7, 1, 1, 0, RC_SUCCESS},
      {"SSHCIN: external start", "master.TXT", 1, 0, 1, 6, 1, 0, RC_SUCCESS},
      {"external exposure has no random-track block", "master.TXT", 1, 0, 1, 7, 1, 0, RC_RANDOM_TRACK_ERROR},
      {"SIHCDN: dumped rows between tracks", "master_ext.TXT", 1, 0, 1, 0, 1, 1, RC_SUCCESS},
      {"SIHCDN is missing from the plain master", "master.TXT", 1, 0, 1, 0, 1, 1, RC_RANDOM_TRACK_ERROR},
      {"the master file cannot be loaded", "absent.TXT", 1, 0, 1, 0, 1, 0, RC_LOAD_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Micro micro(0, "", new DevicePCI(nullptr, 0, nullptr), false);
    micro.isUSB = c.usb;
    TCameraState s;
    Master(s, c.master);
    s.DetectorHeight = 256;
    s.HeadEngineVersion[0] = c.engine;
    s.AcquisitionMode = c.acquisition;
    s.TriggerMode = c.trigger;
    s.CustomTrackHBin = c.hbin;
    s.HeadTimingFlag = c.fihcdn;
    EXPECT_EQ(micro.ValidateRandomTracks(s, tracks, 2), c.code);
  }
  Micro micro(0, "", new DevicePCI(nullptr, 0, nullptr), false);
  TCameraState s;
  EXPECT_EQ(micro.ValidateRandomTracks(s, nullptr, 2), RC_RANDOM_TRACK_ERROR);
  EXPECT_EQ(micro.ValidateRandomTracks(s, tracks, 0), RC_RANDOM_TRACK_ERROR);
}

// The check keeps the camera's index of the master file: asked again it indexes nothing new, and
// another master file is indexed afresh, never answered from the last one's blocks (only the
// feature master has the SIHCDN block).
TEST(MicroTracks, TheRandomTrackCheckKeepsTheMasterIndexOfItsFile) {
  const int32_t camera = 3;
  Micro micro(camera, "", new DevicePCI(nullptr, 0, nullptr), false);
  micro.isUSB = 1;
  TCameraState s;
  s.DetectorHeight = 256;
  s.AcquisitionMode = 1;
  s.HeadTimingFlag = 1;
  const uint32_t tracks[] = {10, 19, 30, 39};
  const TMasterBlockIndex &index = PatternSets(camera)->masterBlockIndex();
  struct Step {
    const char *master;
    uint32_t code;
    bool indexed;  // a new indexing of the file
  };
  const Step steps[] = {
      {"master.TXT", RC_RANDOM_TRACK_ERROR, true}, {"master.TXT", RC_RANDOM_TRACK_ERROR, false},
      {"master_ext.TXT", RC_SUCCESS, true},        {"master_ext.TXT", RC_SUCCESS, false},
      {"master.TXT", RC_RANDOM_TRACK_ERROR, true}, {"absent.TXT", RC_LOAD_ERROR, true},
      {"master_ext.TXT", RC_SUCCESS, true},
  };
  uint32_t lookups = index.lookups();
  for (const Step &step : steps) {
    SCOPED_TRACE(step.master);
    Master(s, step.master);
    const uint32_t indexings = index.indexings();
    EXPECT_EQ(micro.ValidateRandomTracks(s, tracks, 2), step.code);
    EXPECT_EQ(index.indexings(), indexings + (step.indexed ? 1 : 0));
    if (!step.indexed) EXPECT_EQ(index.lookups(), lookups) << "the blocks were looked up again";
    lookups = index.lookups();
  }
}

TEST(MicroTracks, TheCropAreaKeepsTheEffectiveSensorSize) {
  struct Case {
    const char *name;
    uint8_t combinedFinish;
    std::function<void(TCameraState &)> setup;
    uint32_t right, top, width, height;
  };
  auto crop = [](uint8_t active, uint32_t left, uint32_t bottom, uint32_t right, uint32_t top) {
    return [=](TCameraState &s) {
      s.CropFullWidth = 1024;
      s.CropFullHeight = 256;
      s.CropModeActive = active;
      s.CropLeft = left;
      s.CropBottom = bottom;
      s.CropWidth = right;
      s.CropHeight = top;
    };
  };
  const Case cases[] = {
      {"the first update fills the full size from the sensor", 0, [](TCameraState &) {}, 1024, 256, 1024, 256},
      {"without a combined finish the crop has no effect", 0, crop(1, 1, 1, 64, 32), 64, 32, 1024, 256},
      {"a crop in force is the sensor", 1, crop(1, 1, 1, 64, 32), 64, 32, 64, 32},
      {"a corner crop", 1, crop(1, 50, 10, 249, 109), 249, 109, 200, 100},
      {"complex images read the whole sensor", 1,
       [&](TCameraState &s) {
         crop(1, 1, 1, 64, 32)(s);
         s.ReadMode = 5;
       },
       64, 32, 1024, 256},
      {"a frame-transfer sensor outside frame transfer keeps every column", 1,
       [&](TCameraState &s) {
         crop(1, 1, 1, 64, 32)(s);
         s.HeadType = 1;
       },
       1024, 32, 1024, 32},
      {"and in frame transfer the crop's", 1,
       [&](TCameraState &s) {
         crop(1, 1, 1, 64, 32)(s);
         s.HeadType = 1;
         s.AcquisitionMode = 6;
       },
       64, 32, 64, 32},
      {"a crop off leaves the full size", 1, crop(0, 1, 1, 64, 32), 64, 32, 1024, 256},
      {"a rectangle with no rows goes back to the sensor's top", 1, crop(1, 1, 33, 64, 32), 64, 256, 64, 224},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Micro micro(0, "", new DevicePCI(nullptr, 0, nullptr), false);
    micro.combinedFinish = c.combinedFinish;
    TCameraState s;
    s.DetectorWidth = 1024;
    s.DetectorHeight = 256;
    c.setup(s);
    micro.UpdateCropArea(s);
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
