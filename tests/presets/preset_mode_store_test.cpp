// The preset store's own rules, without a camera: the nearest-value rule, what the loader takes
// from a file and what the lists may hold. With no camera identified the type text is empty, so a
// file's modes of type "" are the camera type's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "presets/preset_mode_store.h"

namespace {

using namespace qpcam::presets;

// Exercises the nearest-value search on plain numbers, then the process-wide preset store through
// real files. Each loader test builds XML text from small helpers, writes it to a temporary folder
// beside a DTD, loads it as the user document and checks the return code and what the store then
// holds. The fixture empties the store before and after a test and holds its mutex throughout, so
// tests share the one instance without leaving modes to each other.
TEST(PresetNearest, TheRuleOfTheNearestCandidate) {
  struct Case {
    const char *name;
    std::vector<float> candidates;
    float target;
    bool found;
    float best;
    int32_t taken;
  } cases[] = {
      {"equal", {0.3f, 0.5f, 0.9f, 1.7f, 3.3f}, 1.7f, true, 0, 3},
      {"between, nearer below", {0.3f, 0.5f, 0.9f, 1.7f, 3.3f}, 1.0f, false, 0.9f, 2},
      {"above every candidate", {10, 5, 3, 1}, 12, false, 10, 0},
      {"a tie keeps the first met", {10, 5, 3, 1}, 4, false, 5, 1},
      {"nothing at or above 2 x target + 1000", {2000}, 400, false, 0, -1},
      {"nothing of 0 or less from below", {0, -1}, 3, false, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Candidates are offered in order and a true return ends the search. For target 4, 10 is 6
    // away, 5 is 1 away and takes its place, and 3, also 1 away, does not. For target 400 the
    // limit is 2 x 400 + 1000 = 1800, so 2000 is never taken and the index stays -1.
    TNearest nearest(c.target);
    for (size_t i = 0; i < c.candidates.size(); ++i)
      if (nearest.Offer(c.candidates[i], static_cast<int32_t>(i))) break;
    EXPECT_EQ(nearest.found, c.found);
    // An exact match is judged by its index alone; the 0 in that row's best column is a filler.
    if (!c.found) {
      EXPECT_FLOAT_EQ(nearest.best, c.best);
    }
    EXPECT_EQ(nearest.taken, c.taken);
  }
}

// A mode must have all eight children in this order, but each may be empty, since #PCDATA allows
// no text.
const char kDtd[] =
    "<!ELEMENT quorvista (supported_camera*)>\n<!ELEMENT supported_camera (#PCDATA|mode_name)*>\n"
    "<!ELEMENT mode_name (mode_description,output_amplifier,electron_multiplying_gain,readout_rate,shift_speed,"
    "vertical_clock_amplitude,preamplifier_gain,frame_transfer)>\n<!ELEMENT mode_description (#PCDATA)>\n"
    "<!ELEMENT output_amplifier (#PCDATA)>\n<!ELEMENT electron_multiplying_gain (#PCDATA)>\n"
    "<!ELEMENT readout_rate (#PCDATA)>\n<!ELEMENT shift_speed (#PCDATA)>\n"
    "<!ELEMENT vertical_clock_amplitude (#PCDATA)>\n<!ELEMENT preamplifier_gain (#PCDATA)>\n"
    "<!ELEMENT frame_transfer (#PCDATA)>\n\n<!ATTLIST supported_camera type CDATA #REQUIRED>\n"
    "<!ATTLIST mode_name name CDATA #REQUIRED>\n";

// The name goes in unescaped, so a caller can pass a reference such as &e; for the parser to
// resolve.
std::string Mode(const std::string &name, const std::string &amplifier = "Conventional") {
  return "<mode_name name=\"" + name + "\"><mode_description>d</mode_description><output_amplifier>" + amplifier +
         "</output_amplifier><electron_multiplying_gain/><readout_rate>1</readout_rate><shift_speed>0.5"
         "</shift_speed><vertical_clock_amplitude>Normal</vertical_clock_amplitude><preamplifier_gain>1"
         "</preamplifier_gain><frame_transfer>ON</frame_transfer></mode_name>";
}

// A DOCTYPE has to stand between the XML declaration and the root element, hence its own argument.
std::string Document(const std::string &modes, const std::string &doctype = "") {
  return "<?xml version=\"1.0\"?>\n" + doctype + "<quorvista><supported_camera type=\"\">" + modes +
         "</supported_camera></quorvista>\n";
}

class PresetLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp && *tmp ? tmp : "/tmp/");
    if (folder_.back() != '/') folder_ += '/';
    mkdir((folder_ + "NivraTarsk").c_str(), 0700);
    setenv("QPCAM_APPDATA", folder_.c_str(), 1);
    std::ofstream(folder_ + "NivraTarsk/quorvista.dtd") << kDtd;
    file_ = folder_ + "user.xml";
    // Locked by hand because the lock must outlast this function; TearDown releases it, even after
    // a failed assertion in the test body.
    GetPresetStore().mutex().lock();
    GetPresetStore().Reset();
  }
  void TearDown() override {
    GetPresetStore().Reset();
    GetPresetStore().mutex().unlock();
  }
  uint32_t Load(const std::string &xml) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the loader opens the file.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << xml;
    return store().LoadDocument(kUserDocument, file_.c_str());
  }
  TPresetModeStore &store() { return GetPresetStore(); }
  std::string folder_, file_;
};

