// What the save tests share: a file's bytes, the test's own paths, and the region list of the
// camera's next preparation.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/setting_fixture.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {

inline std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool FileExists(const std::string &path) { return std::ifstream(path).good(); }

inline std::string SavePath(const std::string &name) { return blackbox::TempFolder() + name; }

// The camera's region list as the next preparation builds it (the timing query builds it).
inline void PrepareRegions() {
  float e = 0, a = 0, k = 0;
  ::GetAcquisitionTimings(&e, &a, &k);
}

}  // namespace qpcam::test
