/*
 * Turns acquisition counts into 8-bit palette bitmaps, either as files named by the caller or as
 * one bitmap on the clipboard. SaveBmp gathers palette, geometry and counts for WriteBmpFiles,
 * which builds one header, settles one count range and reuses both for each image, with BmpIndex
 * mapping a count to a palette index. The clipboard route runs SaveBmp on a temporary file, reads
 * the first bitmap back, checks it and removes the files; the clipboard stays open from before the
 * save until after the copy.
 */
#include "imagefiles/bmp_export.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save.h"
#include "platform/clipboard.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes: 14 + 40 + 1024 =
// 1078.
constexpr uint32_t kDataOffset = 1078;

// Fields sit at unaligned offsets such as 2, so they go in by memcpy; the bytes keep host order,
// which is the format's low byte first on a little-endian host.
void Put16(uint8_t *out, uint16_t v) { std::memcpy(out, &v, 2); }
void Put32(uint8_t *out, uint32_t v) { std::memcpy(out, &v, 4); }

// Image i's file: the name numbered when there are several images.
std::string NumberedName(const std::string &path, uint32_t i, uint32_t images) {
  if (images <= 1) return path;
  const platform::PathParts parts = platform::SplitPath(path);
  char number[16];
  std::snprintf(number, sizeof number, "%03u", i);
  return platform::MakePath(parts.drive, parts.dir, parts.fname + number, parts.ext);
}

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

uint8_t BmpIndex(float v, float minimum, float maximum) {
  if (v < minimum) return 10;
  if (v > maximum) return 245;
  // The + 1 keeps the divisor at 1 or more, so equal limits do not divide by zero. With limits 0
  // and 199 the scale is 1 and count 100 gives 128.
  const float scale = 200.0f / (maximum - minimum + 1.0f);
  return static_cast<uint8_t>(std::clamp((v - minimum) * scale + 28.0f, 28.0f, 227.0f));
}

uint32_t WriteBmpFiles(const TFernoImage &image, const int32_t *counts, size_t total, const char *path,
                       const TPalette &palette, int32_t ymin, int32_t ymax, std::vector<std::string> *files) {
  const TReadoutRegion r = image.NumberRegions ? image.Regions[0] : TReadoutRegion{1, 1, 1, 1, 1, 1};
  const uint32_t width = static_cast<uint32_t>(std::max(r.Right - r.Left + 1, 0) / std::max(r.HBin, 1));
  const uint32_t perImage = image.PixelsPerImage;
  const uint32_t height = width ? perImage / width : 0;
  // Bitmap rows are padded to 4 bytes: a width of 10 takes 12.
  const uint32_t stride = (width + 3) & ~3u;

  uint8_t header[kDataOffset] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, stride * height + kDataOffset);
  Put32(header + 10, kDataOffset);
  Put32(header + 14, 40);
  Put32(header + 18, width);
  Put32(header + 22, height);
  Put16(header + 26, 1);
  Put16(header + 28, 8);
  Put32(header + 34, stride * height);
  Put32(header + 46, 256);
  Put32(header + 50, 256);
  for (int i = 0; i < 256; ++i) {
    // Palette entries are stored blue, green, red and a zero byte, so the three components go in
    // reversed.
    header[54 + 4 * i] = palette.Rgb[i][2];
    header[55 + 4 * i] = palette.Rgb[i][1];
    header[56 + 4 * i] = palette.Rgb[i][0];
  }

  float minimum = static_cast<float>(ymin), maximum = static_cast<float>(ymax);
  if (ymin == 0 && ymax == 0) {
    // Only the first image is scanned, so counts of later images beyond its range get 10 or 245.
    int32_t lo = 2147483647, hi = -2147483647;
    for (uint32_t k = 0; k < perImage && k < total; ++k) {
      lo = std::min(lo, counts[k]);
      hi = std::max(hi, counts[k]);
    }
    minimum = static_cast<float>(lo);
    maximum = static_cast<float>(hi);
  }

  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[std::max(stride, 1u)]);
  if (!row) return RC_FILE_OR_SETUP_ERROR;
  const std::string whole = path ? path : "";
  for (uint32_t i = 0; i < image.NumberImages; ++i) {
    const std::string name = NumberedName(whole, i, image.NumberImages);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(platform::ToDiskPath(name).c_str(), "wb"));
    if (!file) return RC_P1_INVALID;
    // Recorded before the writing, so a caller can also delete a file whose write failed.
    if (files) files->push_back(name);
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
    const size_t start = size_t{i} * perImage;
    for (uint32_t y = 0; y < height && ok; ++y) {
      // Index 10 stays in the padding bytes and in pixels past the end of counts.
      std::memset(row.get(), 10, stride);
      for (uint32_t x = 0; x < width; ++x) {
        const size_t k = start + size_t{y} * width + x;
        if (k < total) row[x] = BmpIndex(static_cast<float>(counts[k]), minimum, maximum);
      }
      ok = std::fwrite(row.get(), 1, stride, file.get()) == stride;
    }
    // Buffered bytes may fail only at the close, so the file is released from its owner and the
    // result checked.
    if (std::fclose(file.release()) != 0) ok = false;
    if (!ok) return RC_FILE_SAVE_ERROR;
  }
  return RC_SUCCESS;
}

