// Drives the simulated USB heads from a test: writes the simulator's ini, reloads it, and reaches
// the simulator's control interface in the copy of libqpcam-sim.so the front ends share.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sim/sim_control.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"

namespace qpcam::testing {

struct SimControl {
  int (*reload)();
  int (*set)(int, const char *, int64_t);
  int64_t (*get)(int, const char *);
  int (*trace)(int, uint32_t, QpSimTrace *);
  void (*clearTrace)(int);
  int (*eeprom)(int, uint8_t, uint32_t, uint8_t *, uint32_t, int);
  int (*reg)(int, uint8_t, uint8_t);
  uint32_t (*flash)(int, uint8_t *, uint32_t);
  int32_t (*dac)(int, uint8_t, uint8_t);
  int32_t (*frontEnd)(int, uint32_t, uint32_t);
  int (*timingRow)(int, uint8_t, uint8_t *);
  uint32_t (*fpgaBlock)(int, uint8_t, uint8_t *, uint32_t);
  int (*exposureRing)(int, int, double *, double *, uint32_t);
  int (*fpgaWrite)(int, uint32_t, uint8_t *, uint32_t);
  int64_t (*sequencer)(int, int, uint8_t *, uint32_t);
  int64_t (*fpgaHistory)(int, uint8_t, uint8_t *, uint32_t);
  int (*traceData)(int, uint32_t, uint8_t *, uint32_t);
  int (*deviceWrite)(int, uint8_t, uint32_t, uint8_t *, uint32_t);
  int32_t (*ddgLine)(int, uint32_t, char *, uint32_t, uint32_t *);

