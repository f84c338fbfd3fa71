// The block codec of compressed spool records. An image of n pixels is ceil(n / 64) blocks, each a
// head (sign of the base, width w), the base's magnitude and the block's values less the base,
// packed w bits each, most significant bit first, in little-endian 32-bit words. A difference image
// stores each pixel less the pixel of its reference image. Decoding trusts nothing of the record:
// widths, lengths and the destination are checked before a pixel is written.
// Threads: a codec object is used by one thread at a time (its owner's lock).
#pragma once

#include <cstddef>
#include <cstdint>

class TSpoolBlockCodec {
 public:
  static constexpr uint32_t kBlockLength = 64;
  static constexpr uint32_t kMaxWidth32 = 32;
  static constexpr uint32_t kMaxWidth16 = 17;

  explicit TSpoolBlockCodec(uint32_t pixelsPerImage) : pixels_(pixelsPerImage) {}

  uint32_t PixelsPerImage() const { return pixels_; }
  // The largest record of an image: every block at its widest.
  static uint64_t MaxRecordBytes32(uint64_t pixels) { return Blocks(pixels) * 264; }
  static uint64_t MaxRecordBytes16(uint64_t pixels) { return Blocks(pixels) * 140; }
  static uint64_t Blocks(uint64_t pixels) { return (pixels + kBlockLength - 1) / kBlockLength; }

  // Writes the record into out (room for MaxRecordBytes of the codec's pixels) and returns its
  // length; 0 when count is not the codec's pixel count. ref: the reference image or null. copy,
  // when given, receives the pixels as they are read (room for count; apart from pixels and ref).
  size_t Compress(const uint32_t *pixels, uint32_t count, uint8_t *out, const uint32_t *ref, uint32_t *copy = nullptr);
  size_t Compress(const uint16_t *pixels, uint32_t count, uint8_t *out, const uint16_t *ref, uint16_t *copy = nullptr);

  // Decodes a record of exactly inBytes into dest (room for destPixels). False, with dest possibly
  // part-written, for a count other than the codec's, a destination too small, a width beyond the
  // pixel type's, or a record shorter or longer than its blocks.
  bool Decompress(uint32_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in, size_t inBytes,
                  const uint32_t *ref);
  bool Decompress(uint16_t *dest, uint32_t destPixels, uint32_t count, const uint8_t *in, size_t inBytes,
                  const uint16_t *ref);

 private:
  uint32_t pixels_;
  uint32_t work_[kBlockLength] = {};
};

// Packs count values of width bits (1 to 32), most significant bit first; returns the words written
// (ceil(count * width / 32)), the unused low bits of the last one zero.
size_t PackBits(const uint32_t *values, uint32_t count, uint32_t width, uint32_t *words);
// Unpacks count values of width bits (0 to 32) from words; each value masked to width bits.
void UnpackBits(const uint32_t *words, uint32_t count, uint32_t width, uint32_t *values);
