// What several service export families share: the maintenance exports' permission switch and the
// file path rule of the service loads.
#pragma once

#include <string>

namespace qpcam::service {

// [System] "Debug" of the detector ini, read afresh on every call: the maintenance exports act
// only while it is set.
bool ServiceDebugEnabled();

// The service loads' path rule: a name without a folder (and without a drive) is taken in the
// current folder, ".\<name>"; any other path is used as written. Works on a copy.
std::string InCurrentFolder(const char *path);

}  // namespace qpcam::service
