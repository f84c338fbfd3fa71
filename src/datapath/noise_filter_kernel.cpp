#include "datapath/noise_filter_kernel.h"

#include "datapath/pixel_kernels.h"

// The per-pixel loops are the live path's cost: let the compiler work them hard whatever the build.
#pragma GCC optimize("O3")

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kBlock = 10;
constexpr uint32_t kBlockPixels = kBlock * kBlock;
constexpr uint32_t kMaxRegion = 600;  // the estimate's largest region, in pixels a side

template <class L>
inline void Order(L &a, L &b) {
  const L lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

template <class L>
inline L MedianOf4(L a, L b, L c, L d) {
  return std::min(std::max(std::min(a, b), std::min(c, d)), std::min(std::max(a, b), std::max(c, d)));
}

// The third smallest of six: a sorting network of twelve compare-exchanges.
template <class L>
inline L MedianOf6(L *p) {
  Order(p[0], p[5]);
  Order(p[1], p[3]);
  Order(p[2], p[4]);
  Order(p[1], p[2]);
  Order(p[3], p[4]);
  Order(p[0], p[3]);
  Order(p[2], p[5]);
  Order(p[0], p[1]);
  Order(p[2], p[3]);
  Order(p[4], p[5]);
  Order(p[1], p[2]);
  Order(p[3], p[4]);
  return p[2];
}

// The fifth smallest of nine: the nineteen-exchange median network.
template <class L>
inline L MedianOf9(L *p) {
  Order(p[1], p[2]);
  Order(p[4], p[5]);
  Order(p[7], p[8]);
  Order(p[0], p[1]);
  Order(p[3], p[4]);
  Order(p[6], p[7]);
  Order(p[1], p[2]);
  Order(p[4], p[5]);
  Order(p[7], p[8]);
  Order(p[0], p[3]);
  Order(p[5], p[8]);
  Order(p[4], p[7]);
  Order(p[3], p[6]);
  Order(p[1], p[4]);
  Order(p[2], p[5]);
  Order(p[4], p[7]);
  Order(p[4], p[2]);
  Order(p[6], p[4]);
  Order(p[4], p[2]);
  return p[4];
}

// The interquartile spread compares as unsigned 32-bit values in every variant.
template <uint32_t N>
inline uint32_t Spread(const uint32_t *v) {
  uint32_t s[N];
  std::memcpy(s, v, sizeof s);
  if constexpr (N == 9) {
    PartialSort(s, 9, 3);
    return s[6] - s[1];
  } else {
    std::sort(s, s + N);
    return N == 4 ? s[2] - s[0] : s[3] - s[0];
  }
}

// Exact for |x| < 2^51 in the default rounding mode (ties to even), without a library call.
inline double RoundToEven(double d) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  return d >= 0 ? (d + kShift) - kShift : (d - kShift) + kShift;
}

template <class T>
using LevelOf = typename NoiseFilterKernel<T>::Level;

// What the level computation needs besides the neighbourhood.
struct LevelInputs {
  float t;
  uint32_t baseline;
  float estimate;
  uint32_t fixedLevel;  // mode 2: the level does not depend on the neighbourhood
};

template <class L, int kMode>
inline L ComputeLevel(L median, uint32_t spread, const LevelInputs &in) {
  if (in.t < 2.0f) return median;
  if constexpr (kMode == 1) {
    if (in.baseline > 0) {
      const L diff = static_cast<L>(static_cast<uint32_t>(median) - in.baseline);
      return static_cast<L>(RoundLow32(static_cast<float>(diff) * in.t + static_cast<float>(in.baseline)));
    }
    return static_cast<L>(RoundLow32((static_cast<float>(median) - in.estimate) * in.t + in.estimate));
  } else if constexpr (kMode == 2) {
    return static_cast<L>(in.fixedLevel);
  } else if constexpr (kMode == 3) {
    return static_cast<L>(RoundLow32(static_cast<float>(spread) * 0.5f * in.t + static_cast<float>(median)));
  } else {
    return static_cast<L>(RoundLow32(in.t * in.estimate + static_cast<float>(median)));
  }
}

