// Exports of the header's "Service exports: read-out geometry, speeds and timing" section.
#include "api/readout_service_work.h"
#include "api/setting_camera.h"
#include "api/timing_query_work.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"

extern "C" QPCAM_API uint32_t kvsys_GetKeepCleanTime(float *time) {
  using namespace qpcam;
  QPCAM_TRACE("Params: *_fKeepCleanTime[%p ]\n", static_cast<void *>(time));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The status is tested before time, so an uninitialised camera reports RC_NOT_INITIALIZED even
    // with a null pointer, and CurrentCamera is used only once this test has passed.
    if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
    if (!time) return RC_P1_INVALID;
    return timing::KeepCleanTime(CurrentCamera(), *time);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
constexpr auto kIdle = GuardStep::kIdle;
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_AdjustHorizontalPixels(uint32_t on, uint32_t pixels) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The test is the reverse of the usual Guard: the override is taken only while the camera is
    // not yet initialised, and afterwards the answer is RC_NOT_PERMITTED_OR_FAILED.
    if (CurrentCameraStatus() != kCameraNotInitialized) return RC_NOT_PERMITTED_OR_FAILED;
    // The override is stored under the Index of the scope's camera. on and pixels go in unchecked,
    // so the call succeeds whatever they are.
    service::StoreHorizontalPixelsOverride(scope.camera().Index, on, pixels);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_AdjustEMCCDRegisterSize(uint32_t on, uint32_t size) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // This has the same window as kvsys_AdjustHorizontalPixels. Once the camera is initialised
    // this call is closed and kvsys_SetRegisterSize, which needs kInitialised, is open instead.
    if (CurrentCameraStatus() != kCameraNotInitialized) return RC_NOT_PERMITTED_OR_FAILED;
    service::StoreRegisterSizeOverride(scope.camera().Index, on, size);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetDummyPixels(uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // All four pointers are tested before anything is written, so a refused call leaves the
    // caller's variables untouched.
    if (!a) return RC_P1_INVALID;
    if (!b) return RC_P2_INVALID;
    if (!c) return RC_P3_INVALID;
    if (!d) return RC_P4_INVALID;
    // This points at the camera's state and is not a copy, so it may be used only while scope is
    // alive; the four entries are read out before the lambda ends.
    const uint32_t *pixels = scope.camera().state().DummyPixels;
    *a = pixels[0], *b = pixels[1], *c = pixels[2], *d = pixels[3];
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetDummyPixels(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The four numbers travel as one group in the order a to d. None is refused here, so the call
    // reports success whenever Guard has passed.
    service::SetDummyPixels(scope.camera(), {a, b, c, d});
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetRegisterSize(uint32_t *size) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!size) return RC_P1_INVALID;
    *size = scope.camera().state().RegisterSize;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetRegisterSize(uint32_t size) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    service::SetRegisterSize(scope.camera(), size);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetFTStorageRows(uint32_t *rows) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!rows) return RC_P1_INVALID;
    *rows = scope.camera().state().FTStorageRows;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetHSSpeedLimits(uint32_t *a, uint32_t *b, uint32_t *c) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!a) return RC_P1_INVALID;
    if (!b) return RC_P2_INVALID;
    if (!c) return RC_P3_INVALID;
    // A local array lets the service fill three neighbouring values although the interface has
    // three separate pointers. It starts uninitialised, so HSSpeedLimits has to set all three
    // entries.
    uint32_t limits[3];
    service::HSSpeedLimits(scope.camera(), limits);
    *a = limits[0], *b = limits[1], *c = limits[2];
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetChannelName(int32_t channel, char *name) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // channel is signed, so both ends need a test: -1 and kChannels are refused, 0 to kChannels -
    // 1 pass.
    if (channel < 0 || channel >= service::kChannels) return RC_P1_INVALID;
    if (!name) return RC_P2_INVALID;
    // The caller gives no buffer size. kChannelNameRoom is the size assumed, so name has to point
    // to at least that many characters. When CopyText returns false, the fault is put on name with
    // RC_P2_INVALID.
    return service::CopyText(service::ChannelName(scope.camera(), channel), name, service::kChannelNameRoom)
               ? RC_SUCCESS
               : RC_P2_INVALID;
  });
}

