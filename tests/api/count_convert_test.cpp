// The count-convert and sensor-response exports through the C interface on demo and simulated
// heads whose records allow count conversion (or do not), with the shipped simulated sensor's QE
// curve ("SIMQE", 300 .. 1100 nm) and sensitivity tables of the heads' own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"
#include "api/simulated_em_head.h"
#include "api/simulated_pci_camera.h"
#include "datapath/count_convert.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;

// Turns a check made inside a call into a return code, so a lambda that must look at output values
// can still be judged by the code column of the table: RC_SUCCESS if the check holds, RC_ERROR,
// which no row expects, if it does not.
uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// speed * 100 + gain * 10 + amplifier, so a test sees which entry was asked for.
float SensitivityOf(int32_t speed, int32_t gain, int32_t amplifier) {
  // The indexes count from 0, and gain and amplifier stay below 10 in the tables here, so two
  // entries cannot share a value: speed 1, gain 2, amplifier 0 gives 120. Whole numbers this small
  // are exact in a float, which lets the tests compare with ==.
  return static_cast<float>(speed * 100 + gain * 10 + amplifier);
}

// The shipped demo head with a record that allows count conversion, the simulated sensor's model
// (which names its QE curve) and a sensitivity table whose values name their entry.
test::DemoHead ConvertingHead() {
  // Without this key's 1 the converter would not be open to the exports; the head tested further
  // down, whose record does not allow conversion, answers RC_NOT_SUPPORTED to mode, wavelength and
  // range.
  test::Keys keys{{"Fortify", "1"}};
  // The digits of a key count from 1 while the value is built from indexes that count from 0.
  // Speed 1, gain 2, amplifier 0 is therefore written as Sensitivity231 = 120. The cast to int
  // keeps the text free of decimals.
  for (int32_t s = 0; s < 8; ++s)
    for (int32_t g = 0; g < 3; ++g)
      for (int32_t a = 0; a < 2; ++a)
        keys["Sensitivity" + std::to_string(s + 1) + std::to_string(g + 1) + std::to_string(a + 1)] =
            std::to_string(static_cast<int>(SensitivityOf(s, g, a)));
  return {"converting", {}, keys, "SIMhead_SIMQE"};
}

