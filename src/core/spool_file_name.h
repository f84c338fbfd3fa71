// The composed part of a spool file name (spool methods 5 and 6 with name composition on), which
// the acquisition set-up appends to the spool path.
#pragma once

#include <string>

#include "core/camera_state.h"

namespace qpcam {

// The enabled naming parts of the state; the only part the camera state records is the spool file
// counter, written in decimal.
std::string ComposeFileNameFromParts(const TCameraState &state);

}  // namespace qpcam
