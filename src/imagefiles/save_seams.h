// What the saves take from other subsystems, each behind one entry. Retrieval: the exported
// GetAcquiredData and GetImages (a test may serve its own images); an empty entry answers
// RC_NO_NEW_DATA (nothing to read back), so a save never writes a file of pixels it did not get.
// Header values: the temperature, read-out chain and frame metadata exports and the camera's
// processing objects (a test may stand in); an entry set empty answers as a camera without the
// feature (no temperature reading, no frame metadata).
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam {

struct TCameraState;

struct ImageRetrievalSeams {
  // Every image of the last acquisition, image 1 first.
  uint32_t (*getAcquiredData)(int32_t *buffer, uint32_t size) = nullptr;
  // Images first..last (from 1) and the range that was valid.
  uint32_t (*getImages)(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                        int32_t *validLast) = nullptr;
};
ImageRetrievalSeams &RetrievalSeams();
// The entries as the library installs them (a test that serves its own images restores these).
ImageRetrievalSeams BuiltRetrievalSeams();

uint32_t GetAcquiredDataForSave(int32_t *buffer, uint32_t size);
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

// The exported GetRelativeImageTimes with the saves' unsigned size (held at the export's range).
uint32_t RelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size);
// The fields of the camera's count-convert, photon-counting and noise-filter objects.
void ReadProcessingObjects(const TCameraState &state, TSaveProcessingValues &values);

struct SaveHeaderSeams {
  // The exported GetTemperatureF of the cooling exports.
  uint32_t (*getTemperatureF)(float *temperature) = nullptr;
  // The exported GetPreAmpGain, GetPreAmpGainText and GetSensitivity of the read-out chain.
  uint32_t (*getPreAmpGain)(int32_t index, float *gain) = nullptr;
  uint32_t (*getPreAmpGainText)(int32_t index, char *text, int32_t length) = nullptr;
  uint32_t (*getSensitivity)(int32_t channel, int32_t speed, int32_t amplifier, int32_t preAmpGain,
                             float *sensitivity) = nullptr;
  void (*readProcessing)(const TCameraState &state, TSaveProcessingValues &values) = nullptr;
  // The exported frame metadata reads: GetMetaDataInfo, GetRelativeImageTimes, GetMetaData.
  uint32_t (*getMetaDataInfo)(SYSTEMTIME *start, float *firstFrameTime, uint32_t index) = nullptr;
  uint32_t (*getRelativeImageTimes)(uint32_t first, uint32_t last, uint64_t *times,
                                    uint32_t size) = nullptr;
  uint32_t (*getMetaData)(uint8_t *buffer128, uint32_t index) = nullptr;
};
SaveHeaderSeams &HeaderSeams();
// The entries as the library installs them (the exports and the processing objects).
SaveHeaderSeams BuiltHeaderSeams();

// Each answers as its seam does, or as a camera without the feature.
uint32_t SaveGetTemperatureF(float *temperature);  // -999.0 and RC_NOT_SUPPORTED
uint32_t SaveGetPreAmpGain(int32_t index, float *gain);  // RC_NOT_SUPPORTED
uint32_t SaveGetPreAmpGainText(int32_t index, char *text, int32_t length);  // "" and RC_NOT_SUPPORTED
uint32_t SaveGetSensitivity(int32_t channel, int32_t speed, int32_t amplifier, int32_t preAmpGain,
                            float *sensitivity);  // 0 and RC_NOT_SUPPORTED
TSaveProcessingValues SaveReadProcessing(const TCameraState &state);
uint32_t SaveGetMetaDataInfo(SYSTEMTIME *start, float *firstFrameTime, uint32_t index);  // RC_NO_NEW_DATA
uint32_t SaveGetRelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size);
uint32_t SaveGetMetaData(uint8_t *buffer128, uint32_t index);

}  // namespace qpcam
