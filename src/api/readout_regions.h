// Read-out regions: the rectangles of the sensor that one read-out delivers, built from the stored
// geometry of each read mode. The region list of a camera (the camera state's ReadoutRegions) is
// derived data, rebuilt as a whole each time. Used under ApiLock with the camera's state record.
#pragma once

#include <cstdint>
#include <vector>

#include "core/camera_state.h"

namespace qpcam {

// A rectangle of the sensor: columns and rows from 1, rows from the bottom (top >= bottom).
struct TRegionBounds {
  int32_t Left = 1;
  int32_t Top = 1;
  int32_t Right = 1;
  int32_t Bottom = 1;
};

// The crop rectangle the crop modes keep: the stored corner and last column and row (the sensor's
// when none is stored yet).
TRegionBounds CropRectangle(const TCameraState &state);

// Fast kinetics: one sub-area of height rows at offset above the bounds' bottom; mode is the
// fast-kinetics read mode (0 bins the sub-area into one row, 4 keeps vbin). False for other modes.
bool MakeRegionRecord(uint32_t mode, int32_t height, int32_t offset, const TRegionBounds &bounds, int32_t hbin,
                      int32_t vbin, TReadoutRegion &out);

// Mode 0 (FVB), 1 (multi-track: a = track height, n = tracks), 3 (single track: a = height, offset
// = centre row) or 4 (image: a = vbin, edges left..right, bottom..top); empty for other modes.
// Right edges and image tops are cut to whole bins; binnings and counts below 1 count as 1.
std::vector<TReadoutRegion> MakeBinnedRegionRecord(uint32_t mode, int32_t a, int32_t n, int32_t offset,
                                                   const TRegionBounds &bounds, int32_t hbin, int32_t left,
                                                   int32_t right, int32_t bottom, int32_t top);

// The tracks of a multi-track scan: track i (from 0) starts offset + 1 + i * (height + gap), so
// every two neighbours are gap rows apart and the last top is offset + (height + gap)(n - 1) +
// height, the extent the scan check allows.
std::vector<TReadoutRegion> BuildTrackTable(int32_t height, int32_t n, int32_t vbin, int32_t hbin, int32_t gap,
                                            int32_t offset, int32_t left, int32_t right);

// Replaces the state's region list by the one of its stored geometry. 20002, or 20066 for a read
// mode above 6 (the list is then empty).
uint32_t BuildReadoutRegions(TCameraState &state);

}  // namespace qpcam