// One pixel whose neighbourhood holds N values (4 corners, 6 borders, 9 inside); `need` of them
// must lie below the level for modes 2 to 4. Returns the pixel's new value.
template <class T, int kMode, uint32_t N>
inline T Decide(T value, LevelOf<T> *v, const LevelInputs &in) {
  using L = LevelOf<T>;
  uint32_t spread = 0;
  if constexpr (kMode == 3) {
    uint32_t u[N];
    for (uint32_t i = 0; i < N; ++i) u[i] = static_cast<uint32_t>(v[i]);
    spread = Spread<N>(u);
  }
  L below[N];
  std::memcpy(below, v, sizeof below);
  L median;
  if constexpr (N == 4) {
    median = MedianOf4(v[0], v[1], v[2], v[3]);
  } else if constexpr (N == 6) {
    median = MedianOf6(v);
  } else {
    median = MedianOf9(v);
  }
  const L level = ComputeLevel<L, kMode>(median, spread, in);
  const L center = static_cast<L>(value);
  if (!(center > level)) return value;
  if constexpr (kMode != 1) {
    constexpr uint32_t need = N == 4 ? 2 : (N == 6 ? 4 : 6);
    uint32_t count = 0;
    for (uint32_t i = 0; i < N; ++i) count += level > below[i] ? 1 : 0;
    if (count < need) return value;
  }
  return static_cast<T>(median);
}

// The new value of pixel c of a row from the rows around it: up is null on the first row, down
// on the last (in place: the row itself with the pixels before c already replaced).
template <class T, int kMode>
inline T DecideAtRows(const T *up, const T *row, const T *down, int32_t width, int32_t c, const LevelInputs &in) {
  using L = LevelOf<T>;
  // Border rows take rows r, r+1 (r-1, r on the last row); inner rows r-1 .. r+1; columns alike.
  const int32_t c0 = c == 0 ? 0 : c - 1, cols = (c == 0 || c == width - 1) ? 2 : 3;
  L v[9];
  uint32_t n = 0;
  for (const T *p : {up, row, down}) {
    if (!p) continue;
    for (int32_t dc = 0; dc < cols; ++dc) v[n++] = static_cast<L>(p[c0 + dc]);
  }
  const T value = row[c];
  if (n == 9) return Decide<T, kMode, 9>(value, v, in);
  if (n == 6) return Decide<T, kMode, 6>(value, v, in);
  return Decide<T, kMode, 4>(value, v, in);
}

// The same for pixel (r, c) of a whole image.
template <class T, int kMode>
inline T DecideAt(const T *src, int32_t width, int32_t height, int32_t r, int32_t c, const LevelInputs &in) {
  const size_t w = static_cast<size_t>(width);
  const T *row = src + static_cast<size_t>(r) * w;
  return DecideAtRows<T, kMode>(r > 0 ? row - w : nullptr, row, r + 1 < height ? row + w : nullptr, width, c, in);
}

// Every pixel in order, one at a time.
template <class T, int kMode, bool kInPlace>
void FilterRows(const T *input, T *output, int32_t width, int32_t height, const LevelInputs &in) {
  const T *src = kInPlace ? output : input;
  const size_t w = static_cast<size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    T *out = output + static_cast<size_t>(r) * w;
    for (int32_t c = 0; c < width; ++c) {
      const T result = DecideAt<T, kMode>(src, width, height, r, c, in);
      if (!kInPlace || result != out[c]) out[c] = result;
    }
  }
}

