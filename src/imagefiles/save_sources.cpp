/*
 * Supplies the saves with pixels, header values and frame metadata by calling the library's
 * exports directly, and reads the processing settings from the camera's own objects. The wrappers
 * add no state and pass each export's status back unchanged, so error handling is left to the save
 * code.
 */
#include "imagefiles/save_sources.h"

#include <algorithm>
#include <cstdint>

#include "core/camera_state.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"

namespace qpcam {

// An object that is absent leaves its fields as they were, so values must arrive with its defaults
// in place; SaveReadProcessing sees to that by starting from a fresh record.
void ReadProcessingObjects(const TCameraState &state, TSaveProcessingValues &values) {
  if (const TCountConvert *c = state.CountConverter.get()) {
    values.DetectionWavelength = c->wavelength;
    values.CountConvertMode = static_cast<int32_t>(c->mode);
    // Any mode other than 0 counts as active, and likewise any nonzero on value below is recorded
    // as 1.
    values.CountConvertActive = c->mode != 0 ? 1 : 0;
  }
  if (const TPhotonCounting *p = state.PhotonCounting.get()) values.PhotonCountingEnabled = p->on != 0 ? 1 : 0;
  if (const TNoiseFilter *f = state.NoiseFilter.get()) {
    values.NoiseFilterMode = f->mode;
    values.NoiseFilterThreshold = f->threshold;
  }
}

uint32_t GetAcquiredDataForSave(int32_t *buffer, uint32_t size) { return ::GetAcquiredData(buffer, size); }

uint32_t GetImagesForSave(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                          int32_t *validLast) {
  return ::GetImages(first, last, buffer, size, validFirst, validLast);
}

uint32_t SaveGetTemperatureF(float *temperature) { return ::GetTemperatureF(temperature); }

uint32_t SaveGetPreAmpGain(int32_t index, float *gain) { return ::GetPreAmpGain(index, gain); }

uint32_t SaveGetPreAmpGainText(int32_t index, char *text, int32_t length) {
  return ::GetPreAmpGainText(index, text, length);
}

uint32_t SaveGetSensitivity(int32_t channel, int32_t speed, int32_t amplifier, int32_t preAmpGain,
                            float *sensitivity) {
  return ::GetSensitivity(channel, speed, amplifier, preAmpGain, sensitivity);
}

TSaveProcessingValues SaveReadProcessing(const TCameraState &state) {
  TSaveProcessingValues values;
  ReadProcessingObjects(state, values);
  return values;
}

uint32_t SaveGetMetaDataInfo(SYSTEMTIME *start, float *firstFrameTime, uint32_t index) {
  return ::GetMetaDataInfo(start, firstFrameTime, index);
}

uint32_t SaveGetRelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size) {
  // Sizes above INT32_MAX are held there before the cast, because the export's size is signed and
  // would otherwise turn negative.
  return ::GetRelativeImageTimes(first, last, times, static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX)));
}

// The caller supplies the whole buffer of 128 bytes, since no length is passed along.
uint32_t SaveGetMetaData(uint8_t *buffer128, uint32_t index) { return ::GetMetaData(buffer128, index); }

}  // namespace qpcam
