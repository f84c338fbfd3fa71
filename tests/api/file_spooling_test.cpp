// Spooling into image files through the C interface on the simulated USB head: FITS with each data
// type, QMF and multi-page TIFF, every file read back with a reader of its own (CFITSIO, libtiff,
// the test-side QMF reader) and every pixel checked against the head's test image; roll-overs at
// a small "MaxFileSizeMB", an abort mid-series, stems that CFITSIO would otherwise parse, a pool
// with no FITS writer free, and retrieval, which the files do not serve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "controller/micro.h"
#include "imagefiles/fits_file.h"
#include "imagefiles/fits_reader.h"
#include "imagefiles/qmf_reader.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"
#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

// The simulated head's test image: pixel (x, y) from 1 of image n from 1.
uint32_t TestPixel(uint32_t x, uint32_t y, uint32_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

std::vector<double> Expected(uint32_t n, uint32_t width, uint32_t height) {
  std::vector<double> v;
  v.reserve(size_t{width} * height);
  for (uint32_t y = 1; y <= height; ++y)
    for (uint32_t x = 1; x <= width; ++x) v.push_back(TestPixel(x, y, n));
  return v;
}

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every page of a TIFF file as libtiff reads it; empty when it does not open.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0;
  std::vector<double> pixels;
};
std::vector<TiffPage> ReadTiff(const std::string &path) {
  TIFFSetWarningHandler(nullptr);  // the writer's private tags are unknown to libtiff
  std::vector<TiffPage> pages;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  do {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    if (p.bits == 16 && p.width > 0 && TIFFScanlineSize(tif) == tmsize_t(p.width) * 2) {
      std::vector<uint16_t> row(p.width);
      for (uint32_t y = 0; y < p.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) break;
        p.pixels.insert(p.pixels.end(), row.begin(), row.end());
      }
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

class FileSpooling : public ::testing::Test {
 protected:
  void Open(uint32_t width, uint32_t height, int32_t images) {
    width_ = width;
    height_ = height;
    head_.emplace(EmHeadOptions{5, {}, "SIMhead", ""});
    ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, int32_t(width), 1, int32_t(height)), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(images), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
    folder_ = platform::TempFolder() + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(std::filesystem::create_directories(folder_));
  }
  void TearDown() override {
    head_.reset();
    std::filesystem::remove_all(folder_);
  }
  void Budget(const char *megabytes) {
    ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "MaxFileSizeMB", megabytes,
                                                     head_->controller().iniPath.c_str()));
  }
  // One series to its end.
  void Series() {
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    int32_t status = 0;
    ASSERT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t(RC_IDLE); }));
  }
  // The frames of a file, from frame `first` (from 1) on, checked pixel by pixel.
  void ExpectFits(const std::string &path, uint32_t first, uint32_t frames, int bitpix) {
    SCOPED_TRACE(path);
    const test::FitsContent fits = test::ReadFits(path);
    ASSERT_TRUE(fits.opened);
    EXPECT_EQ(fits.bitpix, bitpix);
    ASSERT_EQ(fits.axes, (std::vector<long>{long(width_), long(height_), long(frames)}));
    const size_t p = size_t{width_} * height_;
    for (uint32_t n = 0; n < frames; ++n)
      ASSERT_EQ(std::vector<double>(fits.pixels.begin() + n * p, fits.pixels.begin() + (n + 1) * p),
                Expected(first + n, width_, height_))
          << "frame " << first + n;
  }
  void ExpectQmf(const std::string &path, uint32_t first, uint32_t frames, uint32_t series) {
    SCOPED_TRACE(path);
    const test::QmfFile q = test::QmfReader(ReadBytes(path)).Read();
    const test::QmfChannel &c = q.channels[0];
    ASSERT_TRUE(c.present);
    ASSERT_EQ(c.images, frames);
    ASSERT_EQ(c.perImage, width_ * height_);
    char text[80];
    std::snprintf(text, sizeof text, "Image %u to %u in series of %u.", first, first + frames - 1, series);
    EXPECT_NE(c.userText.find(text), std::string::npos) << c.userText.substr(0, 120);
    EXPECT_NE(q.xml.find("Signals"), std::string::npos);
    const size_t p = size_t{width_} * height_;
    ASSERT_EQ(c.pixels.size(), p * frames);
    for (uint32_t n = 0; n < frames; ++n)
      ASSERT_EQ(std::vector<double>(c.pixels.begin() + n * p, c.pixels.begin() + (n + 1) * p),
                Expected(first + n, width_, height_))
          << "frame " << first + n;
  }
  void ExpectTiff(const std::string &path, uint32_t first, uint32_t frames) {
    SCOPED_TRACE(path);
    const std::vector<TiffPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), frames);
    for (uint32_t n = 0; n < frames; ++n) {
      EXPECT_EQ(pages[n].width, width_);
      EXPECT_EQ(pages[n].height, height_);
      EXPECT_EQ(pages[n].bits, 16);
      ASSERT_EQ(pages[n].pixels, Expected(first + n, width_, height_)) << "page " << n;
    }
  }

  std::optional<SimulatedEmHead> head_;
  uint32_t width_ = 0, height_ = 0;
  std::string folder_;
};

constexpr int32_t kImages = 5;

