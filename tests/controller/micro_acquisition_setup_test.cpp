// The acquisition set-up over the mailbox fake: the commands word for word, the state back at the
// user's values on every exit, the DMA block sizing, the dud list, and the spool name's number.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition_rig.h"
#include "analog_head_fixture.h"
#include "patterns/acquisition_timings.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using testing::ControllerRig;

constexpr uint32_t kGeometry = 19, kRecord = 7, kGateStep = 25, kTracks = 9, kStartDMA = 8, kAbort = 21;

// A 16 x 8 sensor read as one image, on an FPGA head (no shutter step), one accumulation.
struct SetupRig : ControllerRig {
  SetupRig() {
    micro.fpgaHead = 1;
    state.DetectorWidth = 16;
    state.DetectorHeight = 8;
    state.ReadMode = 4;
    state.AcquisitionMode = 1;
    state.ReadoutRegions.assign({{1, 8, 16, 1, 1, 1}});
    micro.pixelsPerImage = 128;
  }
  uint32_t Setup(uint8_t changed = 0) {
    card->sent.clear();
    return micro.SetupAcquisition(state, changed);
  }
  // The words of a block command as the card received them (a closing checksum may follow).
  std::vector<uint32_t> Words(uint32_t opcode, size_t count) const {
    const auto sent = card->Of(opcode);
    if (sent.empty() || sent[0].elements.size() < count) return {};
    return std::vector<uint32_t>(sent[0].elements.begin(), sent[0].elements.begin() + count);
  }
  std::vector<uint32_t> Record() const { return Words(kRecord, 30); }
  // The acquisition's commands in order, without the register transfers between them.
  std::vector<uint32_t> Commands() const {
    std::vector<uint32_t> out;
    for (uint32_t op : card->Opcodes())
      if (op != kOpI2CWrite && op != kOpI2CBurstWrite && op != kOpI2CRead && op != kOpI2CBurstRead) out.push_back(op);
    return out;
  }
  TCameraState state;
};

TEST(MicroSetupAcquisition, SendsGeometryRecordStepFlagAndTracksInOrder) {
  SetupRig rig;
  rig.state.SlowVerticalSpeedFactor = 2;
  rig.state.DummyPixels[0] = 3;
  rig.state.DummyPixels[1] = 5;
  rig.state.DummyPixels[2] = 2;
  rig.state.DummyPixels[3] = 4;
  ASSERT_EQ(rig.Setup(), RC_SUCCESS);
  EXPECT_EQ(rig.Commands(), (std::vector<uint32_t>{kGeometry, kRecord, kGateStep, kTracks}));
  const auto geometry = rig.card->Of(kGeometry);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].param1, 24u);
  EXPECT_EQ(rig.Words(kGeometry, 6), (std::vector<uint32_t>{8, 16, 4, 5, 16, 3})) << "rows scaled by the row factor";
  EXPECT_EQ(rig.card->Of(kRecord)[0].param1, 120u);
  const auto tracks = rig.card->Of(kTracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].param1, rig.micro.trackListBuffer.size() * 4);
  EXPECT_EQ(tracks[0].param2, 4u) << "the read mode";
  EXPECT_EQ(rig.card->Of(kGateStep)[0].param1, 0u) << "no gate steps";
  EXPECT_EQ(rig.micro.imageWidth, 16u);
  EXPECT_EQ(rig.micro.imageInfo.imageFormat[1], 8) << "the head height over the row factor";
}

struct RecordCase {
  const char *name;
  std::function<void(SetupRig &)> prepare;
  std::map<int, uint32_t> words;
  // The state after the set-up: mode, accumulations, kinetics.
  uint32_t mode, accumulations, kinetics;
};

