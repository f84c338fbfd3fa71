#include "datapath/acquired_data_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "datapath/pixel_kernels.h"

namespace qpcam {

namespace {

std::mutex &ParameterLock() {
  static std::mutex *lock = new std::mutex();
  return *lock;
}

TFilterParameters &StoredParameters() {
  static TFilterParameters *parameters = new TFilterParameters();
  return *parameters;
}

int32_t ToPixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::clamp(value, lo, hi)));
}

int32_t ClampToPixel(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The fifth smallest of nine values (a nineteen-exchange network, in registers).
int32_t Median9(std::array<int32_t, 9> p) {
  auto order = [&p](int a, int b) {
    const int32_t lo = std::min(p[a], p[b]), hi = std::max(p[a], p[b]);
    p[a] = lo;
    p[b] = hi;
  };
  order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7), order(1, 2), order(4, 5);
  order(7, 8), order(0, 3), order(5, 8), order(4, 7), order(3, 6), order(1, 4), order(2, 5), order(4, 7);
  order(4, 2), order(6, 4), order(4, 2);
  return p[4];
}

// A deviation from the chord through (s, v[s]) and (e, v[e]). Positions are taken relative to s,
// which keeps single precision exact for the long buffers of a series.
struct TChord {
  const int32_t *v;
  int64_t s;
  float base;
  float slope;
  TChord(const int32_t *values, int64_t start, int64_t end)
      : v(values), s(start), base(static_cast<float>(values[start])),
        slope((static_cast<float>(values[end]) - static_cast<float>(values[start])) / static_cast<float>(end - start)) {}
  float Deviation(int64_t i) const {
    return static_cast<float>(v[i]) - base - static_cast<float>(i - s) * slope;
  }
};

float MaxChordDeviationAt(const int32_t *values, int64_t s, int64_t e) {
  if (s >= e || e == s + 1) return 0.0f;
  const TChord chord(values, s, e);
  float kept = 0.0f;
  for (int64_t i = s; i <= e; ++i) {
    const float dev = chord.Deviation(i);
    if (std::fabs(dev) > std::fabs(kept)) kept = dev;
  }
  return kept;
}

float HalfDeviationWidthAt(const int32_t *values, int64_t lo, int64_t hi) {
  if (hi < lo) std::swap(lo, hi);
  if (lo == hi || hi == lo + 1) return 0.0f;
  const float half = 0.5f * MaxChordDeviationAt(values, lo, hi);
  const TChord chord(values, lo, hi);
  const float limit = std::fabs(half);
  // Flank positions are measured from lo; a flank that does not stop (or meets an equal
  // neighbour) counts as position 0 of the buffer, as in the absolute form.
  const float none = -static_cast<float>(lo);
  float left = none, right = none;
  for (int64_t i = lo; i <= hi; ++i) {
    const float cur = chord.Deviation(i);
    if (std::fabs(cur) <= limit) continue;
    const float prev = i == lo ? 0.0f : chord.Deviation(i - 1);
    if (cur != prev) left = static_cast<float>(i - lo) - std::fabs(half - cur) / std::fabs(cur - prev);
    break;
  }
  for (int64_t j = hi; j >= lo; --j) {
    const float cur = chord.Deviation(j);
    if (std::fabs(cur) <= limit) continue;
    const float prev = j == hi ? 0.0f : chord.Deviation(j + 1);
    if (cur != prev) right = static_cast<float>(j - lo) + std::fabs(half - cur) / std::fabs(cur - prev);
    break;
  }
  return std::fabs(right - left);
}

// Where the largest deviation from the chord over lo .. hi lies (the first of equal ones).
int64_t PeakAt(const int32_t *values, int64_t lo, int64_t hi) {
  if (hi <= lo + 1) return lo;
  const TChord chord(values, lo, hi);
  int64_t at = lo;
  float kept = 0.0f;
  for (int64_t i = lo; i <= hi; ++i) {
    const float dev = std::fabs(chord.Deviation(i));
    if (dev > kept) kept = dev, at = i;
  }
  return at;
}

