// The spectral merge against a plain evaluation of each spectrum on the grid, by both methods:
// overlaps add, falling calibrations cover nothing, a grid point on the last knot takes its value,
// and the values that are not finite or beyond 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "datapath/acquired_data_filter.h"
#include "datapath/spectral_merge.h"

namespace qpcam {
namespace {

struct Case {
  const char *what;
  std::vector<int32_t> values;
  std::vector<float> coeff;
  int32_t nOrder, nPixel, hbin;
};

// Each spectrum's value at w, evaluated from scratch: the knot interval holding w, then the line
// through its ends or the spline of the spectrum's knots.
int64_t Plain(const Case &c, int32_t s, float w, bool spline) {
  const int32_t n = static_cast<int32_t>(c.values.size()) / c.nOrder;
  std::vector<float> X(n), Y(n), b(n), cc(n), d(n);
  for (int32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i * c.hbin + 1);
    const float *k = &c.coeff[4 * s];
    X[i] = ((k[3] * x + k[2]) * x + k[1]) * x + k[0];
    Y[i] = static_cast<float>(c.values[s * n + i]);
  }
  if (!(X[0] <= w && w <= X[n - 1])) return 0;
  float v;
  if (spline) {
    CubicSplineCoefficients(n, X.data(), Y.data(), b.data(), cc.data(), d.data());
    v = EvaluateCubicSpline(n, X.data(), Y.data(), b.data(), cc.data(), d.data(), w);
  } else {
    int32_t i = 1;
    while (i < n - 1 && w >= X[i]) ++i;
    v = Y[i - 1] + (w - X[i - 1]) / (X[i] - X[i - 1]) * (Y[i] - Y[i - 1]);
  }
  return std::isfinite(v) ? static_cast<int64_t>(v) : 0;
}

TEST(SpectralMerge, BothMethodsMatchAPlainEvaluation) {
  const Case cases[] = {
      {"two overlapping spectra", {10, 20, 40, 80, 160, 0, 5, 10, 15, 20}, {500, 2, 0, 0, 506, 2, 0, 0}, 2, 9, 1},
      {"binned pixels", {100, 90, 70, 40, 0, -40}, {400, 1.5f, 0.01f, 0, 0, 0, 0, 0}, 1, 7, 2},
      {"three orders, cubic calibration",
       {1, 4, 9, 16, 25, 36, 2, 8, 18, 32, 50, 72, 3, 12, 27, 48, 75, 108},
       {300, 1, 0.05f, 0.001f, 304, 1, 0.05f, 0.001f, 309, 1, 0.05f, 0.001f},
       3, 25, 1},
  };
  for (const Case &c : cases) {
    for (int32_t fit : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (fit == 0 ? ", spline" : ", lines"));
      std::vector<int32_t> out(c.nPixel, -1);
      float start = 0, step = 0;
      ASSERT_TRUE(MergeSpectra(c.values.data(), c.nOrder, static_cast<int32_t>(c.values.size()), c.nPixel,
                               c.coeff.data(), fit, c.hbin, out.data(), &start, &step));
      const int32_t n = static_cast<int32_t>(c.values.size()) / c.nOrder;
      const float *last = &c.coeff[4 * (c.nOrder - 1)];
      const float xe = static_cast<float>((n - 1) * c.hbin + 1);
      const float end = ((last[3] * xe + last[2]) * xe + last[1]) * xe + last[0];
      EXPECT_EQ(start, ((c.coeff[0] + c.coeff[1]) + c.coeff[2]) + c.coeff[3]);
      EXPECT_EQ(step, static_cast<float>((double(end) - start) / (c.nPixel - 1)));
      float w = start;
      for (int32_t p = 0; p < c.nPixel; ++p, w += step) {
        int64_t sum = 0;
        for (int32_t s = 0; s < c.nOrder; ++s) sum += Plain(c, s, w, fit == 0);
        EXPECT_EQ(out[p], sum) << "pixel " << p << " at " << w;
      }
    }
  }
}

TEST(SpectralMerge, TheExamples) {
  // A falling calibration covers nothing; start and step still come back (step negative).
  const std::vector<int32_t> v = {5, 6, 7, 8};
  const std::vector<float> falling = {600, -10, 0, 0};
  std::vector<int32_t> out(5, -1);
  float start = 0, step = 0;
  ASSERT_TRUE(MergeSpectra(v.data(), 1, 4, 5, falling.data(), 1, 1, out.data(), &start, &step));
  EXPECT_EQ(out, std::vector<int32_t>(5, 0));
  EXPECT_EQ(start, 590.0f);
  EXPECT_EQ(step, -7.5f);
  // A grid point exactly on the last knot takes its value, by both methods.
  const std::vector<float> rising = {0, 10, 0, 0};  // knots at 10, 20, 30, 40
  for (int32_t fit : {0, 1}) {
    ASSERT_TRUE(MergeSpectra(v.data(), 1, 4, 4, rising.data(), fit, 1, out.data(), &start, &step));
    EXPECT_EQ(out[3], 8) << fit;
    EXPECT_EQ(out[0], 5) << fit;
  }
}

TEST(SpectralMerge, ValuesThatAreNotFiniteOrTooLarge) {
  // Equal knots (binning 0) divide 0 by 0: those values add nothing.
  const std::vector<int32_t> v = {5, 6, 7, 8};
  const std::vector<float> flat = {100, 1, 0, 0};
  std::vector<int32_t> out(3, -1);
  float start = 0, step = 0;
  ASSERT_TRUE(MergeSpectra(v.data(), 1, 4, 3, flat.data(), 1, 0, out.data(), &start, &step));
  EXPECT_EQ(out, std::vector<int32_t>(3, 0));
  // Two spectra at the 32-bit top saturate instead of wrapping.
  const int32_t top = std::numeric_limits<int32_t>::max();
  const std::vector<int32_t> high = {top, top, top, top};
  const std::vector<float> same = {0, 10, 0, 0, 0, 10, 0, 0};
  ASSERT_TRUE(MergeSpectra(high.data(), 2, 4, 3, same.data(), 1, 1, out.data(), &start, &step));
  for (int32_t o : out) EXPECT_EQ(o, top);
}

}  // namespace
}  // namespace qpcam