  static SimControl &Get() {
    static SimControl control = [] {
      void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
      SimControl c{};
      if (!h) return c;
      c.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
      c.set = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(h, "qpcam_sim_set"));
      c.get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(h, "qpcam_sim_get"));
      c.trace = reinterpret_cast<int (*)(int, uint32_t, QpSimTrace *)>(dlsym(h, "qpcam_sim_trace"));
      c.clearTrace = reinterpret_cast<void (*)(int)>(dlsym(h, "qpcam_sim_clear_trace"));
      c.eeprom =
          reinterpret_cast<int (*)(int, uint8_t, uint32_t, uint8_t *, uint32_t, int)>(dlsym(h, "qpcam_sim_eeprom"));
      c.reg = reinterpret_cast<int (*)(int, uint8_t, uint8_t)>(dlsym(h, "qpcam_sim_register"));
      c.flash = reinterpret_cast<uint32_t (*)(int, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_fpga_flash"));
      c.dac = reinterpret_cast<int32_t (*)(int, uint8_t, uint8_t)>(dlsym(h, "qpcam_sim_dac"));
      c.frontEnd = reinterpret_cast<int32_t (*)(int, uint32_t, uint32_t)>(dlsym(h, "qpcam_sim_front_end"));
      c.timingRow = reinterpret_cast<int (*)(int, uint8_t, uint8_t *)>(dlsym(h, "qpcam_sim_timing_row"));
      c.fpgaBlock = reinterpret_cast<uint32_t (*)(int, uint8_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_fpga_block"));
      c.exposureRing =
          reinterpret_cast<int (*)(int, int, double *, double *, uint32_t)>(dlsym(h, "qpcam_sim_exposure_ring"));
      c.fpgaWrite = reinterpret_cast<int (*)(int, uint32_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_fpga_write"));
      c.sequencer = reinterpret_cast<int64_t (*)(int, int, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_sequencer"));
      c.fpgaHistory = reinterpret_cast<int64_t (*)(int, uint8_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_fpga_history"));
      c.traceData = reinterpret_cast<int (*)(int, uint32_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_trace_data"));
      c.deviceWrite =
          reinterpret_cast<int (*)(int, uint8_t, uint32_t, uint8_t *, uint32_t)>(dlsym(h, "qpcam_sim_device_write"));
      c.ddgLine = reinterpret_cast<int32_t (*)(int, uint32_t, char *, uint32_t, uint32_t *)>(dlsym(h, "qpcam_sim_ddg_line"));
      return c;
    }();
    return control;
  }

  // The register writes head 0's FPGA accepted since its log was last cleared, in order: the
  // register byte, then the values.
  std::vector<std::vector<uint8_t>> FpgaWrites() const {
    std::vector<std::vector<uint8_t>> writes;
    uint8_t bytes[64];
    for (uint32_t i = 0;; ++i) {
      const int n = fpgaWrite(0, i, bytes, sizeof bytes);
      if (n < 0) break;
      writes.emplace_back(bytes, bytes + std::min<int>(n, sizeof bytes));
    }
    return writes;
  }
  // The writes a device of the head's fan, thermostat, DAC and I/O devices took, in order.
  std::vector<std::vector<uint8_t>> DeviceWrites(int head, uint8_t device) const {
    std::vector<std::vector<uint8_t>> writes;
    uint8_t bytes[64];
    for (uint32_t i = 0;; ++i) {
      const int n = deviceWrite(head, device, i, bytes, sizeof bytes);
      if (n < 0) break;
      writes.emplace_back(bytes, bytes + std::min<int>(n, sizeof bytes));
    }
    return writes;
  }
  // The lines a ProductID 15 head's delay generator ran, in order, with their command counts.
  std::vector<std::pair<std::string, uint32_t>> DdgLines(int head) const {
    std::vector<std::pair<std::string, uint32_t>> lines;
    char text[300];
    uint32_t commands = 0;
    for (uint32_t i = 0; ddgLine(head, i, text, sizeof text, &commands) >= 0; ++i) lines.emplace_back(text, commands);
    return lines;
  }
  // A section of the head's sequencer memories (0 the pattern memory, 1 to 5 the loop levels).
  std::vector<uint8_t> Sequencer(int head, int section) {
    std::vector<uint8_t> bytes(3072);
    const int64_t n = sequencer(head, section, bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }
  // The values of the two-byte writes of an FPGA register since the trace was cleared.
  std::vector<uint8_t> History(int head, uint8_t reg) {
    std::vector<uint8_t> values(4096);
    const int64_t n = fpgaHistory(head, reg, values.data(), static_cast<uint32_t>(values.size()));
    values.resize(n > 0 ? std::min<size_t>(size_t(n), values.size()) : 0);
    return values;
  }

  // The vendor requests head 0 saw, in order.
  std::vector<QpSimTrace> Trace(int head = 0) {
    std::vector<QpSimTrace> out;
    QpSimTrace t;
    for (uint32_t i = 0; trace(head, i, &t) == 0; ++i) out.push_back(t);
    return out;
  }

  // One plain I2C write of the trace: the address and the bytes it carried.
  struct I2CWriteRecord {
    uint8_t device;
    std::vector<uint8_t> bytes;
    bool operator==(const I2CWriteRecord &) const = default;
  };
  // The plain I2C writes (request 177, out) head 0 saw from trace entry first on, in order.
  std::vector<I2CWriteRecord> I2CWrites(int head = 0, uint32_t first = 0) {
    std::vector<I2CWriteRecord> out;
    QpSimTrace t;
    for (uint32_t i = first; trace(head, i, &t) == 0; ++i) {
      if (t.request != 177 || (t.requestType & 0x80) != 0) continue;
      uint8_t bytes[128];
      const int n = traceData(head, i, bytes, sizeof bytes);
      out.push_back({static_cast<uint8_t>(t.index), std::vector<uint8_t>(bytes, bytes + std::max(n, 0))});
    }
    return out;
  }
};

// Writes the simulator's ini (the [CameraN] sections given) and reloads the simulator.
inline void LoadSimulator(const std::string &cameras, int count) {
  std::string path = platform::TempFolder() + "usb_sim.ini";
  std::ofstream(path) << "[Simulator]\nCameras = " << count << "\n" << cameras;
  setenv("QPCAM_SIM_CONFIG", path.c_str(), 1);
  ASSERT_NE(SimControl::Get().reload, nullptr) << dlerror();
  ASSERT_EQ(SimControl::Get().reload(), count);
}

// Once loaded, a library stays loaded, and the loader's search by name finds it: a case that needs
// the user library to be absent can only run in a process that has not loaded it yet.
inline bool UserLibraryAlreadyLoaded() {
  void *h = dlopen("libcyuser.so", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

enum class Libraries { kBoth, kCyUserOnly, kLibUsbOnly, kNone, kPartialCyUser };

inline UsbLibraryLocations SimLocations(Libraries which) {
  UsbLibraryLocations where;
  const bool libusb = which == Libraries::kBoth || which == Libraries::kLibUsbOnly || which == Libraries::kPartialCyUser;
  where.libusbName = libusb ? QPCAM_LIB_DIR "/libusb-sim.so" : QPCAM_LIB_DIR "/no-such-libusb.so";
  where.libusbFolder = "";
  where.cyuserFolder = which == Libraries::kPartialCyUser ? QPCAM_LIB_DIR "/partial/"
                       : (which == Libraries::kBoth || which == Libraries::kCyUserOnly) ? QPCAM_LIB_DIR "/"
                                                                                        : "/nonexistent/";
  where.vendorId = kDefaultMakerVendorId;
  return where;
}

// A switch over the simulator put in force for the test.
class SimSwitch {
 public:
  explicit SimSwitch(Libraries which) : combo_(std::make_unique<CypressCombo>(SimLocations(which))),
                                        scope_(combo_.get()) {}
  CypressCombo &combo() { return *combo_; }

 private:
  std::unique_ptr<CypressCombo> combo_;
  ScopedCypressCombo scope_;
};

}  // namespace qpcam::testing
