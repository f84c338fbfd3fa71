/*
 * Routes what a save needs from the rest of the library through two tables of function pointers,
 * whose entries can be replaced or emptied at run time. RetrievalSeams and HeaderSeams each build
 * their table on first use and return a reference to it. The wrappers look up their entry at each
 * call and forward to it, or answer with a fixed result when it is null. The tables have no lock,
 * so entries must be changed while no save is running.
 */
#include "imagefiles/save_seams.h"

#include <algorithm>
#include <cstdint>

#include "core/camera_state.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"
#include "head/head_object_hooks.h"

namespace qpcam {

uint32_t RelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size) {
  // The export takes a signed size: 3000000000 is passed as 2147483647, where a plain cast would
  // make it negative.
  return ::GetRelativeImageTimes(first, last, times, static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX)));
}

// Writes just the fields whose object exists, so the caller passes values already set to their
// defaults.
void ReadProcessingObjects(const TCameraState &state, TSaveProcessingValues &values) {
  const THeadObjectHooks &hooks = HeadObjectHooks();
  if (const TCountConvert *c = state.CountConverter.get()) {
    values.DetectionWavelength = c->wavelength;
    values.CountConvertMode = static_cast<int32_t>(c->mode);
    // The hook, not the mode, decides whether conversion is active; a hook that is not installed
    // counts as inactive. Photon counting below follows the same rule.
    values.CountConvertActive = hooks.CountConvertActive && hooks.CountConvertActive(*c) ? 1 : 0;
  }
  if (const TPhotonCounting *p = state.PhotonCounting.get())
    values.PhotonCountingEnabled = hooks.PhotonCountingOn && hooks.PhotonCountingOn(*p) ? 1 : 0;
  if (const TNoiseFilter *f = state.NoiseFilter.get()) {
    values.NoiseFilterMode = f->mode;
    values.NoiseFilterThreshold = f->threshold;
  }
}

ImageRetrievalSeams BuiltRetrievalSeams() {
  ImageRetrievalSeams s;
  s.getAcquiredData = &::GetAcquiredData;
  s.getImages = &::GetImages;
  return s;
}

ImageRetrievalSeams &RetrievalSeams() {
  // Built once, on the first call; later calls return the same object, so what a caller assigns
  // through the reference stays in force.
  static ImageRetrievalSeams seams = BuiltRetrievalSeams();
  return seams;
}

SaveHeaderSeams BuiltHeaderSeams() {
  SaveHeaderSeams s;
  s.getTemperatureF = &::GetTemperatureF;
  s.getPreAmpGain = &::GetPreAmpGain;
  s.getPreAmpGainText = &::GetPreAmpGainText;
  s.getSensitivity = &::GetSensitivity;
  s.readProcessing = &ReadProcessingObjects;
  s.getMetaDataInfo = &::GetMetaDataInfo;
  s.getRelativeImageTimes = &RelativeImageTimes;
  s.getMetaData = &::GetMetaData;
  return s;
}

SaveHeaderSeams &HeaderSeams() {
  static SaveHeaderSeams seams = BuiltHeaderSeams();
  return seams;
}

uint32_t GetAcquiredDataForSave(int32_t *buffer, uint32_t size) {
  auto seam = RetrievalSeams().getAcquiredData;
  // The buffer is not touched when the entry is empty, so the caller must go by the status before
  // using its contents.
  return seam ? seam(buffer, size) : RC_NO_NEW_DATA;
}

uint32_t GetImagesForSave(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                          int32_t *validLast) {
  auto seam = RetrievalSeams().getImages;
  return seam ? seam(first, last, buffer, size, validFirst, validLast) : RC_NO_NEW_DATA;
}

uint32_t SaveGetTemperatureF(float *temperature) {
  if (auto seam = HeaderSeams().getTemperatureF) return seam(temperature);
  *temperature = -999.0f;
  return RC_NOT_SUPPORTED;
}

uint32_t SaveGetPreAmpGain(int32_t index, float *gain) {
  if (auto seam = HeaderSeams().getPreAmpGain) return seam(index, gain);
  return RC_NOT_SUPPORTED;
}

uint32_t SaveGetPreAmpGainText(int32_t index, char *text, int32_t length) {
  if (auto seam = HeaderSeams().getPreAmpGainText) return seam(index, text, length);
  // The terminator is written only when the caller's buffer has room for it.
  if (text && length > 0) text[0] = 0;
  return RC_NOT_SUPPORTED;
}

uint32_t SaveGetSensitivity(int32_t channel, int32_t speed, int32_t amplifier, int32_t preAmpGain,
                            float *sensitivity) {
  if (auto seam = HeaderSeams().getSensitivity) return seam(channel, speed, amplifier, preAmpGain, sensitivity);
  *sensitivity = 0.0f;
  return RC_NOT_SUPPORTED;
}

TSaveProcessingValues SaveReadProcessing(const TCameraState &state) {
  TSaveProcessingValues values;
  // With no entry the values stay at their zero defaults, as for a camera without these objects.
  if (auto seam = HeaderSeams().readProcessing) seam(state, values);
  return values;
}

uint32_t SaveGetMetaDataInfo(SYSTEMTIME *start, float *firstFrameTime, uint32_t index) {
  // On an empty entry neither output is written; the status alone tells that there is no metadata.
  if (auto seam = HeaderSeams().getMetaDataInfo) return seam(start, firstFrameTime, index);
  return RC_NO_NEW_DATA;
}

uint32_t SaveGetRelativeImageTimes(uint32_t first, uint32_t last, uint64_t *times, uint32_t size) {
  if (auto seam = HeaderSeams().getRelativeImageTimes) return seam(first, last, times, size);
  return RC_NO_NEW_DATA;
}

uint32_t SaveGetMetaData(uint8_t *buffer128, uint32_t index) {
  if (auto seam = HeaderSeams().getMetaData) return seam(buffer128, index);
  return RC_NO_NEW_DATA;
}

}  // namespace qpcam
