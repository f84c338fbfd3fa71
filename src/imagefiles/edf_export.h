// The EDF export: one text header (key = value ; lines between braces, padded to a multiple of
// 1024 bytes) and a block of 32-bit little-endian floats per sub-image of every image, in one file
// (mode 0) or one file per image (mode 1). Numbers are written in the "C" form without touching the
// process locale, so saves on other threads and the host's own formatting are undisturbed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qpcam {

class TFernoImage;
struct TShutterImageInfo;
struct TSpectrographImageInfo;
struct TDDGImageInfo;

// 0 written, -1 a file could not be created (the files of earlier images stay), -2 a write failed.
int WriteEdfFile(TFernoImage &image, const char *path, int32_t mode);

// The header lines; General returns the data bytes of the sub-image.
size_t WriteEdfGeneralKeys(std::string &out, const TFernoImage &image, int32_t mode, uint32_t imageIndex,
                           uint32_t subImage);
void WriteEdfAcquisitionKeys(std::string &out, const TFernoImage &image);
void WriteEdfCalibrationKeys(std::string &out, const TFernoImage &image);
void WriteEdfImageKeys(std::string &out, const TFernoImage &image, int32_t mode);
void WriteEdfShutterKeys(std::string &out, const TShutterImageInfo &shutter);
void WriteEdfSpectrographKeys(std::string &out, const TSpectrographImageInfo &spectrograph);
void WriteEdfDdgKeys(std::string &out, const TDDGImageInfo &ddg);

// The export's work after its checks: 20066 a file that cannot be created, 20029 a failed write,
// 20010 without memory, the read-back's status when it fails (no file is written).
uint32_t SaveEdf(const char *path, int32_t mode);

}  // namespace qpcam
