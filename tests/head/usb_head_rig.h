// A controller over one simulated USB head (the [Camera1] keys given), for the head classes that
// work through the controller's I2C access: its TMicroI2C and a TCameraI2c over it, and the
// simulator's view of the head's memories and bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "controller/camera_i2c.h"
#include "controller/micro.h"
#include "controller/micro_i2c.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

struct UsbHeadRig {
  UsbHeadRig(uint32_t productId, const std::string &keys)
      : loaded((LoadSimulator("[Camera1]\nTransport = USB\nProductID = " + std::to_string(productId) + "\n" + keys, 1),
                true)),
        ini(IniPath()),
        sim(Libraries::kCyUserOnly),
        micro(0, ini.c_str(), new DeviceUSB(nullptr, 0, ini.c_str()), true),
        cameraI2c(&micro) {
    SimControl::Get().clearTrace(0);
  }
  static std::string IniPath() {
    const std::string path = platform::TempFolder() + "head_rig.ini";
    std::ofstream(path) << "[System]\n";
    return path;
  }
  TI2CInterface &i2c() { return *micro.microI2C(); }
  // Bytes of an EEPROM of the head, past the library.
  std::vector<uint8_t> Eeprom(uint8_t device, uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(SimControl::Get().eeprom(0, device, address, bytes.data(), length, 0), 0);
    return bytes;
  }
  void SetEeprom(uint8_t device, uint32_t address, std::vector<uint8_t> bytes) {
    EXPECT_EQ(SimControl::Get().eeprom(0, device, address, bytes.data(), static_cast<uint32_t>(bytes.size()), 1), 0);
  }
  void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
  int64_t Get(const char *key) { return SimControl::Get().get(0, key); }

  bool loaded;
  std::string ini;
  SimSwitch sim;
  Micro micro;
  TCameraI2c cameraI2c;
};

}  // namespace qpcam::testing
