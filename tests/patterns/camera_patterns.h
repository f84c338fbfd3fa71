// The pattern set of a camera brought up through the C interface: the demo camera of a test's own
// (its head section, its timing files beside the configuration), the settings through the exports,
// and the set the library compiled from them, read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "patterns/pattern_set.h"
#include "patterns/random_track_sequence.h"
#include "patterns/symbol_table.h"
#include "qpcam/qpcam.h"
#include "tests/patterns/timing_fixture.h"

namespace qpcam::test {

inline const std::string &ShippedConfigDir() {
  static const std::string dir = std::string(QPCAM_SOURCE_DIR) + "/config/";
  return dir;
}

// A demo head of the given head keys whose further files (name, contents) lie beside its
// configuration, which the library then reads from there.
inline DemoHead HeadWithFiles(const char *name, Keys system, Keys head, const std::map<std::string, std::string> &files,
                              std::string model = "SIMhead") {
  const std::string folder = blackbox::ConfigFolder(std::string("settings_") + name, {}, {});
  for (const auto &[file, contents] : files) std::ofstream(folder + "/" + file, std::ios::binary) << contents;
  system.emplace("TryDir", "1");
  return {name, std::move(system), std::move(head), std::move(model)};
}

inline const TCameraState &CameraStateNow() { return *CameraTable().CameraStates[CurrentCamera()]; }

// The current camera's pattern set after the library compiled its settings: the keep-clean time
// query compiles them first, as a preparation does.
inline TPatternSet &CompiledPatternSet() {
  float time = 0;
  GetKeepCleanTime(&time);
  return *PatternSets(CurrentCamera());
}

}  // namespace qpcam::test

namespace qpcam::test {

// A shipped master with the levels given as the sequences of the keys, by default its
// internal-trigger sequences of both engines (SINSIN, SIHSIN), the ones a head picks for an image
// read out in a single scan or a series.
inline std::string MasterWithSequence(const std::string &levels, const std::string &base = "master.TXT",
                                      const std::vector<std::string> &keys = {"SINSIN", "SIHSIN"}) {
  std::string master = blackbox::ReadFile(ShippedConfigDir() + base);
  for (const std::string &key : keys) {
    const size_t from = master.find("<" + key + ">"), to = master.find("<\\" + key + ">");
    if (from == std::string::npos || to == std::string::npos) continue;
    master.replace(from, to + key.size() + 3 - from, "<" + key + "><test section>\n" + levels + "<\\" + key + ">");
  }
  return master;
}

// A demo head whose channel 1A file is the shipped one with the patterns given after its own (the
// last pattern of a name wins) and whose master (the shipped one of that name) holds the levels as
// the keys' sequences; an older head of no product (PCI form) unless usb. The camera reads at 1A,
// 1 MHz, so a target "HS" resolves to "HS1A1".
inline DemoHead SequenceHead(const char *name, const std::string &levels, const std::string &patterns, bool usb,
                             Keys system = {}, const std::string &master = "master.TXT",
                             const std::vector<std::string> &keys = {"SINSIN", "SIHSIN"}) {
  if (!usb) system.emplace("ProductID", "0");
  Keys head;
  if (master != "master.TXT") head.emplace("HellMaster", master);
  // Under the shipped files' names, beside the configuration, where the library looks first.
  return HeadWithFiles(name, std::move(system), std::move(head),
                       {{master, MasterWithSequence(levels, master, keys)},
                        {"simhead_1A.txt", blackbox::ReadFile(ShippedConfigDir() + "simhead_1A.txt") + patterns}});
}

// Channel 1A at 1 MHz.
inline void ReadAt1A1MHz() {
  ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
  int32_t speeds = 0;
  ASSERT_EQ(GetNumberHSSpeeds(0, 0, &speeds), RC_SUCCESS);
  for (int32_t i = 0; i < speeds; ++i) {
    float mhz = 0;
    ASSERT_EQ(GetHSSpeed(0, 0, i, &mhz), RC_SUCCESS);
    if (mhz == 1.0f) {
      ASSERT_EQ(SetHSSpeed(0, i), RC_SUCCESS);
    }
  }
}

}  // namespace qpcam::test