// The simulated EM head in its real-gain mode (from its EEPROM's calibration), its converter the
// one Initialize made.
TEST(CountConvert, ModesAndTheSettingsThatAllowThem) {
  // Walks one head through a fixed sequence in which each row starts from the gain, mode and clamp
  // the rows before it left, so rows cannot be moved or removed alone. It checks both whether a
  // mode is offered and what setting it does to the prepared state.
  test::SimulatedEmHead head(test::RealGainHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // The gain limits below apply to the real gain, so the test stops here if the calibration did
  // not lead to that mode.
  ASSERT_EQ(head.state().EMGainMode, 2u);
  ASSERT_NE(std::strstr(head.state().ProductName, "Tuma Zelto"), nullptr) << "its floor is 20";
  // Starts exactly on the floor of 20, so the first photon row passes and one step down to 19 is
  // enough to have it refused.
  ASSERT_EQ(SetEMCCDGain(20), RC_SUCCESS);
  // Reads the current camera's flag at the moment of the call, so a row can look at it straight
  // after its setter.
  auto changed = [] { return CameraTable().SettingsChanged[CurrentCamera()].load(); };
  // Clears what earlier rows marked; without it a flag of 1 could come from an older change. A
  // failed ASSERT in a lambda leaves only the lambda, so the row would still go on to its own
  // checks.
  auto prepare = [] { ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS); };  // takes the changes
  // The order of the refusals shows in the codes: mode 3 gives RC_NOT_AVAILABLE at gain 19, where
  // the settings are judged first, and RC_P1_INVALID at gain 20, where only the mode itself is
  // wrong. Mode 0 stays available below the floor, since counts need no conversion.
  const std::vector<Call> calls = {
      {"counts are always available", [] { return IsCountConvertModeAvailable(0); }, RC_SUCCESS},
      {"photons at EM gain 20", [] { return IsCountConvertModeAvailable(2); }, RC_SUCCESS},
      {"EM gain 19", [] { return SetEMCCDGain(19); }, RC_SUCCESS},
      {"photons at EM gain 19", [] { return IsCountConvertModeAvailable(2); }, RC_INVALID_COUNTCONVERT_MODE},
      {"counts at EM gain 19", [] { return IsCountConvertModeAvailable(0); }, RC_SUCCESS},
      {"setting photons at EM gain 19", [] { return SetCountConvertMode(2); }, RC_NOT_AVAILABLE},
      {"mode 3 that the settings would refuse anyway", [] { return SetCountConvertMode(3); }, RC_NOT_AVAILABLE},
      {"EM gain 20", [] { return SetEMCCDGain(20); }, RC_SUCCESS},
      {"electrons at EM gain 20", [&] {
         prepare();
         const uint32_t code = SetCountConvertMode(1);
         EXPECT_EQ(changed(), 1);
         EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->acquisitionPrepared, 0);
         return code;
       }, RC_SUCCESS, nullptr, true},
      {"the mode in use marks nothing", [&] {
         prepare();
         const uint32_t code = SetCountConvertMode(1);
         EXPECT_EQ(changed(), 0);
         return code;
       }, RC_SUCCESS},
      {"mode 3 where the settings allow conversion", [&] {
         prepare();
         const uint32_t code = SetCountConvertMode(3);
         EXPECT_EQ(changed(), 1) << "a refused mode that differs still prepares again";
         EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->acquisitionPrepared, 0);
         return code;
       }, RC_P1_INVALID, nullptr, true},
      {"mode 3's availability", [] { return IsCountConvertModeAvailable(3); }, RC_P1_INVALID},
      {"mode -1's availability", [] { return IsCountConvertModeAvailable(-1); }, RC_P1_INVALID},
      {"the baseline clamp off", [] { return SetBaselineClamp(0); }, RC_SUCCESS},
      {"with the baseline clamp off", [] { return IsCountConvertModeAvailable(1); }, RC_INVALID_COUNTCONVERT_MODE},
      {"setting electrons with the clamp off", [] { return SetCountConvertMode(2); }, RC_NOT_AVAILABLE},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  // Electrons was the last mode accepted. The refused mode 3, although it marked the settings, and
  // the refusal with the clamp off must both have left it in place.
  EXPECT_EQ(head.state().CountConverter->mode, 1u);
}

// The real gain below which photons are not available: 20 on the Tuma Zelto models, else 10. The
// demo EM heads take their calibration and conversion from the record of the simulated EM head.
TEST(CountConvert, TheFloorOfTheRealGain) {
  struct Case {
    int product;
    int32_t floor;
  };
  // Each product is tried one step either side of its floor: 19 and 20 for product 17, 9 and 10
  // for product 26. A limit that is off by one fails one of the two photon rows.
  for (const Case &c : {Case{17, 20}, Case{26, 10}}) {
    SCOPED_TRACE(c.product);
    // A copy, so that the key added for the demo head does not reach the record the other tests
    // use.
    test::Keys keys = test::RealGainHead().headKeys;
    keys["GainDAC"] = "12";
    DemoCamera camera(test::Head("cc_floor", c.product, keys, "SIMhead_697"));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.state().EMGainMode, 2u) << "the real gain of the head's calibration";
    // Conversion is refused while the baseline clamp is off, so without this the photon row at the
    // floor would fail whatever the gain.
    ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
    const int32_t floor = c.floor;
    test::RunCallsOn(camera, "floor",
                     {
                         {"below the floor", [=] { return SetEMCCDGain(floor - 1); }, RC_SUCCESS},
                         {"photons below the floor", [] { return IsCountConvertModeAvailable(2); },
                          RC_INVALID_COUNTCONVERT_MODE},
                         {"at the floor", [=] { return SetEMCCDGain(floor); }, RC_SUCCESS},
                         {"photons at the floor", [] { return IsCountConvertModeAvailable(2); }, RC_SUCCESS},
                     });
  }
}

