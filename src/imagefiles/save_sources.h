// What the saves take from other subsystems, through their exports: the images of the last
// acquisition (GetAcquiredData, GetImages), the temperature, the read-out chain's gain and
// sensitivity, the frames' metadata, and the camera's processing objects. A camera without a
// feature answers as its export does (no temperature reading, no frame metadata).
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam {

struct TCameraState;

// Every image of the last acquisition, image 1 first (GetAcquiredData).
uint32_t GetAcquiredDataForSave(int32_t *buffer, uint32_t size);
// Images first..last (from 1) and the range that was valid (GetImages).
uint32_t GetImagesForSave(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                          int32_t *validLast);

// The processing settings a saved image records; zero for a camera without the objects.
struct TSaveProcessingValues {
  float DetectionWavelength = 0.0f;
  int32_t CountConvertMode = 0;
  uint8_t CountConvertActive = 0;
  uint8_t PhotonCountingEnabled = 0;
  uint32_t NoiseFilterMode = 0;
  float NoiseFilterThreshold = 0.0f;
};

// The fields of the camera's count-convert, photon-counting and noise-filter objects.
void ReadProcessingObjects(const TCameraState &state, TSaveProcessingValues &values);

uint32_t SaveGetTemperatureF(float *temperature);  // GetTemperatureF
uint32_t SaveGetPreAmpGain(int32_t index, float *gain);  // GetPreAmpGain
uint32_t SaveGetPreAmpGainText(int32_t index, char *text, int32_t length);  // GetPreAmpGainText
uint32_t SaveGetSensitivity(int32_t channel, int32_t speed, int32_t amplifier, int32_t preAmpGain,
                            float *sensitivity);  // GetSensitivity
TSaveProcessingValues SaveReadProcessing(const TCameraState &state);
uint32_t SaveGetMetaDataInfo(SYSTEMTIME *start, float *firstFrameTime, uint32_t index);  // GetMetaDataInfo
// GetRelativeImageTimes with the saves' unsigned size (held at the export's range).
uint32_t SaveGetRelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size);
uint32_t SaveGetMetaData(uint8_t *buffer128, uint32_t index);  // GetMetaData

}  // namespace qpcam