namespace qpcam::test {

// Runs visit at every speed of every AD channel of the current camera on each of its amplifiers,
// taken through the exports, with the speed's text as the files name it ("1A3", "-HR").
inline void ForEachSpeedAndAmplifier(const std::function<void(const std::string &speed, const std::string &amp)> &visit) {
  int32_t channels = 0, amplifiers = 0;
  ASSERT_EQ(GetNumberADChannels(&channels), RC_SUCCESS);
  ASSERT_EQ(GetNumberAmp(&amplifiers), RC_SUCCESS);
  for (int32_t channel = 0; channel < channels; ++channel)
    for (int32_t amp = 0; amp < amplifiers; ++amp) {
      ASSERT_EQ(SetADChannel(channel), RC_SUCCESS);
      ASSERT_EQ(SetOutputAmplifier(amp), RC_SUCCESS);
      int32_t speeds = 0;
      ASSERT_EQ(GetNumberHSSpeeds(channel, amp, &speeds), RC_SUCCESS);
      for (int32_t i = 0; i < speeds; ++i) {
        ASSERT_EQ(SetHSSpeed(amp, i), RC_SUCCESS);
        float mhz = 0;
        ASSERT_EQ(GetHSSpeed(channel, amp, i, &mhz), RC_SUCCESS);
        char text[32];
        std::snprintf(text, sizeof text, "%s%g", CameraStateNow().ADChannels[channel].ChannelName, static_cast<double>(mhz));
        visit(text, amp != 0 ? "-HR" : "");
      }
    }
}

// Every section of the current camera's master compiled at each speed of both channels and both
// amplifiers, with the section's trigger, acquisition mode and track binning taken through the
// exports: every pattern it calls exists under the speed's name, every count resolves, and a
// random-track section's tracks fit. scanTracks: the scan sections ("C....") read random tracks
// too. opener reads the shipped files by name.
inline void ExpectEverySectionCompiles(const char *master, size_t leastSections, bool scanTracks,
                                       const TTextOpener &opener) {
  int32_t tracks[] = {10, 14, 25, 29, 40, 46, 47, 50};
  const uint32_t rows[] = {10, 14, 25, 29, 40, 46, 47, 50};
  std::vector<std::string> keys;
  for (const TTrigger &mode : PatternSets(CurrentCamera())->modes()) keys.push_back(mode.key());
  ASSERT_GE(keys.size(), leastSections);
  EXPECT_EQ(PatternSets(CurrentCamera())->GetVSAllSetting(), 8);
  ASSERT_EQ(SetNumberKinetics(10), RC_SUCCESS);
  std::set<std::string> visited;
  ForEachSpeedAndAmplifier([&](const std::string &speed, const std::string &amp) {
    for (const std::string &key : keys) {
      SCOPED_TRACE(speed + amp + " " + key);
      ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
      ASSERT_EQ(SetAcquisitionMode(key[0] == 'F' ? 7 : 3), RC_SUCCESS);
      ASSERT_EQ(SetTriggerMode(key[1] == 'E' ? 1 : key[1] == 'S' ? 6 : 0), RC_SUCCESS);
      ASSERT_EQ(SetCustomTrackHBin(key[2] == 'H' ? 2 : 1), RC_SUCCESS);
      const bool random = key[3] == 'C' && (scanTracks || key[0] != 'C');
      if (random) {
        ASSERT_EQ(SetReadMode(2), RC_SUCCESS);
        ASSERT_EQ(SetRandomTracks(4, tracks), RC_SUCCESS);
      }
      TPatternSet &set = CompiledPatternSet();
      ASSERT_EQ(set.settings.GainText, speed);
      ASSERT_EQ(set.settings.AmpSuffix, amp);
      // The camera's own symbol values of these settings.
      TSymbolTable symbols(set.vars, set.settings, nullptr);
      ASSERT_EQ(set.SelectMode(key, &symbols), 0);
      set.FillExposureBlocks();
      EXPECT_EQ(UnresolvedCount(set), "");
      EXPECT_EQ(set.BuildPatternMemory(), kMemoryOk) << set.missingPatternName();
      EXPECT_EQ(set.Compile(), kCompileOk) << set.missingName();
      const TTrigger *mode = nullptr;
      for (const TTrigger &m : set.modes())
        if (m.key() == key) mode = &m;
      ASSERT_NE(mode, nullptr);
      EXPECT_EQ(set.levelCount(), mode->levelCount());
      if (random) {
        TRandomTrackSequence check(master, ShippedConfigDir(), 256, rows, 4, false, key, key[0] == 'F', opener);
        EXPECT_EQ(check.status(), kTracksFit);
      }
    }
    visited.insert(speed + amp);
  });
  EXPECT_EQ(visited, (std::set<std::string>{"1A1", "1A3", "2B10", "1A1-HR", "1A3-HR", "2B10-HR"}));
}

}  // namespace qpcam::test
