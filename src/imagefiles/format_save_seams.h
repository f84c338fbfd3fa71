// What the FITS save takes from the frame metadata: the IRIG time stamp of each image of the last
// acquisition, from the current camera (GetIRIGData). A camera without IRIG codes, or one whose
// device has none for the image, answers a failure, and the file then carries no IRIG table.
#pragma once

#include <cstdint>

namespace qpcam {

// The 17-byte record of image index (from 0): the 16 bytes of the code and a 0.
uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index);

}  // namespace qpcam
