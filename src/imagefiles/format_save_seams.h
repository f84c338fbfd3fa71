// What the FITS save takes from the metadata exports, which are not built yet: the IRIG time stamp
// of each image. The entry is installed when they land; while it is empty every image answers
// RC_NOT_AVAILABLE, so a file carries no IRIG table rather than invented time stamps.
#pragma once

#include <cstdint>

namespace qpcam {

struct FormatSaveSeams {
  // The exported GetIRIGData: the 17-byte time stamp of image index (from 0) of the last acquisition.
  uint32_t (*getIRIGData)(uint8_t *record, uint32_t index) = nullptr;
};
FormatSaveSeams &FormatSeams();

uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index);

}  // namespace qpcam
