// The compact mode record built from the settings whenever a rule needs to know whether the head
// runs its own exposure sequence: the ring/video sequence, the externally started Brix sequence,
// and whether the delay follows the accumulate cycle.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;

struct TAcquisitionParameterSet {
  uint8_t BrixFlag = 0;
  uint32_t ExposureSequencerMode = 0;
  uint32_t AcquisitionMode = 0;
  uint32_t TriggerMode = 0;
  uint32_t ReadMode = 0;
  uint8_t BrixExternal = 0;
  uint8_t RingVideo = 0;
  uint8_t VideoExternal = 0;
  uint8_t CropFlag = 0;

  TAcquisitionParameterSet(uint8_t brix, uint32_t exposureSequencerMode, uint32_t acquisitionMode, uint32_t triggerMode,
                           uint32_t readMode, uint32_t advancedTrigger, uint8_t laterFirmware, uint8_t crop) noexcept
      : BrixFlag(brix), ExposureSequencerMode(exposureSequencerMode), AcquisitionMode(acquisitionMode),
        TriggerMode(triggerMode), ReadMode(readMode), CropFlag(crop) {
    const uint32_t acq = acquisitionMode, trig = triggerMode;
    if (brix && acq != 4 && acq != 6 && acq != 7 && acq != 10 && trig == 1 && readMode == 4) BrixExternal = 1;
    if ((trig == 1 && (acq == 6 || acq == 7) && !laterFirmware) || advancedTrigger == 0) return;
    if (exposureSequencerMode != 0 && readMode == 4 && !crop && (acq == 5 || acq == 6 || acq == 7) &&
        (trig == 1 || trig == 7 || trig == 10 || trig == 11))
      RingVideo = 1;
    if (trig == 11 || acq == 6 || acq == 7) VideoExternal = 1;
  }
};

// The record of the camera state's current settings (the crop flag is the frame-transfer crop case).
TAcquisitionParameterSet ParameterSetOf(const TCameraState &state);

}  // namespace qpcam
