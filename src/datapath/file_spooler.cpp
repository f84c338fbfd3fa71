/*
 * Sizing and naming arithmetic for spooling a series over several files. The three FramesPerFile
 * functions divide the room in a file by the bytes of a frame, and LastSpoolFileNumber turns such
 * a count into the number of the last file.
 */
#include "datapath/file_spooler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qpcam {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kQmfHeadReserve = 25167872;  // 24 MiB and 2 KiB for the head and the XML block
constexpr uint64_t kFitsFileBytes = 2147472793;
// A TIFF file's offsets are 32-bit: its pages stay below 4 GiB less room for its header and tags.
constexpr uint64_t kTiffFileLimit = (uint64_t{1} << 32) - kMiB;

// At least one frame, even when the budget is too small, so that callers can divide by the result.
uint32_t AtLeastOne(uint64_t f) { return static_cast<uint32_t>(std::clamp<uint64_t>(f, 1, UINT32_MAX)); }

}  // namespace

uint32_t QmfFramesPerFile(uint32_t budgetMB, uint64_t pixelsPerFrame, uint32_t seriesLength) {
  const uint64_t budget = budgetMB > 0 ? (uint64_t{budgetMB} - 1) * kMiB : 0;
  const uint64_t room = budget > kQmfHeadReserve ? budget - kQmfHeadReserve : 0;
  // For 100 MB and 262144 pixels, 78641152 / 1048608 gives 74 frames; a series of 50 lowers that
  // to 50.
  uint64_t f = room / (pixelsPerFrame * 4 + 32);
  if (seriesLength > 0 && seriesLength <= f) f = seriesLength;
  return AtLeastOne(f);
}

uint32_t TiffFramesPerFile(uint32_t budgetMB, uint32_t width, uint32_t height) {
  const uint64_t page = (uint64_t{width} + 1) * height * 2 + 260;
  const uint64_t bytes = std::min<uint64_t>(uint64_t{budgetMB} * kMiB, kTiffFileLimit);
  return AtLeastOne(bytes / page);
}

uint32_t FitsFramesPerFile(uint64_t pixelsPerFrame, uint32_t bytesPerPixel, uint32_t extraEntries) {
  const uint64_t extra = uint64_t{81} * extraEntries;
  // Tested before subtracting, since the unsigned difference would wrap to a huge room.
  const uint64_t room = kFitsFileBytes > extra ? kFitsFileBytes - extra : 0;
  const uint64_t frame = std::max<uint64_t>(1, pixelsPerFrame * bytesPerPixel);
  return AtLeastOne(room / frame);
}

bool FormatSpoolName(char (&dest)[kSpoolNameSize], const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(dest, kSpoolNameSize, format, args);
  va_end(args);
  // vsnprintf returns the full length needed, so a value of kSpoolNameSize or more means the name
  // was cut; it is cleared so that no partial name is used.
  if (n < 0 || static_cast<size_t>(n) >= kSpoolNameSize) {
    std::memset(dest, 0, kSpoolNameSize);
    return false;
  }
  return true;
}

uint32_t LastSpoolFileNumber(uint32_t seriesLength, uint32_t framesPerFile) {
  const uint32_t f = std::max<uint32_t>(1, framesPerFile);
  // Length 0 allows for the largest 32-bit frame count; with one frame per file the sum is 2^32,
  // hence the cap.
  if (seriesLength == 0) return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{UINT32_MAX} / f + 1, UINT32_MAX));
  // Rounds up without overflow: 10 frames at 4 per file give 9 / 4 + 1 = 3.
  return (seriesLength - 1) / f + 1;
}

}  // namespace qpcam
