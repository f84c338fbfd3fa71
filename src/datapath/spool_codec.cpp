/*
 * Encodes images as blocks of 64 values and decodes them again. For each block CompressImpl finds
 * the smallest signed value, takes it as the base, and packs the distances from it in just enough
 * bits for the largest; DecompressImpl reverses this. Full blocks go through routines specialised
 * by width, picked from a table, while a short last block goes through PackBits and UnpackBits,
 * which lay out the bits the same way. Arithmetic is modulo 2^32 throughout, so differences that
 * wrap while encoding wrap back while decoding.
 */
#include "datapath/spool_codec.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// Stored byte by byte, so the record is little-endian on any host and out needs no alignment.
void PutU32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint32_t GetU32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Rounds up to whole words: 3 values of 5 bits take 1 word, 64 values of 17 bits take 34. The
// product is formed in size_t.
size_t PackedWords(uint32_t count, uint32_t width) { return (size_t(count) * width + 31) / 32; }

constexpr uint32_t kBlock = TSpoolBlockCodec::kBlockLength;

// A whole block of width W: 64 values in exactly 2W words. The width is a constant and the loop is
// unrolled, so every shift and every word boundary is known when compiled; values are below 2^W.
template <uint32_t W>
void PackBlock(const uint32_t *values, uint8_t *out) {
  // At most 31 bits wait here before a value of up to 32 joins them, so 64 bits suffice. Bits
  // already written stay above the held ones and are cut off by the cast to 32 bits. With W = 17
  // the second value brings held to 34; one word goes out and 2 bits remain.
  uint64_t acc = 0;
  uint32_t held = 0;
#pragma GCC unroll 64
  for (uint32_t i = 0; i < kBlock; ++i) {
    acc = (acc << W) | values[i];
    held += W;
    if (held >= 32) {
      held -= 32;
      PutU32(out, uint32_t(acc >> held));
      out += 4;
    }
  }
}

template <uint32_t W>
void UnpackBlock(const uint8_t *in, uint32_t *values) {
  // Shifting a 32-bit one by 32 is undefined, so the full width has its own mask.
  constexpr uint32_t mask = W >= 32 ? 0xFFFFFFFFu : (1u << W) - 1;
  uint64_t acc = 0;
  uint32_t held = 0;
#pragma GCC unroll 64
  for (uint32_t i = 0; i < kBlock; ++i) {
    // One refill is enough for any value, since W is at most 32. Over the block exactly 2W words
    // are read.
    if (held < W) {
      acc = (acc << 32) | GetU32(in);
      in += 4;
      held += 32;
    }
    held -= W;
    values[i] = uint32_t(acc >> held) & mask;
  }
}

using PackFn = void (*)(const uint32_t *, uint8_t *);
using UnpackFn = void (*)(const uint8_t *, uint32_t *);

// The sequence runs from 0 to 31, hence W + 1. Width 0 has no entry, so callers must deal with it
// before indexing.
template <uint32_t... W>
constexpr auto PackTable(std::integer_sequence<uint32_t, W...>) {
  return std::array<PackFn, sizeof...(W)>{&PackBlock<W + 1>...};
}
template <uint32_t... W>
constexpr auto UnpackTable(std::integer_sequence<uint32_t, W...>) {
  return std::array<UnpackFn, sizeof...(W)>{&UnpackBlock<W + 1>...};
}
// Entry w - 1 packs width w, 1 to 32.
constexpr auto kPack = PackTable(std::make_integer_sequence<uint32_t, 32>{});
constexpr auto kUnpack = UnpackTable(std::make_integer_sequence<uint32_t, 32>{});

// A block's values (less the reference) and their signed range; the running bounds start where the
// format says, so that a block of -2^31 alone still gets width 1.
template <class T>
void FormBlock(const T *pixels, const T *ref, uint32_t *v, int32_t *low, int32_t *high) {
  int32_t hi = -2147483647, lo = 2147483647;
  if (ref) {
    // A pixel of 5 less a reference of 7 wraps to 0xFFFFFFFE, which the range search below reads
    // as -2.
    for (uint32_t i = 0; i < kBlock; ++i) v[i] = uint32_t(pixels[i]) - uint32_t(ref[i]);
  } else {
    for (uint32_t i = 0; i < kBlock; ++i) v[i] = uint32_t(pixels[i]);
  }
  for (uint32_t i = 0; i < kBlock; ++i) {
    const int32_t s = static_cast<int32_t>(v[i]);
    hi = s > hi ? s : hi;
    lo = s < lo ? s : lo;
  }
  *low = lo;
  *high = hi;
}

