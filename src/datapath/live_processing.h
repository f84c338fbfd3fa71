// Where the camera lifecycle and the head record meet the live-processing objects: the count
// converter, the photon-counting object and the noise filter of each camera, the QE curve, the
// converter's keys and table in a head record, and the process-wide installation of the live
// filter stage and of the head subsystem's hooks into these objects. Host threads (Initialize,
// InitializeDevice, the head record's reads and writes), under the initialisation semaphore or
// ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;
struct THeadRecordLinks;

// InitializeDevice: the count converter and the photon-counting object for the ProductID.
void CreateProcessingObjects(TCameraState &state, uint32_t productId);
// Initialize: the QE curve the head model names; a model that names none, or a curve that is not
// in the archive, leaves the converter without one.
void LoadHeadQECurve(TCameraState &state);
// Initialize: the noise filter for the ProductID and the head model.
void CreateHeadNoiseFilter(TCameraState &state, uint32_t productId);
// The converter's "Sensitivity%d%d%d" keys and its table in the EEPROM pages of a head record.
void LinkCountConverter(THeadRecordLinks &links, TCameraState &state);
// Once per process (later calls do nothing): the live filter decorator becomes the stores' live
// stage, and the head subsystem's hooks reach the converter and the photon-counting object.
void InstallLiveProcessing();

}  // namespace qpcam
