/*
 * Checks the text form of memory words and the memory images made from it against exact strings.
 * FormatLoopWord and AppendWordLine each append one line per word; a program is a run of such
 * lines closed by a "-1" line, and WriteMifImage turns it into an image. Mode 0 gives 48-bit words
 * at 512 addresses, modes 1 and 2 give 29-bit and 27-bit words at 128. The image rearranges the
 * groups of each line, so a change to the line layout affects both halves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "patterns/loop_word.h"
#include "patterns/mif_image.h"

namespace qpcam {
namespace {

// The depth is decimal but the addresses are hexadecimal, so the last address of the 128 is 7f.
const char *const kHeader27 = "WIDTH=27;\nDEPTH=128;\n\nADDRESS_RADIX=HEX;\nDATA_RADIX=BIN;\nCONTENT BEGIN\n";

// The groups are address, flags, low count byte and high count byte, so a count of 0x1234 appears
// as 00110100 and then 00010010. Address 261 is written as 5, with flags 2 raised to 3.
TEST(LoopWord, FormatsBytesAndComment) {
  struct Case {
    uint32_t address, flags;
    int64_t countMinus1;
    uint32_t line;
    const char *expected;
  } cases[] = {
      {5, 2, 0, 3, "00000101 00000010 00000000 00000000        03 05h 0000\n"},
      // Address bit 8 moves into bit 0 of the flags byte.
      {261, 2, 0x1234, 0x7f, "00000101 00000011 00110100 00010010        7f 05h 1234\n"},
      // A count of 0 runs once: zero count bytes, the comment shows count - 1.
      {1, 0, -1, 0, "00000001 00000000 00000000 00000000        00 01h ffffffff\n"},
  };
  for (const Case &c : cases) {
    std::string text;
    FormatLoopWord(c.address, c.flags, c.countMinus1, c.line, text);
    EXPECT_EQ(text, c.expected);
  }
}

// The lines are written digit by digit: they equal the printf form over the edges of each field.
TEST(LoopWord, EqualsThePrintfForm) {
  // Gives the eight bits of v from bit `high` downwards: bits(0x1234, 15) is 00010010.
  auto bits = [](uint64_t v, int high) {
    std::string s;
    for (int b = high; b > high - 8; --b) s.push_back(((v >> b) & 1u) ? '1' : '0');
    return s;
  };
  const uint32_t addresses[] = {0, 1, 255, 256, 511, 512, 0xFFFFFFFFu};
  const int64_t counts[] = {-2, -1, 0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFFll};
  const uint32_t lines[] = {0, 9, 0x10, 0xFF, 0x100, 0xABCDEF, 0xFFFFFFFFu};
  for (uint32_t address : addresses) {
    for (int64_t countMinus1 : counts) {
      for (uint32_t line : lines) {
        uint32_t a = address, f = 6;
        // 256 is taken off once, on a comparison, so 512 also ends with flags 7 and an address
        // byte of 0. Flags of 6 leave bit 0 free for the added 1.
        if (a >= 256) a -= 256, f += 1;
        // A count outside 16 bits is written as zero bytes, while the comment still shows its low
        // 32 bits: 0x10000 gives two zero bytes and the comment 10000.
        const uint32_t count = countMinus1 >= 0 && countMinus1 <= 0xFFFF ? static_cast<uint32_t>(countMinus1) : 0;
        char comment[64];
        std::snprintf(comment, sizeof comment, "        %02x %02xh %04x\n", line, a & 0xFFu,
                      static_cast<uint32_t>(countMinus1));
        const std::string expected = bits(a, 7) + " " + bits(f, 7) + " " + bits(count, 7) + " " + bits(count, 15) + comment;
        // Text already in the string must survive, since programs are built by repeated calls on
        // one string.
        std::string text = "kept|";
        FormatLoopWord(address, 6, countMinus1, line, text);
        EXPECT_EQ(text, "kept|" + expected) << address << " " << countMinus1 << " " << line;
      }
    }
  }
  for (uint32_t line : lines) {
    const uint64_t word = 0xA5C3FF000181ull;
    char tail[32];
    std::snprintf(tail, sizeof tail, "        %02x\n", line);
    std::string expected;
    for (int group = 0; group < 6; ++group) expected += bits(word, 47 - 8 * group) + " ";
    std::string text;
    AppendWordLine(word, line, text);
    EXPECT_EQ(text, expected + tail);
  }
}

TEST(LoopWord, PatternMemoryLine) {
  std::string text;
  AppendWordLine(0x800000000001ull, 0, text);
  AppendWordLine(0, 0x1ff, text);
  EXPECT_EQ(text,
            "10000000 00000000 00000000 00000000 00000000 00000001         00\n"
            "00000000 00000000 00000000 00000000 00000000 00000000         1ff\n");
}

// Each image word is the low flag digits, the address, then the count with its high byte first.
// The third word has flags 010, address 130 as 10000010 and count 258 as 00000001 00000010. The
// image address comes from the position of the line, not from the address inside the word.
TEST(MifImage, LevelProgramWithFillLine) {
  std::string program;
  FormatLoopWord(5, 2, 0, 0, program);
  FormatLoopWord(1, 0, 9, 1, program);
  FormatLoopWord(130, 2, 258, 2, program);
  program += "-1\n";
  EXPECT_EQ(WriteMifImage(program, 2), std::string(kHeader27) +
                                           "00 : 010000001010000000000000000;\n"
                                           "01 : 000000000010000000000001001;\n"
                                           "02 : 010100000100000000100000010;\n"
                                           "[03..7f] : 000000000000000000000000000;\n"
                                           "END;");
  // The same word at LB1 keeps two more flag digits.
  std::string one;
  FormatLoopWord(5, 2, 0, 0, one);
  std::string mif = WriteMifImage(one + "-1\n", 1);
  EXPECT_NE(mif.find("00 : 00010000001010000000000000000;\n[01..7f] : "), std::string::npos) << mif;
}

TEST(MifImage, FullAndNearlyFullMemories) {
  // Every word is zero, so program lines look just like fill lines, and only a '[' would reveal a
  // range.
  auto program = [](int words) {
    std::string text;
    for (int i = 0; i < words; ++i) FormatLoopWord(0, 0, 0, static_cast<uint32_t>(i), text);
    return text + "-1\n";
  };
  const std::string zeros29(29, '0');
  // One address left: it still gets a line, so every address of the memory is defined.
  std::string nearly = WriteMifImage(program(127), 1);
  EXPECT_NE(nearly.find("7e : " + zeros29 + ";\n7f : " + zeros29 + ";\nEND;"), std::string::npos);
  EXPECT_EQ(nearly.find('['), std::string::npos);
  // Full: no fill; lines beyond the depth are cut.
  std::string full = WriteMifImage(program(130), 1);
  EXPECT_NE(full.find("7f : " + zeros29 + ";\nEND;"), std::string::npos);
  EXPECT_EQ(full.find("80 : "), std::string::npos);
  EXPECT_EQ(full.find('['), std::string::npos);
}

// The six groups are written last to first, with the digits inside each group left in order:
// 0x800000000001 begins with 00000001 and ends with 10000000.
TEST(MifImage, PatternMemoryReversesTheGroups) {
  std::string text;
  AppendWordLine(0x800000000001ull, 0, text);
  AppendWordLine(0x0000ff000000ull, 1, text);
  text += "-1\n";
  const std::string mif = WriteMifImage(text, 0);
  EXPECT_EQ(mif.substr(0, 20), "WIDTH=48;\nDEPTH=512;");
  EXPECT_NE(mif.find("\n000 : 000000010000000000000000000000000000000010000000;\n"
                     "001 : 000000000000000000000000111111110000000000000000;\n"
                     "[002..1ff] : 000000000000000000000000000000000000000000000000;\nEND;"),
            std::string::npos)
      << mif;
}

// An overlong line returns kMifLineTooLong in place of an image, and an unknown mode returns an
// empty string. GetTextLine counts from 0, drops the line ending with its CR, and gives an empty
// string past the last line.
TEST(MifImage, RefusesOverlongLinesAndBadModes) {
  EXPECT_EQ(WriteMifImage(std::string(600, '0') + "\n-1\n", 0), kMifLineTooLong);
  EXPECT_EQ(WriteMifImage("-1\n", 3), "");
  EXPECT_EQ(GetTextLine("a\r\nbb\n", 1), "bb");
  EXPECT_EQ(GetTextLine("a\r\nbb\n", 0), "a");
  EXPECT_EQ(GetTextLine("a\n", 5), "");
}

}  // namespace
}  // namespace qpcam
