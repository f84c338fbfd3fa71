// The TIFF export: pages and samples of every read mode read back by tifffile, the layout and the
// private tags read from the bytes, the comment rewrite, continuation files, failures, the exports'
// codes and two exports on two threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/format_save.h"
#include "imagefiles/tiff_export.h"
#include "imagefiles/tiff_save.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/save_fixture.h"
#include "tests/imagefiles/simulated_camera.h"
#include "tests/imagefiles/tiff_reader.h"

namespace qpcam::test {
namespace {

// Region 0 of image n (from 1) of the acquired counts as the pages hold it: the highest detector
// row first.
std::vector<int32_t> PageCounts(const SaveCase &c, const std::vector<int32_t> &acquired, uint32_t n) {
  const TReadoutRegion &r = c.regions[0];
  // The images' counts lie one after another with region 0 first in each: 2560 counts of 5 images
  // make 512 apiece, so image 3 starts at 1024.
  const size_t perImage = acquired.size() / c.images;
  const std::vector<int32_t> all(acquired.begin() + long(perImage * (n - 1)), acquired.begin() + long(perImage * (n - 1) + RegionPixels(&r, &r + 1)));
  // Sizes in binned pixels: 64 columns binned by 2 give 32. Their product must match the region's
  // pixel count, or the row copies below would run past it.
  const size_t w = (r.Right - r.Left + 1) / r.HBin, h = (r.Top - r.Bottom + 1) / r.VBin;
  std::vector<int32_t> out;
  // The index is tested before it is decremented, so the body sees h - 1 down to 0 although it is
  // unsigned, and an h of 0 copies nothing.
  for (size_t row = h; row-- > 0;) out.insert(out.end(), all.begin() + long(row * w), all.begin() + long((row + 1) * w));
  return out;
}

// Sorts the script's output lines by page number: DATA lines give samples, PAGE lines the shape
// and sample type, kept when the caller passes a map. Other lines are passed over.
std::map<int, std::vector<long>> ReadPagesWithTifffile(const std::string &python, const std::string &path,
                                                       std::map<int, std::string> *shapes = nullptr) {
  std::map<int, std::vector<long>> pages;
  for (const std::string &line : Lines(RunCommand(python + " " + ReaderScript("tiff_read.py") + " '" + path + "'"))) {
    std::istringstream in(line);
    std::string kind;
    int page = 0;
    in >> kind >> page;
    if (kind == "DATA") {
      // A page gets its key with its first sample, so one without samples is absent and shows in
      // the caller's page count.
      for (long v; in >> v;) pages[page].push_back(v);
    } else if (kind == "PAGE" && shapes) {
      std::string rest;
      std::getline(in, rest);
      (*shapes)[page] = rest;
    }
  }
  return pages;
}

// Saves each read mode as grey 8-bit (0), 16-bit (1) and palette (2) samples. The 16-bit values
// are compared as tifffile returns them and the grey ones from the file's bytes; palette pages are
// checked here by count and shape alone.
TEST(TiffExport, EveryReadModeAndTypeReadsBackInTifffile) {
  const std::string python = DebianPython("tifffile");
  if (python.empty()) GTEST_SKIP() << "no tifffile on this machine";
  const std::string dir = SaveFolder("tiff_modes");
  for (SaveCase c : ReadModeCases()) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.images << " images");
    const SimulatedSeries series(c);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    for (int32_t type : {0, 1, 2}) {
      const int32_t mode = type == 1 ? 1 : 0;
      SCOPED_TRACE(type);
      auto image = MakeSaveImage(c);
      const std::string path = dir + "/modes.tif";
      {
        // The enclosing block closes the stream, so the palette is on disk before the save reads
        // it.
        std::ofstream palette(dir + "/grey.pal");
        for (int i = 0; i < 256; ++i) palette << i << " " << 255 - i << " " << i / 2 << "\n";
      }
      ASSERT_EQ(SaveTiffImage(*image, path.c_str(), (dir + "/grey.pal").c_str(), 0, type, mode), RC_SUCCESS);
      std::map<int, std::string> shapes;
      const auto pages = ReadPagesWithTifffile(python, path, &shapes);
      ASSERT_EQ(pages.size(), c.images);
      const TReadoutRegion &r = c.regions[0];
      const long w = (r.Right - r.Left + 1) / r.HBin, h = (r.Top - r.Bottom + 1) / r.VBin;
      // The range of the exported region over all images, for the stretched types.
      double lo = 1e30, hi = -1e30;
      // All pages share one stretch; the range of image 1 alone would give wrong expected samples
      // when a later image is darker or brighter.
      for (uint32_t n = 1; n <= c.images; ++n)
        for (int32_t v : PageCounts(c, series.counts(), n)) lo = std::min<double>(lo, v), hi = std::max<double>(hi, v);
      for (uint32_t n = 1; n <= c.images; ++n) {
        const std::vector<int32_t> counts = PageCounts(c, series.counts(), n);
        const std::vector<long> &got = pages.at(int(n - 1));
        ASSERT_EQ(got.size(), counts.size());
        EXPECT_EQ(shapes.at(int(n - 1)), " " + std::to_string(h) + " " + std::to_string(w) + (type == 1 ? " uint16" : " uint8"));
        if (type != 1) continue;
        for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(got[i], std::min(counts[i], 65535)) << i;
      }
      // Grey 8-bit samples by the stretch, from the bytes of the first page.
      if (type == 0) {
        const std::string b = ReadBytes(path);
        const TiffIfd first = ReadIfds(b).at(0);
        // With one strip, StripOffsets (273) holds the offset itself; with more, it points to a
        // list whose first offset is fetched here. Samples are read straight on from there, so the
        // strips must follow each other without gaps.
        const uint32_t data = first.Find(273)->count == 1 ? first.Find(273)->value : U32(b, first.Find(273)->value);
        const std::vector<int32_t> counts = PageCounts(c, series.counts(), 1);
        for (size_t i = 0; i < counts.size(); ++i) {
          const float v = float(counts[i]);
          // With a range of 100 to 300, a count of 200 gives 100 * 1.275 = 127.5, cut to 127. The
          // lower bound is tested first, so equal bounds give 0 and never reach the division.
          const int expected = v <= lo ? 0 : v >= hi ? 255 : int((v - float(lo)) * (255.0f / float(hi - lo)));
          // The cast matters where char is signed: a sample of 200 would otherwise read as -56.
          ASSERT_EQ(uint8_t(b[data + i]), expected) << i;
        }
      }
    }
  }
}

