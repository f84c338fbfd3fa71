// Preparation of an intensified camera: the integrate-on-chip frequency range, the IOC pulse timing
// fitted to the exposure, the gate mode and gate times, the stepped-series limit and the delay
// generator's command upload. The exports of the "Intensified-camera preparation" section call
// these after their checks; the preparation of an acquisition calls the exports.
#pragma once

#include <cstdint>

namespace qpcam {

class TCameraTypeRecord;

namespace intensifier {

// At least one of the camera-type record's intensifier facts.
bool IsIntensified(const TCameraTypeRecord &record);
// The highest IOC frequency the gater allows (Hz); false for a camera type without a known one.
bool MaximumIOCFrequency(uint32_t cameraIndex, double &maximum);
// kvsys_CheckIOCTimings after its state check.
uint32_t CheckIOCTimings(uint32_t cameraIndex);
// kvsys_PrepareDravo after its checks: gate mode 5, gate settings and IOC timing, the series limit
// and the command upload; the fan mode is applied again in every case that reaches the upload.
uint32_t PrepareDravo(uint32_t cameraIndex, void *progress, void *context, uint32_t mode);
// kvsys_ValidateNumberKinetics: the longest stepped series the delay generator can hold.
void ValidateNumberKinetics(uint32_t cameraIndex, int32_t requested, uint32_t &allowed);

}  // namespace intensifier

}  // namespace qpcam