TEST(MicroSetupAcquisition, AcquisitionRecordOverModes) {
  const RecordCase cases[] = {
      {"accumulate converted into a series",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 5;
         r.state.NumberKinetics = 7;
         r.state.TimingFlag = 1;
       },
       {{0, 3}, {9, 1}, {10, 5}},
       2, 5, 1},
      {"accumulate as a series of its accumulations (controller kind 99)",
       [](SetupRig &r) {
         r.state.Operation = 99;
         r.state.FlipRotateBytes[0] = 1;
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 4;
         r.state.NumberKinetics = 7;
       },
       {{0, 3}, {9, 1}, {10, 4}},
       2, 4, 7},
      {"a converted accumulation of one on controller kind 99 keeps the user's series",
       [](SetupRig &r) {
         r.state.Operation = 99;
         r.state.FlipRotateBytes[0] = 1;
         r.state.TimingFlag = 1;
         r.state.AcquisitionMode = 2;
         r.state.NumberAccumulations = 1;
         r.state.NumberKinetics = 6;
       },
       {{0, 3}, {9, 1}, {10, 1}},
       2, 1, 6},
      {"run till abort", [](SetupRig &r) { r.state.AcquisitionMode = 5; }, {{0, 3}, {10, 0x7FFFFFFF}}, 5, 1, 1},
      {"run till abort on legacy firmware",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 5;
         r.micro.legacyFirmware = 1;
       },
       {{0, 3}, {10, 65000}},
       5, 1, 1},
      {"fast kinetics read as full vertical binning",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 4;
         r.state.FKMode = 0;
         r.state.FKTimeScanMode = -1;
         r.state.FKExposedRows = 2;
         r.state.FKSeriesLength = 3;
       },
       {{0, 4}, {1, 0}, {16, 2}, {17, 3}, {18, 1}},
       4, 1, 1},
      {"fast kinetics read as an image",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 4;
         r.state.FKMode = 4;
       },
       {{1, 4}},
       4, 1, 1},
      {"fast kinetics in a time scan",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 4;
         r.state.FKMode = 0;
         r.state.FKTimeScanMode = 0;
         r.state.FKSeriesLength = 3;
       },
       {{1, 4}, {9, 3}, {10, 1}},
       4, 1, 1},
      {"frame transfer of full vertical binning",
       [](SetupRig &r) {
         r.state.AcquisitionMode = 6;
         r.state.ReadMode = 0;
         r.state.AcquisitionModeKind = 0;
       },
       {{0, 6}, {1, 3}, {6, 0}, {7, 0}, {8, 0}},
       6, 1, 1},
      {"random tracks send the multi-track code", [](SetupRig &r) { r.state.ReadMode = 2; }, {{1, 1}}, 1, 1, 1},
      {"driver build 1048 counts prescans into the accumulations",
       [](SetupRig &r) {
         r.card->driverWord = 1048;
         r.state.AcquisitionMode = 2;
         r.state.NumberPrescans = 2;
         r.state.NumberAccumulations = 3;
       },
       {{9, 5}, {10, 1}},
       2, 3, 1},
      {"driver build 1047 does not",
       [](SetupRig &r) {
         r.card->driverWord = 1047;
         r.state.AcquisitionMode = 2;
         r.state.NumberPrescans = 2;
         r.state.NumberAccumulations = 3;
       },
       {{9, 3}, {10, 1}},
       2, 3, 1},
      {"a kinetic series on build 1048 counts its frames and prescans",
       [](SetupRig &r) {
         r.card->driverWord = 1048;
         r.state.AcquisitionMode = 3;
         r.state.NumberPrescans = 1;
         r.state.NumberAccumulations = 2;
         r.state.NumberKinetics = 4;
       },
       {{9, 1}, {10, 9}},
       3, 2, 4},
      {"10 MHz selects the speed word of its entry",
       [](SetupRig &r) {
         r.state.HSSpeed = 1e-7f;
         r.state.NumberHSSpeeds = 3;
         r.state.HSSpeedTable[0] = 5.0f;
         r.state.HSSpeedTable[1] = 10.0f;
         r.state.HSSpeedTable[2] = 20.0f;
         for (uint32_t i = 0; i < 8; ++i) r.state.PipeLine[i] = 11 * (i + 1);
       },
       {{22, 33}, {23, 1}, {15, 0}},
       1, 1, 1},
      {"binned columns take the second word",
       [](SetupRig &r) {
         r.state.HSSpeed = 1e-7f;
         r.state.NumberHSSpeeds = 2;
         r.state.HSSpeedTable[0] = 5.0f;
         r.state.HSSpeedTable[1] = 10.0f;
         for (uint32_t i = 0; i < 8; ++i) r.state.PipeLine[i] = 11 * (i + 1);
         r.state.ReadoutRegions.assign({{1, 8, 16, 1, 1, 2}});
       },
       {{22, 44}},
       1, 1, 1},
      {"no equal speed gives word 22 = 0",
       [](SetupRig &r) {
         r.state.HSSpeed = 3e-7f;
         r.state.NumberHSSpeeds = 2;
         r.state.HSSpeedTable[0] = 5.0f;
         r.state.HSSpeedTable[1] = 10.0f;
         r.state.PipeLine[0] = r.state.PipeLine[2] = 99;
       },
       {{22, 0}, {23, 1}},
       1, 1, 1},
      {"slow pixels and controller kind 2",
       [](SetupRig &r) {
         r.state.HSSpeed = 4e-6f;
         r.state.Operation = 2;
       },
       {{23, 0}, {15, 4}, {18, 100}, {27, 128}},
       1, 1, 1},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    c.prepare(rig);
    ASSERT_EQ(rig.Setup(), RC_SUCCESS);
    const std::vector<uint32_t> record = rig.Record();
    ASSERT_EQ(record.size(), 30u);
    for (const auto &[word, value] : c.words) EXPECT_EQ(record[word], value) << "word " << word;
    EXPECT_EQ(record[2], 0u);
    EXPECT_EQ(record[4], 0u);
    EXPECT_EQ(record[29], 0u);
    EXPECT_EQ(rig.state.AcquisitionMode, c.mode);
    EXPECT_EQ(rig.state.NumberAccumulations, c.accumulations);
    EXPECT_EQ(rig.state.NumberKinetics, c.kinetics);
    EXPECT_EQ(rig.card->value48(), static_cast<uint32_t>(rig.micro.accumulationCount));
    EXPECT_EQ(rig.card->value49(), static_cast<uint32_t>(rig.micro.seriesLength));
  }
}

