// The EDF export: every read mode read back by fabio, the header lines and padding to the byte, the
// per-image files, a decimal-comma host, failures and two saves on two threads.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/edf_export.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/save_fixture.h"
#include "tests/imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

// Saves images as EDF and reads them back in two independent ways: ParseEdf splits the bytes into
// EdfBlock values, and a fabio script decodes the same file where Python has it. Pixels reach the
// image through ReadBackIntoImage after a simulated series, or through FillByHand where no camera
// is needed. WriteEdfFile's last argument chooses one file for the whole series (0) or one per
// image (1). It returns 0, -1 when a file can't be opened or -2 when writing fails, and SaveAsEDF
// turns these into the library's codes.
struct EdfBlock {
  // Values by key, with the blanks around them and the closing semicolon removed. A key that
  // occurs twice keeps its last value.
  std::map<std::string, std::string> keys;
  // The header lines in file order and untrimmed, for tests that compare alignment to the byte.
  std::vector<std::string> lines;
  // Offsets into the whole file, not into the block, so they can be tested against the 1024
  // boundary directly.
  size_t headerStart = 0, dataStart = 0;
  std::vector<float> data;
};

// Splits a file into its blocks by the format's own rules: "{", lines up to "}" on a 1024 boundary,
// then Size bytes of data.
std::vector<EdfBlock> ParseEdf(const std::string &b) {
  std::vector<EdfBlock> blocks;
  size_t at = 0;
  // Anything other than an opening brace ends the loop. Damaged files therefore give fewer blocks
  // instead of an error, and callers have to check the number they get.
  while (at < b.size() && b[at] == '{') {
    EdfBlock block;
    block.headerStart = at;
    const size_t close = b.find("\n}\n", at);
    if (close == std::string::npos) break;
    block.dataStart = close + 3;
    // The header text starts two bytes in, after the brace and its line feed, and stops before the
    // line feed that belongs to the closing characters.
    std::istringstream lines(b.substr(at + 2, close - at - 2));
    for (std::string line; std::getline(lines, line);) {
      block.lines.push_back(line);
      const size_t eq = line.find('=');
      // Comment lines have no equals sign; they stay in lines but add no key.
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      std::string value = line.substr(eq + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && (value.back() == ';' || value.back() == ' ')) value.pop_back();
      block.keys[key] = value;
    }
    // Size counts bytes, so 256 stands for 64 floats.
    const size_t size = std::stoul(block.keys["Size"]);
    block.data.resize(size / 4);
    // A block whose data is cut off is dropped, not returned in part.
    if (block.dataStart + size > b.size()) break;
    // The floats are copied as they lie in the file, low byte first, which needs a host of the
    // same byte order.
    std::memcpy(block.data.data(), b.data() + block.dataStart, size);
    at = block.dataStart + size;
    blocks.push_back(block);
    // The line feed after the data isn't part of Size and has to be stepped over to reach the next
    // brace.
    if (at < b.size() && b[at] == '\n') ++at;
  }
  return blocks;
}

