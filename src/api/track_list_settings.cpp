/*
 * Checks the track and area lists given by the host and stores them in the camera's state for the
 * next acquisition. Random tracks arrive as row pairs or as six-integer records, are reduced to
 * row pairs, checked, and turned into read-out regions. A complex image on a Tuma head is
 * rewritten as such records and sent through the SetRandomTracks export; on other heads its areas
 * are stored directly. A list is stored only after its checks have passed, and camera.Changed then
 * follows.
 */
#include "api/track_list_settings.h"

#include <algorithm>
#include <iterator>

#include "api/geometry_limits_settings.h"
#include "controller/micro.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr int32_t kLargestTrackHBin = 64;
constexpr int32_t kRecordInts = 6;
// The narrowest tracks a camera of type 1 reads, as last minus first column.
constexpr int64_t kType1MinimumSpan = 256;

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// One host record of six integers.
struct TRecord {
  // Held in 64 bits so that a difference plus one cannot overflow, whatever 32-bit values the host
  // passes.
  int64_t firstRow, lastRow, firstColumn, lastColumn, hbin, vbin;
};

// Tuma layout: first row, last row, first column, last column, hbin, vbin.
TRecord TumaRecord(const int32_t *r) { return {r[0], r[1], r[2], r[3], r[4], r[5]}; }
// The other heads' complex-image layout: first row, first column, last row, last column, hbin, vbin.
TRecord AreaRecord(const int32_t *r) { return {r[0], r[2], r[1], r[3], r[4], r[5]}; }

}  // namespace

// Where this is false, MakeRandomTrackRegions joins adjacent tracks into one region and
// CountComplexImageTracks refuses areas with a vertical binning above 1.
bool BinnedRandomTracksAllowed(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  return state.USBCamera != 0 || state.HeadEngineVersion[0] > 100;
}

// Needs a count of at least 1 and six integers per record. The tracks must share their columns and
// horizontal binning, because one set of these values is returned for the whole list. Row order
// and limits are left to CheckRandomTracks. The outputs are written at the end, so a refusal
// leaves them as they were.
uint32_t ValidateRandomTrackRegions(const TSettingCamera &camera, const int32_t *records, int32_t count,
                                    TRowPairs &pairs, int32_t &firstColumn, int32_t &lastColumn, int32_t &hbin) {
  const TCameraState &state = camera.state();
  const TRecord first = TumaRecord(records);
  if (first.hbin < 1 || first.hbin > kLargestTrackHBin) return RC_P1_INVALID;
  if (first.firstColumn < 1 || first.lastColumn > int64_t{state.DetectorWidth}) return RC_P1_INVALID;
  if (first.lastColumn - first.firstColumn + 1 < MinimumImageLength(camera)) return RC_P1_INVALID;
  // The span is one less than the number of columns: columns 1 to 256 span 255 and are refused, 1
  // to 257 span 256 and pass.
  if (camera.TypeCode() == 1 && first.lastColumn - first.firstColumn < kType1MinimumSpan) return RC_P1_INVALID;
  TRowPairs rows;
  rows.reserve(static_cast<size_t>(count) * 2);
  for (int32_t i = 0; i < count; ++i) {
    const TRecord r = TumaRecord(records + static_cast<size_t>(i) * kRecordInts);
    if (r.firstColumn != first.firstColumn || r.lastColumn != first.lastColumn || r.hbin != first.hbin || r.vbin < 1)
      return RC_P1_INVALID;
    rows.push_back(static_cast<int32_t>(r.firstRow));
    rows.push_back(static_cast<int32_t>(r.lastRow));
  }
  pairs = std::move(rows);
  firstColumn = static_cast<int32_t>(first.firstColumn);
  lastColumn = static_cast<int32_t>(first.lastColumn);
  hbin = static_cast<int32_t>(first.hbin);
  return RC_SUCCESS;
}

