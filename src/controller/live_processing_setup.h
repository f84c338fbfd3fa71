// The processing step of the acquisition set-up: each camera's noise filter, photon counting and
// count converter are applied to the head (the newer EM models program their FPGA; the others
// answer that they do not) and, where the head does not take them, handed to the data path's
// settings so that the live filter decorator processes the frames in software. The set-up calls
// them under ApiLock during PrepareAcquisition, after it read the manager's current settings:
//   WriteNoiseFilterRegisters, then WriteCountConvertRegisters (the data-path settings of the
//   acquisition image information), and WritePhotonCountingRegisters with the acquisition's
//   photon-counting permission; FillAveragingSettings copies the data-averaging values.
#pragma once

#include <cstdint>

#include "datapath/acquisition_memory_store_settings.h"

namespace qpcam {

class Micro;
struct TCameraState;

// The noise filter's Apply; any answer but 20002 puts its mode and threshold into the settings
// (noiseFilterMode, noiseThreshold); 20002 (the head filters) sets noiseFilterMode 0, so that a
// mode left by an earlier preparation that failed does not filter the frames a second time.
// Returns Apply's answer (20002 when the camera has no filter object: nothing to filter).
uint32_t WriteNoiseFilterRegisters(Micro &controller, TCameraState &state, TAcquisitionMemoryStoreSettings &settings);

// The photon-counting permission of the acquisition (marking the object changed when it changes),
// then its Apply; returns Apply's answer.
uint32_t WritePhotonCountingRegisters(Micro &controller, TCameraState &state, bool allowed);

// What the set-up worked out for the conversion: the read-out speed index, the pre-amplifier gain
// index of the speed table, the output amplifier, and the gain (1, or the EM gain while the EM
// register is in use).
struct TCountConvertInputs {
  uint32_t speed = 0;
  uint32_t gainIndex = 0;
  uint32_t amplifier = 0;
  int32_t gain = 1;
};
// The sensitivity, QE and gain the conversion used, and Convert's answer (20002: the head converts).
struct TCountConvertOutcome {
  uint32_t status = 0;
  float sensitivity = 0.0f;
  float qe = 1.0f;
  int32_t gain = 1;
};
// The sensitivity of the inputs' table entry, the QE at the converter's wavelength (column: the
// amplifier on ProductID 14, else 0; outside the curve 1.0, so that photons are not taken as a
// hundredth of the electrons), then Convert; any answer but 20002 puts the converter's mode, the
// sensitivity and the QE into the settings (countConvertMode, sensitivity, quantumEfficiency);
// 20002 (the head converts) sets countConvertMode 0.
TCountConvertOutcome WriteCountConvertRegisters(Micro &controller, TCameraState &state, const TCountConvertInputs &in,
                                                TAcquisitionMemoryStoreSettings &settings);

// averagingMode, averagingFrameCount and averagingFactor from the state record.
void FillAveragingSettings(const TCameraState &state, TAcquisitionMemoryStoreSettings &settings);

}  // namespace qpcam