TEST(EdfExport, EveryReadModeAndSeriesReadsBackInFabioAndByTheFormatsRules) {
  const std::string python = DebianPython("fabio");
  const std::string dir = SaveFolder("edf_modes");
  for (SaveCase c : ReadModeCases()) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.images << " images");
    const SimulatedSeries series(c);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    auto image = MakeSaveImage(c);
    ASSERT_EQ(ReadBackIntoImage(*image), RC_SUCCESS);
    const std::string path = dir + "/modes.edf";
    ASSERT_EQ(WriteEdfFile(*image, path.c_str(), 0), 0);
    const std::string b = ReadBytes(path);
    const std::vector<EdfBlock> blocks = ParseEdf(b);
    // Every region of every image gets a block of its own.
    ASSERT_EQ(blocks.size(), c.images * c.regions.size());
    const std::vector<int32_t> &counts = series.counts();
    // Runs on across all blocks, so the check also proves that the blocks lie in the order of the
    // acquired counts.
    size_t next = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const EdfBlock &block = blocks[k];
      // The blocks go region by region within an image: with three regions, block 7 is region 1 of
      // image 2, both counted from 0.
      const uint32_t i = uint32_t(k / c.regions.size()), s = uint32_t(k % c.regions.size());
      EXPECT_EQ(block.dataStart % 1024, 0u) << k;
      // The number is region + 1 + images * image index, filled with zeros to six digits. In a
      // series of three, the first region of the second image gets 0 + 1 + 3 * 1 = 4, hence
      // 000004.
      EXPECT_EQ(block.keys.at("HeaderID"), "EH:" + std::string(6 - std::to_string(s + 1 + c.images * i).size(), '0') +
                                                std::to_string(s + 1 + c.images * i) + ":000000:000000");
      EXPECT_EQ(block.keys.at("Image"), std::to_string(i + 1));
      EXPECT_EQ(block.keys.at("NumberImages"), std::to_string(c.images));
      EXPECT_EQ(block.keys.at("HeaderLength"), "0");
      // A second dimension is written in the image read mode only; tracks and full vertical
      // binning give single rows.
      EXPECT_EQ(block.keys.count("Dim_2"), c.readMode == 4 ? 1u : 0u);
      for (float v : block.data) ASSERT_EQ(v, float(counts[next++]));
    }
    EXPECT_EQ(next, counts.size());
    if (python.empty()) continue;
    std::map<std::string, std::string> fabioKeys;
    std::vector<double> fabioData;
    int frames = 0;
    for (const std::string &line : Lines(RunCommand(python + " " + ReaderScript("edf_read.py") + " '" + path + "'"))) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      if (kind == "FRAMES") in >> frames;
      if (kind == "DATA") {
        int frame;
        in >> frame;
        for (double v; in >> v;) fabioData.push_back(v);
      }
      // Keys of the first frame are enough here; the test on rfind at position 0 means that the
      // line starts with this text.
      if (kind == "KEY" && line.rfind("KEY 0 ", 0) == 0) {
        const std::string rest = line.substr(6);
        fabioKeys[rest.substr(0, rest.find(" = "))] = rest.substr(rest.find(" = ") + 3);
      }
    }
    EXPECT_EQ(frames, int(blocks.size()));
    ASSERT_EQ(fabioData.size(), counts.size());
    for (size_t k = 0; k < counts.size(); ++k) ASSERT_EQ(fabioData[k], counts[k]) << k;
    EXPECT_EQ(fabioKeys["ExposureTime"], "0.250000");
    EXPECT_EQ(fabioKeys["DataType"], "Float");
  }
}

