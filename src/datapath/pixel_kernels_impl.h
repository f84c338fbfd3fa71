// The loops behind TPixelKernels, written so that the compiler can vectorise them: straight-line,
// branch-free bodies over plain arrays. Included once per instruction set (pixel_kernels_*.cpp),
// after the system headers and the instruction set's target pragma; everything here has internal
// linkage on purpose, so that each build keeps its own copy and no out-of-line copy of one build is
// ever called from the other. No library templates for the same reason.
// The results are the filter's and the conversion's exact integer and single-precision steps.

namespace {
namespace kernels {

using u32 = uint32_t;

template <class V>
inline V Min(V a, V b) { return a < b ? a : b; }
template <class V>
inline V Max(V a, V b) { return a < b ? b : a; }
template <class V>
inline void Order(V &a, V &b) {
  const V lo = Min(a, b), hi = Max(a, b);
  a = lo;
  b = hi;
}
inline float Abs(float x) { return __builtin_fabsf(x); }

// float(u) correctly rounded, from two exact halves.
inline float ToFloat(u32 u) {
  return static_cast<float>(static_cast<int32_t>(u >> 16)) * 65536.0f +
         static_cast<float>(static_cast<int32_t>(u & 0xFFFFu));
}

// The filter's round(x): nearest integer, ties to even, its low 32 bits in two's complement; 0
// for NaN and infinities. Above 2^31 a float is a whole number m * 2^e whose low bits are m << e.
inline u32 Low32(float x) {
  const float ax = Abs(x);
  // Computed whatever the condition, then chosen: floating-point steps under a condition keep a
  // loop from being vectorised.
  const float rounded = (ax + 8388608.0f) - 8388608.0f;
  const float r = ax < 8388608.0f ? rounded : ax;
  u32 bits;
  __builtin_memcpy(&bits, &r, 4);
  const int32_t e = static_cast<int32_t>(bits >> 23) - 150;
  const u32 m = (bits & 0x7FFFFFu) | 0x800000u;
  const u32 big = (e >= 0 && e < 32) ? (m << (e & 31)) : 0u;
  const bool small = r < 2147483648.0f;
  const u32 fast = static_cast<u32>(static_cast<int32_t>(small ? r : 0.0f));
  const u32 magnitude = small ? fast : big;
  return x < 0.0f ? 0u - magnitude : magnitude;
}

// What the level needs, copied out of the caller's record so that the loop reads no memory the
// output might alias.
struct LevelValues {
  float t;
  u32 baseline;
  float estimate;
  u32 fixed;
  float baselineFloat;  // ToFloat(baseline)
  // 16-bit pixels, modes 3 and 4 (see WholeBound): the bound's step and, for mode 3, the largest
  // spread whose multiple of the step stays within 16 bits.
  u32 step;
  u32 stepLimit;
};

// float(u) of a value that fits 24 bits (16-bit pixels and their spreads): one exact conversion.
template <class T>
inline float PixelFloat(u32 u) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<float>(static_cast<int32_t>(u));
  } else {
    return ToFloat(u);
  }
}

// Low32 for |x| below 2^31, where the rounded value itself fits an int32: the same result in
// fewer steps. Whether x lay there is the caller's to check.
inline u32 Low32Near(float x) {
  const float ax = Abs(x);
  const float rounded = (ax + 8388608.0f) - 8388608.0f;
  const float r = ax < 8388608.0f ? rounded : ax;
  const float negated = -r;
  return static_cast<u32>(static_cast<int32_t>(x < 0.0f ? negated : r));
}

// float(u) for the near levels: one signed conversion, exact for 16-bit values and correctly
// rounded below 2^31 (as ToFloat is); a value beyond is marked.
inline float NearFloat(u32 u, u32 &beyond) {
  beyond |= u >> 31;
  return static_cast<float>(static_cast<int32_t>(u));
}

// Mode 1's argument in the near form: the same value as LevelArgument wherever nothing is marked.
template <bool kBaseline, class T>
inline float NearLevelArgument(u32 median, const LevelValues &lv, u32 &beyond) {
  if constexpr (kBaseline) {
    // The difference wraps below the baseline: far beyond, so marked.
    return NearFloat(median - lv.baseline, beyond) * lv.t + lv.baselineFloat;
  } else {
    const float m = sizeof(T) == 2 ? static_cast<float>(static_cast<int32_t>(median)) : NearFloat(median, beyond);
    return (m - lv.estimate) * lv.t + lv.estimate;
  }
}

