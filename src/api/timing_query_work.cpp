/*
 * Answers three timing questions from the camera's compiled pattern set. Each query hands
 * RunTimingQuery a lambda that reads block or loop times from the set, and a negative result
 * becomes the query's failure code. The read-out query may also change the exposure for a moment
 * and read FPGA registers over I2C.
 */
#include "api/timing_query_work.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/timing_query.h"
#include "head/head_capabilities.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::timing {

namespace {

constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kFpgaVersionRegister = 0;
constexpr uint8_t kFpgaSubVersionRegister = 255;

// The register read-out that the trigger mode 11 cycle adds on the FPGA versions that read the
// register during the frame.
bool AddsRegisterReadout(uint32_t index, const TCameraState &state) {
  TCameraTable &t = CameraTable();
  const TCameraTypeRecord *type = t.CameraTypeRecords[index];
  Micro *controller = t.Controllers[index];
  if (!type || !controller || !IsTriggerMode11Supported(*type) || state.TriggerMode != 11 || type->CameraTypeCode == 7)
    return false;
  // The sub-version is asked for only once the version has been read, so a failed first read costs
  // no second transfer.
  uint8_t version = 0, subVersion = 0;
  const bool versionRead = controller->I2CRead(kFpgaRegisterFile, kFpgaVersionRegister, &version) == RC_SUCCESS;
  const bool subVersionRead =
      versionRead && controller->I2CRead(kFpgaRegisterFile, kFpgaSubVersionRegister, &subVersion) == RC_SUCCESS;
  if (type->CameraTypeCode == 14) return true;
  // A version that could not be read tells nothing: the time stays as the program gives it.
  if (!versionRead) return false;
  // Version 8 and later qualify whatever their sub-version. Version 7 needs a sub-version that was
  // read and is at least 1, so 7.0 does not qualify and 7.1 does.
  if (version >= 8) return true;
  return version == 7 && subVersionRead && subVersion >= 1;
}

}  // namespace

uint32_t KeepCleanTime(uint32_t index, float &time) {
  time = -1.0f;
  if (index >= MaxCameras || !CameraTable().CameraStates[index]) return RC_NOT_INITIALIZED;
  // GetKeepCleanTime turns this RC_ERROR into RC_NOT_AVAILABLE for its host.
  if (!CameraTable().CameraStates[index]->SupportsGetKeepCleanTimeFunction) return RC_ERROR;
  return RunTimingQuery(index, [&](TCameraState &, TPatternSet &set) {
    time = set.GetBlockTime(3, "");
    return time < 0.0f ? RC_ERROR : RC_SUCCESS;
  });
}

uint32_t StartUpTime(uint32_t index, float &time, bool refresh) {
  time = -1.0f;
  if (index >= MaxCameras || !CameraTable().CameraStates[index]) return RC_NOT_INITIALIZED;
  if (!CameraTable().CameraStates[index]->SupportsStartUpTimeFunction) return RC_NOT_AVAILABLE;
  return RunTimingQuery(
      index,
      [&](TCameraState &, TPatternSet &set) {
        time = set.GetStartUpBlockTime(3, "");
        return time < 0.0f ? RC_NOT_AVAILABLE : RC_SUCCESS;
      },
      refresh);
}

uint32_t ReadOutTime(uint32_t index, float &time) {
  // An index out of range gives a null controller here, which keeps the table from being read past
  // its end.
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  const bool product17 = controller && controller->IsProductID17();
  return RunTimingQuery(
      index,
      [&](TCameraState &state, TPatternSet &set) {
        const float exposure = state.ExposureTime;
        if (product17) {
          // The cycle at zero exposure, compiled for it.
          state.ExposureTime = 0.0f;
          // Compiles the program after the exposure is set to zero. For this product
          // RunTimingQuery is therefore told not to refresh.
          PrepareTimingPattern(index);
        }
        const float b = set.GetBlockTime(3, "");
        const float l1 = set.GetLoopTime(4, "");
        const float l2 = set.GetLoopTime2(4, "");
        const float r = set.GetReadoutTime(0.0f, 0.0f);
        // What is left of the read-out once the keep-clean block, both loops and the row shifts
        // are taken off. With r 50, b 5, l1 2, l2 3 and 10 shifts of 0.5, the time is 35.
        time = r - b - l1 - l2 - static_cast<float>(set.vars.NHSVS) * set.vars.RowShiftTime;
        state.ExposureTime = exposure;
        // Needs the exposure restored just above; otherwise product 17 would go on with the blocks
        // of a zero exposure.
        set.BuildExposureBlocks(exposure);
        if (AddsRegisterReadout(index, state)) time += static_cast<float>(state.DetectorWidth) * state.HSSpeed;
        return time < 0.0f ? RC_ERROR : RC_SUCCESS;
      },
      !product17);
}

}  // namespace qpcam::timing
