// A simulated USB head acquiring through the real transport. ProgrammedCamera: the shipped head
// (config/detector.ini in its EEPROM) initialised through the C interface without demo mode, so
// that the library's own set-up and timing download program it; a test then injects faults through
// the simulator's fault keys. AcquisitionRig: the device and its controller alone, for what needs
// no acquisition of the head (status pipe, events, link checks). HeadImage: the test image the head
// makes, computed independently from the simulator so that every pixel can be checked.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/setting_camera.h"
#include "api/shutter_settings.h"
#include "blackbox/host_fixture.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "qpcam/qpcam.h"
#include "datapath/circular_buffer_type.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "usb_sim_fixture.h"

namespace qpcam::testing {

// The test image of a read-out region: sensor pixel (x, y) (from 1) of exposure n (from 1) reads
// (x + 2y + 5n) mod 1000 + 100, a binned pixel sums its block.
struct HeadImage {
  uint32_t width = 8, height = 4, left = 1, bottom = 1, binX = 1, binY = 1;
  uint32_t bytesPerPixel = 2;

  uint32_t pixels() const { return (width / binX) * (height / binY); }
  // The binned sum of pixel (x, y) (from 0, binned) in exposure n (from 1), as the head sends it:
  // saturated at 65,535 for 2-byte pixels.
  uint64_t Wire(uint32_t x, uint32_t y, uint64_t n) const {
    uint64_t sum = 0;
    for (uint32_t dy = 0; dy < binY; ++dy) {
      for (uint32_t dx = 0; dx < binX; ++dx) {
        const uint64_t sx = left + x * binX + dx, sy = bottom + y * binY + dy;
        sum += (sx + 2 * sy + 5 * n) % 1000 + 100;
      }
    }
    return bytesPerPixel == 2 ? std::min<uint64_t>(sum, 65535) : sum;
  }
  // The sum of exposures first .. first + count - 1, as an accumulated image holds it.
  uint64_t Sum(uint32_t x, uint32_t y, uint64_t first, uint64_t count) const {
    uint64_t sum = 0;
    for (uint64_t n = first; n < first + count; ++n) sum += Wire(x, y, n);
    return sum;
  }
};

template <class T>
class RecordingListener : public TCircularBufferListener<T> {
 public:
  void ImageReady(uint32_t image, uint32_t parImage, T *) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back({image, parImage});
  }
  void ImageDropped(uint32_t image, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_.push_back(image);
  }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t i = first; i <= last && dropped_.size() < 1000000; ++i) dropped_.push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::pair<uint32_t, uint32_t>> ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
  }
  std::vector<uint32_t> dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> ready_;
  std::vector<uint32_t> dropped_;
};

