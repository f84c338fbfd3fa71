#include "head/ini_number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace qpcam::ininum {
namespace {

std::string Printf(const char *format, double value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Doubles that exercise every branch of "%g": exponent forms both ways, rounding to six digits,
// trailing zeros, the float widening that a float field goes through, signed zero and specials.
const double kValues[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.8, 3.4f, 13.0, 16.0, 25.0, 100000.0, 999999.0, 999999.5,
                          1000000.0, 1234567.0, 0.0001, 0.00001, 1.5e-5, 123.456789, -50.0, 1e300, -2.5e-300,
                          4294967295.0, 0.1f, 2.0f / 3.0f, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};

TEST(IniNumberFormat, MatchesTheCLocalePrintfForms) {
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  for (double v : kValues) {
    SCOPED_TRACE(Printf("%.17g", v));
    EXPECT_EQ(FormatG(v), Printf("%g", v));
    EXPECT_EQ(FormatG(v, 6), Printf("%.6g", v));
    EXPECT_EQ(FormatG(v, 15), Printf("%.15g", v));
    EXPECT_EQ(FormatFixed(v, 6), Printf("%f", v));
    EXPECT_EQ(FormatFixed(v, 2, 7), Printf("%7.2f", v));
  }
  EXPECT_EQ(FormatG(std::nan("")), Printf("%g", std::nan("")));
}

TEST(IniNumberFormat, GoldenTexts) {
  EXPECT_EQ(FormatFixed(1.5, 2, 7), "   1.50");  // a photo-electron value
  EXPECT_EQ(FormatFixed(1234.5678, 2, 7), "1234.57");
  EXPECT_EQ(FormatFixed(12345.678, 2, 7), "12345.68");  // wider than the field: not cut
  EXPECT_EQ(FormatHex2(0x0A), "0A");
  EXPECT_EQ(FormatHex2(0xFF), "FF");
  EXPECT_EQ(FormatInt(-2147483648LL), "-2147483648");
  EXPECT_EQ(FormatUnsigned(4294967295ULL), "4294967295");
}

TEST(IniNumberFormat, ParsesAsTheCConversions) {
  struct Case {
    const char *text;
    double asDouble;
    int32_t asInt;
    uint32_t asUnsigned;
  };
  const Case cases[] = {
      {"13", 13.0, 13, 13},
      {"  -1.8e1x", -18.0, -1, 4294967295u},
      {"+2.5", 2.5, 2, 2},
      {"1,5", 1.0, 1, 1},  // a comma ends the number whatever the locale
      {"0x10", 16.0, 0, 0},
      {"abc", 0.0, 0, 0},
      {"", 0.0, 0, 0},
      {"4294967295", 4294967295.0, INT32_MAX, 4294967295u},
      {"99999999999", 99999999999.0, INT32_MAX, UINT32_MAX},
      {"-99999999999", -99999999999.0, INT32_MIN, UINT32_MAX},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDouble(c.text), c.asDouble);
    EXPECT_EQ(ParseInt(c.text), c.asInt);
    EXPECT_EQ(ParseUnsigned(c.text), c.asUnsigned);
  }
  EXPECT_EQ(ParseUnsigned("0A1B", 16), 0x0A1Bu);
}

TEST(IniNumberFormat, ScansByteTriplesAsTheReaderFormat) {
  struct Case {
    const char *text;
    int stored;
    uint8_t values[3];
  };
  // The untouched entries keep 9: a short or broken text stops the scan.
  const Case cases[] = {
      {"5, 6, 7", 3, {5, 6, 7}},  {"5,6,7", 3, {5, 6, 7}},     {"  5,   6,7", 3, {5, 6, 7}},
      {"5 ,6,7", 1, {5, 9, 9}},   {"256, -1, 3", 3, {0, 255, 3}}, {"5", 1, {5, 9, 9}},
      {"x, 1, 2", 0, {9, 9, 9}},  {"1, , 2", 1, {1, 9, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t values[3] = {9, 9, 9};
    EXPECT_EQ(ScanByteTriple(c.text, values), c.stored);
    EXPECT_EQ(values[0], c.values[0]);
    EXPECT_EQ(values[1], c.values[1]);
    EXPECT_EQ(values[2], c.values[2]);
  }
}

// With a process locale whose decimal separator is a comma, the text stays that of the C locale.
TEST(IniNumberFormat, IgnoresTheProcessLocale) {
  const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR"};
  const char *chosen = nullptr;
  for (const char *name : names)
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const bool comma = Printf("%g", 1.5) == "1,5";
  const std::string g = FormatG(1.5), f = FormatFixed(1.5, 2, 7);
  const double parsed = ParseDouble("2.75");
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(comma) << chosen << " does not use a decimal comma";
  EXPECT_EQ(g, "1.5");
  EXPECT_EQ(f, "   1.50");
  EXPECT_EQ(parsed, 2.75);
}

}  // namespace
}  // namespace qpcam::ininum
