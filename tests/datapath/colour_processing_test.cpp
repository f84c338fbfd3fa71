// The CYMG kernels against a plain reference written from the mosaic's rules, over every phase and
// small and odd frame sizes; the saturation of results; and the white balance's sums and gains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "datapath/colour_processing.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

// Both planes start at 0xBEEF, and the reference writes every pixel, so a pixel that a kernel
// forgets to write shows up as a mismatch instead of passing as 0.
struct Planes {
  std::vector<uint16_t> r, g, b;
  explicit Planes(size_t n) : r(n, 0xBEEF), g(n, 0xBEEF), b(n, 0xBEEF) {}
};

// The sums arrive in 64 bits, so they cannot wrap before they are limited: -412 gives 0 and 70,000
// gives 65,535. The result therefore fits the cast to uint16_t at each caller.
int32_t Clamp(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : static_cast<int32_t>(v); }

// Kernel 0 from its description: the A row is the even-phase one; a is px 0 in phase 0, px 1 in
// phase 2; b is the B row's px 0.
void Reference2x2(const std::vector<uint16_t> &in, Planes &out, uint32_t w, uint32_t h, const TDemosaicSettings &s) {
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t o = size_t{y} * w + x;
      // The 2 x 2 window reaches one pixel right and one row down, so the last column and the last
      // row have no full window and are 0 in all three planes.
      if (x == w - 1 || y == h - 1) {
        out.r[o] = out.g[o] = out.b[o] = 0;
        continue;
      }
      // Whatever the phases, a window covers one even and one odd row phase and both column
      // phases, so each of these four is assigned exactly once and the starting zeros never reach
      // the result.
      int64_t a = 0, a2 = 0, b = 0, b2 = 0;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        // The row phase repeats every 4 rows, because a and a2 swap columns between phases 0 and
        // 2. With YPhase 3 and y = 0, the window's upper row is phase 3, a B row, and its lower
        // row wraps to phase 0, an A row.
        const uint32_t py = (y + dy + s.YPhase) % 4;
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint32_t px = (x + dx + s.XPhase) % 2;
          const int64_t v = in[size_t{y + dy} * w + x + dx];
          if (py % 2 == 0) {
            const bool isA = (py == 0 && px == 0) || (py == 2 && px == 1);
            (isA ? a : a2) = v;
          } else {
            (px == 0 ? b : b2) = v;
          }
        }
      }
      // On a flat image of value v the red and blue sums give v and the green sum gives 2v, which
      // is why green loses the background twice. Inputs of 1000, 2000, 3000 and 4000 at phases 0,
      // 0 give red 2000, green 8000 and blue 0.
      out.r[o] = static_cast<uint16_t>(Clamp(a - b + b2 - s.Background));
      out.g[o] = static_cast<uint16_t>(Clamp(a2 - a + b + b2 - 2 * s.Background));
      out.b[o] = static_cast<uint16_t>(Clamp(a + b - b2 - s.Background));
    }
  }
}

void Reference3x3(const std::vector<uint16_t> &in, Planes &out, uint32_t w, uint32_t h, const TDemosaicSettings &s) {
  auto at = [&](uint32_t x, uint32_t y) -> int64_t { return in[size_t{y} * w + x]; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t o = size_t{y} * w + x;
      // This window needs a neighbour on every side, so the whole outer frame is 0, and a 2 x 2
      // image has no computed pixel at all.
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        out.r[o] = out.g[o] = out.b[o] = 0;
        continue;
      }
      // Each mean drops its remainder before it enters the sums, so neighbours 3 and 4 give 3. The
      // comparison is exact, so rounding only at the end could change a result by a count or more.
      const int64_t c = at(x, y), hs = (at(x - 1, y) + at(x + 1, y)) / 2, vs = (at(x, y - 1) + at(x, y + 1)) / 2;
      const int64_t d = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) / 4;
      // T1 is the triangle of the two lower diagonals and the pixel above; T2 is its mirror image,
      // the two upper diagonals and the pixel below.
      const int64_t T1 = (at(x - 1, y + 1) + at(x + 1, y + 1) + at(x, y - 1)) / 3;
      const int64_t T2 = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x, y + 1)) / 3;
      const uint32_t py = (y + s.YPhase) % 4, px = (x + s.XPhase) % 2;
      int64_t R, G, B;
      // Row phase 3 and column phase 1 give 7, the final else. Moving the row phase by 2 and
      // flipping the column phase swaps the red and blue formulas and keeps green, which pairs
      // tables 0 with 5, 1 with 4, 2 with 7 and 3 with 6.
      const int table = static_cast<int>(py * 2 + px);
      if (table == 0) R = c + d - vs, G = hs + vs + d - c, B = c + vs - d;
      else if (table == 1) R = hs + vs - d, G = c + vs + d - hs, B = hs + d - vs;
      else if (table == 2) R = hs + T1 - c, G = c + hs + T2 - T1, B = c + T1 - hs;
      else if (table == 3) R = c + T2 - hs, G = c + hs + T1 - T2, B = hs + T2 - c;
      else if (table == 4) R = hs + d - vs, G = c + vs + d - hs, B = hs + vs - d;
      else if (table == 5) R = c + vs - d, G = hs + vs + d - c, B = c + d - vs;
      else if (table == 6) R = hs + T2 - c, G = c + hs + T1 - T2, B = c + T2 - hs;
      else R = c + T1 - hs, G = c + hs + T2 - T1, B = hs + T1 - c;
      out.r[o] = static_cast<uint16_t>(Clamp(R - s.Background));
      out.g[o] = static_cast<uint16_t>(Clamp(G - 2 * s.Background));
      out.b[o] = static_cast<uint16_t>(Clamp(B - s.Background));
    }
  }
}