template <int kMode, bool kBaseline, class T>
inline float LevelArgument(u32 median, u32 spread, const LevelValues &lv) {
  if constexpr (kMode == 1 && kBaseline) {
    // The difference wraps below the baseline, as the level's definition has it.
    return ToFloat(median - lv.baseline) * lv.t + lv.baselineFloat;
  } else if constexpr (kMode == 1) {
    return (PixelFloat<T>(median) - lv.estimate) * lv.t + lv.estimate;
  } else if constexpr (kMode == 3) {
    return PixelFloat<T>(spread) * 0.5f * lv.t + PixelFloat<T>(median);
  } else {
    return lv.t * lv.estimate + PixelFloat<T>(median);
  }
}

// Median of three.
template <class V>
inline V Med3(V a, V b, V c) {
  return Max(Min(a, b), Min(Max(a, b), c));
}

// The first column from c on, before end, where a and b differ (end if none): 32 bytes at a
// time, the lowest differing lane of a word found from its lowest set bit (the lanes are
// little-endian).
typedef uint64_t Words __attribute__((vector_size(32)));

template <class T, bool kAgainstZero = false>
inline int32_t FirstDifference(const T *a, const T *b, int32_t c, int32_t end) {
  constexpr int32_t kLanes = 8 / sizeof(T);
  for (; c + 4 * kLanes <= end; c += 4 * kLanes) {
    Words x, y = {0, 0, 0, 0};
    __builtin_memcpy(&x, a + c, sizeof x);
    if constexpr (!kAgainstZero) __builtin_memcpy(&y, b + c, sizeof y);
    const Words d = x ^ y;
    if ((d[0] | d[1] | d[2] | d[3]) == 0) continue;
    for (int32_t w = 0;; ++w) {
      if (d[w] != 0) return c + w * kLanes + __builtin_ctzll(d[w]) / (8 * sizeof(T));
    }
  }
  for (; c < end; ++c)
    if (a[c] != (kAgainstZero ? T(0) : b[c])) return c;
  return end;
}

// The first column from c on, before end, whose value is not 0 (end if none).
template <class T>
inline int32_t FirstNonZero(const T *a, int32_t c, int32_t end) {
  return FirstDifference<T, true>(a, nullptr, c, end);
}

// The inner pixels of columns begin .. end - 1 (at most kRowPart of them, begin at least 1). The
// 3 x 3 order statistics come from the columns sorted once each: with every column sorted and
// then the lows, middles and highs of the three columns each sorted, the nine values form a
// matrix sorted along both directions, whose median is the median of its anti-diagonal, whose
// second smallest is the smaller neighbour of its smallest, and whose third largest is the
// larger of (the smaller neighbour of the largest's two) and (the larger of the two corners).
constexpr int32_t kRowPart = 256;

// The median of one pixel's three sorted columns (l <= m <= h) and, for the interquartile level,
// their spread (third largest less second smallest).
template <class T, int kMode, bool kMedianLevel>
inline u32 Selections(T l0, T l1, T l2, T m0, T m1, T m2, T h0, T h1, T h2, u32 &spread) {
  const T lowMax = Max(Max(l0, l1), l2), midMed = Med3(m0, m1, m2), highMin = Min(Min(h0, h1), h2);
  spread = 0;
  if constexpr (kMode == 3 && !kMedianLevel) {
    const T lowMed = Med3(l0, l1, l2), midMin = Min(Min(m0, m1), m2), midMax = Max(Max(m0, m1), m2);
    const T highMed = Med3(h0, h1, h2);
    const u32 second = Min(lowMed, midMin);
    const u32 thirdLargest = Max(Min(highMed, midMax), Max(highMin, lowMax));
    spread = thirdLargest - second;
  }
  return Med3(lowMax, midMed, highMin);
}