TEST(EdfExport, HeaderLinesAndPaddingToTheByte) {
  const std::string dir = SaveFolder("edf_golden");
  // The file writer alone, on an image of a 64 x 32 sensor filled by hand.
  const SaveCase c{"single track", 3, SingleTrackRegions(), 3, 3};
  auto image = MakeSaveImage(c, TImageRect{1, 32, 64, 1});
  image->ZUnit = 7;
  image->XUnit = 2;
  // 3.3e-6 has to appear as 3300 in VShiftSpeedU, a factor of 1e9.
  image->VShiftSpeed = 3.3e-6f;
  image->PixelReadOutTime = 1e-7f;
  image->SetUserText("note");
  // One byte per part, highest first: 4, 32, 10 and 11 come out as 4.32.10.11.
  image->PackedVersion = (4u << 24) | (32u << 16) | (10u << 8) | 11u;
  // Larger than 32 bits can hold, so a narrowing on the way to the header would show.
  image->DDG.GateDelay = 12345678901234ull;
  image->Milliseconds = 42;
  FillByHand(*image, c);
  const std::string path = dir + "/golden.edf";
  ASSERT_EQ(WriteEdfFile(*image, path.c_str(), 0), 0);
  const std::string b = ReadBytes(path);
  const std::vector<EdfBlock> blocks = ParseEdf(b);
  ASSERT_EQ(blocks.size(), 3u);
  // A reference into blocks, which therefore has to outlive the line checks below.
  const std::vector<std::string> &lines = blocks[0].lines;
  // The general keys in order, then the first acquisition keys.
  const std::vector<std::string> head = {
      "HeaderID                  = EH:000001:000000:000000 ;",
      "VersionNumber             = 1.000000;",
      "ByteOrder                 = LowByteFirst ;",
      "DataType                  = Float ;",
      "Dim_1                     = 64 ;",
      "Size                      = 256 ;",
      "Compression               = NoSpecificValue ;",
  };
  for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(lines.at(k), head[k]) << k;
  // Three images with one region each: 1 + 3 * 1 = 4 here, and 1 + 3 * 2 = 7 for the third.
  EXPECT_EQ(blocks[1].keys.at("HeaderID"), "EH:000004:000000:000000");
  EXPECT_EQ(blocks[2].keys.at("HeaderID"), "EH:000007:000000:000000");
  auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Image                     = 1 ;"));
  EXPECT_TRUE(has("DetectorName              = NivraTechnology ;"));
  EXPECT_TRUE(has("HeaderLength              = 0 ;"));
  EXPECT_TRUE(has("Milliseconds              =          42 ;"));
  EXPECT_TRUE(has("AcqTime                   = 1614953220 ;"));
  EXPECT_TRUE(has("Temperature               = -60.500000 ;"));
  EXPECT_TRUE(has("PixelReadOutTime          = 1e-07 ;"));
  EXPECT_TRUE(has("VShiftSpeedU              = 3300 ;"));
  EXPECT_TRUE(has("UserText                  = note ;"));
  EXPECT_TRUE(has("SWVersion                 = 4.32.10.11 ;"));
  EXPECT_TRUE(has("XUnit                     = 2 ;"));
  EXPECT_TRUE(has("ZUnit                     = 7 ;")) << "the z unit, not the x unit";
  EXPECT_TRUE(has("XCal                      = 0.000000 1.000000 0.000000 0.000000 ;"));
  EXPECT_TRUE(has(";Informations on Image and Camera"));
  EXPECT_TRUE(has("ImageFormat               = 1 32 64 1;"));
  EXPECT_TRUE(has("NumberImages              = 3 ;"));
  EXPECT_TRUE(has("ImageTotalLength          = 64 ;"));
  EXPECT_TRUE(has("SubImageFormat            = 1 20 64 16;"));
  // The region covers rows 16 to 20, which makes five.
  EXPECT_TRUE(has("VerticalBinning           = 5 ;"));
  EXPECT_TRUE(has("ShutterType               = 1 ;"));
  // Either spacing before the equals sign is accepted.
  EXPECT_TRUE(has("NivraSpectrographFilterString          =  ;") ||
              has("NivraSpectrographFilterString         =  ;"));
  EXPECT_TRUE(has("SpectrographDirectIrisPosition       = -1 ;"));
  EXPECT_TRUE(has("ICCDgateDelay         = 12345678901234 ;"));
  EXPECT_TRUE(has("ICCDddgOutWidth[2]       = 0 ;"));
  EXPECT_TRUE(has("ICCDddgWidthStepCoeff2     = 0.000000 ;"));
  // The block ends with blanks and "\n}\n" on the boundary; a line feed follows each image's data.
  const size_t end = blocks[0].dataStart;
  EXPECT_EQ(b.substr(end - 3, 3), "\n}\n");
  EXPECT_EQ(b[end - 4], ' ');
  // One row of 64 floats takes 256 bytes, and the line feed comes straight after it.
  EXPECT_EQ(b[end + 256], '\n');
  EXPECT_EQ(blocks[1].headerStart, end + 257);
  // The last block ends with a line feed as well, although nothing follows it.
  EXPECT_EQ(b.size(), blocks[2].dataStart + 256 + 1);
}

