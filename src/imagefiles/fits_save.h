// The FITS save of the current camera's last acquisition (the SaveAsFITS export's work, after its
// checks of the camera and the title). Runs on the host's thread without ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

// type 0 unsigned 16-bit, 1 unsigned 32-bit, 2 signed 16-bit, 3 signed 32-bit, 4 float. 20066 for
// 50 or more regions, no free writer, another type or read mode, or a file that cannot be created;
// the read-back's status when it fails (no file is written); 20029 when CFITSIO fails after the file
// was created; 20010 without memory.
uint32_t SaveFits(const char *title, int32_t type);

class TFernoImage;
struct TFormatSaveCamera;
// The same for an image already built with its settings: from the region check on.
uint32_t SaveFitsImage(TFernoImage &image, const char *title, int32_t type, const TFormatSaveCamera &camera);

}  // namespace qpcam