// One pixel's result from its three sorted columns and its own value.
template <class T, int kMode, bool kMedianLevel, bool kBaseline>
inline T PixelResult(T l0, T l1, T l2, T m0, T m1, T m2, T h0, T h1, T h2, T center, const LevelValues &lv) {
  u32 spread;
  const u32 median = Selections<T, kMode, kMedianLevel>(l0, l1, l2, m0, m1, m2, h0, h1, h2, spread);
  u32 lvl;
  if constexpr (kMedianLevel) {
    lvl = median;
  } else if constexpr (kMode == 2) {
    lvl = lv.fixed;
  } else {
    lvl = Low32(LevelArgument<kMode, kBaseline, T>(median, spread, lv));
  }
  // In the pixels' own width: a level at or above the largest value replaces nothing (no pixel
  // lies above it), and below it the comparisons are the same.
  const T level = sizeof(T) == 2 ? static_cast<T>(Min<u32>(lvl, 65535u)) : static_cast<T>(lvl);
  bool replace = center > level;
  if constexpr (kMode != 1) {
    // The nine values in any order: the sorted columns hold them.
    const T below = static_cast<T>(T(level > l0) + T(level > l1) + T(level > l2) + T(level > m0) + T(level > m1) +
                                   T(level > m2) + T(level > h0) + T(level > h1) + T(level > h2));
    replace = replace && below >= 6;
  }
  return replace ? static_cast<T>(median) : center;
}

// Whether a pixel may be replaced under a level rounded from x: for 0 <= x < 2^31 the level,
// round(x), is at least trunc(x), so a pixel at or below trunc(x) stays; outside that range
// (Low32's wide path, NaN) every pixel may be replaced.
template <class T>
inline bool MayReplace(T center, float x) {
  const bool near = x >= 0.0f && x < 2147483648.0f;
  const u32 truncated = static_cast<u32>(static_cast<int32_t>(near ? x : 0.0f));
  return !near || static_cast<u32>(center) > truncated;
}

template <class T>
inline void SortColumn(T a, T b, T c, T &lo, T &mid, T &hi) {
  Order(a, b);
  Order(b, c);
  Order(a, b);
  lo = a;
  mid = b;
  hi = c;
}

// For 16-bit pixels under modes 3 and 4, a whole-number lower bound of the level in 16-bit
// steps, where the threshold keeps every level's argument x below 2^24 and so every step exact:
// mode 3's x = (s / 2) t + m is at least m + k s with k = floor(t / 2) (1 .. 255), mode 4's
// x = (t N) + m at least m + floor(t N). round(x) is then at least the bound, which saturates at
// 65,535, where no pixel can lie above the level. Whether it applies, and its step.
inline bool WholeBound(int32_t mode, float t, float estimate, u32 &step) {
  if (mode == 3) {
    if (!(t >= 2.0f && t < 512.0f)) return false;
    step = static_cast<u32>(t * 0.5f);
    return true;
  }
  const float a = t * estimate;
  if (mode != 4 || !(a >= 0.0f && a < 8388608.0f)) return false;
  step = static_cast<u32>(a);
  return true;
}

// step and limit in the pixels' width (the largest spread whose multiple stays within it).
template <class T, int kMode>
inline bool AboveWholeBound(T center, T median, T spread, T step, T limit) {
  T add = step;
  if constexpr (kMode == 3) add = spread > limit ? T(0xFFFF) : static_cast<T>(spread * step);
  T sum = static_cast<T>(median + add);
  sum = sum < median ? T(0xFFFF) : sum;
  return center > sum;
}

template <class T>
inline void SortColumns(const T *u, const T *r, const T *d, int32_t columns, T *lo, T *mid, T *hi) {
  for (int32_t k = 0; k < columns; ++k) SortColumn(u[k], r[k], d[k], lo[k], mid[k], hi[k]);
}

// Levels that need no rounding (the median, mode 2's fixed level): every pixel in full.
template <class T, int kMode, bool kMedianLevel, bool kBaseline>
void InteriorRowPart(const T *up, const T *row, const T *down, T *out, int32_t begin, int32_t end,
                     const LevelValues &lv) {
  T lo[kRowPart + 2], mid[kRowPart + 2], hi[kRowPart + 2];
  const T *r = row + begin - 1;
  SortColumns(up + begin - 1, r, down + begin - 1, end - begin + 2, lo, mid, hi);
  T *o = out + begin;
  for (int32_t k = 0; k < end - begin; ++k) {
    o[k] = PixelResult<T, kMode, kMedianLevel, kBaseline>(lo[k], lo[k + 1], lo[k + 2], mid[k], mid[k + 1], mid[k + 2],
                                                          hi[k], hi[k + 1], hi[k + 2], r[k + 1], lv);
  }
}

