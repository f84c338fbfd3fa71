// The section names of an ini file, in file order, as the profile-string calls list them (at most
// 65,536 characters of names: a name the list cuts off is not counted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam {

// The number of sections; 0 when the file has none or cannot be read.
int32_t CountIniSections(const char *iniPath);
// The count, and the first min(count, bufferCount) names copied into names[0], names[1], ...,
// each cut to nameSize - 1 characters and terminated. Nothing is written when the count is not
// positive, names is null or nameSize is 0.
int32_t GetIniSectionNames(const char *iniPath, char **names, size_t bufferCount, size_t nameSize);

}  // namespace qpcam
