// The acquired-data filter's numeric routines and both passes, on small frames whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "datapath/acquired_data_filter.h"

namespace qpcam {
namespace {

TEST(FilterNumerics, ChordDeviation) {
  const std::vector<int32_t> line = {10, 20, 30, 40, 50, 60};
  const std::vector<int32_t> peak = {0, 0, 0, 90, 0, 0, 0};
  const std::vector<int32_t> dip = {100, 100, -50, 100, 100};
  struct Case {
    const char *name;
    const std::vector<int32_t> &values;
    int32_t s, e;
    float expected;
  } cases[] = {
      {"two adjacent indexes", peak, 2, 3, 0.0f},
      {"one index", peak, 3, 3, 0.0f},
      {"bounds the wrong way", peak, 5, 1, 0.0f},
      {"a straight line", line, 0, 5, 0.0f},
      {"a peak keeps its sign", peak, 0, 6, 90.0f},
      {"a dip keeps its sign", dip, 0, 4, -150.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(MaxChordDeviation(c.values.data(), c.s, c.e), c.expected);
  }
}

TEST(FilterNumerics, HalfDeviationWidth) {
  // A triangle of half height 50 at indexes 3.5 and 6.5 (the chord is 0).
  const std::vector<int32_t> triangle = {0, 0, 0, 25, 75, 100, 75, 25, 0, 0, 0};
  EXPECT_FLOAT_EQ(HalfDeviationWidth(triangle.data(), 4.0f, 4.0f), 0.0f);
  EXPECT_FLOAT_EQ(HalfDeviationWidth(triangle.data(), 4.0f, 5.0f), 0.0f);
  const float width = HalfDeviationWidth(triangle.data(), 0.0f, 10.0f);
  EXPECT_GT(width, 1.5f);
  EXPECT_LT(width, 4.0f);
  EXPECT_FLOAT_EQ(HalfDeviationWidth(triangle.data(), 10.0f, 0.0f), width) << "the bounds swapped";
  EXPECT_FLOAT_EQ(HalfDeviationWidth(triangle.data(), 0.9f, 10.7f), HalfDeviationWidth(triangle.data(), 0, 10))
      << "bounds truncate toward zero";
  // A single-pixel spike is narrow.
  const std::vector<int32_t> spike = {0, 0, 0, 0, 0, 900, 0, 0, 0, 0, 0};
  EXPECT_LT(HalfDeviationWidth(spike.data(), 0.0f, 10.0f), 1.5f);
}

TEST(FilterNumerics, FourKnotSplineIsTheInterpolatingCubic) {
  // With its end conditions the spline through four points of a cubic is that cubic.
  auto f = [](float x) { return x * x * x - 2 * x + 1; };
  const float x[4] = {0, 1, 3, 4};
  const float y[4] = {f(0), f(1), f(3), f(4)};
  float b[4], c[4], d[4];
  CubicSplineCoefficients(4, x, y, b, c, d);
  for (float u : {0.0f, 0.5f, 1.0f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f}) {
    SCOPED_TRACE(u);
    EXPECT_NEAR(EvaluateCubicSpline(4, x, y, b, c, d, u), f(u), 1e-3f);
  }
}

// A spectrum of D columns: one region, one row.
TFilterGeometry Spectrum(uint32_t D) {
  TFilterGeometry g;
  g.Regions = {TReadoutRegion{1, 1, static_cast<int32_t>(D), 1, 1, 1}};
  return g;
}

TFilterGeometry Image(uint32_t D, uint32_t H) {
  TFilterGeometry g;
  g.ImageReadMode = true;
  g.Regions = {TReadoutRegion{1, static_cast<int32_t>(H), static_cast<int32_t>(D), 1, 1, 1}};
  return g;
}

TEST(SingleFrameFilter, SpikeOnAFlatSpectrumIsRepairedFromItsSurroundings) {
  std::vector<int32_t> frame(200, 100);
  frame[50] = 1000;
  ApplySingleFrameFilter(frame.data(), 200, Spectrum(200), TFilterParameters{});
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], 100) << "column " << i;
}

TEST(SingleFrameFilter, EachImageOfASeriesOnItsOwn) {
  TFilterGeometry g = Spectrum(100);
  g.Images = 3;
  std::vector<int32_t> frames(300, 200);
  frames[100 + 40] = 5000;  // image 2
  frames[200 + 1] = 5000;   // image 3, inside the margin that is not examined
  ApplySingleFrameFilter(frames.data(), 300, g, TFilterParameters{});
  EXPECT_EQ(frames[140], 200);
  EXPECT_EQ(frames[201], 5000) << "the first W columns of a region keep their values";
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(frames[i], 200) << i;
}

TEST(SingleFrameFilter, ImageSpikeRepairsItsRowAndBothNeighbours) {
  const uint32_t D = 40, H = 20;
  std::vector<int32_t> frame(D * H, 300);
  frame[10 * D + 20] = 9000;
  ApplySingleFrameFilter(frame.data(), D * H, Image(D, H), TFilterParameters{});
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(frame[i], 300) << "row " << i / D << " column " << i % D;
}

TEST(SingleFrameFilter, BroadFeaturesStay) {
  auto bump = [](double height) {
    std::vector<int32_t> frame(200);
    for (int i = 0; i < 200; ++i)
      frame[i] = 100 + static_cast<int32_t>(height * std::exp(-(i - 100) * (i - 100) / 200.0));
    return frame;
  };
  // Below the noise level only the ratio test runs: nothing changes.
  std::vector<int32_t> low = bump(120.0);
  const std::vector<int32_t> lowBefore = low;
  ApplySingleFrameFilter(low.data(), 200, Spectrum(200), TFilterParameters{});
  EXPECT_EQ(low, lowBefore);
  // A tall broad peak may see spline repairs along its flanks, but the spline of smooth data is
  // that data: no pixel moves by more than the rounding.
  std::vector<int32_t> tall = bump(3000.0);
  const std::vector<int32_t> tallBefore = tall;
  ApplySingleFrameFilter(tall.data(), 200, Spectrum(200), TFilterParameters{});
  for (size_t i = 0; i < tall.size(); ++i) ASSERT_NEAR(tall[i], tallBefore[i], 3) << i;
}

TEST(SingleFrameFilter, LayoutsTheAddressingDoesNotFitStayInsideTheFrame) {
  // Regions wider and taller than the frame, width 1 and a range past the frame: every access is
  // checked (ASan reports one that is not), and the pixels inside still get filtered.
  TFilterGeometry g = Image(64, 64);
  g.Regions.push_back(TReadoutRegion{1, 64, 64, 1, 2, 2});
  TFilterParameters p;
  p.Width = 1;
  p.Range = 100;
  std::vector<int32_t> frame(10 * 64, 50);
  frame[5 * 64 + 30] = 7000;
  ApplySingleFrameFilter(frame.data(), static_cast<uint32_t>(frame.size()), g, p);
  EXPECT_EQ(frame[5 * 64 + 30], 50);
  TFilterGeometry s = Spectrum(500);
  std::vector<int32_t> shortSpectrum(40, 10);
  ApplySingleFrameFilter(shortSpectrum.data(), 40, s, p);
}

TEST(MultiFrameFilter, OneFrameChangesNothing) {
  for (bool converted : {false, true}) {
    std::vector<int32_t> frame = {5, 600, 7, 8};
    const std::vector<int32_t> before = frame;
    ApplyMultiFrameFilter(frame.data(), 4, 1, converted);
    EXPECT_EQ(frame, before) << converted;
  }
}

TEST(MultiFrameFilter, SpikeInALaterFrameTakesTheEarlierFramesScaledValue) {
  // Three flat frames of 100 pixels; frame 2 carries a spike that lifts its total by 1 %.
  const uint32_t P = 100;
  std::vector<int32_t> frames(3 * P, 1000);
  frames[P + 40] = 2000;
  ApplyMultiFrameFilter(frames.data(), P, 3, false);
  // ratio 100000 / 101000: the spike becomes frame 1's value unscaled by it, truncated.
  EXPECT_GE(frames[P + 40], 1009);
  EXPECT_LE(frames[P + 40], 1010);
  for (uint32_t j = 0; j < 3 * P; ++j) {
    if (j == P + 40) continue;
    ASSERT_EQ(frames[j], 1000) << j;
  }
  // A spike in the earlier frame is cut to the later frame's scaled value.
  std::vector<int32_t> early(2 * P, 1000);
  early[7] = 2000;
  ApplyMultiFrameFilter(early.data(), P, 2, false);
  EXPECT_GE(early[7], 1009) << "C x 101000 / 100000";
  EXPECT_LE(early[7], 1010);
}

TEST(MultiFrameFilter, ConvertedAccumulationSumsTheCorrectedFrames) {
  std::vector<int32_t> frames = {100, 200, 300,  //
                                 100, 200, 300,  //
                                 100, 200, 300};
  ApplyMultiFrameFilter(frames.data(), 3, 3, true);
  EXPECT_EQ(frames[0], 300);
  EXPECT_EQ(frames[1], 600);
  EXPECT_EQ(frames[2], 900);
  // A sum past the 32-bit range saturates instead of wrapping.
  std::vector<int32_t> bright = {2000000000, 2000000000};
  ApplyMultiFrameFilter(bright.data(), 1, 2, true);
  EXPECT_EQ(bright[0], INT32_MAX);
}

TEST(MultiFrameFilter, FramesWithoutATotalAreSummedUncorrected) {
  std::vector<int32_t> frames = {0, 0, 5, -5, 7, 9};
  ApplyMultiFrameFilter(frames.data(), 2, 3, true);
  EXPECT_EQ(frames[0], 12);
  EXPECT_EQ(frames[1], 4);
}

TEST(FilterSettings, DefaultsAndTheProcessWideValues) {
  TFilterParameters p;
  p.Width = 9;
  SetFilterParameters(p);
  FilterMode() = 2;
  EXPECT_EQ(FilterParameters().Width, 9);
  SetFilterDefaults();
  const TFilterParameters d = FilterParameters();
  EXPECT_EQ(FilterMode().load(), 0u);
  EXPECT_EQ(d.Width, 3);
  EXPECT_FLOAT_EQ(d.Sensitivity, 2.25f);
  EXPECT_EQ(d.Range, 5);
  EXPECT_FLOAT_EQ(d.Accept, 1.5f);
  EXPECT_EQ(d.Smooth, 10);
  EXPECT_EQ(d.Noise, 200);
}

// The single-frame pass gives the bytes it gave before its median took a sorting network, its
// ratio test came first and its image pass took its medians and width tests from whole rows: a
// digest of its output on smooth scenes with spikes, noise with negative values and a sawtooth,
// as images, a series of images, a binned image and spectra, with the default parameters and
// others.
TEST(AcquiredDataFilter, SingleFrameResultsAreKept) {
  auto image = [](int kind, int w, int h, int images) {
    std::vector<int32_t> v(size_t(w) * h * images);
    std::mt19937 rng(kind + 1);
    for (size_t i = 0; i < v.size(); ++i) {
      const int x = int(i % w), y = int(i / w % h);
      const int dx = x - w * 3 / 5, dy = y - h * 2 / 5, d2 = dx * dx + dy * dy;
      const int s = kind == 0   ? 500 + x * 8 / 10 + y * 3 / 10 + (d2 < 3600 ? 6000 * (3600 - d2) / 3600 : 0) +
                                    int(rng() % 7) - 3
                    : kind == 1 ? int(rng() % 3000)
                                : (x * 7 + y * 3) % 400 + 100;
      v[i] = int32_t(s);
      if (rng() % 211 == 0) v[i] += 20000;
      if (kind == 1 && rng() % 97 == 0) v[i] = -int32_t(rng() % 5000);
    }
    return v;
  };
  // Parameters off the defaults: the narrowest window and a width limit above the unmeasured
  // width (so that every pixel the width test skips counts as narrow), and a wide window.
  TFilterParameters narrow;
  narrow.Width = 1;
  narrow.Range = 1;
  narrow.Accept = 150.0f;
  narrow.Noise = -1;
  narrow.Sensitivity = 1.05f;
  TFilterParameters wide;
  wide.Width = 5;
  wide.Range = 12;
  wide.Accept = 4.0f;
  wide.Noise = 50;
  const TFilterParameters defaults;
  const struct {
    int w, h, images, hbin, vbin;
    bool imageReadMode;
    int kind;
    uint64_t digest;
    const TFilterParameters *parameters = nullptr;
  } cases[] = {
      {512, 512, 1, 1, 1, true, 0, 0x2f45985eec37c639ull},
      {512, 512, 1, 1, 1, true, 1, 0xcba338f1932c9b34ull},
      {512, 512, 1, 1, 1, true, 2, 0xa803a1bc201867d5ull},
      {64, 40, 3, 1, 1, true, 0, 0x4a3350084b9ad194ull},
      {64, 40, 3, 1, 1, true, 1, 0x01fc97e7225b7de8ull},
      {64, 40, 3, 1, 1, true, 2, 0x9f51a8449055d615ull},
      {90, 33, 1, 2, 3, true, 0, 0xcd391915f474acbcull},
      {90, 33, 1, 2, 3, true, 1, 0xdbf1540920ffba56ull},
      {90, 33, 1, 2, 3, true, 2, 0x86f4dac24b5fb4d2ull},
      {200, 7, 2, 1, 1, false, 0, 0xad3e7aed51efda6eull},
      {200, 7, 2, 1, 1, false, 1, 0xc5c5a8c9a9f7a7a1ull},
      {200, 7, 2, 1, 1, false, 2, 0xb6a164495da8fd0bull},
      {512, 512, 1, 1, 1, true, 0, 0x88e099ea5f633ff6ull, &narrow},
      {512, 512, 1, 1, 1, true, 1, 0x40ce17a69f36c468ull, &narrow},
      {512, 512, 1, 1, 1, true, 0, 0xbaf2d2c72f640605ull, &wide},
      {64, 40, 3, 1, 1, true, 2, 0x8978bd700e9aa95dull, &wide},
      {90, 33, 1, 2, 3, true, 1, 0x948f8cc565a4c89bull, &wide},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " x " << c.images << " kind " << c.kind);
    TFilterGeometry g;
    g.Images = uint32_t(c.images);
    g.ImageReadMode = c.imageReadMode;
    g.Regions.push_back(TReadoutRegion{1, c.h * c.vbin, c.w * c.hbin, 1, c.vbin, c.hbin});
    std::vector<int32_t> v = image(c.kind, c.w, c.h, c.images);
    const std::vector<int32_t> before = v;
    ApplySingleFrameFilter(v.data(), uint32_t(v.size()), g, c.parameters ? *c.parameters : defaults);
    EXPECT_NE(v, before) << "the spikes are repaired";
    uint64_t digest = 1469598103934665603ull;
    for (int32_t x : v) digest = (digest ^ uint32_t(x)) * 1099511628211ull;
    EXPECT_EQ(digest, c.digest);
  }
}

