// The timing program's way into the head's sequencer: the text parser, the word-by-word form of
// older PCI sequencers, the block forms with and without the timing engine, the skipping of what
// the head already holds, and what a failed download leaves to be sent again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/simulated_pci_camera.h"
#include "controller/bringup_fixture.h"
#include "core/camera_table.h"
#include "controller/timing_program_text.h"

namespace qpcam {
namespace {

using testing::BringUpHead;
using testing::TimingProgram;
using testing::Transport;

TEST(TimingProgramText, DataLinesBecomeBytesUpToTheClosingLine) {
  struct Case {
    const char *name;
    std::string text;
    uint32_t bytesPerLine, maxLines;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"groups end at the double blank", "10000000 00000001 11111111 00000011        00 80h 0001\n-1\n", 4, 128,
       {0x80, 0x01, 0xFF, 0x03}},
      {"a comment line is skipped", "/ comment 11111111\n00000001 00000010 00000011 00000100  x\n-1\n", 4, 128,
       {1, 2, 3, 4}},
      {"the closing line ends the section", "00000001 00000001 00000001 00000001  a\n-1\n00000010 00000010 00000010 00000010\n",
       4, 128, {1, 1, 1, 1}},
      {"a short line is padded, a long one cut", "00000001  a\n00000001 00000010 00000011 00000100 00000101 00000110\n", 4, 128,
       {1, 0, 0, 0, 1, 2, 3, 4}},
      {"carriage returns are no data", "00000101 00000110 00000111 00001000 00001001 00001010 \r\n-1\r\n", 6, 512,
       {5, 6, 7, 8, 9, 10}},
      {"at most maxLines lines", "00000001 00000001\n00000010 00000010\n00000011 00000011\n", 2, 2, {1, 1, 2, 2}},
      {"text that is no data", "abc\n\n  \n", 4, 128, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseTimingProgramSection(c.text, c.bytesPerLine, c.maxLines), c.bytes);
  }
}

// The word-by-word form (a PCI card whose head's engine is version 100 or older).
TEST(TimingDownload, WordByWordFillsTheMemoriesAndEndsThePatternMemoryWithFourZeroWords) {
  BringUpHead head(Transport::kPci, 0);
  Micro &m = head.micro();
  TimingProgram program(300);
  head.ClearHistory();
  ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  EXPECT_EQ(head.History(38).size(), 304u) << "300 words and four zero words, one strobe each";
  const std::vector<uint8_t> memory = head.Sequencer(0);
  const std::vector<uint8_t> words = TimingProgram::Bytes(0);
  ASSERT_EQ(words.size(), 300u * 6);
  EXPECT_TRUE(std::equal(words.begin(), words.end(), memory.begin()));
  EXPECT_TRUE(std::all_of(memory.begin() + 300 * 6, memory.begin() + 304 * 6, [](uint8_t b) { return b == 0; }))
      << "words 300 to 303 are zero";
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    const std::vector<uint8_t> bytes = TimingProgram::Bytes(level);
    const std::vector<uint8_t> held = head.Sequencer(level);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin()));
  }
  // The load controls around the words, in the sequencer's order.
  EXPECT_EQ(head.History(45), (std::vector<uint8_t>{1}));
  EXPECT_EQ(head.History(53), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(head.History(35), (std::vector<uint8_t>{0, 0, 1, 1}));

  head.ClearHistory();
  ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  EXPECT_TRUE(head.History(45).empty()) << "an unchanged program sends nothing at all";
  EXPECT_TRUE(head.History(38).empty());
}

TEST(TimingDownload, TheQuickUpdateSendsTheFirstFourInstructionsOfLevel1) {
  BringUpHead head(Transport::kPci, 0);
  TimingProgram program(3);
  ASSERT_EQ(head.micro().DownloadTimingProgram(true), RC_SUCCESS);
  program.Recompile({{"C3", 5}});
  head.ClearHistory();
  ASSERT_EQ(head.micro().DownloadTimingProgram(false), RC_SUCCESS);
  const std::vector<uint8_t> level1 = TimingProgram::Bytes(1);
  const size_t words = std::min<size_t>(level1.size() / 4, 4);
  for (uint8_t r = 7; r <= 10; ++r) EXPECT_EQ(head.History(r).size(), words) << int(r);
  EXPECT_EQ(head.History(34).size(), 1u) << "one strobe after the quick words";
  EXPECT_TRUE(head.History(38).empty()) << "the pattern memory is unchanged";
  EXPECT_EQ(head.History(20).size(), TimingProgram::Bytes(3).size() / 4) << "the changed level 3 goes word by word";
  EXPECT_TRUE(head.History(37).empty()) << "the unchanged level 2 does not";
}

