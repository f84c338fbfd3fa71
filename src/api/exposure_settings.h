// The kind of acquisition, its exposure, counts and cycle times, the data labels, and the times the
// camera will really run. Only the exposure setter reaches the camera at once (on a head that runs
// its own exposure sequence, or on a PCI head with an older timing engine). Called by the exports
// of the "Exposure, acquisition mode and series" section under ApiLock, after their guard.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam {
struct TCameraState;
}

namespace qpcam::settings {

// The longest exposure of every camera, seconds.
constexpr float kMaximumExposure = 32768.0f;

// The last series length SetNumberKinetics accepted, per camera index (before the mode 9 extra
// image); read by the acquisition preparation and the data retrieval.
std::atomic<int32_t> &RequestedKinetics(uint32_t cameraIndex);
// The process-wide data type of the float conversion (1 to 18).
std::atomic<uint32_t> &ProcessDataType();

// time: finite, not below 0 (checked by the caller). live: the settings run a hardware exposure
// sequence, so the new exposure goes to the head at once.
uint32_t SetExposureTime(const TSettingCamera &camera, float time, bool live);
uint32_t SetAcquisitionMode(const TSettingCamera &camera, int32_t mode);
uint32_t SetFrameTransferMode(const TSettingCamera &camera, int32_t mode);
uint32_t SetNumberAccumulations(const TSettingCamera &camera, int32_t number);
// time: finite, not below 0.
uint32_t SetAccumulationCycleTime(const TSettingCamera &camera, float time);
uint32_t SetNumberPrescans(const TSettingCamera &camera, int32_t number);
uint32_t SetNumberKinetics(const TSettingCamera &camera, int32_t number);
// time: finite, not below 0.
void SetKineticCycleTime(const TSettingCamera &camera, float time);
// The exposure, accumulate and kinetic cycle times the camera will run; 20072 (times still given)
// when the settings changed during an acquisition of a head without pattern timing.
uint32_t GetAcquisitionTimings(const TSettingCamera &camera, float &exposure, float &accumulate, float &kinetic);
void SetAcquisitionType(const TSettingCamera &camera, uint16_t type);
void SetDataType(const TSettingCamera &camera, uint32_t type);

// Whether an entry of the ring in use has no time the camera applies (a failed download).
bool RingNotApplied(const TCameraState &state);

}  // namespace qpcam::settings
