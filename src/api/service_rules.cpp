/*
 * Helpers that turn the debug switch into a yes or no and prefix bare file names.
 */
#include "api/service_rules.h"

#include "core/config_file.h"
#include "platform/paths.h"

namespace qpcam::service {

bool ServiceDebugEnabled() { return ReadDebugSwitch() != 0; }

std::string InCurrentFolder(const char *path) {
  // Null becomes an empty name, as std::string must not be built from null.
  const std::string name(path ? path : "");
  const platform::PathParts parts = platform::SplitPath(name);
  return parts.drive.empty() && parts.dir.empty() ? ".\\" + name : name;
}

}  // namespace qpcam::service
