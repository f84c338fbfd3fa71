// The work of GetCapabilities: the current camera's type record, state record and capability
// predicates as the host's structure of masks and codes.
#pragma once

#include <cstdint>

#include "qpcam/qpcam.h"

namespace qpcam {

// Fills the fields that caps->Size covers, under ApiLock: 20002, or 20075 when the current camera
// is not initialised (or has no type record yet). caps is not null.
uint32_t FillCapabilities(Capabilities *caps);

}  // namespace qpcam
