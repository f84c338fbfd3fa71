// What the FITS, TIFF, BMP, EDF and SPC saves take from routines built elsewhere, each behind one
// entry that its builder installs when it lands: the shared image build, the read-back of the last
// acquisition and the IRIG time stamps. An empty entry answers that step's failure: no image
// (RC_FILE_OR_SETUP_ERROR), nothing to read back (RC_NO_NEW_DATA), no time stamp
// (RC_NOT_AVAILABLE); a save then writes no file of pixels it did not get.
#pragma once

#include <cstdint>
#include <memory>

namespace qpcam {

class TFernoImage;

struct FormatSaveSeams {
  // BuildSaveImage for the current camera's DataKind (flips and turns applied, frames allocated)
  // followed by WriteFileHeaderInfo.
  uint32_t (*buildSaveImage)(std::unique_ptr<TFernoImage> &image) = nullptr;
  // The exported GetAcquiredData: every image of the last acquisition, image 1 first.
  uint32_t (*getAcquiredData)(int32_t *buffer, uint32_t size) = nullptr;
  // The exported GetImages: images first..last (from 1) and the range that was valid.
  uint32_t (*getImages)(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                        int32_t *validLast) = nullptr;
  // The exported GetIRIGData: the 17-byte time stamp of image index (from 0) of the last acquisition.
  uint32_t (*getIRIGData)(uint8_t *record, uint32_t index) = nullptr;
};
FormatSaveSeams &FormatSeams();

uint32_t BuildImageForFormatSave(std::unique_ptr<TFernoImage> &image);
uint32_t AcquiredDataForFormatSave(int32_t *buffer, uint32_t size);
uint32_t ImagesForFormatSave(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                             int32_t *validLast);
uint32_t IrigDataForFormatSave(uint8_t *record, uint32_t index);

}  // namespace qpcam
