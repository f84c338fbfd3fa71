/*
 * Resamples separately calibrated spectra onto one wavelength grid and adds them where they
 * overlap. MergeSpectra first turns pixel positions into wavelengths and, for the spline, fits
 * coefficients. It then walks the grid, and each spectrum whose range holds the wavelength adds
 * its interpolated, truncated value. The knots are all allocated before the first output is
 * written, so a failed allocation leaves the caller's arrays untouched.
 */
#include "datapath/spectral_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "datapath/acquired_data_filter.h"

namespace qpcam {

namespace {

struct TSpectrumKnots {
  std::vector<float> x, y, b, c, d;
};

// A value truncated toward zero into the sum's range; false for a value that is not finite.
bool Truncated(float value, int64_t &out) {
  if (!std::isfinite(value)) return false;
  const double t = std::trunc(static_cast<double>(value));
  // The limits lie just inside the int64_t range (about 9.223e18), because casting a double beyond
  // it is undefined.
  out = static_cast<int64_t>(std::clamp(t, -9.2e18, 9.2e18));
  return true;
}

int32_t Saturated(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

float CalibratedWavelength(const float *c, float x) { return ((c[3] * x + c[2]) * x + c[1]) * x + c[0]; }

bool MergeSpectra(const int32_t *array, int32_t nOrder, int32_t nPoint, int32_t nPixel, const float *coeff, int32_t fit,
                  int32_t hbin, int32_t *output, float *start, float *step) {
  const int32_t n = nPoint / nOrder;
  const bool spline = fit == 0;
  std::vector<TSpectrumKnots> spectra;
  try {
    spectra.resize(static_cast<size_t>(nOrder));
    for (int32_t s = 0; s < nOrder; ++s) {
      TSpectrumKnots &k = spectra[static_cast<size_t>(s)];
      k.x.resize(static_cast<size_t>(n));
      k.y.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        // Positions start at 1 and advance by hbin: with hbin 4 the knots sit at 1, 5, 9. The
        // product is formed in 64 bits so that it cannot overflow.
        const float position = static_cast<float>(static_cast<int64_t>(i) * hbin + 1);
        k.x[static_cast<size_t>(i)] = CalibratedWavelength(coeff + 4 * static_cast<size_t>(s), position);
        k.y[static_cast<size_t>(i)] = static_cast<float>(array[static_cast<size_t>(s) * n + i]);
      }
      if (spline) {
        k.b.resize(static_cast<size_t>(n));
        k.c.resize(static_cast<size_t>(n));
        k.d.resize(static_cast<size_t>(n));
        CubicSplineCoefficients(n, k.x.data(), k.y.data(), k.b.data(), k.c.data(), k.d.data());
      }
    }
  } catch (const std::bad_alloc &) {
    return false;
  }

  const float first = ((coeff[0] + coeff[1]) + coeff[2]) + coeff[3];
  const float *lastCoeff = coeff + 4 * static_cast<size_t>(nOrder - 1);
  const float end = CalibratedWavelength(lastCoeff, static_cast<float>(static_cast<int64_t>(n - 1) * hbin + 1));
  // nPixel points span nPixel - 1 steps: 400 to 500 over 101 points gives a step of 1.
  const double stepValue = (static_cast<double>(end) - first) / (nPixel - 1);
  const float increment = static_cast<float>(stepValue);

  float w = first;
  for (int32_t p = 0; p < nPixel; ++p) {
    int64_t sum = 0;
    for (const TSpectrumKnots &k : spectra) {
      const float *X = k.x.data(), *Y = k.y.data();
      // Written as a negation so that a NaN wavelength or bound also skips the spectrum.
      if (!(X[0] <= w && w <= X[n - 1])) continue;
      float value = 0;
      int32_t i = 1;
      // Both searches stop at n - 1, so i - 1 and i stay valid knots. On a straight line, 10 at
      // 500 and 20 at 502 give 15 at 501.
      if (spline) {
        while (i < n - 1 && w > X[i]) ++i;
        const float t = w - X[i - 1];
        value = ((k.d[i - 1] * t + k.c[i - 1]) * t + k.b[i - 1]) * t + Y[i - 1];
      } else {
        while (w >= X[i] && i < n - 1) ++i;
        value = Y[i - 1] + (w - X[i - 1]) / (X[i] - X[i - 1]) * (Y[i] - Y[i - 1]);
      }
      int64_t add = 0;
      // Bounding the addend and the running sum keeps the 64-bit addition from overflowing;
      // narrowing to 32 bits waits until all spectra are in.
      if (Truncated(value, add)) sum = std::clamp<int64_t>(sum + std::clamp<int64_t>(add, INT32_MIN * 4LL, INT32_MAX * 4LL),
                                                           INT32_MIN * 4LL, INT32_MAX * 4LL);
    }
    output[p] = Saturated(sum);
    w += increment;
  }
  *start = first;
  *step = increment;
  return true;
}

}  // namespace qpcam
