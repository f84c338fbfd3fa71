// The newer EM models' on-head processing against the simulated head's FPGA: the exact register
// writes of the count converter, the noise filter and photon counting, what a failed write or a
// corrupt read-back leaves for the next preparation, the set-up's processing step that hands the
// rest to software, and the I2C transfer exports they go through.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "controller/live_processing_setup.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"
#include "transport/device_usb.h"
#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::RealGainHead;
using test::SimulatedEmHead;
using Writes = std::vector<std::vector<uint8_t>>;

// The processing registers only: other traffic of the camera (its temperature watch) may go on.
Writes ProcessingWrites() {
  static const std::set<uint8_t> kRegisters = {102, 103, 104, 105, 106, 110, 111, 112, 113, 114, 115, 116, 187, 240};
  Writes out;
  for (auto &w : SimulatedEmHead::TakeWrites())
    if (!w.empty() && kRegisters.count(w[0])) out.push_back(w);
  return out;
}

std::vector<uint8_t> Float(uint8_t reg, float value) {
  uint8_t b[4];
  std::memcpy(b, &value, 4);  // little-endian on this machine, as the head takes it
  return {reg, b[0], b[1], b[2], b[3]};
}

// The conversion mode through its export, at a real gain that allows it.
void ConvertCounts(uint32_t mode) {
  ASSERT_EQ(SetEMCCDGain(50), RC_SUCCESS);
  ASSERT_EQ(SetCountConvertMode(static_cast<int32_t>(mode)), RC_SUCCESS);
}

class OnHeadProcessing : public ::testing::Test {
 protected:
  void SetUp() override {
    head_.emplace(RealGainHead());
    ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
    ASSERT_EQ(State().EMGainMode, 2u) << "the head's calibration";
    ProcessingWrites();
  }
  void TearDown() override { head_.reset(); }
  TCameraState &State() { return head_->state(); }
  std::optional<SimulatedEmHead> head_;
};

TEST_F(OnHeadProcessing, InitializeMadeTheNewerObjects) {
  ASSERT_NE(dynamic_cast<TTumaZeltoCountConvert *>(State().CountConverter.get()), nullptr);
  ASSERT_NE(dynamic_cast<TTumaZeltoFilter *>(State().NoiseFilter.get()), nullptr);
  ASSERT_NE(dynamic_cast<TTumaZeltoPhotonCounting *>(State().PhotonCounting.get()), nullptr);
  EXPECT_EQ(State().CountConverter->available, 1) << "the head record allows conversion";
  EXPECT_EQ(State().CountConverter->numberOfPoints, 21u) << "the curve the head model names";
  EXPECT_STRCASEEQ(State().CountConverter->qeCurveName, "SIMhead_SIMQE");
}

