// The library's version block, made from the build's project version: four numbers (major,
// minor, patch and 0) and their text "major.minor.patch.0", which is both the file and the
// product version.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct TModuleVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  uint32_t build;
  const char *text;  // static, "%u.%u.%u.%u"
};

const TModuleVersion &ModuleVersion();

// The version block's string values by name ("FileVersion", "ProductVersion", compared without
// case): the version text; null for a name the block does not hold.
const char *VersionString(std::string_view name);

}  // namespace platform
