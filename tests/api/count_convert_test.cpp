// The count-convert and sensor-response exports through the C interface on demo cameras, with a
// count converter of the tests' own behind the read-out chain's links, and with the camera's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "api/count_convert_fixture.h"
#include "api/host_acquisition.h"
#include "api/readout_fixture.h"
#include "api/simulated_em_head.h"
#include "datapath/count_convert.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::FakeCountConversion;

uint32_t Expect(bool holds) { return holds ? RC_SUCCESS : RC_ERROR; }

// The electron-multiplying amplifier with EM gain mode 2 and pre-amp gain 1, the baseline clamp on.
void EMSlot(TCameraState &s) {
  s.BaselineClamp = 1;
  s.EMSensor = 1;
  s.NumberAmplifiers = 1;
  s.EMGainMode = 2;
  s.PreAmpGainIndex = 1;
  s.EMCCDGain = 10;
}

// The simulated EM head in its real-gain mode (from its EEPROM's calibration), its converter the
// one Initialize made.
TEST(CountConvert, ModesAndTheSettingsThatAllowThem) {
  test::SimulatedEmHead head(test::RealGainHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  ASSERT_EQ(head.state().EMGainMode, 2u);
  ASSERT_NE(std::strstr(head.state().ProductName, "Tuma Zelto"), nullptr) << "its floor is 20";
  ASSERT_EQ(SetEMCCDGain(20), RC_SUCCESS);
  auto changed = [] { return CameraTable().SettingsChanged[CurrentCamera()].load(); };
  auto prepare = [] { ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS); };  // takes the changes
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
  EXPECT_EQ(head.state().CountConverter->mode, 1u);
}

TEST(CountConvert, TheFloorOnTumaZeltoHeads) {
  DemoCamera camera(test::Head("cc_tz", 5, [](TCameraState &s) {
    EMSlot(s);
    std::snprintf(s.ProductName, sizeof s.ProductName, "%s", "Tuma Zelto 897");
    s.EMCCDGain = 19;
  }));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  FakeCountConversion fake(camera.state());
  test::RunCallsOn(camera, "cc_tz",
                   {
                       {"photons at EM gain 19", [] { return IsCountConvertModeAvailable(2); }, RC_INVALID_COUNTCONVERT_MODE},
                       {"photons at EM gain 20", [] {
                          test::State().EMCCDGain = 20;
                          return IsCountConvertModeAvailable(2);
                        }, RC_SUCCESS},
                   });
}

TEST(CountConvert, Wavelengths) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  FakeCountConversion fake(camera.state());
  test::RunCallsOn(
      camera, "wavelength",
      {
          {"the range", [] {
             float low = 0, high = 0;
             return GetCountConvertWavelengthRange(&low, &high) == RC_SUCCESS ? Expect(low == 300.0f && high == 1100.0f)
                                                                              : RC_ERROR;
           }, RC_SUCCESS},
          {"only the maximum", [] {
             float high = 0;
             return GetCountConvertWavelengthRange(nullptr, &high) == RC_SUCCESS ? Expect(high == 1100.0f) : RC_ERROR;
           }, RC_SUCCESS},
          {"the minimum is accepted", [] { return SetCountConvertWavelength(300.0f); }, RC_SUCCESS},
          {"the maximum is accepted", [] { return SetCountConvertWavelength(1100.0f); }, RC_SUCCESS},
          {"0.1 nm below the minimum", [] {
             test::ClearChanged();
             return SetCountConvertWavelength(299.9f);
           }, RC_P1_INVALID, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 1); }},
          {"beyond the maximum", [] { return SetCountConvertWavelength(1100.5f); }, RC_P1_INVALID},
          {"negative", [] { return SetCountConvertWavelength(-1.0f); }, RC_P1_INVALID},
          {"not a number marks nothing", [] {
             test::ClearChanged();
             return SetCountConvertWavelength(std::numeric_limits<float>::quiet_NaN());
           }, RC_P1_INVALID, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
          {"infinite", [] { return SetCountConvertWavelength(std::numeric_limits<float>::infinity()); }, RC_P1_INVALID},
          {"the wavelength in use marks nothing", [] {
             test::ClearChanged();
             return SetCountConvertWavelength(1100.0f);
           }, RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
      });
  EXPECT_EQ(fake.converter().wavelength, 1100.0f);
  fake.converter().available = false;
  test::RunCallsOn(camera, "no conversion",
                   {
                       {"availability", [] { return IsCountConvertModeAvailable(0); }, RC_NOT_SUPPORTED},
                       {"mode", [] { return SetCountConvertMode(0); }, RC_NOT_SUPPORTED},
                       {"wavelength", [] { return SetCountConvertWavelength(500.0f); }, RC_NOT_SUPPORTED},
                       {"range", [] { return GetCountConvertWavelengthRange(nullptr, nullptr); }, RC_NOT_SUPPORTED},
                   });
}