template <class T>
size_t CompressImpl(uint32_t expected, uint32_t *work, const T *pixels, uint32_t count, uint8_t *out, const T *ref,
                    T *copy) {
  if (count != expected || !pixels || !out) return 0;
  constexpr bool k32 = sizeof(T) == 4;
  constexpr size_t headBytes = k32 ? 8 : 4;
  size_t at = 0;
  alignas(32) uint32_t v[kBlock];
  uint32_t words[kBlock];
  for (uint32_t first = 0; first < count; first += kBlock) {
    const uint32_t length = count - first < kBlock ? count - first : kBlock;
    // The same starting bounds as in FormBlock, so a short block gets its width by the same rule
    // as a full one.
    int32_t high = -2147483647, low = 2147483647;
    if (copy) std::memcpy(copy + first, pixels + first, size_t(length) * sizeof(T));
    if (length == kBlock) {
      FormBlock(pixels + first, ref ? ref + first : nullptr, v, &low, &high);
    } else {
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t x = uint32_t(pixels[first + i]);
        if (ref) x -= uint32_t(ref[first + i]);
        work[i] = x;
        const int32_t s = static_cast<int32_t>(x);
        if (s > high) high = s;
        if (s < low) low = s;
      }
    }
    const uint32_t base = static_cast<uint32_t>(low);
    // The unsigned difference is right even when the range spans all signed values. Low -2 and
    // high 5 give 7, hence width 3. Differences of 16-bit pixels run from -65535 to 65535, a range
    // of 131070, which needs 17 bits.
    const uint32_t width = static_cast<uint32_t>(std::bit_width(uint32_t(high) - base));
    // A base of 0 also takes the sign bit; negating a zero magnitude on decoding gives 0 again.
    const bool negative = low <= 0;
    const uint32_t magnitude = negative ? 0u - base : base;
    if constexpr (k32) {
      PutU32(out + at, (width << 1) | (negative ? 1u : 0u));
      PutU32(out + at + 4, magnitude);
    } else {
      PutU16(out + at, uint16_t((width << 1) | (negative ? 1u : 0u)));
      PutU16(out + at + 2, uint16_t(magnitude));
    }
    at += headBytes;
    // All values equal the base, so the head alone describes the block.
    if (width == 0) continue;
    if (length == kBlock) {
      for (uint32_t i = 0; i < kBlock; ++i) v[i] -= base;
      kPack[width - 1](v, out + at);
      // 64 values of width bits are 8 * width bytes.
      at += 8 * size_t(width);
      continue;
    }
    for (uint32_t i = 0; i < length; ++i) work[i] -= base;
    const size_t n = PackBits(work, length, width, words);
    for (size_t w = 0; w < n; ++w) PutU32(out + at + 4 * w, words[w]);
    at += 4 * n;
  }
  return at;
}

