// The column-defect block: the translation into read-out coordinates, the mirror, the per-camera
// cache, and the set-up's register 239.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition_rig.h"
#include "controller/column_correct.h"

namespace qpcam {
namespace {

using testing::ControllerRig;

struct DefectCamera : ControllerRig {
  DefectCamera() {
    state.ReadMode = 4;
    state.ImageHStart = 1;
    state.ImageHEnd = 512;
    state.ImageVStart = 1;
    state.ImageVEnd = 512;
    state.ImageHBin = 2;
    state.ImageVBin = 2;
    state.CropFullWidth = 1024;
    for (uint16_t &v : state.ColumnCorrection) v = 0xFFFF;
  }
  void Defect(int i, uint16_t column, uint16_t row) {
    state.ColumnCorrection[2 * i] = column;
    state.ColumnCorrection[2 * i + 1] = row;
  }
  uint32_t Write() {
    card->sent.clear();
    return ColumnCorrect::WriteDefectCorrectionToFPGA(micro.GetColumnCorrectionState(), state, micro);
  }
  // The (column, row) pairs of the block written, or nothing.
  std::vector<std::pair<uint32_t, uint32_t>> Block() const {
    const auto writes = card->Of(kOpI2CBurstWrite);
    if (writes.empty() || writes[0].elements.size() < 33 || writes[0].param1 != 112) return {};
    const std::vector<uint32_t> &b = writes[0].elements;
    EXPECT_EQ(b[0], 99u);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < 8; ++i) out.push_back({b[1 + 4 * i] | b[2 + 4 * i] << 8, b[3 + 4 * i] | b[4 + 4 * i] << 8});
    return out;
  }
  TCameraState state;
};

constexpr std::pair<uint32_t, uint32_t> kNone{65535, 65535};

TEST(ColumnDefects, DefectsInReadoutCoordinates) {
  DefectCamera camera;
  camera.Defect(0, 100, 10);
  camera.Defect(1, 600, 10);   // beyond the image's last column
  camera.Defect(2, 10, 600);   // starts above the image
  camera.Defect(3, 0, 0);
  ASSERT_EQ(camera.Write(), RC_SUCCESS);
  const auto block = camera.Block();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (std::pair<uint32_t, uint32_t>{50, 5}));
  EXPECT_EQ(block[1], kNone);
  EXPECT_EQ(block[2], kNone);
  EXPECT_EQ(block[3], (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(block[4], kNone) << "an unused entry";

  // A defect starting below the image's first row counts from that row.
  camera.state.ImageVStart = 21;
  camera.Defect(0, 100, 10);
  ASSERT_EQ(camera.Write(), RC_SUCCESS);
  EXPECT_EQ(camera.Block()[0], (std::pair<uint32_t, uint32_t>{50, 0}));
}

TEST(ColumnDefects, TheMirroredAmplifierReadsFromTheOtherSide) {
  DefectCamera camera;
  camera.state.NumberAmplifiers = 2;
  camera.state.OutputAmplifier = 1;
  camera.state.ImageHBin = camera.state.ImageVBin = 1;
  camera.state.ImageHStart = 513;
  camera.state.ImageHEnd = 1024;
  camera.Defect(0, 0, 0);    // column 1023 once mirrored: outside columns 0..511 of the read-out
  camera.Defect(1, 600, 3);  // column 423
  ASSERT_EQ(camera.Write(), RC_SUCCESS);
  auto block = camera.Block();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], kNone);
  EXPECT_EQ(block[1], (std::pair<uint32_t, uint32_t>{423, 3}));
  camera.state.ImageHStart = 1;
  ASSERT_EQ(camera.Write(), RC_SUCCESS);
  block = camera.Block();
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block[0], (std::pair<uint32_t, uint32_t>{1023, 0}));
}

