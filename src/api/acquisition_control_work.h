// Acquisition control: turning a camera's stored settings into a prepared and running acquisition,
// stopping it, and reporting whether it still runs. Works on one camera by index (the exports pass
// the current camera). Called by the exports of the "Acquisition control" section, by the timing
// queries' refresh and by the retrieval exports; the work runs under ApiLock.
#pragma once

#include <cstdint>

#include "core/camera_state.h"

namespace qpcam {

class Micro;
class TCameraTypeRecord;

namespace acquisition {

// Pixels of one image: the sum over the regions of their pixels divided by their binning, each
// quotient truncated on its own. 64 bits: no product of the host's geometry wraps. Regions whose
// binning is not positive count 0.
int64_t RegionPixels(const TReadoutRegionList &regions);

// The state checks of the preparation: 20075 not initialised, 20072 acquiring, 20013 failed.
uint32_t PrepareGuard(uint32_t index);
// The whole preparation after its guard: checks, rebuild, and the controller's set-up.
uint32_t Prepare(uint32_t index);
// Guard and preparation (what the exported PrepareAcquisition does for the camera).
uint32_t PrepareAcquisitionOf(uint32_t index);
// Prepare, gate mode, start, start-up wait; status 3 on success.
uint32_t Start(uint32_t index);
// 20075, 20073 idle, 20013 failed, or the controller's abort.
uint32_t Abort(uint32_t index);
// The camera's state as a status code into status (20073, 20072, or a recorded error); refreshes
// the camera status from the device. 20075 (status untouched) for a camera not initialised.
uint32_t GetStatusOf(uint32_t index, int32_t &status);
// Whether the camera acquires, after asking the device.
bool IsAcquiringOf(uint32_t index);
uint32_t FreeInternalMemory(uint32_t index);

// The read-out chain's checks the preparation makes (without their exports), on a camera by index:
// 20100 for an amplifier that cannot be used now; 20991 without count conversion, 20066 or 20101 for
// a mode that cannot be used.
uint32_t IsAmplifierAvailable(uint32_t index, uint32_t amplifier);
uint32_t IsCountConvertModeAvailable(uint32_t index, uint32_t mode);

}  // namespace acquisition

}  // namespace qpcam