// Mode 1 (no count of neighbours below) in full, its level rounded the near way; answers whether
// some level's argument lay beyond the near range, when the part must be done again the full way.
template <class T, bool kBaseline>
bool NearLevelRowPart(const T *up, const T *row, const T *down, T *out, int32_t begin, int32_t end,
                      const LevelValues &lv) {
  T lo[kRowPart + 2], mid[kRowPart + 2], hi[kRowPart + 2];
  const T *r = row + begin - 1;
  SortColumns(up + begin - 1, r, down + begin - 1, end - begin + 2, lo, mid, hi);
  T *o = out + begin;
  u32 beyond = 0;
  for (int32_t k = 0; k < end - begin; ++k) {
    u32 spread;
    const u32 median = Selections<T, 1, false>(lo[k], lo[k + 1], lo[k + 2], mid[k], mid[k + 1], mid[k + 2], hi[k],
                                               hi[k + 1], hi[k + 2], spread);
    const float x = NearLevelArgument<kBaseline, T>(median, lv, beyond);
    beyond |= Abs(x) < 2147483648.0f ? 0u : 1u;
    const u32 lvl = Low32Near(x);
    const T level = sizeof(T) == 2 ? static_cast<T>(Min<u32>(lvl, 65535u)) : static_cast<T>(lvl);
    const T center = r[k + 1];
    o[k] = center > level ? static_cast<T>(median) : center;
  }
  return beyond != 0;
}

// Rounded levels: the part's pixels that may be replaced are marked in one pass without the
// rounding or the count of neighbours below, then only those (few) are worked out in full.
template <class T, int kMode, bool kBaseline, bool kWhole>
void RoundedLevelRowPart(const T *up, const T *row, const T *down, T *out, int32_t begin, int32_t end,
                         const LevelValues &lv) {
  T lo[kRowPart + 2], mid[kRowPart + 2], hi[kRowPart + 2], marked[kRowPart];
  const T *r = row + begin - 1;
  SortColumns(up + begin - 1, r, down + begin - 1, end - begin + 2, lo, mid, hi);
  T *o = out + begin;
  const int32_t n = end - begin;
  const T step = static_cast<T>(Min<u32>(lv.step, 0xFFFFu)), limit = static_cast<T>(Min<u32>(lv.stepLimit, 0xFFFFu));
  for (int32_t k = 0; k < n; ++k) {
    u32 spread;
    const u32 median = Selections<T, kMode, false>(lo[k], lo[k + 1], lo[k + 2], mid[k], mid[k + 1], mid[k + 2],
                                                   hi[k], hi[k + 1], hi[k + 2], spread);
    const T center = r[k + 1];
    bool may;
    if constexpr (kWhole) {
      may = AboveWholeBound<T, kMode>(center, static_cast<T>(median), static_cast<T>(spread), step, limit);
    } else {
      may = MayReplace(center, LevelArgument<kMode, kBaseline, T>(median, spread, lv));
    }
    marked[k] = may ? static_cast<T>(~T(0)) : T(0);
    o[k] = center;
  }
  for (int32_t k = FirstNonZero(marked, 0, n); k < n; k = FirstNonZero(marked, k + 1, n)) {
    o[k] = PixelResult<T, kMode, false, kBaseline>(lo[k], lo[k + 1], lo[k + 2], mid[k], mid[k + 1], mid[k + 2], hi[k],
                                                   hi[k + 1], hi[k + 2], r[k + 1], lv);
  }
}

// One inner pixel the full way (the in-place filter's pixel after a replaced one).
template <class T, int kMode, bool kMedianLevel, bool kBaseline>
T InteriorPixel(const T *up, const T *row, const T *down, int32_t c, const TRowLevel &level) {
  const LevelValues lv{level.threshold, level.baseline, level.estimate, level.fixedLevel, ToFloat(level.baseline), 0, 0};
  T lo[3], mid[3], hi[3];
  for (int32_t j = 0; j < 3; ++j) SortColumn(up[c - 1 + j], row[c - 1 + j], down[c - 1 + j], lo[j], mid[j], hi[j]);
  return PixelResult<T, kMode, kMedianLevel, kBaseline>(lo[0], lo[1], lo[2], mid[0], mid[1], mid[2], hi[0], hi[1],
                                                        hi[2], row[c], lv);
}