TEST(ColourKernels, BothKernelsMatchTheReferenceForEveryPhaseAndSize) {
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const uint32_t sizes[][2] = {{2, 2}, {3, 3}, {5, 7}, {16, 9}, {33, 12}};
  for (const auto &size : sizes) {
    const uint32_t w = size[0], h = size[1];
    std::vector<uint16_t> input(size_t{w} * h);
    for (auto &v : input) v = static_cast<uint16_t>(random() % 65536);
    for (int32_t xp = 0; xp < 2; ++xp) {
      for (int32_t yp = 0; yp < 4; ++yp) {
        // Doubled for green, 40000 becomes 80000, beyond the 16-bit range, so the subtraction has
        // to be done in a wider type and many results clamp at 0.
        for (int32_t bg : {0, 512, 40000}) {
          SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " phases " + std::to_string(xp) + "," +
                       std::to_string(yp) + " background " + std::to_string(bg));
          const TDemosaicSettings s{xp, yp, bg};
          for (int kernel = 0; kernel < 2; ++kernel) {
            Planes got(input.size()), want(input.size());
            if (kernel == 0) {
              DemosaicCYMG2x2(input.data(), got.r.data(), got.g.data(), got.b.data(), w, h, s);
              Reference2x2(input, want, w, h, s);
            } else {
              DemosaicCYMG3x3(input.data(), got.r.data(), got.g.data(), got.b.data(), w, h, s);
              Reference3x3(input, want, w, h, s);
            }
            ASSERT_EQ(got.r, want.r) << "kernel " << kernel;
            ASSERT_EQ(got.g, want.g) << "kernel " << kernel;
            ASSERT_EQ(got.b, want.b) << "kernel " << kernel;
          }
        }
      }
    }
  }
}

TEST(ColourKernels, EdgeCasesAndSaturation) {
  // 2 x 2, kernel 0: one computed pixel at (0, 0).
  const std::vector<uint16_t> four = {1000, 2000, 3000, 4000};
  Planes p(4);
  DemosaicCYMG2x2(four.data(), p.r.data(), p.g.data(), p.b.data(), 2, 2, {0, 0, 0});
  EXPECT_EQ(p.r[0], 1000 - 3000 + 4000);
  // The other three pixels lie in the last column or row. OR-ing the planes gives 0 only if all
  // three are 0.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(p.r[i] | p.g[i] | p.b[i], 0) << i;
  // A flat 100 with background 512: every red value is 0.
  std::vector<uint16_t> flat(16, 100);
  Planes f(16);
  DemosaicCYMG2x2(flat.data(), f.r.data(), f.g.data(), f.b.data(), 4, 4, {1, 0, 512});
  // A computed pixel gives 100 - 512 = -412, which clamps to 0; the border pixels are 0 anyway.
  for (uint16_t v : f.r) EXPECT_EQ(v, 0);
  // A result of 70,000 is stored as 65,535, not its low 16 bits: a = 60000, b = 0, b2 = 10000.
  // Phases 0, 0: row 0 is the A row of phase 0, a at px 0 (column 0); row 1 the B row.
  const std::vector<uint16_t> big = {60000, 0, 0, 10000};
  Planes s(4);
  DemosaicCYMG2x2(big.data(), s.r.data(), s.g.data(), s.b.data(), 2, 2, {0, 0, 0});
  // Keeping only the low 16 bits of 70,000 would store 4,464.
  EXPECT_EQ(s.r[0], 65535);
  // 3 x 3, kernel 1: only the centre is computed.
  std::vector<uint16_t> nine(9, 3000);
  Planes n(9);
  DemosaicCYMG3x3(nine.data(), n.r.data(), n.g.data(), n.b.data(), 3, 3, {1, 0, 0});
  for (int i = 0; i < 9; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(n.r[i] | n.g[i] | n.b[i], 0) << i;
  }
  // At column phase 0 and row phase 1 the flat input gives red 3000, green 6000 and blue 3000
  // here.
  EXPECT_NE(n.r[4] | n.g[4] | n.b[4], 0);
}

