// The library's load and unload entry points: the attach runs when the shared object is loaded,
// the detach when it is unloaded (or the process exits).
#include "core/attach.h"

namespace {

__attribute__((constructor)) void QpcamAttach() { qpcam::SdkDllMainDispatch(qpcam::kProcessAttach); }

__attribute__((destructor)) void QpcamDetach() { qpcam::SdkDllMainDispatch(qpcam::kProcessDetach); }

}  // namespace
