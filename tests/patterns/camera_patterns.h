// The pattern set of a camera brought up through the C interface: the demo camera of a test's own
// (its head section, its timing files beside the configuration), the settings through the exports,
// and the set the library compiled from them, read back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {

inline const std::string &ShippedConfigDir() {
  static const std::string dir = std::string(QPCAM_SOURCE_DIR) + "/config/";
  return dir;
}

// A demo head of the given head keys whose further files (name, contents) lie beside its
// configuration, which the library then reads from there.
inline DemoHead HeadWithFiles(const char *name, Keys system, Keys head, const std::map<std::string, std::string> &files,
                              std::string model = "SIMhead") {
  const std::string folder = blackbox::ConfigFolder(std::string("settings_") + name, {}, {});
  for (const auto &[file, contents] : files) std::ofstream(folder + "/" + file, std::ios::binary) << contents;
  system.emplace("TryDir", "1");
  return {name, std::move(system), std::move(head), std::move(model)};
}

inline const TCameraState &CameraStateNow() { return *CameraTable().CameraStates[CurrentCamera()]; }

// The current camera's pattern set after the library compiled its settings: the keep-clean time
// query compiles them first, as a preparation does.
inline TPatternSet &CompiledPatternSet() {
  float time = 0;
  GetKeepCleanTime(&time);
  return *PatternSets(CurrentCamera());
}

}  // namespace qpcam::test
