// Several spectra, each with its own wavelength calibration, joined onto one evenly spaced
// wavelength grid by cubic-spline or straight-line interpolation. Works only on the caller's
// arrays; allocates the knots of one call and releases them before it returns.
#pragma once

#include <cstdint>

namespace qpcam {

// The calibration polynomial c0 + c1 x + c2 x^2 + c3 x^3 at pixel position x, in single precision.
float CalibratedWavelength(const float *c, float x);

// Merges nOrder spectra of nPoint / nOrder values each (at least 2, at least 4 with the spline,
// fit 0) into nPixel (at least 2) output values; writes the grid's start and step. Overlapping
// spectra add; a value that is not finite adds nothing, and sums saturate at the 32-bit range.
// False (nothing written) when the knots cannot be allocated.
bool MergeSpectra(const int32_t *array, int32_t nOrder, int32_t nPoint, int32_t nPixel, const float *coeff, int32_t fit,
                  int32_t hbin, int32_t *output, float *start, float *step);

}  // namespace qpcam
