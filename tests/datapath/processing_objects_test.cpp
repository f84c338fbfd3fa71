/*
 * Checks the objects that turn counts into calibrated values, filter noise and count photons,
 * mostly through tables of inputs with their expected results. The curve tests load a shipped
 * curve by model name or feed text straight to the parser, then read back points and interpolated
 * values. The sensitivity tests go through the setters, the flat table and an ini file in the
 * temporary folder. The factory test walks a range of product numbers to see which class comes
 * back, and the last tests cover change marks, resets, mode support and threshold limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

// ---- QE curves ----

TEST(QECurve, NameIsTheModelsTextAfterItsFirstUnderscore) {
  // The rows fix how the name is cut out. Leading underscores are skipped, so "_SIMQE" has a head
  // but no curve name. Commas before the name are skipped and a comma after it ends it, while a
  // trailing underscore stays part of the name and makes the lookup fail.
  const struct {
    const char *model;
    bool loads;
  } cases[] = {
      {"SIMhead_SIMQE", true},       {"SIMhead_SIMQE,extra", true}, {"__SIMhead_,,SIMQE", true},
      {"SIMhead", false},            {"SIMhead_", false},           {"SIMhead_,,,", false},
      {"SIMhead_SIMQE_", false},     {"X_NOSUCHCURVE", false},      {"_SIMQE", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    TGenericCountConvert converter;
    EXPECT_EQ(converter.LoadQECurve(c.model), c.loads ? 0 : 1);
    // The field keeps the whole model text, cut to 63 characters, and not just the curve's part of
    // it. After a failed load it is empty.
    EXPECT_EQ(std::string(converter.qeCurveName), c.loads ? std::string(c.model).substr(0, 63) : "");
    EXPECT_EQ(converter.numberOfPoints, c.loads ? 21u : 0u);
  }
  TGenericCountConvert converter;
  EXPECT_EQ(converter.LoadQECurve(nullptr), 1);
}

// The shipped curve of the simulated sensor: two columns, interpolated between its points, exact at
// both ends, 1 outside and 2 for a column it lacks; a failure leaves 100.0.
TEST(QECurve, ShippedCurveInterpolates) {
  TGenericCountConvert c;
  ASSERT_EQ(c.LoadQECurve("SIMhead_SIMQE"), 0);
  EXPECT_EQ(c.numberOfQEColumns, 2u);
  EXPECT_EQ(c.minimumWavelength, 300.0f);
  EXPECT_EQ(c.maximumWavelength, 1100.0f);
  // 320 nm lies halfway between the first two points, so the expected value is their mean, (0.3045
  // + 0.3976) / 2 = 0.35105. The last of the 21 points has index 20. Column 2 fails with code 2
  // because the curve has columns 0 and 1.
  const struct {
    float w;
    uint32_t column;
    int code;
    float qe;
  } cases[] = {
      {300.0f, 0, 0, 0.3045f},   {1100.0f, 1, 0, c.qeValues[1][20]}, {320.0f, 0, 0, (0.3045f + 0.3976f) / 2},
      {299.9f, 0, 1, 100.0f},    {1100.1f, 0, 1, 100.0f},             {500.0f, 2, 2, 100.0f},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << " nm column " << k.column);
    // Starts at a value no row expects, so a failing call must really write 100.0 to pass.
    float qe = -1.0f;
    EXPECT_EQ(c.GetQE(k.w, k.column, &qe), k.code);
    EXPECT_NEAR(qe, k.qe, 1e-6f);
  }
}

// One curve text with the expected return code, counts and leading wavelengths. An empty
// wavelength list skips that check.
struct CurveText {
  const char *what;
  std::string text;
  int code;
  uint32_t points, columns;
  std::vector<float> wavelengths;
};

TEST(QECurve, TextOfTheCurve) {
  std::string hundredAndTen;
  // Wavelengths run from 301 to 410, so the hundredth point is 400 and the last ten lines must be
  // left out.
  for (int i = 1; i <= 110; ++i) hundredAndTen += std::to_string(300 + i) + " 0.5\n";
  // A curve needs at least three points, and a failed read reports 0 points and 0 columns even
  // when some lines were good. In the row with the 70 blanks, two points come before the long line
  // and the two after it are not reached, so the read fails.
  const CurveText cases[] = {
      {"tabs, spaces and CR LF", "400\t0.1\t0.2\r\n500  0.3  0.4\r\n600 0.5 0.6\r\n", 0, 3, 2, {400, 500, 600}},
      {"a single QE column", "400 0.1\n500 0.2\n600 0.3\n", 0, 3, 1, {400, 500, 600}},
      {"wavelengths that do not increase are dropped", "400 .1\n350 .2\n500 .3\n500 .4\n600 .5\n", 0, 3, 1,
       {400, 500, 600}},
      {"short lines and lines with a backslash are skipped", "\\ header\n\n#\n400 .1\n500 .2\n600 .3\n", 0, 3, 1,
       {400, 500, 600}},
      {"two points are no curve", "400 .1\n500 .2\n", 1, 0, 0, {}},
      {"a line longer than 62 characters ends the curve",
       "400 .1\n500 .2\n" + std::string(70, ' ') + "\n600 .3\n700 .4\n", 1, 0, 0, {}},
      {"more than 100 points stop at 100", hundredAndTen, 0, 100, 1, {}},
  };
  for (const CurveText &c : cases) {
    SCOPED_TRACE(c.what);
    TGenericCountConvert converter;
    std::istringstream in(c.text);
    EXPECT_EQ(converter.ReadQECurve(in, "test"), c.code);
    EXPECT_EQ(converter.numberOfPoints, c.points);
    EXPECT_EQ(converter.numberOfQEColumns, c.columns);
    for (size_t i = 0; i < c.wavelengths.size(); ++i) EXPECT_EQ(converter.wavelengths[i], c.wavelengths[i]) << i;
  }
  TGenericCountConvert converter;
  std::istringstream in(hundredAndTen);
  converter.ReadQECurve(in, "test");
  EXPECT_EQ(converter.maximumWavelength, 400.0f) << "the hundredth point";
}

// ---- Sensitivity tables ----

TEST(Sensitivity, TablesByConverter) {
  TGenericCountConvert generic;
  TTumaZeltoCountConvert newer;
  const struct {
    TCountConvert *c;
    // The number of speeds is the one dimension that differs; both tables have 3 gains and 2
    // amplifiers, which gives 24 and 48 entries.
    uint32_t speeds;
  } converters[] = {{&generic, 4}, {&newer, 8}};
  for (const auto &k : converters) {
    TCountConvert &c = *k.c;
    SCOPED_TRACE(k.speeds);
    EXPECT_EQ(c.SensitivityCount(), k.speeds * 6);
    // Uses the last valid index of each dimension; the three refusals below each step one past the
    // end of one dimension.
    EXPECT_EQ(c.SetSensitivity(2.5f, k.speeds - 1, 2, 1), 0);
    EXPECT_EQ(c.GetSensitivity(k.speeds - 1, 2, 1), 2.5f);
    EXPECT_EQ(c.SetSensitivity(1.0f, k.speeds, 0, 0), 1) << "speed out of range";
    EXPECT_EQ(c.SetSensitivity(1.0f, 0, 3, 0), 1);
    EXPECT_EQ(c.SetSensitivity(1.0f, 0, 0, 2), 1);
    EXPECT_EQ(c.GetSensitivity(k.speeds, 0, 0), 0.0f);
    EXPECT_EQ(c.SetSensitivity(-0.5f, k.speeds - 1, 2, 1), 1);
    // A NaN compares false with any number, so a plain test for values below zero would let it
    // through.
    EXPECT_EQ(c.SetSensitivity(std::nanf(""), k.speeds - 1, 2, 1), 1);
    EXPECT_EQ(c.GetSensitivity(k.speeds - 1, 2, 1), 2.5f) << "refused values keep the old one";
    // The flat table runs speed, gain, amplifier with the amplifier fastest; a short array is
    // neither read nor written past its end.
    std::vector<float> values(c.SensitivityCount());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    c.SetSensitivityTable(values.data(), c.SensitivityCount());
    // With each entry set to its own index, speed 1, gain 2, amplifier 1 must read 6 + 4 + 1 = 11.
    EXPECT_EQ(c.GetSensitivity(1, 2, 1), 1 * 6 + 2 * 2 + 1);
    // The extra element is a guard: it keeps -1 unless a copy runs past the count it was given.
    std::vector<float> out(c.SensitivityCount() + 1, -1.0f);
    c.GetSensitivityTable(out.data(), 3);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(out[3], -1.0f);
    c.GetSensitivityTable(out.data(), c.SensitivityCount());
    EXPECT_EQ(std::vector<float>(out.begin(), out.end() - 1), values);
    c.Reset("again");
    EXPECT_EQ(c.GetSensitivity(1, 2, 1), 0.0f);
    EXPECT_EQ(std::string(c.name), "again");
    EXPECT_EQ(c.wavelength, 500.0f);
  }
}

TEST(Sensitivity, IniKeysRoundTrip) {
  const std::string ini = platform::TempFolder() + "sensitivity.ini";
  // Removes a file left by an earlier run, whose keys would otherwise mix with those written here.
  std::remove(ini.c_str());
  TTumaZeltoCountConvert written;
  written.SetSensitivity(3.25f, 7, 2, 1);
  written.SetSensitivity(0.000125f, 0, 0, 0);
  written.WriteSensitivityIni("Head", ini.c_str());
  char text[32] = {};
  // The digits of a key are speed, gain and amplifier counted from 1, so indices 7, 2, 1 become
  // 832.
  platform::GetPrivateProfileStringA("Head", "Sensitivity832", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "3.25");
  platform::WritePrivateProfileStringA("Head", "Sensitivity111", "  0.5xyz", ini.c_str());
  platform::WritePrivateProfileStringA("Head", "Sensitivity112", "-4", ini.c_str());
  platform::WritePrivateProfileStringA("Head", "Sensitivity121", "none", ini.c_str());
  TTumaZeltoCountConvert read;
  // Non-zero starting values tell an entry left alone, still 9, from one set to 0 by the text
  // "none".
  read.SetSensitivity(9.0f, 0, 0, 1);
  read.SetSensitivity(9.0f, 0, 1, 0);
  read.ReadSensitivityIni("Head", ini.c_str());
  EXPECT_EQ(read.GetSensitivity(7, 2, 1), 3.25f);
  EXPECT_EQ(read.GetSensitivity(0, 0, 0), 0.5f) << "the number the text begins with";
  EXPECT_EQ(read.GetSensitivity(0, 0, 1), 9.0f) << "a negative value leaves the entry";
  EXPECT_EQ(read.GetSensitivity(0, 1, 0), 0.0f) << "a text that is no number sets 0";
  // A null section or path has to be tolerated; these calls pass by returning.
  read.ReadSensitivityIni(nullptr, ini.c_str());
  read.WriteSensitivityIni("Head", nullptr);
}

// ---- Factories ----

TEST(ProcessingObjects, KindsByProductID) {
  for (uint32_t product = 0; product <= 30; ++product) {
    SCOPED_TRACE(product);
    // The three choices are independent: 17 and 18 get the newer class of each kind, 26 keeps the
    // generic filter, and 15 differs in photon counting alone.
    const bool newerConverter = product == 17 || product == 18 || product == 26;
    const bool newerFilter = product == 17 || product == 18;
    const bool newerCounting = product == 15 || product == 17 || product == 18 || product == 26;
    TOwned<TCountConvert> converter = CreateCountConverter(product);
    TOwned<TNoiseFilter> filter = CreateNoiseFilter(product, "SIMhead");
    TOwned<TPhotonCounting> counting = CreatePhotonCounting(product);
    EXPECT_EQ(dynamic_cast<TTumaZeltoCountConvert *>(converter.get()) != nullptr, newerConverter);
    EXPECT_EQ(dynamic_cast<TTumaZeltoFilter *>(filter.get()) != nullptr, newerFilter);
    EXPECT_EQ(dynamic_cast<TTumaZeltoPhotonCounting *>(counting.get()) != nullptr, newerCounting);
    // The limit on divisions comes from the class, 3 for the newer one and 1 otherwise. A new
    // object is already marked as changed.
    EXPECT_EQ(counting->maximumDivisions, newerCounting ? 3u : 1u);
    EXPECT_EQ(counting->changed, 1);
    EXPECT_EQ(counting->thresholds[0], 1000u);
    EXPECT_EQ(counting->thresholds[1], 65535u);
    EXPECT_EQ(filter->mode, 0u);
    EXPECT_EQ(filter->threshold, 0.0f);
  }
}

TEST(PhotonCounting, ChangesMarkTheObjectAndResetRestoresDefaults) {
  TTumaZeltoPhotonCounting p;
  // Clears the mark set at construction, so that the next checks see only what the setters do.
  // Setting the value already held must not raise it.
  p.changed = 0;
  p.SetAllowed(false);
  EXPECT_EQ(p.changed, 0) << "unchanged";
  p.SetAllowed(true);
  EXPECT_EQ(p.changed, 1);
  p.changed = 0;
  p.SetThreshold(2, 4000);
  EXPECT_EQ(p.changed, 1);
  p.SetOn(true);
  p.SetDivisions(3);
  p.Reset("head text");
  EXPECT_STREQ(p.headText, "head text");
  EXPECT_EQ(p.allowed, 0);
  EXPECT_EQ(p.on, 0);
  EXPECT_EQ(p.divisions, 1u);
  EXPECT_EQ(p.thresholds[2], 0u);
  // The maximum belongs to the class and survives the reset, unlike the divisions in use, which
  // return to 1.
  EXPECT_EQ(p.maximumDivisions, 3u);
}

// ---- Noise filter objects ----

TEST(NoiseFilterObject, ModesNamesAndSupport) {
  TGenericFilter generic("SIMhead");
  TTumaZeltoFilter newer("SIMhead");
  TGenericFilter plain6285("DU6285_X");
  // Valid and live are separate questions: mode 4 has a name and is valid, but neither filter runs
  // it live, and mode 3 is live only on the newer one. Numbers from 5 up have an empty name.
  const struct {
    uint32_t mode;
    const char *name;
    bool liveGeneric, liveNewer, valid;
  } modes[] = {
      {0, "None", true, true, true},
      {1, "Median", true, true, true},
      {2, "Level Above", true, true, true},
      {3, "Interquartile Range", false, true, true},
      {4, "Noise Threshold", false, false, true},
      {5, "", false, false, false},
      {100, "", false, false, false},
  };
  for (const auto &m : modes) {
    SCOPED_TRACE(m.mode);
    EXPECT_STREQ(generic.GetModeName(m.mode), m.name);
    EXPECT_STREQ(newer.GetModeName(m.mode), m.name);
    EXPECT_EQ(generic.IsModeSupported(m.mode), m.liveGeneric);
    EXPECT_EQ(newer.IsModeSupported(m.mode), m.liveNewer);
    // Live support also depends on the head name given to the constructor, not just on the class.
    EXPECT_FALSE(plain6285.IsModeSupported(m.mode)) << "no live mode at all, not even 0";
    EXPECT_EQ(generic.IsModeValid(m.mode), m.valid);
    EXPECT_EQ(newer.IsModeValid(m.mode), m.valid);
  }
  EXPECT_EQ(generic.NumberOfModes(), 5u);
}

TEST(NoiseFilterObject, ClampThreshold) {
  TGenericFilter f("SIMhead");
  // A result of 1 means the value was kept, 0 that it was replaced. Mode 2 is held to 20..50 and
  // mode 1 to 2..10 by moving to the nearer limit, so 60 gives 50. In mode 0 a value of 1 becomes
  // 0 instead of 2, and an unknown mode gives 0.
  const struct {
    uint32_t mode;
    float value, out;
    int kept;
  } cases[] = {
      {2, 60.0f, 50.0f, 0}, {2, 19.0f, 20.0f, 0}, {2, 30.0f, 30.0f, 1}, {1, 1.5f, 2.0f, 0},  {1, 11.0f, 10.0f, 0},
      {3, 10.0f, 10.0f, 1}, {4, 5.0f, 5.0f, 1},   {0, 1.0f, 0.0f, 0},   {0, 2.0f, 2.0f, 1},  {0, 75.0f, 75.0f, 1},
      {5, 5.0f, 0.0f, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value);
    float out = -1.0f;
    EXPECT_EQ(f.ClampThreshold(c.mode, c.value, &out), c.kept);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace qpcam
