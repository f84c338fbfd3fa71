// The TIFF save of the current camera's last acquisition (the SaveAsTiffEx export's work, after its
// checks of the camera and the arguments). Runs on the host's thread without ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class TFernoImage;

// BuildSaveImage's status (20015 nothing prepared); 20010 without memory or when an image cannot be
// read back; 20068 for a position outside 0 .. the number of images; 20067 for type 2 with a
// palette file that does not exist; 20066 when a file cannot be created; 20029 when writing fails.
uint32_t SaveTiff(const char *path, const char *palette, int32_t position, int32_t type, int32_t mode);
// The same for an image already built with its settings, from the position check on; fileLimit
// is the offset a file ends before (continuation files follow).
uint32_t SaveTiffImage(TFernoImage &image, const char *path, const char *palette, int32_t position, int32_t type,
                       int32_t mode, uint64_t fileLimit = 0xFFFFFFFFull);

}  // namespace qpcam
