// Exports of the header's "Acquisition presets" section. They take no lock of the camera and test
// no camera state themselves: the exported getters and setters that the store calls do.
#include <cstdint>

#include "core/call_frame.h"
#include "presets/preset_mode_store.h"

using qpcam::presets::TPresetStoreScope;

// The pointer test comes before the scope is built, so a null name is answered without touching
// the store; the exports below keep this order. The length goes on untested, so any verdict on it
// is the store's and comes back as the result.
extern "C" QPCAM_API uint32_t QV_Initialize(const char *pcFilename, uint32_t uiFileNameLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcFilename[ %s ] uiFileNameLen [ %d ] \n", pcFilename ? pcFilename : "(null)", uiFileNameLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcFilename) return RC_P1_INVALID;
    // The scope must stay a named local: it is destroyed only when the lambda returns, after the
    // store call has produced its status. An unnamed temporary would end with its own statement.
    TPresetStoreScope store;
    return store->Initialize(pcFilename, uiFileNameLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Takes no length, so the name has to be terminated text. The store's status goes back unchanged,
// which leaves the handling of an unknown name to the store.
extern "C" QPCAM_API uint32_t QV_EnableMode(const char *pcModeName) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ]\n", pcModeName ? pcModeName : "(null)");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    TPresetStoreScope store;
    return store->EnableMode(pcModeName);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// There is no output parameter: the status code itself is the answer, so a caller tells an
// available mode from an unavailable one by the return value.
extern "C" QPCAM_API uint32_t QV_IsPreSetModeAvailable(const char *pcModeName) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ]\n", pcModeName ? pcModeName : "(null)");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    TPresetStoreScope store;
    return store->IsModeAvailable(pcModeName);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// The arguments are tested in the order of the signature and the first bad one decides: with both
// pointers null the answer is RC_P1_INVALID, not RC_P2_INVALID.
extern "C" QPCAM_API uint32_t QV_GetModeAcqParams(const char *pcModeName, char *pcListOfParams) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ]  pcListOfParams[ %p ]\n", pcModeName ? pcModeName : "(null)",
              static_cast<void *>(pcListOfParams));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcListOfParams) return RC_P2_INVALID;
    TPresetStoreScope store;
    // Only the buffer's address goes on, since the signature has no size for it; the host has to
    // provide room for the whole list.
    return store->ParameterListOf(pcModeName, pcListOfParams);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Twin of QV_GetPreSetModeNames: the two differ only in the document they name to the store, so a
// change to one normally belongs in the other as well.
extern "C" QPCAM_API uint32_t QV_GetUserModeNames(char *pcListOfModes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcListOfModes[ %p ]\n", static_cast<void *>(pcListOfModes));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcListOfModes) return RC_P1_INVALID;
    TPresetStoreScope store;
    // As with the parameter list, no buffer size is passed on, so the room needed depends on how
    // many modes the document holds and how long their names are.
    return store->ModeListOf(presets::kUserDocument, pcListOfModes);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t QV_GetPreSetModeNames(char *pcListOfModes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcListOfModes[ %p ]\n", static_cast<void *>(pcListOfModes));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcListOfModes) return RC_P1_INVALID;
    TPresetStoreScope store;
    // The document constant is the only thing that keeps preset modes apart from user modes here;
    // both lists come from the same store method.
    return store->ModeListOf(presets::kPresetDocument, pcListOfModes);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// The count is not preset here, so after an error the host should go by the status and not by the
// number, which this layer has left as it was.
extern "C" QPCAM_API uint32_t QV_GetNumberOfUserModes(uint32_t *puiNumberOfModes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: puiNumberOfModes[ %p ]\n", static_cast<void *>(puiNumberOfModes));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!puiNumberOfModes) return RC_P1_INVALID;
    TPresetStoreScope store;
    return store->ModeCountOf(presets::kUserDocument, puiNumberOfModes);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t QV_GetNumberOfPreSetModes(uint32_t *puiNumberOfModes) {
  using namespace qpcam;
  QPCAM_TRACE("Params: puiNumberOfModes[ %p ]\n", static_cast<void *>(puiNumberOfModes));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!puiNumberOfModes) return RC_P1_INVALID;
    TPresetStoreScope store;
    // Same method as for the user modes, asked about the other document; the two counts are
    // separate and neither export adds them up.
    return store->ModeCountOf(presets::kPresetDocument, puiNumberOfModes);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Counts the parameters of one mode, named by the caller, whereas the two exports above count the
// modes of a whole document. A null name is reported before a null output.
extern "C" QPCAM_API uint32_t QV_GetNumberOfAcqParams(const char *pcModeName, uint32_t *puiNumberOfParams) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] puiNumberOfParams[ %p ] \n", pcModeName ? pcModeName : "(null)",
              static_cast<void *>(puiNumberOfParams));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!puiNumberOfParams) return RC_P2_INVALID;
    TPresetStoreScope store;
    return store->ParameterCountOf(pcModeName, puiNumberOfParams);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// The codes follow the position in the signature: the description is the third parameter, so a
