// Read-out chains of the tests' own on demo cameras: channel speed tables written into the state
// record as the head set-up writes them (then the merged list built by the head code itself),
// pre-amp gain pair tables in the controller, and small helpers the read-out tables share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "head/hs_speed_tables.h"
#include "platform/paths.h"

namespace qpcam::test {

struct ChannelTable {
  int32_t bits;
  std::vector<float> speeds;  // MHz, fastest first
};

// The channels, amplifiers and amplifier speed limits of a head; the fastest entry is in use.
inline void SetChannels(TCameraState &s, const std::vector<ChannelTable> &channels, uint32_t amplifiers,
                        float limit0 = 100.0f, float limit1 = 100.0f, float limit2 = 100.0f) {
  s.NumberADChannels = static_cast<uint32_t>(channels.size());
  s.NumberAmplifiers = amplifiers;
  s.HSSpeedLimits[0] = limit0;
  s.HSSpeedLimits[1] = limit1;
  s.HSSpeedLimits[2] = limit2;
  for (uint32_t c = 0; c < kNumberADChannelRecords; ++c) {
    TADChannelInfo &ch = s.ADChannels[c];
    for (int t = 0; t < 3; ++t) {
      ch.SpeedCounts[t] = 0;
      for (float &v : ch.HSSpeeds[t]) v = 0.0f;
    }
    if (c >= channels.size()) continue;
    ch.BitDepth = channels[c].bits;
    for (int t = 0; t < 3; ++t) {
      ch.SpeedCounts[t] = static_cast<int32_t>(channels[c].speeds.size());
      for (size_t k = 0; k < channels[c].speeds.size(); ++k) ch.HSSpeeds[t][k] = channels[c].speeds[k];
    }
  }
  s.OutputAmplifier = 0;
  BuildHSSpeedList(s);
  s.HSSpeedIndex = static_cast<int32_t>(s.NumberHSSpeeds) - 1;
  s.HSSpeed = s.HSSpeedCopy = 1e-6f / s.HSSpeedTable[s.HSSpeedIndex];
}

// The two-channel head of the speed examples: channel 0 (16 bits) 3, 1 and 0.05 MHz, channel 1
// (14 bits) 10 and 5 MHz, two amplifiers that can use every speed.
inline void TwoChannels(TCameraState &s) { SetChannels(s, {{16, {3.0f, 1.0f, 0.05f}}, {14, {10.0f, 5.0f}}}, 2); }

// A demo InGaAs head (type 18): its master file says so by its name. The shipped master under that
// name lies beside the configuration, which the library reads from there.
inline DemoHead InGaAsHead() {
  const std::string folder = platform::TempFolder() + "settings_ingaas";
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/master_ingaas.TXT", std::ios::binary)
      << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master.TXT");
  return {"ingaas", {{"ProductID", "5"}, {"TryDir", "1"}}, {{"HellMaster", "master_ingaas.TXT"}}};
}

inline DemoHead Head(const char *name, int productId, std::function<void(TCameraState &)> adjust = nullptr,
                     Keys head = {}, std::string model = "SIMhead") {
  return {name, {{"ProductID", std::to_string(productId)}}, std::move(head), std::move(model), std::move(adjust)};
}

// Gain pairs of three factors (1, 2 and 4) in every speed row, in the tables the pair code reads for
// the product (ProductIDs 17, 18, 21, 22 and 26 use the wider ones).
inline void GiveGainPairs(Micro &m) {
  for (uint16_t &row : m.cdsSettings) row = 1200;
  for (uint16_t &row : m.cdsSettings16) row = 1200;
  for (size_t p = 0; p < 16; ++p) m.pagDividers[p] = p % 4 == 3 ? 0 : static_cast<uint16_t>(1200 >> (p % 4));
  for (size_t p = 0; p < 64; ++p) m.pagDividers64[p] = p % 4 == 3 ? 0 : static_cast<uint16_t>(1200 >> (p % 4));
}

inline uint32_t Index() { return CurrentCamera(); }
inline TCameraState &State() { return *CameraTable().CameraStates[Index()]; }
inline Micro &Controller() { return *CameraTable().Controllers[Index()]; }
inline uint8_t Changed() { return CameraTable().SettingsChanged[Index()].load(); }
inline void ClearChanged() {
  CameraTable().SettingsChanged[Index()] = 0;
  Controller().acquisitionPrepared = 1;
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

}  // namespace qpcam::test
