/*
 * Writes a TIFF of 16-bit grey pages front to back: a page's samples go out, then its IFD, then a
 * zero link that ends the chain until the next page's offset replaces it. Open has to come first,
 * as it sets link_, the file position of that pending link, which WriteIfd patches and moves on.
 * WriteFrame16 handles a whole page, while the 32-bit overloads leave the IFD to the caller.
 * Errors stay in the stream state, so after a failed step the later ones write nothing.
 */
#include "imagefiles/tiff_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imagefiles/pixel_convert_loops.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

static_assert(std::endian::native == std::endian::little, "TIFF samples are written as the host holds them");

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kByte = 1;
constexpr uint16_t kFloat = 11;
// Converted samples go to the file in writes of 512 KiB: still cached when written, and long enough
// for the page cache to take them in large folios.
constexpr uint64_t kChunkSamples = 262144;

char *Put16(char *out, uint16_t v) {
  std::memcpy(out, &v, 2);
  return out + 2;
}
char *Put32(char *out, uint32_t v) {
  std::memcpy(out, &v, 4);
  return out + 4;
}
// Appends one 12-byte IFD entry and returns the position after it; the count is fixed at 1, so the
// value itself fits the last four bytes.
char *Entry(char *out, uint16_t tag, uint16_t type, uint32_t value) {
  out = Put16(out, tag);
  out = Put16(out, type);
  out = Put32(out, 1);
  // A SHORT stands in the low half of the value field.
  return Put32(out, value);
}

}  // namespace

// The chunk size uses the parameters because width_ and height_ are initialised after it. A 100 x
// 50 frame gets 5,000 samples, a 2048 x 2048 one the cap of 262,144 and so 16 writes.
TTiffStream::TTiffStream(const TTiffStreamInfo &info, uint32_t width, uint32_t height)
    : chunkSamples_(static_cast<size_t>(std::clamp<uint64_t>(uint64_t{width} * height, 1, kChunkSamples))),
      width_(width),
      height_(height),
      info_(info) {
  chunk_ = std::make_unique<uint16_t[]>(chunkSamples_);
}

TTiffStream::~TTiffStream() {
  if (is_open() && !bad()) close();
}

bool TTiffStream::Open(const char *path) {
  // An open file must be closed first, or open would fail; clear then drops the errors left by the
  // earlier file.
  if (is_open()) close();
  clear();
  open(platform::ToDiskPath(path ? path : ""), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!is_open() || fail()) {
    setstate(std::ios::failbit);
    return false;
  }
  firstFrame_ = 1;
  char header[4];
  header[0] = 'I';
  header[1] = 'I';
  Put16(header + 2, 42);
  write(header, sizeof header);
  // The link is at offset 4 here, and the first WriteIfd fills it in.
  link_ = tellp();
  const char zero[4] = {};
  write(zero, sizeof zero);
  return true;
}

void TTiffStream::Close() {
  if (is_open() && !bad()) close();
}

void TTiffStream::SkipSamples() {
  // A missing frame costs no write of its samples: the file reads zeros there.
  const uint64_t bytes = FrameBytes();
  // With no samples, bytes - 1 would wrap round to a huge seek.
  if (bytes == 0) return;
  // For 10,000 bytes this moves 9,999 on and writes one, which extends the file to its full
  // length.
  seekp(static_cast<std::streamoff>(bytes - 1), std::ios::cur);
  put(0);
}

void TTiffStream::WriteFrame16(const uint16_t *data) {
  if (!*this) return;
  const std::streampos frame = tellp();
  if (data)
    write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(FrameBytes()));
  else
    SkipSamples();
  WriteIfd(frame);
}

template <class T>
void TTiffStream::WriteSamplesFrom32(const T *data) {
  if (!*this) return;
  if (!data) {
    SkipSamples();
    return;
  }
  const uint64_t total = uint64_t{width_} * height_;
  for (uint64_t done = 0; done < total && *this;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total - done, chunkSamples_));
    SaturateRunToU16(data + done, n, chunk_.get());
    write(reinterpret_cast<const char *>(chunk_.get()), static_cast<std::streamsize>(n * 2));
    done += n;
  }
}

void TTiffStream::WriteFrame16From32(const int32_t *data) { WriteSamplesFrom32(data); }
void TTiffStream::WriteFrame16From32(const uint32_t *data) { WriteSamplesFrom32(data); }

void TTiffStream::WriteFloatTag(uint16_t tag, float value) {
  char entry[12];
  uint32_t bits;
  // The bits are copied, not converted, since the field must hold the float's own IEEE pattern.
  std::memcpy(&bits, &value, 4);
  Entry(entry, tag, kFloat, bits);
  write(entry, sizeof entry);
}

void TTiffStream::WriteIfd(std::streampos frameOffset) {
  if (!*this) return;
  const std::streampos ifd = tellp();
  const auto frameAt = static_cast<uint64_t>(std::streamoff(frameOffset));
  const auto ifdAt = static_cast<uint64_t>(std::streamoff(ifd));
  // TIFF offsets are 32 bits; past them a reader would find another file's bytes.
  if (ifdAt + 2 + 16 * 12 + 4 > UINT32_MAX) {
    // The sum allows for 16 entries (198 bytes) even when only 8 follow. Failing before the link
    // is patched keeps the chain ending at the last IFD written.
    setstate(std::ios::failbit);
    return;
  }
  char offset[4];
  Put32(offset, static_cast<uint32_t>(ifdAt));
  seekp(link_);
  write(offset, sizeof offset);
  flush();
  // Without this return the IFD would land just behind the patched link, for the first page on top
  // of its samples at offset 8.
  seekp(ifd);

  const bool first = firstFrame_ != 0;
  char block[2 + 8 * 12 + 2 * 12];
  // The 16 are these eight, two BYTE entries and the six floats written after the block. TIFF
  // wants entries in ascending tag order.
  char *out = Put16(block, first ? 16 : 8);
  out = Entry(out, 256, kLong, width_);
  out = Entry(out, 257, kLong, height_);
  out = Entry(out, 258, kShort, 16);
  out = Entry(out, 259, kShort, 1);
  out = Entry(out, 262, kShort, 1);
  out = Entry(out, 273, kLong, static_cast<uint32_t>(frameAt));
  // Rows per strip equals the height, so a page is one strip and needs a single offset and byte
  // count.
  out = Entry(out, 278, kLong, height_);
  out = Entry(out, 279, kLong, static_cast<uint32_t>(FrameBytes()));
  if (first) {
    // BYTE values: the 32-bit field as the record holds it, its low byte first.
    out = Entry(out, 4873, kByte, static_cast<uint32_t>(info_.AcquisitionMode));
    out = Entry(out, 4874, kByte, static_cast<uint32_t>(info_.TriggerMode));
  }
  write(block, out - block);
  if (first) {
    WriteFloatTag(4876, info_.ExposureTime);
    WriteFloatTag(4877, info_.AccumulationCycleTime);
    WriteFloatTag(4878, info_.AccumulationCycleTime);
    WriteFloatTag(4881, info_.KineticCycleTime);
    WriteFloatTag(4882, info_.ReadoutTime);
    WriteFloatTag(4905, info_.VerticalShiftSpeed);
    firstFrame_ = 0;
  }
  link_ = tellp();
  const char zero[4] = {};
  write(zero, sizeof zero);
}

}  // namespace qpcam
