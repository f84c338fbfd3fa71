#include "head/hs_speed_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acq_data_fixture.h"
#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "api/simulated_em_head.h"
#include "core/camera_state.h"
#include "datapath/port_converters.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using testing_acq::PatternText;

struct Decoded {
  int32_t count = -1;
  float speeds[kMaxChannelSpeeds] = {};
  int32_t bits = -1;
};

Decoded Decode(TCameraState &state, const std::string &name) {
  Decoded d;
  DecodePatternSpeeds(state, name.c_str(), d.count, d.speeds, d.bits);
  return d;
}

std::vector<float> Speeds(const Decoded &d) {
  return std::vector<float>(d.speeds, d.speeds + (d.count > 0 ? d.count : 0));
}

// Codes with built-in speeds never open their file (none of these files exists). The name is the
// whole input: the local record only receives what a file row would gather, and none is read.
TEST(HSSpeedTables, BuiltInCodesGiveTheirSpeedsAndDepth) {
  struct Case {
    const char *name;
    std::vector<float> speeds;
    int32_t bits;
  } cases[] = {
      {"PAT897_4C.txt", {0.1f, 0.05f, 0.033f}, 16},
      {"PAT897_4c.txt", {0.1f, 0.05f, 0.033f}, 16},
      {"C:\\heads\\PAT897_4A.txt", {0.2f, 0.1f, 0.05f, 0.025f}, 18},
      {"PAT897.txt", {5.0f}, 14},                             // no code field: 2A
      {"PAT897_.txt", {5.0f}, 14},                            // nothing after the underscore
      {"__PAT897__2E_x.txt", {10.0f, 5.0f, 3.0f, 1.0f}, 14},  // leading and repeated underscores
      {"PAT_7C.txt", {}, 14},
      {"PAT_2k.txt", {54.0f, 35.0f, 27.0f, 13.0f}, 14},
      {"PAT_2M.txt", {1.0f}, 16},
      {"PAT_1B.txt", {5.0f}, 16},
      {"PAT_3G.txt", {0.05f}, 16},
      {"PAT_4L.txt", {20.0f, 10.0f}, 14},
      {"PAT_4M.txt", {1.48f, 0.4f, 0.13f, 0.035f}, 16},
  };
  TCameraState state;
  for (const Case &c : cases) {
    const Decoded d = Decode(state, c.name);
    EXPECT_EQ(Speeds(d), c.speeds) << c.name;
    EXPECT_EQ(d.bits, c.bits) << c.name;
  }
}

// The library's current camera, brought up on a demo head.
const TCameraState &State() { return test::State(); }

std::vector<float> ChannelSpeeds(const TCameraState &s, uint32_t c, int t = 0) {
  return std::vector<float>(s.ADChannels[c].HSSpeeds[t], s.ADChannels[c].HSSpeeds[t] + s.ADChannels[c].SpeedCounts[t]);
}
std::vector<float> Merged(const TCameraState &s) {
  return std::vector<float>(s.HSSpeedTable, s.HSSpeedTable + s.NumberHSSpeeds);
}
std::vector<int32_t> Owners(const TCameraState &s) {
  return std::vector<int32_t>(s.HSSpeedChannel, s.HSSpeedChannel + s.NumberHSSpeeds);
}
// The speeds the export offers on a channel and amplifier.
std::vector<float> Offered(int32_t channel, int32_t amplifier) {
  int32_t n = -1;
  EXPECT_EQ(GetNumberHSSpeeds(channel, amplifier, &n), RC_SUCCESS);
  std::vector<float> out;
  for (int32_t i = 0; i < n; ++i) {
    float v = -1.0f;
    EXPECT_EQ(GetHSSpeed(channel, amplifier, i, &v), RC_SUCCESS);
    out.push_back(v);
  }
  return out;
}
std::vector<float> Slot(const float *slot, size_t n) { return std::vector<float>(slot, slot + n); }

