/*
 * Formats the build's version numbers once, on first use, and hands out that one block and its
 * text from then on.
 */
#include "platform/version.h"

#include <cstdio>

#include "platform/ascii_case.h"
#include "version_info.h"

namespace platform {

namespace {

TModuleVersion MakeVersion() {
  // Static because the returned block points into it; three ten-digit numbers need 35 bytes with
  // dots, zero and terminator.
  static char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(QPCAM_BUILD_VERSION_MAJOR),
                unsigned(QPCAM_BUILD_VERSION_MINOR), unsigned(QPCAM_BUILD_VERSION_PATCH), 0u);
  return {QPCAM_BUILD_VERSION_MAJOR, QPCAM_BUILD_VERSION_MINOR, QPCAM_BUILD_VERSION_PATCH, 0, text};
}

}  // namespace

const TModuleVersion &ModuleVersion() {
  static const TModuleVersion version = MakeVersion();
  return version;
}

const char *VersionString(std::string_view name) {
  if (EqualsNoCase(name, "FileVersion") || EqualsNoCase(name, "ProductVersion")) return ModuleVersion().text;
  return nullptr;
}

}  // namespace platform