template <class T>
bool DecompressImpl(uint32_t expected, T *dest, uint32_t destPixels, uint32_t count,
                    const uint8_t *in, size_t inBytes, const T *ref) {
  if (count != expected || !dest || destPixels < count || (!in && inBytes)) return false;
  constexpr bool k32 = sizeof(T) == 4;
  constexpr size_t headBytes = k32 ? 8 : 4;
  constexpr uint32_t maxWidth = k32 ? TSpoolBlockCodec::kMaxWidth32 : TSpoolBlockCodec::kMaxWidth16;
  size_t at = 0;
  uint32_t words[kBlock];
  alignas(32) uint32_t work[kBlock];
  for (uint32_t first = 0; first < count; first += kBlock) {
    const uint32_t length = count - first < kBlock ? count - first : kBlock;
    // at never passes inBytes, because each advance is checked first, so the subtraction cannot
    // wrap.
    if (inBytes - at < headBytes) return false;
    uint32_t head, magnitude;
    if constexpr (k32) {
      head = GetU32(in + at);
      magnitude = GetU32(in + at + 4);
    } else {
      head = GetU16(in + at);
      magnitude = GetU16(in + at + 2);
    }
    at += headBytes;
    const uint32_t width = head >> 1;
    // Must come before the table lookup, which has entries only up to 32, and before the length is
    // computed from the width.
    if (width > maxWidth) return false;
    const uint32_t base = (head & 1) ? 0u - magnitude : magnitude;
    const size_t n = PackedWords(length, width);
    // Compared in whole words before any packed data is read, so a truncated record ends here.
    if ((inBytes - at) / 4 < n) return false;
    T *d = dest + first;
    if (length == kBlock) {
      // Summed in the local block first: dest and the reference are the caller's and may overlap.
      const T *r = ref ? ref + first : nullptr;
      if (width == 0) {
        if (r) {
          for (uint32_t i = 0; i < kBlock; ++i) work[i] = base + uint32_t(r[i]);
        } else {
          for (uint32_t i = 0; i < kBlock; ++i) work[i] = base;
        }
      } else {
        kUnpack[width - 1](in + at, work);
        if (r) {
          for (uint32_t i = 0; i < kBlock; ++i) work[i] += base + uint32_t(r[i]);
        } else {
          for (uint32_t i = 0; i < kBlock; ++i) work[i] += base;
        }
      }
      at += 4 * n;
      for (uint32_t i = 0; i < kBlock; ++i) d[i] = static_cast<T>(work[i]);
    } else {
      if (width == 0) {
        for (uint32_t i = 0; i < length; ++i) work[i] = 0;
      } else {
        for (size_t w = 0; w < n; ++w) words[w] = GetU32(in + at + 4 * w);
        UnpackBits(words, length, width, work);
      }
      at += 4 * n;
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t x = work[i] + base;
        if (ref) x += uint32_t(ref[first + i]);
        // For 16-bit pixels the cast drops the upper half, where a wrapped sum leaves its excess.
        d[i] = static_cast<T>(x);
      }
    }
  }
  // Bytes left over after the last block make the record invalid, although dest is filled by then.
  return at == inBytes;
}

}  // namespace

size_t PackBits(const uint32_t *values, uint32_t count, uint32_t width, uint32_t *words) {
  const size_t n = PackedWords(count, width);
  // Values are OR-ed in below, so the words must start at zero; this also leaves the padding of
  // the last word zero.
  std::memset(words, 0, n * 4);
  const uint64_t mask = width >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << width) - 1;
  uint64_t bit = 0;
  for (uint32_t i = 0; i < count; ++i, bit += width) {
    const uint64_t v = values[i] & mask;
    const size_t word = size_t(bit / 32);
    const uint32_t offset = uint32_t(bit % 32);
    // The value's top sits offset bits below the word's top.
    const uint64_t shifted = v << (64 - width - offset);
    words[word] |= uint32_t(shifted >> 32);
    // The next word is touched only when a value crosses into it, so nothing past the last word is
    // written. With width 5 at offset 30, two bits end this word and three begin the next.
    if (offset + width > 32) words[word + 1] |= uint32_t(shifted);
  }
  return n;
}

void UnpackBits(const uint32_t *words, uint32_t count, uint32_t width, uint32_t *values) {
  // The general path would shift a 64-bit value by 64 here, which is undefined.
  if (width == 0) {
    for (uint32_t i = 0; i < count; ++i) values[i] = 0;
    return;
  }
  const uint64_t mask = width >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << width) - 1;
  uint64_t bit = 0;
  for (uint32_t i = 0; i < count; ++i, bit += width) {
    const size_t word = size_t(bit / 32);
    const uint32_t offset = uint32_t(bit % 32);
    uint64_t pair = uint64_t(words[word]) << 32;
    if (offset + width > 32) pair |= words[word + 1];
    values[i] = uint32_t((pair >> (64 - width - offset)) & mask);
  }
}

// work_ holds the values of a short last block, so two Compress calls must not run on one object
// at once.
size_t TSpoolBlockCodec::Compress(const uint32_t *pixels, uint32_t count, uint8_t *out, const uint32_t *ref,
                                  uint32_t *copy) {
  return CompressImpl(pixels_, work_, pixels, count, out, ref, copy);
}
size_t TSpoolBlockCodec::Compress(const uint16_t *pixels, uint32_t count, uint8_t *out, const uint16_t *ref,
                                  uint16_t *copy) {
  return CompressImpl(pixels_, work_, pixels, count, out, ref, copy);
}
bool TSpoolBlockCodec::Decompress(uint32_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in,
                                  size_t inBytes, const uint32_t *ref) {
  return DecompressImpl(pixels_, dest, destPixels, count, in, inBytes, ref);
}
bool TSpoolBlockCodec::Decompress(uint16_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in,
                                  size_t inBytes, const uint16_t *ref) {
  return DecompressImpl(pixels_, dest, destPixels, count, in, inBytes, ref);
}
