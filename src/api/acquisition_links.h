// The delay generator's command upload, the one step of the intensifier preparation whose
// subsystem is not in this build. Its seam stays empty until that subsystem installs it; an empty
// seam answers the step's failure code (logged with the step's name), never success.
//
// Threads: installed once, before cameras are used; called under ApiLock like the work it stands for.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

struct AcquisitionLinks {
  // The delay generator's command script (mode as the intensifier preparation got it) sent to a
  // head that takes command text, with the host's progress function and context.
  uint32_t (*uploadDDGCommands)(Micro &controller, TCameraState &state, void *progress, void *context,
                                uint32_t mode) = nullptr;
};
AcquisitionLinks &AcquisitionControlSeams();

namespace links {
// The upload's answer, or RC_DDG_DOWNLOAD_ERROR while the seam is empty.
uint32_t UploadDDGCommands(Micro &controller, TCameraState &state, void *progress, void *context, uint32_t mode);
}  // namespace links

}  // namespace qpcam
