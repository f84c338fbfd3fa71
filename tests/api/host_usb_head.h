// One simulated USB head, described by a head ini of the test's own and initialised through the C
// interface as a host would (demo mode off), for tests that look at what an acquisition delivers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/setting_fixture.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

// The test image of exposure n at sensor pixel (x, y), both from 1.
inline int32_t TestPixel(int32_t x, int32_t y, int32_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

inline bool WaitFor(const std::function<bool()> &done, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

struct HostUsbHeadOptions {
  uint32_t productId = 5;
  std::string simKeys{};                             // hardware and fault keys of the simulated head
  std::map<std::string, std::string> headKeys{};     // the head's description
  std::string model{};                               // renames the head's section (its model), when set
  std::string iniSections{};                         // further sections of both detector inis
  std::map<std::string, std::string> systemKeys{};   // more "System" switches of the library's ini
  std::map<std::string, std::string> boardKeys{};    // "System" keys of both inis that the head's EEPROM holds
  std::map<std::string, std::string> configFiles{};  // more files beside both inis: name, contents
};

class HostUsbHead {
 public:
  static constexpr int32_t kWidth = 32, kHeight = 16;  // the corner these tests read out
  static constexpr int32_t kPixels = kWidth * kHeight;

  explicit HostUsbHead(const HostUsbHeadOptions &o) {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    const std::string name = "host_" + std::to_string(o.productId);
    const std::string head = blackbox::ConfigFolder(name + "_head", o.boardKeys, o.headKeys);
    std::map<std::string, std::string> system = o.systemKeys;
    system.insert(o.boardKeys.begin(), o.boardKeys.end());
    system.emplace("DemoMode", "0");
    library_ = blackbox::ConfigFolder(name + "_library", system, o.headKeys);
    for (const auto &[file, contents] : o.configFiles)
      for (const std::string &folder : {head, library_}) std::ofstream(folder + "/" + file, std::ios::binary) << contents;
    if (!o.model.empty()) {
      test::RenameHeadSection(head, o.model);
      test::RenameHeadSection(library_, o.model);
    }
    if (!o.iniSections.empty())
      for (const std::string &folder : {head, library_}) std::ofstream(folder + "/detector.ini", std::ios::app) << o.iniSections;
    LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(o.productId) + "\nHeadIni = " +
                      head + "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n" + o.simKeys,
                  1);
    sim_.emplace(Libraries::kCyUserOnly);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    EXPECT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    result_ = Initialize(library_.c_str());
  }
  ~HostUsbHead() {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the head
  }
  HostUsbHead(const HostUsbHead &) = delete;
  HostUsbHead &operator=(const HostUsbHead &) = delete;

  uint32_t result() const { return result_; }
  std::string log() const { return blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME); }

  // A single scan of the sensor's bottom-left corner in single pixels.
  void SetSingleImage() {
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, kWidth, 1, kHeight), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  }
  // One acquisition, waited for; its image.
  std::vector<int32_t> Acquire() {
    std::vector<int32_t> image(kPixels, -1);
    EXPECT_EQ(StartAcquisition(), RC_SUCCESS) << log();
    int32_t status = 0;
    EXPECT_TRUE(WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; }));
    EXPECT_EQ(GetAcquiredData(image.data(), kPixels), RC_SUCCESS);
    return image;
  }

 private:
  std::string library_;
  std::optional<SimSwitch> sim_;
  uint32_t result_ = RC_ERROR;
};

}  // namespace qpcam::testing