template <class T, int kMode, bool kMedianLevel, bool kBaseline>
void InteriorRow(const T *up, const T *row, const T *down, T *out, int32_t first, int32_t last,
                 const TRowLevel &level) {
  LevelValues lv{level.threshold, level.baseline, level.estimate, level.fixedLevel, ToFloat(level.baseline), 0, 0};
  const bool whole = WholeBound(kMode, level.threshold, level.estimate, lv.step);
  lv.stepLimit = lv.step > 0 ? 0xFFFFu / lv.step : 0xFFFFu;
  for (int32_t begin = first; begin < last; begin += kRowPart) {
    const int32_t end = begin + kRowPart < last ? begin + kRowPart : last;
    if constexpr (kMedianLevel || kMode == 2) {
      InteriorRowPart<T, kMode, kMedianLevel, kBaseline>(up, row, down, out, begin, end, lv);
    } else if constexpr (kMode == 1) {
      // Nothing to count: every pixel in full is cheaper than marking them.
      if (NearLevelRowPart<T, kBaseline>(up, row, down, out, begin, end, lv))
        RoundedLevelRowPart<T, kMode, kBaseline, false>(up, row, down, out, begin, end, lv);
    } else {
      if constexpr (sizeof(T) == 2 && (kMode == 3 || kMode == 4)) {
        if (whole) {
          RoundedLevelRowPart<T, kMode, kBaseline, true>(up, row, down, out, begin, end, lv);
          continue;
        }
      }
      RoundedLevelRowPart<T, kMode, kBaseline, false>(up, row, down, out, begin, end, lv);
    }
  }
}

// The form of the level the row level asks for: run(tag) with the mode, median-level and baseline
// switches as template arguments of the tag.
template <int kMode, bool kMedianLevel, bool kBaseline>
struct LevelForm {};

template <class Run>
inline auto WithLevelForm(const TRowLevel &lv, Run &&run) {
  if (lv.median) {
    // Modes 2 to 4 differ only in their level, which is now the median.
    return lv.mode == 1 ? run(LevelForm<1, true, false>{}) : run(LevelForm<2, true, false>{});
  }
  switch (lv.mode) {
    case 1: return lv.baseline > 0 ? run(LevelForm<1, false, true>{}) : run(LevelForm<1, false, false>{});
    case 2: return run(LevelForm<2, false, false>{});
    case 3: return run(LevelForm<3, false, false>{});
    default: return run(LevelForm<4, false, false>{});
  }
}

template <class T>
void InteriorRowAnyMode(const T *up, const T *row, const T *down, T *out, int32_t begin, int32_t end,
                        const TRowLevel &lv) {
  WithLevelForm(lv, [&](auto form) {
    []<int kMode, bool kMedianLevel, bool kBaseline>(LevelForm<kMode, kMedianLevel, kBaseline>, const T *u,
                                                     const T *r, const T *d, T *o, int32_t b, int32_t e,
                                                     const TRowLevel &l) {
      InteriorRow<T, kMode, kMedianLevel, kBaseline>(u, r, d, o, b, e, l);
    }(form, up, row, down, out, begin, end, lv);
  });
}

// The inner pixels of an inner row in place: the row kernel's results into scratch, then merged.
// A result is final where the pixel's left neighbour kept its value; after a replaced pixel the
// next one is worked out again, seeing the replacement, and so on while pixels are replaced.
// leftReplaced: column 0 was replaced.
template <class T, int kMode, bool kMedianLevel, bool kBaseline>
void FilterInterior(const T *up, T *row, const T *down, T *scratch, int32_t width, bool leftReplaced,
                    const TRowLevel &level) {
  InteriorRow<T, kMode, kMedianLevel, kBaseline>(up, row, down, scratch, 1, width - 1, level);
  const int32_t last = width - 1;
  bool chain = leftReplaced;
  int32_t c = 1;
  while (c < last) {
    if (!chain) {
      c = FirstDifference(scratch, row, c, last);
      if (c >= last) break;
      row[c] = scratch[c];
      ++c;
      chain = true;
      continue;
    }
    const T v = InteriorPixel<T, kMode, kMedianLevel, kBaseline>(up, row, down, c, level);
    chain = v != row[c];
    if (chain) row[c] = v;
    ++c;
  }
}