TEST(CountConvert, WithoutAConverterTheCameraHasNoConversion) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  camera.state().CountConverter.reset();
  test::RunCallsOn(camera, "none",
                   {
                       {"availability", [] { return IsCountConvertModeAvailable(0); }, RC_NOT_SUPPORTED},
                       {"mode", [] { return SetCountConvertMode(1); }, RC_NOT_SUPPORTED},
                       {"sensitivity", [] {
                          float s = 7;
                          const uint32_t code = GetSensitivity(0, 0, 0, 0, &s);
                          return s == 0.0f ? code : RC_ERROR;
                        }, RC_NOT_SUPPORTED},
                       {"QE", [] {
                          float qe = 0;
                          return GetQE("QE_SIM", 500.0f, 0, &qe);
                        }, RC_P1_INVALID},
                   });
}

TEST(CountConvert, SensitivityAndQE) {
  DemoCamera camera(test::Head("sens", 5, test::TwoChannels));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  FakeCountConversion fake(camera.state());
  test::RunCallsOn(camera, "sensitivity",
                   {
                       {"channel 0's fastest speed is list entry 2", [] {
                          float s = 0;
                          return GetSensitivity(0, 0, 1, 2, &s) == RC_SUCCESS
                                     ? Expect(s == test::FakeCountConverter::Sensitivity(2, 2, 1))
                                     : RC_ERROR;
                        }, RC_SUCCESS},
                       {"channel 1's slowest is entry 3", [] {
                          float s = 0;
                          return GetSensitivity(1, 1, 0, 0, &s) == RC_SUCCESS
                                     ? Expect(s == test::FakeCountConverter::Sensitivity(3, 0, 0))
                                     : RC_ERROR;
                        }, RC_SUCCESS},
                       {"into null", [] { return GetSensitivity(0, 0, 0, 0, nullptr); }, RC_P5_INVALID},
                       {"QE", [] {
                          float qe = 0;
                          return GetQE("DU_SIMQE", 500.0f, 1, &qe) == RC_SUCCESS ? Expect(std::fabs(qe - 0.8163f) < 1e-5f) : RC_ERROR;
                        }, RC_SUCCESS},
                       {"an unknown sensor", [] {
                          float qe = 0;
                          return GetQE("NOSUCH", 500.0f, 0, &qe);
                        }, RC_P1_INVALID},
                       {"outside the curve", [] {
                          float qe = 0;
                          const uint32_t code = GetQE("DU_SIMQE", 1200.0f, 0, &qe);
                          return qe == 100.0f ? code : RC_ERROR;
                        }, RC_P2_INVALID},
                       {"a column the curve lacks", [] {
                          float qe = 0;
                          return GetQE("DU_SIMQE", 500.0f, 2, &qe);
                        }, RC_P3_INVALID},
                       {"a wavelength that is not a number", [] {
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
  camera.state().TumaHead = 0;
  float s = 7;
  EXPECT_EQ(GetSensitivity(0, 0, 0, 0, &s), RC_SUCCESS);
  EXPECT_EQ(s, 0.0f) << "a head without channel tables has no sensitivity";
}

TEST(CountConvert, QENeedsNoCamera) {
  FakeCountConversion fake(*std::make_unique<TCameraState>());
  float qe = 0;
  EXPECT_EQ(GetQE("DU_SIMQE", 500.0f, 0, &qe), RC_SUCCESS);
  EXPECT_NEAR(qe, 0.8095f, 1e-5f) << "the shipped curve's point at 500 nm";
  EXPECT_EQ(IsCountConvertModeAvailable(0), RC_NOT_INITIALIZED);
}

// The library's own converter and the shipped curve of the simulated sensor.
TEST(CountConvert, TheCamerasOwnConverterAndTheShippedCurve) {
  float qe = 0;
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 320.0f, 0, &qe), RC_SUCCESS);
  EXPECT_NEAR(qe, (0.3045f + 0.3976f) / 2, 1e-6f);
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 1100.1f, 0, &qe), RC_P2_INVALID);
  EXPECT_EQ(GetQE("SIMhead_SIMQE", 500.0f, 2, &qe), RC_P3_INVALID);
  EXPECT_EQ(GetQE("X_NOSUCHCURVE", 500.0f, 0, &qe), RC_P1_INVALID);

  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  TCountConvert *converter = camera.state().CountConverter.get();
  ASSERT_NE(converter, nullptr);
  ASSERT_EQ(converter->LoadQECurve("SIMhead_SIMQE"), 0);
  converter->available = 1;  // as a head record that allows count conversion leaves it
  float low = 0, high = 0;
  EXPECT_EQ(GetCountConvertWavelengthRange(&low, &high), RC_SUCCESS);
  EXPECT_EQ(low, 300.0f);
  EXPECT_EQ(high, 1100.0f);
  EXPECT_EQ(SetCountConvertWavelength(700.0f), RC_SUCCESS);
  EXPECT_EQ(converter->wavelength, 700.0f) << "the export reaches the camera's converter";
  EXPECT_EQ(SetCountConvertWavelength(1200.0f), RC_P1_INVALID);
}

TEST(CountConvert, SettersDuringAnAcquisition) {
  testing::RunCallsDuringAnAcquisition({
      {"the mode", [] { return SetCountConvertMode(0); }, RC_ACQUIRING},
      {"the wavelength", [] { return SetCountConvertWavelength(500.0f); }, RC_ACQUIRING},
  });
}

}  // namespace
}  // namespace qpcam
