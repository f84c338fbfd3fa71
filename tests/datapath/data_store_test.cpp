// The float frame store: its element operations, and the region scans of the minimum and maximum
// against a plain scan of the binned image, with the cases that left the store or never ended.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "core/camera_state.h"
#include "datapath/data_store.h"

namespace qpcam {
namespace {

TEST(DataStoreFloat, ElementOperations) {
  DataStoreFloat store(4);
  EXPECT_EQ(store.Kind(), DataStore::kFloatKind);
  EXPECT_EQ(store.Count(), 4u);
  const uint16_t u16[4] = {1, 2, 65535, 0};
  store.SetFromU16(u16);
  EXPECT_EQ(store.GetFloat(2), 65535.0f);
  const int32_t i32[4] = {-5, 7, 0, 9};
  store.SetFromI32(i32);
  EXPECT_EQ(store.GetFloat(0), -5.0f);
  store.SetI32(1, -5);
  EXPECT_EQ(store.GetFloat(1), -5.0f);
  store.SetFloat(2, 2.9f);
  store.SetFloat(3, -2.9f);
  EXPECT_EQ(store.GetI32(2), 2);
  EXPECT_EQ(store.GetI32(3), -2);
  EXPECT_EQ(store.GetInt(3), -2);
  store.SetU16(0, 40000);
  float out[4];
  store.CopyTo(out);
  EXPECT_EQ(out[0], 40000.0f);
  auto clone = store.Clone();
  EXPECT_EQ(clone->Count(), 4u);
  EXPECT_EQ(clone->GetFloat(2), 2.9f);
  store.Clear();
  EXPECT_EQ(store.GetFloat(2), 0.0f);
  EXPECT_EQ(clone->GetFloat(2), 2.9f) << "the clone owns its copy";
  const float in[4] = {1, 2, 3, 4};
  store.SetData(in);
  EXPECT_EQ(store.GetData()[3], 4.0f);
  DataStoreFloat empty(0);
  auto emptyClone = empty.Clone();
  EXPECT_EQ(emptyClone->Count(), 0u);
  EXPECT_EQ(emptyClone->Kind(), DataStore::kFloatKind);
  // The float copy of a store.
  auto copy = MakeFloatCopy(store);
  EXPECT_EQ(copy->GetFloat(0), 1.0f);
}

// The scan written out: every detector pixel (x, y) of the rectangle on the binning grid.
float PlainScan(const std::vector<float> &v, const TStoreRectangle &r, int64_t offset, const TReadoutRegion &g,
                bool minimum, TStorePosition &at) {
  float kept = minimum ? FLT_MAX : -FLT_MAX;
  const int64_t w = (g.Right - g.Left + 1) / g.HBin;
  for (int64_t y = r.FirstRow; y <= r.LastRow; y += g.VBin) {
    for (int64_t x = r.FirstColumn; x <= r.LastColumn; x += g.HBin) {
      const int64_t i =
          offset + (r.FirstColumn - g.Left) / g.HBin + (x - r.FirstColumn) / g.HBin + w * ((y - g.Bottom) / g.VBin);
      if (i < 0 || i >= static_cast<int64_t>(v.size())) continue;
      if (minimum ? v[i] < kept : v[i] > kept) {
        kept = v[i];
        at = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
      }
    }
  }
  return kept;
}

TEST(DataStoreFloat, RegionScans) {
  // A 6 x 4 binned image of a region from column 3 and row 2, binned 2 x 1, from offset 4.
  const TReadoutRegion region{3, 5, 14, 2, 1, 2};
  std::vector<float> values(4 + 6 * 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7) % 11) - 3;
  values[10] = values[17] = -50;  // two equal minima: the first in row order wins
  DataStoreFloat store(values.size());
  store.SetData(values.data());
  const struct {
    const char *what;
    TStoreRectangle rectangle;
    int64_t offset;
    TReadoutRegion region;
  } cases[] = {
      {"the whole image", {3, 2, 14, 5}, 4, region},
      {"a part", {5, 3, 9, 4}, 4, region},
      {"first row above the last", {3, 5, 14, 2}, 4, region},
      {"reaching past the store", {3, 2, 30, 9}, 4, region},
      {"a negative offset", {3, 2, 14, 5}, -8, region},
      {"horizontal binning 0", {3, 2, 14, 5}, 4, {3, 5, 14, 2, 1, 0}},
      {"vertical binning -1", {3, 2, 14, 5}, 4, {3, 5, 14, 2, -1, 2}},
  };
  for (const auto &c : cases) {
    for (bool minimum : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (minimum ? " minimum" : " maximum"));
      TStorePosition got{-99, -99}, want{-99, -99};
      const float value = minimum ? store.GetMinimum(c.rectangle, c.offset, c.region, got)
                                  : store.GetMaximum(c.rectangle, c.offset, c.region, got);
      const bool scans = c.region.HBin >= 1 && c.region.VBin >= 1;
      const float expected =
          scans ? PlainScan(values, c.rectangle, c.offset, c.region, minimum, want) : (minimum ? FLT_MAX : -FLT_MAX);
      EXPECT_EQ(value, expected);
      EXPECT_EQ(got.Column, want.Column);
      EXPECT_EQ(got.Row, want.Row);
    }
  }
  // Ties: the minimum at index 10 (row 3) before the one at 17 (row 4).
  TStorePosition at{};
  EXPECT_EQ(store.GetMinimum({3, 2, 14, 5}, 4, region, at), -50.0f);
  EXPECT_EQ(at.Row, 3);
  EXPECT_EQ(at.Column, 3 + 2 * 0);
  // A rectangle of zeros: the maximum is 0 at the first position.
  DataStoreFloat zeros(24);
  EXPECT_EQ(zeros.GetMaximum({3, 2, 14, 5}, 0, region, at), 0.0f);
  EXPECT_EQ(at.Column, 3);
  EXPECT_EQ(at.Row, 2);
}

}  // namespace
}  // namespace qpcam
