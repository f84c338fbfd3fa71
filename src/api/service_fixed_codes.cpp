// Exports of the header's "Service exports without behaviour" section: the feature-access and
// debug-output families that this library does not offer. Each answers its fixed code whatever the
// host passes and touches nothing; no state check, no trace, no lock.
#include "core/call_frame.h"

namespace {
// Written as a plain function so that the exports below can hand it to RunExport in place of a
// lambda. The whole family changes its answer if this line changes.
uint32_t NotSupported() { return RC_NOT_SUPPORTED; }
// The debug-output family has its own code, so a host can tell its refusal from that of the
// feature family.
uint32_t NotAvailable() { return RC_NOT_AVAILABLE; }
}  // namespace

// The parameter list is only an ellipsis, so a host may call with whatever arguments its own
// declaration has. The body has no name for any of them, so outputs keep the values the host gave
// them. The export still goes through RunExport, under its own name from __func__.
extern "C" QPCAM_API uint32_t kvsys_BooleanFeatureEnable(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_Command(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetBool(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetConfigurationValue(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetEnumerated(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetEnumeratedCount(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetEnumeratedString(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetFloat(...) { return qpcam::RunExport(__func__, NotSupported); }
// The limit queries fill in no range, so a host must test the status before it uses its own
// variable as a maximum or minimum.
extern "C" QPCAM_API uint32_t kvsys_GetFloatMax(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetFloatMin(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetInt(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetIntMax(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetIntMin(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_GetString(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_IsEnumeratedIndexAvailable(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_IsEnumeratedIndexImplemented(...) { return qpcam::RunExport(__func__, NotSupported); }
// The yes-or-no queries do not write a "no" into the host's flag either. The refusal is in the
// status, and a host that reads only the flag sees its own earlier value.
extern "C" QPCAM_API uint32_t kvsys_IsImplemented(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_IsReadOnly(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_IsReadable(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_IsWritable(...) { return qpcam::RunExport(__func__, NotSupported); }
// The setters answer with the same code as the getters and keep nothing, so a value passed here
// has no later effect.
extern "C" QPCAM_API uint32_t kvsys_SetConfigurationValue(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_SetEnumerated(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_SetEnumeratedString(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_SetFloat(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_SetInt(...) { return qpcam::RunExport(__func__, NotSupported); }
extern "C" QPCAM_API uint32_t kvsys_SetString(...) { return qpcam::RunExport(__func__, NotSupported); }

extern "C" QPCAM_API uint32_t kvsys_GetDebugFunctionLevelEnabled(...) { return qpcam::RunExport(__func__, NotAvailable); }
extern "C" QPCAM_API uint32_t kvsys_GetDebugLevelEnabled(...) { return qpcam::RunExport(__func__, NotAvailable); }
extern "C" QPCAM_API uint32_t kvsys_SetDebugFunctionLevelEnabled(...) { return qpcam::RunExport(__func__, NotAvailable); }
extern "C" QPCAM_API uint32_t kvsys_SetDebugLevelEnabled(...) { return qpcam::RunExport(__func__, NotAvailable); }
// A function passed here is not kept, so it is never called and the host may release its context
// at once.
extern "C" QPCAM_API uint32_t kvsys_SetDebugOutputCallback(...) { return qpcam::RunExport(__func__, NotAvailable); }
extern "C" QPCAM_API uint32_t kvsys_SetDebugOutputLocation(...) { return qpcam::RunExport(__func__, NotAvailable); }

// The function-time debugging exports are the acquisition export GetNewData8, which has no
// behaviour either.
extern "C" QPCAM_API uint32_t kvsys_StartFunctionTimeDebugging(...) { return GetNewData8(nullptr, 0); }
// The answer is passed through from GetNewData8, without a RunExport at this level. The null
// buffer and the size of 0 are fixed, so nothing the host passes reaches that call. If GetNewData8
// is ever given behaviour, these four exports take on its answer for an empty request.
extern "C" QPCAM_API uint32_t kvsys_StopFunctionTimeDebugging(...) { return GetNewData8(nullptr, 0); }
extern "C" QPCAM_API uint32_t kvsys_FunctionTimeDebugClearList(...) { return GetNewData8(nullptr, 0); }
extern "C" QPCAM_API uint32_t kvsys_FunctionTimeDebugOutputTable(...) { return GetNewData8(nullptr, 0); }
