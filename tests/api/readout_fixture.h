// Read-out chains of the tests' own on demo cameras: channel speed tables written into the state
// record as the head set-up writes them (then the merged list built by the head code itself),
// pre-amp gain pair tables in the controller, and small helpers the read-out tables share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "api/simulated_pci_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/paths.h"

namespace qpcam::test {

// A demo InGaAs head (type 18): its master file says so by its name. The shipped master under that
// name lies beside the configuration, which the library reads from there.
inline DemoHead InGaAsHead() {
  const std::string folder = platform::TempFolder() + "settings_ingaas";
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/master_ingaas.TXT", std::ios::binary)
      << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master.TXT");
  return {"ingaas", {{"ProductID", "5"}, {"TryDir", "1"}}, {{"HellMaster", "master_ingaas.TXT"}}};
}

// One AD channel of a head's description: its number on the head (1 to 4), its bit depth and its
// speeds (MHz, fastest first).
struct ChannelDescription {
  int number;
  int32_t bits;
  std::vector<float> speeds;
};

// The pattern file of a channel whose name decodes to "read the speeds from the file": the shipped
// channel 1A file with one group of horizontal patterns per speed, and the digitisation line.
inline std::string ChannelPatternFile(const std::string &token, const ChannelDescription &channel) {
  const std::string shipped = blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simhead_1A.txt");
  const size_t first = shipped.find("/ HS1A1:"), second = shipped.find("/ HS1A3:");
  const std::string group = shipped.substr(first, second - first);
  const size_t eol = shipped.find('\n');
  std::string out = shipped.substr(0, eol + 1) + "Digitization=" + std::to_string(channel.bits) + "\n" +
                    shipped.substr(eol + 1, first - eol - 1);
  for (float speed : channel.speeds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(speed));
    std::string g = group;
    for (size_t at = g.find("1A1"); at != std::string::npos; at = g.find("1A1", at)) {
      g.replace(at, 3, token + text);
      at += token.size();
    }
    out += g;
  }
  return out;
}

// A demo head whose AD channels, output amplifiers and amplifier speed limits (MHz: conventional,
// high-responsivity, EM) its head section gives; the channels' pattern files lie beside the
// configuration, which the library reads from there.
inline DemoHead SpeedHead(const char *name, int productId, const std::vector<ChannelDescription> &channels,
                          uint32_t amplifiers, float limit0 = 100.0f, float limit1 = 100.0f, float limit2 = 100.0f,
                          Keys head = {}, std::string model = "SIMhead") {
  const std::string folder = platform::TempFolder() + "settings_" + name;
  mkdir(folder.c_str(), 0700);
  std::string list = channels.empty() ? "" : std::to_string(channels.front().number);
  for (const ChannelDescription &c : channels) {
    // "Z" names no fixed speed table, so the speeds come from the file.
    const std::string token = std::to_string(c.number) + "Z";
    const std::string file = "simhead_" + token + ".txt";
    std::ofstream(folder + "/" + file, std::ios::binary) << ChannelPatternFile(token, c);
    list += "," + token;
    head["AD" + token + "PipeLine"] = "3,3,0";
    head["AD" + token + "Filter"] = "0";
    head["HellAD" + token] = file;
  }
  head["ADChannels"] = list;
  head["NoSensorOutputs"] = std::to_string(amplifiers);
  auto mhz = [](float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return std::string(text);
  };
  head["MaxLSSpeed"] = mhz(limit0);
  head["MaxHRSpeed"] = mhz(limit1);
  head["MaxHSSpeed"] = mhz(limit2);
  return {name, {{"ProductID", std::to_string(productId)}, {"TryDir", "1"}}, std::move(head), std::move(model)};
}

// The two-channel head of the speed examples as a description: channel 1 (16 bits) 3, 1 and
// 0.05 MHz, channel 2 (14 bits) 10 and 5 MHz, two amplifiers that can use every speed.
inline DemoHead TwoChannelHead(const char *name, int productId) {
  return SpeedHead(name, productId, {{1, 16, {3.0f, 1.0f, 0.05f}}, {2, 14, {10.0f, 5.0f}}}, 2);
}

// A head outside the Tuma family behind a simulated older PCI card (no FPGA head byte): its speed
// tables come from its head section ("DataHShiftSpeed", "DataVShiftSpeed", "FKVShiftSpeed": the
// time in use, then up to four times, in microseconds) and the controller section's read-out
// speeds, which here cut nothing.
class LegacyCardHead : public SimulatedPciCamera {
 public:
  explicit LegacyCardHead(Keys head)
      : SimulatedPciCamera("BoardType = 0\nByte69 = 0x41\n", WithOlderHeadKeys(std::move(head)), "",
                           "[USB]\nReadOutSpeeds=1,1,1,1\n") {}

