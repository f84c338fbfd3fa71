// A simulated USB head of one ProductID described by its keys and brought up through the C interface
// as a host does: its AD channels (pattern files beside the library's configuration, as SpeedHead
// writes them), its head-section keys and further head-record sections (its EEPROM), and the
// simulator's hardware keys. Settings then go through the exports; the head's FPGA register file,
// its write history and its DACs show what the library sent. The library's waits run on a virtual
// clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/clock.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam::testing {

struct ReadoutHeadOptions {
  uint32_t productId = 5;
  // The head's AD channels; none keeps the shipped head's.
  std::vector<test::ChannelDescription> channels{};
  std::map<std::string, std::string> headKeys{};  // more keys of the head's section
  std::string iniSections{};                      // more head-record sections ("[General16]" ...)
  std::string simKeys{};                          // hardware and fault keys of the simulated head
  uint32_t amplifiers = 1;
};

inline HostUsbHeadOptions ReadoutHeadDescription(const ReadoutHeadOptions &o) {
  HostUsbHeadOptions h;
  h.productId = o.productId;
  h.simKeys = o.simKeys;
  h.headKeys = o.headKeys;
  h.iniSections = o.iniSections;
  h.systemKeys["TryDir"] = "1";
  h.headKeys.emplace("NoSensorOutputs", std::to_string(o.amplifiers));
  // No amplifier limit cuts the channels' speeds.
  for (const char *limit : {"MaxLSSpeed", "MaxHRSpeed", "MaxHSSpeed"}) h.headKeys.emplace(limit, "100");
  if (o.channels.empty()) return h;
  std::string list = std::to_string(o.channels.front().number);
  for (const test::ChannelDescription &c : o.channels) {
    // "Z" names no fixed speed table, so the speeds come from the file.
    const std::string token = std::to_string(c.number) + "Z";
    const std::string file = "simhead_" + token + ".txt";
    h.configFiles[file] = test::ChannelPatternFile(token, c);
    list += "," + token;
    h.headKeys.emplace("AD" + token + "PipeLine", "3,3,0");
    h.headKeys.emplace("AD" + token + "Filter", "0");
    h.headKeys["HellAD" + token] = file;
  }
  h.headKeys["ADChannels"] = list;
  return h;
}

class ReadoutHead {
 public:
  explicit ReadoutHead(const ReadoutHeadOptions &o) : head_(ReadoutHeadDescription(o)) { Clear(); }

  uint32_t result() const { return head_.result(); }
  std::string log() const { return head_.log(); }
  // The library's own record and controller, to read what it computed.
  static const TCameraState &state() { return *CameraTable().CameraStates[CurrentCamera()]; }
  static Micro &controller() { return *CameraTable().Controllers[CurrentCamera()]; }
  // The same record, to hand to one of the controller's own methods; the tests never write it.
  static TCameraState &record() { return *CameraTable().CameraStates[CurrentCamera()]; }

  // Takes speed mhz of AD channel (from 0) on the amplifier through SetADChannel and SetHSSpeed.
  static void Speed(int32_t channel, float mhz, int32_t amplifier = 0) {
    ASSERT_EQ(SetADChannel(channel), RC_SUCCESS) << channel;
    int32_t n = 0;
    ASSERT_EQ(GetNumberHSSpeeds(channel, amplifier, &n), RC_SUCCESS);
    for (int32_t i = 0; i < n; ++i) {
      float speed = 0.0f;
      ASSERT_EQ(GetHSSpeed(channel, amplifier, i, &speed), RC_SUCCESS);
      if (speed != mhz) continue;
      ASSERT_EQ(SetHSSpeed(amplifier, i), RC_SUCCESS);
      return;
    }
    FAIL() << mhz << " MHz is not a speed of channel " << channel;
  }

  // Forgets what the head saw so far: its trace, register write history and write log.
  static void Clear() {
    SimControl::Get().clearTrace(0);
    SimControl::Get().set(0, "ClearFpgaWrites", 1);
  }
  static int Fpga(uint8_t r) { return SimControl::Get().reg(0, kFpgaRegisterFile, r); }
  // The last value written to FPGA register r since Clear; -1 for none.
  static int Written(uint8_t r) {
    const std::vector<uint8_t> h = SimControl::Get().History(0, r);
    return h.empty() ? -1 : h.back();
  }
  static std::vector<uint8_t> History(uint8_t r) { return SimControl::Get().History(0, r); }
  static std::vector<uint8_t> FpgaBlock(uint8_t first) {
    uint8_t out[64] = {};
    const uint32_t n = SimControl::Get().fpgaBlock(0, first, out, sizeof out);
    return std::vector<uint8_t>(out, out + std::min<uint32_t>(n, sizeof out));
  }
  static int32_t Dac(uint8_t device, uint8_t command) { return SimControl::Get().dac(0, device, command); }
  static int Register(uint8_t device, uint8_t r) { return SimControl::Get().reg(0, device, r); }
  static void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
  static int64_t Get(const char *key) { return SimControl::Get().get(0, key); }
  // The device refuses its next n transfers.
  static void Nak(uint8_t device, int n) {
    Set("NakNextDevice", device);
    Set("NakNext", n);
  }
  // Register reads (request 176) of the FPGA register file since Clear.
  static int Polls(uint8_t r) {
    int n = 0;
    for (const QpSimTrace &t : SimControl::Get().Trace())
      n += (t.request == 176 && t.index == kFpgaRegisterFile && t.value == r);
    return n;
  }

  static constexpr uint8_t kFpgaRegisterFile = 112;

 private:
  platform::VirtualClock clock_;
  platform::ScopedClock scopedClock_{&clock_};
  HostUsbHead head_;
};

}  // namespace qpcam::testing
