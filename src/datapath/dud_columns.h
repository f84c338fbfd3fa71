// Dud-column correction of frames copied out to the host: every pixel of a listed defective sensor
// column is replaced from the nearest good binned columns of its row, or, in the test mode, painted
// with a ramp so that the columns can be seen. Works on the caller's copy of a frame (never on a
// store's or ring's memory) and allocates nothing: it runs once per frame copied out.
//
// Threads: none of its own; the caller holds the frame.
#pragma once

#include <cstdint>

#include "core/camera_state.h"

namespace qpcam {

// Listed columns beyond this are ignored.
inline constexpr uint32_t kMaxDudColumns = 1024;

// The controller's dud list as the correction reads it.
struct TDudColumnList {
  const uint32_t *Columns = nullptr;  // 1-based sensor columns
  uint32_t Count = 0;
  bool Mirrored = false;   // the frame's columns run opposite to the sensor's numbering
  bool TestMode = false;   // paint the ramp instead of correcting
  uint32_t SensorWidth = 0;
};

// region: the read-out region the frame covers; pixels: the frame's pixel count. Only whole rows
// of the region's binned width are touched. Return 0.
int CorrectDudColumns32(uint32_t *frame, const TDudColumnList &list, const TReadoutRegion &region, uint32_t pixels);
int CorrectDudColumns16(uint16_t *frame, const TDudColumnList &list, const TReadoutRegion &region, uint32_t pixels);
int InterpolateDudColumns32(uint32_t *frame, const uint32_t *columns, uint32_t count, bool testMode,
                            const TReadoutRegion &region, uint32_t pixels);
int InterpolateDudColumns16(uint16_t *frame, const uint32_t *columns, uint32_t count, bool testMode,
                            const TReadoutRegion &region, uint32_t pixels);

}  // namespace qpcam