// Heads brought up through the C interface whose FPGA has the timing engine (version 21), one
// case a test (the test's program stays in the library's pattern set).
struct EngineCase {
  uint32_t productId;
  std::vector<uint8_t> sectionCodes;  // register 35 from the first write to the last
};

class TimingEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(TimingEngine, BlocksWithTheEngineSendOnlyTheChangedLevel) {
  const EngineCase &c = GetParam();
  testing::HostUsbHead head(testing::HostUsbHeadOptions{c.productId, "", {{"ADChannels", "1,1A"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  Micro &m = *CameraTable().Controllers[CurrentCamera()];
  ASSERT_TRUE(m.HasFPGATimingEngine());
  TimingProgram program(4);
  ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  program.Recompile({{"C3", 7}});
  testing::SimControl::Get().clearTrace(0);
  ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  EXPECT_EQ(testing::SimControl::Get().History(0, 35), c.sectionCodes);
  const std::vector<uint8_t> level3 = TimingProgram::Bytes(3);
  EXPECT_EQ(testing::SimControl::Get().get(0, "SequencerBlockBytes"), static_cast<int64_t>(level3.size()))
      << "level 3 alone";
  const std::vector<uint8_t> held = testing::SimControl::Get().Sequencer(0, 3);
  EXPECT_TRUE(std::equal(level3.begin(), level3.end(), held.begin()));
  EXPECT_EQ(testing::SimControl::Get().History(0, 128), (std::vector<uint8_t>{4, 4, 5, 5}))
      << "loaded (the reset's own 4 and 5 inside), then run";
}

// Level 3's code is 11; these heads' sequencers take it once, as 10. The acquisition reset that
// starts a USB load stops and restarts the sequencer itself (0, 1).
INSTANTIATE_TEST_SUITE_P(Heads, TimingEngine,
                         ::testing::Values(EngineCase{7, {0, 0, 1, 11, 10, 1}}, EngineCase{5, {0, 0, 1, 10, 1}}),
                         [](const ::testing::TestParamInfo<EngineCase> &info) {
                           return "ProductID" + std::to_string(info.param.productId);
                         });

// What a head brought up through the C interface holds after a whole image went in blocks: the
// shorter program of the two, each section's block zero beyond it, no word sent word by word.
void ExpectWholeImageInBlocks(Transport transport) {
  const bool usb = transport == Transport::kUsb;
  Micro &m = *CameraTable().Controllers[CurrentCamera()];
  {
    TimingProgram longer(10);
    ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  }
  TimingProgram program(3);
  if (usb) {
    testing::SimControl::Get().clearTrace(0);
  } else {
    testing::PciSimControl::Get().clearHistory(0);
  }
  ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
  const int64_t blockBytes = usb ? testing::SimControl::Get().get(0, "SequencerBlockBytes")
                                 : testing::PciSimControl::Get().get(0, "SequencerBlockBytes");
  EXPECT_EQ(blockBytes, 5632);
  for (int section = 0; section <= 5; ++section) {
    SCOPED_TRACE(section);
    const std::vector<uint8_t> bytes = TimingProgram::Bytes(section);
    const std::vector<uint8_t> held =
        usb ? testing::SimControl::Get().Sequencer(0, section) : testing::PciSimControl::Get().Sequencer(0, section);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin()));
    EXPECT_TRUE(std::all_of(held.begin() + bytes.size(), held.end(), [](uint8_t b) { return b == 0; }))
        << "the rest of the section's block is zero";
  }
  const std::vector<uint8_t> words =
      usb ? testing::SimControl::Get().History(0, 38) : testing::PciSimControl::Get().History(0, 38);
  EXPECT_TRUE(words.empty()) << "no word went word by word";
}

// The heads have one AD channel, whose pattern list the test's programs fill.
const test::Keys kOneChannel{{"ADChannels", "1,1A"}};

// A USB head whose FPGA is from before the timing engine.
TEST(TimingDownload, BlocksWithoutTheEngineSendTheWholeImage) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{5, "FpgaVersion = 2\n", kOneChannel});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ExpectWholeImageInBlocks(Transport::kUsb);
}