// ProductID 26 converts and counts photons on the head but filters in software. It lists its EM
// sensors by model, so its head has an EM sensor's model.
TEST(NewerHeads, ObjectsByProductID) {
  for (uint32_t product : {18u, 26u}) {
    SCOPED_TRACE(product);
    EmHeadOptions options = RealGainHead(product);
    if (product == 26) options.model = "SIMhead_697";
    SimulatedEmHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    TCameraState &state = head.state();
    EXPECT_NE(dynamic_cast<TTumaZeltoCountConvert *>(state.CountConverter.get()), nullptr);
    EXPECT_NE(dynamic_cast<TTumaZeltoPhotonCounting *>(state.PhotonCounting.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTumaZeltoFilter *>(state.NoiseFilter.get()) != nullptr, product == 18);
    ProcessingWrites();
    ASSERT_EQ(Filter_SetMode(1), RC_SUCCESS);
    ConvertCounts(1);
    ProcessingWrites();
    TAcquisitionMemoryStoreSettings settings;
    EXPECT_EQ(WriteNoiseFilterRegisters(head.controller(), state, settings), product == 18 ? RC_SUCCESS : 0u);
    EXPECT_EQ(WriteCountConvertRegisters(head.controller(), state, {}, settings).status, RC_SUCCESS);
    EXPECT_EQ(settings.noiseFilterMode, product == 18 ? 0u : 1u);
    EXPECT_EQ(settings.countConvertMode, 0u);
  }
}

TEST_F(OnHeadProcessing, CountConverterWritesWhatChanged) {
  TCountConvert &c = *State().CountConverter;
  struct Step {
    const char *what;
    uint32_t mode;
    float s;
    int32_t g;
    float q;
    Writes writes;
  } steps[] = {
      {"mode 0: the control register alone", 0, 2.5f, 1, 0.5f, {{110, 0}}},
      {"electrons, S / g above 1", 1, 2.5f, 1, 0.5f, {{110, 0x83}, Float(113, 2.5f), {114, 1, 0}, Float(115, 0.5f)}},
      {"the same again: the control register alone", 1, 2.5f, 1, 0.5f, {{110, 0x83}}},
      {"S / g not above 1", 1, 0.5f, 1, 0.5f, {{110, 3}, Float(113, 0.5f)}},
      {"photons, S / g / Q above 1", 2, 0.5f, 300, 0.001f, {{110, 0x85}, {114, 44, 1}, Float(115, 0.001f)}},
      {"a gain below 1 is sent as 1", 2, 0.5f, 0, 0.001f, {{110, 0x85}, {114, 1, 0}}},
  };
  ASSERT_EQ(SetEMCCDGain(50), RC_SUCCESS);
  ProcessingWrites();
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(SetCountConvertMode(static_cast<int32_t>(s.mode)), RC_SUCCESS);
    EXPECT_EQ(c.Convert(s.s, s.g, s.q), RC_SUCCESS);
    EXPECT_EQ(ProcessingWrites(), s.writes);
  }
  // A refused sensitivity write ends the conversion with its code, and the next one sends it again.
  SimulatedEmHead::Set("FailRegister", 113);
  EXPECT_NE(c.Convert(3.0f, 1, 0.001f), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites(), (Writes{{110, 0x85}}));
  SimulatedEmHead::Set("FailRegister", -1);
  EXPECT_EQ(c.Convert(3.0f, 1, 0.001f), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites(), (Writes{{110, 0x85}, Float(113, 3.0f)}));
  // The converter of the next camera has sent nothing.
  head_.reset();
  head_.emplace(RealGainHead());
  ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
  TCountConvert &fresh = *State().CountConverter;
  ConvertCounts(1);
  ProcessingWrites();
  EXPECT_EQ(fresh.Convert(3.0f, 1, 0.001f), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites(), (Writes{{110, 0x83}, Float(113, 3.0f), {114, 1, 0}, Float(115, 0.001f)}));
}