TEST(EdfExport, PaddingKeepsTheClosingCharactersWhole) {
  // Header lengths up to one block's end: a header that would end 1 or 2 bytes short of the
  // boundary gets a further 1024 bytes.
  const std::string dir = SaveFolder("edf_padding");
  const SaveCase c{"fvb", 0, FvbRegions(), 1, 1};
  // Holds which shortfalls have come up: 1, 2 and 3 stand for themselves, 4 for anything larger.
  std::map<size_t, bool> seen;
  // A longer user text moves the header's end towards the boundary. 1100 lengths are more than one
  // full cycle of 1024, and the loop stops once all four cases have been met.
  for (size_t extra = 0; extra < 1100 && seen.size() < 4; ++extra) {
    auto image = MakeSaveImage(c);
    image->SetUserText(std::string(extra, 'x').c_str());
    ASSERT_EQ(WriteEdfFile(*image, (dir + "/p.edf").c_str(), 0), 0);
    const std::string b = ReadBytes(dir + "/p.edf");
    const size_t close = b.find("\n}\n");
    const size_t headerEnd = b.rfind(";\n", close) + 2;  // where the padding starts
    // Ranges from 1 to 1024, since a header ending right on a boundary has a whole block ahead of
    // it. The underscore is there because short is a keyword.
    const size_t short_ = 1024 - headerEnd % 1024;
    ASSERT_EQ((close + 3) % 1024, 0u);
    if (short_ == 1 || short_ == 2) {
      // The three closing characters don't fit into 1 or 2 bytes. A header ending at 3070 is 2
      // short of 3072, so the block has to end at 4096, which is 1026 bytes further on.
      EXPECT_EQ(close + 3 - headerEnd, short_ + 1024) << extra;
      seen[short_] = true;
    } else if (short_ == 3) {
      EXPECT_EQ(close, headerEnd) << "no blank before the closing characters";
      seen[3] = true;
    } else if (short_ > 3) {
      seen[4] = true;
    }
  }
  // Guards the test itself: without it, a shortfall that never came up would go unnoticed.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(EdfExport, OneFilePerImageAndDimensionsOfOneDimensionalImages) {
  const std::string dir = SaveFolder("edf_files");
  SaveCase c{"image", 4, ImageRegions(), 2, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  auto image = MakeSaveImage(c);
  ASSERT_EQ(ReadBackIntoImage(*image), RC_SUCCESS);
  ASSERT_EQ(WriteEdfFile(*image, (dir + "/run.edf").c_str(), 1), 0);
  EXPECT_FALSE(Exists(dir + "/run.edf"));
  for (int i = 1; i <= 2; ++i) {
    // With one file per image the numbers have four digits and start at 1, unlike the bitmap
    // export's 000.
    const std::vector<EdfBlock> blocks = ParseEdf(ReadBytes(dir + "/run_000" + std::to_string(i) + ".edf"));
    ASSERT_EQ(blocks.size(), 1u);
    // Numbering starts afresh in every file, so each looks like a series of one.
    EXPECT_EQ(blocks[0].keys.at("HeaderID"), "EH:000001:000000:000000");
    EXPECT_EQ(blocks[0].keys.at("NumberImages"), "1");
    EXPECT_EQ(blocks[0].keys.at("EDFSaveMode"), "1");
    EXPECT_EQ(blocks[0].keys.at("Dim_1"), "32");
    EXPECT_EQ(blocks[0].keys.at("Dim_2"), "16");
    EXPECT_EQ(blocks[0].keys.at("ImageType"), "RawData");
  }
  // A dotted folder keeps its name: only the file's extension goes.
  std::filesystem::create_directory(dir + "/a.b");
  // The name has no extension while the folder has a dot. Cutting at the last dot of the whole
  // path would write beside the folder instead of into it.
  ASSERT_EQ(WriteEdfFile(*image, (dir + "/a.b/run").c_str(), 1), 0);
  EXPECT_TRUE(Exists(dir + "/a.b/run_0002.edf"));
  struct Case {
    std::vector<TReadoutRegion> regions;
    uint8_t readMode;
    std::string dim1;
  };
  // One row of 512 columns, then one column of 256 rows. Either way the length that isn't 1 goes
  // into Dim_1 and Dim_2 is left out, even in the image read mode.
  for (const Case &k : {Case{{{1, 1, 512, 1, 1, 1}}, 4, "512"}, Case{{{7, 256, 7, 1, 1, 1}}, 4, "256"}}) {
    SaveCase one{"one", k.readMode, k.regions, 1, 1};
    auto im = MakeSaveImage(one);
    ASSERT_EQ(WriteEdfFile(*im, (dir + "/line.edf").c_str(), 0), 0);
    const std::vector<EdfBlock> blocks = ParseEdf(ReadBytes(dir + "/line.edf"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].keys.at("Dim_1"), k.dim1);
    EXPECT_EQ(blocks[0].keys.count("Dim_2"), 0u);
  }
}

TEST(EdfExport, ADecimalCommaHostKeepsItsLocaleWhileNumbersGetAPoint) {
  // Only tests whether the locale is installed; creating it switches neither the thread nor the
  // process.
  const locale_t probe = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (!probe) GTEST_SKIP() << "no decimal-comma locale";
  freelocale(probe);
  const std::string dir = SaveFolder("edf_locale");
  // Copied into a string because setlocale's returned text may be overwritten by the next call.
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  const SaveCase c{"fvb", 0, FvbRegions(), 1, 1};
  auto image = MakeSaveImage(c);
  std::atomic<bool> stop{false};
  std::atomic<int> commas{0}, formatted{0};
  // A host thread formatting meanwhile sees its own locale throughout.
  std::thread host([&] {
    while (!stop.load()) {
      char text[16];
      std::snprintf(text, sizeof text, "%.1f", 1.5);
      // Adds 1 when the text has a comma. A writer that switched the process-wide locale, even
      // briefly, could make this count fall behind formatted.
      commas += std::strcmp(text, "1,5") == 0;
      ++formatted;
    }
  });
  // Repeated so that the saves overlap with the host thread's formatting.
  for (int round = 0; round < 20; ++round) ASSERT_EQ(WriteEdfFile(*image, (dir + "/l.edf").c_str(), 0), 0);
  stop = true;
  host.join();
  EXPECT_EQ(commas.load(), formatted.load());
  EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), "de_DE.UTF-8") << "the caller's locale is untouched";
  // The locale belongs to the whole process, so it is put back before other tests run.
  setlocale(LC_ALL, before.c_str());
  const std::vector<EdfBlock> blocks = ParseEdf(ReadBytes(dir + "/l.edf"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].keys.at("ExposureTime"), "0.250000");
  EXPECT_EQ(blocks[0].keys.at("Temperature"), "-60.500000");
}