TEST(ColumnDefects, EachCameraWritesItsOwnBlockOncePerChange) {
  DefectCamera first;
  {
    // The second camera's clock is the one in force while it lives.
    DefectCamera second;
    second.micro.cameraIndex = 1;
    first.card->clock = &second.clock;
    for (DefectCamera *c : {&first, &second}) c->Defect(0, 100, 10);
    ASSERT_EQ(first.Write(), RC_SUCCESS);
    EXPECT_EQ(first.Block().size(), 8u);
    ASSERT_EQ(second.Write(), RC_SUCCESS);
    EXPECT_EQ(second.Block().size(), 8u) << "the same table on another camera still reaches that camera's FPGA";
    for (DefectCamera *c : {&first, &second}) {
      EXPECT_EQ(c->Write(), RC_SUCCESS);
      EXPECT_TRUE(c->card->Of(kOpI2CBurstWrite).empty()) << "unchanged: nothing written";
    }
    second.state.ImageHBin = 4;
    second.Write();
    EXPECT_EQ(second.Block()[0], (std::pair<uint32_t, uint32_t>{25, 5})) << "a new binning is a change";
    first.Write();
    EXPECT_TRUE(first.card->Of(kOpI2CBurstWrite).empty()) << "and only for that camera";
  }
  first.card->clock = &first.clock;

  // A failed write keeps the cache: the next call writes again.
  first.Defect(1, 200, 0);
  first.card->failOpcode = kOpI2CBurstWrite;
  EXPECT_NE(first.Write(), RC_SUCCESS);
  first.card->failOpcode = 0;
  first.Write();
  ASSERT_EQ(first.Block().size(), 8u);
  EXPECT_EQ(first.Block()[1], (std::pair<uint32_t, uint32_t>{100, 0}));
}

TEST(ColumnDefects, BinningLimitOfEachReadout) {
  struct Case {
    uint8_t readMode, acquisitionMode, crop;
    uint32_t TCameraState::*bin;
  } cases[] = {
      {4, 1, 0, &TCameraState::ImageHBin},       {3, 1, 0, &TCameraState::SingleTrackHBin},
      {1, 1, 0, &TCameraState::MultiTrackHBin},  {2, 1, 0, &TCameraState::CustomTrackHBin},
      {0, 1, 0, &TCameraState::FVBHBin},         {5, 4, 0, &TCameraState::FKHBin},
      {0, 4, 0, &TCameraState::FKHBin},          {5, 1, 1, &TCameraState::CropHBin},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "read mode " << int(c.readMode) << " acquisition mode "
                                      << int(c.acquisitionMode) << " crop " << int(c.crop));
    TCameraState state;
    state.ReadMode = c.readMode;
    state.AcquisitionMode = c.acquisitionMode;
    state.CropModeActive = c.crop;
    state.*c.bin = 25;
    EXPECT_TRUE(ColumnCorrect::IsBinningSupported(state));
    state.*c.bin = 26;
    EXPECT_FALSE(ColumnCorrect::IsBinningSupported(state));
  }
  TCameraState scan;
  scan.ReadMode = 6;
  scan.MultiTrackScan[8] = 26;
  EXPECT_FALSE(ColumnCorrect::IsBinningSupported(scan));
}

TEST(ColumnDefects, TheSetUpSwitchesTheCorrectionByTheBinning) {
  for (uint32_t hbin : {2u, 26u}) {
    SCOPED_TRACE(hbin);
    DefectCamera camera;
    camera.card->productId = 18;
    camera.micro.fpgaHead = 1;
    camera.state.HeadU16Flags[0] = 1;
    camera.state.ImageHBin = hbin;
    camera.state.DetectorWidth = 512;
    camera.state.DetectorHeight = 512;
    camera.state.ReadoutRegions.assign({{1, 512, 512, 1, 2, static_cast<int32_t>(hbin)}});
    camera.micro.pixelsPerImage = 512 * 512 / (2 * hbin);
    camera.Defect(0, 100, 10);
    camera.card->sent.clear();
    ASSERT_EQ(camera.micro.SetupAcquisition(camera.state, 0), RC_SUCCESS);
    uint32_t reg239 = 99;
    for (const auto &s : camera.card->Of(kOpI2CWrite))
      if (s.param1 == 112 && s.param2 == 239) reg239 = s.param3;
    const bool on = hbin <= 25;
    EXPECT_EQ(reg239, on ? 1u : 0u);
    EXPECT_EQ(camera.micro.GetColumnCorrectionState().enabled, on ? 1u : 0u);
    EXPECT_EQ(camera.Block().empty(), !on) << "the block goes only with the correction on";
  }
}

}  // namespace
}  // namespace qpcam