TEST_F(OnHeadProcessing, NoiseFilterWritesWhatChangedAndAnyFailureDecides) {
  TNoiseFilter &f = *State().NoiseFilter;
  struct Step {
    const char *what;
    uint32_t mode;
    float t;
    Writes writes;
  } steps[] = {
      {"median", 1, 3.0f, {{187, 1}, {240, 1}, {112, 3}}},
      {"nothing changed", 1, 3.0f, {}},
      {"off: no threshold register", 0, 3.0f, {{187, 2}, {240, 0}}},
      {"level above", 2, 30.5f, {{187, 1}, {240, 2}, {111, 30}}},
      {"interquartile range", 3, 4.0f, {{187, 1}, {240, 3}, {116, 4}}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(Filter_SetMode(s.mode), RC_SUCCESS);
    ASSERT_EQ(Filter_SetThreshold(s.t), RC_SUCCESS);
    EXPECT_EQ(f.Apply(), RC_SUCCESS);
    EXPECT_EQ(ProcessingWrites(), s.writes);
  }
  // The mode write fails and the threshold write after it succeeds: the failure decides, and only
  // the mode is written again.
  SimulatedEmHead::Set("FailRegister", 240);
  ASSERT_EQ(Filter_SetMode(1), RC_SUCCESS);
  ASSERT_EQ(Filter_SetThreshold(5.0f), RC_SUCCESS);
  EXPECT_NE(f.Apply(), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites(), (Writes{{187, 1}, {112, 5}}));
  SimulatedEmHead::Set("FailRegister", -1);
  EXPECT_EQ(f.Apply(), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites(), (Writes{{187, 1}, {240, 1}}));
}

TEST_F(OnHeadProcessing, PhotonCountingWritesUntilTheHeadHoldsIt) {
  TPhotonCounting &p = *State().PhotonCounting;
  auto &device = dynamic_cast<DeviceUSB &>(*head_->controller().device());
  device.SetCardValues61(1, 5, 6);
  p.SetAllowed(true);
  p.SetOn(true);
  const Writes defaults = {{102, 232, 3}, {103, 255, 255}, {104, 255, 255}, {105, 255, 255}, {106, 0x81},
                           {102},         {103},           {104},           {105}};
  EXPECT_EQ(p.Apply(), 0u);
  EXPECT_EQ(ProcessingWrites(), defaults) << "the first preparation writes the defaults";
  EXPECT_EQ(p.changed, 0);
  EXPECT_EQ(device.photonCounting(), 0u) << "the device no longer counts";
  EXPECT_EQ(p.Apply(), 0u);
  EXPECT_TRUE(ProcessingWrites().empty()) << "nothing changed";

  struct Fault {
    const char *what;
    const char *key;
    int64_t reg;
  } faults[] = {{"a corrupt read-back", "CorruptRegister", 104}, {"a refused control write", "FailRegister", 106},
                {"a refused threshold write", "FailRegister", 103}};
  for (const Fault &fault : faults) {
    SCOPED_TRACE(fault.what);
    p.SetThreshold(2, p.thresholds[2] + 1);
    SimulatedEmHead::Set(fault.key, fault.reg);
    EXPECT_EQ(p.Apply(), 1u);
    EXPECT_EQ(p.changed, 1) << "still to be written";
    EXPECT_FALSE(ProcessingWrites().empty());
    SimulatedEmHead::Set(fault.key, -1);
    EXPECT_EQ(p.Apply(), 0u) << "written again";
    EXPECT_EQ(p.changed, 0);
    ProcessingWrites();
  }
  // Two divisions: the boundaries 0 .. 2, the last repeated; off while the acquisition forbids it.
  p.SetDivisions(2);
  p.SetThreshold(1, 60000);
  p.SetThreshold(2, 62000);
  p.SetAllowed(false);
  EXPECT_EQ(p.Apply(), 0u);
  EXPECT_EQ(ProcessingWrites(), (Writes{{102, 232, 3}, {103, 96, 234}, {104, 48, 242}, {105, 48, 242}, {106, 0},
                                        {102}, {103}, {104}, {105}}));
}

// The on-head writes use the internal bus whatever the host chose, and leave the choice as it was.
TEST_F(OnHeadProcessing, ExternalBusChoiceIsLiftedForTheWrites) {
  std::atomic<uint8_t> &external = CameraTable().ExternalI2CBusEnabled[CurrentCamera()];
  ASSERT_EQ(external.load(), 1) << "the external bus is the default";
  TNoiseFilter &f = *State().NoiseFilter;
  ASSERT_EQ(Filter_SetMode(1), RC_SUCCESS);
  ASSERT_EQ(Filter_SetThreshold(4.0f), RC_SUCCESS);
  EXPECT_EQ(f.Apply(), RC_SUCCESS);
  EXPECT_EQ(ProcessingWrites().size(), 3u);
  EXPECT_EQ(external.load(), 1);
  ASSERT_EQ(kvsys_EnableExternalI2CBus(0), RC_SUCCESS);
  ASSERT_EQ(Filter_SetMode(2), RC_SUCCESS);
  EXPECT_EQ(f.Apply(), RC_SUCCESS);
  EXPECT_EQ(external.load(), 0);
  ASSERT_EQ(kvsys_EnableExternalI2CBus(1), RC_SUCCESS);  // the table outlives the camera
}

// The set-up's processing step: the head takes the settings (the frames stay untouched) or they go
// to the data path; a failed preparation goes to software and the next one writes again.
TEST_F(OnHeadProcessing, SetupStepSendsWhatTheHeadRefusesToSoftware) {
  Micro &controller = head_->controller();
  ASSERT_EQ(Filter_SetMode(1), RC_SUCCESS);
  ASSERT_EQ(Filter_SetThreshold(4.0f), RC_SUCCESS);
  ConvertCounts(2);
  ASSERT_EQ(SetCountConvertWavelength(320.0f), RC_SUCCESS);
  ASSERT_EQ(kvsys_SetSensitivities(2.0f, 1, 2, 0), RC_SUCCESS);
  const TCountConvertInputs inputs{1, 2, 0, 50};

  TAcquisitionMemoryStoreSettings settings;
  SimulatedEmHead::Set("FailRegister", 110);
  SimulatedEmHead::Set("NakDevice", -1);
  EXPECT_EQ(WriteNoiseFilterRegisters(controller, State(), settings), RC_SUCCESS);
  const TCountConvertOutcome refused = WriteCountConvertRegisters(controller, State(), inputs, settings);
  EXPECT_NE(refused.status, RC_SUCCESS);
  EXPECT_EQ(settings.noiseFilterMode, 0u) << "the head filters";
  EXPECT_EQ(settings.countConvertMode, 2u) << "software converts";
  EXPECT_EQ(settings.sensitivity, 2.0f);
  EXPECT_NEAR(settings.quantumEfficiency, (0.3045f + 0.3976f) / 2, 1e-6f);
  EXPECT_EQ(refused.gain, 50);

  SimulatedEmHead::Set("FailRegister", 187);
  ASSERT_EQ(Filter_SetMode(2), RC_SUCCESS);
  ASSERT_EQ(Filter_SetThreshold(25.0f), RC_SUCCESS);
  EXPECT_NE(WriteNoiseFilterRegisters(controller, State(), settings), RC_SUCCESS);
  EXPECT_EQ(settings.noiseFilterMode, 2u) << "software filters";
  EXPECT_EQ(settings.noiseThreshold, 25.0f);

  SimulatedEmHead::Set("FailRegister", -1);
  EXPECT_EQ(WriteNoiseFilterRegisters(controller, State(), settings), RC_SUCCESS);
  EXPECT_EQ(WriteCountConvertRegisters(controller, State(), inputs, settings).status, RC_SUCCESS);
  EXPECT_EQ(settings.noiseFilterMode, 0u) << "the head holds them now: the frames stay untouched";
  EXPECT_EQ(settings.countConvertMode, 0u);

  // (A wavelength outside the curve is refused by the export; OlderHead shows the QE without one.)

  // The acquisition's permission reaches photon counting and marks it.
  TPhotonCounting &p = *State().PhotonCounting;
  EXPECT_EQ(p.Apply(), 0u);  // the head holds what it has
  ASSERT_EQ(p.changed, 0);
  ProcessingWrites();
  EXPECT_EQ(WritePhotonCountingRegisters(controller, State(), true), 0u);
  EXPECT_EQ(p.allowed, 1);
  EXPECT_FALSE(ProcessingWrites().empty());

  ASSERT_EQ(Filter_SetDataAveragingMode(6), RC_SUCCESS);
  ASSERT_EQ(Filter_SetAveragingFrameCount(4), RC_SUCCESS);
  ASSERT_EQ(Filter_SetAveragingFactor(3), RC_SUCCESS);
  FillAveragingSettings(State(), settings);
  EXPECT_EQ(settings.averagingMode, 6u);
  EXPECT_EQ(settings.averagingFrameCount, 4u);
  EXPECT_EQ(settings.averagingFactor, 3u);
}

TEST_F(OnHeadProcessing, I2CTransferExports) {
  uint8_t data[2] = {50, 7};
  const struct {
    const char *what;
    uint32_t code;
    uint32_t got;
  } cases[] = {
      {"burst write of nothing", RC_SUCCESS, I2CBurstWrite(0x70, 0, nullptr)},
      {"burst write without data", RC_P3_INVALID, I2CBurstWrite(0x70, 2, nullptr)},
      {"burst write of a negative length", RC_P2_INVALID, I2CBurstWrite(0x70, -1, data)},
      {"burst read without data", RC_P3_INVALID, I2CBurstRead(0x70, 1, nullptr)},
      {"burst read of a negative length", RC_P2_INVALID, I2CBurstRead(0x70, -2, data)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  EXPECT_TRUE(SimulatedEmHead::TakeWrites().empty()) << "nothing was sent";

  // The external bus is the default: the write goes to the accessory bus, not to the FPGA; with the
  // internal bus chosen the FPGA takes it.
  std::atomic<uint8_t> &external = CameraTable().ExternalI2CBusEnabled[CurrentCamera()];
  ASSERT_EQ(external.load(), 1);
  EXPECT_EQ(I2CWrite(0x70, 50, 7), RC_SUCCESS);
  EXPECT_NE(SimulatedEmHead::sim().reg(0, 0x70, 50), 7);
  ASSERT_EQ(kvsys_EnableExternalI2CBus(0), RC_SUCCESS);
  EXPECT_EQ(I2CWrite(0x70, 50, 7), RC_SUCCESS);
  EXPECT_EQ(SimulatedEmHead::sim().reg(0, 0x70, 50), 7);
  data[1] = 9;
  EXPECT_EQ(I2CBurstWrite(0x70, 2, data), RC_SUCCESS);
  uint8_t back = 0;
  EXPECT_EQ(I2CBurstRead(0x70, 1, &back), RC_SUCCESS);
  EXPECT_EQ(back, 9);

  // During an acquisition (a single scan that outlasts the calls) the writes refuse; a USB head's
  // reads go on.
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 32, 1, 16), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(30.0f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(I2CWrite(0x70, 50, 1), RC_ACQUIRING);
  EXPECT_EQ(I2CBurstWrite(0x70, 2, data), RC_ACQUIRING);
  EXPECT_EQ(I2CBurstRead(0x70, 1, &back), RC_SUCCESS);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(kvsys_EnableExternalI2CBus(1), RC_SUCCESS);
}

// An EM head whose FPGA has no processing registers (ProductID 22; its EM sensor's model names no
// QE curve) and whose record allows count conversion and gives the sensitivity of the first entry.
TEST(OlderHead, ProcessingGoesToSoftwareAndDeviceCounting) {
  EmHeadOptions options = RealGainHead(22);
  options.model = "SIMhead_697";
  options.headKeys["Sensitivity111"] = "4";
  SimulatedEmHead head(options);
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  TCameraState &state = head.state();
  ASSERT_NE(dynamic_cast<TGenericCountConvert *>(state.CountConverter.get()), nullptr);
  EXPECT_EQ(state.CountConverter->available, 1);
  EXPECT_EQ(state.CountConverter->numberOfPoints, 0u) << "the model names no curve";
  ProcessingWrites();
  ASSERT_EQ(Filter_SetMode(1), RC_SUCCESS);
  ASSERT_EQ(Filter_SetThreshold(3.0f), RC_SUCCESS);
  ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
  ConvertCounts(1);
  TAcquisitionMemoryStoreSettings settings;
  EXPECT_EQ(WriteNoiseFilterRegisters(head.controller(), state, settings), 0u);
  const TCountConvertOutcome outcome = WriteCountConvertRegisters(head.controller(), state, {0, 0, 0, 1}, settings);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.qe, 1.0f) << "no curve: 1.0, not the 100.0 the lookup leaves";
  EXPECT_EQ(settings.quantumEfficiency, 1.0f);
  EXPECT_EQ(settings.noiseFilterMode, 1u);
  EXPECT_EQ(settings.noiseThreshold, 3.0f);
  EXPECT_EQ(settings.countConvertMode, 1u);
  EXPECT_EQ(settings.sensitivity, 4.0f);
  ASSERT_EQ(SetPhotonCounting(1), RC_SUCCESS);
  EXPECT_EQ(WritePhotonCountingRegisters(head.controller(), state, true), RC_SUCCESS);
  auto &device = dynamic_cast<DeviceUSB &>(*head.controller().device());
  EXPECT_EQ(device.photonCounting(), 1u);
  EXPECT_EQ(device.photonCountingLow(), 1000u);
  EXPECT_EQ(device.photonCountingHigh(), 65535u);
  EXPECT_TRUE(ProcessingWrites().empty()) << "the head is never programmed";
}

TEST(OnHeadProcessingWithoutCamera, ObjectsAnswerTheI2CRefusal) {
  TTumaZeltoCountConvert c;
  c.mode = 1;
  EXPECT_EQ(c.Convert(2.0f, 1, 0.5f), RC_NOT_INITIALIZED);
  EXPECT_EQ(c.lastSensitivitySent, 0.0f);
  TTumaZeltoFilter f("SIMhead");
  f.mode = 1;
  EXPECT_EQ(f.Apply(), RC_NOT_INITIALIZED);
  EXPECT_EQ(f.lastModeWritten, -1);
  TTumaZeltoPhotonCounting p;
  EXPECT_EQ(p.Apply(), 1u);
  EXPECT_EQ(p.changed, 1);
  TGenericPhotonCounting g;
  EXPECT_EQ(g.Apply(), RC_NOT_INITIALIZED);
  uint8_t b = 0;
  EXPECT_EQ(I2CWrite(0x70, 1, 2), RC_NOT_INITIALIZED);
  EXPECT_EQ(I2CBurstRead(0x70, 1, &b), RC_NOT_INITIALIZED);
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// Initialize configures the Camera Link interface of ProductIDs 17 and 18 (mode 3, setting 16, a
// line of the sensor's width) and completes; the other EM head's registers are left alone.
TEST(CameraLinkStepOfTheEmHeads, InitializeWritesTheInterfaceOfProductIDs17And18) {
  for (uint32_t product : {17u, 18u, 26u}) {
    SCOPED_TRACE(product);
    SimulatedEmHead head(RealGainHead(product));
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    const uint32_t last = head.state().DetectorWidth - 1;
    const std::vector<std::vector<uint8_t>> expected =
        product == 26 ? std::vector<std::vector<uint8_t>>{}
                      : std::vector<std::vector<uint8_t>>{{188, 3}, {189, 16}, {191, uint8_t(last & 255), uint8_t(last >> 8)}};
    std::vector<std::vector<uint8_t>> link;
    for (const std::vector<uint8_t> &w : SimulatedEmHead::TakeWrites())
      if (w[0] >= 188 && w[0] <= 192) link.push_back(w);
    EXPECT_EQ(link, expected);
    if (product == 17) {
      EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkMode"), 3);
      EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkSetting"), 16);
      EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkCount"), int64_t(head.state().DetectorWidth));
    }
  }
}

}  // namespace
}  // namespace qpcam
