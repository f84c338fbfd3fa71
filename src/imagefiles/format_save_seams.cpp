/*
 * Zeroes the record's last byte, then has GetIRIGData fill in the code.
 */
#include "imagefiles/format_save_seams.h"

#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index) {
  record[16] = 0;
  return ::GetIRIGData(record, index);
}

}  // namespace qpcam