extern "C" QPCAM_API uint32_t kvsys_ChannelSpeeds(const char *patternFileName, uint32_t *count, float *speeds,
                                                  uint32_t *bitDepth) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!patternFileName) return RC_P1_INVALID;
    if (!count) return RC_P2_INVALID;
    if (!speeds) return RC_P3_INVALID;
    if (!bitDepth) return RC_P4_INVALID;
    // speeds is a bare array with no capacity passed in, so the caller has to size it for the
    // number of speeds expected. No status is taken from this call: RC_SUCCESS says only that
    // Guard and the null checks passed.
    service::ChannelSpeeds(scope.camera(), patternFileName, *count, speeds, *bitDepth);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetPatternFile(int32_t channel, char *name, uint32_t *fileVersion,
                                                   uint32_t *structureVersion) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (channel < 0 || channel >= service::kChannels) return RC_P1_INVALID;
    if (!name) return RC_P2_INVALID;
    if (!fileVersion) return RC_P3_INVALID;
    if (!structureVersion) return RC_P4_INVALID;
    // The pointer serves twice: its text is copied out to the caller, and then it names the file
    // whose versions are looked up.
    const char *file = service::PatternFileName(scope.camera(), channel);
    // The name is written before the versions are looked up, so an error from TimingFileVersions
    // can come back with name already filled in.
    if (!service::CopyText(file, name, service::kFileNameRoom)) return RC_P2_INVALID;
    return service::TimingFileVersions(scope.camera(), file, *fileVersion, *structureVersion);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetMasterFile(char *name, uint32_t *fileVersion, uint32_t *structureVersion) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!name) return RC_P1_INVALID;
    if (!fileVersion) return RC_P2_INVALID;
    if (!structureVersion) return RC_P3_INVALID;
    const char *file = service::MasterFileName(scope.camera());
    // The steps are those of kvsys_GetPatternFile without a channel, which moves each code down by
    // one: name is the first parameter here, so a failed copy is RC_P1_INVALID.
    if (!service::CopyText(file, name, service::kFileNameRoom)) return RC_P1_INVALID;
    return service::TimingFileVersions(scope.camera(), file, *fileVersion, *structureVersion);
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetCropModeSettings(uint32_t *left, uint32_t *bottom, uint32_t *right,
                                                        uint32_t *top, uint32_t *hbin, uint32_t *vbin) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!left) return RC_P1_INVALID;
    if (!bottom) return RC_P2_INVALID;
    if (!right) return RC_P3_INVALID;
    if (!top) return RC_P4_INVALID;
    if (!hbin) return RC_P5_INVALID;
    if (!vbin) return RC_P6_INVALID;
    // right receives CropWidth and top receives CropHeight, so callers have to read them by these
    // state fields and not by the parameter names. All six values are read within one scope, so
    // they belong to the same set-up.
    const TCameraState &s = scope.camera().state();
    *left = s.CropLeft, *bottom = s.CropBottom, *right = s.CropWidth, *top = s.CropHeight;
    *hbin = s.CropHBin, *vbin = s.CropVBin;
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetVirtualChipFVBBottom(uint32_t *row) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!row) return RC_P1_INVALID;
    *row = service::VirtualChipFVBBottom(scope.camera());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetFastestHSSpeed(uint32_t *channel, uint32_t *amplifier, uint32_t *index,
                                                      float *speed) {
  using namespace qpcam;
  QPCAM_TRACE("Params: channel[%p ]  amplifier[%p]  index[%p ]  speed[%p ]\n", static_cast<void *>(channel),
              static_cast<void *>(amplifier), static_cast<void *>(index), static_cast<void *>(speed));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // kIdle is required as well as kInitialised, which the other queries of this file do not ask
    // for.
    if (const uint32_t status = scope.Guard({kInitialised, kIdle}); status != RC_SUCCESS) return status;
    if (!channel) return RC_P1_INVALID;
    if (!amplifier) return RC_P2_INVALID;
    if (!index) return RC_P3_INVALID;
    if (!speed) return RC_P4_INVALID;
    // No camera is passed in, but scope still matters: it supplies Guard and holds the lock while
    // the values are worked out.
    service::FastestHSSpeed(*channel, *amplifier, *index, *speed);
    return RC_SUCCESS;
  });
  // This trace runs on every path, including those that refused a null pointer, so each output is
  // tested again and logged as 0 when null.
  QPCAM_TRACE("Result: ui ret[ %u ]  channel[ %d ]  amplifier[ %d ]  index[ %d ]  speed[ %f ]\n", ret,
              channel ? static_cast<int32_t>(*channel) : 0, amplifier ? static_cast<int32_t>(*amplifier) : 0,
              index ? static_cast<int32_t>(*index) : 0, speed ? static_cast<double>(*speed) : 0.0);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_GetAllAmplifierHSSpeeds(uint32_t amplifier, float *speeds, int32_t *bitDepths,
                                                            int32_t *count) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The codes start at P2 because amplifier, the first parameter, is passed on unchecked. speeds
    // and bitDepths come without capacities, so the caller has to size both.
    if (!speeds) return RC_P2_INVALID;
    if (!bitDepths) return RC_P3_INVALID;
    if (!count) return RC_P4_INVALID;
    service::AllAmplifierHSSpeeds(amplifier, speeds, bitDepths, *count);
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_GetMinimumExposureTime(float *time) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!time) return RC_P1_INVALID;
    service::MinimumExposureTime(scope.camera(), *time);
    return RC_SUCCESS;
  });
}

namespace {
// The product questions: 0 first, and 0 without a controller.
uint32_t Answer(uint8_t *answer, bool (*question)(const qpcam::TSettingCamera &)) {
  using namespace qpcam;
  // The three exports below share this body and differ only in the question they pass. The scope
  // is made first so that the status test, the Controller test and the question all run under it.
  TSettingScope scope;
  if (CurrentCameraStatus() == kCameraNotInitialized) return RC_NOT_INITIALIZED;
  if (!answer) return RC_P1_INVALID;
  *answer = 0;
  // A missing controller is a valid answer and not an error: the caller gets 0 with RC_SUCCESS,
  // and the question is not asked.
  if (!scope.camera().Controller) return RC_SUCCESS;
  *answer = question(scope.camera()) ? 1 : 0;
  return RC_SUCCESS;
}
}  // namespace

extern "C" QPCAM_API uint32_t kvsys_Is16BitCDS(uint8_t *answer) {
  // The lambda needs no spelled-out return type, as its only return is already the uint32_t from
  // Answer. The question goes in as a plain function pointer, so it has to keep the signature that
  // Answer takes.
  return qpcam::RunExport(__func__, [&] { return Answer(answer, qpcam::service::Is16BitCDS); });
}

extern "C" QPCAM_API uint32_t kvsys_IsTimingSupported(uint8_t *answer) {
  return qpcam::RunExport(__func__, [&] { return Answer(answer, qpcam::service::IsTimingSupported); });
}

extern "C" QPCAM_API uint32_t kvsys_IsClockConfigurationSupported(uint8_t *answer) {
  // The bool from the question reaches the caller as exactly 0 or 1, while the return code says
  // only whether it could be asked.
  return qpcam::RunExport(__func__, [&] { return Answer(answer, qpcam::service::IsClockConfigurationSupported); });
}
