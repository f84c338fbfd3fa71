/*
 * Turns the stored geometry into the list of rectangles that one read-out delivers.
 * BuildReadoutRegions empties the list, picks the bounds and values that belong to the acquisition
 * and read mode, and either passes them to a helper for the row and column arithmetic or copies
 * regions already stored. The finished list is then assigned to the state as a whole. The helpers
 * work only on their arguments and change no camera state.
 */
#include "api/readout_regions.h"

#include <algorithm>

#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

int32_t I(uint32_t v) { return static_cast<int32_t>(v); }
int32_t AtLeast1(int32_t v) { return v < 1 ? 1 : v; }


}  // namespace

TRegionBounds CropRectangle(const TCameraState &state) {
  TRegionBounds b;
  b.Left = I(state.CropLeft);
  b.Bottom = I(state.CropBottom);
  // The crop modes keep the last column and row of the crop here.
  b.Right = state.CropWidth != 0 ? I(state.CropWidth) : I(state.DetectorWidth);
  b.Top = state.CropHeight != 0 ? I(state.CropHeight) : I(state.DetectorHeight);
  return b;
}

bool MakeRegionRecord(uint32_t mode, int32_t height, int32_t offset, const TRegionBounds &bounds, int32_t hbin,
                      int32_t vbin, TReadoutRegion &out) {
  if (mode != 0 && mode != 4) return false;
  out.Bottom = bounds.Bottom + offset;
  out.Top = out.Bottom + height - 1;
  out.Left = bounds.Left;
  out.Right = bounds.Right;
  // A binning as tall as the sub-area is what turns it into one row.
  out.VBin = mode == 0 ? height : vbin;
  out.HBin = hbin;
  return true;
}

// The last four arguments matter only in mode 4; mode 1 declares locals named right and bottom
// that hide them.
std::vector<TReadoutRegion> MakeBinnedRegionRecord(uint32_t mode, int32_t a, int32_t n, int32_t offset,
                                                   const TRegionBounds &bounds, int32_t hbin, int32_t left,
                                                   int32_t right, int32_t bottom, int32_t top) {
  std::vector<TReadoutRegion> out;
  // Raised to 1 before any remainder is taken, since a binning of 0 would divide by zero.
  hbin = AtLeast1(hbin);
  const int32_t w = bounds.Right - bounds.Left + 1;
  switch (mode) {
    case 0:
      out.push_back(TReadoutRegion{bounds.Left, bounds.Top, bounds.Right - bounds.Right % hbin, bounds.Bottom,
                                   bounds.Top - bounds.Bottom + 1, hbin});
      break;
    case 1: {
      const int32_t h = a;
      n = AtLeast1(n);
      // The same split as in SetMultiTrack, so the first track starts at the row reported there.
      // 256 rows with 4 tracks of 50 leave 56: g is 14, q is 0, and the tracks start at rows 8,
      // 72, 136 and 200.
      const int32_t free = bounds.Top - n * h - bounds.Bottom + 1;
      const int32_t g = free / n;
      const int32_t q = (free % n) / 2;
      // The width is cut counting from the left edge: columns 11 to 110 at hbin 8 keep 96 and end
      // at 106.
      const int32_t right = bounds.Left - 1 + (w - w % hbin);
      if (g > 0) {
        int32_t bottom = q + g / 2 + bounds.Bottom + offset;
        for (int32_t i = 0; i < n; ++i) {
          out.push_back(TReadoutRegion{bounds.Left, bottom + h - 1, right, bottom, h, hbin});
          bottom += h + g;
        }
      } else {
        // Without a gap the tracks touch, so one region covers them all and its binning h still
        // splits it into n rows: 4 tracks of 64 in 256 rows become rows 1 to 256 at vertical
        // binning 64.
        const int32_t bottom = q + bounds.Bottom + offset;
        out.push_back(TReadoutRegion{bounds.Left, bottom - 1 + n * h, right, bottom, h, hbin});
      }
      break;
    }
    case 3: {
      const int32_t h = a;
      // An odd height puts the centre row in the middle: height 5 at centre 10 above bottom 1
      // gives b = 1 - 3 + 10 = 8, so rows 8 to 12.
      const int32_t b = bounds.Bottom - (h + 1) / 2 + offset;
      out.push_back(TReadoutRegion{bounds.Left, b + h - 1, bounds.Right - bounds.Right % hbin, b, h, hbin});
      break;
    }
    case 4: {
      const int32_t vbin = AtLeast1(a);
      // One missing or reversed edge discards all four in favour of the bounds, so edges still at
      // 0 give the whole rectangle.
      if (!(1 <= left && left <= right && 1 <= bottom && bottom <= top)) {
        left = bounds.Left;
        right = bounds.Right;
        bottom = bounds.Bottom;
        top = bounds.Top;
      }
      const int32_t rows = top - bottom + 1, columns = right - left + 1;
      out.push_back(TReadoutRegion{left, bottom - 1 + (rows - rows % vbin), left - 1 + (columns - columns % hbin),
                                   bottom, vbin, hbin});
      break;
    }
    default:
      break;
  }
  return out;
}