// A PCI head whose record gives a newer engine (version 101) takes blocks too.
TEST(TimingDownload, APciHeadWithANewerEngineTakesTheWholeImageInBlocks) {
  test::Keys keys = kOneChannel;
  keys.emplace("EngineVersion", "101");
  test::SimulatedPciCamera camera("Manual = 1\nHeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n", keys);
  ASSERT_EQ(camera.result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  ExpectWholeImageInBlocks(Transport::kPci);
}

TEST(TimingDownload, AProgramThatDidNotArriveIsSentAgain) {
  for (Transport transport : {Transport::kUsb, Transport::kPci}) {
    SCOPED_TRACE(Name(transport));
    BringUpHead head(transport, 5);
    TimingProgram program(6);
    head.Refuse(true);
    EXPECT_NE(head.micro().DownloadTimingProgram(true), RC_SUCCESS);
    head.Refuse(false);
    head.ClearHistory();
    ASSERT_EQ(head.micro().DownloadTimingProgram(true), RC_SUCCESS);
    const std::vector<uint8_t> words = TimingProgram::Bytes(0);
    const std::vector<uint8_t> memory = head.Sequencer(0);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), memory.begin())) << "the program reached the head";
    head.ClearHistory();
    ASSERT_EQ(head.micro().DownloadTimingProgram(true), RC_SUCCESS);
    EXPECT_TRUE(head.History(35).empty()) << "and is not sent a third time";
  }
}

// A block that breaks midway (one refused port write) fails the download; the next download
// sends the whole program again, and it arrives.
TEST(TimingDownload, ABlockThatBreaksMidwayIsSentAgain) {
  struct Case {
    const char *name;
    uint32_t fpgaVersion;  // 3: the timing engine takes each section on its own
    uint32_t failingWrite;  // which port write of the download is refused
  };
  const Case cases[] = {{"the whole image", 0, 2}, {"the image's last piece", 0, 118}, {"a section", 3, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BringUpHead head(Transport::kUsb, 5);
    Micro &m = head.micro();
    m.fpgaVersion = c.fpgaVersion;
    TimingProgram program(40);
    head.Set("FailPortWrite", c.failingWrite);
    EXPECT_NE(m.DownloadTimingProgram(true), RC_SUCCESS) << "the download says it broke";
    head.ClearHistory();
    ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
    EXPECT_GT(head.Get("SequencerBlockBytes"), 0) << "sent again";
    for (int section = 0; section <= 5; ++section) {
      SCOPED_TRACE(section);
      const std::vector<uint8_t> bytes = TimingProgram::Bytes(section);
      const std::vector<uint8_t> held = head.Sequencer(section);
      ASSERT_GE(held.size(), bytes.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), held.begin())) << "the program arrived whole";
    }
    head.ClearHistory();
    ASSERT_EQ(m.DownloadTimingProgram(true), RC_SUCCESS);
    EXPECT_EQ(head.Get("SequencerBlockBytes"), 0) << "and is not sent a third time";
  }
}

TEST(TimingDownload, TheDebugSwitchAndAMissingProgramSendNothing) {
  struct Case {
    const char *name;
    const char *ini;
    bool program;
  };
  const Case cases[] = {{"Debug bit 4", "Debug=4\n", true}, {"no program", "", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BringUpHead head(Transport::kPci, 0, "", c.ini);
    std::unique_ptr<TimingProgram> program;
    if (c.program) program = std::make_unique<TimingProgram>(5);
    head.ClearHistory();
    EXPECT_EQ(head.micro().DownloadTimingProgram(true), RC_SUCCESS);
    EXPECT_TRUE(head.History(45).empty());
    EXPECT_TRUE(head.History(35).empty());
  }
}

}  // namespace
}  // namespace qpcam