uint32_t SaveBmp(const char *path, const char *palettePath, int32_t ymin, int32_t ymax,
                 std::vector<std::string> *files) {
  TPalette palette;
  ReadPaletteFile(palettePath, palette);
  std::unique_ptr<TFernoImage> image;
  if (const uint32_t built = BuildFormatSaveImage(image, nullptr, false); built != RC_SUCCESS) return built;
  TReadBackBlock counts;
  if (const uint32_t read = ReadBackAcquisition(*image, counts); read != RC_SUCCESS) return read;
  return WriteBmpFiles(*image, counts.get(), static_cast<size_t>(image->TotalPixels), path, palette, ymin, ymax, files);
}

uint32_t SaveBitmapToClipboard(const char *palette) {
  if (!platform::OpenClipboard()) return RC_NOT_AVAILABLE;
  // A file of this process's own: a fixed name would be shared by every process and user, and a
  // failed write would hand an earlier call's bitmap to the clipboard.
  std::string name = platform::TempFolder() + "qpcam_clipboard_XXXXXX.bmp";
  const int fd = mkstemps(name.data(), 4);
  std::vector<std::string> files;
  uint32_t result = RC_FILE_SAVE_ERROR;
  if (fd >= 0) {
    close(fd);
    // The reserved name goes in first so that it is removed even when SaveBmp appends numbered
    // names; this is why the first bitmap written is at index 1.
    files.push_back(name);
    result = SaveBmp(name.c_str(), palette, 0, 0, &files);
  }
  platform::EmptyClipboard();
  if (result == RC_SUCCESS) {
    // The first image's bitmap: the only file, or the first of the numbered ones.
    const std::string &first = files.size() > 1 ? files[1] : files[0];
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(first.c_str(), "rb")) {
      uint8_t chunk[65536];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
      std::fclose(f);
    }
    uint32_t declared = 0;
    // The size stored at offset 2 must equal the bytes read, which catches a truncated file.
    if (bytes.size() >= 6) std::memcpy(&declared, bytes.data() + 2, 4);
    const bool loaded = bytes.size() >= kDataOffset && bytes[0] == 'B' && bytes[1] == 'M' && declared == bytes.size();
    if (!loaded || !platform::SetClipboardData(platform::CF_BITMAP, bytes.data(), bytes.size()))
      result = RC_FILE_SAVE_ERROR;
  }
  platform::CloseClipboard();
  for (const std::string &file : files) unlink(platform::ToDiskPath(file).c_str());
  return result;
}

}  // namespace qpcam