// One image of the buffer: every access of the passes is checked against it.
struct TImage {
  int32_t *out;
  int32_t *a;   // working copy, repairs included
  int32_t *bg;  // background-subtracted values
  int64_t begin;
  int64_t end;  // one past the image
  bool Inside(int64_t i) const { return i >= begin && i < end; }
};

// Where a region's pixels lie in its image: rows of binned columns one after another, the regions
// in list order. A full-width unbinned region from the first row is the detector's own layout
// (row y, column x at y x width + x); binned and narrower regions keep their pixels too.
struct TBlock {
  int64_t base;    // offset in the image
  int64_t width;   // binned columns
  int64_t height;  // binned rows
  int64_t At(int64_t row, int64_t column) const { return base + row * width + column; }
};

void Blocks(const TFilterGeometry &g, std::vector<TBlock> &blocks) {
  blocks.clear();
  int64_t base = 0;
  for (const TReadoutRegion &r : g.Regions) {
    const int64_t hbin = std::max(1, r.HBin), vbin = std::max(1, r.VBin);
    const int64_t width = r.Right >= r.Left ? (int64_t(r.Right) - r.Left + 1) / hbin : 0;
    const int64_t height = r.Top >= r.Bottom ? (int64_t(r.Top) - r.Bottom + 1) / vbin : 0;
    blocks.push_back({base, width, height});
    base += width * height;
  }
}

// The spline through four knots of one row repairs width pixels about column c; nothing when a
// knot or a repaired pixel lies outside the row.
void RepairRow(const TImage &im, const TBlock &b, int64_t row, int64_t c, int32_t width) {
  const int64_t offsets[4] = {width >= 2 ? -width : -2, width >= 2 ? -width + 1 : -1, width >= 2 ? width - 1 : 1,
                              width >= 2 ? width : 2};
  const int64_t first = c - width / 2;
  if (row < 0 || row >= b.height || c + offsets[0] < 0 || c + offsets[3] >= b.width || first < 0 ||
      first + width - 1 >= b.width)
    return;
  for (int64_t o : offsets)
    if (!im.Inside(im.begin + b.At(row, c + o))) return;
  if (!im.Inside(im.begin + b.At(row, first)) || !im.Inside(im.begin + b.At(row, first + width - 1))) return;
  float x[4], y[4], bb[4], cc[4], d[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = static_cast<float>(c + offsets[k]);
    y[k] = static_cast<float>(im.a[im.begin + b.At(row, c + offsets[k])]);
  }
  CubicSplineCoefficients(4, x, y, bb, cc, d);
  // A repair stays inside the range of the values it was made from.
  const float lowest = *std::min_element(y, y + 4), highest = *std::max_element(y, y + 4);
  for (int32_t j = 0; j < width; ++j) {
    const int64_t u = first + j;
    const float spline = EvaluateCubicSpline(4, x, y, bb, cc, d, static_cast<float>(u));
    const int32_t value = ToPixel(std::clamp(spline, lowest, highest));
    const int64_t at = im.begin + b.At(row, u);
    im.out[at] = value;
    im.a[at] = value;
  }
}

// The ratio test of a pixel's value against the median of its neighbourhood.
bool AboveRatio(float value, float median, const TFilterParameters &p) {
  return median == 0.0f ? value != 0.0f : std::fabs(value / median) > p.Sensitivity;
}

// The background window about column c of a row, cut to its row and its image.
struct TWindow {
  int64_t lo, hi;
};
TWindow WindowAt(const TImage &im, const TBlock &b, int64_t row, int64_t c, const TFilterParameters &p) {
  const int64_t i = im.begin + b.At(row, c);
  const int64_t rowStart = im.begin + b.At(row, 0), rowEnd = rowStart + b.width - 1;
  return {std::max({im.begin, rowStart, i - p.Range}), std::min({im.end - 1, rowEnd, i + p.Range})};
}