template <class T>
void FilterInteriorAnyMode(const T *up, T *row, const T *down, T *scratch, int32_t width, bool leftReplaced,
                           const TRowLevel &lv) {
  WithLevelForm(lv, [&](auto form) {
    []<int kMode, bool kMedianLevel, bool kBaseline>(LevelForm<kMode, kMedianLevel, kBaseline>, const T *u, T *r,
                                                     const T *d, T *s, int32_t w, bool left, const TRowLevel &l) {
      FilterInterior<T, kMode, kMedianLevel, kBaseline>(u, r, d, s, w, left, l);
    }(form, up, row, down, scratch, width, leftReplaced, lv);
  });
}

void InteriorRow16(const uint16_t *up, const uint16_t *row, const uint16_t *down, uint16_t *out, int32_t width,
                   const TRowLevel &lv) {
  InteriorRowAnyMode(up, row, down, out, 1, width - 1, lv);
}
void InteriorRow32(const uint32_t *up, const uint32_t *row, const uint32_t *down, uint32_t *out, int32_t width,
                   const TRowLevel &lv) {
  InteriorRowAnyMode(up, row, down, out, 1, width - 1, lv);
}
void FilterInterior16(const uint16_t *up, uint16_t *row, const uint16_t *down, uint16_t *scratch, int32_t width,
                      bool leftReplaced, const TRowLevel &lv) {
  FilterInteriorAnyMode(up, row, down, scratch, width, leftReplaced, lv);
}
void FilterInterior32(const uint32_t *up, uint32_t *row, const uint32_t *down, uint32_t *scratch, int32_t width,
                      bool leftReplaced, const TRowLevel &lv) {
  FilterInteriorAnyMode(up, row, down, scratch, width, leftReplaced, lv);
}

// floor(q + 0.5) of a single-precision q, as the double-precision rounding gives it: the nearest
// integer with ties to even, moved up where q lay exactly half way.
inline float RoundHalfUp(float q) {
  const float aq = Abs(q);
  const float rounded = (aq + 8388608.0f) - 8388608.0f;
  float r = aq < 8388608.0f ? rounded : aq;
  const float negated = -r;
  r = q < 0.0f ? negated : r;
  const float up = r + 1.0f;
  return (q - r == 0.5f) ? up : r;
}

inline uint16_t Store16(float q) {
  float r = RoundHalfUp(q);
  r = r == r ? r : 0.0f;
  r = r < 0.0f ? 0.0f : r;
  r = r > 65535.0f ? 65535.0f : r;
  return static_cast<uint16_t>(static_cast<int32_t>(r));
}

inline int32_t StoreSigned(float q) {
  float r = RoundHalfUp(q);
  r = r == r ? r : 0.0f;
  const bool high = r >= 2147483648.0f, low = r < -2147483648.0f;
  const int32_t v = static_cast<int32_t>((high | low) ? 0.0f : r);
  return high ? 2147483647 : (low ? static_cast<int32_t>(-2147483647 - 1) : v);
}

void Convert16(uint16_t *p, uint32_t count, float offset, float s, float divisor) {
  for (uint32_t i = 0; i < count; ++i) p[i] = Store16((static_cast<float>(p[i]) - offset) * s / divisor);
}
void Convert32(uint32_t *p, uint32_t count, float offset, float s, float divisor) {
  for (uint32_t i = 0; i < count; ++i) p[i] = static_cast<u32>(StoreSigned((ToFloat(p[i]) - offset) * s / divisor));
}
void ConvertSigned(int32_t *p, uint32_t count, float offset, float s, float divisor) {
  for (uint32_t i = 0; i < count; ++i) p[i] = StoreSigned((static_cast<float>(p[i]) - offset) * s / divisor);
}

// d / f truncated, exact: |d| below 2^31 and f at most 1024 keep a quotient that is not whole at
// least 1/1024 away from the next whole number, far beyond double precision's error.
inline int32_t DivideTruncated(int32_t d, int32_t f) {
  return static_cast<int32_t>(static_cast<double>(d) / static_cast<double>(f));
}

// The same for a difference of two 16-bit values (|d| below 2^24) in single precision, twice the
// lanes: its quotient's rounding error stays below 2^-8 / f, short of the 1 / f that separates a
// quotient that is not whole from the next whole number, and a whole quotient is exact.
inline int32_t DivideTruncatedSmall(int32_t d, int32_t f) {
  return static_cast<int32_t>(static_cast<float>(d) / static_cast<float>(f));
}