// Takes the rows as first, last, first, last and so on. Tracks must rise down the list without
// sharing a row.
uint32_t CheckRandomTracks(const TSettingCamera &camera, const TRowPairs &pairs) {
  const TCameraState &state = camera.state();
  const size_t count = pairs.size() / 2;
  if (count == 0) return RC_P2_INVALID;
  const bool adjacentAllowed =
      state.USBCamera != 0 || (camera.Type && camera.Type->TumaType2 && state.HeadEngineVersion[0] > 100);
  for (size_t i = 0; i + 1 < count; ++i) {
    const int64_t first = pairs[2 * i], last = pairs[2 * i + 1], nextFirst = pairs[2 * i + 2],
                  nextLast = pairs[2 * i + 3];
    if (first > last || last >= nextFirst) return RC_P2_INVALID;
    // Adjacent tracks, such as 1-10 and 11-20, need either a camera that allows them or a head
    // other than Tuma with tracks of equal height. There 11-25 after 1-10 is refused, since the
    // two could not be joined under one binning.
    if (last + 1 == nextFirst && !adjacentAllowed) {
      if (camera.Tuma() || last - first != nextLast - nextFirst) return RC_P2_INVALID;
    }
  }
  // The loop has shown the tracks to be in order, so the outermost rows are enough to test against
  // the detector. The last pair, or the sole one, has not had its own order tested by the loop,
  // hence the final comparison.
  const int64_t firstRow = pairs[0], lastFirst = pairs[2 * count - 2], lastRow = pairs[2 * count - 1];
  if (firstRow < 1 || lastRow > int64_t{state.DetectorHeight} || lastRow < lastFirst) return RC_P2_INVALID;
  return RC_SUCCESS;
}

std::vector<TReadoutRegion> MakeRandomTrackRegions(const TSettingCamera &camera, const TRowPairs &pairs,
                                                   int32_t firstColumn, int32_t lastColumn, int32_t hbin) {
  const bool merge = !BinnedRandomTracksAllowed(camera);
  const int32_t width = lastColumn - firstColumn + 1;
  // Drops the columns that do not fill a whole bin: columns 1 to 1000 with hbin 3 end at 999.
  const int32_t right = firstColumn - 1 + (width - width % hbin);
  std::vector<TReadoutRegion> regions;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const int32_t first = pairs[i], last = pairs[i + 1];
    // Top holds a region's last row. Tracks 1-10 and 11-20 become one region of rows 1 to 20 with
    // a binning of 10, which still gives two output rows. This relies on CheckRandomTracks having
    // required equal heights for adjacent tracks.
    if (merge && !regions.empty() && regions.back().Top == first - 1) {
      // One output row per track: the region keeps the binning of one track.
      regions.back().Top = last;
      continue;
    }
    regions.push_back(TReadoutRegion{firstColumn, last, right, first, last - first + 1, hbin});
  }
  return regions;
}

// areas holds two integers per track or, on a Tuma head, two zeros followed by six integers per
// track. The plain form keeps the horizontal binning already in the state, while the record form
// replaces it.
uint32_t SetRandomTracks(const TSettingCamera &camera, int32_t numTracks, const int32_t *areas) {
  TCameraState &state = camera.state();
  if (numTracks < 1 || U(numTracks) > state.DetectorHeight) return RC_P1_INVALID;
  if (!areas) return RC_P2_INVALID;
  int32_t firstColumn = 1, lastColumn = static_cast<int32_t>(state.DetectorWidth);
  int32_t hbin = static_cast<int32_t>(state.CustomTrackHBin);
  TRowPairs pairs;
  // Rows count from 1, so a leading pair 0, 0 cannot be a real track and can mark the record form.
  // Other heads read it as a row pair, which CheckRandomTracks refuses.
  if (camera.Tuma() && areas[0] == 0 && areas[1] == 0) {
    if (ValidateRandomTrackRegions(camera, areas + 2, numTracks, pairs, firstColumn, lastColumn, hbin) != RC_SUCCESS)
      return RC_P1_INVALID;
  } else {
    pairs.assign(areas, areas + static_cast<size_t>(numTracks) * 2);
  }
  if (CheckRandomTracks(camera, pairs) != RC_SUCCESS) return RC_P2_INVALID;
  // A binning of 0 in the state is raised to 1 for this call, as the region code divides by it.
  std::vector<TReadoutRegion> regions = MakeRandomTrackRegions(camera, pairs, firstColumn, lastColumn, std::max(hbin, 1));
  if (camera.Tuma()) {
    // The sequencer's blocks are chosen with the new binning; a refusal leaves the old one.
    const uint32_t kept = state.CustomTrackHBin;
    state.CustomTrackHBin = U(hbin);
    const std::vector<uint32_t> rows(pairs.begin(), pairs.end());
    const uint32_t status = camera.controller().ValidateRandomTracks(state, rows.data(), numTracks);
    if (status != RC_SUCCESS) {
      state.CustomTrackHBin = kept;
      return status;
    }
  }
  state.CustomTrackHBin = U(hbin);
  state.RandomTracks.assign(std::move(regions));
  camera.Changed(true);
  return RC_SUCCESS;
}