// The width of a pixel the peak-width test does not measure.
constexpr float kUnmeasuredWidth = 100.0f;

// The peak-width test of the pixel at column c of a row, measured inside the row; peak answers
// whether the window's largest deviation from its chord lies at the pixel (computed when null).
// It reads only the background, which the spike passes never change.
bool Narrow(const TImage &im, const TBlock &b, int64_t row, int64_t c, const TFilterParameters &p, const bool *peak) {
  const int64_t i = im.begin + b.At(row, c);
  float width = kUnmeasuredWidth;
  if (c > p.Range && im.bg[i] > p.Noise) {
    const TWindow w = WindowAt(im, b, row, c, p);
    // The narrow feature of the window must be this pixel: the neighbours of a spike see its
    // width in their windows too.
    if (peak ? *peak : PeakAt(im.bg, w.lo, w.hi) == i) width = HalfDeviationWidthAt(im.bg, w.lo, w.hi);
  }
  return width < p.Accept;
}

// The ratio and peak-width tests of the pixel at column c of a row against the median of its
// neighbourhood.
bool IsSpike(const TImage &im, const TBlock &b, int64_t row, int64_t c, float median, const TFilterParameters &p) {
  // The ratio alone decides when it holds; the width test is the costly one.
  return AboveRatio(static_cast<float>(im.a[im.begin + b.At(row, c)]), median, p) || Narrow(im, b, row, c, p, nullptr);
}

void BackgroundPass(const TImage &im, const std::vector<TBlock> &blocks, const TFilterParameters &p) {
  const TPixelKernels &k = PixelKernels();
  for (const TBlock &b : blocks) {
    if (b.width == 0) continue;
    // The level of a row is its minimum over the window of the row's last column.
    const int64_t last = b.width - 1;
    int64_t w0, w1;
    if (last <= p.Smooth) {
      w0 = 0, w1 = p.Smooth - 1;
    } else if (last > b.width - p.Smooth) {
      w0 = b.width - p.Smooth, w1 = b.width - 1;
    } else {
      w0 = last - p.Smooth - 1, w1 = last + p.Smooth - 1;
    }
    w0 = std::max<int64_t>(w0, 0);
    w1 = std::min<int64_t>(w1, b.width - 1);
    for (int64_t row = 0; row < b.height; ++row) {
      float m = 1e34f;
      for (int64_t x = w0; x <= w1; ++x)
        if (im.Inside(im.begin + b.At(row, x))) m = std::min(m, static_cast<float>(im.a[im.begin + b.At(row, x)]));
      if (m == 1e34f) m = 0.0f;  // no pixel of the window lies in the image
      // m is the float of a 32-bit value, a whole number: the difference is exact in integers.
      const int64_t level = static_cast<int64_t>(m);
      const int64_t rowStart = im.begin + b.At(row, 0);
      if (im.Inside(rowStart) && im.Inside(rowStart + b.width - 1) && b.width <= std::numeric_limits<int32_t>::max() &&
          level <= std::numeric_limits<int32_t>::max()) {
        k.subtractLevel(im.a + rowStart, im.bg + rowStart, int32_t(b.width), int32_t(level));
        continue;
      }
      for (int64_t x = 0; x < b.width; ++x) {
        const int64_t at = im.begin + b.At(row, x);
        if (im.Inside(at)) im.bg[at] = ClampToPixel(int64_t{im.a[at]} - level);
      }
    }
  }
}