template <class T>
void AverageLoop(T *v, T *a, uint32_t count, int32_t factor) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t d = static_cast<int32_t>(static_cast<u32>(v[i]) - static_cast<u32>(a[i]));
    const int32_t step = sizeof(T) == 2 ? DivideTruncatedSmall(d, factor) : DivideTruncated(d, factor);
    const T next = static_cast<T>(static_cast<u32>(a[i]) + static_cast<u32>(step));
    a[i] = next;
    v[i] = next;
  }
}
void Average16(uint16_t *v, uint16_t *a, uint32_t count, int32_t factor) { AverageLoop(v, a, count, factor); }
void Average32(uint32_t *v, uint32_t *a, uint32_t count, int32_t factor) { AverageLoop(v, a, count, factor); }
void AverageSigned(int32_t *v, int32_t *a, uint32_t count, int32_t factor) { AverageLoop(v, a, count, factor); }

void Divide16(uint16_t *v, uint32_t count, uint32_t divisor) {
  const float f = static_cast<float>(divisor);
  // A 16-bit value over a divisor up to 1024 is exact enough in single precision.
  for (uint32_t i = 0; i < count; ++i) v[i] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(v[i]) / f));
}
void Divide32(uint32_t *v, uint32_t count, uint32_t divisor) {
  const double f = static_cast<double>(divisor);
  for (uint32_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(static_cast<int32_t>(v[i] >> 1)) * 2.0 + static_cast<double>(v[i] & 1u);
    const double q = x / f;
    // Truncated in two halves of the unsigned range, as the conversion is a signed one.
    const bool high = q >= 2147483648.0;
    const double lowered = q - 2147483648.0;
    v[i] = static_cast<u32>(static_cast<int32_t>(high ? lowered : q)) + (high ? 0x80000000u : 0u);
  }
}
void DivideSigned(const int32_t *in, int32_t *out, uint32_t count, int32_t divisor) {
  for (uint32_t i = 0; i < count; ++i) out[i] = DivideTruncated(in[i], divisor);
}

void RatioRow(const int32_t *up, const int32_t *row, const int32_t *down, int32_t width, float sensitivity,
              uint8_t *above) {
  constexpr int32_t kPart = 512;
  int32_t lo[kPart + 2], mid[kPart + 2], hi[kPart + 2];
  for (int32_t begin = 1; begin < width - 1; begin += kPart) {
    const int32_t end = begin + kPart < width - 1 ? begin + kPart : width - 1;
    SortColumns(up + begin - 1, row + begin - 1, down + begin - 1, end - begin + 2, lo, mid, hi);
    const int32_t *r = row + begin;
    uint8_t *a = above + begin;
    for (int32_t k = 0; k < end - begin; ++k) {
      u32 spread;
      const float median = static_cast<float>(static_cast<int32_t>(Selections<int32_t, 1, true>(
          lo[k], lo[k + 1], lo[k + 2], mid[k], mid[k + 1], mid[k + 2], hi[k], hi[k + 1], hi[k + 2], spread)));
      const float value = static_cast<float>(r[k]);
      // Divided whatever the median (a quotient by 0 is not used), so that the loop has no branch.
      const bool zero = median == 0.0f;
      const float quotient = Abs(value / (zero ? 1.0f : median));
      a[k] = static_cast<uint8_t>(zero ? value != 0.0f : quotient > sensitivity);
    }
  }
}

// Eight windows side by side in explicit vectors (two registers each in the baseline build).
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

