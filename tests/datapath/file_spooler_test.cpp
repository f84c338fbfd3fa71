/*
 * Runs the QMF, TIFF and FITS file spoolers against real files in a fresh folder and reads the
 * results back with a reader for the format. In the usual run a known pixel pattern goes in
 * through SaveImage, Finish completes the file, and only then is the file parsed and compared with
 * the pattern. A spooler is either built directly and opened with Restart, or taken from a control
 * once its Start has succeeded. The first tests pin down the image-info record and the limits on
 * frames and names that decide where the later tests roll over. The last ones go through
 * StartFileSpooler, which picks the format by method number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <filesystem>

#include "datapath/file_spooler.h"
#include "datapath/file_spooler_fixture.h"
#include "datapath/spooler_control.h"
#include "imagefiles/fits_file.h"
#include "imagefiles/fits_reader.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/tiff_reader.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using test::Frame;
using test::Pattern;
using test::ReadBytes;
using test::SpoolInfo;

// The source and the second copy are both destroyed when the inner block ends, so the checks after
// it hold only if the region and binning lists were copied deeply. The three regions of 8 x 4 are
// stacked in rows 1-4, 5-8 and 9-12, which gives regions[2].top = 12 and 3 * 8 * 4 = 96 pixels.
TEST(AcquisitionImageInfo, CopiesOfThreeRegionsOutliveTheirSource) {
  TAcquisitionImageInfo copy;
  {
    auto source = std::make_unique<TAcquisitionImageInfo>(SpoolInfo(8, 4, 10, 3));
    source->userText = "comment";
    source->ddgInfo.Valid = 1;
    source->ddgInfo.GateDelay = 1234;
    TAcquisitionImageInfo second(*source);
    copy.Assign(second);
    // Changed after the Assign: the copy must still show left = 1 below.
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

// Region edges are inclusive, so 1 to 10 spans ten pixels. A region adds its area divided by both
// of its binnings: in the two-region case the second one is 4 wide and 10 high, and 40 / (2 * 5)
// adds 4 to the 100 of the first.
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
    // The region count is a field of its own that filling the vectors does not update, so it has
    // to be set together with them.
    info.numberOfRegions = static_cast<int32_t>(c.regions.size());
    EXPECT_EQ(info.PixelsPerFrame(), c.pixels) << c.regions.size() << " regions";
    TAcquisitionImageInfo copy(info);
    EXPECT_EQ(copy.PixelsPerFrame(), c.pixels);
  }
  TAcquisitionImageInfo fresh;
  EXPECT_EQ(fresh.reserved, -1);
  EXPECT_EQ(fresh.numberOfPhotonCountingThresholds, 0);
}

// The QMF figures follow from one MiB held back, a fixed 25167872 bytes, and 4 bytes per pixel
// plus 32 per frame: (25 * 1048576 - 25167872) / (2600 * 4 + 32) gives 100. A TIFF page is counted
// as (width + 1) * height * 2 + 260 bytes, hence 100 * 100 for a width of 99. The result is capped
// by the series length, where that is above 0, and never falls below 1, even when a single frame
// exceeds the budget.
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
  // The width of 2047 counts as 2048 here, so a page takes 8388868 bytes. With 4096 bytes kept
  // aside, at most 511 such pages stay under 4 GiB; 512 would pass it.
  const uint64_t page = uint64_t{2048} * 2048 * 2 + 260;
  EXPECT_GT(f, 1u);
  EXPECT_LT(uint64_t{f} * page + 4096, uint64_t{1} << 32);
}

// A name may have 259 characters besides its terminator: 255 + 4 for ".qmf" just fits, 255 + 5 for
// ".fits" does not. A refused name leaves an empty string in the buffer, not a shortened one that
// could point to another file.
TEST(FileSpoolLimits, NamesThatDoNotFitAreRefused) {
  char name[kSpoolNameSize];
  const std::string stem(255, 'a');
  EXPECT_FALSE(FormatSpoolName(name, "%s.fits", stem.c_str()));
  EXPECT_EQ(name[0], 0);
  EXPECT_TRUE(FormatSpoolName(name, "%s.qmf", stem.c_str()));
  EXPECT_EQ(std::strlen(name), 259u);
  // The number of the last file is the series length over the frames per file, rounded up, so an
  // exact multiple adds no further file. A series of 0 has no last file and gives the largest
  // value.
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

// 52 x 50 pixels make the 2600 of a frame, and a budget of 26 gives 100 frames per file, so 250
// frames split into 100, 100 and 50. The first file has no number in its name; the second is
// already "_X2".
TEST_F(QmfSpool, ASeriesOf250AtOneHundredPerFile) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 250);
  const std::string stem = Stem("run");
  TQmfSpoolerControl<uint16_t> control(stem.c_str(), 2600, 26, info);
  ASSERT_EQ(control.Start(), 0u);
  TLegacySpooler<uint16_t> *s = control.GetSpooler();
  ASSERT_NE(s, nullptr);
  // The control hands out the base type; this unchecked cast is valid because a QMF control makes
  // a QMF spooler.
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
    // Frame indexes count from 0 but the text counts from 1: the second file, first = 100 and
    // count = 100, must say "Image 101 to 200 in series of 250."
    std::snprintf(text, sizeof text, "Image %u to %u in series of 250.", file.first + 1, file.first + file.count);
    EXPECT_NE(c.userText.find(text), std::string::npos) << c.userText.substr(0, 80);
    // The reader returns floats. Pattern values of 16-bit frames stay below 65536, which a float
    // holds exactly, so the comparison below needs no tolerance.
    ASSERT_EQ(c.pixels.size(), size_t{file.count} * 2600);
    for (uint32_t n = 0; n < file.count; ++n)
      for (uint32_t i = 0; i < 2600; i += 13)
        ASSERT_EQ(c.pixels[size_t{n} * 2600 + i], float(Pattern<uint16_t>(file.first + n, i))) << n << " " << i;
    EXPECT_NE(q.xml.find("Signals"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(stem + "_X4.qmf"));
}

// Frames may be skipped but must arrive in rising order. Only 0, 1, 4 and 101 are saved; the
// spooler has to keep each at its own position and leave room for the ones between.
TEST_F(QmfSpool, MissingFramesAreUnwrittenSpaceAndCrossingFilesExtendsTheFirst) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 150);
  const std::string stem = Stem("gaps");
  TQmfSpooler<uint32_t> s(info, stem.c_str(), 26);
  // No control is involved here, so the test opens the first file itself before it saves a frame.
  ASSERT_TRUE(s.Restart());
  for (uint32_t n : {0u, 1u, 4u}) {
    const auto f = Frame<uint32_t>(n, 2600);
    ASSERT_TRUE(s.SaveImage(n, f.data(), 2600));
  }
  // The count is the highest saved index plus one, not the number of frames saved: three frames
  // arrived, yet 4 + 1 = 5 is reported.
  EXPECT_EQ(s.GetNumberImages(), 5u);
  EXPECT_TRUE(s.HasImage(4));
  EXPECT_FALSE(s.HasImage(5));
  // 101: the first file is first extended to its 100 frames.
  const auto f = Frame<uint32_t>(101, 2600);
  ASSERT_TRUE(s.SaveImage(101, f.data(), 2600));
  // Earlier indexes and indexes beyond the series have no place.
  EXPECT_FALSE(s.SaveImage(50, f.data(), 2600));
  // The series has 150 frames, so 149 is its last index and 150 is the first one refused.
  EXPECT_FALSE(s.SaveImage(150, f.data(), 2600));
  s.Finish();
  const test::QmfFile first = ReadQmf(stem + ".qmf");
  ASSERT_EQ(first.channels[0].images, 100u);
  const auto &p = first.channels[0].pixels;
  EXPECT_EQ(p[4 * 2600 + 9], float(Pattern<uint32_t>(4, 9)));
  // Frames 2 and 3 lie between saved frames, 5 and 99 after the last one saved to this file; both
  // kinds of gap must read as zeros.
  for (uint32_t n : {2u, 3u, 5u, 99u}) EXPECT_EQ(p[size_t{n} * 2600 + 1], 0.0f) << n;
  const test::QmfFile second = ReadQmf(stem + "_X2.qmf");
  // Position 0 stands for the missing frame 100 and position 1 for frame 101. Unlike the first
  // file, the last one is not extended to its full 100.
  EXPECT_EQ(second.channels[0].images, 2u) << "the file holds the frames that reached it";
  EXPECT_EQ(second.channels[0].pixels[1 * 2600 + 5], float(Pattern<uint32_t>(101, 5)));
  EXPECT_NE(second.channels[0].userText.find("Image 101 to 102 in series of 150."), std::string::npos);
}

TEST_F(QmfSpool, OneFileSeriesFinishesAndLoadsAnswerFalse) {
  TAcquisitionImageInfo info = SpoolInfo(16, 4, 3, 1, 5);
  const std::string stem = Stem("short");
  TQmfSpooler<uint16_t> s(info, stem.c_str(), 4096);
  ASSERT_TRUE(s.Restart());
  // The budget has room for far more frames of 64 pixels; the series length of 3 sets the limit.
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
  // The full stop directly after the range matters: this text must not go on with "in series of".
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
  // A seek past the end lengthens a file only once something is written behind it, so the size is
  // taken after Finish. The bound is a minimum because headers and closing data add to the gap.
  EXPECT_GE(std::filesystem::file_size(stem + ".qmf"), 2147483657ull);
}

TEST_F(QmfSpool, StemsThatLeaveNoRoomForTheNamesFailStart) {
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 250);
  // The base ends in a path separator, so the characters added to it form the file name. The
  // folder is named after the test, so renaming the test changes how much room is left.
  const std::string base = Stem("");
  struct Case {
    size_t extra;  // characters of the series' longest name beyond the folder
    // With 250 frames at 100 per file the longest name ends in "_X3.qmf". The first case brings
    // that name to 259 characters, the second to 260; Start must refuse the second at once, not
    // fail at the third file in mid-series.
    uint32_t want;
  } cases[] = {{259 - base.size() - std::strlen("_X3.qmf"), 0}, {260 - base.size() - std::strlen("_X3.qmf"), 1}};
  for (const Case &c : cases) {
    const std::string stem = base + std::string(c.extra, 'q');
    TQmfSpoolerControl<uint16_t> control(stem.c_str(), 2600, 26, info);
    // Any non-zero status is folded to 1, so this test does not depend on which error Start
    // reports.
    EXPECT_EQ(control.Start() == 0 ? 0u : 1u, c.want) << stem.size();
  }
}

// ---- TIFF ----

using TiffSpool = test::SpoolFolder;

// The 16-bit samples of every page of a file, page by page.
std::vector<std::vector<uint16_t>> TiffPages(const std::string &path, uint32_t width, uint32_t height) {
  // Each image directory in the file is one page. The page is read as one unbroken strip of width
  // * height samples starting at the strip offset, without the extra column that the budget
  // counts.
  const std::string b = ReadBytes(path);
  std::vector<std::vector<uint16_t>> pages;
  for (const test::TiffIfd &ifd : test::ReadIfds(b)) {
    // Standard TIFF tags: 256 is the image width, 257 its height and 273 the offset of the strip.
    const test::TiffEntry *w = ifd.Find(256), *h = ifd.Find(257), *strip = ifd.Find(273);
    EXPECT_TRUE(w && h && strip);
    // ASSERT cannot be used in a function that returns a value, so a page with a missing tag ends
    // the loop. The caller then sees too few pages and fails on its count.
    if (!w || !h || !strip) break;
    EXPECT_EQ(w->value, width);
    EXPECT_EQ(h->value, height);
    std::vector<uint16_t> page(size_t{width} * height);
    for (size_t i = 0; i < page.size(); ++i) page[i] = test::U16(b, strip->value + 2 * i);
    pages.push_back(std::move(page));
  }
  return pages;
}

TEST_F(TiffSpool, BlankPagesForMissingFramesRollOverAndSaturation) {
  // Two tracks of 30 x 4 stacked into one page of 30 x 8; a budget of 1 MiB gives pages of
  // 31 x 8 x 2 + 260 bytes, 2,036 per file; frames 0 and 3 arrive, then one in the second file.
  const TAcquisitionImageInfo info = SpoolInfo(30, 4, 3000, 2);
  const std::string stem = Stem("pages");
  TTiffSpoolerControl<uint32_t> control(stem.c_str(), 240, info, true, 1);
  ASSERT_EQ(control.Start(), 0u);
  auto *s = static_cast<TTiffSpooler<uint32_t> *>(control.GetSpooler());
  EXPECT_EQ(s->width(), 30u);
  EXPECT_EQ(s->height(), 8u);
  const uint32_t f = s->framesPerFile();
  // A page counts as 31 * 8 * 2 + 260 = 756 bytes, and 1048576 / 756 gives 1387 pages per file.
  ASSERT_EQ(f, 1048576u / (31 * 8 * 2 + 260));
  auto frame = Frame<uint32_t>(0, 240);
  frame[1] = 70000;  // held at 65535, not cut to its low 16 bits
  ASSERT_TRUE(s->SaveImage(0, frame.data(), 240));
  const auto third = Frame<uint32_t>(3, 240);
  ASSERT_TRUE(s->SaveImage(3, third.data(), 240));
  // Index f + 1 is the second page of the second file, so this one call has to fill up the first
  // file, open the next and leave a blank page for frame f before it writes.
  const auto later = Frame<uint32_t>(f + 1, 240);
  ASSERT_TRUE(s->SaveImage(f + 1, later.data(), 240));
  EXPECT_EQ(s->GetNumberImages(), f + 2);
  s->Finish();
  // The index is the next free one, so only the finished state can be the reason for the refusal.
  EXPECT_FALSE(s->SaveImage(f + 2, later.data(), 240)) << "a finished spooler takes no frame";
  const auto pages = TiffPages(stem + ".tif", 30, 8);
  // The first file is complete with f pages although only frames 0 and 3 were saved into it.
  ASSERT_EQ(pages.size(), f);
  EXPECT_EQ(pages[0][1], 65535);
  EXPECT_EQ(pages[0][5], uint16_t(Pattern<uint32_t>(0, 5)));
  for (uint32_t i = 0; i < 240; ++i) {
    ASSERT_EQ(pages[1][i], 0);
    ASSERT_EQ(pages[2][i], 0);
    ASSERT_EQ(pages[3][i], std::min<uint32_t>(Pattern<uint32_t>(3, i), 65535));
  }
  const auto second = TiffPages(stem + "_X2.tif", 30, 8);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0][7], 0);
  // Unlike frame 3, this one saturates by its pattern alone: (1388 * 131 + 7 * 7) = 181877 is
  // above 65535, so 65535 is expected.
  EXPECT_EQ(second[1][7], std::min<uint32_t>(Pattern<uint32_t>(f + 1, 7), 65535));
  EXPECT_FALSE(std::filesystem::exists(stem + "_X3.tif"));
}

// All pages fit one file of 2048 MiB, so no "_X2" file may appear. Index 4 equals the series
// length and is still accepted, where the QMF spooler refuses such an index.
TEST_F(TiffSpool, AFilledLastFileLeavesNoEmptyFileAndSixteenBitsKeepTheirBits) {
  const TAcquisitionImageInfo info = SpoolInfo(8, 8, 4);
  const std::string stem = Stem("exact");
  TTiffSpooler<uint16_t> s(info, stem.c_str(), 2048, true);
  ASSERT_TRUE(s.Restart());
  for (uint32_t n = 0; n < 4; ++n) {
    auto f = Frame<uint16_t>(n, 64);
    f[0] = 65535;
    ASSERT_TRUE(s.SaveImage(n, f.data(), 64));
  }
  // A short frame is padded with zeros, never read past its end.
  const auto shortFrame = Frame<uint16_t>(4, 10);
  EXPECT_TRUE(s.SaveImage(4, shortFrame.data(), 10));
  s.Finish();
  const auto pages = TiffPages(stem + ".tif", 8, 8);
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[2][0], 65535);
  EXPECT_EQ(pages[2][9], Pattern<uint16_t>(2, 9));
  EXPECT_EQ(pages[4][9], Pattern<uint16_t>(4, 9));
  // Pixel 9 is the last one supplied; from pixel 10 on the page holds padding.
  EXPECT_EQ(pages[4][10], 0);
  std::vector<uint16_t> dest(64);
  EXPECT_FALSE(s.LoadImage(0, dest.data(), 64));
  EXPECT_FALSE(std::filesystem::exists(stem + "_X2.tif"));
}

// The fixture creates only its own folder, and Start does not create the missing ones. The control
// still hands out a spooler after this failure, but one that refuses every frame.
TEST_F(TiffSpool, AFolderThatCannotBeWrittenFailsStartAndFrames) {
  const TAcquisitionImageInfo info = SpoolInfo(8, 8, 4);
  const std::string stem = Stem("missing/folder/x");
  TTiffSpoolerControl<uint16_t> control(stem.c_str(), 64, info, true, 2048);
  EXPECT_EQ(control.Start(), kSpoolerStartNoFile);
  const auto f = Frame<uint16_t>(0, 64);
  EXPECT_FALSE(control.GetSpooler()->SaveImage(0, f.data(), 64));
}

// ---- FITS ----

using FitsSpool = test::SpoolFolder;

// Every method runs with both pixel widths. BITPIX is 16 or 32 for integers and -32 for floats. In
// a 16-bit file a value of 70000 is held at 65535, and data type 21 then reads those bits as
// signed, giving -1; in the 32-bit and float files 70000 comes back unchanged.
TEST_F(FitsSpool, ModesWriteTheirDataTypes) {
  struct Case {
    uint32_t method;
    int bitpix;
    uint32_t dataType;
  } cases[] = {{5, 16, 20}, {9, 32, 40}, {10, 16, 21}, {11, 32, 41}, {12, -32, 42}};
  for (const Case &c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "method " << c.method << (wide ? " 32-bit" : " 16-bit"));
      const TAcquisitionImageInfo info = SpoolInfo(12, 5, 3);
      const std::string stem = Stem("m" + std::to_string(c.method) + (wide ? "w" : "n"));
      std::vector<std::vector<double>> want;
      if (wide) {
        auto control = CreateSpoolerControl<uint32_t>(c.method, stem.c_str(), 60, info, 0);
        ASSERT_EQ(control->Start(), 0u);
        EXPECT_EQ(static_cast<TFitsSpoolerControl<uint32_t> *>(control.get())->dataType(), c.dataType);
        for (uint32_t n = 0; n < 3; ++n) {
          auto f = Frame<uint32_t>(n, 60);
          f[2] = 70000;
          ASSERT_TRUE(control->GetSpooler()->SaveImage(n, f.data(), 60));
          std::vector<double> w;
          for (uint32_t v : f) {
            double d = v;
            if (c.bitpix == 16) d = std::min<uint32_t>(v, 65535);
            // The order matters: the value is limited to 65535 first and its 16 bits are
            // reinterpreted as signed afterwards.
            if (c.dataType == 21) d = static_cast<int16_t>(static_cast<uint16_t>(d));
            w.push_back(d);
          }
          want.push_back(w);
        }
        control->GetSpooler()->Finish();
      } else {
        auto control = CreateSpoolerControl<uint16_t>(c.method, stem.c_str(), 60, info, 0);
        ASSERT_EQ(control->Start(), 0u);
        for (uint32_t n = 0; n < 3; ++n) {
          auto f = Frame<uint16_t>(n, 60);
          f[2] = 65535;
          ASSERT_TRUE(control->GetSpooler()->SaveImage(n, f.data(), 60));
          std::vector<double> w;
          for (uint16_t v : f) w.push_back(c.dataType == 21 ? double(static_cast<int16_t>(v)) : double(v));
          want.push_back(w);
        }
        // The control is still alive when the file is read, so Finish must have completed the file
        // on disk by itself.
        control->GetSpooler()->Finish();
      }
      const test::FitsContent fits = test::ReadFits(stem + ".fits");
      ASSERT_TRUE(fits.opened);
      EXPECT_EQ(fits.bitpix, c.bitpix);
      // FITS lists the fastest-varying axis first: width, height, then frames.
      ASSERT_EQ(fits.axes, (std::vector<long>{12, 5, 3}));
      for (size_t n = 0; n < 3; ++n)
        for (size_t i = 0; i < 60; ++i) ASSERT_EQ(fits.pixels[n * 60 + i], want[n][i]) << n << " " << i;
    }
  }
}

TEST_F(FitsSpool, RollsOverAtTheFrameLimitWithLiteralNames) {
  // Frames of 1,000,000 pixels at 4 bytes: 536 per file; frames 0, 536 and 1073 cross two
  // roll-overs (the frames between are missing, so the files stay small); names holding "[", "("
  // and "!" reach CFITSIO as they are.
  const TAcquisitionImageInfo info = SpoolInfo(1000, 1000, 1200);
  // CFITSIO's extended file name syntax gives brackets and parentheses a meaning of their own. The
  // files must exist under the exact names, which the existence check below proves.
  for (const char *name : {"plain", "a[1]", "b(2)", "!c"}) {
    SCOPED_TRACE(name);
    const std::string stem = Stem(name);
    auto control = CreateSpoolerControl<uint32_t>(11, stem.c_str(), 1000000, info, 0);
    ASSERT_EQ(control->Start(), 0u);
    TLegacySpooler<uint32_t> *s = control->GetSpooler();
    // 2147472793 / (1000000 * 4) gives 536, so indexes 536 and 1073 fall into the second and third
    // file.
    const uint32_t f = FitsFramesPerFile(1000000, 4, 0);
    ASSERT_EQ(f, 536u);
    for (uint32_t n : {0u, f, 2 * f + 1}) {
      const auto frame = Frame<uint32_t>(n, 1000000);
      ASSERT_TRUE(s->SaveImage(n, frame.data(), 1000000)) << n;
    }
    s->Finish();
    struct File {
      std::string path;
      uint32_t firstIndex, lastIndex;  // the frames written into it
    } files[] = {{stem + ".fits", 0, 0}, {stem + "_X2.fits", f, f}, {stem + "_X3.fits", 2 * f + 1, 2 * f + 1}};
    for (const File &file : files) {
      SCOPED_TRACE(file.path);
      ASSERT_TRUE(std::filesystem::exists(file.path));
      const test::FitsContent fits = test::ReadFits(file.path);
      ASSERT_TRUE(fits.opened);
      ASSERT_EQ(fits.axes.size(), 3u);
      for (uint32_t n : {file.firstIndex, file.lastIndex}) {
        // The position inside a file is the remainder of the index: 536 % 536 = 0 in the second
        // file, 1073 % 536 = 1 in the third, behind the missing frame 1072.
        const size_t at = size_t{n % f} * 1000000;
        for (uint32_t i = 0; i < 1000000; i += 997)
          ASSERT_EQ(fits.pixels[at + i], double(Pattern<uint32_t>(n, i))) << n << " " << i;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(stem + "_X4.fits"));
    // Frames take 4 MB each, so the files of one name are deleted before the next name is tried.
    for (const File &file : files) std::filesystem::remove(file.path);
  }
}

TEST_F(FitsSpool, AllWritersTakenAndStemsTooLong) {
  const TAcquisitionImageInfo info = SpoolInfo(4, 4, 2);
  // The writers come from a limited supply shared by the whole process. This test takes them until
  // none is left and has to release them all, or later FITS tests could not start.
  std::vector<TFitsFile *> taken;
  while (TFitsFile *w = AllocateFitsFile()) taken.push_back(w);
  auto control = CreateSpoolerControl<uint16_t>(5, Stem("busy").c_str(), 16, info, 0);
  EXPECT_EQ(control->Start(), kSpoolerStartNoWriter);
  EXPECT_EQ(control->GetSpooler(), nullptr);
  taken.back()->Release();
  taken.pop_back();
  // A failed Start can be repeated on the same control once a writer is free.
  EXPECT_EQ(control->Start(), 0u);
  control.reset();  // the spooler gives its writer back
  // All other writers are still held, so this call succeeds only if destroying the control
  // returned its writer.
  TFitsFile *again = AllocateFitsFile();
  EXPECT_NE(again, nullptr);
  if (again) again->Release();
  for (TFitsFile *w : taken) w->Release();

  const std::string base = Stem("");
  // Room is the longest name part that fits with ".fits". Start also requires "_X1.fits" to fit,
  // which is three characters longer, so room - 3 is the last length accepted although two small
  // frames need just one file.
  const size_t room = 259 - base.size() - std::strlen(".fits");
  struct Case {
    size_t length;
    uint32_t want;
  } cases[] = {{room - 3, 0}, {room - 2, kSpoolerStartNoName}, {room + 1, kSpoolerStartNoName}};
  for (const Case &c : cases) {
    auto named = CreateSpoolerControl<uint16_t>(5, (base + std::string(c.length, 'f')).c_str(), 16, info, 0);
    EXPECT_EQ(named->Start(), c.want) << c.length << " (the longest name is \"_X1.fits\")";
  }
}

// ---- The store set-up's step ----

using SpoolStart = test::SpoolFolder;

TEST_F(SpoolStart, MethodsBudgetsAndFailures) {
  const std::string ini = Stem("detector.ini");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // StartFileSpooler reads it.
  std::ofstream(ini) << "[System]\nMaxFileSizeMB=26\n";
  const TAcquisitionImageInfo info = SpoolInfo(52, 50, 250);
  TFileSpoolControls controls;
  struct Case {
    uint32_t method;
    const char *ini;
    uint32_t status;
    const char *firstFile;
  } cases[] = {
      {6, ini.c_str(), RC_SUCCESS, ".qmf"}, {7, nullptr, RC_SUCCESS, ".tif"}, {5, nullptr, RC_SUCCESS, ".fits"},
      {12, nullptr, RC_SUCCESS, ".fits"},   {8, nullptr, RC_FILE_OR_SETUP_ERROR, nullptr},
      {4, nullptr, RC_FILE_OR_SETUP_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    const std::string stem = Stem("m" + std::to_string(c.method));
    // A deliberately invalid, non-null start value: a failed call must overwrite it with null,
    // which an initial nullptr could not show.
    TLegacySpooler<uint16_t> *spooler = reinterpret_cast<TLegacySpooler<uint16_t> *>(1);
    EXPECT_EQ(StartFileSpooler<uint16_t>(controls, c.method, stem.c_str(), 2600, info, c.ini, &spooler), c.status);
    EXPECT_EQ(controls.wide, nullptr);
    if (!c.firstFile) {
      EXPECT_EQ(spooler, nullptr);
      // The failing methods come last and share the controls object with the earlier starts, so a
      // failure must also leave no control from a previous case behind.
      EXPECT_EQ(controls.narrow, nullptr);
      continue;
    }
    ASSERT_NE(spooler, nullptr);
    // The first file exists before any frame is saved, so a start that succeeds has already proved
    // the path writable.
    EXPECT_TRUE(std::filesystem::exists(stem + c.firstFile));
    // The budget of 26 from the ini file gives the 100 frames; the TIFF case has no ini file and
    // must fall back to 2048 MiB.
    if (c.method == 6) EXPECT_EQ(static_cast<TQmfSpooler<uint16_t> *>(spooler)->framesPerFile(), 100u);
    if (c.method == 7)
      EXPECT_EQ(static_cast<TTiffSpooler<uint16_t> *>(spooler)->framesPerFile(), TiffFramesPerFile(2048, 52, 50));
    const auto f = Frame<uint16_t>(0, 2600);
    EXPECT_TRUE(spooler->SaveImage(0, f.data(), 2600));
    std::vector<uint16_t> dest(2600);
    EXPECT_FALSE(spooler->LoadImage(0, dest.data(), 2600)) << "a file spooler gives no image back";
    spooler->Finish();
  }
  // No FITS writer free: 20027 and no control.
  std::vector<TFitsFile *> taken;
  while (TFitsFile *w = AllocateFitsFile()) taken.push_back(w);
  TLegacySpooler<uint32_t> *wide = nullptr;
  EXPECT_EQ(StartFileSpooler<uint32_t>(controls, 9, Stem("busy").c_str(), 2600, info, nullptr, &wide),
            RC_SPOOL_SETUP_ERROR);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(controls.wide, nullptr);
  for (TFitsFile *w : taken) w->Release();
  EXPECT_EQ(StartFileSpooler<uint32_t>(controls, 9, std::string(300, 'x').c_str(), 2600, info, nullptr, &wide),
            RC_SPOOL_SETUP_ERROR)
      << "a stem whose names do not fit";
}

// An abort: Finish from another thread while frames still arrive. The frames after it are refused
// and every file is complete.
TEST_F(SpoolStart, FinishWhileFramesArrive) {
  // One method for each format: 6 writes QMF, 7 TIFF and 11 FITS. At 256 pixels a frame the whole
  // series stays within the first file, so one file can be checked against the total count.
  for (uint32_t method : {6u, 7u, 11u}) {
    SCOPED_TRACE(method);
    const TAcquisitionImageInfo info = SpoolInfo(16, 16, 100000);
    const std::string stem = Stem("abort" + std::to_string(method));
    TFileSpoolControls controls;
    TLegacySpooler<uint32_t> *s = nullptr;
    ASSERT_EQ(StartFileSpooler<uint32_t>(controls, method, stem.c_str(), 256, info, nullptr, &s), RC_SUCCESS);
    std::atomic<uint32_t> accepted{0};
    std::atomic<bool> started{false};
    std::thread feeder([&] {
      const auto f = Frame<uint32_t>(1, 256);
      for (uint32_t n = 0; n < 100000; ++n) {
        if (!s->SaveImage(n, f.data(), 256)) break;
        // Frames go in without gaps, so this is both the number accepted and the next index to
        // try.
        accepted = n + 1;
        started = true;
      }
    });
    while (!started) std::this_thread::yield();
    s->Finish();
    // The feeder ends at its first refused frame. Joining it before reading the count makes that
    // count final.
    feeder.join();
    const uint32_t n = accepted;
    // Holds only if Finish takes effect before the feeder is through, which is why the series is
    // so long.
    EXPECT_LT(n, 100000u);
    const auto f = Frame<uint32_t>(1, 256);
    EXPECT_FALSE(s->SaveImage(n, f.data(), 256));
    if (method == 6) {
      const test::QmfFile q = ReadQmf(stem + ".qmf");
      // The image count must match what the file contains: a frame caught by Finish is either
      // written and counted or refused, never half of each.
      EXPECT_EQ(q.channels[0].images, s->GetNumberImages());
    } else if (method == 7) {
      EXPECT_EQ(test::ReadIfds(ReadBytes(stem + ".tif")).size(), s->GetNumberImages());
    } else {
      const test::FitsContent fits = test::ReadFits(stem + ".fits");
      ASSERT_TRUE(fits.opened);
      ASSERT_EQ(fits.axes.size(), 3u);
      EXPECT_EQ(uint32_t(fits.axes[2]), s->GetNumberImages());
    }
  }
}

}  // namespace
}  // namespace qpcam