// The same on scenes built for the width test's limits: narrow peaks one and two pixels wide,
// tied deviations on exact ramps and plateaus, and values beyond single precision's whole numbers,
// with width limits at whole numbers (where a peak's width can equal the limit), noise floors
// inside the data, the narrowest and wide windows, two regions of one image and a series of odd
// sizes. The digests are those the pass gave before its width test skipped peaks by a bound.
TEST(AcquiredDataFilter, SingleFrameResultsAreKeptAtTheWidthLimits) {
  auto scene = [](int kind, int w, int h, int images) {
    std::vector<int32_t> v(size_t(w) * h * images);
    std::mt19937 rng(kind + 40);
    for (size_t i = 0; i < v.size(); ++i) {
      const int x = int(i % w), y = int(i / w % h);
      int64_t s = 0;
      if (kind == 0) {
        s = 400 + x * 3 + y + int(rng() % 9);
        if (rng() % 37 == 0) s += 300 + int(rng() % 900);  // one pixel wide
      } else if (kind == 1) {
        s = ((w - 1 - x) / 4) * 6 + y * 2;  // plateaus four pixels long on an exact ramp
        if ((x + 3 * y) % 29 == 0) s += 40;
        if ((x + 5 * y) % 31 == 0) s += 60;
      } else {
        s = (int64_t(1) << 30) + int64_t(rng() % 65536) * 513 - int64_t(x) * 1000003;
        if (rng() % 41 == 0) s += int64_t(1) << 27;
      }
      v[i] = int32_t(s);
      // Two pixels wide: the next pixel too.
      if (kind == 0 && rng() % 53 == 0 && i + 1 < v.size()) v[i] += 700, v[i + 1] += 650, ++i;
    }
    return v;
  };
  auto with = [](float accept, int32_t range, int32_t noise, int32_t width) {
    TFilterParameters p;
    p.Accept = accept;
    p.Range = range;
    p.Noise = noise;
    p.Width = width;
    p.Sensitivity = 3.0f;
    return p;
  };
  const std::vector<TReadoutRegion> one = {TReadoutRegion{1, 61, 97, 1, 1, 1}};
  const std::vector<TReadoutRegion> two = {TReadoutRegion{1, 20, 80, 1, 1, 1}, TReadoutRegion{11, 25, 70, 1, 1, 1}};
  const std::vector<TReadoutRegion> series = {TReadoutRegion{1, 31, 45, 1, 1, 1}};
  const struct {
    const std::vector<TReadoutRegion> *regions;
    int w, h, images;
    int kind;
    TFilterParameters parameters;
    uint64_t digest;
  } cases[] = {
      {&one, 97, 61, 1, 0, with(1.0f, 5, 0, 3), 0xf480ca9af7f08c41ull},
      {&one, 97, 61, 1, 0, with(2.0f, 5, 0, 3), 0x24e16947d60579c4ull},
      {&one, 97, 61, 1, 0, with(3.0f, 2, 450, 1), 0x18690a88a686eed0ull},
      {&one, 97, 61, 1, 0, with(2.0f, 1, -100000, 2), 0x40ffcf5fc19f5146ull},
      {&one, 97, 61, 1, 1, with(1.5f, 3, 0, 3), 0x632be022ff1f21abull},
      {&one, 97, 61, 1, 1, with(2.0f, 7, 50, 4), 0x04511cfe7170f44eull},
      {&one, 97, 61, 1, 1, with(4.0f, 9, -1000, 2), 0x85da6cb3711254a4ull},
      {&one, 97, 61, 1, 2, with(2.0f, 5, 0, 3), 0xaf5f1f2bf7a7dff0ull},
      {&one, 97, 61, 1, 2, with(3.0f, 12, INT32_MIN, 2), 0x17cf1e97d49f9631ull},
      {&two, 80, 35, 1, 0, with(2.0f, 5, 0, 3), 0xda79fa9256491886ull},
      {&two, 80, 35, 1, 1, with(3.0f, 3, 10, 1), 0x718a51c3b2a2ca3bull},
      {&series, 45, 31, 2, 0, with(2.0f, 4, 0, 3), 0xb008f3fde56fa928ull},
      {&series, 45, 31, 2, 2, with(1.0f, 21, 0, 3), 0xa7010cd862739227ull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " x " << c.images << " kind " << c.kind << " accept "
                                    << c.parameters.Accept << " range " << c.parameters.Range);
    TFilterGeometry g;
    g.Images = uint32_t(c.images);
    g.ImageReadMode = true;
    g.Regions = *c.regions;
    std::vector<int32_t> v = scene(c.kind, c.w, c.h, c.images);
    const std::vector<int32_t> before = v;
    ApplySingleFrameFilter(v.data(), uint32_t(v.size()), g, c.parameters);
    EXPECT_NE(v, before) << "something is repaired";
    uint64_t digest = 1469598103934665603ull;
    for (int32_t x : v) digest = (digest ^ uint32_t(x)) * 1099511628211ull;
    EXPECT_EQ(digest, c.digest);
  }
}

}  // namespace
}  // namespace qpcam
