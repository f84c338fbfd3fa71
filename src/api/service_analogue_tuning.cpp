// Exports of the header's "Service exports: analogue tuning" section. Each holds ApiLock around
// its checks and work, so that an acquisition set-up or the temperature thread never meets a
// table half stored or a transfer of its own interleaved.
#include <cstdint>

#include "api/analogue_tuning_work.h"
#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/call_frame.h"
#include "core/camera_state.h"

namespace {
using qpcam::GuardStep;
constexpr auto kInitialised = GuardStep::kInitialised;
}  // namespace

// Passes six tables, a pair each for 16, 18 and 20 bits, to the service function. bitDepth alone
// is absent from the trace, and none of the table pointers is tested here.
extern "C" QPCAM_API uint32_t kvsys_AdjustAmpRST(int32_t bitDepth, const int32_t *const *hs16,
                                                 const int32_t *const *hc16, const int32_t *const *hs18,
                                                 const int32_t *const *hc18, const int16_t *const *hs20,
                                                 const int16_t *const *hc20) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _piHS16[%p ]  _piHC16[%p ]  _piHS18[%p ]  _piHC18[%p ]  _piHS20[%p ]  _piHC20[%p ]\n",
              static_cast<const void *>(hs16), static_cast<const void *>(hc16), static_cast<const void *>(hs18),
              static_cast<const void *>(hc18), static_cast<const void *>(hs20), static_cast<const void *>(hc20));
  // Lives outside the lambda, which sets it by reference. Only the service's RC_P1_INVALID raises
  // it, so a status returned by the guard is traced as usual.
  bool refused = false;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The braces fill the table set by position: hs before hc, from 16 to 20 bits. The four 16 and
    // 18 bit tables share one type, so swapping two of them would still compile.
    const uint32_t status = service::AdjustAmpRST(scope.camera(), bitDepth, {hs16, hc16, hs18, hc18, hs20, hc20});
    refused = status == RC_P1_INVALID;
    return status;
  });
  // A bit depth that is not the channel's is refused without a result line.
  if (!refused) QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustCurrentAMPRST(int16_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _value[%d ]\n", value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    return service::AdjustCurrentAMPRST(scope.camera(), value);
  });
  QPCAM_TRACE("Result: ui ui_ret[ %u ]\n", ret);
  return ret;
}

// Addresses one entry by speed and reset setting and passes all three values for it together; only
// the two indices are range-tested here, not the values.
extern "C" QPCAM_API uint32_t kvsys_SetAMPRST(int32_t speedIndex, int32_t resetSetting, uint32_t value16,
                                              uint32_t value16HighCapacity, uint32_t value18) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Signed indices are tested for negatives and against the table size before the casts. Valid
    // speeds run from 0 to kResetSpeeds - 1, and a bad speed is reported before a bad setting.
    if (speedIndex < 0 || static_cast<uint32_t>(speedIndex) >= service::kResetSpeeds) return RC_P1_INVALID;
    if (resetSetting < 0 || static_cast<uint32_t>(resetSetting) >= service::kResetSettings) return RC_P2_INVALID;
    return service::SetAMPRST(scope.camera(), static_cast<uint32_t>(speedIndex), static_cast<uint32_t>(resetSetting),
                              value16, value16HighCapacity, value18);
  });
}