 private:
  static Keys WithOlderHeadKeys(Keys head) {
    head.insert({{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}});
    return head;
  }
};

inline DemoHead Head(const char *name, int productId, Keys head = {}, std::string model = "SIMhead") {
  return {name, {{"ProductID", std::to_string(productId)}}, std::move(head), std::move(model)};
}

// Head-record sections of gain pairs of three factors (1, 2 and 4) in every speed row, in both the
// tables the pair code reads for the product (ProductIDs 17, 18, 21, 22 and 26 use the wider ones).
inline std::string GainPairSections() {
  auto table = [](const char *key, size_t n, bool samples) {
    std::string out;
    for (size_t p = 0; p < n; ++p) {
      const unsigned v = samples ? 1200u : (p % 4 == 3 ? 0u : 1200u >> (p % 4));
      out += std::string(key) + "[" + std::to_string(p) + "]=" + std::to_string(v) + "\n";
    }
    return out;
  };
  return "[General10]\n" + table("CDSSamples", 4, true) + table("DigitalPAGDivider", 16, false) + "[General17]\n" +
         table("XCDSSamples", 16, true) + table("XDigitalPAGDivider", 64, false);
}

inline uint32_t Index() { return CurrentCamera(); }
inline TCameraState &State() { return *CameraTable().CameraStates[Index()]; }
inline Micro &Controller() { return *CameraTable().Controllers[Index()]; }
inline uint8_t Changed() { return CameraTable().SettingsChanged[Index()].load(); }
// The settings taken by the preparation of an acquisition: none is marked changed after it. A demo
// camera has no device to arm, so its preparation ends there (RC_DEVICE_NOT_OPEN), the settings
// taken.
inline bool Prepared() {
  const uint32_t code = ::PrepareAcquisition();
  return (code == RC_SUCCESS || code == RC_DEVICE_NOT_OPEN) && Changed() == 0;
}
// The calls on a camera whose initialisation failed and that "Debug" keeps (a timing file of the
// head that does not load), each with its code.
inline void RunCallsOnAFailedCamera(const std::vector<Call> &calls) {
  DemoCamera camera({"failed_debug", {{"Debug", "1"}}, {{"HellAD1A", "no_such_pattern.txt"}}});
  ASSERT_EQ(camera.result(), RC_LOAD_ERROR);
  ASSERT_EQ(CameraTable().CameraStatus[camera.index()].load(), kCameraInitializingOrFailed);
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
}

// The calls and their codes on the current camera, whatever made it (checks need a demo camera).
inline void RunCallsOnTheCurrentCamera(const char *name, const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(std::string(name) + ": " + c.name);
    const StateSnapshot before(State());
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS && !c.refusalChangesState) {
      EXPECT_EQ(before.Difference(State()), -1) << "a refused call changed the state";
    }
    EXPECT_FALSE(c.check) << "no demo camera to check";
  }
}

// RunCalls on a camera the test made (and may have given objects of its own).
inline void RunCallsOn(const DemoCamera &camera, const char *name, const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(std::string(name) + ": " + c.name);
    const StateSnapshot before(camera.state());
    EXPECT_EQ(c.call(), c.code);
    if (c.code != RC_SUCCESS && !c.refusalChangesState) {
      EXPECT_EQ(before.Difference(camera.state()), -1) << "a refused call changed the state";
    }
    if (c.check) c.check(camera);
  }
}

// What kvsys_GetAllAmplifierHSSpeeds answers for an amplifier: its speeds and their bit depths,
// and the slots of the eight-entry arrays past the count (which the export clears).
struct AllSpeeds {
  uint32_t code = 0;
  std::vector<float> speeds;
  std::vector<int32_t> depths;
  std::vector<float> rest;
};
inline AllSpeeds AmplifierSpeeds(uint32_t amplifier) {
  float speeds[8];
  int32_t depths[8];
  std::fill(std::begin(speeds), std::end(speeds), -1.0f);
  int32_t count = -1;
  AllSpeeds out;
  out.code = kvsys_GetAllAmplifierHSSpeeds(amplifier, speeds, depths, &count);
  for (int32_t i = 0; i < count; ++i) {
    out.speeds.push_back(speeds[i]);
    out.depths.push_back(depths[i]);
  }
  out.rest.assign(speeds + std::clamp(count, 0, 8), speeds + 8);
  return out;
}

}  // namespace qpcam::test
