/*
 * Writes the state's spool file counter as plain, unpadded decimal text.
 */
#include "core/spool_file_name.h"

namespace qpcam {

std::string ComposeFileNameFromParts(const TCameraState &state) { return std::to_string(state.SpoolFileCounter); }

}  // namespace qpcam
