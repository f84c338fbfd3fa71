// The loops behind TImageCopyKernels, on eight pixels at a time in the compiler's vector types, so
// that each build turns them into its own instructions. Included once per instruction set
// (image_copy_kernels_*.cpp) after the system headers and the instruction set's target pragma;
// everything here has internal linkage on purpose, so that each build keeps its own copy and no
// out-of-line copy of one build is ever called from the other. No library templates for the same
// reason.

namespace {
namespace copykernels {

typedef uint16_t V16 __attribute__((vector_size(16)));
typedef uint32_t V32 __attribute__((vector_size(32)));
constexpr size_t kLanes = 8;

template <class T>
struct VectorOf;
template <>
struct VectorOf<uint16_t> {
  using Type = V16;
};
template <>
struct VectorOf<uint32_t> {
  using Type = V32;
};
template <class T>
using Vec = typename VectorOf<T>::Type;

template <class T>
inline Vec<T> Load(const T *p) {
  Vec<T> v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void Put(T *p, Vec<T> v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// A bright pixel must never read back dim: 32-bit values above the 16-bit range saturate.
template <class D, class S>
inline D Pixel(S value) {
  if constexpr (sizeof(D) < sizeof(S)) {
    return static_cast<D>(value < S(0xFFFF) ? value : S(0xFFFF));
  } else {
    return static_cast<D>(value);
  }
}
template <class D, class S>
inline Vec<D> Pixels(Vec<S> v) {
  if constexpr (sizeof(D) < sizeof(S)) {
    const V32 top = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    v = v > top ? top : v;
    return __builtin_convertvector(v, V16);
  } else if constexpr (sizeof(D) > sizeof(S)) {
    return __builtin_convertvector(v, V32);
  } else {
    return v;
  }
}

template <class T>
inline Vec<T> Reverse(Vec<T> v) {
  const Vec<T> order = {7, 6, 5, 4, 3, 2, 1, 0};
  return __builtin_shuffle(v, order);
}

template <class D, class S>
void Copy(D *__restrict dst, const S *__restrict src, uint64_t count) {
  if constexpr (sizeof(D) == sizeof(S)) {
    if (count) __builtin_memcpy(dst, src, count * sizeof(D));
  } else {
    uint64_t i = 0;
    for (; i + kLanes <= count; i += kLanes) Put(dst + i, Pixels<D, S>(Load(src + i)));
    for (; i < count; ++i) dst[i] = Pixel<D>(src[i]);
  }
}

// out[n - 1 - i] = in[i].
template <class D, class S>
void Reversed(D *__restrict out, const S *__restrict in, size_t n) {
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) Put(out + (n - kLanes - i), Reverse<D>(Pixels<D, S>(Load(in + i))));
  for (; i < n; ++i) out[n - 1 - i] = Pixel<D>(in[i]);
}

template <class D, class S>
void Flip(D *__restrict dst, const S *__restrict src, uint32_t w, uint32_t h, bool hf, bool vf) {
  const size_t width = w, rows = h;
  if (!hf && !vf) {
    Copy(dst, src, width * rows);
  } else if (hf && vf) {
    Reversed(dst, src, width * rows);
  } else if (vf) {
    for (size_t r = 0; r < rows; ++r) Copy(dst + (rows - 1 - r) * width, src + r * width, width);
  } else {
    for (size_t r = 0; r < rows; ++r) Reversed(dst + r * width, src + r * width, width);
  }
}

// Eight rows of eight pixels transposed in registers: three rounds of interleaving row j with
// row j + 4.
template <class T>
inline void Transpose(Vec<T> (&m)[kLanes]) {
  const Vec<T> low = {0, 8, 1, 9, 2, 10, 3, 11}, high = {4, 12, 5, 13, 6, 14, 7, 15};
  for (int round = 0; round < 3; ++round) {
    Vec<T> next[kLanes];
    for (size_t j = 0; j < kLanes / 2; ++j) {
      next[2 * j] = __builtin_shuffle(m[j], m[j + 4], low);
      next[2 * j + 1] = __builtin_shuffle(m[j], m[j + 4], high);
    }
    for (size_t j = 0; j < kLanes; ++j) m[j] = next[j];
  }
}

// The pixel in column c and row r of the source goes to row (reversed ? w - 1 - c : c) of the
// destination, at column (forward ? r : h - 1 - r).
template <class D, class S>
inline void TurnPixel(D *__restrict dst, const S *__restrict src, size_t width, size_t rows, size_t r, size_t c,
                      bool reversed, bool forward) {
  dst[(reversed ? width - 1 - c : c) * rows + (forward ? r : rows - 1 - r)] = Pixel<D>(src[r * width + c]);
}

// 8 x 8 tiles turned in registers. The tiles of a band of rows are taken column by column, so the
// destination's rows are written in runs of the band's height (whole cache lines) while the
// band's source lines stay in cache. The destination rows are a page or more apart: a tall band
// visits each of their pages fewer times (the page walks, not the pixels, set the pace of a turn
// of a large image). The edges that do not fill a tile go pixel by pixel.
constexpr size_t kBandRows = 256;

template <class D, class S>
void Turn(D *__restrict dst, const S *__restrict src, uint32_t w, uint32_t h, bool reversed, bool forward) {
  const size_t width = w, rows = h;
  const size_t fullRows = rows - rows % kLanes, fullColumns = width - width % kLanes;
  for (size_t band = 0; band < fullRows; band += kBandRows) {
    const size_t bandEnd = band + kBandRows < fullRows ? band + kBandRows : fullRows;
    for (size_t c0 = 0; c0 < fullColumns; c0 += kLanes) {
      for (size_t r0 = band; r0 < bandEnd; r0 += kLanes) {
        Vec<D> tile[kLanes];
        for (size_t i = 0; i < kLanes; ++i) tile[i] = Pixels<D, S>(Load(src + (r0 + i) * width + c0));
        Transpose<D>(tile);
        for (size_t j = 0; j < kLanes; ++j) {
          const size_t c = c0 + j;
          D *row = dst + (reversed ? width - 1 - c : c) * rows;
          if (forward) Put(row + r0, tile[j]);
          else Put(row + (rows - kLanes - r0), Reverse<D>(tile[j]));
        }
      }
    }
  }
  for (size_t r = 0; r < fullRows; ++r)
    for (size_t c = fullColumns; c < width; ++c) TurnPixel(dst, src, width, rows, r, c, reversed, forward);
  for (size_t r = fullRows; r < rows; ++r)
    for (size_t c = 0; c < width; ++c) TurnPixel(dst, src, width, rows, r, c, reversed, forward);
}

qpcam::TImageCopyKernels Make() {
  qpcam::TImageCopyKernels k;
  k.copy16 = Copy<uint16_t, uint16_t>;
  k.copy16From32 = Copy<uint16_t, uint32_t>;
  k.copy32 = Copy<uint32_t, uint32_t>;
  k.copy32From16 = Copy<uint32_t, uint16_t>;
  k.flip16 = Flip<uint16_t, uint16_t>;
  k.flip16From32 = Flip<uint16_t, uint32_t>;
  k.flip32 = Flip<uint32_t, uint32_t>;
  k.flip32From16 = Flip<uint32_t, uint16_t>;
  k.turn16 = Turn<uint16_t, uint16_t>;
  k.turn16From32 = Turn<uint16_t, uint32_t>;
  k.turn32 = Turn<uint32_t, uint32_t>;
  k.turn32From16 = Turn<uint32_t, uint16_t>;
  return k;
}

}  // namespace copykernels
}  // namespace
