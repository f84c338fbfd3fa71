// Sizes of the fields and lists of a parsed master file. A file whose names or lists exceed them is
// refused with a message rather than cut.
#pragma once

#include <cstddef>

namespace qpcam {

inline constexpr size_t kMaxModeKeyLength = 30;
inline constexpr size_t kMaxDescriptionLength = 150;
inline constexpr size_t kMaxNameLength = 29;      // block names, targets and count expressions
inline constexpr size_t kMaxPatternNameLength = 259;
inline constexpr size_t kListCapacity = 129;      // modes, levels, blocks, instructions, patterns

}  // namespace qpcam