// The simulated EM head's converter with the curve its model names; its preparations take the
// changes.
TEST(CountConvert, Wavelengths) {
  // Covers both ends of the curve's range and the values just outside it, and separates three
  // outcomes: accepted, refused but marked as a change, and refused without a mark.
  test::SimulatedEmHead head(test::RealGainHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // The call after a preparation, and whether it marked the settings.
  auto marks = [](std::function<uint32_t()> call, uint8_t marked) {
    // The call and the expected mark are captured by value because the returned lambda runs long
    // after marks() has returned and its parameters are gone.
    return [call, marked] {
      EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS);  // takes the changes
      const uint32_t code = call();
      // Here 299.9 is refused and still marks the settings, while NaN is refused without marking
      // them. The two cases need separate rows because NaN compares false with everything, so it
      // can take a different path through range checks.
      EXPECT_EQ(test::Changed(), marked);
      return code;
    };
  };
  const std::vector<Call> calls = {
      {"the range", [] {
         float low = 0, high = 0;
         return GetCountConvertWavelengthRange(&low, &high) == RC_SUCCESS ? Expect(low == 300.0f && high == 1100.0f)
                                                                          : RC_ERROR;
       }, RC_SUCCESS},
      {"only the maximum", [] {
         // Either bound may be left out with a null pointer; the other is still filled in.
         float high = 0;
         return GetCountConvertWavelengthRange(nullptr, &high) == RC_SUCCESS ? Expect(high == 1100.0f) : RC_ERROR;
       }, RC_SUCCESS},
      {"the minimum is accepted", [] { return SetCountConvertWavelength(300.0f); }, RC_SUCCESS},
      {"the maximum is accepted", [] { return SetCountConvertWavelength(1100.0f); }, RC_SUCCESS},
      {"0.1 nm below the minimum", marks([] { return SetCountConvertWavelength(299.9f); }, 1), RC_P1_INVALID, nullptr,
       true},
      {"beyond the maximum", [] { return SetCountConvertWavelength(1100.5f); }, RC_P1_INVALID},
      {"negative", [] { return SetCountConvertWavelength(-1.0f); }, RC_P1_INVALID},
      {"not a number marks nothing",
       marks([] { return SetCountConvertWavelength(std::numeric_limits<float>::quiet_NaN()); }, 0), RC_P1_INVALID,
       nullptr, true},
      {"infinite", [] { return SetCountConvertWavelength(std::numeric_limits<float>::infinity()); }, RC_P1_INVALID},
      {"the wavelength in use marks nothing", marks([] { return SetCountConvertWavelength(1100.0f); }, 0),
       RC_SUCCESS},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, so a difference can only come from that row's call.
    const test::StateSnapshot before(head.state());
    EXPECT_EQ(c.call(), c.code);
    // Rows made with marks() prepare an acquisition inside the call, which changes the state by
    // itself; the refused ones carry refusalChangesState to be left out of this comparison. A
    // Difference of -1 means that nothing differs.
    if (c.code != RC_SUCCESS && !c.refusalChangesState) {
      EXPECT_EQ(before.Difference(head.state()), -1) << "a refused call changed the state";
    }
  }
  // 1100 was the last wavelength accepted, and the refused values after it must not have replaced
  // it. The row that sets 1100 again relies on the same thing.
  EXPECT_EQ(head.state().CountConverter->wavelength, 1100.0f);
}

