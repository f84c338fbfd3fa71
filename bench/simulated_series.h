// The series the save benchmarks write: the simulated USB head (its EEPROM holding the shipped
// configuration's head section, a 1024 x 256 sensor) acquires `images` full images through the
// exports, outside demo mode, as a host would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "tests/imagefiles/simulated_acquisition.h"

namespace bench {

constexpr int32_t kWidth = 1024, kHeight = 256;
constexpr uint32_t kFramePixels = uint32_t{kWidth} * kHeight;

inline std::string TempFolder() { return platform::TempFolder(); }

// Initialises the head and acquires the series once; true when every step succeeded, else the
// failing step and its status are on standard error.
inline bool AcquireSimulatedSeries(const std::string &name, uint32_t images) {
  const auto failed = [](const char *step, uint64_t status) {
    std::fprintf(stderr, "simulated series: %s answered %llu\n", step, static_cast<unsigned long long>(status));
    return false;
  };
  std::ifstream shipped(QPCAM_BENCH_CONFIG_DIR "detector.ini", std::ios::binary);
  std::stringstream text;
  text << shipped.rdbuf();
  std::string ini = text.str();
  const size_t at = ini.find("DemoMode=1");
  if (at == std::string::npos) return failed("the shipped detector ini's DemoMode", 0);
  ini.replace(at, 10, "DemoMode=0");
  const std::string folder = TempFolder() + name;
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/detector.ini", std::ios::binary) << ini;
  static std::unique_ptr<save_helper::SimulatedHead> head;
  head = std::make_unique<save_helper::SimulatedHead>(folder, QPCAM_LIB_DIR);
  uint32_t status = head->Initialize(folder);
  if (status != RC_SUCCESS) return failed("Initialize", status);
  if ((status = ::SetReadMode(4)) != RC_SUCCESS) return failed("SetReadMode", status);
  if ((status = ::SetImage(1, 1, 1, kWidth, 1, kHeight)) != RC_SUCCESS) return failed("SetImage", status);
  if ((status = ::SetAcquisitionMode(3)) != RC_SUCCESS) return failed("SetAcquisitionMode", status);
  if ((status = ::SetNumberKinetics(static_cast<int32_t>(images))) != RC_SUCCESS) return failed("SetNumberKinetics", status);
  if ((status = ::SetExposureTime(0.001f)) != RC_SUCCESS) return failed("SetExposureTime", status);
  if ((status = ::StartAcquisition()) != RC_SUCCESS) return failed("StartAcquisition", status);
  int32_t running = RC_ACQUIRING;
  for (int i = 0; i < 1200 && running == int32_t{RC_ACQUIRING}; ++i) {
    ::WaitForAcquisitionTimeOut(100);
    ::GetStatus(&running);
  }
  return running == int32_t{RC_IDLE} || failed("the series' end", static_cast<uint32_t>(running));
}

// The acquired series as GetAcquiredData gives it; empty when it cannot be read.
inline std::vector<int32_t> AcquiredCounts(uint32_t images) {
  std::vector<int32_t> counts(size_t{kFramePixels} * images);
  if (const uint32_t status = ::GetAcquiredData(counts.data(), static_cast<uint32_t>(counts.size()));
      status != RC_SUCCESS) {
    std::fprintf(stderr, "simulated series: GetAcquiredData answered %u\n", status);
    counts.clear();
  }
  return counts;
}

}  // namespace bench
