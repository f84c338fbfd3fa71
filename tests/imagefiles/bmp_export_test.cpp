// The bitmap export and the clipboard: geometry of every read mode from the saved image, Pillow's
// reading of the files, the header fields, the index mapping, numbered names, failures, and the
// clipboard's bitmap through the C interface.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles/bmp_export.h"
#include "platform/clipboard.h"
#include "platform/paths.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/save_fixture.h"
#include "tests/imagefiles/simulated_camera.h"
#include "tests/imagefiles/tiff_reader.h"

namespace qpcam::test {
namespace {

// Checks the bitmap writer at two levels. The first three tests hand counts and a palette straight
// to WriteBmpFiles and read the bytes back, while the SimulatedBitmaps tests acquire a series and
// go through the C calls. Expected pixels come from BmpIndex, which the header test pins to
// literal numbers. The fixture writes the ramp built here as a text file too, so both routes use
// the same colours. In the fixture's tests FreeInternalMemory has to follow the successful saves,
// because it takes away the images they read back.
TPalette RampPalette() {
  TPalette p;
  for (int i = 0; i < 256; ++i) {
    p.Rgb[i][0] = uint8_t(i);
    p.Rgb[i][1] = uint8_t(255 - i);
    p.Rgb[i][2] = uint8_t(i / 2);
  }
  return p;
}

TEST(BmpExport, EveryReadModeAndSeriesReadsBackInPillow) {
  const std::string python = DebianPython("PIL");
  const std::string dir = SaveFolder("bmp_modes");
  for (const SaveCase &c : ReadModeCases()) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.images << " images");
    const std::vector<int32_t> counts = CaseCounts(c);
    auto image = MakeSaveImage(c);
    std::vector<std::string> files;
    ASSERT_EQ(WriteBmpFiles(*image, counts.data(), counts.size(), (dir + "/shot.bmp").c_str(), RampPalette(), 0, 0, &files), RC_SUCCESS);
    ASSERT_EQ(files.size(), c.images);
    const TReadoutRegion &r = c.regions[0];
    const uint32_t width = (r.Right - r.Left + 1) / r.HBin;
    // Derived from the pixel count, not from the first region's height, so that vertical binning
    // and modes with several regions come out right too.
    const uint32_t rows = image->PixelsPerImage / width;
    // With limits of 0 and 0 the expected scale is the range of the counts themselves. That range
    // is taken from the first image alone and applied to the whole series, so a later image may
    // hold counts outside it.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (uint32_t k = 0; k < image->PixelsPerImage; ++k) lo = std::min(lo, counts[k]), hi = std::max(hi, counts[k]);
    for (uint32_t i = 0; i < c.images; ++i) {
      char number[16];
      // A series gets a three-digit number from 000 before the extension; a single image keeps the
      // name it was given.
      std::snprintf(number, sizeof number, "%03u", i);
      const std::string expectedName = dir + "/shot" + (c.images > 1 ? std::string(number) : "") + ".bmp";
      EXPECT_EQ(files[i], expectedName);
      const std::string b = ReadBytes(expectedName);
      // Bitmap rows fill up to a multiple of four bytes: a width of 1022 gives a stride of 1024,
      // and 1024 stays as it is.
      const uint32_t stride = (width + 3) & ~3u;
      // The pixels start at 1078: 54 bytes of headers and 256 palette entries of four bytes.
      ASSERT_EQ(b.size(), 1078u + stride * rows);
      EXPECT_EQ(U32(b, 18), width);
      EXPECT_EQ(U32(b, 22), rows);
      // Without a Python that has Pillow the name, size and header checks above still count; the
      // decoding below is left out.
      if (python.empty()) continue;
      const auto lines = Lines(RunCommand(python + " " + ReaderScript("bmp_read.py") + " '" + expectedName + "'"));
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[0], "SIZE " + std::to_string(width) + " " + std::to_string(rows) + " P");
      // The 26 characters cover palette entries 0 and 1 and the start of entry 2, enough to show
      // that red, green and blue come back in order.
      EXPECT_EQ(lines[1].substr(0, 26), "PALETTE 0 255 0 1 254 0 2 ");
      std::istringstream pixels(lines[2].substr(7));
      // Pillow gives the top row first; the file's first row is the picture's bottom.
      for (uint32_t y = rows; y-- > 0;)
        for (uint32_t x = 0; x < width; ++x) {
          // Reading from a stream that has run out leaves the value alone, and -1 is no index, so
          // too short an output fails here.
          int index = -1;
          pixels >> index;
          // Widening to size_t comes before the multiplication, so the offset into a long series
          // isn't computed in 32 bits.
          const int32_t v = counts[size_t{i} * image->PixelsPerImage + size_t{y} * width + x];
          ASSERT_EQ(index, BmpIndex(float(v), float(lo), float(hi))) << i << " " << x << " " << y;
        }
    }
  }
}

