#include "imagefiles/format_save_seams.h"

#include "qpcam/qpcam.h"

namespace qpcam {

FormatSaveSeams &FormatSeams() {
  static FormatSaveSeams seams;
  return seams;
}

uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index) {
  if (!FormatSeams().getIRIGData) return RC_NOT_AVAILABLE;
  return FormatSeams().getIRIGData(record, index);
}

}  // namespace qpcam