// The verdicts of a block inside its image, worked out row by row before the column-by-column
// pass and kept column by column, as the pass reads them. A pixel's verdict holds until a repair
// changes one of its nine values (its median and its ratio test may change); the width test
// reads only the background, which no repair changes: kNarrow keeps its answer (a pixel without
// kSpike was measured and found wide; one whose ratio test held was not measured). Few pixels have
// a verdict: the pass finds
// them a word at a time, clearing each as it reads it, and nothing marks a pixel the pass has
// passed, so that every verdict is zero again when the pass is done.
struct TBlockVerdicts {
  static constexpr uint8_t kSpike = 1, kStale = 2, kNarrow = 4;
  std::vector<uint8_t> flags;   // column c, row r at c x height + r
  std::vector<uint8_t> above;   // a row's ratio tests
  std::vector<uint8_t> narrow;  // a row's windows whose width may lie below the limit
  uint8_t &At(const TBlock &b, int64_t row, int64_t c) { return flags[size_t(c * b.height + row)]; }
};

uint64_t Word(const uint8_t *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The first nonzero byte of a word that is not zero (bytes in address order).
int64_t FirstByte(uint64_t word) { return __builtin_ctzll(word) / 8; }

void WorkOutVerdicts(const TImage &im, const TBlock &b, const TFilterParameters &p, TBlockVerdicts &v) {
  // Whole words past the last verdict, zero like every verdict between passes.
  const size_t cells = size_t(b.width * b.height);
  if (v.flags.size() < cells + 8) v.flags.resize(cells + 8, 0);
  v.above.assign(size_t(b.width) + 8, 0);
  v.narrow.assign(size_t(b.width) + 8, 0);
  const TPixelKernels &k = PixelKernels();
  const int64_t R = p.Range, W = p.Width, end = b.width - W;
  // The windows that lie whole inside their row are tested side by side; the columns from
  // cutFrom on have windows cut by the row's end.
  const bool sideBySide = R >= 1 && R <= 1024 && b.width > 2 * R;
  const int64_t cutFrom = sideBySide ? std::min(end, b.width - R) : W;
  // Only the few columns whose ratio test holds or whose width may lie below the limit are looked
  // at, unless a pixel the width test does not measure counts as narrow too: then the windows
  // measured are told apart from the rest, with no bound.
  const bool unmeasuredNarrow = kUnmeasuredWidth < p.Accept;
  const float bound = unmeasuredNarrow ? std::numeric_limits<float>::infinity() : p.Accept;
  for (int64_t row = 1; row + 1 < b.height; ++row) {
    const int32_t *line = im.a + im.begin + b.At(row, 0);
    k.ratioRow(line - b.width, line, line + b.width, int32_t(b.width), p.Sensitivity, v.above.data());
    // Columns R + 1 on: the width test skips the column at R.
    if (sideBySide && b.width - 2 * R > 1)
      k.narrowPeaks(im.bg + im.begin + b.At(row, 1), int32_t(b.width - 2 * R - 1), int32_t(R), p.Noise, bound,
                    v.narrow.data() + R + 1);
    if (unmeasuredNarrow) {
      for (int64_t c = W; c < cutFrom; ++c) {
        const int64_t i = im.begin + b.At(row, c);
        if (v.above[size_t(c)] != 0)
          v.At(b, row, c) = TBlockVerdicts::kSpike;
        else if (v.narrow[size_t(c)] == 0 || HalfDeviationWidthAt(im.bg, i - R, i + R) < p.Accept)
          v.At(b, row, c) = TBlockVerdicts::kSpike | TBlockVerdicts::kNarrow;
      }
    } else {
      for (int64_t c0 = W; c0 < cutFrom; c0 += 8) {
        uint64_t word = Word(v.above.data() + c0) | Word(v.narrow.data() + c0);
        if (cutFrom - c0 < 8) word &= (uint64_t{1} << (8 * (cutFrom - c0))) - 1;
        while (word != 0) {
          const int64_t byte = FirstByte(word);
          word &= ~(uint64_t{0xFF} << (8 * byte));
          const int64_t c = c0 + byte, i = im.begin + b.At(row, c);
          if (v.above[size_t(c)] != 0)
            v.At(b, row, c) = TBlockVerdicts::kSpike;
          else if (HalfDeviationWidthAt(im.bg, i - R, i + R) < p.Accept)
            v.At(b, row, c) = TBlockVerdicts::kSpike | TBlockVerdicts::kNarrow;
        }
      }
    }
    for (int64_t c = std::max(W, cutFrom); c < end; ++c) {
      if (v.above[size_t(c)] != 0)
        v.At(b, row, c) = TBlockVerdicts::kSpike;
      else if (Narrow(im, b, row, c, p, nullptr))
        v.At(b, row, c) = TBlockVerdicts::kSpike | TBlockVerdicts::kNarrow;
    }
  }
}

// After a repair about column c of a row: the pixels whose neighbourhoods include a repaired one,
// of those the pass has still to reach (rows 1 .. height - 2 of columns W .. width - W - 1, after
// this one).
void MarkStale(const TBlock &b, int64_t row, int64_t c, int32_t W, TBlockVerdicts &v) {
  const int64_t first = c - W / 2;
  for (int64_t x = c; x <= std::min<int64_t>(first + W, b.width - 1 - W); ++x)
    for (int64_t y = std::max<int64_t>(x == c ? row + 1 : row - 2, 1); y <= std::min(row + 2, b.height - 2); ++y)
      v.At(b, y, x) |= TBlockVerdicts::kStale;
}

// Image read mode: every pixel but the W columns at each end of a row and the first and last row,
// columns outer, rows inner; a spike repairs its row and both neighbours.
void ImageSpikePass(const TImage &im, const std::vector<TBlock> &blocks, const TFilterParameters &p,
                    TBlockVerdicts &verdicts) {
  const int32_t W = p.Width;
  for (const TBlock &b : blocks) {
    // A block inside its image needs no check of each neighbour.
    const bool whole = b.width > 0 && b.height > 0 && im.Inside(im.begin + b.base) &&
                       im.Inside(im.begin + b.At(b.height - 1, b.width - 1));
    const bool tested = whole && W >= 1 && b.width - W > W && b.height > 2;
    if (tested) {
      WorkOutVerdicts(im, b, p, verdicts);
      // The pixels with a verdict in the pass's order; a repair may mark pixels further on in the
      // word at hand, so the word is read again after each.
      uint8_t *flags = verdicts.flags.data();
      const size_t cells = size_t(b.width * b.height);
      for (size_t w = 0; w < cells; w += 8) {
        for (uint64_t word = Word(flags + w); word != 0; word = Word(flags + w)) {
          const size_t at = w + size_t(FirstByte(word));
          const uint8_t verdict = flags[at];
          flags[at] = 0;
          const int64_t c = int64_t(at) / b.height, row = int64_t(at) % b.height;
          bool spike = (verdict & TBlockVerdicts::kSpike) != 0;
          if (verdict & TBlockVerdicts::kStale) {
            // The ratio test again; the width test's answer stands where it was measured.
            const int32_t *up = im.a + im.begin + b.At(row - 1, c - 1), *mid = up + b.width, *down = mid + b.width;
            const float median =
                static_cast<float>(Median9({up[0], up[1], up[2], mid[0], mid[1], mid[2], down[0], down[1], down[2]}));
            spike = AboveRatio(static_cast<float>(mid[1]), median, p) || (verdict & TBlockVerdicts::kNarrow) != 0 ||
                    (spike && Narrow(im, b, row, c, p, nullptr));
          }
          if (spike) {
            for (int dy = -1; dy <= 1; ++dy) RepairRow(im, b, row + dy, c, W);
            MarkStale(b, row, c, W, verdicts);
          }
        }
      }
      continue;
    }
    for (int64_t c = W; c < b.width - W; ++c) {
      for (int64_t row = 1; row < b.height - 1; ++row) {
        int32_t n[9];
        if (whole) {
          const int32_t *up = im.a + im.begin + b.At(row - 1, c - 1), *mid = up + b.width, *down = mid + b.width;
          const float median = static_cast<float>(
              Median9({up[0], up[1], up[2], mid[0], mid[1], mid[2], down[0], down[1], down[2]}));
          if (IsSpike(im, b, row, c, median, p))
            for (int dy = -1; dy <= 1; ++dy) RepairRow(im, b, row + dy, c, W);
          continue;
        }
        bool inside = true;
        for (int dy = -1, k = 0; dy <= 1 && inside; ++dy)
          for (int dx = -1; dx <= 1; ++dx, ++k) {
            const int64_t at = im.begin + b.At(row + dy, c + dx);
            if (!im.Inside(at)) {
              inside = false;
              break;
            }
            n[k] = im.a[at];
          }
        if (!inside) continue;
        // The median of the values taken as floats is the float of their median: the conversion
        // keeps their order.
        if (!IsSpike(im, b, row, c, static_cast<float>(Median9({n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]})), p))
          continue;
        for (int dy = -1; dy <= 1; ++dy) RepairRow(im, b, row + dy, c, W);
      }
    }
  }
}

