// How a build's result travels to the controller: the manager's creation wrappers pass it on in
// one numbering and the controller's store record maps it back. A code missing from a table
// becomes 0 there, so a build result that should reach the controller needs a line in both.
#pragma once

#include <cstddef>
#include <cstdint>

struct TBuildResultMapping {
  uint32_t from;
  uint32_t to;
};

// Build result (0 done, 1 store memory, 2 reserved, 3 ring memory; the spooled build's 4 refused
// spool format, 5 metadata not written, 6 no spool writer) to the wrappers' result.
inline constexpr TBuildResultMapping kBuildToWrapperResult[] = {{0, 0}, {1, 2}, {2, 4}, {3, 5},
                                                                {4, 6}, {5, 7}, {6, 8}};
// Wrapper result back to what the controller sees: the build's own number.
inline constexpr TBuildResultMapping kWrapperToRecordResult[] = {{0, 0}, {2, 1}, {4, 2}, {5, 3},
                                                                 {6, 4}, {7, 5}, {8, 6}};

template <size_t N>
constexpr uint32_t MapBuildResult(const TBuildResultMapping (&table)[N], uint32_t code) {
  for (const TBuildResultMapping &m : table)
    if (m.from == code) return m.to;
  return 0;
}
