// The SPC export, read back by a parser of the tests' own written from the format's field table:
// header fields, shared x values, subheaders and every value of the spectrum read modes; refusals,
// failures and the export on a demo camera.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imagefiles/spc_export.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/save_fixture.h"
#include "tests/imagefiles/simulated_camera.h"
#include "tests/imagefiles/tiff_reader.h"

namespace qpcam::test {
namespace {

// Files written by the exporter, directly or through the C interface, are parsed back into this
// structure and compared with the settings and counts they came from. The parser fills the header
// fields first, then the shared x values, then one Sub for each spectrum. A test must see complete
// true before it indexes x, subs or y, because a short file leaves them with fewer entries than
// the header announces.
struct SpcFile {
  uint8_t flags = 0, version = 0, yExponent = 0, xType = 0, yType = 0, zType = 0;
  uint32_t points = 0, subfiles = 0, date = 0;
  double firstX = 0, lastX = 0;
  std::string source, comment, method;
  std::vector<float> x;
  struct Sub {
    uint8_t flags, exponent;
    uint16_t index;
    float zStart, zEnd;
    std::vector<float> y;
  };
  std::vector<Sub> subs;
  bool complete = false;
};

// Cuts a fixed-width text at its first NUL; with none, find gives npos and the full width is
// returned.
std::string Field(const std::string &b, size_t at, size_t size) {
  const std::string t = b.substr(at, size);
  return t.substr(0, t.find('\0'));
}

// Walks the file in order: 512 header bytes, four bytes for each x value, then for each spectrum a
// 32-byte subheader and its y values. A file shorter than the header comes back with complete
// still false.
SpcFile ParseSpc(const std::string &b) {
  SpcFile f;
  if (b.size() < 512) return f;
  f.flags = uint8_t(b[0]);
  f.version = uint8_t(b[1]);
  f.yExponent = uint8_t(b[3]);
  f.points = U32(b, 4);
  f.firstX = F64(b, 8);
  f.lastX = F64(b, 16);
  f.subfiles = U32(b, 24);
  f.xType = uint8_t(b[28]);
  f.yType = uint8_t(b[29]);
  f.zType = uint8_t(b[30]);
  f.date = U32(b, 32);
  f.source = b.substr(45, 9);
  f.source = f.source.substr(0, f.source.find('\0'));
  f.comment = Field(b, 88, 130);
  f.method = Field(b, 264, 48);
  size_t at = 512;
  for (uint32_t p = 0; p < f.points; ++p, at += 4) f.x.push_back(F32(b, at));
  // Stops when no whole subheader is left, so a truncated file ends with fewer subs than its
  // header states.
  for (uint32_t s = 0; s < f.subfiles && at + 32 <= b.size(); ++s) {
    SpcFile::Sub sub{uint8_t(b[at]), uint8_t(b[at + 1]), U16(b, at + 2), F32(b, at + 4), F32(b, at + 8), {}};
    for (size_t k = 12; k < 32; ++k) EXPECT_EQ(b[at + k], '\0') << "subheader byte " << k;
    at += 32;
    for (uint32_t p = 0; p < f.points; ++p, at += 4) sub.y.push_back(F32(b, at));
    f.subs.push_back(sub);
  }
  // The walk must end exactly at the last byte: a missing spectrum and surplus bytes at the end
  // both count as incomplete.
  f.complete = at == b.size() && f.subs.size() == f.subfiles;
  return f;
}

TEST(SpcExport, SpectrumReadModesReadBackEveryValue) {
  const std::string dir = SaveFolder("spc_modes");
  for (SaveCase c : ReadModeCases()) {
    // The export holds one spectrum an image, so image mode and several tracks are left to the
    // refusal cases of the last test.
    if (c.readMode == 4 || c.regions.size() > 1) continue;
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.images << " images");
    const SimulatedSeries series(c);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    auto image = MakeSaveImage(c);
    image->XType = 2;
    image->XUnit = 0;
    image->XCal[0] = 400.0;
    image->XCal[1] = 0.5;
    image->XCal[2] = 0.001;
    ASSERT_EQ(ReadBackIntoImage(*image), RC_SUCCESS);
    const std::string path = dir + "/s.spc";
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(WriteSpcFile(*image, out), RC_SUCCESS);
    std::fclose(out);
    const SpcFile f = ParseSpc(ReadBytes(path));
    ASSERT_TRUE(f.complete);
    // Binned pixels across the region: columns 1 to 1024 with a binning of 2 give 512.
    const uint32_t n = (c.regions[0].Right - c.regions[0].Left + 1) / c.regions[0].HBin;
    EXPECT_EQ(f.points, n);
    EXPECT_EQ(f.flags, c.images > 1 ? 148 : 128);
    EXPECT_EQ(f.version, 'K');
    EXPECT_EQ(f.yExponent, 128);
    EXPECT_EQ(f.xType, 3) << "wavelength in nm";
    EXPECT_EQ(f.yType, 4) << "counts";
    EXPECT_EQ(f.zType, c.acquisitionMode == 3 ? 4 : 0);
    EXPECT_EQ(f.subfiles, c.images);
    EXPECT_EQ(f.source, "SIMhead");
    for (uint32_t p = 1; p <= n; ++p) {
      const float x = float(p);
      // The comparison is exact, so the polynomial is evaluated in float from the highest power
      // down; another order or double precision could differ in the last bit. Position 1 gives
      // 0.001 + 0.5 + 400 = 400.501.
      ASSERT_EQ(f.x[p - 1], ((0.0f * x + 0.001f) * x + 0.5f) * x + 400.0f) << p;
    }
    // Neighbouring floats near 400 lie about 0.00003 apart, so the tolerance admits a value that
    // was rounded to float before it was stored as a double.
    EXPECT_NEAR(f.firstX, 400.501, 1e-4);
    const std::vector<int32_t> &counts = series.counts();
    for (uint32_t i = 0; i < c.images; ++i) {
      EXPECT_EQ(f.subs[i].flags, f.flags);
      EXPECT_EQ(f.subs[i].exponent, 128);
      EXPECT_EQ(f.subs[i].index, i);
      EXPECT_EQ(f.subs[i].zStart, float(i) * 0.5f);
      EXPECT_EQ(f.subs[i].zEnd, float(i) * 0.5f + 0.5f);
      // The counts lie image after image, so image i starts at i * n.
      for (uint32_t p = 0; p < n; ++p) ASSERT_EQ(f.subs[i].y[p], float(counts[i * n + p])) << i << " " << p;
    }
  }
}

TEST(SpcExport, HeaderFieldsOfTheEdgeCases) {
  const std::string dir = SaveFolder("spc_header");
  const TReadoutRegion fvb{1, 256, 1024, 1, 256, 2};
  // 300 images take the subheader index past 255, where it starts again at 0.
  TFernoImage image(TImageRect{1, 256, 1024, 1}, 1, &fvb, 300, 0, true);
  image.Mode = 3;
  // Mode 3 alone would give z type 4, as in the test above; with this trigger source 0 is
  // expected.
  image.TriggerSource = 1;
  image.KineticCycleTime = 0.25f;
  image.ExposureTime = 0.5f;
  image.NoIntegrations = 10;
  CopyText(image.HeadModel, "DU420_OE_xy");
  // Longer than the 130-byte comment field, so 129 characters and a terminator must remain.
  image.SetUserText(std::string(200, 'c').c_str());
  image.YType = 6;
  image.XType = 2;
  image.XUnit = 0;
  // With the other coefficients zero, x equals the position, which makes the last x value 512.
  image.XCal[1] = 1.0;
  // 5 March 2021 14:07 local time.
  struct tm when {};
  when.tm_year = 121;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  // A negative value lets mktime find out whether daylight saving applies, so the hour stays 14 in
  // any time zone.
  when.tm_isdst = -1;
  image.AcqTime = mktime(&when);
  float *first = image.TakeFloatData(1);
  // One value above the absorbance limit, one below it and an infinity; each is written once as
  // absorbance and once as another y type.
  first[0] = 45.0f;
  first[1] = -100.0f;
  first[2] = std::numeric_limits<float>::infinity();
  image.ReleaseFloatData(1);
  const std::string path = dir + "/h.spc";
  FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(WriteSpcFile(image, out), RC_SUCCESS);
  std::fclose(out);
  const std::string b = ReadBytes(path);
  // Header, 512 x values and 300 spectra: 512 + 2048 + 300 * 2080 = 626,560 bytes.
  EXPECT_EQ(b.size(), 512u + 512 * 4 + 300 * (32 + 512 * 4));
  const SpcFile f = ParseSpc(b);
  ASSERT_TRUE(f.complete);
  EXPECT_EQ(f.points, 512u);
  EXPECT_EQ(f.lastX, 512.0) << "the calibrated value of position 512";
  EXPECT_EQ(f.zType, 0) << "external trigger";
  EXPECT_EQ(f.yType, 2);
  // The date is packed into one number: minute in the low 6 bits, then hour and day in 5 each,
  // month in 4 and the year above. This one comes to 2,119,379,847.
  EXPECT_EQ(f.date, ((((2021u * 16 + 3) * 32 + 5) * 32 + 14) * 64) + 7);
  EXPECT_EQ(b.substr(45, 9), "DU420_OE_") << "nine characters, no terminator";
  EXPECT_EQ(f.comment, std::string(129, 'c'));
  EXPECT_EQ(f.method, "Exp. time = 0.500000 secs X 10 Accums.");
  EXPECT_EQ(f.subs[255].index, 255);
  EXPECT_EQ(f.subs[256].index, 0);
  // Only the low byte of the image number is kept: 299 - 256 = 43.
  EXPECT_EQ(f.subs[299].index, 43);
  EXPECT_EQ(f.subs[299].zStart, 299.0f * 0.25f);
  EXPECT_EQ(f.subs[0].y[0], 30.0f) << "absorbance is held at 30";
  EXPECT_EQ(f.subs[0].y[1], -30.0f);
  EXPECT_EQ(f.subs[0].y[2], 30.0f);
  // The same data again under another y type: -100 now comes out whole, so the limit of 30 belongs
  // to absorbance and the first write left the image's values alone.
  image.YType = 1;
  out = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(WriteSpcFile(image, out), RC_SUCCESS);
  std::fclose(out);
  EXPECT_EQ(ParseSpc(ReadBytes(path)).subs[0].y[2], FLT_MAX) << "an infinity becomes the largest float";
  EXPECT_EQ(ParseSpc(ReadBytes(path)).subs[0].y[1], -100.0f);
  // Every byte of the header that no field fills is zero.
  for (size_t k : {2u, 31u, 54u, 55u, 60u, 218u, 248u, 256u, 260u, 311u, 312u, 400u, 511u}) EXPECT_EQ(b[k], '\0') << k;
  EXPECT_EQ(MonthIndexFromName("Nov"), 11u);
  EXPECT_EQ(MonthIndexFromName("Dec"), 12u);
  // An unknown name ends at 12 like December, while null gives 1.
  EXPECT_EQ(MonthIndexFromName("Xyz"), 12u);
  EXPECT_EQ(MonthIndexFromName(nullptr), 1u);
}

TEST(SpcExport, AxisCodes) {
  TFernoImage image;
  struct Case {
    uint8_t type, unit, code;
  };
  // The code depends on type and unit together: unit 1 gives 2 under type 2 but 4 under type 5. A
  // unit without a code of its own gives 0, as 3 does under type 2.
  for (const Case &c : {Case{2, 0, 3}, Case{2, 1, 2}, Case{2, 2, 1}, Case{2, 3, 0}, Case{3, 9, 13}, Case{4, 0, 2},
                        Case{4, 1, 0}, Case{5, 1, 4}, Case{5, 0, 0}, Case{1, 0, 0}}) {
    image.XType = c.type;
    image.XUnit = c.unit;
    EXPECT_EQ(SpcXType(image), c.code) << int(c.type) << " " << int(c.unit);
  }
  for (const Case &c : {Case{1, 0, 4}, Case{4, 0, 129}, Case{5, 0, 128}, Case{6, 0, 2}, Case{2, 0, 0}}) {
    image.YType = c.type;
    EXPECT_EQ(SpcYType(image), c.code) << int(c.type);
  }
}

TEST(SpcExport, ThroughTheCInterfaceWithItsRefusalsAndFailures) {
  // Must run before the camera is made, since it expects the status of a library without one.
  EXPECT_EQ(::SaveAsSPC("x.spc"), RC_NOT_INITIALIZED);
  SimulatedCamera camera("spc");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(::SaveAsSPC(nullptr), RC_P1_INVALID);
  const std::string dir = SaveFolder("spc_export");
  struct Case {
    const char *name;
    void (*setup)();
    uint32_t pixels;  // of the acquired image (the sensor is 1024 pixels wide)
    uint32_t expected;
  };
  // The first two cases are refused, one for its read mode and one for its two tracks; only the
  // last reaches the checks after the continue.
  const Case cases[] = {
      {"image",
       [] {
         ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
         ASSERT_EQ(::SetImage(1, 1, 1, 64, 1, 8), RC_SUCCESS);
       },
       64 * 8, RC_NOT_AVAILABLE},
      {"two tracks",
       [] {
         ASSERT_EQ(::SetReadMode(1), RC_SUCCESS);
         int32_t bottom = 0, gap = 0;
         ASSERT_EQ(::SetMultiTrack(2, 10, 0, &bottom, &gap), RC_SUCCESS);
       },
       2 * 1024, RC_NOT_AVAILABLE},
      {"full vertical binning", [] { ASSERT_EQ(::SetReadMode(0), RC_SUCCESS); }, 1024, RC_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const Acquisition acquisition(1, c.pixels);
    ASSERT_EQ(acquisition.result(), RC_SUCCESS);
    const std::string path = dir + "/c.spc";
    // A file left by an earlier case would make a refused save look as if it had written one.
    std::remove(path.c_str());
    EXPECT_EQ(::SaveAsSPC(path.c_str()), c.expected);
    EXPECT_EQ(Exists(path), c.expected == RC_SUCCESS);
    if (c.expected != RC_SUCCESS) continue;
    const SpcFile f = ParseSpc(ReadBytes(path));
    ASSERT_TRUE(f.complete);
    EXPECT_EQ(f.points, 1024u);
    for (uint32_t p = 0; p < 1024; ++p) ASSERT_EQ(f.subs[0].y[p], float(acquisition.image(1)[p])) << p;
    EXPECT_EQ(::SaveAsSPC((dir + "/none/x.spc").c_str()), RC_P1_INVALID);
    EXPECT_EQ(::SaveAsSPC("/dev/full"), RC_FILE_SAVE_ERROR);
    // Freed image memory leaves nothing to read back.
    ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
    // The folder exists here, so the refusal comes from the read-back, and it must leave no empty
    // file behind.
    EXPECT_EQ(::SaveAsSPC((dir + "/nothing.spc").c_str()), RC_NO_NEW_DATA);
    EXPECT_FALSE(Exists(dir + "/nothing.spc"));
  }
}

}  // namespace
}  // namespace qpcam::test
