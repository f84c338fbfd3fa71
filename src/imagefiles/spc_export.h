// The SPC export of a spectrum acquisition (one track per image): a 512-byte header, the x values
// shared by every spectrum, then a 32-byte subheader and the float intensities of each image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qpcam {

class TFernoImage;

// RC_SUCCESS, RC_FILE_OR_SETUP_ERROR without memory, RC_FILE_SAVE_ERROR when a write fails.
uint32_t WriteSpcFile(TFernoImage &image, FILE *stream);
// The n x values x(p) = ((c3 p + c2) p + c1) p + c0 for p = 1 .. n, in float arithmetic.
void ComputeCalibratedXAxis(const TFernoImage &image, float *out, uint32_t n);
// Image number's (from 1) first n values of region 0, clamped; the frame is released.
void CopySpectrumRowAsFloat(TFernoImage &image, uint32_t number, float *out, uint32_t n);
// The acquisition time (local) as SPC packs it: minute, hour, day, month, year from bit 0 up.
uint32_t PackSpcDate(const TFernoImage &image);
// 1 .. 11 for "Jan" .. "Nov", 12 for any other text, 1 for none.
uint32_t MonthIndexFromName(const char *name);
// "Exp. time = %f secs X <accumulations> Accums.", cut to 47 characters.
std::string FormatSpcComment(const TFernoImage &image);
// The SPC axis codes of the image's x kind and unit, and of its y kind.
uint8_t SpcXType(const TFernoImage &image);
uint8_t SpcYType(const TFernoImage &image);

// The export's work after its checks: 20992 for an image acquisition or several tracks (no file),
// the read-back's status when it fails (no file), 20066 when the file cannot be created, 20029 when
// writing fails, 20010 without memory.
uint32_t SaveSpc(const char *path);

}  // namespace qpcam
