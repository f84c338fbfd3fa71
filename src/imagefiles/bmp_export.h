// The 8-bit palette bitmaps of an acquisition (one file per image) and the clipboard copy of the
// first one. Run on the host's thread without ApiLock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/palette_file.h"

namespace qpcam {

class TFernoImage;

// The counts of an acquisition as one bitmap per image: width and rows from the saved image
// (region 0's binned width, PixelsPerImage / width rows), image i starting at i x PixelsPerImage.
// Range 0, 0: the first image's smallest and largest count. Several images number their files
// "%03d" after the name. files gets the paths written.
uint32_t WriteBmpFiles(const TFernoImage &image, const int32_t *counts, size_t count, const char *path,
                       const TPalette &palette, int32_t ymin, int32_t ymax, std::vector<std::string> *files = nullptr);

// The export's work after its checks: 20066 when a file cannot be created, 20029 when writing
// fails, 20010 without memory, the read-back's status when it fails (no file is written).
uint32_t SaveBmp(const char *path, const char *palette, int32_t ymin, int32_t ymax,
                 std::vector<std::string> *files = nullptr);

// The first image's bitmap on the clipboard (CF_BITMAP), written through a private temporary file
// that is removed afterwards. 20992 while the clipboard is held elsewhere; SaveBmp's status; 20029
// when the written bitmap cannot be loaded back.
uint32_t SaveBitmapToClipboard(const char *palette);

// Index of one count: 10 below the range, 245 above it, else 28 .. 227.
uint8_t BmpIndex(float value, float minimum, float maximum);

}  // namespace qpcam