// The pass's working memory, kept by each thread for its next pass up to kKeptBytes, so that
// repeated reads do not fault fresh pages in each time.
struct TScratch {
  static constexpr size_t kKeptBytes = size_t{64} << 20;
  std::vector<int32_t> a, bg;
  std::vector<TBlock> blocks;
  TBlockVerdicts verdicts;
  void Trim() {
    const size_t bytes = (a.capacity() + bg.capacity()) * sizeof(int32_t) + verdicts.flags.capacity();
    if (bytes > kKeptBytes) *this = TScratch{};
  }
};

TScratch &Scratch() {
  thread_local TScratch scratch;
  return scratch;
}

// A spike of a spectrum row from the nearest two pixels on each side that are not spikes: the
// spline through them, kept inside their range. Nothing when a side has no such pixel in the row.
void RepairSpike(const TImage &im, const TBlock &b, int64_t row, int64_t c, const std::vector<char> &spike) {
  int64_t knots[4];
  int found = 0;
  for (int64_t u = c - 1; u >= 0 && found < 2; --u)
    if (im.Inside(im.begin + b.At(row, u)) && !spike[size_t(row * b.width + u)]) knots[1 - found++] = u;
  if (found < 2) return;
  for (int64_t u = c + 1; u < b.width && found < 4; ++u)
    if (im.Inside(im.begin + b.At(row, u)) && !spike[size_t(row * b.width + u)]) knots[found++] = u;
  if (found < 4) return;
  float x[4], y[4], bb[4], cc[4], d[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = static_cast<float>(knots[k] - c);
    y[k] = static_cast<float>(im.a[im.begin + b.At(row, knots[k])]);
  }
  CubicSplineCoefficients(4, x, y, bb, cc, d);
  const float lowest = *std::min_element(y, y + 4), highest = *std::max_element(y, y + 4);
  const int64_t at = im.begin + b.At(row, c);
  im.out[at] = ToPixel(std::clamp(EvaluateCubicSpline(4, x, y, bb, cc, d, 0.0f), lowest, highest));
}

