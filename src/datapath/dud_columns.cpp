/*
 * Repairs listed columns in place in a frame stored row after row. Correct first turns sensor
 * numbers into frame columns on a stack copy, and Interpolate then maps them to binned columns,
 * marks them all and fills them one column at a time down the rows. The Interpolate entry points
 * skip the first step, so their columns must already run in frame order.
 */
#include "datapath/dud_columns.h"

#include <algorithm>
#include <bitset>

namespace qpcam {

namespace {

// Binned columns of a row the correction can describe (the image-size registers hold 16 bits).
constexpr int64_t kMaxBinnedColumns = 65536;
constexpr uint32_t kRampStep = 644;
// The step is added while the value is below this, so the ramp peaks at 57 * 644 = 36708, which
// fits 16 bits, and then restarts at 0.
constexpr uint32_t kRampTop = 36220;

template <class T>
int Interpolate(T *frame, const uint32_t *columns, uint32_t count, bool testMode, const TReadoutRegion &region,
                uint32_t pixels) {
  if (!frame || !columns || count < 1) return 0;
  count = std::min(count, kMaxDudColumns);
  const int64_t L = region.Left, R = region.Right, h = region.HBin;
  if (h < 1 || R < L) return 0;
  const int64_t W = (R - L + 1) / h;
  if (W < 1 || W > kMaxBinnedColumns) return 0;
  // Whole rows only: a frame that ends inside a row leaves that row alone.
  const int64_t limit = static_cast<int64_t>(pixels) / W * W;

  // All listed columns are marked before any pixel changes, so a neighbour that is itself listed
  // is never used as a source, and neither list order nor duplicates affect the result.
  std::bitset<kMaxBinnedColumns> dud;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t c = columns[i];
    if (c >= L && c <= R && (c - L) / h < W) dud.set(static_cast<size_t>((c - L) / h));
  }

  for (uint32_t i = 0; i < count; ++i) {
    const int64_t c = columns[i];
    if (c < L || c > R) continue;
    const int64_t x = (c - L) / h;
    if (x >= W) continue;  // the columns past the last whole bin are not read out
    // Binned columns left to the right in this row. With L 1, R 10 and h 3, W is 3; column 4 has x
    // 1, where (10 - 4) / 3 = 2 would reach into the next row, so the second term limits it to 1.
    const int64_t r = std::min((R - c) / h, W - 1 - x);
    if (testMode) {
      uint32_t v = 0;
      for (int64_t p = x; p < limit; p += W) {
        frame[p] = static_cast<T>(v);
        v = v < kRampTop ? v + kRampStep : 0;
      }
      continue;
    }
    // Distances to the nearest good column on either side; a > x or b > r means there is none.
    // With bins 4 and 5 listed, x = 4 gives a = 1 and b = 2, the mean of bins 3 and 6.
    int64_t a = 0, b = 0;
    while (a <= x && dud.test(static_cast<size_t>(x - a))) ++a;
    while (b <= r && dud.test(static_cast<size_t>(x + b))) ++b;
    for (int64_t p = x; p < limit; p += W) {
      if (a <= x && b <= r) {
        // Summed in 64 bits because two 32-bit pixels can overflow; the mean rounds down, so 5 and
        // 8 give 6.
        frame[p] = static_cast<T>((static_cast<uint64_t>(frame[p - a]) + frame[p + b]) / 2);
      } else if (a <= x) {
        frame[p] = frame[p - a];
      } else {
        // No good column to the left; with none to the right either the row has nothing to take.
        frame[p] = b <= r ? frame[p + b] : T(0);
      }
    }
  }
  return 0;
}

template <class T>
int Correct(T *frame, const TDudColumnList &list, const TReadoutRegion &region, uint32_t pixels) {
  if (!list.Columns || list.Count < 1) return 0;
  const uint32_t count = std::min(list.Count, kMaxDudColumns);
  uint32_t columns[kMaxDudColumns];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = list.Columns[i];
    // Columns count from 1, so with a width of 1000, column 1 becomes 1000.
    columns[i] = list.Mirrored ? list.SensorWidth - c + 1 : c;
  }
  return Interpolate(frame, columns, count, list.TestMode, region, pixels);
}

}  // namespace

int CorrectDudColumns32(uint32_t *frame, const TDudColumnList &list, const TReadoutRegion &region, uint32_t pixels) {
  return Correct(frame, list, region, pixels);
}

int CorrectDudColumns16(uint16_t *frame, const TDudColumnList &list, const TReadoutRegion &region, uint32_t pixels) {
  return Correct(frame, list, region, pixels);
}

int InterpolateDudColumns32(uint32_t *frame, const uint32_t *columns, uint32_t count, bool testMode,
                            const TReadoutRegion &region, uint32_t pixels) {
  return Interpolate(frame, columns, count, testMode, region, pixels);
}

int InterpolateDudColumns16(uint16_t *frame, const uint32_t *columns, uint32_t count, bool testMode,
                            const TReadoutRegion &region, uint32_t pixels) {
  return Interpolate(frame, columns, count, testMode, region, pixels);
}

}  // namespace qpcam