// The shipped head's record does not allow count conversion: its converter answers nothing.
TEST(CountConvert, AHeadWhoseRecordAllowsNoConversion) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::RunCallsOn(camera, "no conversion",
                   {
                       {"availability", [] { return IsCountConvertModeAvailable(0); }, RC_NOT_SUPPORTED},
                       {"mode", [] { return SetCountConvertMode(1); }, RC_NOT_SUPPORTED},
                       {"wavelength", [] { return SetCountConvertWavelength(500.0f); }, RC_NOT_SUPPORTED},
                       {"range", [] { return GetCountConvertWavelengthRange(nullptr, nullptr); }, RC_NOT_SUPPORTED},
                       {"sensitivity", [] {
                          // Starts at a value the call should overwrite, so the 0 checked below is
                          // known to have been written by the export and not left over.
                          float s = 7;
                          const uint32_t code = GetSensitivity(0, 0, 0, 0, &s);
                          return s == 0.0f ? code : RC_ERROR;
                        }, RC_SUCCESS},
                       {"QE", [] {
                          float qe = 0;
                          return GetQE("QE_SIM", 500.0f, 0, &qe);
                        }, RC_P1_INVALID},
                   });
}

// Checks that a channel's own speed index is turned into an index of the head's whole speed list
// before the table is read, and that each bad argument of GetQE is reported under its own
// position.
TEST(CountConvert, SensitivityAndQE) {
  DemoCamera camera(ConvertingHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  test::RunCallsOn(camera, "sensitivity",
                   {
                       {"channel 0's fastest speed is list entry 1", [] {
                          // The last argument is the pre-amp gain, here 2. The expected value is
                          // 120, the entry written as Sensitivity231; reading list entry 0 instead
                          // would give 20.
                          float s = 0;
                          return GetSensitivity(0, 0, 0, 2, &s) == RC_SUCCESS ? Expect(s == SensitivityOf(1, 2, 0))
                                                                              : RC_ERROR;
                        }, RC_SUCCESS},
                       {"channel 1's fastest is entry 2", [] {
                          // Speed index 0 again, but on channel 1 it stands for list entry 2, so
                          // with gain 1 the answer is 210.
                          float s = 0;
                          return GetSensitivity(1, 0, 0, 1, &s) == RC_SUCCESS ? Expect(s == SensitivityOf(2, 1, 0))
                                                                              : RC_ERROR;
                        }, RC_SUCCESS},
                       {"into null", [] { return GetSensitivity(0, 0, 0, 0, nullptr); }, RC_P5_INVALID},
                       {"QE", [] {
                          // Column 1 of the curve. Column 0 at the same wavelength holds 0.8095,
                          // so the tolerance of 1e-5 tells the two apart.
                          float qe = 0;
                          return GetQE("DU_SIMQE", 500.0f, 1, &qe) == RC_SUCCESS ? Expect(std::fabs(qe - 0.8163f) < 1e-5f) : RC_ERROR;
                        }, RC_SUCCESS},
                       {"an unknown sensor", [] {
                          float qe = 0;
                          return GetQE("NOSUCH", 500.0f, 0, &qe);
                        }, RC_P1_INVALID},
                       {"outside the curve", [] {
                          // Even when the wavelength is refused the output is written, and it is
                          // 100 rather than the 0 it started with.
                          float qe = 0;
                          const uint32_t code = GetQE("DU_SIMQE", 1200.0f, 0, &qe);
                          return qe == 100.0f ? code : RC_ERROR;
                        }, RC_P2_INVALID},
                       {"a column the curve lacks", [] {
                          float qe = 0;
                          return GetQE("DU_SIMQE", 500.0f, 2, &qe);
                        }, RC_P3_INVALID},
                       {"a wavelength that is not a number", [] {
                          // NaN fails both a "below" and an "above" comparison, so it could slip
                          // past a plain range check into the interpolation. The output must
                          // remain a finite number as well as the code being right.
                          float qe = 7;
                          const uint32_t code = GetQE("DU_SIMQE", std::nanf(""), 0, &qe);
                          return std::isfinite(qe) ? code : RC_ERROR;
                        }, RC_P2_INVALID},
                       {"an infinite wavelength", [] {
                          float qe = 7;
                          const uint32_t code = GetQE("DU_SIMQE", -INFINITY, 0, &qe);
                          return std::isfinite(qe) ? code : RC_ERROR;
                        }, RC_P2_INVALID},
                       {"a null sensor", [] {
                          float qe = 0;
                          return GetQE(nullptr, 500.0f, 0, &qe);
                        }, RC_P1_INVALID},
                       {"a null QE", [] { return GetQE("DU_SIMQE", 500.0f, 0, nullptr); }, RC_P4_INVALID},
                   });
}

// A head outside the Tuma family (an older card's head, which its ini describes) has no channel
// tables to take a sensitivity from.
TEST(CountConvert, AHeadOutsideTheTumaFamilyHasNoSensitivity) {
  // Success with a sensitivity of 0 is the expected answer for such a head, not an error code; s
  // starts at 7 so that the 0 must come from the call.
  test::SimulatedPciCamera card("BoardType = 0\nByte69 = 0\n", {{"Tuma", "0"}});
  ASSERT_EQ(card.result(), RC_SUCCESS);
  ASSERT_EQ(test::State().TumaHead, 0u) << "the older card";
  float s = 7;
  EXPECT_EQ(GetSensitivity(0, 0, 0, 0, &s), RC_SUCCESS);
  EXPECT_EQ(s, 0.0f);
}

// The curve is found by the sensor name alone. The last line proves that no camera is open at this
// point, because an export that does need one answers RC_NOT_INITIALIZED.
TEST(CountConvert, QENeedsNoCamera) {
  float qe = 0;
  EXPECT_EQ(GetQE("DU_SIMQE", 500.0f, 0, &qe), RC_SUCCESS);
  EXPECT_NEAR(qe, 0.8095f, 1e-5f) << "the shipped curve's point at 500 nm";
  EXPECT_EQ(IsCountConvertModeAvailable(0), RC_NOT_INITIALIZED);
}

// The library's own converter and the shipped curve of the simulated sensor.
TEST(CountConvert, TheCamerasOwnConverterAndTheShippedCurve) {
  float qe = 0;
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 320.0f, 0, &qe), RC_SUCCESS);
  // 320 nm lies between two points of the curve, and the result is their mean, 0.35105, which
  // shows linear interpolation and not the nearest point.
  EXPECT_NEAR(qe, (0.3045f + 0.3976f) / 2, 1e-6f);
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 1100.1f, 0, &qe), RC_P2_INVALID);
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 500.0f, 2, &qe), RC_P3_INVALID);
  EXPECT_EQ(GetQE("X_NOSUCHCURVE", 500.0f, 0, &qe), RC_P1_INVALID);

  DemoCamera camera(ConvertingHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // Borrowed from the state record, which keeps ownership, so it is valid only while the camera
  // above lives. Reading through it shows what the exports changed.
  const TCountConvert *converter = camera.state().CountConverter.get();
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(converter->available, 1) << "the head record allows count conversion";
  EXPECT_STRCASEEQ(converter->qeCurveName, "SIMhead_SIMQE") << "the curve the head's model names";
  float low = 0, high = 0;
  EXPECT_EQ(GetCountConvertWavelengthRange(&low, &high), RC_SUCCESS);
  EXPECT_EQ(low, 300.0f);
  EXPECT_EQ(high, 1100.0f);
  EXPECT_EQ(SetCountConvertWavelength(700.0f), RC_SUCCESS);
  EXPECT_EQ(converter->wavelength, 700.0f) << "the export reaches the camera's converter";
  // Refused by the same range that was read above, 300 to 1100 nm.
  EXPECT_EQ(SetCountConvertWavelength(1200.0f), RC_P1_INVALID);
}

// Both values are ordinary ones, so the expected code shows that the running acquisition is the
// reason for the refusal.
TEST(CountConvert, SettersDuringAnAcquisition) {
  testing::RunCallsDuringAnAcquisition({
      {"the mode", [] { return SetCountConvertMode(0); }, RC_ACQUIRING},
      {"the wavelength", [] { return SetCountConvertWavelength(500.0f); }, RC_ACQUIRING},
  });
}

}  // namespace
}  // namespace qpcam
