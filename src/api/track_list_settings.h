// The read modes that take a list from the host: random tracks (read mode 2), complex images (read
// mode 5, stacked image areas sharing their columns; read as random tracks on Tuma heads) and the
// multi-track scan (read mode 6). Nothing is stored before every check has passed. Called by the
// exports of the "Random tracks, complex images and multi-track scan" section under ApiLock.
#pragma once

#include <cstdint>
#include <vector>

#include "api/setting_camera.h"
#include "core/camera_state.h"

namespace qpcam::settings {

// Tracks as (first row, last row) pairs, in the host's order.
using TRowPairs = std::vector<int32_t>;

// The head allows tracks binned vertically and adjacent tracks of any height.
bool BinnedRandomTracksAllowed(const TSettingCamera &camera);

// The record form (count records of first row, last row, first column, last column, hbin, vbin):
// the pairs, the columns and the binning of the first record, which every record must repeat.
// 20066 when a record breaks a rule.
uint32_t ValidateRandomTrackRegions(const TSettingCamera &camera, const int32_t *records, int32_t count,
                                    TRowPairs &pairs, int32_t &firstColumn, int32_t &lastColumn, int32_t &hbin);
// Tracks ascend inside the sensor without overlapping; adjacent tracks as the head allows them.
// 20002 or 20067.
uint32_t CheckRandomTracks(const TSettingCamera &camera, const TRowPairs &pairs);
// The stored form of checked tracks over the columns with the binning: adjacent tracks of a head
// without binned tracks become one region of one output row per track.
std::vector<TReadoutRegion> MakeRandomTrackRegions(const TSettingCamera &camera, const TRowPairs &pairs,
                                                   int32_t firstColumn, int32_t lastColumn, int32_t hbin);
// numTracks tracks in pair form, or on a Tuma head in record form (two zeros, then the records).
uint32_t SetRandomTracks(const TSettingCamera &camera, int32_t numTracks, const int32_t *areas);

// A Tuma complex image (records of first row, last row, first column, last column, hbin, vbin):
// the random tracks it reads as, 0 when an area cannot be read so. Counting stops past limit.
int64_t CountComplexImageTracks(const TSettingCamera &camera, const int32_t *areas, int32_t numAreas, int64_t limit);
// The record-form random-track buffer of such an image (two zeros, then one record a track).
std::vector<int32_t> ExpandComplexImageTracks(const int32_t *areas, int32_t numAreas, int64_t tracks);
uint32_t SetComplexImage(const TSettingCamera &camera, int32_t numAreas, const int32_t *areas);

uint32_t SetMultiTrackScan(const TSettingCamera &camera, int32_t trackHeight, int32_t numberTracks, int32_t left,
                           int32_t right, int32_t trackHBinning, int32_t trackVBinning, int32_t trackGap,
                           int32_t trackOffset, int32_t trackSkip, int32_t numberSubframes);

}  // namespace qpcam::settings