TEST(TiffExport, PagesCommentAndPrivateTagsOfASeries) {
  const std::string dir = SaveFolder("tiff_series");
  SaveCase c{"series", 4, ImageRegions(2, 2), 5, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  struct Case {
    const char *user;
    int32_t position;
    std::string comment;
  };
  // A save of several images appends its range to the user text, or writes the range alone when
  // the text is empty. A single image keeps the text unchanged.
  const Case cases[] = {{"run 7", 0, "run 7.  Images:1-5."}, {"", 0, "Images:1-5."}, {"run 7", 3, "run 7"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.comment);
    auto image = MakeSaveImage(c);
    image->SetUserText(k.user);
    const std::string path = dir + "/series.tif";
    ASSERT_EQ(SaveTiffImage(*image, path.c_str(), "", k.position, 1, 1), RC_SUCCESS);
    const std::string b = ReadBytes(path);
    const std::vector<TiffIfd> ifds = ReadIfds(b);
    ASSERT_EQ(ifds.size(), k.position ? 1u : 5u);
    // The first page holds the 15 basic entries and the 153 private ones, 168 together; later
    // pages leave the private ones out.
    EXPECT_EQ(ifds[0].entries.size(), 168u);
    for (size_t i = 1; i < ifds.size(); ++i) EXPECT_EQ(ifds[i].entries.size(), 15u) << i;
    EXPECT_EQ(ifds.back().next, 0u);
    for (const TiffIfd &ifd : ifds) {
      EXPECT_EQ(ifd.offset % 2, 0u);
      // Starting at 0 and comparing strictly also catches a repeated tag, not just a wrong order.
      uint16_t previous = 0;
      for (const TiffEntry &e : ifd.entries) {
        EXPECT_GT(e.tag, previous) << "ascending tags";
        previous = e.tag;
      }
      // These values are offsets to texts, fractions and samples, and each must start on an even
      // byte.
      for (uint16_t tag : {270, 273, 282, 283, 305, 306}) EXPECT_EQ(ifd.Find(tag)->value % 2, 0u) << tag;
      EXPECT_EQ(TiffText(b, *ifd.Find(270)), "Nivra TARSK");
      EXPECT_EQ(TiffText(b, *ifd.Find(305)), "Nivra Technology");
      // The first 11 characters are the date and a space; the time is taken from the file itself,
      // so any time of day passes.
      EXPECT_EQ(TiffText(b, *ifd.Find(306)), "2021:03:05 " + std::string(TiffText(b, *ifd.Find(306))).substr(11));
      EXPECT_EQ(ifd.Find(278)->value, 16u) << "one strip of the whole image";
      // A resolution is a numerator and a denominator of four bytes each, here 96 / 2 = 48.
      EXPECT_EQ(U32(b, ifd.Find(282)->value), 96u);
      EXPECT_EQ(U32(b, ifd.Find(282)->value + 4), 2u) << "96 dpi over the binning";
    }
    const TiffEntry *text = ifds[0].Find(4949);
    EXPECT_EQ(TiffText(b, *text), k.comment);
    // The count includes the closing NUL: "run 7.  Images:1-5." has 19 characters and a count of
    // 20. Tag 4950 repeats that length as a double.
    EXPECT_EQ(text->count, k.comment.size() + 1);
    EXPECT_EQ(F64(b, ifds[0].Find(4950)->value), double(k.comment.size() + 1));
    const uint32_t page = ifds[0].Find(273)->value;
    const std::vector<int32_t> counts = PageCounts(c, series.counts(), k.position ? uint32_t(k.position) : 1);
    for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(U16(b, page + 2 * i), counts[i]) << i;
  }
}

TEST(TiffExport, PrivateTagsCarryTheImageHeader) {
  const std::string dir = SaveFolder("tiff_tags");
  SaveCase c{"fvb", 0, FvbRegions(2), 1, 1};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  auto image = MakeSaveImage(c);
  // Three thresholds are set but two are declared, so the third must come out as 0 and not as 33.
  image->NumberPhotonCountingThresholds = 2;
  image->PhotonCountingThresholds[0] = 11.5f;
  image->PhotonCountingThresholds[1] = 22.5f;
  image->PhotonCountingThresholds[2] = 33.0f;
  image->PackedVersion = (4u << 24) | (32u << 16) | (10u << 8) | 11u;
  image->Shutter.ShutterType = 0xFE;
  // Too large for 32 bits yet below 2^53, so a double holds it exactly and a cut on the way would
  // show.
  image->DDG.OutputDelay[1] = 12345678901234ull;
  // Above 32767, so passing it through a signed 16-bit value would show as a wrong number.
  image->Serial = 40000;
  CopyText(image->FullSerialNumber, "X-40000");
  const std::string path = dir + "/tags.tif";
  ASSERT_EQ(SaveTiffImage(*image, path.c_str(), "", 0, 0, 0), RC_SUCCESS);
  const std::string b = ReadBytes(path);
  const TiffIfd ifd = ReadIfds(b).at(0);
  size_t count = 0;
  const TTiffTagType *types = TiffPrivateTagTypes(count);
  ASSERT_EQ(count, 153u);
  for (size_t i = 0; i < count; ++i) {
    const TiffEntry *e = ifd.Find(types[i].Tag);
    ASSERT_NE(e, nullptr) << types[i].Tag;
    EXPECT_EQ(e->type, types[i].Type) << types[i].Tag;
    if (e->type == 12) {
      EXPECT_EQ(e->count, 1u);
    }
  }
  EXPECT_EQ(TiffText(b, *ifd.Find(4864)), "old qmf");
  EXPECT_EQ(ifd.Find(4865)->value, 18u);
  EXPECT_EQ(F32(b, ifd.entries[0].value), F32(b, ifd.entries[0].value));
  // A FLOAT fits in its entry, so its bits are read in place: an IFD at 8 has the value of its
  // fourth entry at 8 + 2 + 36 + 8 = 54. The tag must be present, or the position falls behind the
  // last entry.
  auto floatOf = [&](uint16_t tag) { return F32(b, size_t(std::find_if(ifd.entries.begin(), ifd.entries.end(), [&](const TiffEntry &e) { return e.tag == tag; }) - ifd.entries.begin()) * 12 + ifd.offset + 2 + 8); };
  // A DOUBLE takes eight bytes, too many for the entry, whose value is then an offset.
  auto doubleOf = [&](uint16_t tag) { return F64(b, ifd.Find(tag)->value); };
  EXPECT_EQ(floatOf(4876), 0.25f);
  EXPECT_EQ(floatOf(4869), -60.5f);
  EXPECT_EQ(floatOf(4959), 11.5f);
  EXPECT_EQ(floatOf(4960), 22.5f);
  EXPECT_EQ(floatOf(4961), 0.0f) << "thresholds beyond the count are 0";
  EXPECT_EQ(floatOf(4962), 0.0f);
  EXPECT_EQ(doubleOf(4908), 40000.0);
  EXPECT_EQ(doubleOf(4890), 1.0);
  EXPECT_EQ(doubleOf(4992), 12345678901234.0);
  EXPECT_EQ(ifd.Find(4917)->value, 0xFFFFFFFEu) << "the shutter byte itself, sign-extended";
  EXPECT_EQ(TiffText(b, *ifd.Find(4966)), "4.32.10.11");
  EXPECT_EQ(TiffText(b, *ifd.Find(4914)), "SIMhead");
  EXPECT_EQ(TiffText(b, *ifd.Find(5049)), "X-40000");
  EXPECT_EQ(ifd.Find(4949)->count, 1u) << "an empty user text is its NUL";
  EXPECT_EQ(doubleOf(4950), 1.0);
  EXPECT_EQ(ifd.Find(5033)->count, 1u);
  EXPECT_EQ(ifd.Find(5039)->count, 1u);
  // Texts of up to four bytes are the entries' own values, as every TIFF reader takes them.
  for (uint16_t tag : {4935, 4949, 5033, 5039}) {
    SCOPED_TRACE(tag);
    ASSERT_EQ(ifd.Find(tag)->count, 1u);
    EXPECT_EQ(ifd.Find(tag)->value, 0u) << "the NUL, in the entry";
  }
  EXPECT_EQ(ifd.Find(5027)->value, 1u);
  EXPECT_EQ(ifd.Find(5028)->value, 1024u) << "the sensor's width";
  // Full vertical binning: one strip of one row, stored in the entries themselves.
  EXPECT_EQ(ifd.Find(278)->value, 1u);
  EXPECT_EQ(ifd.Find(273)->count, 1u);
  EXPECT_EQ(ifd.Find(279)->value, 512u) << "1024 columns binned by 2";
  // The LONG copies in the block: 4967 .. 4973 follow the version text.
  const TiffEntry *version = ifd.Find(4966);
  // Skips the version's 11 bytes and one LONG, so this is the second copy.
  EXPECT_EQ(U32(b, version->value + version->count + 4 * 1), 0u);
  int code = -1;
  const std::string dump = RunCommand("tiffdump '" + path + "' 2>&1", &code);
  // The shell answers 127 when the tool is not installed, and the dump goes unchecked there.
  if (code != 127) {
    EXPECT_EQ(code, 0) << dump;
    EXPECT_NE(dump.find("4966 (0x1366) ASCII (2) 11<4.32.10.11\\0>"), std::string::npos) << dump;
    for (const char *entry : {"4935 (0x1347) ASCII (2) 1<\\0>", "5033 (0x13a9) ASCII (2) 1<\\0>",
                              "5039 (0x13af) ASCII (2) 1<\\0>"})
      EXPECT_NE(dump.find(entry), std::string::npos) << entry << " in\n" << dump;
  }
  // Without any version: "Unknown".
  image->PackedVersion = 0;
  ASSERT_EQ(SaveTiffImage(*image, path.c_str(), "", 0, 0, 0), RC_SUCCESS);
  const std::string again = ReadBytes(path);
  EXPECT_EQ(TiffText(again, *ReadIfds(again).at(0).Find(4966)), "Unknown");
}

TEST(TiffExport, PaletteColourMapAndTheStretchOfEqualValues) {
  const std::string dir = SaveFolder("tiff_palette");
  // Every column of the image dead: all its pixels read 0.
  SaveCase c{"image", 4, ImageRegions(2, 2), 1, 1};
  std::string dead = "DeadColumns = 1";
  for (int x = 2; x <= 64; ++x) dead += "," + std::to_string(x);
  const SimulatedSeries series(c, dead + "\n");
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // With all 512 counts equal, the stretch has a range of zero width, the case under test.
  ASSERT_EQ(series.counts(), std::vector<int32_t>(32 * 16, 0));
  {
    // Ten lines for 256 entries, with reds of 300 and up that do not fit in eight bits.
    std::ofstream palette(dir + "/short.pal");
    for (int i = 0; i < 10; ++i) palette << 300 + i << " " << i << " " << 2 * i << "\n";
  }
  for (int32_t type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    auto image = MakeSaveImage(c);
    const std::string path = dir + "/p.tif";
    ASSERT_EQ(SaveTiffImage(*image, path.c_str(), (dir + "/short.pal").c_str(), 0, type, 0), RC_SUCCESS);
    const std::string b = ReadBytes(path);
    const TiffIfd ifd = ReadIfds(b).at(0);
    EXPECT_EQ(ifd.entries.size(), type == 2 ? 169u : 168u);
    const uint32_t data = ifd.Find(273)->value;
    const std::set<int> allowed = type == 0 ? std::set<int>{0, 255} : std::set<int>{type == 1 ? 0 : 28};
    for (int i = 0; i < 32 * 16; ++i) {
      const int s = type == 1 ? U16(b, data + 2 * i) : uint8_t(b[data + i]);
      ASSERT_TRUE(allowed.count(s)) << i << " " << s;
    }
    if (type != 2) continue;
    EXPECT_EQ(ifd.Find(262)->value, 3u);
    const uint32_t map = ifd.Find(320)->value;
    // The map stores 256 reds, then 256 greens, then 256 blues, so the green of entry 3 is at
    // index 259 and the blue of entry 9 at 521.
    EXPECT_EQ(ifd.Find(320)->count, 768u);
    EXPECT_EQ(U16(b, map + 2 * 3), (303 & 0xFF) << 8) << "red of entry 3, its low 8 bits in the high byte";
    EXPECT_EQ(U16(b, map + 2 * (256 + 3)), 3 << 8);
    EXPECT_EQ(U16(b, map + 2 * (512 + 9)), 18 << 8);
    for (int i = 10; i < 256; ++i) ASSERT_EQ(U16(b, map + 2 * i), 0) << "black from the first failed read on, " << i;
  }
  auto image = MakeSaveImage(c);
  // A palette that cannot be read fails the save, and no output file may be left behind.
  EXPECT_EQ(SaveTiffImage(*image, (dir + "/q.tif").c_str(), (dir + "/none.pal").c_str(), 0, 2, 0), RC_P2_INVALID);
  EXPECT_FALSE(Exists(dir + "/q.tif"));
}

TEST(TiffExport, AFullFileGoesOnInContinuationFiles) {
  const std::string dir = SaveFolder("tiff_continue");
  SaveCase c{"series", 4, ImageRegions(2, 2), 5, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> ranges;
  };
  // The ending is cut off when it is ".tif" in lower case; ".TIF" stays in the name and "_X1.tif"
  // is added behind it.
  const Case cases[] = {
      {"run.tif", {"run.tif", "run_X1.tif", "run_X2.tif"}, {"Images:1-2.", "Images:3-4.", "5"}},
      {"data.TIF", {"data.TIF", "data.TIF_X1.tif", "data.TIF_X2.tif"}, {"Images:1-2.", "Images:3-4.", "5"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    auto image = MakeSaveImage(c);
    image->SetUserText("5");
    // Room for two image blocks of 1 KiB and a little: each file takes two images.
    ASSERT_EQ(SaveTiffImage(*image, (dir + "/" + k.name).c_str(), "", 0, 1, 1, 3000), RC_SUCCESS);
    uint32_t image1 = 1;
    for (size_t f = 0; f < k.files.size(); ++f) {
      SCOPED_TRACE(k.files[f]);
      const std::string b = ReadBytes(dir + "/" + k.files[f]);
      const std::vector<TiffIfd> ifds = ReadIfds(b);
      // A third block would bring the samples to 3072 bytes, over the limit of 3000, so five
      // images split into 2, 2 and 1.
      ASSERT_EQ(ifds.size(), f < 2 ? 2u : 1u);
      EXPECT_EQ(ifds[0].entries.size(), 168u) << "every file's first page carries the tags";
      const std::string comment = TiffText(b, *ifds[0].Find(4949));
      // The last file has one image and so the bare user text; this "5" is that text, not an image
      // number.
      EXPECT_EQ(comment, f < 2 ? "5.  " + k.ranges[f] : "5");
      const std::vector<int32_t> counts = PageCounts(c, series.counts(), image1);
      EXPECT_EQ(U16(b, ifds[0].Find(273)->value + 2), counts[1]);
      image1 += uint32_t(ifds.size());
    }
    EXPECT_FALSE(Exists(dir + "/" + k.name.substr(0, k.name.find('.')) + "_X3.tif"));
  }
}

TEST(TiffExport, FilesThatCannotBeWrittenAnswerTheirCodes) {
  const std::string dir = SaveFolder("tiff_failures");
  SaveCase c{"series", 4, ImageRegions(2, 2), 5, 3};
  SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // A folder in the place of the continuation file makes its creation fail whatever the user's
  // rights.
  mkdir((dir + "/blocked_X1.tif").c_str(), 0755);
  struct Case {
    const char *name;
    std::string path;
    uint64_t limit;
    bool freed;  // the images freed before the save
    uint32_t expected;
  };
  // /dev/full opens but refuses the writes, so the failure comes as a save error and not a path
  // error. The case that frees the images has to be last, since the others need them.
  const Case cases[] = {
      {"a folder that does not exist", dir + "/none/x.tif", 0xFFFFFFFFull, false, RC_P1_INVALID},
      {"a continuation file that cannot be created", dir + "/blocked.tif", 3000, false, RC_P1_INVALID},
      {"a full disk", "/dev/full", 0xFFFFFFFFull, false, RC_FILE_SAVE_ERROR},
      {"images that cannot be read back", dir + "/y.tif", 0xFFFFFFFFull, true, RC_FILE_OR_SETUP_ERROR},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (k.freed) ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
    auto image = MakeSaveImage(c);
    EXPECT_EQ(SaveTiffImage(*image, k.path.c_str(), "", 0, 1, 1, k.limit), k.expected);
  }
  EXPECT_FALSE(Exists(dir + "/y.tif")) << "nothing is written when an image is missing";
  EXPECT_TRUE(Exists(dir + "/blocked.tif")) << "the files before stay";
  // New images, so that the positions below are judged against a series of five: 6 and -1 lie
  // outside 0 to 5.
  ASSERT_EQ(series.Acquire(), RC_SUCCESS);
  EXPECT_EQ(SaveTiffImage(*MakeSaveImage(c), (dir + "/z.tif").c_str(), "", 6, 1, 1), RC_P3_INVALID);
  EXPECT_EQ(SaveTiffImage(*MakeSaveImage(c), (dir + "/z.tif").c_str(), "", -1, 1, 1), RC_P3_INVALID);
}

TEST(TiffExport, TwoExportsOnTwoThreadsKeepTheirOwnSettings) {
  const std::string dir = SaveFolder("tiff_threads");
  SaveCase c{"series", 4, ImageRegions(2, 2), 5, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  auto raw = MakeSaveImage(c);
  auto stretched = MakeSaveImage(c);
  // Each thread writes its own element, and both are read after the joins, so no lock is needed.
  uint32_t results[2] = {};
  std::thread a([&] {
    // The exclusive or is 0 just for success, so the bits gathered over the five rounds stay 0
    // unless one fails.
    for (int i = 0; i < 5; ++i) results[0] |= SaveTiffImage(*raw, (dir + "/raw.tif").c_str(), "", 0, 1, 1) ^ RC_SUCCESS;
  });
  std::thread b([&] {
    for (int i = 0; i < 5; ++i)
      results[1] |= SaveTiffImage(*stretched, (dir + "/stretched.tif").c_str(), "", 2, 0, 0) ^ RC_SUCCESS;
  });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  const std::string r = ReadBytes(dir + "/raw.tif");
  const std::vector<TiffIfd> rawIfds = ReadIfds(r);
  ASSERT_EQ(rawIfds.size(), 5u);
  EXPECT_EQ(rawIfds[0].Find(258)->value, 16u);
  const std::vector<int32_t> counts = PageCounts(c, series.counts(), 5);
  for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(U16(r, rawIfds[4].Find(273)->value + 2 * i), counts[i]);
  const std::string s = ReadBytes(dir + "/stretched.tif");
  const std::vector<TiffIfd> stretchedIfds = ReadIfds(s);
  ASSERT_EQ(stretchedIfds.size(), 1u);
  EXPECT_EQ(stretchedIfds[0].Find(258)->value, 8u);
}

TEST(TiffExport, ExportsCheckTheirArgumentsInOrder) {
  // No camera is set up yet in this test. SaveAsTiff answers for its null arguments even so, thus
  // it checks them before the camera.
  EXPECT_EQ(::SaveAsTiffEx("x.tif", "p", 0, 0, 0), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SaveAsTiff(nullptr, "p", 0, 0), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsTiff("x.tif", nullptr, 0, 0), RC_P2_INVALID) << "even for a type without a palette";
  SimulatedCamera camera("tiff");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(1, 1, 1, 64, 1, 32), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  const Acquisition acquisition(3, 64 * 32);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  const std::string path = SavePath("series.tif");
  struct Case {
    int32_t position, type, mode;
    const char *path;
    uint32_t expected;
  };
  // Type 3 wins over a bad mode and a null path, so the type is checked first. Position 4 lies
  // beyond the three images; the last row succeeds and its file is read below.
  const Case cases[] = {{0, 3, 0, path.c_str(), RC_P4_INVALID}, {0, 0, 2, path.c_str(), RC_P5_INVALID},
                        {0, 3, 2, nullptr, RC_P4_INVALID},     {0, 0, 0, nullptr, RC_P1_INVALID},
                        {4, 0, 0, path.c_str(), RC_P3_INVALID}, {2, 1, 1, path.c_str(), RC_SUCCESS}};
  for (const Case &k : cases)
    EXPECT_EQ(::SaveAsTiffEx(k.path, "", k.position, k.type, k.mode), k.expected)
        << k.position << " " << k.type << " " << k.mode;
  const std::string b = ReadBytes(path);
  const std::vector<TiffIfd> ifds = ReadIfds(b);
  ASSERT_EQ(ifds.size(), 1u);
  const std::vector<int32_t> image2 = acquisition.image(2);
  // The highest row first.
  for (int x = 0; x < 64; ++x) ASSERT_EQ(U16(b, ifds[0].Find(273)->value + 2 * x), image2[31 * 64 + x]) << x;
  EXPECT_EQ(::SaveAsTiff(path.c_str(), "", 0, 0), RC_SUCCESS);
  EXPECT_EQ(ReadIfds(ReadBytes(path)).size(), 3u);
}

// A file with its DateTime texts blanked. Without time stamps a save dates its file by the time it
// is written, so two saves of one acquisition differ there when a second ends between them (often
// where the saves are slow, as under ThreadSanitizer).
std::string WithoutDateTimes(std::string b) {
  for (const TiffIfd &ifd : ReadIfds(b)) {
    const TiffEntry *e = ifd.Find(306);
    // Up to four bytes sit in the entry itself, where the value is no offset. The sum is taken in
    // 64 bits so that a large offset cannot wrap round and pass.
    if (e && e->count > 4 && uint64_t{e->value} + e->count <= b.size())
      std::fill_n(b.begin() + e->value, e->count, '\0');
  }
  return b;
}

// The save's frames view a block kept from save to save instead of fresh zeroed frames; the files
// must be those the fresh frames give, byte for byte but for the time they were written, in each
// sample type, also when a longer acquisition's save has left its floats in the block.
TEST(TiffSave, FramesInAKeptBlockMakeTheFileOfFreshFrames) {
  SimulatedCamera camera("tiff_kept");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(1, 1, 1, 1024, 1, 256), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  // The longer series has to come first: its save leaves more floats in the block than the second
  // needs.
  for (const int32_t images : {6, 4}) {
    ASSERT_EQ(::SetNumberKinetics(images), RC_SUCCESS);
    const Acquisition acquisition(static_cast<uint32_t>(images), 1024 * 256);
    ASSERT_EQ(acquisition.result(), RC_SUCCESS);
    for (const int32_t type : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << images << " images, type " << type);
      const std::string saved = SavePath("kept.tif"), fresh = SavePath("fresh.tif");
      ASSERT_EQ(::SaveAsTiffEx(saved.c_str(), "", 0, type, 1), RC_SUCCESS);
      std::unique_ptr<TFernoImage> image;
      ASSERT_EQ(BuildFormatSaveImage(image), RC_SUCCESS);
      ASSERT_EQ(SaveTiffImage(*image, fresh.c_str(), "", 0, type, 1), RC_SUCCESS);
      const std::string got = WithoutDateTimes(ReadBytes(saved)), want = WithoutDateTimes(ReadBytes(fresh));
      // Two empty files would compare equal, so the page count is checked before the bytes.
      ASSERT_EQ(ReadIfds(want).size(), static_cast<size_t>(images));
      // When one file is the start of the other, this ends at the shorter size, and the comparison
      // below still fails.
      size_t at = 0;
      while (at < std::min(got.size(), want.size()) && got[at] == want[at]) ++at;
      EXPECT_TRUE(got == want) << "the files differ from byte " << at << " of " << want.size();
    }
  }
}

}  // namespace
}  // namespace qpcam::test