// null one gives RC_P3_INVALID. Neither length is tested here; both reach the store as the host
// gave them.
extern "C" QPCAM_API uint32_t QV_AddMode(const char *pcModeName, uint32_t uiModeNameLen, const char *pcModeDescription,
                                         uint32_t uiModeDescriptionLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] uiModeNameLen [ %d ] pcModeDescription [ %s ] uiModeDescriptionLen [ %d ]\n",
              pcModeName ? pcModeName : "(null)", uiModeNameLen, pcModeDescription ? pcModeDescription : "(null)",
              uiModeDescriptionLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    // A description is mandatory as a pointer: a host without one cannot pass null, even together
    // with a length of 0.
    if (!pcModeDescription) return RC_P3_INVALID;
    TPresetStoreScope store;
    return store->AddMode(pcModeName, uiModeNameLen, pcModeDescription, uiModeDescriptionLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Mirrors QV_Initialize: only the pointer is judged here, and the name and its length go to the
// store together.
extern "C" QPCAM_API uint32_t QV_WriteToFile(const char *pcFileName, uint32_t uiFileNameLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcFileName[ %s ] uiFileNameLen [ %d ] \n", pcFileName ? pcFileName : "(null)", uiFileNameLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcFileName) return RC_P1_INVALID;
    TPresetStoreScope store;
    return store->WriteToFile(pcFileName, uiFileNameLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Unlike the getters, this call takes a length beside the name. It is handed on as given, so a
// length that does not fit the name is the store's to answer.
extern "C" QPCAM_API uint32_t QV_DeleteMode(const char *pcModeName, uint32_t uiModeNameLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] uiModeNameLen [ %d ]\n", pcModeName ? pcModeName : "(null)", uiModeNameLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    TPresetStoreScope store;
    return store->DeleteMode(pcModeName, uiModeNameLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Shares SetNumber with QV_SetFloat; the last argument tells the store which of the two exports
// called.
extern "C" QPCAM_API uint32_t QV_SetInt(const char *pcModeName, const char *pcModeParam, int32_t iIntValue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] iIntValue[ %d ]\n", pcModeName ? pcModeName : "(null)",
              pcModeParam ? pcModeParam : "(null)", iIntValue);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    TPresetStoreScope store;
    // The integer travels twice because a float holds only 24 significant bits: 16777217 becomes
    // 16777216 in the third argument, while the pointer still leads to the exact value. The
    // pointer refers to this call's own parameter, so it is valid only until the export returns.
    return store->SetNumber(pcModeName, pcModeParam, static_cast<float>(iIntValue), &iIntValue);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t QV_SetFloat(const char *pcModeName, const char *pcModeParam, float fFloatValue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] fFloatValue[ %f ]\n", pcModeName ? pcModeName : "(null)",
              pcModeParam ? pcModeParam : "(null)", fFloatValue);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    TPresetStoreScope store;
    // Null marks a value with no exact integer behind it, so the float is all the store has to
    // work with. Passing a pointer here would make the call look like QV_SetInt.
    return store->SetNumber(pcModeName, pcModeParam, fFloatValue, nullptr);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Tests all four arguments before the store is reached, in the order of the signature, so a null
// text is reported ahead of a bad length.
extern "C" QPCAM_API uint32_t QV_SetString(const char *pcModeName, const char *pcModeParam, const char *pcStringValue,
                                           uint32_t uiStringLen) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] pcStringValue[ %s ] uiStringLen[ %d ]\n",
              pcModeName ? pcModeName : "(null)", pcModeParam ? pcModeParam : "(null)",
              pcStringValue ? pcStringValue : "(null)", uiStringLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    if (!pcStringValue) return RC_P3_INVALID;
    // Accepted lengths run from 1 to kMaxText inclusive. A length of 0 is refused, so this export
    // cannot be used to store an empty text.
    if (uiStringLen == 0 || uiStringLen > presets::kMaxText) return RC_P4_INVALID;
    TPresetStoreScope store;
    return store->SetText(pcModeName, pcModeParam, pcStringValue, uiStringLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// The integer goes straight into the host's variable; this layer neither presets nor converts it,
// so a failed call must be recognised by its status.
extern "C" QPCAM_API uint32_t QV_GetInt(const char *pcModeName, const char *pcModeParam, int32_t *piIntValue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] piIntValue[ %p ]\n", pcModeName ? pcModeName : "(null)",
              pcModeParam ? pcModeParam : "(null)", static_cast<void *>(piIntValue));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    if (!piIntValue) return RC_P3_INVALID;
    TPresetStoreScope store;
    return store->GetIntChecked(pcModeName, pcModeParam, piIntValue);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

// Same order of tests as QV_GetInt, with a float as the output; the two use separate store
// methods, where the setters share one.
extern "C" QPCAM_API uint32_t QV_GetFloat(const char *pcModeName, const char *pcModeParam, float *pfFloatValue) {
  using namespace qpcam;
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] pfFloatValue[ %p ]\n", pcModeName ? pcModeName : "(null)",
              pcModeParam ? pcModeParam : "(null)", static_cast<void *>(pfFloatValue));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    if (!pfFloatValue) return RC_P3_INVALID;
    TPresetStoreScope store;
    return store->GetFloatChecked(pcModeName, pcModeParam, pfFloatValue);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t QV_GetString(const char *pcModeName, const char *pcModeParam, char *pcStringValue,
                                           uint32_t uiStringLen) {
  using namespace qpcam;
  // The output's address, not its text: the host's buffer need not hold a terminated text yet.
  QPCAM_TRACE("Params: pcModeName[ %s ] pcModeParam[ %s ] pcStringValue[ %p ] uiStringLen[ %d ]\n",
              pcModeName ? pcModeName : "(null)", pcModeParam ? pcModeParam : "(null)",
              static_cast<void *>(pcStringValue), uiStringLen);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!pcModeName) return RC_P1_INVALID;
    if (!pcModeParam) return RC_P2_INVALID;
    if (!pcStringValue) return RC_P3_INVALID;
    // Only 0 is refused. There is no upper limit as in QV_SetString, because here the length
    // describes the host's buffer, which may be larger than any stored text.
    if (uiStringLen == 0) return RC_P4_INVALID;
    TPresetStoreScope store;
    return store->GetTextChecked(pcModeName, pcModeParam, pcStringValue, uiStringLen);
  });
  QPCAM_TRACE("Result: ui_retVal[ %u ]\n", ret);
  return ret;
}