// Returns 0 when an area cannot be split evenly into tracks. Rows 1 to 20 with vbin 5 count as 4
// tracks, while rows 1 to 21 give 0. Counting stops once the total passes limit, so a larger
// result means too many rather than the exact number.
int64_t CountComplexImageTracks(const TSettingCamera &camera, const int32_t *areas, int32_t numAreas, int64_t limit) {
  const bool binned = BinnedRandomTracksAllowed(camera);
  int64_t tracks = 0;
  for (int32_t i = 0; i < numAreas && tracks <= limit; ++i) {
    const TRecord a = TumaRecord(areas + static_cast<size_t>(i) * kRecordInts);
    if (a.vbin < 1) return 0;
    if (a.vbin == 1) {
      ++tracks;
      continue;
    }
    const int64_t rows = a.lastRow - a.firstRow + 1;
    if (!binned || rows < 1 || rows % a.vbin != 0) return 0;
    tracks += rows / a.vbin;
  }
  return tracks;
}

// Writes the record form that SetRandomTracks expects, starting with its two zeros. An area of
// rows 1 to 20 with vbin 5 becomes the tracks 1-5, 6-10, 11-15 and 16-20, each with vbin 1. Areas
// must have passed CountComplexImageTracks, which ensures that no rows are left over.
std::vector<int32_t> ExpandComplexImageTracks(const int32_t *areas, int32_t numAreas, int64_t tracks) {
  std::vector<int32_t> buffer;
  buffer.reserve(2 + static_cast<size_t>(tracks) * kRecordInts);
  buffer.push_back(0);
  buffer.push_back(0);
  for (int32_t i = 0; i < numAreas; ++i) {
    const int32_t *r = areas + static_cast<size_t>(i) * kRecordInts;
    if (r[5] <= 1) {
      buffer.insert(buffer.end(), r, r + kRecordInts);
      continue;
    }
    const int32_t v = r[5];
    // The 64-bit counter keeps s + v - 1 from overflowing near the largest row number.
    for (int64_t s = r[0]; s + v - 1 <= r[1]; s += v) {
      const int32_t first = static_cast<int32_t>(s);
      buffer.insert(buffer.end(), {first, first + v - 1, r[2], r[3], r[4], 1});
    }
  }
  return buffer;
}

