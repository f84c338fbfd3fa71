// The EM gain, count conversion, filter and cooling service exports through the C interface on
// demo and simulated heads: the calibration coefficients of the speed in use by model, the maximum
// gain through the advanced switch, the converter and filter answers, and the cooling questions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "api/simulated_em_head.h"
#include "api/simulated_pci_camera.h"
#include "core/config_file.h"
#include "datapath/noise_filter.h"
#include "head/head_capabilities.h"
#include "platform/profile.h"
#include "transport/device_usb.h"

namespace qpcam {
namespace {

using test::DemoCamera;

// The table is flat with five floats for each entry, so entry 2 covers elements 10 to 14. The
// caller has to keep the index between 0 and 15, as nothing is checked here.
std::vector<float> Entry(const TCameraState &s, int32_t entry) {
  return std::vector<float>(s.EMCalibrationCoefficients + 5 * entry, s.EMCalibrationCoefficients + 5 * entry + 5);
}

// Model 0 works with four coefficients and model 1 with five, and the setter wants exactly that
// number. The getter takes the room in the caller's buffer and gives back how many it filled.
TEST(EMCalibrationService, TheCoefficientsGoByModelIntoTheEntryOfTheSpeedInUse) {
  DemoCamera camera(test::Head("emcal", 17));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  const int32_t entry = s.HSSpeedIndex;
  // The entry is used to read the table directly, so an index outside it must stop the test first.
  ASSERT_GE(entry, 0);
  ASSERT_LT(entry, 16);
  const float four[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float five[5] = {5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
  float out[6];
  uint32_t room = 0;
  ASSERT_EQ(kvsys_SetEMCalculationMode(0), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetEMCoefficients(five, 5), RC_P2_INVALID) << "model 0 takes four";
  EXPECT_EQ(kvsys_SetEMCoefficients(nullptr, 4), RC_P1_INVALID);
  ASSERT_EQ(kvsys_SetEMCoefficients(four, 4), RC_SUCCESS);
  const std::vector<float> stored = Entry(s, entry);
  // Only the first four of the entry's five floats are compared, because model 0 says nothing
  // about the fifth.
  EXPECT_EQ(std::vector<float>(stored.begin(), stored.begin() + 4), std::vector<float>(four, four + 4));
  // More room than needed is fine: 6 goes in and 4 comes back. The -7 in the fifth place shows
  // that the export stopped after four floats.
  room = 6;
  std::fill(std::begin(out), std::end(out), -7.0f);
  ASSERT_EQ(kvsys_GetEMCoefficients(out, &room), RC_SUCCESS);
  EXPECT_EQ(room, 4u);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1, 2, 3, 4, -7}));
  // With room for three of the four coefficients the call is refused, and no shortened list counts
  // as success.
  room = 3;
  EXPECT_EQ(kvsys_GetEMCoefficients(out, &room), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetEMCoefficients(out, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_GetEMCoefficients(nullptr, &room), RC_P1_INVALID);

  // A refused model must leave the one in use alone, since the next calls are checked against the
  // count that model 0 or 1 demands.
  EXPECT_EQ(kvsys_SetEMCalculationMode(2), RC_P1_INVALID);
  EXPECT_EQ(s.EMCalculationMode, 0u);
  ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetEMCoefficients(four, 4), RC_P2_INVALID) << "model 1 takes five";
  ASSERT_EQ(kvsys_SetEMCoefficients(five, 5), RC_SUCCESS);
  EXPECT_EQ(Entry(s, entry), std::vector<float>(five, five + 5));
  // Four was enough room under model 0 and is too little now, so the limit follows the model in
  // use and not a fixed number.
  room = 4;
  EXPECT_EQ(kvsys_GetEMCoefficients(out, &room), RC_P2_INVALID);
  room = 5;
  ASSERT_EQ(kvsys_GetEMCoefficients(out, &room), RC_SUCCESS);
  EXPECT_EQ(room, 5u);
  EXPECT_EQ(std::vector<float>(out, out + 5), std::vector<float>(five, five + 5));
}

// The merged speed list of a head with many channels reaches past the sixteen entries.
TEST(EMCalibrationService, ASpeedBeyondTheTableCopiesNothing) {
  // The three channels have 8 + 8 + 4 = 20 speeds, which gives indexes up to 19 against a table of
  // 16 entries. The check below makes sure that the speed in use really lies beyond the table.
  DemoCamera camera(test::SpeedHead("emcal20", 17,
                                    {{1, 16, {8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f}},
                                     {2, 16, {8.5f, 7.5f, 6.5f, 5.5f, 4.5f, 3.5f, 2.5f, 1.5f}},
                                     {3, 16, {9.0f, 0.5f, 0.25f, 0.125f}}},
                                    1));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_GT(camera.state().HSSpeedIndex, 15);
  const test::StateSnapshot before(camera.state());
  const float five[5] = {1, 2, 3, 4, 5};
  float out[5] = {-1, -1, -1, -1, -1};
  uint32_t room = 5;
  ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
  // Taken after the model change, which alters the state itself. Any difference found later can
  // then only come from the refused coefficients.
  const test::StateSnapshot moded(camera.state());
  EXPECT_EQ(kvsys_SetEMCoefficients(five, 5), RC_NOT_AVAILABLE);
  EXPECT_EQ(moded.Difference(camera.state()), -1) << "nothing written past the table";
  EXPECT_EQ(kvsys_GetEMCoefficients(out, &room), RC_NOT_AVAILABLE);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(room, 5u);
}

TEST(EMCalibrationService, TheSwitchesAndTheMaximumGain) {
  // kvsys_SetMaxGain turns the advanced mode on first and hands back that call's code when it
  // fails, so here the missing camera is reported through it.
  EXPECT_EQ(kvsys_SetMaxGain(300), RC_NOT_INITIALIZED) << "SetEMAdvanced's code";
  // The shipped simulated head: an 8-bit EM DAC without a calibration.
  testing::HostUsbHead head({});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  const TCameraState &s = test::State();
  const uint16_t max = s.MaxEMGain;
  // The answer of the public call is kept and compared with the service export's, so the test
  // doesn't depend on which refusal this head gives.
  const uint32_t advanced = ::SetEMAdvanced(1);
  ASSERT_NE(advanced, RC_SUCCESS) << "a head without a calibrated EM DAC";
  EXPECT_EQ(kvsys_SetMaxGain(300), advanced);
  EXPECT_EQ(s.MaxEMGain, max);
  uint32_t got = 0;
  ASSERT_EQ(kvsys_GetMaxGain(&got), RC_SUCCESS);
  EXPECT_EQ(got, max);
  EXPECT_EQ(kvsys_GetMaxGain(nullptr), RC_P1_INVALID);

  EXPECT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
  EXPECT_EQ(s.FullEMRange, 1);
  EXPECT_EQ(kvsys_DisableFullEMRange(), RC_SUCCESS);
  EXPECT_EQ(s.FullEMRange, 0);
  // Any value other than 0 is stored as 1, so even -5 switches the control on.
  EXPECT_EQ(kvsys_SetSoftwareEMGainControl(-5), RC_SUCCESS);
  EXPECT_EQ(s.SoftwareEMGainControl, 1);
  EXPECT_EQ(kvsys_SetSoftwareEMGainControl(0), RC_SUCCESS);
  EXPECT_EQ(s.SoftwareEMGainControl, 0);
  uint8_t fit = 0;
  ASSERT_EQ(kvsys_GetEMFitTemp(&fit), RC_SUCCESS);
  EXPECT_EQ(fit, s.EMFitTemperature);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();  // takes the changes
  EXPECT_EQ(kvsys_SetEnableAutoHighCapacityGain(1), RC_SUCCESS);
  // The preparation just before has taken over all earlier changes, so the mark seen here was set
  // by the automatic gain call alone.
  EXPECT_EQ(test::Changed(), 1);
  ASSERT_EQ(kvsys_GetEnableAutoHighCapacityGain(&got), RC_SUCCESS);
  EXPECT_EQ(got, 1u);
  ASSERT_EQ(kvsys_IsBrixAvailable(&got), RC_SUCCESS);
  EXPECT_EQ(got, s.BrixAvailable);
  EXPECT_EQ(kvsys_IsBrixAvailable(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetEMFitTemp(nullptr), RC_P1_INVALID);
}

// Folds the return code into the value: -1 stands for a failed call. The tests store 4.5, so a
// failure can't be mistaken for the expected number.
float Sensitivity() {
  float v = -1.0f;
  return kvsys_GetSensitivities(&v) == RC_SUCCESS ? v : -1.0f;
}

TEST(CountConversionService, SensitivitiesMustBeFiniteNumbers) {
  // Runs on both heads because the bad values must be stopped by the export itself, whichever
  // converter the head has.
  for (int product : {5, 17}) {
    SCOPED_TRACE(product);
    testing::HostUsbHead head({.productId = static_cast<uint32_t>(product)});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_NE(test::State().CountConverter, nullptr);
    // Every entry the converters have, so that the one in use holds it whatever it is.
    for (int32_t speed = 0; speed < 8; ++speed)
      for (int32_t gain = 0; gain < 3; ++gain)
        for (int32_t amp = 0; amp < 2; ++amp) ASSERT_EQ(kvsys_SetSensitivities(4.5f, speed, gain, amp), RC_SUCCESS);
    // All 8 x 3 x 2 = 48 combinations were given the same number, so this holds for any speed,
    // gain and amplifier in use.
    EXPECT_EQ(Sensitivity(), 4.5f);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();  // takes the changes
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
      // Infinities and not-a-number are refused for every speed, before the converter could store
      // them and spoil later conversions.
      for (int32_t speed = 0; speed < 8; ++speed) EXPECT_EQ(kvsys_SetSensitivities(bad, speed, 0, 0), RC_P1_INVALID);
    }
    EXPECT_EQ(Sensitivity(), 4.5f) << "nothing stored";
    // A refused value must not mark the settings as changed, or the host would have to prepare the
    // acquisition again for nothing.
    EXPECT_EQ(test::Controller().acquisitionPrepared, 1);
    // A finite but negative number passes the export's check and is dropped further down, so
    // success here doesn't mean that it was stored. The unchanged 4.5 below shows this.
    EXPECT_EQ(kvsys_SetSensitivities(-1.0f, 0, 0, 0), RC_SUCCESS) << "the converter ignores it";
    EXPECT_EQ(kvsys_SetSensitivities(2.0f, -1, 0, 0), RC_SUCCESS) << "an index it lacks";
    EXPECT_EQ(Sensitivity(), 4.5f);
    EXPECT_EQ(kvsys_GetSensitivities(nullptr), RC_P1_INVALID);
  }
}

TEST(NoiseFilterService, TheFiltersModesAndNames) {
  for (int product : {5, 17}) {
    SCOPED_TRACE(product);
    DemoCamera camera(test::Head("filters", product));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    uint32_t modes = 0;
    ASSERT_EQ(kvsys_GetMaxNumFilters(&modes), RC_SUCCESS);
    EXPECT_EQ(modes, 5u);
    // Exactly the room the longest case needs: Interquartile Range has 19 characters and the
    // terminator takes the twentieth.
    char name[20];
    ASSERT_EQ(kvsys_GetModeNameStr(3, name), RC_SUCCESS);
    EXPECT_STREQ(name, "Interquartile Range") << "fills the room exactly";
    // An unknown mode isn't an error for this export; it succeeds and empties the buffer, so a
    // caller has to look at the text and not at the code.
    ASSERT_EQ(kvsys_GetModeNameStr(99, name), RC_SUCCESS);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(kvsys_GetModeNameStr(0, nullptr), RC_P2_INVALID);
    // Five modes means numbers 0 to 4, so 4 is the last one accepted and 5 the first refused.
    EXPECT_EQ(kvsys_IsPostProcessModeAvailable(4), RC_SUCCESS);
    EXPECT_EQ(kvsys_IsPostProcessModeAvailable(5), RC_NOT_AVAILABLE);
    // Being available after the acquisition doesn't imply being available during it: product 17
    // refuses mode 4 in real time, and on the other head the filter object decides.
    EXPECT_EQ(kvsys_IsRealTimeModeAvailable(4), product == 17 ? RC_NOT_AVAILABLE : camera.state().NoiseFilter->IsModeSupported(4) ? RC_SUCCESS : RC_NOT_AVAILABLE);
    EXPECT_EQ(kvsys_IsRealTimeModeAvailable(1), RC_SUCCESS);
    float valid = 0.0f;
    // The output is useful even on failure: 100 is out of range, so the call reports it and still
    // hands back 50, the nearest value the mode accepts.
    EXPECT_EQ(kvsys_GetValidThresholdSetting(2, 100.0f, &valid), RC_P2_INVALID);
    EXPECT_EQ(valid, 50.0f) << "the top of the mode's range";
    EXPECT_EQ(kvsys_GetValidThresholdSetting(2, 30.0f, &valid), RC_SUCCESS);
    EXPECT_EQ(valid, 30.0f);
    EXPECT_EQ(kvsys_GetValidThresholdSetting(2, 30.0f, nullptr), RC_P3_INVALID);
  }
}

TEST(NoiseFilterService, NothingAnswersBeforeInitialize) {
  uint32_t u = 0;
  float f = 0;
  char name[20];
  // All the calls run while the list is being built, before the first comparison. A failure
  // therefore shows the wrong code but not which export gave it.
  for (uint32_t code : {kvsys_GetMaxNumFilters(&u), kvsys_GetValidThresholdSetting(0, 1, &f),
                        kvsys_IsRealTimeModeAvailable(0), kvsys_IsPostProcessModeAvailable(0),
                        kvsys_GetModeNameStr(0, name), kvsys_SetSensitivities(1, 0, 0, 0), kvsys_GetSensitivities(&f),
                        kvsys_SetEMCalculationMode(0), kvsys_SetEMCoefficients(&f, 4), kvsys_GetEMCoefficients(&f, &u),
                        kvsys_SetPhotonCounting(0, 0, 0), kvsys_SupportsTemperatureDecimal(&u)})
    EXPECT_EQ(code, RC_NOT_INITIALIZED);
}

TEST(PhotonCountingService, TheDeviceKeepsTheValues) {
  test::SimulatedEmHead head(test::EmHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // The cast to a reference throws if the head's device is of another type, so a wrong set-up ends
  // the test here instead of reading through a bad pointer.
  auto &device = dynamic_cast<DeviceUSB &>(*head.controller().device());
  EXPECT_EQ(kvsys_SetPhotonCounting(1, 5, 6), RC_SUCCESS);
  EXPECT_EQ(device.photonCounting(), 1u);
  EXPECT_EQ(kvsys_SetPhotonCounting(0, 5, 6), RC_SUCCESS);
  // Switching off is sent with the same two other values, so the change can only come from the
  // first argument.
  EXPECT_EQ(device.photonCounting(), 0u);
}

TEST(PhotonCountingService, TheCardsDriverTakesTheValues) {
  test::SimulatedPciCamera card;
  ASSERT_EQ(card.result(), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetPhotonCounting(1, 50, 600), RC_SUCCESS);
  // The card keeps the arguments in their order, which would reveal two of them being swapped on
  // the way to the driver.
  EXPECT_EQ(test::SimulatedPciCamera::Get("CardValue0"), 1);
  EXPECT_EQ(test::SimulatedPciCamera::Get("CardValue1"), 50);
  EXPECT_EQ(test::SimulatedPciCamera::Get("CardValue2"), 600);
}

// Writes to the ini named by DetectorIniPath, so the tests here call it only after a camera has
// been initialised.
void SetDebug(const char *value) {
  ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", value, DetectorIniPath));
}

TEST(CoolingService, TheAnswersFollowTheHeadAndTheDebugSwitch) {
  float tolerance = 0.0f;
  uint32_t vacuum = 7;
  EXPECT_EQ(kvsys_GetTemperatureTolerance(&tolerance), RC_NOT_INITIALIZED);
  // Without a camera the call fails but still fills its output: 2.5 degrees of tolerance here and
  // 1 for vacuum cooling below. A host that ignores the code gets these values.
  EXPECT_EQ(tolerance, 2.5f);
  EXPECT_EQ(kvsys_IsVacuumCooling(&vacuum), RC_NOT_INITIALIZED);
  EXPECT_EQ(vacuum, 1u);
  struct Case {
    test::DemoHead head;
    float tolerance;
    uint32_t vacuum, decimals;
  };
  // The two heads differ only in the last column: product 18 supports decimals in its temperatures
  // and product 5 does not.
  const Case cases[] = {
      {test::Head("cool5", 5), 2.5f, 1, 0},
      {test::Head("cool18", 18), 2.5f, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head.name);
    DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    SetDebug("1");
    ASSERT_EQ(kvsys_GetTemperatureTolerance(&tolerance), RC_SUCCESS);
    EXPECT_EQ(tolerance, c.tolerance);
    // The switch does more than turn on and off: 1 leaves the head's own tolerance, while 16
    // replaces it with 0.0001. It is read at each call, so no new Initialize is needed in between.
    SetDebug("16");
    ASSERT_EQ(kvsys_GetTemperatureTolerance(&tolerance), RC_SUCCESS);
    EXPECT_EQ(tolerance, 0.0001f) << "whatever the head";
    SetDebug("0");
    ASSERT_EQ(kvsys_IsVacuumCooling(&vacuum), RC_SUCCESS);
    EXPECT_EQ(vacuum, c.vacuum);
    uint32_t answer = 9;
    ASSERT_EQ(kvsys_SupportsTemperatureDecimal(&answer), RC_SUCCESS);
    EXPECT_EQ(answer, c.decimals);
    EXPECT_EQ(kvsys_SupportsTemperatureDecimal(nullptr), RC_P1_INVALID);
    ASSERT_EQ(kvsys_IsTemperatureAvailableDuringAcquisition(&answer), RC_SUCCESS);
    // The export is held against the library's own function for this camera type, so the test
    // needs no list of heads that would have to be kept in step.
    EXPECT_EQ(answer, IsTemperatureAvailableDuringAcquisition(camera.type()) ? 1u : 0u);
    uint16_t version = 0;
    ASSERT_EQ(kvsys_GetTemperatureCircuitMaxSupportedVersion(&version), RC_SUCCESS);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(kvsys_GetTemperatureTolerance(nullptr), RC_P1_INVALID);
  }
}

// A MONO sensor of ProductID 7 (a head model with "04" and "MONO") compares each reading with the
// last, to a finer tolerance, and is not vacuum-cooled. Its pattern files carry its model's name,
// so they are written beside the library's ini before the Initialize that counts.
TEST(CoolingService, AMonoHead) {
  test::SimulatedEmHead head(test::EmHeadOptions{7, {{"HellAD1A", "sim04_1A.txt"}, {"HellAD2B", "sim04_2B.txt"}},
                                                 "SIM04_MONO", "Mono = 1\n"},
                             test::EmHeadExtras{{{"TryDir", "1"}}, ""});
  // Copies the two shipped pattern files to the names the head's keys ask for. Each stream closes
  // at the end of its statement, so the files are complete before the camera starts again.
  for (const char *channel : {"1A", "2B"})
    std::ofstream(head.library() + "/sim04_" + channel + ".txt", std::ios::binary)
        << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_" + channel + ".txt");
  // The first start ran before the copies existed, so the camera is closed and initialised again
  // from the same library folder, now with its pattern files in place.
  ShutDown();
  ASSERT_EQ(Initialize(head.library().c_str()), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // Makes sure that the head really carries the MONO name; otherwise the values below would be
  // judged against the wrong kind of sensor.
  ASSERT_NE(std::string(head.state().HeadModel.get()).find("MONO"), std::string::npos) << head.state().HeadModel.get();
  float tolerance = 0.0f;
  uint32_t vacuum = 7;
  SetDebug("1");
  ASSERT_EQ(kvsys_GetTemperatureTolerance(&tolerance), RC_SUCCESS);
  // The tolerance is 1.5 where the heads above have 2.5, and the answer on vacuum cooling turns
  // from 1 to 0.
  EXPECT_EQ(tolerance, 1.5f);
  ASSERT_EQ(kvsys_IsVacuumCooling(&vacuum), RC_SUCCESS);
  EXPECT_EQ(vacuum, 0u);
  SetDebug("16");
  ASSERT_EQ(kvsys_GetTemperatureTolerance(&tolerance), RC_SUCCESS);
  EXPECT_EQ(tolerance, 0.0001f) << "whatever the head";
  SetDebug("0");
}

}  // namespace
}  // namespace qpcam
