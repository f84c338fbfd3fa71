// A simulated USB head acquiring through the real transport: the device, its controller (whose
// acquisition values the tests fill), a ring on the device's frame memory, and the test image the
// head sends, computed independently from the simulator so that every pixel can be checked.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/micro.h"
#include "datapath/circular_buffer_type.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "usb_sim_fixture.h"

namespace qpcam::testing {

// The simulated head's acquisition keys (sim_frame_source.h) and the test image they give.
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
  std::string Keys() const {
    return "Width = " + std::to_string(width) + "\nHeight = " + std::to_string(height) +
           "\nLeft = " + std::to_string(left) + "\nBottom = " + std::to_string(bottom) +
           "\nBinX = " + std::to_string(binX) + "\nBinY = " + std::to_string(binY) +
           "\nBytesPerPixel = " + std::to_string(bytesPerPixel) + "\n";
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
  return "[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\nFramePeriodUs = 1000\n" +
         keys;
}

// One head with its device and controller. The device's threads run from StartThreads on.
struct AcquisitionRig {
  AcquisitionRig(uint32_t productId, const std::string &simKeys, Libraries libraries,
                 const std::string &systemKeys = "")
      : loaded((LoadSimulator(SimHead(productId, simKeys), 1), true)), sim(libraries) {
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

  // The controller's FPGA version and the head's register 0, which select the byte order.
  void SetFpgaVersion(uint32_t version) {
    micro->fpgaVersion = version;
    ASSERT_EQ(device->I2CWrite(0x70, 0, static_cast<uint8_t>(version)), RC_SUCCESS);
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

// Records the device's shutter calls (Micro::DriveShutter is not built here).
struct ShutterRecorder {
  ShutterRecorder() : previous(ControllerSeams().driveShutter) {
    Calls().clear();
    ControllerSeams().driveShutter = [](Micro *, uint32_t open) {
      std::lock_guard<std::mutex> lock(Mutex());
      Calls().push_back(open);
      return uint32_t{RC_SUCCESS};
    };
  }
  ~ShutterRecorder() { ControllerSeams().driveShutter = previous; }
  static std::mutex &Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<uint32_t> &Calls() {
    static std::vector<uint32_t> calls;
    return calls;
  }
  std::vector<uint32_t> calls() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Calls();
  }
  uint32_t (*previous)(Micro *, uint32_t);
};

// A seam of UsbSeams() set for the scope of a test.
template <class Fn>
struct ScopedSeam {
  ScopedSeam(Fn &slot, Fn value) : slot_(slot), previous_(slot) { slot = value; }
  ~ScopedSeam() { slot_ = previous_; }
  Fn &slot_;
  Fn previous_;
};

inline const char *Name(Libraries libraries) {
  return libraries == Libraries::kCyUserOnly ? "user library" : "libusb";
}

}  // namespace qpcam::testing