TEST(WhiteBalance, GainsSumsAndApplication) {
  const uint32_t w = 4, h = 3;
  std::vector<uint16_t> r(w * h, 100), g(w * h, 300), b(w * h, 200);
  TWhiteBalance wb{w, h, 0, 0, 3, 2, 0, 1};
  float rg = 0, bgain = 0;
  ASSERT_EQ(ApplyWhiteBalance(r.data(), g.data(), b.data(), rg, bgain, wb), RC_SUCCESS);
  // The gains bring red and blue up to green: 300 / 100 = 3 and 300 / 200 = 1.5.
  EXPECT_FLOAT_EQ(rg, 3.0f);
  EXPECT_FLOAT_EQ(bgain, 1.5f);
  EXPECT_EQ(r[0], 100) << "operation 1 only computes";
  wb.Algorithm = 1;
  wb.Operation = 2;
  ASSERT_EQ(ApplyWhiteBalance(r.data(), g.data(), b.data(), rg, bgain, wb), RC_SUCCESS);
  // These are the gains towards the mean of the three planes, 200: 200 / 100 = 2 and 200 / 200 =
  // 1. Red still holds 100 here because the first call changed no pixel.
  EXPECT_FLOAT_EQ(rg, 2.0f);
  EXPECT_FLOAT_EQ(bgain, 1.0f);
  EXPECT_EQ(r[w * h - 1], 200);
  EXPECT_EQ(b[0], 200);

  // Operation 0 applies the caller's gains, saturating; negative and NaN gains give 0.
  const struct {
    float gain;
    uint16_t value, expected;
  } gains[] = {{2.5f, 100, 250}, {1000.0f, 700, 65535}, {-1.0f, 100, 0}, {std::nanf(""), 100, 0}, {0.999f, 1, 0}};
  for (const auto &c : gains) {
    std::vector<uint16_t> plane(w * h, c.value), blue(w * h, c.value);
    float gr = c.gain, gb = c.gain;
    wb.Operation = 0;
    ASSERT_EQ(ApplyWhiteBalance(plane.data(), g.data(), blue.data(), gr, gb, wb), RC_SUCCESS);
    EXPECT_EQ(plane[5], c.expected) << c.gain;
    EXPECT_EQ(blue[5], c.expected) << c.gain;
  }

  // A red sum of 0: gains 1, planes untouched, 20097.
  std::vector<uint16_t> dark(w * h, 0);
  wb.Operation = 3;
  // The start value 5 differs from the expected 1, so the checks prove that the failing call wrote
  // both gains.
  rg = bgain = 5;
  EXPECT_EQ(ApplyWhiteBalance(dark.data(), g.data(), b.data(), rg, bgain, wb), RC_WHITEBALANCE_ERROR);
  EXPECT_EQ(rg, 1.0f);
  EXPECT_EQ(bgain, 1.0f);
  EXPECT_EQ(b[0], 200);
}

// A full-scale region of 70,000 pixels sums beyond 32 bits; the gains stay those of the values.
TEST(WhiteBalance, LargeRegionsDoNotWrap) {
  const uint32_t w = 350, h = 200;
  std::vector<uint16_t> r(w * h, 65535), g(w * h, 65535), b(w * h, 32768);
  TWhiteBalance wb{w, h, 0, 0, w - 1, h - 1, 0, 1};
  float rg = 0, bg = 0;
  ASSERT_EQ(ApplyWhiteBalance(r.data(), g.data(), b.data(), rg, bg, wb), RC_SUCCESS);
  EXPECT_NEAR(rg, 1.0f, 1e-6);
  // Blue is the gain that exposes a wrap: green sums to 4,587,450,000, which 32 bits would cut to
  // 292,482,704, while blue's 2,293,760,000 still fits, giving about 0.13 instead of 2. Red would
  // stay 1, since it would wrap just as green does.
  EXPECT_NEAR(bg, 65535.0 / 32768.0, 1e-5);
}

}  // namespace
}  // namespace qpcam