// Waits (bounded) until the condition holds; false when it never did.
template <class Condition>
bool WaitFor(Condition condition, int milliseconds = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string SimHead(uint32_t productId, const std::string &keys) {
  return "[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\n" + keys;
}

// The shipped head on the simulated bus, initialised through the C interface from a configuration
// without demo mode. simKeys describe the head's hardware and faults (FpgaVersion, FifoTransfers,
// TimeScale ...), never what the library programs.
class ProgrammedCamera {
 public:
  explicit ProgrammedCamera(const std::string &simKeys = "", Libraries libraries = Libraries::kCyUserOnly,
                            const std::map<std::string, std::string> &system = {}, uint32_t productId = 5) {
    EXPECT_EQ(chdir(platform::TempFolder().c_str()), 0);
    std::map<std::string, std::string> keys = {{"DemoMode", "0"}};
    for (const auto &[k, v] : system) keys[k] = v;
    folder_ = blackbox::ConfigFolder("programmed_camera", keys);
    LoadSimulator(SimHead(productId, "HeadIni = " + std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini\n" + simKeys), 1);
    sim_.emplace(libraries);
    if (!InitSemaphore()) InitSdkOnAttach();
    RefreshSystemCounts();
    int32_t cameras = 0, handle = 0;
    EXPECT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    initialized_ = Initialize(folder_.c_str());
    EXPECT_EQ(initialized_, RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  }
  ~ProgrammedCamera() {
    if (initialized_ == RC_SUCCESS) {
      int32_t status = 0;
      if (GetStatus(&status) == RC_SUCCESS && status == RC_ACQUIRING) AbortAcquisition();
    }
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the camera
  }
  bool ready() const { return initialized_ == RC_SUCCESS; }
  Micro &controller() { return *CameraTable().Controllers[CurrentCamera()]; }
  DeviceUSB &device() { return *static_cast<DeviceUSB *>(controller().device()); }

  // Image read-out of a region with binning; the acquisition mode with its counts and exposure.
  // The first failing setting's code, or RC_SUCCESS.
  uint32_t SetUp(const HeadImage &image, int32_t mode, int32_t accumulations, int32_t kinetics,
                 float exposure = 0.001f, int32_t trigger = 0) {
    const uint32_t codes[] = {
        SetReadMode(4),
        SetImage(static_cast<int32_t>(image.binX), static_cast<int32_t>(image.binY), static_cast<int32_t>(image.left),
                 static_cast<int32_t>(image.left + image.width - 1), static_cast<int32_t>(image.bottom),
                 static_cast<int32_t>(image.bottom + image.height - 1)),
        SetAcquisitionMode(mode),
        SetExposureTime(exposure),
        SetTriggerMode(trigger),
        mode == 2 || mode == 3 ? SetNumberAccumulations(accumulations) : uint32_t{RC_SUCCESS},
        mode == 3 ? SetNumberKinetics(kinetics) : uint32_t{RC_SUCCESS},
    };
    for (uint32_t code : codes)
      if (code != RC_SUCCESS) return code;
    return RC_SUCCESS;
  }
  // Waits (bounded) until the acquisition is idle again.
  bool WaitIdle(int milliseconds = 20000) {
    return WaitFor(
        [] {
          int32_t status = 0;
          return GetStatus(&status) == RC_SUCCESS && status != RC_ACQUIRING;
        },
        milliseconds);
  }

 private:
  std::string folder_;
  std::optional<SimSwitch> sim_;
  uint32_t initialized_ = RC_ERROR;
};

// What the library sent the head for an acquisition: the frame it asked for and its transfers.
struct HeadProgram {
  uint32_t pixels = 0;             // the frame's pixels
  uint32_t framesPerTransfer = 1;  // what the set-up's read-out timing chose
  bool ok = false;
};

// The library programs the shipped head for an image read-out of the region in an acquisition mode
// through the C interface, and lets go of it: the head keeps its program and registers for a rig
// that then drives the transport itself (AcquisitionRig with keepHead).
inline HeadProgram ProgramHead(uint32_t productId, const std::string &simKeys, Libraries libraries,
                               const HeadImage &image, int32_t mode, int32_t images, int32_t trigger = 0,
                               float exposure = 0.001f, int32_t accumulations = 1) {
  HeadProgram program;
  ProgrammedCamera camera(simKeys, libraries, {}, productId);
  if (!camera.ready()) return program;
  EXPECT_EQ(camera.SetUp(image, mode, accumulations, images, exposure, trigger), RC_SUCCESS);
  EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS);
  program.pixels = camera.controller().pixelsPerImage;
  program.framesPerTransfer = std::max(1u, camera.controller().imagesPerSlot);
  program.ok = program.pixels == image.pixels();
  return program;
}

// One head with its device and controller. The device's threads run from StartThreads on. With
// keepHead the simulator is not loaded again: the head keeps what the library sent it.
struct AcquisitionRig {
  AcquisitionRig(uint32_t productId, const std::string &simKeys, Libraries libraries,
                 const std::string &systemKeys = "", bool keepHead = false)
      : loaded(keepHead || (LoadSimulator(SimHead(productId, simKeys), 1), true)), sim(libraries) {
    ini = platform::TempFolder() + "acquisition.ini";
    std::ofstream(ini) << "[System]\nCircularBufferSize=6\n" << systemKeys;
    device = new DeviceUSB(nullptr, 0, ini.c_str());
    micro = std::make_unique<Micro>(0, ini.c_str(), device, true);
    device->AttachController(micro.get());
  }
  ~AcquisitionRig() { Close(); }
  // The rings before the device whose memory they use; the device goes with its controller.
  void Close() {
    if (device) device->SetFrameListener(nullptr);
    ring16.reset();
    ring32.reset();
    micro.reset();
    device = nullptr;
  }

  // The controller reads the head's FPGA version (register 0, which its FpgaVersion key gives and
  // which selects the byte order), as the library does; the version the case described.
  void ReadFpgaVersion(uint32_t version) {
    micro->ReadFPGAVersion();
    ASSERT_EQ(micro->fpgaVersion, version) << "the head's FpgaVersion key";
  }
  // A ring of the width over the frame memory, given to the device as its frame listener.
  TCircularBufferType<uint16_t> &MakeRing16(uint32_t pixels, uint32_t imagesPerSlot) {
    ring16 = std::make_unique<TCircularBufferType<uint16_t>>(&listener16, device, pixels, imagesPerSlot);
    device->SetFrameListener(ring16.get());
    return *ring16;
  }
  TCircularBufferType<uint32_t> &MakeRing32(uint32_t pixels, uint32_t imagesPerSlot) {
    ring32 = std::make_unique<TCircularBufferType<uint32_t>>(&listener32, device, pixels, imagesPerSlot);
    device->SetFrameListener(ring32.get());
    return *ring32;
  }
  bool WaitIdle(int milliseconds = 20000) { return WaitFor([&] { return device->idle(); }, milliseconds); }

  bool loaded;
  SimSwitch sim;
  std::string ini;
  DeviceUSB *device = nullptr;  // owned by micro
  std::unique_ptr<Micro> micro;
  RecordingListener<uint16_t> listener16;
  RecordingListener<uint32_t> listener32;
  std::unique_ptr<TCircularBufferType<uint16_t>> ring16;
  std::unique_ptr<TCircularBufferType<uint32_t>> ring32;
};

// A host's event: an eventfd whose count the test takes.
struct HostEvent {
  HostEvent() : fd(eventfd(0, EFD_NONBLOCK)) {}
  ~HostEvent() { close(fd); }
  void *handle() const { return reinterpret_cast<void *>(intptr_t{fd}); }
  // The sets since the last take.
  uint64_t Take() {
    uint64_t count = 0;
    return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
  }
  int fd;
};

// A host's window: the write end of a pipe; the test reads the posted records.
struct HostWindow {
  HostWindow() {
    if (pipe2(fds, O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~HostWindow() {
    close(fds[0]);
    close(fds[1]);
  }
  void *handle() const { return reinterpret_cast<void *>(intptr_t{fds[1]}); }
  std::vector<qpcam_window_message> Take() {
    std::vector<qpcam_window_message> out;
    qpcam_window_message m{};
    while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) out.push_back(m);
    return out;
  }
  int fds[2];
};

// The shutter moves a rig's device asks of its controller, as the head's FPGA took them. The
// controller takes the shutter settings through the shutter export's own setter (mode 4: open for
// each series, TTL low, no delays) on a record of the rig's own (the rig's controller is no
// library camera), whose read mode is the default image read-out: each open writes 4 and each
// close 2 to the shutter register.
struct ShutterRecorder {
  static constexpr uint8_t kShutterRegister = 54;
  static constexpr uint8_t kOpen = 4, kClose = 2;
  explicit ShutterRecorder(AcquisitionRig &rig) {
    const TSettingCamera camera{0, &settings_, rig.micro.get(), nullptr};
    EXPECT_EQ(settings::SetShutters(camera, 0, 4, 0, 0, 0, 4), RC_SUCCESS);
    // The settings' own write is not a move.
    SimControl::Get().clearTrace(0);
  }
  // 1 per open, 0 per close, oldest first.
  std::vector<uint32_t> calls() {
    uint8_t bytes[4096] = {};
    const int64_t n = SimControl::Get().fpgaHistory(0, kShutterRegister, bytes, sizeof bytes);
    std::vector<uint32_t> out;
    for (int64_t i = 0; i < std::min<int64_t>(n, sizeof bytes); ++i)
      out.push_back(bytes[i] == kOpen ? 1u : bytes[i] == kClose ? 0u : 0xFFu);
    return out;
  }

 private:
  TCameraState settings_;
};

inline const char *Name(Libraries libraries) {
  return libraries == Libraries::kCyUserOnly ? "user library" : "libusb";
}

}  // namespace qpcam::testing