TEST(BmpExport, HeaderPaddingAndTheIndexMapping) {
  const std::string dir = SaveFolder("bmp_header");
  struct Case {
    int32_t right, top, hbin;
    uint32_t width, height, stride;
  };
  // The three widths need 0, 2 and 1 padding bytes. In the last, 1023 columns binned by 2 give 511
  // pixels and the odd column is dropped.
  for (const Case &k : {Case{1024, 255, 1, 1024, 255, 1024}, Case{1022, 3, 1, 1022, 3, 1024}, Case{1023, 2, 2, 511, 2, 512}}) {
    SCOPED_TRACE(k.width);
    const TReadoutRegion region{1, k.top, k.right, 1, 1, k.hbin};
    TFernoImage image(TImageRect{1, 256, 1024, 1}, 1, &region, 1, 0, false);
    std::vector<int32_t> counts(image.PixelsPerImage, 500);
    ASSERT_EQ(WriteBmpFiles(image, counts.data(), counts.size(), (dir + "/h.bmp").c_str(), RampPalette(), 0, 0), RC_SUCCESS);
    const std::string b = ReadBytes(dir + "/h.bmp");
    ASSERT_EQ(b.size(), k.stride * k.height + 1078);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(U32(b, 2), k.stride * k.height + 1078);
    EXPECT_EQ(U32(b, 10), 1078u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), k.width);
    EXPECT_EQ(U32(b, 22), k.height);
    EXPECT_EQ(U16(b, 26), 1u);
    EXPECT_EQ(U16(b, 28), 8u);
    EXPECT_EQ(U32(b, 34), k.stride * k.height);
    EXPECT_EQ(U32(b, 46), 256u);
    EXPECT_EQ(U32(b, 50), 256u);
    // Entry 7 of the ramp is red 7, green 248, blue 3, stored in the file as 03 F8 07 00. The
    // length of 4 is given because the last byte is a zero, which would otherwise end the string
    // early.
    EXPECT_EQ(std::string(b.data() + 54 + 4 * 7, 4), std::string("\x03\xF8\x07\x00", 4)) << "blue, green, red, 0";
    for (uint32_t y = 0; y < k.height; ++y) {
      EXPECT_EQ(uint8_t(b[1078 + y * k.stride]), 28) << "min = max = 500 maps to 28";
      for (uint32_t x = k.width; x < k.stride; ++x) EXPECT_EQ(uint8_t(b[1078 + y * k.stride + x]), 10) << "padding";
    }
  }
  // The lowest count in the range gets 28, the offset that the scaled value is added to.
  EXPECT_EQ(BmpIndex(100, 100, 199), 28);
  // The scale is 200 / (max - min + 1): the top of a range of 100 counts lands on 226, of 400 on 227.
  EXPECT_EQ(BmpIndex(199, 100, 199), 226);
  // 399 * 200 / 400 is 199.5, and with the offset of 28 that makes 227.5, cut to 227.
  EXPECT_EQ(BmpIndex(399, 0, 399), 227);
  // Counts outside the range get fixed indexes of their own, 10 below it and 245 above, so they
  // stay apart from the scaled values.
  EXPECT_EQ(BmpIndex(99, 100, 199), 10);
  EXPECT_EQ(BmpIndex(200, 100, 199), 245);
  // The range spans all of int32, so max - min + 1 would overflow in integers. In floating point 0
  // lies halfway: 28 + 100 = 128.
  EXPECT_EQ(BmpIndex(0, -2147483648.0f, 2147483647.0f), 128);
}

TEST(BmpExport, FilesThatCannotBeWrittenAnswerTheirCodes) {
  const std::string dir = SaveFolder("bmp_failures");
  const SaveCase c{"series", 4, ImageRegions(), 3, 3};
  const std::vector<int32_t> counts = CaseCounts(c);
  auto image = MakeSaveImage(c);
  EXPECT_EQ(WriteBmpFiles(*image, counts.data(), counts.size(), (dir + "/none/x.bmp").c_str(), RampPalette(), 0, 0), RC_P1_INVALID);
  // A file of the second image's name that is a folder stops the export there.
  std::filesystem::create_directory(dir + "/y001.bmp");
  std::vector<std::string> files;
  EXPECT_EQ(WriteBmpFiles(*image, counts.data(), counts.size(), (dir + "/y.bmp").c_str(), RampPalette(), 0, 0, &files), RC_P1_INVALID);
  // The list names finished files only, so a caller can tell how far the export got.
  EXPECT_EQ(files, std::vector<std::string>{dir + "/y000.bmp"});
  EXPECT_TRUE(Exists(dir + "/y000.bmp")) << "what was written before stays";
  EXPECT_FALSE(Exists(dir + "/y002.bmp"));
  const SaveCase one{"one", 4, ImageRegions(1, 1), 1, 1};
  const std::vector<int32_t> few = CaseCounts(one);
  // /dev/full can be opened but refuses the data, which separates a failed write from a failed
  // open. One image is used because a series would put a number into the name.
  EXPECT_EQ(WriteBmpFiles(*MakeSaveImage(one), few.data(), few.size(), "/dev/full", RampPalette(), 0, 0), RC_FILE_SAVE_ERROR);
}