// One row in place, from the final row above and the unfiltered row below (either null at the
// image's edge). The inner pixels of an inner row of three or more columns go through the row
// kernel, which works each one out as if its left neighbour were unreplaced; only a pixel whose
// left neighbour was replaced is worked out again. Replacements are rare, so nearly every pixel
// takes the row kernel's result.
template <class T, int kMode>
void FilterRow(const T *up, T *row, const T *down, int32_t width, const LevelInputs &in, const TRowLevel &rowLevel,
               T *scratch, const TPixelKernels &k) {
  if (!up || !down || width < 3) {
    for (int32_t c = 0; c < width; ++c) {
      const T result = DecideAtRows<T, kMode>(up, row, down, width, c, in);
      if (result != row[c]) row[c] = result;
    }
    return;
  }
  const int32_t last = width - 1;
  const T first = DecideAtRows<T, kMode>(up, row, down, width, 0, in);
  const bool leftReplaced = first != row[0];
  if (leftReplaced) row[0] = first;
  if constexpr (sizeof(T) == 2) {
    k.filterInterior16(up, row, down, scratch, width, leftReplaced, rowLevel);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    k.filterInterior32(up, row, down, scratch, width, leftReplaced, rowLevel);
  }
  const T result = DecideAtRows<T, kMode>(up, row, down, width, last, in);
  if (result != row[last]) row[last] = result;
}

// The image through io, row by row in three rows of row memory (and the row kernel's results):
// row r is filtered from the final row r - 1 and the unfiltered r + 1, after which row r - 1 is
// no longer needed and is stored.
template <class T, int kMode>
void FilterRowsThrough(typename NoiseFilterKernel<T>::RowIO &io, int32_t width, int32_t height,
                       const LevelInputs &in, const TRowLevel &rowLevel, T *memory) {
  const size_t w = static_cast<size_t>(width);
  T *rows[3] = {memory, memory + w, memory + 2 * w};
  T *scratch = memory + 3 * w;
  const TPixelKernels &k = PixelKernels();
  io.Load(0, 0, width, rows[0]);
  io.Load(1, 0, width, rows[1]);
  FilterRow<T, kMode>(nullptr, rows[0], rows[1], width, in, rowLevel, scratch, k);
  for (int32_t r = 1; r < height; ++r) {
    T *up = rows[(r - 1) % 3], *row = rows[r % 3], *down = nullptr;
    if (r + 1 < height) {
      down = rows[(r + 1) % 3];
      io.Load(r + 1, 0, width, down);
    }
    FilterRow<T, kMode>(up, row, down, width, in, rowLevel, scratch, k);
    io.Store(r - 1, up);
  }
  io.Store(height - 1, rows[(height - 1) % 3]);
}

// A private image as a RowIO: the in-place filter of an image that nobody else reads.
template <class T>
class TImageRows final : public NoiseFilterKernel<T>::RowIO {
 public:
  TImageRows(T *image, int32_t width) : image_(image), width_(static_cast<size_t>(width)) {}
  void Load(int32_t row, int32_t column, int32_t count, T *dest) override {
    std::memcpy(dest, image_ + static_cast<size_t>(row) * width_ + static_cast<size_t>(column),
                static_cast<size_t>(count) * sizeof(T));
  }
  void Store(int32_t row, T *values) override {
    std::memcpy(image_ + static_cast<size_t>(row) * width_, values, width_ * sizeof(T));
  }

 private:
  T *image_;
  size_t width_;
};

}  // namespace

void PartialSort(uint32_t *values, uint32_t n, uint32_t k) {
  if (n <= 1 || !values) return;
  uint32_t i = 0, j = n - 1;
  while (i < k && i < j) {
    uint32_t lo = i, hi = i;
    for (uint32_t p = i + 1; p <= j; ++p) {
      if (values[p] < values[lo]) lo = p;
      if (values[p] > values[hi]) hi = p;
    }
    std::swap(values[i], values[lo]);
    // The largest may just have moved to where the smallest was.
    if (hi == i) hi = lo;
    std::swap(values[j], values[hi]);
    ++i;
    --j;
  }
}

