// The acquired-data filter: the spike passes that GetAcquiredData runs over a finished acquisition
// (mode 1: each frame on its own; mode 2: consecutive frames against each other), the process-wide
// mode and parameters, and the numeric routines the passes share with the merge of spectra.
//
// Threads: the mode and parameters are process-wide plain values that the filter exports set
// without ApiLock and GetAcquiredData reads under it; the passes themselves touch only the buffers
// and the geometry they are given.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/camera_state.h"

namespace qpcam {

// 0 off, 1 single-frame filter, 2 multi-frame filter; one value for every camera.
std::atomic<uint32_t> &FilterMode();

struct TFilterParameters {
  int32_t Width = 3;
  float Sensitivity = 2.25f;
  int32_t Range = 5;
  float Accept = 1.5f;
  int32_t Smooth = 10;
  int32_t Noise = 200;
};
// The process-wide parameters of the single-frame filter (copied whole by readers and writers).
TFilterParameters FilterParameters();
void SetFilterParameters(const TFilterParameters &parameters);
// Mode 0 and the default parameters: what every Initialize leaves for all cameras.
void SetFilterDefaults();

// What the single-frame pass needs of a camera's acquisition.
struct TFilterGeometry {
  uint32_t Images = 1;          // images in the buffer
  bool ImageReadMode = false;   // read mode 4
  // Each region's binned rows follow the previous region's in an image, as the camera delivers
  // them; a full-width unbinned image is the detector's layout.
  std::vector<TReadoutRegion> Regions;
};
// From the state: the number of kinetics in acquisition modes 3, 9 and 6 run as a series, else 1.
TFilterGeometry FilterGeometryOf(const TCameraState &state);

// Filter mode 1 over count values of images laid out as the geometry says, in place. Pixels are
// addressed in each region's binned rows and columns, so sub-areas and binned images are filtered
// too; every access stays inside its image (positions the geometry does not fit are left alone).
void ApplySingleFrameFilter(int32_t *pixels, uint32_t count, const TFilterGeometry &geometry,
                            const TFilterParameters &parameters);
// Filter mode 2 over frameCount frames of pixelsPerFrame values, in place. With convertedAccumulation
// the corrected frames are summed into frame 0 (saturating at the 32-bit bounds).
void ApplyMultiFrameFilter(int32_t *frames, uint32_t pixelsPerFrame, uint32_t frameCount, bool convertedAccumulation);

// The numeric routines (n knots, strictly increasing x, n at least 4).
void CubicSplineCoefficients(int n, const float *x, const float *y, float *b, float *c, float *d);
// The spline's value at u (u not beyond the last knot).
float EvaluateCubicSpline(int n, const float *x, const float *y, const float *b, const float *c, const float *d,
                          float u);
float MaxChordDeviation(const int32_t *values, int32_t start, int32_t end);
float HalfDeviationWidth(const int32_t *values, float a, float b);

}  // namespace qpcam
