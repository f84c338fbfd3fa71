#include "imagefiles/format_save_seams.h"

#include "imagefiles/ferno_image.h"
#include "qpcam/qpcam.h"

namespace qpcam {

FormatSaveSeams &FormatSeams() {
  static FormatSaveSeams seams;
  return seams;
}

uint32_t BuildImageForFormatSave(std::unique_ptr<TFernoImage> &image) {
  image.reset();
  if (!FormatSeams().buildSaveImage) return RC_FILE_OR_SETUP_ERROR;
  return FormatSeams().buildSaveImage(image);
}

uint32_t AcquiredDataForFormatSave(int32_t *buffer, uint32_t size) {
  if (!FormatSeams().getAcquiredData) return RC_NO_NEW_DATA;
  return FormatSeams().getAcquiredData(buffer, size);
}

uint32_t ImagesForFormatSave(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                             int32_t *validLast) {
  if (!FormatSeams().getImages) return RC_NO_NEW_DATA;
  return FormatSeams().getImages(first, last, buffer, size, validFirst, validLast);
}

uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index) {
  if (!FormatSeams().getIRIGData) return RC_NOT_AVAILABLE;
  return FormatSeams().getIRIGData(record, index);
}

}  // namespace qpcam
