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

// The fifth smallest of nine.
template <class V>
inline V Median9(V p0, V p1, V p2, V p3, V p4, V p5, V p6, V p7, V p8) {
  Order(p1, p2);
  Order(p4, p5);
  Order(p7, p8);
  Order(p0, p1);
  Order(p3, p4);
  Order(p6, p7);
  Order(p1, p2);
  Order(p4, p5);
  Order(p7, p8);
  Order(p0, p3);
  Order(p5, p8);
  Order(p4, p7);
  Order(p3, p6);
  Order(p1, p4);
  Order(p2, p5);
  Order(p4, p7);
  Order(p4, p2);
  Order(p6, p4);
  Order(p4, p2);
  return p4;
}

// Nine values sorted (twenty-five exchanges): the median and the spread of the interquartile mode.
template <class V>
inline void Sort9(V &p0, V &p1, V &p2, V &p3, V &p4, V &p5, V &p6, V &p7, V &p8) {
  Order(p0, p3);
  Order(p1, p7);
  Order(p2, p5);
  Order(p4, p8);
  Order(p0, p7);
  Order(p2, p4);
  Order(p3, p8);
  Order(p5, p6);
  Order(p0, p2);
  Order(p1, p3);
  Order(p4, p5);
  Order(p7, p8);
  Order(p1, p4);
  Order(p3, p6);
  Order(p5, p7);
  Order(p0, p1);
  Order(p2, p4);
  Order(p3, p5);
  Order(p6, p8);
  Order(p2, p3);
  Order(p4, p5);
  Order(p6, p7);
  Order(p1, p2);
  Order(p3, p4);
  Order(p5, p6);
}

// What the level needs, copied out of the caller's record so that the loop reads no memory the
// output might alias.
struct LevelValues {
  float t;
  u32 baseline;
  float estimate;
  u32 fixed;
};

template <int kMode, bool kMedianLevel, bool kBaseline>
inline u32 Level(u32 median, u32 spread, const LevelValues &lv) {
  if constexpr (kMedianLevel) {
    return median;
  } else if constexpr (kMode == 1 && kBaseline) {
    return Low32(ToFloat(median - lv.baseline) * lv.t + ToFloat(lv.baseline));
  } else if constexpr (kMode == 1) {
    return Low32((ToFloat(median) - lv.estimate) * lv.t + lv.estimate);
  } else if constexpr (kMode == 2) {
    return lv.fixed;
  } else if constexpr (kMode == 3) {
    return Low32(ToFloat(spread) * 0.5f * lv.t + ToFloat(median));
  } else {
    return Low32(lv.t * lv.estimate + ToFloat(median));
  }
}

template <class T, int kMode, bool kMedianLevel, bool kBaseline>
void InteriorRow(const T *up, const T *row, const T *down, T *out, int32_t width, const TRowLevel &level) {
  const LevelValues lv{level.threshold, level.baseline, level.estimate, level.fixedLevel};
  // The order statistics in the pixels' own width (twice the lanes for 16-bit pixels), the level
  // and its comparisons in 32 bits.
  for (int32_t c = 1; c < width - 1; ++c) {
    const T a0 = up[c - 1], a1 = up[c], a2 = up[c + 1];
    const T b0 = row[c - 1], b1 = row[c], b2 = row[c + 1];
    const T d0 = down[c - 1], d1 = down[c], d2 = down[c + 1];
    u32 median, spread = 0;
    if constexpr (kMode == 3 && !kMedianLevel) {
      T s0 = a0, s1 = a1, s2 = a2, s3 = b0, s4 = b1, s5 = b2, s6 = d0, s7 = d1, s8 = d2;
      Sort9(s0, s1, s2, s3, s4, s5, s6, s7, s8);
      median = s4;
      spread = static_cast<u32>(s6) - static_cast<u32>(s1);
    } else {
      median = Median9(a0, a1, a2, b0, b1, b2, d0, d1, d2);
    }
    const u32 lvl = Level<kMode, kMedianLevel, kBaseline>(median, spread, lv);
    bool replace = u32{b1} > lvl;
    if constexpr (kMode != 1) {
      const u32 below = (lvl > u32{a0}) + (lvl > u32{a1}) + (lvl > u32{a2}) + (lvl > u32{b0}) + (lvl > u32{b1}) +
                        (lvl > u32{b2}) + (lvl > u32{d0}) + (lvl > u32{d1}) + (lvl > u32{d2});
      replace = replace && below >= 6;
    }
    out[c] = replace ? static_cast<T>(median) : b1;
  }
}

template <class T>
void InteriorRowAnyMode(const T *up, const T *row, const T *down, T *out, int32_t width, const TRowLevel &lv) {
  if (lv.median) {
    if (lv.mode == 1) {
      InteriorRow<T, 1, true, false>(up, row, down, out, width, lv);
    } else {
      // Modes 2 to 4 differ only in their level, which is now the median.
      InteriorRow<T, 2, true, false>(up, row, down, out, width, lv);
    }
    return;
  }
  switch (lv.mode) {
    case 1:
      if (lv.baseline > 0) {
        InteriorRow<T, 1, false, true>(up, row, down, out, width, lv);
      } else {
        InteriorRow<T, 1, false, false>(up, row, down, out, width, lv);
      }
      break;
    case 2: InteriorRow<T, 2, false, false>(up, row, down, out, width, lv); break;
    case 3: InteriorRow<T, 3, false, false>(up, row, down, out, width, lv); break;
    default: InteriorRow<T, 4, false, false>(up, row, down, out, width, lv); break;
  }
}

void InteriorRow16(const uint16_t *up, const uint16_t *row, const uint16_t *down, uint16_t *out, int32_t width,
                   const TRowLevel &lv) {
  InteriorRowAnyMode(up, row, down, out, width, lv);
}
void InteriorRow32(const uint32_t *up, const uint32_t *row, const uint32_t *down, uint32_t *out, int32_t width,
                   const TRowLevel &lv) {
  InteriorRowAnyMode(up, row, down, out, width, lv);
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

TPixelKernels Make() {
  TPixelKernels k;
  k.interiorRow16 = InteriorRow16;
  k.interiorRow32 = InteriorRow32;
  k.convert16 = Convert16;
  k.convert32 = Convert32;
  k.convertSigned = ConvertSigned;
  k.average16 = Average16;
  k.average32 = Average32;
  k.averageSigned = AverageSigned;
  k.divide16 = Divide16;
  k.divide32 = Divide32;
  k.divideSigned = DivideSigned;
  return k;
}

}  // namespace kernels
}  // namespace