// A simulated head's image of 64 x 32 pixels, a series of three. Freeing the library's image memory
// leaves nothing to read back.
struct SimulatedBitmaps : ::testing::Test {
  // The read mode, the area and the series length have to be set before the acquisition is made. A
  // failed assertion returns from here, and TearDown still runs.
  void SetUp() override {
    camera = std::make_unique<SimulatedCamera>("bitmaps");
    ASSERT_EQ(camera->result(), RC_SUCCESS);
    ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(::SetImage(1, 1, 1, 64, 1, 32), RC_SUCCESS);
    ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
    acquisition = std::make_unique<Acquisition>(3, 64 * 32);
    ASSERT_EQ(acquisition->result(), RC_SUCCESS);
    palette = SavePath("ramp.pal");
    std::ofstream out(palette);
    // One line per entry with red, green and blue, the same values as RampPalette. The stream
    // closes when this method returns, so the file is complete before a test reads it.
    for (int i = 0; i < 256; ++i) out << i << " " << 255 - i << " " << i / 2 << "\n";
  }
  void TearDown() override {
    // The reverse of SetUp's order: the acquisition goes while its camera still exists.
    acquisition.reset();
    camera.reset();
  }
  std::unique_ptr<SimulatedCamera> camera;
  std::unique_ptr<Acquisition> acquisition;
  // Path of the palette file; the C calls take a file name where WriteBmpFiles takes a TPalette.
  std::string palette;
};

TEST_F(SimulatedBitmaps, SaveAsBmpWritesOneFilePerImageOrTheReadBacksFailure) {
  EXPECT_EQ(::SaveAsBmp(nullptr, palette.c_str(), 0, 0), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsBmp("x.bmp", nullptr, 0, 0), RC_P2_INVALID);
  const std::string path = SavePath("shot.bmp");
  // Fixed limits make the expected index independent of what the simulated head delivers.
  ASSERT_EQ(::SaveAsBmp(path.c_str(), palette.c_str(), 100, 199), RC_SUCCESS);
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string b = ReadBytes(SavePath("shot00" + std::to_string(i) + ".bmp"));
    // A width of 64 needs no padding, so pixel k of an image lies at 1078 + k.
    ASSERT_EQ(b.size(), 1078u + 64 * 32);
    for (uint32_t k = 0; k < 64 * 32; ++k)
      ASSERT_EQ(uint8_t(b[1078 + k]), BmpIndex(float(acquisition->image(i + 1)[k]), 100, 199)) << i << " " << k;
  }
  ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
  const std::string other = SavePath("none.bmp");
  EXPECT_EQ(::SaveAsBmp(other.c_str(), palette.c_str(), 0, 0), RC_NO_NEW_DATA);
  EXPECT_FALSE(Exists(SavePath("none000.bmp")));
}

TEST_F(SimulatedBitmaps, TheClipboardGetsTheFirstImagesBitmapThroughAPrivateFile) {
  ASSERT_EQ(::SaveAsBmp(SavePath("first.bmp").c_str(), palette.c_str(), 0, 0), RC_SUCCESS);
  // The numbered export serves as the reference: the clipboard must hold the same bytes as the
  // series' first file.
  const std::string expected = ReadBytes(SavePath("first000.bmp"));
  ASSERT_EQ(::SaveToClipBoard(palette.c_str()), RC_SUCCESS);
  const auto data = platform::GetClipboardData(platform::CF_BITMAP);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), expected);
  // Nothing is left in the temporary folder.
  DIR *folder = opendir(platform::TempFolder().c_str());
  ASSERT_NE(folder, nullptr);
  for (dirent *e; (e = readdir(folder));) EXPECT_EQ(std::string(e->d_name).find("qpcam_clipboard"), std::string::npos) << e->d_name;
  closedir(folder);

  // Held by another thread: nothing happens.
  std::atomic<int> step{0};
  // The variable step is the handshake: 1 says the holder has the clipboard open, 2 lets it close.
  // Emptying it first means that a bitmap found afterwards could only come from the refused call.
  std::thread holder([&] {
    platform::OpenClipboard();
    platform::EmptyClipboard();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    platform::CloseClipboard();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(::SaveToClipBoard(palette.c_str()), RC_NOT_AVAILABLE);
  step = 2;
  holder.join();
  EXPECT_FALSE(platform::GetClipboardData(platform::CF_BITMAP).has_value());

  // A failed save leaves the clipboard empty, never an earlier bitmap.
  ASSERT_EQ(::SaveToClipBoard(palette.c_str()), RC_SUCCESS);
  ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
  EXPECT_EQ(::SaveToClipBoard(palette.c_str()), RC_NO_NEW_DATA);
  EXPECT_FALSE(platform::GetClipboardData(platform::CF_BITMAP).has_value());
  EXPECT_EQ(::SaveToClipBoard(nullptr), RC_P1_INVALID);
}

}  // namespace
}  // namespace qpcam::test