TEST(MicroSetupAcquisition, AFailingCommandEndsTheSetUpWithTheUsersValues) {
  for (uint32_t failing : {kGeometry, kRecord, kGateStep}) {
    SCOPED_TRACE(failing);
    for (bool kind99 : {false, true}) {
      SetupRig rig;
      rig.state.AcquisitionMode = 2;
      rig.state.NumberAccumulations = 5;
      rig.state.NumberKinetics = 7;
      rig.state.AccumulationCycleTime = 0.5f;
      rig.state.KineticCycleTime = 2.0f;
      if (kind99) {
        rig.state.Operation = 99;
        rig.state.FlipRotateBytes[0] = 1;
      } else {
        rig.state.TimingFlag = 1;
      }
      rig.card->failOpcode = failing;
      EXPECT_NE(rig.Setup(), RC_SUCCESS);
      const std::vector<uint32_t> commands = rig.Commands();
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands.back(), failing) << "nothing is sent after the failing command";
      EXPECT_EQ(rig.state.AcquisitionMode, 2);
      EXPECT_EQ(rig.state.NumberAccumulations, 5u);
      if (kind99) {
        EXPECT_EQ(rig.state.NumberKinetics, 7u);
        EXPECT_EQ(rig.state.KineticCycleTime, 2.0f);
      } else if (failing != kGeometry) {
        EXPECT_EQ(rig.state.NumberKinetics, 1u) << "the conversion leaves one kinetic";
        EXPECT_EQ(rig.state.KineticCycleTime, 2.0f);
        EXPECT_EQ(rig.state.AccumulationCycleTime, 0.5f);
      }
    }
  }
}