// The channel's file rows, read as the head set-up reads them: "1C" counts the "-HR" tags too and
// sorts fastest first, "1H" keeps the file's order without them; tags above MaxLSSpeed are
// dropped, and the amplifier slots keep each kind in file order. The second amplifier offers the
// speeds up to MaxHRSpeed.
TEST(HSSpeedFiles, FileRowsReadTheTagsWithOrWithoutHR) {
  struct Case {
    const char *name, *token;
    float maxLS;
    std::vector<float> table, offered1, slot0, slot1;
    uint8_t hr;
  } cases[] = {
      {"hsfile1c", "1C", 30, {30, 20, 10, 1, 0.1f}, {1, 0.1f}, {30, 20, 10, 1}, {1, 0.1f}, 1},  // with HR, fastest first
      {"hsfile1h", "1H", 30, {30, 20, 10, 1}, {1}, {30, 20, 10, 1}, {}, 0},                     // without, file order
      {"hsfile1c25", "1C", 25, {20, 10, 1, 0.1f}, {1, 0.1f}, {20, 10, 1}, {1, 0.1f}, 1},         // above MaxLSSpeed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The example file of six speed tags, and a commented-out one.
    const std::string text =
        PatternText(c.token, 16, {30, 20, 10, 1}, {1, 0.1f}) + "/ comment <HS-exp" + c.token + "5>\n";
    char maxLS[16];
    std::snprintf(maxLS, sizeof maxLS, "%g", static_cast<double>(c.maxLS));
    test::DemoCamera camera(testing_acq::ChannelFileHead(
        c.name, {{c.token, text}},
        {{"NoSensorOutputs", "2"}, {"MaxLSSpeed", maxLS}, {"MaxHRSpeed", "3.4"}, {"MaxHSSpeed", "100"}}));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    const TCameraState &s = State();
    EXPECT_EQ(ChannelSpeeds(s, 0), c.table);
    int32_t bits = 0;
    EXPECT_EQ(GetBitDepth(0, &bits), RC_SUCCESS);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(Offered(0, 0), c.table);
    EXPECT_EQ(Offered(0, 1), c.offered1);
    EXPECT_EQ(Slot(s.PatternSpeedsSlot0, c.slot0.size()), c.slot0);
    EXPECT_EQ(s.PatternSpeedsSlot0[c.slot0.size()], TCameraState().PatternSpeedsSlot0[c.slot0.size()])
        << "entries past those written keep their values";
    EXPECT_EQ(Slot(s.PatternSpeedsSlot1, c.slot1.size()), c.slot1);
    EXPECT_EQ(s.HRSpeedsPresent, c.hr);
  }
}

// A channel whose file is not there has no speeds and the default depth; "Debug" keeps the camera
// whose pattern files did not load.
TEST(HSSpeedFiles, MissingFileGivesAnEmptyTable) {
  test::DemoCamera camera({"hsmissing",
                           {{"Debug", "1"}, {"TryDir", "1"}},
                           {{"ADChannels", "1,3Z"}, {"AD3ZPipeLine", "3,3,0"}, {"HellAD3Z", "simhead_3Z.txt"}}});
  EXPECT_EQ(camera.result(), RC_LOAD_ERROR);
  const TCameraState &s = State();
  ASSERT_EQ(s.NumberADChannels, 1u);
  EXPECT_EQ(s.ADChannels[0].SpeedCounts[0], 0);
  EXPECT_EQ(s.ADChannels[0].BitDepth, 14);
  EXPECT_EQ(s.NumberHSSpeeds, 0u);
}