TEST(EdfExport, FailuresAndTheExportsChecks) {
  const std::string dir = SaveFolder("edf_failures");
  {
    const SaveCase c{"series", 4, ImageRegions(), 3, 3};
    auto image = MakeSaveImage(c);
    FillByHand(*image, c);
    EXPECT_EQ(WriteEdfFile(*image, (dir + "/none/x.edf").c_str(), 0), -1);
    // A folder under the second image's name makes that open fail after the first file has been
    // written.
    std::filesystem::create_directory(dir + "/y_0002.edf");
    EXPECT_EQ(WriteEdfFile(*image, (dir + "/y.edf").c_str(), 1), -1);
    EXPECT_TRUE(Exists(dir + "/y_0001.edf")) << "the earlier image's file stays";
    EXPECT_EQ(WriteEdfFile(*image, "/dev/full", 0), -2);
  }

  // Has to come before the simulated camera is created, while the library isn't initialised yet.
  EXPECT_EQ(::SaveAsEDF("x.edf", 0), RC_NOT_INITIALIZED);
  SimulatedCamera camera("edf");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(1, 1, 1, 64, 1, 32), RC_SUCCESS);
  const Acquisition acquisition(1, 64 * 32);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  EXPECT_EQ(::SaveAsEDF(nullptr, 0), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsEDF("x.edf", 2), RC_P2_INVALID);
  // The writer's -1 becomes the code for a bad first parameter, and its -2 becomes the save error
  // on the next line.
  EXPECT_EQ(::SaveAsEDF((dir + "/none/x.edf").c_str(), 0), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsEDF("/dev/full", 0), RC_FILE_SAVE_ERROR);
  const std::string path = dir + "/acquired.edf";
  ASSERT_EQ(::SaveAsEDF(path.c_str(), 0), RC_SUCCESS);
  const std::vector<EdfBlock> blocks = ParseEdf(ReadBytes(path));
  ASSERT_EQ(blocks.size(), 1u);
  for (size_t k = 0; k < blocks[0].data.size(); ++k) ASSERT_EQ(blocks[0].data[k], float(acquisition.image(1)[k])) << k;
  // Freed image memory leaves nothing to read back.
  ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
  EXPECT_EQ(::SaveAsEDF((dir + "/nothing.edf").c_str(), 0), RC_NO_NEW_DATA);
  EXPECT_FALSE(Exists(dir + "/nothing.edf")) << "no file of initial zeros";
}

TEST(EdfExport, TwoCamerasSavingOnTwoThreads) {
  const std::string dir = SaveFolder("edf_threads");
  SaveCase c{"series", 4, ImageRegions(), 3, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  auto first = MakeSaveImage(c);
  auto second = MakeSaveImage(c);
  // The two images hold the same pixels and differ in this setting, so one thread's header
  // reaching the other's file could be recognised.
  second->ExposureTime = 1.5f;
  ASSERT_EQ(ReadBackIntoImage(*first), RC_SUCCESS);
  ASSERT_EQ(ReadBackIntoImage(*second), RC_SUCCESS);
  // Each thread touches its own element and both are joined before the reading, so no atomic is
  // needed. The results are combined with or, which keeps a failure in one round from being hidden
  // by later successes.
  int results[2] = {};
  std::thread a([&] {
    for (int i = 0; i < 10; ++i) results[0] |= WriteEdfFile(*first, (dir + "/a.edf").c_str(), 0);
  });
  std::thread b([&] {
    // This thread writes one file per image while the other writes a single file, so both ways of
    // saving run at once.
    for (int i = 0; i < 10; ++i) results[1] |= WriteEdfFile(*second, (dir + "/b.edf").c_str(), 1);
  });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(ParseEdf(ReadBytes(dir + "/a.edf")).size(), 3u);
  EXPECT_EQ(ParseEdf(ReadBytes(dir + "/b_0003.edf")).at(0).keys.at("ExposureTime"), "1.500000");
}

}  // namespace
}  // namespace qpcam::test
