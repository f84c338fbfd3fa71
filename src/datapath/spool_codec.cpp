#include "datapath/spool_codec.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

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

size_t PackedWords(uint32_t count, uint32_t width) { return (size_t(count) * width + 31) / 32; }

template <class T>
size_t CompressImpl(uint32_t expected, uint32_t *work, const T *pixels, uint32_t count, uint8_t *out, const T *ref) {
  if (count != expected || !pixels || !out) return 0;
  constexpr bool k32 = sizeof(T) == 4;
  constexpr size_t headBytes = k32 ? 8 : 4;
  size_t at = 0;
  uint32_t words[TSpoolBlockCodec::kBlockLength];
  for (uint32_t first = 0; first < count; first += TSpoolBlockCodec::kBlockLength) {
    const uint32_t length = count - first < TSpoolBlockCodec::kBlockLength ? count - first : TSpoolBlockCodec::kBlockLength;
    int32_t high = -2147483647, low = 2147483647;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t v = uint32_t(pixels[first + i]);
      if (ref) v -= uint32_t(ref[first + i]);
      work[i] = v;
      const int32_t s = static_cast<int32_t>(v);
      if (s > high) high = s;
      if (s < low) low = s;
    }
    const uint32_t base = static_cast<uint32_t>(low);
    const uint32_t width = static_cast<uint32_t>(std::bit_width(uint32_t(high) - base));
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
    if (width == 0) continue;
    for (uint32_t i = 0; i < length; ++i) work[i] -= base;
    const size_t n = PackBits(work, length, width, words);
    for (size_t w = 0; w < n; ++w) PutU32(out + at + 4 * w, words[w]);
    at += 4 * n;
  }
  return at;
}

template <class T>
bool DecompressImpl(uint32_t expected, uint32_t *work, T *dest, uint32_t destPixels, uint32_t count,
                    const uint8_t *in, size_t inBytes, const T *ref) {
  if (count != expected || !dest || destPixels < count || (!in && inBytes)) return false;
  constexpr bool k32 = sizeof(T) == 4;
  constexpr size_t headBytes = k32 ? 8 : 4;
  constexpr uint32_t maxWidth = k32 ? TSpoolBlockCodec::kMaxWidth32 : TSpoolBlockCodec::kMaxWidth16;
  size_t at = 0;
  uint32_t words[TSpoolBlockCodec::kBlockLength];
  for (uint32_t first = 0; first < count; first += TSpoolBlockCodec::kBlockLength) {
    const uint32_t length = count - first < TSpoolBlockCodec::kBlockLength ? count - first : TSpoolBlockCodec::kBlockLength;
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
    if (width > maxWidth) return false;
    const uint32_t base = (head & 1) ? 0u - magnitude : magnitude;
    const size_t n = PackedWords(length, width);
    if ((inBytes - at) / 4 < n) return false;
    for (size_t w = 0; w < n; ++w) words[w] = GetU32(in + at + 4 * w);
    at += 4 * n;
    UnpackBits(words, length, width, work);
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t v = work[i] + base;
      if (ref) v += uint32_t(ref[first + i]);
      dest[first + i] = static_cast<T>(v);
    }
  }
  return at == inBytes;
}

}  // namespace

size_t PackBits(const uint32_t *values, uint32_t count, uint32_t width, uint32_t *words) {
  const size_t n = PackedWords(count, width);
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
    if (offset + width > 32) words[word + 1] |= uint32_t(shifted);
  }
  return n;
}

void UnpackBits(const uint32_t *words, uint32_t count, uint32_t width, uint32_t *values) {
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

size_t TSpoolBlockCodec::Compress(const uint32_t *pixels, uint32_t count, uint8_t *out, const uint32_t *ref) {
  return CompressImpl(pixels_, work_, pixels, count, out, ref);
}
size_t TSpoolBlockCodec::Compress(const uint16_t *pixels, uint32_t count, uint8_t *out, const uint16_t *ref) {
  return CompressImpl(pixels_, work_, pixels, count, out, ref);
}
bool TSpoolBlockCodec::Decompress(uint32_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in,
                                  size_t inBytes, const uint32_t *ref) {
  return DecompressImpl(pixels_, work_, dest, destPixels, count, in, inBytes, ref);
}
bool TSpoolBlockCodec::Decompress(uint16_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in,
                                  size_t inBytes, const uint16_t *ref) {
  return DecompressImpl(pixels_, work_, dest, destPixels, count, in, inBytes, ref);
}