inline Ints8 LoadInts8(const int32_t *p) {
  Ints8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline Floats8 FloatsOf(Ints8 v) { return __builtin_convertvector(v, Floats8); }
inline Ints8 BitsOf(Floats8 v) {
  Ints8 bits;
  __builtin_memcpy(&bits, &v, sizeof bits);
  return bits;
}
inline Floats8 Abs8(Floats8 v) {
  const Ints8 bits = BitsOf(v) & 0x7FFFFFFF;
  Floats8 a;
  __builtin_memcpy(&a, &bits, sizeof a);
  return a;
}
inline bool AnyLane(Ints8 mask) {
  uint64_t q[4];
  __builtin_memcpy(q, &mask, sizeof q);
  return (q[0] | q[1] | q[2] | q[3]) != 0;
}

// One window by the definition, for the last few.
inline uint8_t NarrowPeak(const int32_t *w, int32_t range, int32_t floor, float accept) {
  const int32_t span = 2 * range;
  const float base = static_cast<float>(w[0]);
  const float slope = (static_cast<float>(w[span]) - base) / static_cast<float>(span);
  const float centre = Abs((static_cast<float>(w[range]) - base) - static_cast<float>(range) * slope);
  bool alive = w[range] > floor;
  int32_t over = 0;
  for (int32_t k = 0; k <= span; ++k) {
    const float deviation = Abs((static_cast<float>(w[k]) - base) - static_cast<float>(k) * slope);
    alive = alive && (k < range ? deviation < centre : deviation <= centre);
    over += deviation > 0.5f * centre;
  }
  return static_cast<uint8_t>(alive && static_cast<float>(over - 1) < accept);
}

// Windows values + 0 .. 7 into peak[0 .. 7]. A window stays a candidate while the centre is its
// largest deviation and the count of positions past half of it stays small enough; both only
// ever fail, so eight windows whose candidates have all failed are done. The deviations are never
// negative, so their bits order as they do.
inline void NarrowPeaks8(const int32_t *w, int32_t range, int32_t floor, float accept, uint8_t *peak) {
  const int32_t span = 2 * range;
  const Ints8 centre = LoadInts8(w + range);
  Ints8 alive = centre > floor;
  if (!AnyLane(alive)) {
    __builtin_memset(peak, 0, 8);
    return;
  }
  const Floats8 base = FloatsOf(LoadInts8(w));
  const Floats8 slope = (FloatsOf(LoadInts8(w + span)) - base) / static_cast<float>(span);
  const Floats8 top = Abs8((FloatsOf(centre) - base) - static_cast<float>(range) * slope);
  const Ints8 topBits = BitsOf(top);
  const Floats8 half = 0.5f * top;
  Ints8 over = Ints8{} + 0;
  for (int32_t k = 0; k <= span; ++k) {
    const Floats8 deviation = Abs8((FloatsOf(LoadInts8(w + k)) - base) - static_cast<float>(k) * slope);
    // Before the centre a deviation must lie below the centre's, after it at most at it.
    alive &= BitsOf(deviation) <= topBits - (k < range ? 1 : 0);
    over -= deviation > half;
    if ((k & 3) == 3) {
      alive &= FloatsOf(over - 1) < accept;
      if (!AnyLane(alive)) break;
    }
  }
  alive &= FloatsOf(over - 1) < accept;
  for (int32_t l = 0; l < 8; ++l) peak[l] = static_cast<uint8_t>(alive[l] != 0);
}

void NarrowPeaks(const int32_t *values, int32_t count, int32_t range, int32_t floor, float accept, uint8_t *peak) {
  if (count < 8) {
    for (int32_t j = 0; j < count; ++j) peak[j] = NarrowPeak(values + j, range, floor, accept);
    return;
  }
  // Eight windows at a time; the last eight overlap the group before them (same results).
  for (int32_t j = 0;; j += 8) {
    const int32_t at = j + 8 <= count ? j : count - 8;
    NarrowPeaks8(values + at, range, floor, accept, peak + at);
    if (at + 8 >= count) break;
  }
}

void SubtractLevel(const int32_t *in, int32_t *out, int32_t count, int32_t level) {
  const u32 l = static_cast<u32>(level);
  for (int32_t x = 0; x < count; ++x) {
    const u32 v = static_cast<u32>(in[x]), d = v - l;
    // Overflow takes operands of unlike signs to a result of the subtrahend's sign; the bound
    // then is the one on the minuend's side.
    const bool overflow = static_cast<int32_t>((v ^ l) & (v ^ d)) < 0;
    const u32 bound = static_cast<u32>(static_cast<int32_t>(v) >> 31) ^ 0x7FFFFFFFu;
    out[x] = static_cast<int32_t>(overflow ? bound : d);
  }
}

TPixelKernels Make() {
  TPixelKernels k;
  k.interiorRow16 = InteriorRow16;
  k.interiorRow32 = InteriorRow32;
  k.filterInterior16 = FilterInterior16;
  k.filterInterior32 = FilterInterior32;
  k.convert16 = Convert16;
  k.convert32 = Convert32;
  k.convertSigned = ConvertSigned;
  k.average16 = Average16;
  k.average32 = Average32;
  k.averageSigned = AverageSigned;
  k.ratioRow = RatioRow;
  k.narrowPeaks = NarrowPeaks;
  k.subtractLevel = SubtractLevel;
  k.divide16 = Divide16;
  k.divide32 = Divide32;
  k.divideSigned = DivideSigned;
  return k;
}

}  // namespace kernels
}  // namespace