TEST(MicroSetupAcquisition, TheImageInformationAndTheDataPath) {
  SetupRig rig;
  rig.state.ReadoutRegions.assign({{1, 8, 16, 5, 2, 2}, {1, 3, 16, 1, 1, 2}});
  rig.state.FlipRotateBytes[1] = 1;  // horizontal flip
  rig.state.NumberPrescans = 3;
  rig.micro.imageInfo.temperature = 12.5f;
  ASSERT_EQ(rig.Setup(), RC_SUCCESS);
  const TAcquisitionImageInfo &info = rig.micro.imageInfo;
  ASSERT_EQ(info.numberOfRegions, 2);
  ASSERT_EQ(info.regions.size(), 2u);
  EXPECT_EQ(info.regions[0].top, 8);
  EXPECT_EQ(info.regions[1].bottom, 1);
  EXPECT_EQ(info.verticalBinning, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(info.horizontalBinning, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(info.imageFormat, (std::array<int32_t, 4>{1, 8, 16, 1}));
  EXPECT_EQ(info.flipX, 1);
  EXPECT_EQ(info.flipY, 0);
  EXPECT_EQ(info.readMode, 4);
  EXPECT_EQ(info.seriesLength, 1);
  EXPECT_EQ(info.calibrationType, 1);
  EXPECT_EQ(info.calibration, (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(info.temperature, 12.5f) << "without spooling the temperature is not read";
  // The settings: rows of every region, the width of the first.
  TAcquisitionMemoryStoreSettingsExchange settings{};
  rig.micro.storeManager()->GetManager()->GetSettings(&settings);
  EXPECT_EQ(settings.imageHeight, 2u + 3u);
  EXPECT_EQ(settings.imageWidth, 8u);
  EXPECT_EQ(settings.maxFileBytes, 0x1E00000u) << "a small image keeps the smallest buffer";
  EXPECT_EQ(rig.state.SpoolBufferBytes, 0x1E00000u);
}

TEST(MicroSetupAcquisition, BytesPerPixelAndTheBitDepthRegister) {
  struct Case {
    uint32_t mode;
    int32_t depth;
    uint32_t bytes, reg241;
  } cases[] = {{18, 18, 4, 1}, {16, 18, 2, 0}, {20, 20, 4, 2}, {18, 16, 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " depth " << c.depth);
    SetupRig rig;
    rig.state.BitsPerPixel = c.mode;
    rig.state.ADChannels[0].BitDepth = c.depth;
    ASSERT_EQ(rig.Setup(), RC_SUCCESS);
    EXPECT_EQ(rig.card->bytesPerPixel, c.bytes);
    uint32_t written = 99;
    for (const auto &s : rig.card->Of(kOpI2CWrite))
      if (s.param1 == 112 && s.param2 == 241) written = s.param3;
    EXPECT_EQ(written, c.reg241);
  }
  // A 512 x 512 image of 4-byte pixels needs more than the smallest buffer.
  SetupRig big;
  big.state.BitsPerPixel = 18;
  big.state.ADChannels[0].BitDepth = 18;
  big.micro.pixelsPerImage = 4096 * 4096;
  ASSERT_EQ(big.Setup(), RC_SUCCESS);
  EXPECT_EQ(big.state.SpoolBufferBytes, 4096u * 4096u * 4u);
}

TEST(MicroSetupAcquisition, FastKineticsSubAreasGoToTheImageSizeRegisters) {
  SetupRig rig;
  rig.card->productId = 17;
  rig.state.AcquisitionMode = 4;
  rig.state.FKTimeScanMode = -1;
  rig.state.FKSeriesLength = 4;
  rig.state.FKExposedRows = 10;
  rig.state.DetectorHeight = 64;
  rig.state.ReadoutRegions.assign({{1, 10, 16, 1, 1, 1}});
  ASSERT_EQ(rig.Setup(), RC_SUCCESS);
  std::vector<uint32_t> size;
  for (const auto &s : rig.card->Of(kOpI2CBurstWrite))
    if (s.param1 == 112 && !s.elements.empty() && s.elements[0] == 242) size.assign(s.elements.begin(), s.elements.begin() + 5);
  EXPECT_EQ(size, (std::vector<uint32_t>{242, 16, 0, 40, 0})) << "width 16, four sub-areas of 10 rows";
  EXPECT_EQ(rig.micro.imageInfo.seriesLength, 4) << "the sub-areas";
  EXPECT_EQ(rig.micro.imageInfo.imageFormat[1], 10) << "one sub-area high";
}

TEST(MicroSetupAcquisition, SlotsPerRoundInSixtyFourBits) {
  struct Case {
    uint32_t bufferMB, pixels, sixteen, slots;
  } cases[] = {
      {4096, 1024, 0, 1u << 20},  // 4096 MB would wrap to 0 in 32 bits
      {4096, 1024, 1, 1u << 21},
      {65536, 1, 0, 0xFFFFFFFFu},
      {48, 0, 0, 0},  // no image: no slots and no division
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bufferMB << " MB, " << c.pixels << " pixels");
    SetupRig rig;
    rig.card->bufferMB = c.bufferMB;
    rig.micro.pixelsPerImage = c.pixels;
    rig.micro.sixteenBitTransfer = c.sixteen;
    rig.Setup();
    EXPECT_EQ(rig.micro.slotsPerRound, c.slots);
    if (c.pixels == 0) {
      EXPECT_EQ(rig.micro.PrepareAcquisition(), RC_NO_IMAGE_SIZE);
    }
  }
}

TEST(MicroSetupAcquisition, DudColumnsFromTheDetectorIni) {
  const std::string ini = platform::TempFolder() + "duds.ini";
  struct Case {
    const char *text;
    std::vector<uint32_t> duds;
    uint8_t enabled;
  } cases[] = {
      {"[System]\nDud=5-7,7,3,0-4,900-1100\n", {5, 6, 7, 3}, 0},
      {"[System]\nDud=9-8,12\nDummyDud=1\n", {8, 9, 12}, 1},
      {"[Head7]\nDud=20\n[System]\nDud=30\n", {20}, 0},
      {"[Head8]\nDud=20\n[System]\nDud=30\n", {30}, 0},
      {"[System]\n", {}, 0},
      {"[System]\nDud=1024,1025\n", {1024}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(ini, std::ios::trunc) << c.text;
    SetupRig rig;
    rig.micro.iniPath = ini;
    rig.state.DetectorWidth = 1024;
    rig.state.HeadModel.reset(new char[8]);
    std::strcpy(rig.state.HeadModel.get(), "Head7");
    rig.micro.LoadDummyDudSettings(rig.state);
    EXPECT_EQ(rig.micro.dudColumns, c.duds);
    EXPECT_EQ(rig.micro.dudCount, static_cast<int32_t>(c.duds.size()));
    EXPECT_EQ(rig.micro.dudColumnCount, rig.micro.dudCount) << "kept by this camera's controller";
    EXPECT_EQ(rig.micro.dudEnabled, c.enabled);
  }
  // The list holds 1024 columns at most.
  std::ofstream(ini, std::ios::trunc) << "[System]\nDud=1-2000\n";
  SetupRig rig;
  rig.micro.iniPath = ini;
  rig.state.DetectorWidth = 4096;
  rig.micro.LoadDummyDudSettings(rig.state);
  EXPECT_EQ(rig.micro.dudColumns.size(), 1024u);
}

TEST(MicroSetupAcquisition, TheSpoolNumberAdvancesOnlyWhenItsAcquisitionStarts) {
  SetupRig rig;
  const std::string folder = platform::TempFolder() + "spool_number_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  rig.state.SpoolActive = 1;
  rig.state.SpoolMethod = 5;
  rig.state.SpoolComposeName = 1;
  rig.state.SpoolPath.reset(new char[8]);
  std::strcpy(rig.state.SpoolPath.get(), "run");
  rig.state.SpoolPath2.reset(new char[folder.size() + 1]);
  std::strcpy(rig.state.SpoolPath2.get(), folder.c_str());
  // Timing queries refresh through the set-up: they compose the name but use no number.
  for (int query = 0; query < 3; ++query) rig.Setup();
  EXPECT_EQ(rig.state.SpoolFileCounter, 0);
  EXPECT_EQ(rig.micro.spoolPath, folder + "\\run0");
  rig.card->startResult = RC_ERROR;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_ERROR);
  EXPECT_EQ(rig.state.SpoolFileCounter, 0) << "a start that failed spooled nothing";
  rig.Setup();
  rig.card->startResult = RC_SUCCESS;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(rig.state.SpoolFileCounter, 1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/run0.fits")) << "the series went to its composed name";
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolPath, folder + "\\run1");

  // Without a folder the stem stands alone; without spooling nothing is composed.
  rig.state.SpoolPath2.reset();
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolPath, "run1");
  rig.state.SpoolActive = 0;
  rig.Setup();
  EXPECT_EQ(rig.micro.spoolEnabled, 0);
  EXPECT_EQ(rig.micro.spoolMethod, 1u);
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(rig.state.SpoolFileCounter, 1);
  rig.micro.AbortAcquisition();
  std::filesystem::remove_all(folder);
}

TEST(MicroStartAcquisition, PreparesStartsAndAbortsAFailedStart) {
  SetupRig rig;
  ASSERT_EQ(rig.Setup(), RC_SUCCESS);
  rig.card->sent.clear();
  ASSERT_EQ(rig.micro.StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(rig.card->starts, 1);
  EXPECT_EQ(rig.Commands(), (std::vector<uint32_t>{kStartDMA}));
  EXPECT_EQ(rig.micro.acquisitionRunning, 1);
  EXPECT_EQ(rig.micro.acquisitionPrepared, 0) << "the next start prepares again";
  EXPECT_EQ(rig.card->acquisitionParameters[0], 1u);
  EXPECT_EQ(rig.card->acquisitionParameters[1], 1u);
  EXPECT_EQ(rig.card->acquisitionParameters[2], 1u);
  EXPECT_EQ(rig.card->acquisitionParameters[3], 1u) << "ring flag";
  EXPECT_GT(rig.card->acquisitionParameters[4], 0u) << "ring slots";

  rig.card->sent.clear();
  rig.card->startResult = RC_ERROR;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_ERROR);
  EXPECT_EQ(rig.micro.acquisitionRunning, 0);
  EXPECT_EQ(rig.card->aborts, 1);
  EXPECT_EQ(rig.Commands(), (std::vector<uint32_t>{kAbort}));

  rig.micro.seriesLength = 0;
  rig.card->startResult = RC_SUCCESS;
  EXPECT_EQ(rig.micro.StartAcquisition(), RC_NO_IMAGE_SIZE) << "a failed preparation is returned";
  EXPECT_EQ(rig.card->starts, 2);
}

// ConfigureReadoutTiming on a PCI card of the FPGA group (the blocks of the extended registers).
struct TimingCase {
  const char *name;
  uint32_t mode, accumulations, series;
  float frame;
  uint32_t pixels, maxImages;
  uint8_t legacy;
  uint32_t b, total, flags;
};

TEST(MicroConfigureReadoutTiming, BlockTotalAndFlags) {
  const TimingCase cases[] = {
      {"2 ms frames: five per 10 ms", 3, 1, 7, 0.002f, 256, 0, 0, 5, 7, 3},
      {"blocks that miss 512 bytes", 3, 1, 7, 0.002f, 300, 0, 0, 5, 7, 0},
      {"a cap of three", 3, 1, 7, 0.002f, 256, 3, 0, 3, 7, 3},
      {"a remainder of whole 512-byte blocks after blocks that are not", 3, 1, 7, 0.002f, 128, 0, 0, 5, 7, 1},
      {"slow frames go one by one", 3, 1, 7, 0.02f, 256, 0, 0, 1, 7, 3},
      {"no frame time sets no limit", 3, 1, 7, 0.0f, 256, 0, 0, 1, 7, 3},
      {"accumulations", 2, 4, 1, 0.001f, 256, 0, 0, 4, 4, 3},
      {"run till abort", 5, 1, 1, 0.002f, 256, 0, 0, 5, 0, 3},
      {"run till abort on legacy firmware", 5, 1, 1, 0.002f, 256, 0, 1, 1, 0, 3},
      {"single scan", 1, 1, 1, 0.002f, 256, 0, 0, 1, 1, 3},
  };
  for (const TimingCase &c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    Micro &m = rig.micro;
    rig.card->productId = 17;
    m.fpgaVersion = 5;
    m.firmwareVersion[1] = 150;
    m.setupAcquisitionMode = c.mode;
    m.accumulationCount = static_cast<int32_t>(c.accumulations);
    m.seriesLength = static_cast<int32_t>(c.series);
    m.pixelsPerImage = c.pixels;
    m.maxImagesPerDMA = c.maxImages;
    m.legacyFirmware = c.legacy;
    m.driverVersion = 0x3020000u;  // build 0: the driver sets no block size
    TCameraState state;
    TAcquisitionTimings timings;
    timings.AccumulateCycle = c.frame;
    EXPECT_EQ(m.ConfigureReadoutTiming(timings, state), c.b);
    EXPECT_EQ(m.totalTransferImages, c.total);
    const auto blocks = rig.card->Of(kOpI2CBurstWrite);
    ASSERT_EQ(blocks.size(), 2u);
    const std::vector<uint32_t> size(blocks[0].elements.begin(), blocks[0].elements.begin() + 5);
    const std::vector<uint32_t> count(blocks[1].elements.begin(), blocks[1].elements.begin() + 5);
    EXPECT_EQ(size, (std::vector<uint32_t>{144, c.b & 255, c.b >> 8, 0, c.flags * 64}));
    EXPECT_EQ(count, (std::vector<uint32_t>{146, c.total & 255, c.total >> 8, 0, 0}));
  }
}

TEST(MicroConfigureReadoutTiming, TheDriverRuleWithoutAFrameTimeOrPixels) {
  struct Case {
    const char *name;
    uint32_t pixels, sixteen, series;
    float frame;
    uint32_t b;
  } cases[] = {
      {"no frame time: the fit and the series", 1024, 0, 100, 0.0f, 100},
      {"no frame time: the fit", 1024, 0, 5000, 0.0f, 1024},
      {"16-bit pixels fit twice as many", 1024, 1, 5000, 0.0f, 2048},
      {"10 ms per transfer of 2.5 ms frames", 1024, 0, 5000, 0.0025f, 4},
      {"no pixels: one image", 0, 0, 5000, 0.0f, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    Micro &m = rig.micro;
    rig.card->productId = 0;  // outside the FPGA group: the driver rule alone
    m.firmwareVersion[1] = 150;
    m.driverVersion = 0x3020000u + 1040;
    m.dmaSizeBytes = 4 << 20;
    m.secondsPerDMA = 0.01f;
    m.setupAcquisitionMode = 3;
    m.accumulationCount = 1;
    m.seriesLength = static_cast<int32_t>(c.series);
    m.pixelsPerImage = c.pixels;
    m.sixteenBitTransfer = c.sixteen;
    TCameraState state;
    TAcquisitionTimings timings;
    timings.AccumulateCycle = c.frame;
    EXPECT_EQ(m.ConfigureReadoutTiming(timings, state), c.b);
    EXPECT_TRUE(rig.card->Of(kOpI2CBurstWrite).empty()) << "no block registers outside the group";
  }
  // Older cards take one image per transfer.
  ControllerRig old;
  old.micro.firmwareVersion[1] = 148;
  TCameraState state;
  EXPECT_EQ(old.micro.ConfigureReadoutTiming(TAcquisitionTimings{}, state), 1u);
}

TEST(MicroConfigureReadoutTiming, SingleRegistersOnAUsbHeadWithoutTheExtendedFile) {
  testing::AnalogHead head(5);
  Micro &m = head.micro();
  m.fpgaVersion = 3;
  m.setupAcquisitionMode = 3;
  m.accumulationCount = 1;
  m.seriesLength = 7;
  m.pixelsPerImage = 256;
  TAcquisitionTimings timings;
  timings.AccumulateCycle = 0.002f;
  EXPECT_EQ(m.ConfigureReadoutTiming(timings, head.state), 5u);
  EXPECT_EQ(head.Fpga(144), 3 * 64);
  EXPECT_EQ(head.Fpga(145), 5);
  EXPECT_EQ(head.Fpga(146), 0);
  EXPECT_EQ(head.Fpga(147), 7);
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// The burst writes to the FPGA register file among the card's commands, as byte lists.
std::vector<std::vector<uint32_t>> FpgaBlocks(const testing::SetupCard &card) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto &s : card.Of(kOpI2CBurstWrite))
    if (s.param1 == 112) out.emplace_back(s.elements.begin(), s.elements.begin() + std::min<size_t>(s.param2, s.elements.size()));
  return out;
}

TEST(MicroAcquisitionControl, AbortRestartAndResetOnAnFpgaHead) {
  const std::vector<std::vector<uint32_t>> pulse = {{35, 0}, {35, 1}};
  struct Case {
    const char *name;
    std::function<void(Micro &)> run;
    std::vector<uint32_t> commands;
    bool pulses;
  } cases[] = {
      {"abort", [](Micro &m) { EXPECT_EQ(m.AbortAcquisition(), RC_SUCCESS); }, {kAbort}, true},
      {"restart of the transfer", [](Micro &m) { m.RestartAcquisitionTransfer(); }, {kAbort, kStartDMA}, true},
      {"FPGA acquisition reset", [](Micro &m) { m.ResetFPGAAcquisition(); }, {}, true},
  };
  for (bool fpga : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (fpga ? " on an FPGA head" : " without an FPGA"));
      ControllerRig rig;
      rig.micro.fpgaHead = fpga ? 1 : 0;
      rig.micro.acquisitionRunning = 1;
      c.run(rig.micro);
      std::vector<uint32_t> commands;
      for (uint32_t op : rig.card->Opcodes())
        if (op != kOpI2CBurstWrite) commands.push_back(op);
      EXPECT_EQ(commands, c.commands);
      EXPECT_EQ(FpgaBlocks(*rig.card), fpga && c.pulses ? pulse : std::vector<std::vector<uint32_t>>{});
    }
  }
  ControllerRig rig;
  rig.micro.acquisitionRunning = 1;
  rig.micro.AbortAcquisition();
  EXPECT_EQ(rig.micro.acquisitionRunning, 0);
  EXPECT_EQ(rig.card->aborts, 1) << "the device is stopped as well";
}

}  // namespace
}  // namespace qpcam