std::vector<TReadoutRegion> BuildTrackTable(int32_t height, int32_t n, int32_t vbin, int32_t hbin, int32_t gap,
                                            int32_t offset, int32_t left, int32_t right) {
  std::vector<TReadoutRegion> out;
  // Tested before reserve, where a negative n would turn into a huge size.
  if (n < 1) return out;
  out.reserve(static_cast<size_t>(n));
  int32_t bottom = offset + 1;
  for (int32_t i = 0; i < n; ++i) {
    out.push_back(TReadoutRegion{left, bottom + height - 1, right, bottom, vbin, hbin});
    bottom += height + gap;
  }
  return out;
}

uint32_t BuildReadoutRegions(TCameraState &state) {
  state.ReadoutRegions.reset();
  // The initialiser order is left, top, right, bottom, so the height comes before the width.
  const TRegionBounds sensor{1, I(state.DetectorHeight), I(state.DetectorWidth), 1};
  std::vector<TReadoutRegion> regions;
  if (state.AcquisitionMode == 4) {
    TReadoutRegion r{};
    MakeRegionRecord(state.FKMode, I(state.FKExposedRows), 0, sensor, I(state.FKHBin), I(state.FKVBin), r);
    regions.push_back(r);
    state.ReadoutRegions.assign(std::move(regions));
    return RC_SUCCESS;
  }
  switch (state.ReadMode) {
    case 0: {
      const bool crop = state.CropModeActive != 0;
      regions = MakeBinnedRegionRecord(0, 0, 0, 0, crop ? CropRectangle(state) : sensor,
                                       I(crop ? state.CropHBin : state.FVBHBin), 0, 0, 0, 0);
      break;
    }
    case 1: {
      TRegionBounds bounds{I(state.MultiTrackHRangeStart), I(state.DetectorHeight), I(state.MultiTrackHRangeEnd), 1};
      // Replaces the stored column range as well as the height, and gives the same rows that
      // SetMultiTrack checked against.
      if (state.DunmarshMode == 255) bounds = TRegionBounds{1, I(state.DunmarshHeight), I(state.DunmarshWidth), 1};
      regions = MakeBinnedRegionRecord(1, I(state.MultiTrackHeight), I(state.MultiTrackNumber), state.MultiTrackOffset,
                                       bounds, I(state.MultiTrackHBin), 0, 0, 0, 0);
      break;
    }
    case 2:
      regions.assign(state.RandomTracks.begin(), state.RandomTracks.end());
      break;
    case 3:
      regions = MakeBinnedRegionRecord(3, I(state.SingleTrackHeight), 0, I(state.SingleTrackCentre), sensor,
                                       I(state.SingleTrackHBin), 0, 0, 0, 0);
      break;
    case 4: {
      if (state.CropModeActive != 0) {
        const TRegionBounds crop = CropRectangle(state);
        regions = MakeBinnedRegionRecord(4, I(state.CropVBin), 0, 0, crop, I(state.CropHBin), crop.Left, crop.Right,
                                         crop.Bottom, crop.Top);
      } else {
        regions = MakeBinnedRegionRecord(4, I(state.ImageVBin), 0, 0, sensor, I(state.ImageHBin), I(state.ImageHStart),
                                         I(state.ImageHEnd), I(state.ImageVStart), I(state.ImageVEnd));
      }
      break;
    }
    case 5:
      regions.assign(state.ComplexImageAreas,
                     state.ComplexImageAreas + std::min(state.ComplexImageAreaCount, kComplexImageAreaSlots));
      break;
    case 6: {
      const uint32_t *scan = state.MultiTrackScan;
      // The scan table's order differs from the parameters': entry 0 is the number of tracks and
      // entry 1 their height, and entry 5 is not read here.
      regions = BuildTrackTable(I(scan[1]), I(scan[0]), I(scan[2]), I(scan[8]), I(scan[3]), I(scan[4]), I(scan[6]),
                                I(scan[7]));
      break;
    }
    default:
      return RC_P1_INVALID;
  }
  state.ReadoutRegions.assign(std::move(regions));
  return RC_SUCCESS;
}

}  // namespace qpcam