// More tags than a channel's 16 entries and the slots' 8: every table stops at its end.
TEST(HSSpeedFiles, TagsBeyondTheTablesAreDropped) {
  std::vector<float> file;
  for (int i = 1; i <= 20; ++i) file.push_back(static_cast<float>(i));
  test::DemoCamera camera(
      testing_acq::ChannelFileHead("hsmany", {{"1D", PatternText("1D", 16, file)}}, {{"MaxLSSpeed", "100"}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = State();
  ASSERT_EQ(s.ADChannels[0].SpeedCounts[0], kMaxChannelSpeeds);
  // The first 16 tags, fastest first; the slots keep the file's order.
  for (int i = 0; i < kMaxChannelSpeeds; ++i)
    EXPECT_EQ(s.ADChannels[0].HSSpeeds[0][i], static_cast<float>(kMaxChannelSpeeds - i));
  for (int i = 0; i < kPatternSpeedSlots; ++i) EXPECT_EQ(s.PatternSpeedsSlot0[i], static_cast<float>(i + 1));
  EXPECT_EQ(s.PatternSpeedsSlot1[0], TCameraState().PatternSpeedsSlot1[0]);
  EXPECT_EQ(s.NumberHSSpeeds, static_cast<uint32_t>(kMaxChannelSpeeds));
}

// Inversion delays gather once per speed, at most eight per kind, however often the file is read
// (the head set-up reads it, and so does every pre-amp gain query).
TEST(HSSpeedFiles, InversionDelaysGatherOncePerSpeedUpToEight) {
  std::string text = PatternText("1C", 16, {1.0f}) + "<NOID0.4-HR>\n1200\n<\\NOID0.4-HR>\n";
  for (int i = 1; i <= 9; ++i) text += "<NOID" + std::to_string(i) + ">\n" + std::to_string(100 * i) + "\n";
  test::DemoCamera camera(testing_acq::ChannelFileHead("hsnoid", {{"1C", text}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  int32_t status = -1;
  EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 0, 0, &status), RC_SUCCESS);
  const TCameraState &s = State();
  EXPECT_EQ(s.GateInversionDelays[0].Count, 1);
  EXPECT_EQ(s.GateInversionDelays[0].Lookup(0.4f), 1200);
  EXPECT_EQ(s.GateInversionDelays[1].Count, 8);
  EXPECT_EQ(s.GateInversionDelays[1].Lookup(8.0f), 800);
  EXPECT_EQ(s.GateInversionDelays[1].Lookup(9.0f), 0);
}

// The merged list of the channels' speeds: a speed two channels share stays with the deeper
// channel (on a tie with the earlier one), and the list is ascending.
TEST(HSSpeedList, SharedSpeedsStayWithTheDeeperChannelAndTheListIsAscending) {
  // Channel 1's code sorts its file fastest first; channels 2 and 3 keep their files' order.
  test::DemoCamera camera(test::SpeedHead(
      "hsshared", 5, {{1, 14, {3.0f, 1.0f}}, {2, 16, {5.0f, 3.0f, 1.0f}}, {3, 16, {1.0f, 10.0f}}}, 1));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = State();
  EXPECT_EQ(Merged(s), (std::vector<float>{1.0f, 3.0f, 5.0f, 10.0f}));
  EXPECT_EQ(Owners(s), (std::vector<int32_t>{1, 1, 1, 2}));
  EXPECT_EQ(s.ADChannels[0].SpeedCounts[0], 0);
  EXPECT_EQ(s.ADChannels[2].SpeedCounts[2], 1);
  EXPECT_EQ(s.ADChannels[2].HSSpeeds[1][0], 10.0f);
  EXPECT_EQ(s.ADChannels[2].HSSpeeds[1][1], 0.0f);
  EXPECT_EQ(Offered(0, 0), std::vector<float>{});
  EXPECT_EQ(Offered(1, 0), (std::vector<float>{5.0f, 3.0f, 1.0f}));
  EXPECT_EQ(Offered(2, 0), std::vector<float>{10.0f});
}

// The selected entry: the fastest on a fresh camera; an entry the host chose survives a rebuild
// of the list, and one past a list that shrank becomes the fastest. Speeds the head switches off
// ("AvailableSpeed<n>" of the sorted list) leave the list.
TEST(HSSpeedList, SelectedIndexAndDisabledSpeeds) {
  struct Case {
    const char *name;
    int32_t chosen;  // the channel's speed the host sets before the rebuild (0 the fastest), -1 none
    int disabled;    // position of the sorted list the head switches off before the rebuild, -1 none
    std::vector<float> merged;
    int32_t selected;
  } cases[] = {
      {"hssel_fresh", -1, -1, {1, 3, 5}, 2},
      {"hssel_kept", 2, -1, {1, 3, 5}, 0},
      {"hssel_kept_off", 2, 1, {1, 5}, 0},
      {"hssel_past", 0, 0, {3, 5}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The head record comes from the detector ini, so a rebuild sees the ini as it is then.
    test::DemoCamera camera(test::SpeedHead(c.name, 5, {{1, 14, {5.0f, 1.0f, 3.0f}}}, 1));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    if (c.chosen >= 0) {
      ASSERT_EQ(SetHSSpeed(0, c.chosen), RC_SUCCESS);
      if (c.disabled >= 0) {
        const std::string key = "AvailableSpeed" + std::to_string(c.disabled + 1);
        ASSERT_TRUE(platform::WritePrivateProfileStringA("SIMhead", key.c_str(), "0", DetectorIniPath));
      }
      ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "MeMeMe", "1", DetectorIniPath));
      ASSERT_EQ(kvsys_EEReset(), RC_SUCCESS);
    }
    const TCameraState &s = State();
    EXPECT_EQ(Merged(s), c.merged);
    EXPECT_EQ(s.HSSpeedIndex, c.selected);
    EXPECT_FLOAT_EQ(s.HSSpeed, 1e-6f / c.merged[c.selected]);
    EXPECT_EQ(s.HSSpeedCopy, s.HSSpeed);
    EXPECT_EQ(s.ADChannels[0].SpeedCounts[0], static_cast<int32_t>(c.merged.size()));
  }
}

// Four channels of sixteen distinct speeds fill the merged list exactly; positions beyond the
// sixteen enable flags stay.
TEST(HSSpeedList, FullListStaysInsideItsTables) {
  std::vector<testing_acq::ChannelFile> channels;
  for (int c = 0; c < 4; ++c) {
    std::vector<float> speeds;
    for (int i = 0; i < 16; ++i) speeds.push_back(static_cast<float>(c * 16 + i + 1));
    const std::string token = std::to_string(c + 1) + "Z";
    channels.push_back({token, PatternText(token, 14, speeds)});
  }
  test::Keys head = {{"MaxLSSpeed", "100"}};
  for (int k = 1; k <= 16; ++k) head["AvailableSpeed" + std::to_string(k)] = k == 1 ? "0" : "1";
  test::DemoCamera camera(testing_acq::ChannelFileHead("hsfull", channels, head));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = State();
  ASSERT_EQ(s.NumberHSSpeeds, 63u);
  EXPECT_EQ(s.HSSpeedTable[0], 2.0f);
  EXPECT_EQ(s.HSSpeedTable[62], 64.0f);
  EXPECT_EQ(s.HSSpeedChannel[62], 3);
}

// The simulated ProductID 5 head of the shipped head ini: channel 1A (16 bits, 3 and 1 MHz from its
// file) and 2B (14 bits, a fixed 10 MHz). The fastest speed selects 2B, whose one speed is all
// SetHSSpeed offers until the host selects channel 1A.
TEST(HSSpeedList, TheSimulatedHeadsSpeedsGoByTheSelectedChannel) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCameraState &s = State();
  EXPECT_EQ(Merged(s), (std::vector<float>{1.0f, 3.0f, 10.0f}));
  EXPECT_EQ(Owners(s), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(s.HSSpeedIndex, 2);
  EXPECT_EQ(Offered(0, 0), (std::vector<float>{3.0f, 1.0f}));
  EXPECT_EQ(Offered(1, 0), std::vector<float>{10.0f});
  EXPECT_EQ(SetHSSpeed(0, 1), RC_P2_INVALID) << "2B has one speed";
  EXPECT_EQ(s.HSSpeedIndex, 2);
  ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
  EXPECT_EQ(s.HSSpeedIndex, 1) << "1A's fastest speed";
  ASSERT_EQ(SetHSSpeed(0, 1), RC_SUCCESS);
  EXPECT_EQ(s.HSSpeedIndex, 0);
  EXPECT_FLOAT_EQ(s.HSSpeed, 1e-6f);
}

// The slot rule on demo heads: a Vimbo head's amplifiers have slots of their own; a single
// amplifier takes the second slot only on a conventional sensor whose file gives "-HR" speeds. A
// Tuma head of an unlisted product ("Nivra Zeph") is an EM sensor, and ProductID 5 with a model
// that is not an EM one a conventional sensor. The Tuma Zelto rows are seen through the exports in
// the availability test.
TEST(HSSpeedList, AmplifierSlots) {
  struct Case {
    const char *what;
    int product;
    const char *amplifiers;
    bool em, hr;
    uint32_t slot0, slot1;
  } cases[] = {
      {"Vimbo", 14, "2", false, false, 2, 3},
      {"one conventional amplifier with HR speeds", 5, "1", false, true, 1, 1},
      {"one EM amplifier with HR speeds", 2, "1", true, true, 0, 0},
      {"one conventional amplifier without", 5, "1", false, false, 0, 0},
      {"two amplifiers", 5, "2", false, true, 0, 1},
      {"two EM amplifiers", 2, "2", true, true, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> hr = c.hr ? std::vector<float>{1.0f} : std::vector<float>{};
    test::DemoCamera camera(testing_acq::ChannelFileHead(
        "hsslots", {{"1C", PatternText("1C", 16, {3.0f, 1.0f}, hr)}},
        {{"NoSensorOutputs", c.amplifiers}, {"MaxHRSpeed", "100"}},
        {{"ProductID", std::to_string(c.product)}}));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    const TCameraState &s = State();
    ASSERT_EQ(s.EMSensor, c.em ? 1 : 0);
    ASSERT_EQ(s.HRSpeedsPresent, c.hr ? 1 : 0);
    uint32_t slot = 9;
    GetAmplifierTableIndex(s, 0, slot);
    EXPECT_EQ(slot, c.slot0);
    GetAmplifierTableIndex(s, 1, slot);
    EXPECT_EQ(slot, c.slot1);
  }
}

// A file that repeats a speed: the amplifier's slot table keeps both entries, and the search takes
// the last match, never entry 0. Indexes outside the merged list give 0.
TEST(HSSpeedList, FindSpeedInAmplifierTableSkipsEntryZeroAndTakesTheLastMatch) {
  // Conventional tags 3, 1, 5, 1 (the first slot), "-HR" tags 1, 3 (the second).
  test::DemoCamera camera(testing_acq::ChannelFileHead(
      "hsfind", {{"1C", PatternText("1C", 16, {3.0f, 1.0f, 5.0f, 1.0f}, {1.0f, 3.0f})}},
      {{"NoSensorOutputs", "2"}, {"MaxLSSpeed", "100"}, {"MaxHRSpeed", "100"}, {"MaxHSSpeed", "100"}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = State();
  ASSERT_EQ(Merged(s), (std::vector<float>{1.0f, 3.0f, 5.0f}));
  ASSERT_EQ(Slot(s.PatternSpeedsSlot0, 4), (std::vector<float>{3.0f, 1.0f, 5.0f, 1.0f}));
  ASSERT_EQ(Slot(s.PatternSpeedsSlot1, 2), (std::vector<float>{1.0f, 3.0f}));
  EXPECT_EQ(FindSpeedInAmplifierTable(s, 1, 0), 0) << "3 MHz is only entry 0";
  EXPECT_EQ(FindSpeedInAmplifierTable(s, 0, 0), 3) << "1 MHz: the last of entries 1 and 3";
  EXPECT_EQ(FindSpeedInAmplifierTable(s, 2, 0), 2);
  EXPECT_EQ(FindSpeedInAmplifierTable(s, 1, 1), 1);
  EXPECT_EQ(FindSpeedInAmplifierTable(s, -1, 0), 0);
  EXPECT_EQ(FindSpeedInAmplifierTable(s, 64, 0), 0);
}

// A speed is offered on an amplifier up to its limit (the conventional one MaxLSSpeed, the second
// the smaller of MaxHRSpeed and MaxHSSpeed); a Tuma Zelto head offers only the speeds of the
// amplifier's own pattern table.
TEST(HSSpeedChecks, HSSpeedAvailability) {
  {
    test::DemoCamera camera(test::SpeedHead("avail", 5, {{1, 16, {10.0f, 3.0f, 1.0f}}}, 2, 11.0f, 3.4f, 2.0f));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(Offered(0, 0), (std::vector<float>{10.0f, 3.0f, 1.0f}));
    EXPECT_EQ(Offered(0, 1), std::vector<float>{1.0f}) << "3.0 above the smaller of MaxHR and MaxHS";
    int32_t n = -1;
    float v = -1.0f;
    EXPECT_EQ(GetNumberHSSpeeds(4, 0, &n), RC_P1_INVALID);
    EXPECT_EQ(GetHSSpeed(0, 0, 16, &v), RC_P3_INVALID);
  }
  // Conventional tags of 3 and 1 MHz, "-HR" ones of 10 and 1.
  test::DemoCamera camera(testing_acq::ChannelFileHead(
      "availzelto", {{"1C", PatternText("1C", 16, {3.0f, 1.0f}, {10.0f, 1.0f})}},
      {{"NoSensorOutputs", "2"}, {"MaxLSSpeed", "11"}, {"MaxHRSpeed", "11"}, {"MaxHSSpeed", "11"}},
      {{"ProductID", "17"}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(ChannelSpeeds(State(), 0), (std::vector<float>{10.0f, 3.0f, 1.0f}));
  EXPECT_EQ(Offered(0, 0), (std::vector<float>{3.0f, 1.0f})) << "10 is not in the first amplifier's table";
  EXPECT_EQ(Offered(0, 1), (std::vector<float>{10.0f, 1.0f}));
}

// A pre-amp gain at a speed of a Tuma head: its gain tables (at the speed's position in the
// channel's decoded table) must be usable, the head late enough, and the speed one the channel's
// file still gives. Channel 2 ("2Z") reads 10, 5, 3 and 1 MHz from its file; 3 MHz is position 2.
TEST(HSSpeedChecks, PreAmpGainAvailability) {
  struct Case {
    const char *what;
    test::Keys change;
    int32_t gain;
    uint32_t code;
    int32_t available;
    bool rewriteFile = false;
  } cases[] = {
      {"all usable", {}, 1, RC_SUCCESS, 1},
      {"gain beyond the count", {}, 3, RC_P4_INVALID, -1},
      {"early head", {{"EPROMVersion", "4"}}, 0, RC_SUCCESS, 0},
      {"ChMax -1", {{"ChMax223", "-1"}}, 1, RC_SUCCESS, 0},
      {"ChRange 0", {{"ChRange223", "0"}}, 1, RC_SUCCESS, 0},
      {"ChMin 0", {{"ChMin223", "0"}}, 1, RC_SUCCESS, 0},
      {"the file no longer gives the speed", {}, 1, RC_SUCCESS, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Distinct gains (three of them): the head section's tables in their three-index form, usable at
    // gains 0 and 1 of channel 2, position 2.
    test::Keys head = {{"PreAmpMult", "1,2,4"}, {"MaxLSSpeed", "100"}};
    for (const char *table : {"ChNormal", "ChMin", "ChMax", "ChRange"})
      for (const char *at : {"123", "223"}) head[std::string(table) + at] = "5";
    for (const auto &[key, value] : c.change) head[key] = value;
    test::DemoCamera camera(testing_acq::ChannelFileHead("pagavail", {{"2Z", PatternText("2Z", 16, {10, 5, 3, 1})}}, head));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(Offered(0, 0), (std::vector<float>{10, 5, 3, 1}));
    if (c.rewriteFile)
      testing_acq::WriteFile(platform::TempFolder() + "settings_pagavail/simhead_2Z.txt", PatternText("2Z", 16, {10, 5, 1}));
    int32_t status = -1;
    EXPECT_EQ(IsPreAmpGainAvailable(0, 0, 2, c.gain, &status), c.code);
    if (c.code == RC_SUCCESS) {
      EXPECT_EQ(status, c.available);
    }
  }
}

// Demo EM heads of two amplifiers in the real-gain mode of the simulated EM head's calibration,
// their converters the ones Initialize made, the baseline clamp on. The floor and the clamp of the
// Tuma Zelto head are the count-conversion tests' of the C interface; here the rule's other terms.
TEST(HSSpeedChecks, CountConvertModes) {
  struct Case {
    const char *what;
    int product;
    std::function<void()> change;
    int32_t mode;
    bool available;
  };
  const Case cases[] = {
      {"mode 0 with the clamp off", 26, [] { ASSERT_EQ(SetBaselineClamp(0), RC_SUCCESS); }, 0, true},
      {"clamp off", 26, [] { ASSERT_EQ(SetBaselineClamp(0), RC_SUCCESS); }, 1, false},
      {"crop mode", 26, [] {
         ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
         ASSERT_EQ(SetCropMode(1, 100, 0), RC_SUCCESS);
       }, 1, false},
      {"crop mode is fine on ProductID 18", 18, [] {
         ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
         ASSERT_EQ(SetCropMode(1, 100, 0), RC_SUCCESS);
         ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
       }, 1, true},
      {"conventional slot, whatever the EM gain", 26, [] {
         ASSERT_EQ(SetOutputAmplifier(1), RC_SUCCESS);
         ASSERT_EQ(SetEMCCDGain(2), RC_SUCCESS);
       }, 2, true},
      {"EM slot, supported, gain 10", 26, [] {}, 1, true},
      {"EM slot, gain 9", 26, [] { ASSERT_EQ(SetEMCCDGain(9), RC_SUCCESS); }, 1, false},
      {"EM slot, gain mode 1", 26, [] { ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS); }, 1, false},
      {"EM slot, not supported", 2, [] {}, 1, false},
      {"Tuma Zelto needs 20", 17, [] {}, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::Keys keys = test::RealGainHead().headKeys;
    keys["GainDAC"] = "12";
    keys["NoSensorOutputs"] = "2";
    keys["HellMaster"] = "master_ext.TXT";  // its finishing sections allow a crop on every product
    test::DemoCamera camera(test::Head("ccmodes", c.product, keys, "SIMhead_697"));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.state().EMGainMode, 2u);
    ASSERT_EQ(camera.state().NumberAmplifiers, 2u);
    ASSERT_EQ(SetBaselineClamp(1), RC_SUCCESS);
    ASSERT_EQ(SetEMCCDGain(10), RC_SUCCESS);
    c.change();
    EXPECT_EQ(IsCountConvertModeAvailable(c.mode), c.available ? RC_SUCCESS : RC_INVALID_COUNTCONVERT_MODE);
  }
}

// A Vimbo head has no baseline clamp, so the library keeps it off and the clamp refuses every
// conversion before the slot is looked at: a local record with the clamp on stands for the slot
// rule's Vimbo rows.
TEST(HSSpeedChecks, CountConvertModeOfTheVimbosAmplifiers) {
  TCameraState s;
  std::snprintf(s.ProductName, sizeof s.ProductName, "%s", "Nivra Vimbo");
  s.NumberAmplifiers = 2;
  s.CountConvertSupported = 1;
  s.EMGainMode = 2;
  s.EMCCDGain = 10;
  s.OutputAmplifier = 1;
  EXPECT_FALSE(CheckCountConvertMode(s, false, 1));
  s.OutputAmplifier = 0;
  s.EMCCDGain = 2;
  EXPECT_TRUE(CheckCountConvertMode(s, false, 1)) << "the first amplifier's slot converts at any gain";
}

// The read-out predicates on a frame-transfer demo head (an EM model with a storage area) and on
// the simulated intensified head of ProductID 15 with its gate generator, after the settings.
TEST(HSSpeedChecks, ReadoutPredicates) {
  struct Case {
    const char *what;
    std::function<void()> settings;
    bool cropFrameTransfer, packedFrameTransfer;
  };
  const Case cases[] = {
      {"a crop in frame transfer", [] {
         ASSERT_EQ(SetAcquisitionMode(7), RC_SUCCESS);
         ASSERT_EQ(SetIsolatedCropMode(1, 64, 64, 1, 1), RC_SUCCESS);
       }, true, false},
      {"register packing in frame transfer", [] {
         ASSERT_EQ(SetReadoutRegisterPacking(1), RC_SUCCESS);
         ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
         ASSERT_EQ(SetAcquisitionMode(7), RC_SUCCESS);
       }, false, true},
      {"register packing outside frame transfer", [] {
         ASSERT_EQ(SetReadoutRegisterPacking(1), RC_SUCCESS);
         ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
       }, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::DemoCamera camera({"predft",
                             {{"ProductID", "12"}},
                             {{"HellMaster", "master_ext.TXT"}, {"FTStorageRows", "512"}},
                             "SIMhead_697"});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.state().HeadType, 1u);
    c.settings();
    EXPECT_EQ(IsAcqMode6To7ReadMode0Or4(camera.state()), c.cropFrameTransfer);
    EXPECT_EQ(IsAcqMode6To7ReadMode4(camera.state()), c.packedFrameTransfer);
  }
  testing::HostUsbHead gated(testing::HostUsbHeadOptions{15, "", {}, "", "[USBDravo]\nDDGType = 1\n"});
  ASSERT_EQ(gated.result(), RC_SUCCESS) << gated.log();
  const TCameraState &s = State();
  EXPECT_FALSE(IsMinimumTiming20000Required(s));
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);  // room for many pulses
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCPeriod(100000000), RC_SUCCESS);  // 10 kHz
  ASSERT_EQ(SetDDGIOCNumber(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);  // the pulses are fitted as a preparation fits them
  EXPECT_FALSE(IsMinimumTiming20000Required(s)) << "one pulse";
  ASSERT_EQ(SetDDGIOCNumber(2), RC_SUCCESS);
  ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  ASSERT_EQ(s.DDGSettings.IOCPulses, 2u);
  EXPECT_TRUE(IsMinimumTiming20000Required(s));
  ASSERT_EQ(SetDDGIOC(0), RC_SUCCESS);
  EXPECT_FALSE(IsMinimumTiming20000Required(s)) << "IOC off";
}

// The preparation of a ProductID 22 head reading port 2 in port mode 1 makes the converter from the
// state and releases it; one the state already holds is kept, not made again.
TEST(HSSpeedChecks, PortConverterIsMadeOnce) {
  test::DemoCamera camera({"portconv", {{"ProductID", "22"}}, {}});
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SelectSensorPort(2), RC_SUCCESS) << "a port is chosen in mode 0";
  ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
  ASSERT_TRUE(test::Prepared()) << "a demo camera's preparation stops before arming a device";
  TCameraState &s = camera.state();
  EXPECT_EQ(s.PortConverter, nullptr) << "the preparation releases the converter it made";
  EXPECT_EQ(s.PortConverterData.PortMode, 1u);
  EXPECT_EQ(s.PortConverterData.SensorPort, 2u);
  EXPECT_EQ(s.PortConverterData.NumberOfSubImages, s.ReadoutRegions.size());
  ASSERT_TRUE(CreatePortConverter(s));
  const IConvertPort *made = s.PortConverter.get();
  EXPECT_FALSE(CreatePortConverter(s));
  EXPECT_EQ(s.PortConverter.get(), made);
}

// The entries of a head's gain tables that hold the value, each as table * 10000 + gain row * 100 + speed
// position, channel by channel.
std::vector<int32_t> EntriesHolding(const TCameraState &s, int32_t value) {
  std::vector<int32_t> found;
  for (uint32_t c = 0; c < kNumberADChannelRecords; ++c)
    for (size_t t = 0; t < std::size(s.ADChannels[c].GainTables); ++t)
      for (size_t r = 0; r < std::size(s.ADChannels[c].GainTables[t]); ++r)
        for (size_t p = 0; p < std::size(s.ADChannels[c].GainTables[t][r]); ++p)
          if (s.ADChannels[c].GainTables[t][r][p] == value)
            found.push_back(static_cast<int32_t>(c * 1000000 + t * 10000 + r * 100 + p));
  return found;
}

// The reset value the service export adjusts goes to the table of the product, depth, amplifier and
// capacity, at the selected gain's row and the selected speed's position in its channel's file:
// demo heads of ProductIDs 22 (whose record offers 16, 18 and 20 bits at every speed) and 26, with
// gain pairs of three factors, channel 1 reading 3, 1 and 0.05 MHz; the host selects 1 MHz
// (position 1) and the third gain (row 2).
TEST(HSSpeedChecks, AmpRstValueGoesToTheTableOfTheProductAndDepth) {
  struct Case {
    int product;
    const char *version;
    int32_t bits, amplifier, highCapacity;
    uint32_t table;
  } cases[] = {
      {22, "41", 16, 0, 0, kGainChNormal},  {22, "41", 16, 1, 0, kGainChMin},
      {22, "41", 18, 0, 0, kGainChMax},     {22, "41", 18, 1, 0, kGainChRange},
      {22, "41", 20, 1, 0, kGainChHRRange}, {22, "41", 20, 0, 0, kGainChHROffset},
      {26, "42", 16, 0, 1, kGainChHRRange}, {26, "41", 16, 0, 1, kGainChHROffset},
      {26, "42", 16, 0, 0, kGainChHROffset},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.product) + " " + c.version + " " + std::to_string(c.bits) + " bits, amplifier " +
                 std::to_string(c.amplifier) + ", capacity " + std::to_string(c.highCapacity));
    test::DemoHead head = test::SpeedHead("amprst", c.product, {{1, 16, {3.0f, 1.0f, 0.05f}}}, 2, 100, 100, 100,
                                          {{"EPROMVersion", c.version}, {"PreAmpMult", "1,2,4"}});
    head.sections = test::GainPairSections();
    test::DemoCamera camera(head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetHSSpeed(0, 1), RC_SUCCESS);
    ASSERT_EQ(SetOutputAmplifier(c.amplifier), RC_SUCCESS);
    if (c.product == 22) {
      ASSERT_EQ(SetBitsPerPixel(c.bits), RC_SUCCESS);
    }
    if (c.highCapacity) {
      ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS);
    }
    ASSERT_EQ(SetPreAmpGain(2), RC_SUCCESS);
    const TCameraState &s = camera.state();
    ASSERT_EQ(s.PreAmpGainOffsetIndex, 2u);
    ASSERT_EQ(s.HSSpeedChannel[s.HSSpeedIndex], 0);
    ASSERT_EQ(EntriesHolding(s, -3), std::vector<int32_t>{});
    ASSERT_EQ(kvsys_AdjustCurrentAMPRST(-3), RC_SUCCESS);
    EXPECT_EQ(EntriesHolding(s, -3), std::vector<int32_t>{static_cast<int32_t>(c.table * 10000 + 2 * 100 + 1)});
  }
}

// A depth outside 16, 18 and 20 bits takes the last table on ProductID 22. The depth export allows
// only those three, so no camera has another; a local record stands here.
TEST(HSSpeedChecks, AmpRstValueOfAnotherDepth) {
  TCameraState s;
  std::snprintf(s.ProductName, sizeof s.ProductName, "%s", "Nivra Rask-XL");
  s.BitsPerPixel = 14;
  s.OutputAmplifier = 1;
  std::snprintf(s.ADChannels[1].PatternFileName.get(), kPatternFileNameSize, "PAT_2E.txt");  // 10, 5, 3, 1
  s.NumberHSSpeeds = 2;
  s.HSSpeedTable[1] = 5.0f;  // position 1
  s.HSSpeedChannel[1] = 1;
  s.HSSpeedIndex = 1;
  s.PreAmpGainOffsetIndex = 2;
  SetAmpRSTTableEntry(s, -3);
  EXPECT_EQ(EntriesHolding(s, -3), std::vector<int32_t>{static_cast<int32_t>(1000000 + kGainChHROffset * 10000 + 201)});
}

}  // namespace
}  // namespace qpcam