extern "C" QPCAM_API uint32_t kvsys_AdjustCDSSamples(const uint16_t *samples) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pui8CDSSamples[%p ]\n", static_cast<const void *>(samples));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!samples) return RC_P1_INVALID;
    // No length travels with the pointer: the caller's array must hold as many entries as the
    // controller reads.
    scope.camera().controller().AdjustCDSSamples(samples, scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustPAGDivider(const uint16_t *dividers) {
  using namespace qpcam;
  // The traced name suggests bytes, but the entries are uint16_t; a byte array passed here would
  // be read at the wrong width.
  QPCAM_TRACE("Params: _pui8PAGDivider[%p ]\n", static_cast<const void *>(dividers));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!dividers) return RC_P1_INVALID;
    scope.camera().controller().AdjustPAGDivider(dividers, scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustPAGOffset(const uint8_t *offsets) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _ucOffset[%p ]\n", static_cast<const void *>(offsets));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!offsets) return RC_P1_INVALID;
    // Views the caller's bytes as an array of 16 without copying. The cast checks nothing, so the
    // caller must supply at least 16 bytes, and the null test has to come before the dereference.
    scope.camera().controller().AdjustPAGOffset(*reinterpret_cast<const uint8_t(*)[16]>(offsets),
                                                scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustBinPAGOffset(const uint8_t *offsets) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _ucOffset[%p ]\n", static_cast<const void *>(offsets));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!offsets) return RC_P1_INVALID;
    // Same 16-byte contract as kvsys_AdjustPAGOffset, but through a controller method of its own,
    // so the two sets are passed separately.
    scope.camera().controller().AdjustBinPAGOffset(*reinterpret_cast<const uint8_t(*)[16]>(offsets),
                                                   scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustDigitalPAGOffset(const int16_t *offsets) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _ps_offset[%p ]\n", static_cast<const void *>(offsets));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!offsets) return RC_P1_INVALID;
    // Offsets are signed 16-bit here and go on as a bare pointer, so unlike in the two exports
    // above no array size is stated at this call.
    scope.camera().controller().AdjustDigitalPAGOffset(offsets, scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustCurrentDigitalPAGOffset(int16_t offset) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _offset[%d ]\n", offset);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // One offset instead of a table: this goes through the service function and returns its
    // answer, whereas the table export above answers RC_SUCCESS once its tests pass.
    return service::AdjustCurrentDigitalPAGOffset(scope.camera(), offset);
  });
  QPCAM_TRACE("Result: ui ui_retCode[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustDigitalPAGDynamicOffset(const uint16_t *value, const int16_t *base,
                                                                  const int16_t *top, const int16_t *count,
                                                                  const uint16_t *binning) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The five tests follow the parameter order, so the first null decides: with base and count
    // both null the caller gets RC_P2_INVALID. All five arrays are required, as the call passes
    // them together.
    if (!value) return RC_P1_INVALID;
    if (!base) return RC_P2_INVALID;
    if (!top) return RC_P3_INVALID;
    if (!count) return RC_P4_INVALID;
    if (!binning) return RC_P5_INVALID;
    scope.camera().controller().AdjustDigitalPAGDynamicOffset(value, base, top, count, binning,
                                                              scope.camera().state());
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_AdjustLowFreqNoiseSuppression(int32_t enable) {
  using namespace qpcam;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Any non-zero value switches it on: 1, 2 and -1 all pass true, so there is no invalid
    // argument.
    scope.camera().controller().AdjustLowFreqNoiseSuppression(enable != 0);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t kvsys_SetKestelAmplifier(uint32_t amplifier) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // Accepts 0 and 1; as the parameter is unsigned, a negative argument turns into a large number
    // and fails the same test.
    if (amplifier > 1) return RC_P1_INVALID;
    return service::SetKestelAmplifier(scope.camera(), amplifier);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetKestelFilter(int32_t filter, uint32_t state) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // The second parameter is tested first: filter 5 with state 2 gives RC_P2_INVALID, and
    // RC_P1_INVALID appears only when state is 0 or 1.
    if (state > 1) return RC_P2_INVALID;
    // filter is signed, so it is matched against both values; after this the cast in the call can
    // only yield 0 or 1.
    if (filter != 0 && filter != 1) return RC_P1_INVALID;
    return service::SetKestelFilter(scope.camera(), static_cast<uint32_t>(filter), state);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetKestelGainDAC(uint32_t value) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    // value is passed on without a range test, and the controller's answer is the export's result.
    return scope.camera().controller().SetGainDAC(value);
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetKestelReferenceOffset(const uint8_t *offsets) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!offsets) return RC_P1_INVALID;
    // The span covers exactly 4 bytes of the caller's memory and copies nothing, so the array must
    // have at least 4 entries and stay valid during the call.
    scope.camera().controller().SetReferenceOffset(std::span<const uint8_t>(offsets, 4), scope.camera().state());
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetKestelCDSSamples(const uint8_t *samples, const uint16_t *values) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!samples) return RC_P1_INVALID;
    if (!values) return RC_P2_INVALID;
    // Both pointers are viewed as arrays of 4, bytes for samples and 16-bit words for values. The
    // state sits between them in the call, not last as in the Adjust exports.
    scope.camera().controller().SetCDSSamples(*reinterpret_cast<const uint8_t(*)[4]>(samples), scope.camera().state(),
                                              *reinterpret_cast<const uint16_t(*)[4]>(values));
    return RC_SUCCESS;
  });
}

extern "C" QPCAM_API uint32_t kvsys_SetRegisterBits(const uint8_t *bits) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    if (const uint32_t status = scope.Guard({kInitialised}); status != RC_SUCCESS) return status;
    if (!bits) return RC_P1_INVALID;
    // The caller must supply all 16 bytes; the reference type carries the count, but nothing
    // measures the array.
    scope.camera().controller().SetRegisterBits(*reinterpret_cast<const uint8_t(*)[16]>(bits), scope.camera().state());
    return RC_SUCCESS;
  });
}

// The Kestel family keeps its default pots in the head: there is nothing to save or set up here.
extern "C" QPCAM_API uint32_t kvsys_SaveKestelDefaultPots(void) {
  using namespace qpcam;
  return RunExport(__func__, [&]() -> uint32_t {
    TSettingScope scope;
    // The guard's status is the whole result: an initialised camera gets RC_SUCCESS, any other the
    // refusal.
    return scope.Guard({kInitialised});
  });
}

// Because this forwards, RunExport is given the name kvsys_SaveKestelDefaultPots for this export
// too.
extern "C" QPCAM_API uint32_t kvsys_SetupKestelDefaultPots(void) { return kvsys_SaveKestelDefaultPots(); }
