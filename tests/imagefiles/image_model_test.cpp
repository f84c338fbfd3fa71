// The image classes: geometry and offsets, the float cache, the value search, the calibration and
// the record defaults, each against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "head/default_pixel_size.h"
#include "imagefiles/ferno_image.h"

namespace qpcam {
namespace {

// Arguments go left, top, right, bottom, then the vertical binning before the horizontal one. Rows
// count upwards from 1 at the bottom, so top is normally the larger number: Region(1, 256, 1024,
// 1) covers 1024 columns by 256 rows.
TReadoutRegion Region(int32_t l, int32_t t, int32_t r, int32_t b, int32_t vbin = 1, int32_t hbin = 1) {
  return {l, t, r, b, vbin, hbin};
}

// A region's offset is the sum of the pixel counts of the regions before it within one image. For
// two regions of 256 * 1024 / 4 = 65536 pixels the second starts at 65536 and an image holds
// 131072; with 3 images the total is 393216. A region whose top lies one below its bottom has 5 -
// 6 + 1 = 0 rows, so the next region keeps offset 0.
TEST(ImageGeometry, OffsetsAndCountsOfRegions) {
  struct Case {
    const char *name;
    std::vector<TReadoutRegion> regions;
    uint32_t images;
    std::vector<uint32_t> offsets;
    uint32_t perImage;
  };
  const Case cases[] = {
      {"one region binned 1 x 4", {Region(1, 256, 1024, 1, 1, 4)}, 1, {0}, 65536},
      {"two such regions", {Region(1, 256, 1024, 1, 1, 4), Region(1, 256, 1024, 1, 1, 4)}, 3, {0, 65536}, 131072},
      // The division is on the whole product: 256 * 1024 / 3 truncates once.
      {"odd binning", {Region(1, 256, 1024, 1, 1, 3)}, 10, {0}, 87381},
      {"a region of no rows counts nothing", {Region(1, 5, 10, 6), Region(1, 1, 10, 1)}, 2, {0, 0}, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument decides whether frames are allocated. With false the constructor works out
    // the geometry alone, which keeps these large cases cheap and leaves Frames empty.
    TNivraImage image({1, 256, 1024, 1}, static_cast<uint32_t>(c.regions.size()), c.regions.data(), c.images, 0,
                      false);
    ASSERT_EQ(image.NumberRegions, c.regions.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(image.RegionOffsets[i], c.offsets[i]) << i;
    EXPECT_EQ(image.PixelsPerImage, c.perImage);
    // The per-image count is widened before the multiplication, so the expected value is formed in
    // 64 bits like the field it is compared with.
    EXPECT_EQ(image.TotalPixels, uint64_t{c.perImage} * c.images);
    EXPECT_TRUE(image.Frames.empty());
  }
}

TEST(ImageGeometry, TotalPixelsDoNotWrapAt32Bits) {
  // 65536 x 1 pixels a frame, 70000 images: 4.6e9 pixels.
  const TReadoutRegion r = Region(1, 1, 65536, 1);
  TNivraImage image({1, 1, 65536, 1}, 1, &r, 70000, 0, false);
  // The product is 4587520000, above the 32-bit limit of 4294967295; a 32-bit multiplication would
  // leave 292552704.
  EXPECT_EQ(image.TotalPixels, uint64_t{65536} * 70000);
}

TEST(ImageGeometry, NoImagesWithFramesKeepsNoArrays) {
  const TReadoutRegion r = Region(1, 10, 10, 1);
  // Frames are asked for but the series has no images. The object must still be usable: its region
  // and time arrays stay null, and asking for image 1 gives null instead of reading a frame that
  // does not exist.
  TFernoImage image({1, 10, 10, 1}, 1, &r, 0, 0, true);
  EXPECT_EQ(image.Regions, nullptr);
  EXPECT_EQ(image.RegionOffsets, nullptr);
  EXPECT_EQ(image.RelativeTimes, nullptr);
  EXPECT_EQ(image.TimeStamps, nullptr);
  EXPECT_TRUE(image.Frames.empty());
  EXPECT_EQ(image.GetFloatData(1), nullptr);
}

// The constructor is given no read mode and infers the pattern from the regions and the full
// rectangle. The codes are those SetReadMode takes: 0 full vertical binning, 1 multi-track, 2
// random track, 3 single track, 4 image. One region spanning the full width with one binned row is
// a single track, while starting at column 5 makes it a random track.
TEST(ImageGeometry, BinnedRowsAndInferredReadPattern) {
  // Binned rows are summed over the regions, each giving (top - bottom + 1) / vertical binning.
  // Rows 9 to 256 binned by 2 give 248 / 2 = 124. Top 1 with bottom 40 would give -38 / 10, which
  // is left out of the sum instead of lowering it.
  struct Case {
    const char *name;
    std::vector<TReadoutRegion> regions;
    int32_t binnedRows;
    uint8_t pattern;
  };
  const TImageRect full{1, 256, 1024, 1};
  const Case cases[] = {
      {"full vertical binning", {Region(1, 256, 1024, 1, 256)}, 1, 0},
      {"single track", {Region(1, 120, 1024, 100, 21)}, 1, 3},
      {"random track off the left edge", {Region(5, 120, 1024, 100, 21)}, 1, 2},
      {"image", {Region(1, 256, 1024, 1, 2, 2)}, 128, 4},
      {"image off the bottom", {Region(1, 256, 1024, 9, 2, 2)}, 124, 1},
      {"image off the left", {Region(3, 256, 1024, 1)}, 256, 2},
      {"two tracks", {Region(1, 20, 1024, 11, 10), Region(1, 40, 1024, 31, 10)}, 2, 1},
      {"a negative quotient counts nothing", {Region(1, 20, 1024, 11, 10), Region(1, 1, 1024, 40, 10)}, 1, 1},
      {"no region", {}, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TFernoImage image(full, static_cast<uint32_t>(c.regions.size()), c.regions.empty() ? nullptr : c.regions.data(),
                      1, 0, false);
    EXPECT_EQ(image.GetNumberBinnedRows(), c.binnedRows);
    EXPECT_EQ(image.ReadPattern, c.pattern);
  }
}

// MakeReadoutRegions turns the settings of a read mode into regions, and here the result is
// compared with regions worked out by hand. Widths and heights are cut to whole bins from the left
// and bottom edges: 1024 columns binned by 3 end at 1023, and rows 5 to 15 binned by 3 end at 13.
TEST(ImageGeometry, ReadoutRegionsOfTheReadModes) {
  struct Case {
    const char *name;
    // The meaning of height depends on the mode: it is the number of rows in a track for modes 1
    // and 3, but the vertical binning for mode 4. Four zero coordinates stand for no sub-image. An
    // even track height cannot be centred exactly, so 20 rows at 128 run from 119 to 138, with
    // nine rows below the centre and ten above.
    int32_t mode, height, count, offset, hbin, x0, x1, y0, y1;
    std::vector<TReadoutRegion> regions;
  };
  const TImageRect full{1, 256, 1024, 1};
  const Case cases[] = {
      {"fvb, width cut to bins", 0, 0, 0, 0, 3, 0, 0, 0, 0, {Region(1, 256, 1023, 1, 256, 3)}},
      {"single track of one row at 100", 3, 1, 0, 100, 1, 0, 0, 0, 0, {Region(1, 100, 1024, 100, 1)}},
      {"single track of 20 rows at 128", 3, 20, 0, 128, 2, 0, 0, 0, 0, {Region(1, 138, 1024, 119, 20, 2)}},
      // free = 256 - 30 = 226, gap 75, half 0: bottoms 1 + 37 = 38, 38 + 10 + 75 = 123, 208.
      {"three tracks",
       1, 10, 3, 0, 1, 0, 0, 0, 0,
       {Region(1, 47, 1024, 38, 10), Region(1, 132, 1024, 123, 10), Region(1, 217, 1024, 208, 10)}},
      // free = 256 - 250 = 6, gap 0 with 25 tracks: one region of 25 binned rows.
      {"tracks without gap", 1, 10, 25, 0, 1, 0, 0, 0, 0, {Region(1, 253, 1024, 4, 10)}},
      {"sub-image cut to bins", 4, 3, 0, 0, 2, 11, 30, 5, 15, {Region(11, 13, 30, 5, 3, 2)}},
      {"no sub-image: the whole rectangle", 4, 2, 0, 0, 4, 0, 0, 0, 0, {Region(1, 256, 1024, 1, 2, 4)}},
      {"random tracks are not made here", 2, 1, 1, 0, 1, 0, 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TReadoutRegion> got =
        MakeReadoutRegions(c.mode, c.height, c.count, c.offset, full, c.hbin, c.x0, c.x1, c.y0, c.y1);
    // This has to be an ASSERT: the loop below indexes the expected regions by the size of the
    // result, so a longer result would read past their end.
    ASSERT_EQ(got.size(), c.regions.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The regions are compared as raw bytes, which works while the struct has no padding. The
      // message prints the fields because memcmp does not say which one differs.
      EXPECT_EQ(std::memcmp(&got[i], &c.regions[i], sizeof(TReadoutRegion)), 0)
          << i << ": " << got[i].Left << " " << got[i].Top << " " << got[i].Right << " " << got[i].Bottom << " "
          << got[i].VBin << " " << got[i].HBin;
    }
  }
}

// A store of 32-bit integers: the image reads it through float copies.
class IntStore : public DataStore {
 public:
  // Every value starts as 7, so a float copy made from this store can be recognised by its
  // content.
  explicit IntStore(size_t n) : DataStore(3, n), values_(n, 7) {}
  std::unique_ptr<DataStore> Clone() const override { return std::make_unique<IntStore>(*this); }
  void Clear() override { std::fill(values_.begin(), values_.end(), 0); }
  // Null says that there is no float array to hand out, which makes the image build a separate
  // copy through the other accessors. Returning a pointer here would bypass the cache under test.
  float *GetData() override { return nullptr; }
  void SetData(const float *v) override { for (size_t i = 0; i < values_.size(); ++i) SetFloat(i, v[i]); }
  void SetFromU16(const uint16_t *v) override { std::copy(v, v + values_.size(), values_.begin()); }
  void SetFromI32(const int32_t *v) override { std::copy(v, v + values_.size(), values_.begin()); }
  float GetFloat(size_t i) const override { return static_cast<float>(values_[i]); }
  // The conversion drops the fraction: 2.9 is stored as 2 and -2.9 as -2.
  void SetFloat(size_t i, float v) override { values_[i] = static_cast<int32_t>(v); }
  void CopyTo(float *out) const override { for (size_t i = 0; i < values_.size(); ++i) out[i] = GetFloat(i); }
  int64_t GetInt(size_t i) const override { return values_[i]; }
  void SetU16(size_t i, uint16_t v) override { values_[i] = v; }
  int32_t GetI32(size_t i) const override { return values_[i]; }
  void SetI32(size_t i, int32_t v) override { values_[i] = v; }
  // The two searches are stubs that leave the position untouched. The cache test never searches
  // this store; a test that did would need real ones.
  float GetMinimum(const TStoreRectangle &, int64_t, const TReadoutRegion &, TStorePosition &) const override {
    return 0;
  }
  float GetMaximum(const TStoreRectangle &, int64_t, const TReadoutRegion &, TStorePosition &) const override {
    return 0;
  }

 private:
  std::vector<int32_t> values_;
};

// Each GetFloatData is paired with a ReleaseFloatData, and a released copy stays in the cache
// until newer reads push it out. After reading 1, 2 and 3 the cache holds 2 and 3, so the copy of
// image 1 is gone.
TEST(ImageFloatCache, KeepsCopiesOfTheTwoImagesReadLast) {
  const TReadoutRegion r = Region(1, 2, 4, 1);
  TNivraImage image({1, 2, 4, 1}, 1, &r, 3, 0, true);
  // The stores are swapped before the first read. Each must hold PixelsPerImage values, here 4 * 2
  // = 8, since the image copies a whole frame.
  for (auto &frame : image.Frames) frame->Store = std::make_unique<IntStore>(image.PixelsPerImage);
  for (uint32_t n = 1; n <= 3; ++n) {
    float *data = image.GetFloatData(n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 7.0f);
    image.ReleaseFloatData(n);
  }
  EXPECT_EQ(image.Frames[0]->FloatCopy, nullptr);
  EXPECT_NE(image.Frames[1]->FloatCopy, nullptr);
  EXPECT_NE(image.Frames[2]->FloatCopy, nullptr);
  EXPECT_EQ(image.FloatCache.size(), 2u);

  // A copy a caller still holds outlives its eviction; the release then frees it.
  float *held = image.GetFloatData(1);
  // Starting from copies of 2 and 3, reading 1 drops 2, reading 2 drops 3, and reading 3 pushes
  // out 1, which has not been released yet. Its memory must therefore survive until the release
  // below, or the held pointer would dangle.
  ASSERT_NE(held, nullptr);
  image.GetFloatData(2);
  image.ReleaseFloatData(2);
  image.GetFloatData(3);
  image.ReleaseFloatData(3);
  ASSERT_NE(image.Frames[0]->FloatCopy, nullptr) << "evicted while held";
  image.ReleaseFloatData(1);
  EXPECT_EQ(image.Frames[0]->FloatCopy, nullptr);

  // Taking the data makes the store a float store for good.
  float *taken = image.TakeFloatData(2);
  // Taking the data replaces the integer store with a float one, so no separate copy is needed any
  // more. A later GetFloatData returns the very same pointer, and what is written through it
  // changes the image itself.
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(image.Frames[1]->Store->IsFloat());
  EXPECT_EQ(image.Frames[1]->FloatCopy, nullptr);
  EXPECT_EQ(image.GetFloatData(2), taken);
  image.ReleaseFloatData(2);
  image.ClearFloatCache();
  EXPECT_TRUE(image.FloatCache.empty());
  // Image numbers run from 1 to 3 here, so 0 and 4 fall just outside either end and give null.
  EXPECT_EQ(image.GetFloatData(0), nullptr);
  EXPECT_EQ(image.GetFloatData(4), nullptr);
}

TEST(ImageSearch, LargestAndSmallestValues) {
  // Two regions of one image: columns 1..4 rows 1..2 unbinned, and columns 11..14 rows 5..8 binned 2 x 2.
  const TReadoutRegion regions[] = {Region(1, 2, 4, 1), Region(11, 8, 14, 5, 2, 2)};
  TNivraImage image({1, 8, 14, 1}, 2, regions, 2, 0, true);
  // Region 0 gives 4 * 2 = 8 pixels and region 1 gives 2 * 2 = 4, so region 1 starts at index 8 of
  // the image.
  ASSERT_EQ(image.PixelsPerImage, 12u);
  float *one = image.TakeFloatData(1);
  float *two = image.TakeFloatData(2);
  // Both images get the same ramp from 10 to 21, and the extremes are planted over it afterwards.
  for (uint32_t i = 0; i < 12; ++i) one[i] = two[i] = 10.0f + static_cast<float>(i);
  one[2] = 50.0f;             // region 0, column 3, row 1
  one[8 + 3] = -5.0f;         // region 1, binned column 2 of binned row 2: column 13, row 7
  two[1] = FLT_MAX;           // never a maximum
  two[0] = -FLT_MAX;          // never a minimum
  TImagePoint at;

  // The position reported is in sensor coordinates, not an index into the data. For a binned pixel
  // it is the lowest column and row of the bin: binned column 2 and row 2 of region 1 become 11 +
  // 2 = 13 and 5 + 2 = 7.
  EXPECT_EQ(image.GetMaxValue({1, 8, 14, 1}, 1, at), 50.0f);
  EXPECT_EQ(at.X, 3);
  EXPECT_EQ(at.Y, 1);
  EXPECT_EQ(image.GetMinValue({14, 1, 1, 8}, 1, at), -5.0f) << "corners in any order";
  EXPECT_EQ(at.X, 13);
  EXPECT_EQ(at.Y, 7);
  // All images: image 1's 50 is the largest; image 2's extremes are skipped.
  EXPECT_EQ(image.GetMaxValue({1, 8, 14, 1}, 0, at), 50.0f);
  // The rectangle covers region 0, where image 2 holds 10 to 17 with the first two values
  // overwritten by the skipped extremes. That leaves 12 to 17.
  EXPECT_EQ(image.GetMaxValue({1, 2, 4, 1}, 2, at), 17.0f);
  EXPECT_EQ(image.GetMinValue({1, 2, 4, 1}, 2, at), 12.0f);

  // No overlap: 1.0 and 0.0, position at (1, 1).
  at = {9, 9};
  EXPECT_EQ(image.GetMaxValue({6, 4, 9, 3}, 1, at), 1.0f);
  EXPECT_EQ(at.X, 1);
  EXPECT_EQ(at.Y, 1);
  EXPECT_EQ(image.GetMinValue({6, 4, 9, 3}, 1, at), 0.0f);
  // Images beyond the series.
  EXPECT_EQ(image.GetMaxValue({1, 8, 14, 1}, 3, at), 1.0f);
  EXPECT_EQ(image.GetMinValue({1, 8, 14, 1}, 3, at), 0.0f);
}

// Column 5 would map to bin (5 - 1) / 2 = 2, counted from 0, but the image stores bins 0 and 1.
// The search has to stop at the last whole bin or it would read past the frame. Bin 1 begins at
// column 1 + 2 = 3, which is the position expected.
TEST(ImageSearch, ARegionWiderThanItsBinsIsReadInsideIt) {
  // Columns 1..5 binned by 2 hold two binned columns; column 5 lies past them.
  const TReadoutRegion r = Region(1, 1, 5, 1, 1, 2);
  TNivraImage image({1, 1, 5, 1}, 1, &r, 1, 0, true);
  ASSERT_EQ(image.PixelsPerImage, 2u);
  float *data = image.TakeFloatData(1);
  data[0] = 1.5f;
  data[1] = 2.5f;
  TImagePoint at;
  EXPECT_EQ(image.GetMaxValue({1, 1, 5, 1}, 1, at), 2.5f);
  EXPECT_EQ(at.X, 3);
}

TEST(ImageCalibration, TypesTextsAndEvaluation) {
  const TReadoutRegion r = Region(1, 1, 1024, 1);
  TCalibImage image({1, 1, 1024, 1}, 1, &r, 1, 0, false);
  EXPECT_EQ(image.XType, 1);
  EXPECT_STREQ(image.XUnitText.get(), "Pixel number");
  EXPECT_STREQ(image.YUnitText.get(), "Counts");
  EXPECT_STREQ(image.ZUnitText.get(), "Pixel number");
  EXPECT_EQ(image.XCal[1], 1.0);
  EXPECT_EQ(image.CalibrationActive, 1u);

  struct TypeCase {
    uint8_t type;
    bool accepted;
    uint8_t stored;
    const char *text;
  };
  // The rows run on one image, so their order matters: the rejected type 7 must leave the type and
  // text of the row before it. Type 255 is accepted but stored as 0, with a text that differs from
  // that of 0 in the case of one letter.
  for (const TypeCase &c : std::vector<TypeCase>{{0, true, 0, "User Type"},
                                                  {255, true, 0, "User type"},
                                                  {3, true, 3, "Raman shift"},
                                                  {6, true, 6, "Sample"},
                                                  {7, false, 6, "Sample"}}) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(image.SetXType(c.type), c.accepted);
    EXPECT_EQ(image.XType, c.stored);
    EXPECT_STREQ(image.XUnitText.get(), c.text);
  }
  image.SetYType(40);
  EXPECT_EQ(image.YType, 1);
  EXPECT_STREQ(image.YUnitText.get(), "Counts");
  image.SetYType(0);
  EXPECT_STREQ(image.YUnitText.get(), "User Type");
  image.SetYType(30);
  EXPECT_STREQ(image.YUnitText.get(), "Photons");

  struct EvalCase {
    uint8_t type, unit;
    float rayleigh;
    double pixel, expected;
  };
  // The polynomial is still the identity, so pixel 500 is a wavelength of 500 nm before the unit
  // is applied: 1e7 / 500 = 20000 per cm, or 500 / 1000 = 0.5 micrometres. With excitation at 400
  // nm the Raman shift is 1e7 / 400 - 1e7 / 500 = 5000 per cm.
  for (const EvalCase &c : std::vector<EvalCase>{
           {2, 2, 0.0f, 500.0, 20000.0},                    // wavenumber
           {2, 1, 0.0f, 500.0, 0.5},                        // micrometres
           {2, 3, 0.0f, 500.0, static_cast<float>(1239.852 / 500.0)},  // electronvolts
           {2, 0, 0.0f, 500.0, 500.0},
           {3, 0, 0.0f, 500.0, 500.0},                      // no excitation: the polynomial
           {3, 0, 400.0f, 500.0, static_cast<float>(100.0 / (500.0 * 400.0 * 1e-7))},
           {2, 0, 0.0f, -3.0, -3.0},                        // a negative wavelength keeps the polynomial
       }) {
    // All three settings are written on each pass because the image is shared and would otherwise
    // keep those of the previous row.
    image.SetXType(c.type);
    image.XUnit = c.unit;
    image.RayleighWaveLength = c.rayleigh;
    EXPECT_NEAR(image.EvaluateCalibration(c.pixel), c.expected, 1e-3) << int(c.type) << "/" << int(c.unit);
  }
  // With the calibration inactive the polynomial still applies: 2 + 1 * 3 = 5.
  image.CalibrationActive = 0;
  image.XCal[0] = 2.0;
  EXPECT_EQ(image.EvaluateCalibration(3.0), 5.0);
  // A wavelength of zero has no wavenumber; the conversion answers 0 instead of dividing by it.
  EXPECT_EQ(ConvertWavelength(0.0, 2, 2, 0.0), 0.0f);
}

TEST(ImageCalibration, PixelSizeComesFromTheLastHeadDescription) {
  // The default pixel size is shared by the whole process, so the old values are kept here and put
  // back at the end. The checks between are EXPECTs, which carry on after a failure; an ASSERT
  // would return before the restore and leave the changed size for later tests.
  const float w = DefaultPixelWidth().load(), h = DefaultPixelHeight().load();
  SetDefaultPixelSize(13.5f, 16.0f);
  const TReadoutRegion r = Region(1, 1, 8, 1);
  TFernoImage image({1, 1, 8, 1}, 1, &r, 1, 0, false);
  EXPECT_EQ(image.PixelLength, 13.5f);
  EXPECT_EQ(image.PixelHeight, 16.0f);
  SetDefaultPixelSize(w, h);
}

TEST(FernoImage, DefaultsOfTheSettingsRecord) {
  const TReadoutRegion r = Region(1, 256, 1024, 1, 1, 1);
  TFernoImage one({1, 256, 1024, 1}, 1, &r, 1, 0, false);
  TFernoImage several({1, 256, 1024, 1}, 1, &r, 4, 0, false);
  // The number of images picks the default mode: one image gives 5, and a series gives 3, the mode
  // SetAcquisitionMode takes for a kinetic series.
  EXPECT_EQ(one.Mode, 5);
  EXPECT_EQ(several.Mode, 3);
  EXPECT_EQ(one.ImageWidth, 1024);
  EXPECT_EQ(one.ImageHeight, 256);
  EXPECT_STREQ(one.HeadModel, "Unknown");
  EXPECT_EQ(one.Temperature, -999.0f);
  EXPECT_EQ(one.UnstabilizedTemp, -999.0f);
  EXPECT_EQ(one.DarkThreshold, -999.0f);
  EXPECT_EQ(one.GateMode, -1);
  EXPECT_EQ(one.FastKineticsOffset, -1);
  EXPECT_EQ(one.NumberSubframes, 1);
  EXPECT_EQ(one.FrameTransferAcqMode, 1);
  EXPECT_EQ(one.VShiftSpeed, 1.6e-5f);
  EXPECT_EQ(one.ElectronicShutteringMode, -1);
  EXPECT_EQ(one.ReadoutPort, -1);
  EXPECT_EQ(one.ReadoutDirection, -1);
  EXPECT_EQ(one.TickInterval, 10.0);
  EXPECT_EQ(one.Tag, 0u);
  EXPECT_EQ(one.GetTag(), 0u);
  EXPECT_EQ(one.Owned, nullptr);
  // Each level of the record has a Version of its own, and the qualified names reach the three
  // separately. The unqualified name would give the one of the most derived class that declares
  // it.
  EXPECT_EQ(one.TFernoImageData::Version[1], 31u);
  EXPECT_EQ(one.TCalibImageData::Version[1], 4u);
  EXPECT_EQ(one.TNivraImageData::Version[1], 5u);
  EXPECT_STREQ(one.Spectrograph.SpectrographModel, "KT417e");
  EXPECT_STREQ(one.Spectrograph.GratBlaze, "1200");
  EXPECT_EQ(one.SpectrographAux.AuxFloat3, 999.0f);
  EXPECT_EQ(one.SpectrographAux.DirectIrisPosition, -1);
  EXPECT_EQ(one.Shutter.ShutterCustomBgMode, 2);
  EXPECT_EQ(one.SubArea.X0, 1);
  EXPECT_EQ(one.DDG.Valid, 0u);
  EXPECT_EQ(one.UserTextLength, 0u);
  EXPECT_GT(one.AcqTime, 0);
  EXPECT_EQ(one.Irig.FrameCountHeld, 0);
  EXPECT_EQ(one.MetaData.BytesPerFrame, 0);
}

// The return value is the number of bytes taken, which may be fewer than offered. The buffer has
// one byte beyond kUserTextSize, so even a full text ends in a NUL.
TEST(FernoImage, UserTextIsBounded) {
  TFernoImage image;
  const std::string full(kUserTextSize, 'x');
  EXPECT_EQ(image.AppendUserText(full.data(), full.size()), kUserTextSize);
  EXPECT_EQ(image.UserTextLength, kUserTextSize);
  EXPECT_EQ(image.AppendUserText("more", 4), 0u) << "a full buffer takes nothing";
  EXPECT_EQ(image.UserText[kUserTextSize], 0);

  image.SetUserText("abc");
  EXPECT_EQ(image.UserTextLength, 3u);
  // Five bytes are taken, but the length is counted up to the first NUL: 3 + 2 = 5, and "fg" is
  // not part of the text. The return value and the growth in length can therefore differ.
  EXPECT_EQ(image.AppendUserText("de\0fg", 5), 5u);
  EXPECT_EQ(image.UserTextLength, 5u) << "an embedded NUL ends the text";
  EXPECT_STREQ(image.UserText, "abcde");
  image.SetUserText(std::string(3000, 'y').c_str());
  EXPECT_EQ(image.UserTextLength, kUserTextSize);
  image.SetUserText(nullptr);
  EXPECT_EQ(image.UserTextLength, 0u);
  EXPECT_EQ(image.UserText[0], 0);
}

TEST(FernoImage, HolderTexts) {
  TIrigDataHolder irig;
  EXPECT_STREQ(irig.FormatAll(), "");
  irig.Allocate(2);
  // Allocate makes the room, while the number of frames held is a separate field that the test
  // sets itself.
  irig.FrameCountHeld = 2;
  for (uint8_t i = 0; i < 16; ++i) irig.FrameRecords[0][i] = static_cast<uint8_t>(i + 1);
  irig.FrameRecords[1][0] = 0xab;
  // Bytes are written in lower-case hex without leading zeros, each followed by a comma, and a bar
  // closes the frame. The loop fills 16 bytes, ending with 16 as "10"; the last 0 is a seventeenth
  // byte of the record that was left at its initial value.
  EXPECT_STREQ(irig.FormatOne(0), "1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,0,|");
  EXPECT_STREQ(irig.FormatAll(), "1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,0,|ab,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,|");
  // Indexes past the end and below zero both give an empty text instead of reaching outside the
  // records.
  EXPECT_STREQ(irig.FormatOne(2), "");
  EXPECT_STREQ(irig.FormatOne(-1), "");
  irig.Free(2);
  EXPECT_TRUE(irig.FrameRecords.empty());

  TMetaDataHolder meta;
  meta.Allocate(2, 3);
  meta.FrameCountHeld = 2;
  meta.BytesPerFrame = 3;
  // A record has one byte more than the three asked for. FormatAll follows BytesPerFrame, so the
  // 0x77 placed in the fourth byte must not show up in the text.
  ASSERT_EQ(meta.FrameRecords[0].size(), 4u);
  meta.FrameRecords[0] = {0x10, 0x01, 0xff, 0x77};
  EXPECT_STREQ(meta.FormatAll(), "10,1,ff,|0,0,0,|");
}

// Fill is a copy of a plain settings record: a record of the test's own (not a camera's) holds
// every field it copies, also the image MCP gain, which no operation of the library sets.
TEST(FernoImage, DelayGeneratorRecordFromTheSettings) {
  TDDGSettings s;
  s.GateMode = 3;
  s.ImageMcpGain = 77;
  s.MorvalucentEnabled = 1;
  s.GateDelay = 1000;
  s.GateWidth = 2500;
  s.IOCEnabled = 1;
  s.IOCRequestedPulses = 9;
  s.IOCPeriodRequested = 123456;
  s.ExternalOutputs.Enabled[1] = 1;
  s.ExternalOutputs.Polarity[1] = 1;
  // The pair holds the width first and the delay second, the reverse of the order in which they
  // are checked below: 40 arrives in OutputWidth and 30 in OutputDelay.
  s.ExternalOutputs.Times[1] = {40, 30};
  // The coefficients are stored per kind of step, and Kind selects the entry that Fill copies.
  // Kind 2 therefore takes P1[2] and P2[2], giving 1.5 and 2.5.
  s.GateDelayStep.Kind = 2;
  s.GateDelayStep.P1[2] = 1.5;
  s.GateDelayStep.P2[2] = 2.5;
  TDDGImageInfo d;
  // This is set before Fill to show that Fill leaves it alone, as the settings record is not its
  // source.
  d.InsertionDelay = 4;
  d.Fill(s);
  EXPECT_EQ(d.Valid, 1u);
  EXPECT_EQ(d.GateMode, 3u);
  EXPECT_EQ(d.McpGain, 77u);
  EXPECT_EQ(d.InsertionDelay, 4u) << "not touched";
  EXPECT_EQ(d.GateWidth, 2500u);
  EXPECT_EQ(d.IocPulses, 9u);
  EXPECT_EQ(d.IocPeriod, 123456u);
  EXPECT_EQ(d.OutputEnabled[1], 1u);
  EXPECT_EQ(d.OutputPolarity[1], 1u);
  EXPECT_EQ(d.OutputDelay[1], 30u);
  EXPECT_EQ(d.OutputWidth[1], 40u);
  EXPECT_EQ(d.GateDelayStepMode, 2u);
  EXPECT_EQ(d.GateDelayStepCoeff1, 1.5);
  EXPECT_EQ(d.GateDelayStepCoeff2, 2.5);
  // The gate width step was never set, so it keeps its default of off and its coefficients come
  // out as 0.
  EXPECT_EQ(d.GateWidthStepMode, TDDGStepSequence::kOff);
  EXPECT_EQ(d.GateWidthStepCoeff1, 0.0);
  d.Clear();
  EXPECT_EQ(d.Valid, 0u);
}

}  // namespace
}  // namespace qpcam
