// A controller over a simulated USB head of one ProductID, with a camera state record whose speed
// tables the test describes, and what the simulated head holds: FPGA registers and blocks, DAC words,
// front-end registers, timing-chip rows, the cooler's sensor. The head's own clock stands still
// unless the test moves it; the library's waits run on a virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device_usb.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

constexpr uint8_t kFpga = 112;

class AnalogHead {
 public:
  explicit AnalogHead(uint32_t productId, const std::string &keys = "") {
    LoadSimulator("[Camera1]\nProductID = " + std::to_string(productId) + "\nTimeScale = 0\n" + keys, 1);
    sim_ = std::make_unique<SimSwitch>(Libraries::kCyUserOnly);
    iniPath_ = platform::TempFolder() + "analog.ini";
    std::ofstream(iniPath_) << "[System]\n";
    micro_ = std::make_unique<Micro>(0, iniPath_.c_str(), new DeviceUSB(nullptr, 0, iniPath_.c_str()), true);
    micro_->fpgaHead = 1;
    SimControl::Get().clearTrace(0);
  }

  Micro &micro() { return *micro_; }
  // The controller goes (as ShutDown deletes it); the head stays to be looked at.
  void Destroy() { micro_.reset(); }

  int Fpga(uint8_t r) { return SimControl::Get().reg(0, kFpga, r); }
  // Sets a register of the FPGA register file behind the controller's back (to see whether a
  // writer touches it again).
  void Poke(uint8_t r, uint8_t value) {
    const uint8_t block[2] = {r, value};
    micro_->I2CBurstWrite(kFpga, 2, block);
  }
  std::vector<uint8_t> FpgaBlock(uint8_t first) {
    uint8_t out[64] = {};
    const uint32_t n = SimControl::Get().fpgaBlock(0, first, out, sizeof out);
    return std::vector<uint8_t>(out, out + std::min<uint32_t>(n, sizeof out));
  }
  int32_t Dac(uint8_t device, uint8_t command) { return SimControl::Get().dac(0, device, command); }
  int Register(uint8_t device, uint8_t r) { return SimControl::Get().reg(0, device, r); }
  int32_t FrontEnd(uint32_t frontEnd, uint32_t r) { return SimControl::Get().frontEnd(0, frontEnd, r); }
  // The device refuses its next n transfers.
  void Nak(uint8_t device, int n) {
    SimControl::Get().set(0, "NakNextDevice", device);
    SimControl::Get().set(0, "NakNext", n);
  }
  void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
  int64_t Get(const char *key) { return SimControl::Get().get(0, key); }
  double Sensor() { return static_cast<double>(Get("SensorMilliC")) / 1000.0; }
  // Register reads (request 176) of the FPGA register file since the trace was cleared.
  int Polls(uint8_t r) {
    int n = 0;
    for (const QpSimTrace &t : SimControl::Get().Trace()) n += (t.request == 176 && t.index == kFpga && t.value == r);
    return n;
  }

  // The merged speed list (channel, MHz), ascending, with the current entry. Channel 0's pattern
  // name gives the speeds 10, 5, 3 and 1 MHz, channel 1's 5, 3, 1 and 0.1 MHz.
  void Speeds(const std::vector<std::pair<int32_t, float>> &entries, int32_t current) {
    std::strcpy(state.ADChannels[0].PatternFileName.get(), "head_2E.txt");
    std::strcpy(state.ADChannels[1].PatternFileName.get(), "head_4N.txt");
    state.NumberADChannels = 2;
    state.NumberHSSpeeds = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      state.HSSpeedChannel[i] = entries[i].first;
      state.HSSpeedTable[i] = entries[i].second;
    }
    state.HSSpeedIndex = current;
  }

  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{&clock};
  TCameraState state;

 private:
  std::unique_ptr<SimSwitch> sim_;
  std::string iniPath_;
  std::unique_ptr<Micro> micro_;
};

}  // namespace qpcam::testing