// The other read modes: each region's rows are spectra; the median is that of five neighbours.
// Every pixel is judged on the values as read, then only the spikes are repaired, each from
// neighbours that are not spikes themselves.
void SpectrumSpikePass(const TImage &im, const std::vector<TBlock> &blocks, const TFilterParameters &p) {
  const int32_t W = p.Width;
  for (const TBlock &b : blocks) {
    std::vector<char> spike(size_t(b.width * b.height), 0);
    for (int64_t row = 0; row < b.height; ++row) {
      for (int64_t c = W; c < b.width - W; ++c) {
        if (c - 2 < 0 || c + 2 >= b.width) continue;
        const int64_t i = im.begin + b.At(row, c);
        if (!im.Inside(i - 2) || !im.Inside(i + 2)) continue;
        std::array<float, 5> n{};
        for (int k = 0; k < 5; ++k) n[k] = static_cast<float>(im.a[i - 2 + k]);
        std::sort(n.begin(), n.end());
        if (IsSpike(im, b, row, c, n[2], p)) spike[size_t(row * b.width + c)] = 1;
      }
    }
    for (int64_t row = 0; row < b.height; ++row)
      for (int64_t c = 0; c < b.width; ++c)
        if (spike[size_t(row * b.width + c)]) RepairSpike(im, b, row, c, spike);
  }
}

}  // namespace

