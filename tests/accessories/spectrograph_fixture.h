// A camera with a simulated spectrograph, initialised through the C interface as a host does: a USB
// head or a camera behind a PCI card, whose simulator section names a spectrograph description of
// the test's own. Pauses run on a clock that moves only when slept on (or by 1 ms per reading), so
// the 25 ms pacing and the motor polls cost nothing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "blackbox/host_fixture.h"
#include "core/attach.h"
#include "core/camera_handles.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

// A description file: the [Spectrograph] keys, then further sections as given.
inline std::string WriteSpectrographDescription(const std::string &name, const std::string &spectrograph,
                                                const std::string &more = "") {
  const std::string path = platform::TempFolder() + name;
  std::ofstream(path) << "[Spectrograph]\n" << spectrograph << more;
  return path;
}

// The newer unit: banked memory of structure version 5.0 and a motor controller of version 2.
inline const char *kNewUnit = "Memory = Banked\nProtocol = New\nControllerVersion = 2\nShutter = 1\n";
// The older unit: banked memory of structure version 3.0 and the I/O controller.
inline const char *kOldUnit = "Memory = Banked\nProtocol = Old\n";
inline const char *kOldMemory = "[Memory]\nStructureVersion = 3.0\n";

enum class Transport { kUsb, kPci };

class SpectrographCamera {
 public:
  SpectrographCamera(Transport transport, const std::string &description, uint32_t productId = 5)
      : transport_(transport) {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    if (transport == Transport::kUsb) {
      const std::string head = blackbox::ConfigFolder("spect_head", {}, {});
      const std::string library = blackbox::ConfigFolder("spect_library", {{"DemoMode", "0"}});
      LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\nHeadIni = " + head +
                        "/detector.ini\nFpgaVersion = 20\nFpgaRevision = 25\nSpectrograph = " + description + "\n",
                    1);
      usb_.emplace(Libraries::kCyUserOnly);
      if (!InitSemaphore()) InitSdkOnAttach();
      RefreshSystemCounts();
      int32_t cameras = 0, handle = 0;
      EXPECT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
      EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
      EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
      result_ = Initialize(library.c_str());
    } else {
      if (!InitSemaphore()) InitSdkOnAttach();
      pci_.emplace(CardSection(1, "Spectrograph = " + description + "\n"), 1);
      const std::string dir = blackbox::ConfigFolder("spect_pci", {{"DemoMode", "0"}, {"MeMeMe", "1"}});
      RefreshSystemCounts();
      int32_t handle = -1;
      EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
      EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
      result_ = Initialize(dir.c_str());
    }
  }
  ~SpectrographCamera() {
    if (CameraTable().CameraStatus[CurrentCamera()].load() != kCameraNotInitialized) ShutDown();
    usb_.reset();
    pci_.reset();
    RefreshSystemCounts();  // the bus as it is without the camera
  }
  SpectrographCamera(const SpectrographCamera &) = delete;
  SpectrographCamera &operator=(const SpectrographCamera &) = delete;

  uint32_t result() const { return result_; }
  // Milliseconds on the library's clock (each reading moves it by 1 ms).
  uint64_t ClockMs() { return clock_.NowMicroseconds() / 1000; }
  std::string log() const { return blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME); }

  // The simulator's keys of the camera's head.
  int64_t Sim(const char *key) const {
    return transport_ == Transport::kUsb ? SimControl::Get().get(0, key) : PciSimControl::Get().get(0, key);
  }
  void SetSim(const char *key, int64_t value) const {
    const int set = transport_ == Transport::kUsb ? SimControl::Get().set(0, key, value)
                                                  : PciSimControl::Get().set(0, key, value);
    EXPECT_EQ(set, 0) << key;
  }
  // The writes device 16 took (USB heads), oldest first.
  std::vector<std::vector<uint8_t>> ControllerWrites() const {
    std::vector<std::vector<uint8_t>> writes;
    uint8_t bytes[64];
    for (uint32_t i = 0;; ++i) {
      const int n = SimControl::Get().deviceWrite(0, 16, i, bytes, sizeof bytes);
      if (n < 0) break;
      writes.emplace_back(bytes, bytes + std::min<int>(n, sizeof bytes));
    }
    return writes;
  }
  // A banked memory's bytes on a USB head, written directly.
  void WriteMemory(uint8_t device, uint32_t address, std::vector<uint8_t> bytes) const {
    EXPECT_EQ(SimControl::Get().eeprom(0, device, address, bytes.data(), static_cast<uint32_t>(bytes.size()), 1), 0);
  }

 private:
  Transport transport_;
  TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::optional<SimSwitch> usb_;
  std::optional<PciSimulator> pci_;
  uint32_t result_ = 0;
};

}  // namespace qpcam::testing