TEST_F(PresetLoader, WhatADocumentGives) {
  struct Case {
    const char *name;
    std::string xml;
    uint32_t expected;
    uint32_t modes;
  } cases[] = {
      {"two modes", Document(Mode("A") + Mode("B")), RC_SUCCESS, 2},
      {"an empty element reads as an empty text",
       Document("<mode_name name=\"Bare\"><mode_description>x</mode_description><output_amplifier/>"
                "<electron_multiplying_gain/><readout_rate/><shift_speed/><vertical_clock_amplitude/>"
                "<preamplifier_gain/><frame_transfer/></mode_name>"),
       RC_SUCCESS, 1},
      {"an internal entity", Document(Mode("&e;"), "<!DOCTYPE quorvista [<!ENTITY e \"x\">]>\n"), RC_PRESET_PARSE_ERROR,
       0},
      {"a parameter entity", Document(Mode("A"), "<!DOCTYPE quorvista [<!ENTITY % p \"x\">]>\n"),
       RC_PRESET_PARSE_ERROR, 0},
      {"not well formed", "<quorvista>", RC_PRESET_PARSE_ERROR, 0},
      {"against the DTD", Document("<mode_name name=\"A\"/>"), RC_PRESET_INVALID, 0},
      {"65 modes", "", RC_PRESET_TOO_MANY_MODES, 0},
      {"a name of 256 characters", Document(Mode(std::string(256, 'n'))), RC_PRESET_READ_ERROR, 1},
      {"an apostrophe in a name", Document(Mode("It&apos;s")), RC_PRESET_READ_ERROR, 1},
  };
  std::string many;
  for (int i = 0; i < 65; ++i) many += Mode("M" + std::to_string(i));
  // Filled by position: a row added above "65 modes" shifts this index, and one above the second
  // row shifts cases[1] below.
  cases[6].xml = Document(many);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store().Reset();
    EXPECT_EQ(Load(c.xml), c.expected);
    EXPECT_EQ(store().userModeCount(), c.modes);
  }
  store().Reset();
  ASSERT_EQ(Load(cases[1].xml), RC_SUCCESS);
  std::string text = "untouched";
  // The document says "Bare", so this also checks that mode names match without case.
  EXPECT_EQ(store().GetString("bare", "frame_transfer", &text), RC_SUCCESS);
  EXPECT_EQ(text, "");
}

// Sixty-four names of 255 characters fill the list to its last byte, and no further.
TEST_F(PresetLoader, TheNamesListHoldsItsStatedSize) {
  std::string modes;
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    // The leading number keeps the names distinct once they are cut to 255 characters.
    std::string name = std::to_string(i) + std::string(255, 'x');
    name.resize(255);
    modes += Mode(name);
    expected += name + ",";
  }
  ASSERT_EQ(Load(Document(modes)), RC_SUCCESS);
  // The filler shows that the final zero was written by the call: 64 x (255 + 1) = 16384
  // characters, and the terminator follows.
  std::vector<char> list(kModeListBytes, '#');
  ASSERT_EQ(store().GetModeNames(kUserDocument, list.data()), RC_SUCCESS);
  EXPECT_EQ(std::string(list.data()), expected);
  EXPECT_EQ(list.back(), '\0');
  EXPECT_EQ(kModeListBytes, size_t{QV_MODE_LIST_BYTES});
  EXPECT_EQ(kParameterListBytes, size_t{QV_PARAMETER_LIST_BYTES});
}

// A write settles for a second on the clock in force before it hands the written document on.
TEST_F(PresetLoader, AWriteWaitsOneSecondOnTheClock) {
  ASSERT_EQ(Load(Document(Mode("A"))), RC_SUCCESS);
  // Declared before the scope that installs it, so it is destroyed after it. The exact one-second
  // comparison relies on this clock, as real time would add some microseconds.
  platform::VirtualClock clock;
  platform::ScopedClock scoped(&clock);
  const uint64_t before = clock.NowMicroseconds();
  const std::string out = folder_ + "written.xml";
  ASSERT_EQ(store().WriteToFile(out.c_str(), static_cast<uint32_t>(out.size())), RC_SUCCESS);
  EXPECT_EQ(clock.NowMicroseconds() - before, 1'000'000u);
  // Loading over the mode already held leaves one, so a load does not add a second copy.
  ASSERT_EQ(store().LoadDocument(kUserDocument, out.c_str()), RC_SUCCESS);
  EXPECT_EQ(store().userModeCount(), 1u);
}

}  // namespace