std::atomic<uint32_t> &FilterMode() {
  static std::atomic<uint32_t> *mode = new std::atomic<uint32_t>(0);
  return *mode;
}

TFilterParameters FilterParameters() {
  std::lock_guard<std::mutex> lock(ParameterLock());
  return StoredParameters();
}

void SetFilterParameters(const TFilterParameters &parameters) {
  std::lock_guard<std::mutex> lock(ParameterLock());
  StoredParameters() = parameters;
}

void SetFilterDefaults() {
  FilterMode() = 0;
  SetFilterParameters(TFilterParameters{});
}

TFilterGeometry FilterGeometryOf(const TCameraState &state) {
  TFilterGeometry g;
  const uint8_t mode = state.AcquisitionMode;
  if (mode == 3 || mode == 9 || (mode == 6 && state.AcquisitionModeKind == 1)) g.Images = state.NumberKinetics;
  if (g.Images == 0) g.Images = 1;
  g.ImageReadMode = state.ReadMode == 4;
  g.Regions.assign(state.ReadoutRegions.begin(), state.ReadoutRegions.end());
  return g;
}

void ApplySingleFrameFilter(int32_t *pixels, uint32_t count, const TFilterGeometry &g, const TFilterParameters &p) {
  if (!pixels || count == 0) return;
  const uint32_t images = std::max<uint32_t>(1, g.Images);
  const int64_t P = count / images;
  if (P == 0) return;
  TScratch &scratch = Scratch();
  // The image pass reads its own repairs back, so it works on the pixels themselves; the spectrum
  // pass judges every pixel on the values as read.
  int32_t *working = pixels;
  if (!g.ImageReadMode) {
    scratch.a.assign(pixels, pixels + count);
    working = scratch.a.data();
  }
  Blocks(g, scratch.blocks);
  const std::vector<TBlock> &blocks = scratch.blocks;
  // The background pass writes every pixel of the blocks inside an image; the rest is zero.
  scratch.bg.resize(count);
  const int64_t covered = blocks.empty() ? 0 : std::min(P, blocks.back().base + blocks.back().width * blocks.back().height);
  for (uint32_t k = 0; k < images; ++k) std::fill_n(scratch.bg.data() + k * P + covered, P - covered, 0);
  std::fill(scratch.bg.data() + images * P, scratch.bg.data() + count, 0);
  for (uint32_t k = 0; k < images; ++k) {
    const TImage im{pixels, working, scratch.bg.data(), k * P, (k + 1) * P};
    BackgroundPass(im, blocks, p);
    if (g.ImageReadMode)
      ImageSpikePass(im, blocks, p, scratch.verdicts);
    else
      SpectrumSpikePass(im, blocks, p);
  }
  scratch.Trim();
}

