// The spooler's TIFF stream: the layout of its pages to the byte, and the pages as libtiff's tools
// and tifffile read them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/tiff_stream.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/tiff_reader.h"

namespace qpcam::test {
namespace {

// The member names of the acquisition image-info record.
struct InfoRecord {
  // These defaults come back as the last eight entries of a file's first IFD, so a change here
  // needs the same change in the expected values of the layout test.
  int32_t mi_acquisitionMode = 3;
  int32_t mi_triggerMode = 0x106;  // only the low byte reaches the BYTE tag's byte
  float mf_exposureTime = 0.5f;
  float mf_accumulationCycleTime = 0.75f;
  float mf_kineticCycleTime = 1.25f;
  float mf_readoutTime = 1e-6f;
  float mf_verticalShiftSpeed = 3.3e-6f;
};

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Reads one IFD and does not follow its link, which the layout test checks by offset. An offset
// past the end gives a count of 0 and an empty list.
std::vector<Entry> Ifd(const std::string &b, uint32_t at) {
  std::vector<Entry> out;
  const uint16_t n = U16(b, at);
  for (uint16_t i = 0; i < n; ++i) {
    const size_t e = at + 2 + 12u * i;
    out.push_back({U16(b, e), U16(b, e + 2), U32(b, e + 4), U32(b, e + 8)});
  }
  return out;
}

TEST(TiffStream, ThreeFramesOfFourByTwoLieWhereTheLayoutPutsThem) {
  const std::string dir = SaveFolder("tiff_stream_layout");
  const std::string path = dir + "/spool.tif";
  TTiffStream stream(InfoRecord{}, 4, 2);
  ASSERT_TRUE(stream.Open(path.c_str()));
  const uint16_t first[8] = {1, 2, 3, 4, 5, 6, 7, 65535};
  const int32_t third[8] = {70000, -3, 0, 1, 2, 3, 4, 65536};
  stream.WriteFrame16(first);
  stream.WriteFrame16(nullptr);
  // WriteFrame16 puts out samples and IFD together; here the two steps are separate, so the
  // samples' start (340) is noted before they are written and handed to WriteIfd.
  const std::streampos at = stream.tellp();
  stream.WriteFrame16From32(third);
  stream.WriteIfd(at);
  stream.Close();
  ASSERT_FALSE(stream.fail());

  const std::string b = ReadBytes(path);
  // An eight-byte header, 16 bytes per frame, a first IFD of 2 + 16 * 12 + 4 = 198 and later ones
  // of 2 + 8 * 12 + 4 = 102: 8 + 16 + 198 + 16 + 102 + 16 + 102 = 458.
  ASSERT_EQ(b.size(), 356u + 102u);
  EXPECT_EQ(b.substr(0, 4), std::string("II\x2a\0", 4));
  EXPECT_EQ(U32(b, 4), 24u);
  EXPECT_EQ(U16(b, 8), 1u);
  EXPECT_EQ(U16(b, 22), 65535u);
  const std::vector<Entry> one = Ifd(b, 24);
  ASSERT_EQ(one.size(), 16u);
  // The link points past the samples of the next frame: this IFD ends at 222, and 16 bytes on lies
  // 238.
  EXPECT_EQ(U32(b, 24 + 2 + 192), 238u);
  const std::vector<Entry> two = Ifd(b, 238);
  ASSERT_EQ(two.size(), 8u);
  EXPECT_EQ(U32(b, 238 + 2 + 96), 356u);
  EXPECT_EQ(Ifd(b, 356).size(), 8u);
  EXPECT_EQ(U32(b, 356 + 2 + 96), 0u) << "the last IFD ends the chain";
  // The samples follow the header at 8 and fill 4 * 2 * 2 = 16 bytes. The field of tag 4874 is
  // compared as four bytes, hence 0x106 where a reader of BYTE values takes 6.
  const std::vector<Entry> expected = {{256, 4, 1, 4},    {257, 4, 1, 2},      {258, 3, 1, 16}, {259, 3, 1, 1},
                                       {262, 3, 1, 1},    {273, 4, 1, 8},      {278, 4, 1, 2},  {279, 4, 1, 16},
                                       {4873, 1, 1, 3},   {4874, 1, 1, 0x106}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(one[i].tag, expected[i].tag);
    EXPECT_EQ(one[i].type, expected[i].type);
    EXPECT_EQ(one[i].count, expected[i].count);
    EXPECT_EQ(one[i].value, expected[i].value);
  }
  const uint16_t floatTags[] = {4876, 4877, 4878, 4881, 4882, 4905};
  const float floats[] = {0.5f, 0.75f, 0.75f, 1.25f, 1e-6f, 3.3e-6f};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(one[10 + i].tag, floatTags[i]);
    EXPECT_EQ(one[10 + i].type, 11);
    EXPECT_EQ(F32(b, 24 + 2 + 12 * (10 + i) + 8), floats[i]);
  }
  // Entry 5 is StripOffsets (273), behind 256, 257, 258, 259 and 262.
  EXPECT_EQ(Ifd(b, 238)[5].value, 222u);
  EXPECT_EQ(Ifd(b, 356)[5].value, 340u);
  EXPECT_EQ(b.substr(222, 16), std::string(16, '\0')) << "a missing frame reads as zeros";
  const uint16_t thirdSamples[8] = {65535, 0, 0, 1, 2, 3, 4, 65535};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(U16(b, 340 + 2 * i), thirdSamples[i]) << "held at the bounds, " << i;
}

TEST(TiffStream, ReopeningStartsAFileWithAFullFirstIfdAndReadersAgree) {
  const std::string dir = SaveFolder("tiff_stream_reopen");
  TTiffStream stream(InfoRecord{}, 3, 2);
  const uint16_t frame[6] = {10, 20, 30, 40, 50, 60};
  for (int file = 0; file < 2; ++file) {
    const std::string path = dir + "/part" + std::to_string(file) + ".tif";
    ASSERT_TRUE(stream.Open(path.c_str()));
    for (int f = 0; f < 2; ++f) stream.WriteFrame16(frame);
    stream.Close();
    const std::string b = ReadBytes(path);
    // Each Open has to start the page count afresh; otherwise the second file would begin with a
    // short IFD of 8 entries.
    EXPECT_EQ(Ifd(b, U32(b, 4)).size(), 16u) << file;
    int code = -1;
    const std::string info = RunCommand("tiffinfo '" + path + "' 2>&1", &code);
    if (code == 127) continue;  // no libtiff tools on this machine
    EXPECT_EQ(code, 0) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 3 Image Length: 2"), std::string::npos) << info;
    const std::string dump = RunCommand("tiffdump '" + path + "' 2>&1", &code);
    EXPECT_EQ(code, 0) << dump;
    EXPECT_NE(dump.find("4905 (0x1329) FLOAT (11) 1<3.3e-06>"), std::string::npos) << dump;
    const std::string python = DebianPython("tifffile");
    if (python.empty()) continue;
    const auto lines = Lines(RunCommand(python + " " + ReaderScript("tiff_read.py") + " '" + path + "'"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PAGES 2");
    int pages = 0;
    for (const std::string &line : lines)
      if (line.rfind("DATA ", 0) == 0) {
        // Skips "DATA ", a page number of one digit and a space, seven characters.
        EXPECT_EQ(line.substr(7), "10 20 30 40 50 60") << line;
        ++pages;
      }
    EXPECT_EQ(pages, 2);
  }
}

TEST(TiffStream, AFileThatCannotBeOpenedWritesNothing) {
  const std::string dir = SaveFolder("tiff_stream_fail");
  TTiffStream stream(InfoRecord{}, 2, 2);
  EXPECT_FALSE(stream.Open((dir + "/missing/x.tif").c_str()));
  const uint16_t frame[4] = {};
  // Without an open file the write and the close must do no harm, and the failed state has to
  // outlast both.
  stream.WriteFrame16(frame);
  stream.Close();
  EXPECT_TRUE(stream.fail());
  EXPECT_TRUE(stream.Open((dir + "/ok.tif").c_str())) << "the stream recovers for the next file";
  stream.WriteFrame16(frame);
  stream.Close();
  EXPECT_FALSE(stream.fail());
  // Header, four samples of two bytes, and the full first IFD of 198 bytes; nothing from the
  // failed round is left.
  EXPECT_EQ(ReadBytes(dir + "/ok.tif").size(), 8u + 8u + 198u);
}

TEST(TiffStream, AFullDiskShowsInTheStreamState) {
  TTiffStream stream(InfoRecord{}, 512, 512);
  ASSERT_TRUE(stream.Open("/dev/full"));
  std::vector<uint16_t> frame(512 * 512, 7);
  for (int f = 0; f < 4; ++f) stream.WriteFrame16(frame.data());
  stream.Close();
  // /dev/full opens, but bytes fail when they leave the buffer, so the state is read after Close
  // has pushed out the rest.
  EXPECT_TRUE(stream.fail());
}

}  // namespace
}  // namespace qpcam::test