TEST_F(FileSpooling, EveryFileMethodWritesTheSeriesAndRetrievalAnswersNoData) {
  Open(24, 10, kImages);
  struct Case {
    int32_t method;
    const char *stem;
    const char *file;
    int bitpix;  // FITS only
  } cases[] = {
      {5, "fits16", "fits16.fits", 16},  {9, "fits32", "fits32.fits", 32},   {10, "signed16", "signed16.fits", 16},
      {11, "signed32", "signed32.fits", 32}, {12, "float", "float.fits", -32}, {6, "run", "run.qmf", 0},
      {7, "pages", "pages.tif", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << c.method);
    ASSERT_EQ(SetSpool(1, c.method, (folder_ + "/" + c.stem).c_str()), RC_SUCCESS);
    Series();
    const std::string path = folder_ + "/" + c.file;
    if (c.method == 6)
      ExpectQmf(path, 1, kImages, kImages);
    else if (c.method == 7)
      ExpectTiff(path, 1, kImages);
    else
      ExpectFits(path, 1, kImages, c.bitpix);
    // The files hold the series; the library does not read them back.
    std::vector<int32_t> data(size_t{width_} * height_ * kImages);
    EXPECT_EQ(GetAcquiredData(data.data(), uint32_t(data.size())), RC_NO_NEW_DATA);
    int32_t first = 0, last = 0;
    EXPECT_EQ(GetImages(1, 1, data.data(), width_ * height_, &first, &last), RC_NO_NEW_DATA);
    // The newest image still comes from the ring: the series' last, or one of the exposures the
    // head added to fill its last transfer (the test image repeats every 200 images).
    EXPECT_EQ(GetMostRecentImage(data.data(), width_ * height_), RC_SUCCESS);
    const std::vector<double> newest(data.begin(), data.begin() + width_ * height_);
    bool headImage = false;
    for (uint32_t n = kImages; n < kImages + 200; ++n) headImage = headImage || newest == Expected(n, width_, height_);
    EXPECT_TRUE(headImage) << "the newest image begins " << newest[0] << ", " << newest[1];
  }
}

TEST_F(FileSpooling, QmfAndTiffRollOverAtTheirFileSize) {
  // 512 x 256 frames: 27 MiB leaves QMF room for 3 frames a file, 1 MiB TIFF room for 3 pages.
  Open(512, 256, 8);
  Budget("27");
  ASSERT_EQ(SetSpool(1, 6, (folder_ + "/q").c_str()), RC_SUCCESS);
  Series();
  ExpectQmf(folder_ + "/q.qmf", 1, 3, 8);
  ExpectQmf(folder_ + "/q_X2.qmf", 4, 3, 8);
  ExpectQmf(folder_ + "/q_X3.qmf", 7, 2, 8);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/q_X4.qmf"));

  Budget("1");
  ASSERT_EQ(SetSpool(1, 7, (folder_ + "/t").c_str()), RC_SUCCESS);
  Series();
  ExpectTiff(folder_ + "/t.tif", 1, 3);
  ExpectTiff(folder_ + "/t_X2.tif", 4, 3);
  ExpectTiff(folder_ + "/t_X3.tif", 7, 2);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/t_X4.tif"));
}

TEST_F(FileSpooling, AnAbortMidSeriesCompletesTheFiles) {
  Open(24, 10, 100000);
  for (int32_t method : {5, 6, 7}) {
    SCOPED_TRACE(::testing::Message() << "method " << method);
    const std::string stem = folder_ + "/abort" + std::to_string(method);
    ASSERT_EQ(SetSpool(1, method, stem.c_str()), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    int32_t progress = 0;
    ASSERT_TRUE(testing::WaitFor([&] { return GetSpoolProgress(&progress) == RC_SUCCESS && progress >= 10; }));
    ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
    // What reached the file before the abort is there whole, from the first frame on.
    if (method == 5) {
      const test::FitsContent fits = test::ReadFits(stem + ".fits");
      ASSERT_TRUE(fits.opened);
      ASSERT_EQ(fits.axes.size(), 3u);
      EXPECT_GE(fits.axes[2], 10);
      ExpectFits(stem + ".fits", 1, uint32_t(fits.axes[2]), 16);
    } else if (method == 6) {
      const test::QmfFile q = test::QmfReader(ReadBytes(stem + ".qmf")).Read();
      ASSERT_TRUE(q.channels[0].present);
      EXPECT_GE(q.channels[0].images, 10u);
      ExpectQmf(stem + ".qmf", 1, q.channels[0].images, 100000);
    } else {
      const size_t pages = ReadTiff(stem + ".tif").size();
      EXPECT_GE(pages, 10u);
      ExpectTiff(stem + ".tif", 1, uint32_t(pages));
    }
  }
}

TEST_F(FileSpooling, StemsReachTheFilesAsTheyAreAndAFullPoolFailsThePrepare) {
  Open(24, 10, 3);
  for (const char *stem : {"a[1]", "b(2)", "!c"}) {
    SCOPED_TRACE(stem);
    ASSERT_EQ(SetSpool(1, 9, (folder_ + "/" + stem).c_str()), RC_SUCCESS);
    Series();
    ExpectFits(folder_ + "/" + stem + ".fits", 1, 3, 32);
  }
  // A stem whose roll-over names would not fit a path is refused, never cut.
  const std::string longStem = folder_ + "/" + std::string(259 - folder_.size() - 6, 'n');
  ASSERT_EQ(SetSpool(1, 6, longStem.c_str()), RC_SUCCESS);
  EXPECT_EQ(StartAcquisition(), RC_SPOOL_SETUP_ERROR);

  std::vector<TFitsFile *> taken;
  while (TFitsFile *w = AllocateFitsFile()) taken.push_back(w);
  ASSERT_EQ(SetSpool(1, 5, (folder_ + "/busy").c_str()), RC_SUCCESS);
  EXPECT_EQ(StartAcquisition(), RC_SPOOL_SETUP_ERROR);
  for (TFitsFile *w : taken) w->Release();
  Series();
  ExpectFits(folder_ + "/busy.fits", 1, 3, 16);
}

}  // namespace
}  // namespace qpcam
