/*
 * Tries each processing step on the head first and leaves it to software when the head declines.
 * The pattern is the same for noise filter and count converter: Apply or Convert answers, and any
 * answer but RC_SUCCESS copies the object's values into the data-path settings, while RC_SUCCESS
 * clears the mode there. Photon counting has no software fallback here, and averaging is only
 * copied.
 */
#include "controller/live_processing_setup.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "datapath/count_convert.h"
#include "datapath/noise_filter.h"
#include "datapath/photon_counting.h"
#include "qpcam/qpcam.h"

namespace qpcam {

// Without a filter object the settings stay exactly as they came in, including a noiseFilterMode
// set earlier.
uint32_t WriteNoiseFilterRegisters(Micro &, TCameraState &state, TAcquisitionMemoryStoreSettings &settings) {
  TNoiseFilter *filter = state.NoiseFilter.get();
  if (!filter) return RC_SUCCESS;
  const uint32_t status = filter->Apply();
  if (status != RC_SUCCESS) {
    settings.noiseFilterMode = filter->mode;
    settings.noiseThreshold = filter->threshold;
  } else {
    // The head filters: software must not filter again what an earlier, failed preparation left on.
    settings.noiseFilterMode = 0;
  }
  return status;
}

uint32_t WritePhotonCountingRegisters(Micro &, TCameraState &state, bool allowed) {
  TPhotonCounting *counting = state.PhotonCounting.get();
  if (!counting) return RC_SUCCESS;
  // The permission has to be set before Apply, so that Apply works with this acquisition's value.
  counting->SetAllowed(allowed);
  return counting->Apply();
}

TCountConvertOutcome WriteCountConvertRegisters(Micro &controller, TCameraState &state, const TCountConvertInputs &in,
                                                TAcquisitionMemoryStoreSettings &settings) {
  TCountConvertOutcome out;
  out.gain = in.gain;
  TCountConvert *converter = state.CountConverter.get();
  // Without a converter the outcome keeps its defaults (status 0, sensitivity 0, QE 1.0) plus the
  // caller's gain, and the settings are not touched.
  if (!converter) return out;
  out.sensitivity = converter->GetSensitivity(in.speed, in.gainIndex, in.amplifier);
  const uint32_t column = controller.GetProductID() == 14 ? in.amplifier : 0;
  float qe = 1.0f;
  if (const int found = converter->GetQE(converter->wavelength, column, &qe); found != 0) {
    // With mode 0 a missing QE is not worth a warning, but 1.0 is still used.
    if (converter->mode != 0) {
      LOG_WARN("PrepareAcquisition - no QE at %g nm (column %u) on the curve \"%s\": 1.0 is used",
               static_cast<double>(converter->wavelength), column, converter->qeCurveName);
    }
    // Set again because the failed lookup was given this variable to write to.
    qe = 1.0f;
  }
  out.qe = qe;
  out.status = converter->Convert(out.sensitivity, in.gain, qe);
  if (out.status != RC_SUCCESS) {
    settings.countConvertMode = converter->mode;
    settings.sensitivity = out.sensitivity;
    settings.quantumEfficiency = qe;
  } else {
    // The head converts: software must not convert again what an earlier, failed preparation left on.
    settings.countConvertMode = 0;
  }
  return out;
}

void FillAveragingSettings(const TCameraState &state, TAcquisitionMemoryStoreSettings &settings) {
  settings.averagingMode = state.DataAveragingMode;
  settings.averagingFrameCount = state.AveragingFrameCount;
  settings.averagingFactor = state.AveragingFactor;
}

}  // namespace qpcam