void ApplyMultiFrameFilter(int32_t *frames, uint32_t P, uint32_t n, bool converted) {
  if (!frames || P == 0 || n == 0) return;
  std::vector<int64_t> sum(P, 0);
  for (uint32_t k = 1; k < n; ++k) {
    int32_t *R = frames + static_cast<size_t>(k - 1) * P;
    int32_t *C = frames + static_cast<size_t>(k) * P;
    int64_t sumR = 0, sumC = 0;
    for (uint32_t j = 0; j < P; ++j) {
      sumR += R[j];
      sumC += C[j];
    }
    const double ratio = static_cast<double>(sumR) / static_cast<double>(sumC);
    // Frames without a positive total cannot be scaled to each other: they are summed uncorrected.
    const bool comparable = sumC != 0 && std::isfinite(ratio) && ratio > 0.0;
    for (uint32_t j = 0; j < P; ++j) {
      if (comparable) {
        const int32_t s = ToPixel(static_cast<double>(C[j]) * ratio);
        const double m = R[j] < s ? R[j] : C[j];
        const double tolerance = std::sqrt(std::fabs(m + 25.0));
        if (std::fabs(static_cast<double>(R[j]) - s) > tolerance) {
          if (R[j] > s)
            R[j] = s;
          else
            C[j] = ToPixel(static_cast<double>(R[j]) / ratio);
        }
      }
      sum[j] += R[j];
    }
  }
  if (!converted) return;
  const int32_t *last = frames + static_cast<size_t>(n - 1) * P;
  for (uint32_t j = 0; j < P; ++j) {
    const int64_t total = sum[j] + last[j];
    frames[j] = ClampToPixel(total);
  }
}

void CubicSplineCoefficients(int n, const float *x, const float *y, float *b, float *c, float *d) {
  if (n < 4) return;
  auto twice = [](float v) { return static_cast<float>(2.0 * v); };
  auto thrice = [](float v) { return static_cast<float>(3.0 * v); };
  d[0] = x[1] - x[0];
  c[1] = (y[1] - y[0]) / d[0];
  for (int i = 1; i <= n - 2; ++i) {
    d[i] = x[i + 1] - x[i];
    b[i] = twice(d[i - 1] + d[i]);
    c[i + 1] = (y[i + 1] - y[i]) / d[i];
    c[i] = c[i + 1] - c[i];
  }
  b[0] = -d[0];
  b[n - 1] = -d[n - 2];
  c[0] = c[2] / (x[3] - x[1]) - c[1] / (x[2] - x[0]);
  c[n - 1] = c[n - 2] / (x[n - 1] - x[n - 3]) - c[n - 3] / (x[n - 2] - x[n - 4]);
  c[0] = c[0] * d[0] * d[0] / (x[3] - x[0]);
  c[n - 1] = -c[n - 1] * d[n - 2] * d[n - 2] / (x[n - 1] - x[n - 4]);
  for (int i = 1; i <= n - 1; ++i) {
    const float t = d[i - 1] / b[i - 1];
    b[i] = b[i] - t * d[i - 1];
    c[i] = c[i] - t * c[i - 1];
  }
  c[n - 1] = c[n - 1] / b[n - 1];
  for (int i = n - 2; i >= 0; --i) c[i] = (c[i] - d[i] * c[i + 1]) / b[i];
  b[n - 1] = (y[n - 1] - y[n - 2]) / d[n - 2] + d[n - 2] * (c[n - 2] + twice(c[n - 1]));
  for (int i = 0; i <= n - 2; ++i) {
    b[i] = (y[i + 1] - y[i]) / d[i] - d[i] * (c[i + 1] + twice(c[i]));
    d[i] = (c[i + 1] - c[i]) / d[i];
    c[i] = thrice(c[i]);
  }
  c[n - 1] = thrice(c[n - 1]);
  d[n - 1] = d[n - 2];
}

float EvaluateCubicSpline(int n, const float *x, const float *y, const float *b, const float *c, const float *d,
                          float u) {
  int i = 1;
  while (i < n - 1 && u > x[i]) ++i;
  const float t = u - x[i - 1];
  return ((d[i - 1] * t + c[i - 1]) * t + b[i - 1]) * t + y[i - 1];
}

float MaxChordDeviation(const int32_t *values, int32_t start, int32_t end) {
  return MaxChordDeviationAt(values, start, end);
}

float HalfDeviationWidth(const int32_t *values, float a, float b) {
  return HalfDeviationWidthAt(values, static_cast<int64_t>(a), static_cast<int64_t>(b));
}

}  // namespace qpcam
