// The raw file: every image of the last acquisition one after another, no header, as signed 16-bit
// integers (type 1), signed 32-bit integers (type 2) or 32-bit floats (type 3), little-endian,
// written with positioned writes into a file reserved at its full size first.
#pragma once

#include <cstdint>

#include "datapath/mapped_file.h"
#include "imagefiles/ferno_image.h"

namespace qpcam {

// A float pixel as each type stores it: type 1 clamped to -32768..32767 and truncated; type 2
// truncated, -2147483648 for NaN and values outside the 32-bit range. NaN is -32768 in type 1.
int16_t RawInt16(float value);
int32_t RawInt32(float value);

// Each writes the image's pixels into the open file, image k at element (k - 1) * PixelsPerImage,
// and then to disk. 20029 when an image lies beyond the file's reserved size or a write or the
// final sync fails (the later images are not written), else 20002.
uint32_t WriteRawInt16(TFernoImage &image, TMappedFile &file);
uint32_t WriteRawInt32(TFernoImage &image, TMappedFile &file);
uint32_t WriteRawFloat32(TFernoImage &image, TMappedFile &file);
// The same of images x pixelsPerImage read-back counts, each stored as its float would be in type
// 1, 2 or 3 (the file is the one the image writers make of the counts' floats).
uint32_t WriteRawCounts(const int32_t *counts, uint32_t images, uint64_t pixelsPerImage, int32_t type,
                        TMappedFile &file);

// The save after the export's checks (camera ready, title given, type 1 to 3).
uint32_t SaveRaw(const char *fileTitle, int32_t type);

}  // namespace qpcam