uint32_t RoundLow32(float x) {
  const double d = static_cast<double>(x);
  if (!std::isfinite(d)) return 0;
  if (std::fabs(d) < 2147483648.0) return static_cast<uint32_t>(static_cast<int32_t>(RoundToEven(d)));
  // Beyond 32 bits (rare): the low bits of the rounded value; fmod is exact.
  double m = std::fmod(std::nearbyint(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

template <class T>
NoiseFilterKernel<T>::NoiseFilterKernel()
    : samples_(new uint32_t[kMaxSamples]), band_(new T[static_cast<size_t>(kBlock) * kMaxRegion]) {}

template <class T>
void NoiseFilterKernel<T>::Start(int32_t width, int32_t height, float threshold, uint32_t baseline, int32_t mode) {
  mode_ = mode;
  width_ = width;
  height_ = height;
  threshold_ = threshold;
  baseline_ = baseline;
  estimate_ = 0.0f;
  sampleCount_ = 0;
  regionSize_ = 0;
}

template <class T>
bool NoiseFilterKernel<T>::Filters() const {
  return mode_ >= 1 && mode_ <= 4 && width_ >= 2 && height_ >= 2;
}

template <class T>
void NoiseFilterKernel<T>::Run(T *image, int32_t width, int32_t height, float threshold, uint32_t baseline,
                               int32_t mode) {
  if constexpr (!std::is_signed_v<T>) {
    if (!image) return;
    TImageRows<T> rows(image, width);
    Run(rows, width, height, threshold, baseline, mode);
  } else {
    Start(width, height, threshold, baseline, mode);
    if (!image || !Filters()) return;
    if (mode_ == 4 || (baseline_ == 0 && (mode_ == 1 || mode_ == 2))) EstimateNoise(image);
    FilterImage<true>(image, image);
  }
}

template <class T>
bool NoiseFilterKernel<T>::Run(RowIO &io, int32_t width, int32_t height, float threshold, uint32_t baseline,
                               int32_t mode) {
  Start(width, height, threshold, baseline, mode);
  if constexpr (std::is_signed_v<T>) {
    return false;  // the signed pixels are filtered from an input into an output only
  } else {
    if (!Filters()) return false;
    if (mode_ == 4 || (baseline_ == 0 && (mode_ == 1 || mode_ == 2))) Estimate(io);
    FilterThrough(io);
    return true;
  }
}

template <class T>
void NoiseFilterKernel<T>::Run(const T *input, T *output, int32_t width, int32_t height, float threshold,
                               uint32_t baseline, int32_t mode) {
  Start(width, height, threshold, baseline, mode);
  if (!input || !output || width <= 0 || height <= 0) return;
  if (!Filters()) {
    std::memcpy(output, input, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(T));
    return;
  }
  if (mode_ == 4 || (baseline_ == 0 && (mode_ == 1 || mode_ == 2))) EstimateNoise(input);
  FilterImage<false>(input, output);
}

template <class T>
template <class Fetch>
void NoiseFilterKernel<T>::EstimateFrom(Fetch &&fetch) {
  const uint32_t w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  uint32_t region = (w >= 901 && h >= 901) ? kMaxRegion : ((w >= 501 && h >= 501) ? 300 : 50);
  // A smaller image takes the largest centred square of whole blocks that fits, so nothing is read
  // before the image.
  const uint32_t roomRows = h / 2 - h % 2, roomCols = w / 2 - w % 2;
  const uint32_t room = std::min(roomRows, roomCols);
  if (region / 2 > room) region = (2 * room) / kBlock * kBlock;
  regionSize_ = region;
  if (region == 0) return;  // no whole block: N stays 0.0
  const uint32_t half = region / 2;
  const uint32_t firstRow = roomRows - half, firstCol = roomCols - half;
  const uint32_t blocks = region / kBlock;
  uint32_t count = 0;
  for (uint32_t br = 0; br < blocks; ++br) {
    const T *rows[kBlock];
    for (uint32_t y = 0; y < kBlock; ++y) rows[y] = fetch(firstRow + br * kBlock + y, firstCol, region, y);
    for (uint32_t bc = 0; bc < blocks; ++bc) {
      const uint32_t x0 = bc * kBlock;
      uint32_t sum = 0;
      for (uint32_t y = 0; y < kBlock; ++y) {
        for (uint32_t x = 0; x < kBlock; ++x) sum += static_cast<uint32_t>(rows[y][x0 + x]);
      }
      const uint32_t mean = sum / kBlockPixels;
      uint32_t sample = mean;
      if (mode_ == 4) {
        const float m = static_cast<float>(mean);
        float squares = 0.0f;
        for (uint32_t y = 0; y < kBlock; ++y) {
          for (uint32_t x = 0; x < kBlock; ++x) {
            const float d = static_cast<float>(rows[y][x0 + x]) - m;
            squares += d * d;
          }
        }
        const float variance = squares / 100.0f;
        // Truncated; a variance beyond 32 bits (only 32-bit pixels reach it) saturates.
        sample = variance >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(variance);
      }
      samples_[count++] = sample;
    }
  }
  sampleCount_ = count;
  uint32_t k = mode_ == 4 ? count / 10 : 5;
  k = std::clamp<uint32_t>(k, 1, count);
  PartialSort(samples_.get(), count, k);
  float sum = 0.0f;
  for (uint32_t i = 0; i < k; ++i) sum += static_cast<float>(samples_[i]);
  const float quotient = sum / static_cast<float>(k);
  estimate_ = mode_ == 4 ? std::sqrt(quotient) : quotient;
}

template <class T>
void NoiseFilterKernel<T>::EstimateNoise(const T *image) {
  const size_t w = static_cast<size_t>(width_);
  EstimateFrom([image, w](uint32_t row, uint32_t column, uint32_t, uint32_t) { return image + row * w + column; });
}

template <class T>
void NoiseFilterKernel<T>::Estimate(RowIO &io) {
  T *band = band_.get();
  EstimateFrom([&io, band](uint32_t row, uint32_t column, uint32_t count, uint32_t y) {
    T *dest = band + static_cast<size_t>(y) * kMaxRegion;
    io.Load(static_cast<int32_t>(row), static_cast<int32_t>(column), static_cast<int32_t>(count), dest);
    return static_cast<const T *>(dest);
  });
}

template <class T>
template <bool kInPlace>
void NoiseFilterKernel<T>::FilterImage(const T *input, T *output) {
  LevelInputs in{threshold_, baseline_, estimate_, 0};
  if (mode_ == 2) {
    in.fixedLevel = baseline_ > 0 ? RoundLow32(static_cast<float>(baseline_) + threshold_)
                                  : RoundLow32(threshold_ + estimate_);
  }
  switch (mode_) {
    case 1: FilterRows<T, 1, kInPlace>(input, output, width_, height_, in); break;
    case 2: FilterRows<T, 2, kInPlace>(input, output, width_, height_, in); break;
    case 3: FilterRows<T, 3, kInPlace>(input, output, width_, height_, in); break;
    default: FilterRows<T, 4, kInPlace>(input, output, width_, height_, in); break;
  }
}

template <class T>
void NoiseFilterKernel<T>::FilterThrough(RowIO &io) {
  LevelInputs in{threshold_, baseline_, estimate_, 0};
  if (mode_ == 2) {
    in.fixedLevel = baseline_ > 0 ? RoundLow32(static_cast<float>(baseline_) + threshold_)
                                  : RoundLow32(threshold_ + estimate_);
  }
  if (rowCapacity_ < width_) Reserve(width_);
  const TRowLevel rowLevel{mode_, threshold_ < 2.0f, threshold_, baseline_, estimate_, in.fixedLevel};
  T *memory = rowBuffer_.get();
  switch (mode_) {
    case 1: FilterRowsThrough<T, 1>(io, width_, height_, in, rowLevel, memory); break;
    case 2: FilterRowsThrough<T, 2>(io, width_, height_, in, rowLevel, memory); break;
    case 3: FilterRowsThrough<T, 3>(io, width_, height_, in, rowLevel, memory); break;
    default: FilterRowsThrough<T, 4>(io, width_, height_, in, rowLevel, memory); break;
  }
}

template <class T>
void NoiseFilterKernel<T>::Reserve(int32_t width) {
  if (width <= rowCapacity_) return;
  rowBuffer_.reset(new T[static_cast<size_t>(width) * 4]);
  rowCapacity_ = width;
}

template class NoiseFilterKernel<int32_t>;
template class NoiseFilterKernel<uint32_t>;
template class NoiseFilterKernel<uint16_t>;
