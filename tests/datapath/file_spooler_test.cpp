#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "datapath/file_spooler.h"
#include "datapath/file_spooler_fixture.h"
#include "datapath/spooler_control.h"
#include "imagefiles/fits_file.h"
#include "imagefiles/fits_reader.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/tiff_reader.h"

namespace qpcam {
namespace {

using test::Frame;
using test::Pattern;
using test::ReadBytes;
using test::SpoolInfo;

TEST(AcquisitionImageInfo, CopiesOfThreeRegionsOutliveTheirSource) {
  TAcquisitionImageInfo copy;
  {
    auto source = std::make_unique<TAcquisitionImageInfo>(SpoolInfo(8, 4, 10, 3));
    source->userText = "comment";
    source->ddgInfo.Valid = 1;
    source->ddgInfo.GateDelay = 1234;
    TAcquisitionImageInfo second(*source);
    copy.Assign(second);
    second.regions[0].left = 99;
    copy.Assign(copy);  // itself: unchanged
  }
  ASSERT_EQ(copy.numberOfRegions, 3);
  ASSERT_EQ(copy.regions.size(), 3u);
  EXPECT_EQ(copy.regions[0].left, 1);
  EXPECT_EQ(copy.regions[2].top, 12);
  EXPECT_EQ(copy.horizontalBinning.size(), 3u);
  EXPECT_EQ(copy.userText, "comment");
  EXPECT_EQ(copy.ddgInfo.GateDelay, 1234u);
  EXPECT_EQ(copy.PixelsPerFrame(), 3u * 8 * 4);
}

TEST(AcquisitionImageInfo, FramePixels) {
  struct Case {
    std::vector<TAcquisitionImageInfo::Rectangle> regions;
    std::vector<int32_t> hbin, vbin;
    uint64_t pixels;
  } cases[] = {
      {{}, {}, {}, 0},
      {{{1, 10, 10, 1}}, {1}, {1}, 100},
      {{{1, 10, 10, 1}}, {3}, {2}, 16},  // 100 / 6, truncated
      {{{1, 10, 10, 1}, {1, 20, 4, 11}}, {1, 2}, {1, 5}, 100 + 4},
      {{{1, 10, 10, 1}}, {0}, {1}, 0},  // a zero binning adds nothing
  };
  for (const Case &c : cases) {
    TAcquisitionImageInfo info;
    info.regions = c.regions;
    info.horizontalBinning = c.hbin;
    info.verticalBinning = c.vbin;
    info.numberOfRegions = static_cast<int32_t>(c.regions.size());
    EXPECT_EQ(info.PixelsPerFrame(), c.pixels) << c.regions.size() << " regions";
    TAcquisitionImageInfo copy(info);
    EXPECT_EQ(copy.PixelsPerFrame(), c.pixels);
  }
  TAcquisitionImageInfo fresh;
  EXPECT_EQ(fresh.reserved, -1);
  EXPECT_EQ(fresh.numberOfPhotonCountingThresholds, 0);
}

TEST(FileSpoolLimits, FramesPerFile) {
  struct Case {
    const char *what;
    uint32_t got, want;
  } cases[] = {
      {"QMF 26 MiB, frames of 2600 pixels", QmfFramesPerFile(26, 2600, 250), 100},
      {"QMF series shorter than F", QmfFramesPerFile(26, 2600, 40), 40},
      {"QMF frame above the budget", QmfFramesPerFile(26, 1 << 20, 250), 1},
      {"QMF series of 0", QmfFramesPerFile(4096, 100, 0), (4095ull * 1048576 - 25167872) / 432},
      {"QMF budget of 24 MiB", QmfFramesPerFile(24, 100, 0), 1},
      {"QMF default, 2048 x 2048", QmfFramesPerFile(4096, 2048 * 2048, 1000), 254},
      {"TIFF 2048 MiB", TiffFramesPerFile(2048, 99, 100), 2147483648ull / (100 * 100 * 2 + 260)},
      {"TIFF page above the budget", TiffFramesPerFile(1, 2048, 2048), 1},
      {"FITS mode 3", FitsFramesPerFile(1000, 4, 0), 2147472793u / 4000},
      {"FITS two extra entries", FitsFramesPerFile(1000, 4, 2), (2147472793u - 162) / 4000},
      {"FITS frame above 2 GiB", FitsFramesPerFile(uint64_t{1} << 30, 4, 0), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // 4096 MiB wraps to nothing in 32 bits: here each file stays below TIFF's 4 GiB of offsets.
  const uint32_t f = TiffFramesPerFile(4096, 2047, 2048);
  const uint64_t page = uint64_t{2048} * 2048 * 2 + 260;
  EXPECT_GT(f, 1u);
  EXPECT_LT(uint64_t{f} * page + 4096, uint64_t{1} << 32);
}

TEST(FileSpoolLimits, NamesThatDoNotFitAreRefused) {
  char name[kSpoolNameSize];
  const std::string stem(255, 'a');
  EXPECT_FALSE(FormatSpoolName(name, "%s.fits", stem.c_str()));
  EXPECT_EQ(name[0], 0);
  EXPECT_TRUE(FormatSpoolName(name, "%s.qmf", stem.c_str()));
  EXPECT_EQ(std::strlen(name), 259u);
  EXPECT_EQ(LastSpoolFileNumber(250, 100), 3u);
  EXPECT_EQ(LastSpoolFileNumber(200, 100), 2u);
  EXPECT_EQ(LastSpoolFileNumber(0, 1), UINT32_MAX);
}

// ---- QMF ----

using QmfSpool = test::SpoolFolder;

struct QmfRun {
  std::string stem;
  uint32_t series;
};

test::QmfFile ReadQmf(const std::string &path) { return test::QmfReader(ReadBytes(path)).Read(); }

TEST_F(QmfSpool, ASeriesOf250AtOneHundredPerFile) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 250);
  const std::string stem = Stem("run");
  TQmfSpoolerControl<uint16_t> control(stem.c_str(), 2600, 26, info);
  ASSERT_EQ(control.Start(), 0u);
  TLegacySpooler<uint16_t> *s = control.GetSpooler();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(static_cast<TQmfSpooler<uint16_t> *>(s)->framesPerFile(), 100u);
  for (uint32_t n = 0; n < 250; ++n) {
    const auto f = Frame<uint16_t>(n, 2600);
    ASSERT_TRUE(s->SaveImage(n, f.data(), 2600)) << n;
  }
  s->Finish();
  EXPECT_EQ(s->GetNumberImages(), 250u);
  struct File {
    std::string name;
    uint32_t first, count;
  } files[] = {{stem + ".qmf", 0, 100}, {stem + "_X2.qmf", 100, 100}, {stem + "_X3.qmf", 200, 50}};
  for (const File &file : files) {
    SCOPED_TRACE(file.name);
    const test::QmfFile q = ReadQmf(file.name);
    const test::QmfChannel &c = q.channels[0];
    ASSERT_TRUE(c.present);
    EXPECT_EQ(c.images, file.count);
    EXPECT_EQ(c.perImage, 2600u);
    for (int k = 1; k < 5; ++k) EXPECT_FALSE(q.channels[k].present);
    char text[80];
    std::snprintf(text, sizeof text, "Image %u to %u in series of 250.", file.first + 1, file.first + file.count);
    EXPECT_NE(c.userText.find(text), std::string::npos) << c.userText.substr(0, 80);
    ASSERT_EQ(c.pixels.size(), size_t{file.count} * 2600);
    for (uint32_t n = 0; n < file.count; ++n)
      for (uint32_t i = 0; i < 2600; i += 13)
        ASSERT_EQ(c.pixels[size_t{n} * 2600 + i], float(Pattern<uint16_t>(file.first + n, i))) << n << " " << i;
    EXPECT_NE(q.xml.find("Signals"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(stem + "_X4.qmf"));
}

TEST_F(QmfSpool, MissingFramesAreUnwrittenSpaceAndCrossingFilesExtendsTheFirst) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 150);
  const std::string stem = Stem("gaps");
  TQmfSpooler<uint32_t> s(info, stem.c_str(), 26);
  ASSERT_TRUE(s.Restart());
  for (uint32_t n : {0u, 1u, 4u}) {
    const auto f = Frame<uint32_t>(n, 2600);
    ASSERT_TRUE(s.SaveImage(n, f.data(), 2600));
  }
  EXPECT_EQ(s.GetNumberImages(), 5u);
  EXPECT_TRUE(s.HasImage(4));
  EXPECT_FALSE(s.HasImage(5));
  // 101: the first file is first extended to its 100 frames.
  const auto f = Frame<uint32_t>(101, 2600);
  ASSERT_TRUE(s.SaveImage(101, f.data(), 2600));
  // Earlier indexes and indexes beyond the series have no place.
  EXPECT_FALSE(s.SaveImage(50, f.data(), 2600));
  EXPECT_FALSE(s.SaveImage(150, f.data(), 2600));
  s.Finish();
  const test::QmfFile first = ReadQmf(stem + ".qmf");
  ASSERT_EQ(first.channels[0].images, 100u);
  const auto &p = first.channels[0].pixels;
  EXPECT_EQ(p[4 * 2600 + 9], float(Pattern<uint32_t>(4, 9)));
  for (uint32_t n : {2u, 3u, 5u, 99u}) EXPECT_EQ(p[size_t{n} * 2600 + 1], 0.0f) << n;
  const test::QmfFile second = ReadQmf(stem + "_X2.qmf");
  EXPECT_EQ(second.channels[0].images, 2u) << "the file holds the frames that reached it";
  EXPECT_EQ(second.channels[0].pixels[1 * 2600 + 5], float(Pattern<uint32_t>(101, 5)));
  EXPECT_NE(second.channels[0].userText.find("Image 101 to 102 in series of 150."), std::string::npos);
}

TEST_F(QmfSpool, OneFileSeriesFinishesAndLoadsAnswerFalse) {
  TAcquisitionImageInfo info = SpoolInfo(16, 4, 3, 1, 5);
  const std::string stem = Stem("short");
  TQmfSpooler<uint16_t> s(info, stem.c_str(), 4096);
  ASSERT_TRUE(s.Restart());
  EXPECT_EQ(s.framesPerFile(), 3u);
  for (uint32_t n = 0; n < 3; ++n) {
    const auto f = Frame<uint16_t>(n, 64);
    ASSERT_TRUE(s.SaveImage(n, f.data(), 64));
  }
  s.Finish();
  EXPECT_TRUE(s.finished());
  std::vector<uint16_t> dest(64, 7);
  EXPECT_FALSE(s.LoadImage(0, dest.data(), 64));
  const test::QmfFile q = ReadQmf(stem + ".qmf");
  EXPECT_NE(q.channels[0].userText.find("Image 1 to 3."), std::string::npos);
  EXPECT_EQ(q.channels[0].pixels.size(), 3u * 64);
  s.Finish();  // again: nothing more happens
  EXPECT_EQ(ReadQmf(stem + ".qmf").channels[0].images, 3u);
}

TEST_F(QmfSpool, SeekForwardSplitsLongMoves) {
  const std::string stem = Stem("seek");
  TQmfSpooler<uint16_t> s(SpoolInfo(4, 4, 1), stem.c_str(), 4096);
  ASSERT_TRUE(s.Restart());
  // 2^31 - 1 and a remainder of 10 bytes: a gap that the stream leaves as a hole of 2 GiB + 9.
  EXPECT_EQ(s.SeekForward(2147483647ull + 10), 0);
  s.Finish();
  EXPECT_GE(std::filesystem::file_size(stem + ".qmf"), 2147483657ull);
}

TEST_F(QmfSpool, StemsThatLeaveNoRoomForTheNamesFailStart) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 250);
  const std::string base = Stem("");
  struct Case {
    size_t extra;  // characters of the series' longest name beyond the folder
    uint32_t want;
  } cases[] = {{259 - base.size() - std::strlen("_X3.qmf"), 0}, {260 - base.size() - std::strlen("_X3.qmf"), 1}};
  for (const Case &c : cases) {
    const std::string stem = base + std::string(c.extra, 'q');
    TQmfSpoolerControl<uint16_t> control(stem.c_str(), 2600, 26, info);
    EXPECT_EQ(control.Start() == 0 ? 0u : 1u, c.want) << stem.size();
  }
}

}  // namespace
}  // namespace qpcam
