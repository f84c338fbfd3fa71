// Drives the simulated PCI cards from a unit test: writes the simulator's ini, reloads it, points
// the library at the simulator's driver module, and reaches the cards' control interface in the
// copy of libqpcam-sim.so that the driver module shares.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "controller/micro.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/pci_driver.h"
#include "sim/sim_control.h"
#include "transport/device_pci.h"

namespace qpcam::testing {

struct PciSimControl {
  int (*reload)() = nullptr;
  int (*count)() = nullptr;
  int (*set)(int, const char *, int64_t) = nullptr;
  int64_t (*get)(int, const char *) = nullptr;
  int (*reg)(int, uint32_t, uint32_t *, int) = nullptr;
  int64_t (*received)(int, const char *, uint8_t *, uint32_t) = nullptr;
  int (*progress)(int, const uint32_t *, uint32_t) = nullptr;
  int (*event)(int, uint32_t) = nullptr;
  int64_t (*sequencer)(int, int, uint8_t *, uint32_t) = nullptr;
  int64_t (*fpgaHistory)(int, uint8_t, uint8_t *, uint32_t) = nullptr;
  void (*clearHistory)(int) = nullptr;
  int (*headRegister)(int, uint8_t, uint8_t) = nullptr;
  uint32_t (*fpgaBlock)(int, uint8_t, uint8_t *, uint32_t) = nullptr;
  int64_t (*frames)(int, uint32_t) = nullptr;
  int (*deviceWrite)(int, uint8_t, uint32_t, uint8_t *, uint32_t) = nullptr;

  static PciSimControl &Get() {
    static PciSimControl control = [] {
      PciSimControl c;
      void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
      if (!h) return c;
      c.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
      c.count = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_pci_count"));
      c.set = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(h, "qpcam_sim_pci_set"));
      c.get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(h, "qpcam_sim_pci_get"));
      c.reg = reinterpret_cast<int (*)(int, uint32_t, uint32_t *, int)>(dlsym(h, "qpcam_sim_pci_register"));
      c.received = reinterpret_cast<int64_t (*)(int, const char *, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_received"));
      c.progress = reinterpret_cast<int (*)(int, const uint32_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_progress"));
      c.event = reinterpret_cast<int (*)(int, uint32_t)>(dlsym(h, "qpcam_sim_pci_event"));
      c.sequencer = reinterpret_cast<int64_t (*)(int, int, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_sequencer"));
      c.fpgaHistory =
          reinterpret_cast<int64_t (*)(int, uint8_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_fpga_history"));
      c.clearHistory = reinterpret_cast<void (*)(int)>(dlsym(h, "qpcam_sim_pci_clear_history"));
      c.headRegister = reinterpret_cast<int (*)(int, uint8_t, uint8_t)>(dlsym(h, "qpcam_sim_pci_head_register"));
      c.fpgaBlock = reinterpret_cast<uint32_t (*)(int, uint8_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_fpga_block"));
      c.frames = reinterpret_cast<int64_t (*)(int, uint32_t)>(dlsym(h, "qpcam_sim_pci_frames"));
      c.deviceWrite =
          reinterpret_cast<int (*)(int, uint8_t, uint32_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_pci_device_write"));
      return c;
    }();
    return control;
  }

  uint32_t Register(int card, uint32_t index) {
    uint32_t value = 0;
    reg(card, index, &value, 0);
    return value;
  }
  void SetRegister(int card, uint32_t index, uint32_t value) { reg(card, index, &value, 1); }
  // Every write a device on the card's head took, oldest first.
  std::vector<std::vector<uint8_t>> DeviceWrites(int card, uint8_t device) const {
    std::vector<std::vector<uint8_t>> writes;
    uint8_t bytes[256];
    for (uint32_t i = 0;; ++i) {
      const int n = deviceWrite(card, device, i, bytes, sizeof bytes);
      if (n < 0) break;
      writes.emplace_back(bytes, bytes + std::min<int>(n, sizeof bytes));
    }
    return writes;
  }
  std::vector<uint8_t> Received(int card, const char *what) {
    const int64_t size = received(card, what, nullptr, 0);
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    if (size > 0) received(card, what, bytes.data(), uint32_t(bytes.size()));
    return bytes;
  }
  std::vector<uint8_t> Sequencer(int card, int section) {
    std::vector<uint8_t> bytes(3072);
    const int64_t n = sequencer(card, section, bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }
  std::vector<uint8_t> History(int card, uint8_t reg) {
    std::vector<uint8_t> values(4096);
    const int64_t n = fpgaHistory(card, reg, values.data(), static_cast<uint32_t>(values.size()));
    values.resize(n > 0 ? std::min<size_t>(size_t(n), values.size()) : 0);
    return values;
  }
  std::vector<uint8_t> FpgaBlock(int card, uint8_t first) {
    uint8_t out[64] = {};
    const uint32_t n = fpgaBlock(card, first, out, sizeof out);
    return std::vector<uint8_t>(out, out + std::min<uint32_t>(n, sizeof out));
  }
  std::string Text(int card, const char *what) {
    const std::vector<uint8_t> bytes = Received(card, what);
    return std::string(bytes.begin(), bytes.end());
  }
};

// Writes the simulator's ini ([CameraN] sections given, `count` of them), reloads it and points the
// library at the simulator's driver module for the life of the object.
class PciSimulator {
 public:
  PciSimulator(const std::string &cameras, int count) {
    const std::string path = platform::TempFolder() + "pci_sim.ini";
    std::ofstream(path) << "[Simulator]\nCameras = " << count << "\n" << cameras;
    setenv("QPCAM_SIM_CONFIG", path.c_str(), 1);
    setenv("QPCAM_PCIDRV", QPCAM_LIB_DIR "/libqpcam-pcidrv.so", 1);
    platform::ReloadPciDriverForTesting();
    PciSimControl &c = PciSimControl::Get();
    EXPECT_NE(c.reload, nullptr) << dlerror();
    if (c.reload) c.reload();
  }
  ~PciSimulator() {
    unsetenv("QPCAM_PCIDRV");
    platform::ReloadPciDriverForTesting();
  }
  PciSimControl &control() { return PciSimControl::Get(); }
};

// The controller of PCI camera `index` over a DevicePCI that knows it (as the controller's own
// construction makes it), not yet opened.
inline std::unique_ptr<Micro> PciController(int32_t index, const char *ini = "") {
  void *memory = ::operator new(sizeof(Micro));
  Micro *micro = static_cast<Micro *>(memory);
  new (memory) Micro(index, ini, new DevicePCI(micro, index, ini), false);
  return std::unique_ptr<Micro>(micro);
}

// A [CameraN] section of a card: Transport = PCI and the given keys ("Key = value" lines).
inline std::string CardSection(int n, const std::string &keys = "") {
  return "[Camera" + std::to_string(n) + "]\nTransport = PCI\n" + keys;
}

// A clock that moves 1 ms at every reading, so that a poll that never succeeds times out after a
// known number of polls.
class TickingClock : public platform::IClock {
 public:
  uint64_t NowMicroseconds() override { return now_.fetch_add(1000) + 1000; }
  void SleepMilliseconds(uint32_t ms) override { now_ += uint64_t(ms) * 1000; }

 private:
  std::atomic<uint64_t> now_{1'000'000};
};

// Waits (bounded, real time) until `done` holds; false when it did not.
inline bool WaitUntil(const std::function<bool()> &done, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qpcam::testing