uint32_t SetComplexImage(const TSettingCamera &camera, int32_t numAreas, const int32_t *areas) {
  TCameraState &state = camera.state();
  const int64_t height = state.DetectorHeight, width = state.DetectorWidth;
  if (numAreas < 1 || numAreas > height) return RC_P1_INVALID;
  if (IsAcquiring()) return RC_ACQUIRING;
  if (!areas) return RC_P2_INVALID;
  if (camera.Tuma()) {
    const int64_t tracks = CountComplexImageTracks(camera, areas, numAreas, height);
    if (tracks < 1 || tracks > height) return RC_P2_INVALID;
    // Each accepted area gives at least one track, so equal counts mean one track per area and the
    // records can be passed on as they are. That includes a binned area whose height equals its
    // vbin, such as rows 1 to 5 with vbin 5.
    std::vector<int32_t> buffer = tracks == numAreas
                                      ? std::vector<int32_t>{}
                                      : ExpandComplexImageTracks(areas, numAreas, tracks);
    if (buffer.empty()) {
      buffer.assign(2, 0);
      buffer.insert(buffer.end(), areas, areas + static_cast<size_t>(numAreas) * kRecordInts);
    }
    // Run as the export it is, with its own trace line and checks.
    return ::SetRandomTracks(static_cast<int32_t>(tracks), buffer.data());
  }
  if (U(numAreas) > kComplexImageAreaSlots) return RC_P1_INVALID;
  // Every rule is examined, as the areas are judged as one image.
  bool ok = true;
  for (int32_t i = 0; i < numAreas; ++i) {
    const TRecord a = AreaRecord(areas + static_cast<size_t>(i) * kRecordInts);
    if (i + 1 < numAreas) {
      const TRecord b = AreaRecord(areas + static_cast<size_t>(i + 1) * kRecordInts);
      if (a.firstColumn != b.firstColumn || a.lastColumn != b.lastColumn) ok = false;
      // At least one unread row must lie between two areas: after rows 1 to 10 the next may start
      // at 12, not at 11.
      if (a.firstRow > a.lastRow || a.lastRow >= b.firstRow - 1) ok = false;
    } else if (a.firstRow > a.lastRow) {
      ok = false;  // the last area too must run upwards, or its pixel count turns negative
    }
    const int64_t rows = a.lastRow - a.firstRow + 1, columns = a.lastColumn - a.firstColumn + 1;
    // The tests for values below 1 come first, so neither remainder is ever taken with a zero
    // divisor.
    if (a.vbin < 1 || a.hbin < 1 || rows % a.vbin != 0 || columns % a.hbin != 0) ok = false;
  }
  const TRecord first = AreaRecord(areas), last = AreaRecord(areas + static_cast<size_t>(numAreas - 1) * kRecordInts);
  if (first.firstRow < 1 || last.lastRow > height) ok = false;
  if (first.firstColumn < 1 || first.lastColumn > width) ok = false;
  if (!ok) return RC_P2_INVALID;
  for (int32_t i = 0; i < numAreas; ++i) {
    const int32_t *r = areas + static_cast<size_t>(i) * kRecordInts;
    // The host's order is first row, first column, last row, last column, hbin, vbin. The region
    // takes first column, last row, last column, first row, vbin, hbin, as in
    // MakeRandomTrackRegions.
    state.ComplexImageAreas[i] = TReadoutRegion{r[1], r[2], r[3], r[0], r[5], r[4]};
  }
  // Slots from an earlier, longer list are not cleared, so this count marks which ones belong to
  // the image.
  state.ComplexImageAreaCount = U(numAreas);
  camera.Changed(true);
  return RC_SUCCESS;
}

// The controller judges all the values together before one is stored, so a refusal leaves the
// former scan in the state.
uint32_t SetMultiTrackScan(const TSettingCamera &camera, int32_t trackHeight, int32_t numberTracks, int32_t left,
                           int32_t right, int32_t trackHBinning, int32_t trackVBinning, int32_t trackGap,
                           int32_t trackOffset, int32_t trackSkip, int32_t numberSubframes) {
  TCameraState &state = camera.state();
  if (const uint32_t status =
          camera.controller().ValidateMultiTrackScan(state, trackHeight, numberTracks, left, right, trackHBinning,
                                                     trackVBinning, trackGap, trackOffset, trackSkip, numberSubframes);
      status != RC_SUCCESS)
    return status;
  // The stored order is not the parameter order: the number of tracks comes before the track
  // height, and left and right follow the skip at indexes 6 and 7. Code that reads MultiTrackScan
  // depends on these positions.
  const int32_t fields[10] = {numberTracks, trackHeight, trackVBinning, trackGap, trackOffset,
                              trackSkip,    left,        right,         trackHBinning, numberSubframes};
  for (size_t i = 0; i < std::size(fields); ++i) state.MultiTrackScan[i] = U(fields[i]);
  camera.Changed(true);
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
