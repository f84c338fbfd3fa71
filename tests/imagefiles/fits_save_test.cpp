// The FITS save: every read mode and series read back by CFITSIO and by astropy, the conversions,
// the failures and the export on a demo camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagefiles/fits_cards.h"
#include "imagefiles/fits_file.h"
#include "imagefiles/fits_save.h"
#include "imagefiles/pixel_convert.h"
#include "tests/imagefiles/fits_reader.h"
#include "tests/imagefiles/format_fixture.h"
#include "tests/imagefiles/save_fixture.h"
#include "tests/imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

// The axes a save writes for a case: one-dimensional read modes give a row per image, the others a
// plane per image.
std::vector<long> ExpectedAxes(const SaveCase &c) {
  // Bounds are inclusive, hence the + 1: columns 1 to 64 binned by 2 give a width of 32. The first
  // region's width stands for all of them. FITS lists the fastest-running axis first, so width
  // leads and the image count comes last.
  const TReadoutRegion &r = c.regions[0];
  const long width = (r.Right - r.Left + 1) / r.HBin;
  const bool series = c.images > 1;
  if (c.readMode == 0 || c.readMode == 3) return series ? std::vector<long>{width, long(c.images)} : std::vector<long>{width};
  long height = 0;
  if (c.readMode == 4) {
    height = (r.Top - r.Bottom + 1) / r.VBin;
  } else {
    // Tracks are stacked into one plane, each adding its own binned rows: three tracks of 10 rows
    // with a vertical binning of 5 give a height of 6.
    for (const TReadoutRegion &t : c.regions) height += (t.Top - t.Bottom + 1) / t.VBin;
  }
  return series ? std::vector<long>{width, height, long(c.images)} : std::vector<long>{width, height};
}

// Acquires each case once and saves it five times, once per pixel type, always to the same path,
// so every save after the first must also replace an existing file. The acquired counts are the
// reference for both readers.
TEST(FitsSave, EveryReadModeAndSeriesReadsBackEveryPixelInCfitsioAndAstropy) {
  const std::string dir = SaveFolder("fits_save_modes");
  const std::string python = DebianPython("astropy");
  for (SaveCase c : ReadModeCases()) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.images << " images");
    const SimulatedSeries series(c);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    const std::vector<int32_t> &counts = series.counts();
    for (int32_t type : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(type);
      auto image = MakeSaveImage(c);
      const std::string path = dir + "/save.fits";
      ASSERT_EQ(SaveFitsImage(*image, path.c_str(), type, TFormatSaveCamera{}), RC_SUCCESS);
      const FitsContent fits = ReadFits(path);
      ASSERT_TRUE(fits.opened);
      EXPECT_EQ(fits.axes, ExpectedAxes(c));
      // Asserted before the loop, which indexes the file's pixels by the position in counts.
      ASSERT_EQ(fits.pixels.size(), counts.size());
      // A full vertical binning of the sensor saturates; signed 16-bit holds it at its top.
      for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(fits.pixels[i], type == 2 ? std::min(counts[i], 32767) : counts[i]) << i;
      EXPECT_EQ(fits.Value("READMODE"), std::string(FitsReadModeName(c.readMode)));
      EXPECT_EQ(fits.Value("SERNO"), "12345");
      EXPECT_EQ(fits.Value("HEAD"), "SIMhead");
      EXPECT_EQ(fits.Value("EXPOSURE"), "0.25");
      // The kinetic cards are looked at just for a series; for a single image this test makes no
      // demand on them.
      if (c.images > 1) {
        EXPECT_EQ(fits.Value("NUMKIN"), "5");
        EXPECT_EQ(fits.Value("KCT"), "0.5");
      }
      // Without an interpreter that has astropy the test still passes on the CFITSIO checks alone.
      // One type per case keeps it to a single script run.
      if (python.empty() || type != 4) continue;
      // An independent reader: astropy's header and data.
      const auto lines = Lines(RunCommand(python + " " + ReaderScript("fits_read.py") + " '" + path + "'"));
      ASSERT_FALSE(lines.empty());
      std::string shape;
      // astropy reports the numpy shape, slowest axis first, so the FITS axes are walked
      // backwards: 32, 16, 5 becomes "5 16 32".
      for (auto a = fits.axes.rbegin(); a != fits.axes.rend(); ++a) shape += (shape.empty() ? "" : " ") + std::to_string(*a);
      EXPECT_EQ(lines[0], "HDU 0 PRIMARY " + shape);
      std::string data;
      for (const std::string &line : lines)
        if (line.rfind("DATA ", 0) == 0) data = line.substr(5);
      std::istringstream values(data);
      size_t i = 0;
      // at() throws if the script printed more values than were acquired; the check after the loop
      // catches too few.
      for (double v; values >> v; ++i) ASSERT_EQ(v, counts.at(i)) << i;
      EXPECT_EQ(i, counts.size());
    }
  }
}

// Checks the bounds twice: through a whole save and read-back for counts a head can deliver, then
// by calling the conversion functions directly for values it cannot.
TEST(FitsSave, ValuesAreHeldAtEachTypesBounds) {
  const std::string dir = SaveFolder("fits_save_bounds");
  // A row of six pixels: a saturated hot pixel, a dead column, a hot pixel beyond the signed 16-bit
  // range and three of the test image.
  SaveCase one{"six pixels", 4, {{1, 1, 6, 1, 1, 1}}, 1, 1};
  const SimulatedSeries series(one, "HotPixel1 = 1, 1, 65535\nHotPixel2 = 3, 1, 40000\nDeadColumns = 2\n");
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // Pins the simulated input first, so that a later mismatch points at the save and not at the
  // simulator.
  ASSERT_EQ(series.counts(), (std::vector<int32_t>{65535, 0, 40000, 111, 112, 113}));
  struct Case {
    int32_t type;
    std::vector<double> read;
  };
  // Only type 2 changes anything. 40000 must be held at 32767, where plain wrapping to signed 16
  // bits would give -25536, and 65535 would turn into -1.
  const Case cases[] = {
      {0, {65535, 0, 40000, 111, 112, 113}},
      {1, {65535, 0, 40000, 111, 112, 113}},
      {2, {32767, 0, 32767, 111, 112, 113}},
      {3, {65535, 0, 40000, 111, 112, 113}},
      {4, {65535, 0, 40000, 111, 112, 113}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    auto image = MakeSaveImage(one);
    const std::string path = dir + "/bounds.fits";
    ASSERT_EQ(SaveFitsImage(*image, path.c_str(), c.type, TFormatSaveCamera{}), RC_SUCCESS);
    EXPECT_EQ(ReadFits(path).pixels, c.read);
  }
  // Beyond what a head delivers (negative counts, 2^31), the conversions the save uses.
  EXPECT_EQ(SaturateToU16(70000.6), 65535);
  // The fraction is cut off, not rounded, so 65534.9 stays below the upper bound.
  EXPECT_EQ(SaturateToU16(65534.9), 65534);
  EXPECT_EQ(SaturateToU16(std::nan("")), 0);
  EXPECT_EQ(SaturateToI16(-1e9), -32768);
  EXPECT_EQ(SaturateToI32(std::nan("")), 0);
  EXPECT_EQ(SaturateToU32(-0.5), 0u);
}

TEST(FitsSave, FailuresWriteNoFileAndAnswerTheirCodes) {
  const std::string dir = SaveFolder("fits_save_failures");
  // The state of the acquired data when the save runs: present, freed beforehand, or described by
  // the image with one row more than was acquired.
  enum ReadBack { kAcquired, kFreed, kOtherSize };
  struct Case {
    const char *name;
    std::string path;
    int32_t type;
    ReadBack readBack;
    uint32_t regions;
    uint8_t readMode;
    uint32_t expected;
    // Whether the path exists afterwards. It is true for a successful save and also for the
    // device, which a failed save must not delete while clearing up.
    bool fileRemains;
  };
  const Case cases[] = {
      {"nothing to read back", dir + "/a.fits", 4, kFreed, 1, 4, RC_NO_NEW_DATA, false},
      {"a read-back of the wrong size", dir + "/b.fits", 0, kOtherSize, 1, 4, RC_P2_INVALID, false},
      {"type 5", dir + "/c.fits", 5, kAcquired, 1, 4, RC_P1_INVALID, false},
      {"read mode 5", dir + "/d.fits", 0, kAcquired, 1, 5, RC_P1_INVALID, false},
      {"a folder that does not exist", dir + "/none/e.fits", 0, kAcquired, 1, 4, RC_P1_INVALID, false},
      {"an empty title", "", 0, kAcquired, 1, 0, RC_P1_INVALID, false},
      {"a device in place of the file", "/dev/full", 4, kAcquired, 1, 0, RC_P1_INVALID, true},
      {"50 random tracks", dir + "/f.fits", 0, kAcquired, 50, 2, RC_P1_INVALID, false},
      {"49 random tracks", dir + "/g.fits", 0, kAcquired, 49, 2, RC_SUCCESS, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TReadoutRegion> regions;
    // One-row tracks of 8 pixels on the odd rows 1, 3, 5 and so on, so they never overlap. The
    // 49th lies on row 97.
    for (uint32_t i = 0; i < c.regions; ++i) regions.push_back({1, int32_t(2 * i + 1), 8, int32_t(2 * i + 1), 1, 1});
    // A read mode the camera does not have is given to the save on an image acquired in image mode.
    SaveCase sc{c.name, c.readMode > 4 ? uint8_t{4} : c.readMode, regions, 1, 1};
    const SimulatedSeries series(sc);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    if (c.readBack == kFreed) ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
    // Changed after the acquisition, so the image now claims 2 rows of 8 pixels, 16 in all, while
    // 8 were acquired.
    if (c.readBack == kOtherSize) sc.regions[0].Top += 1;
    auto image = MakeSaveImage(sc);
    image->ReadPattern = c.readMode;
    EXPECT_EQ(SaveFitsImage(*image, c.path.c_str(), c.type, TFormatSaveCamera{}), c.expected);
    EXPECT_EQ(Exists(c.path), c.fileRemains);
    if (c.regions == 49) {
      const FitsContent fits = ReadFits(c.path);
      EXPECT_EQ(fits.Value("NTRACKS"), "49");
      // The tracks' rows in order, spread over texts of at most 68 characters.
      std::string all, expected;
      // Asks for more keys than are needed: an absent one reads as empty and adds nothing to the
      // joined text.
      for (int t = 0; t < 10; ++t) {
        const std::string text = fits.Value("RNDTRK_" + std::to_string(t));
        EXPECT_LE(text.size(), 68u) << t;
        all += text;
      }
      for (uint32_t i = 0; i < 49; ++i) expected += std::to_string(2 * i + 1) + "," + std::to_string(2 * i + 1) + "@";
      EXPECT_EQ(all, expected);
      // The 5 tracks on rows below 10 take 4 characters each and the other 44 take 6, which makes
      // 284. Four texts of 68 hold only 272, so a fifth is needed.
      EXPECT_FALSE(fits.Value("RNDTRK_4").empty());
    }
  }
  // The device is still there.
  EXPECT_TRUE(Exists("/dev/full"));
}

// Empties the writer pool, then leaves exactly one writer free. With no spare to hide behind, a
// save that kept its writer would make the next save fail with RC_P1_INVALID.
TEST(FitsSave, NoFreeWriterAnswers20066AndTheWriterIsAlwaysGivenBack) {
  const std::string dir = SaveFolder("fits_save_pool");
  SaveCase c{"fvb", 0, FvbRegions(), 1, 1};
  SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // Collects writers until the pool answers null. They have to be released by hand at the end.
  std::vector<TFitsFile *> taken;
  while (TFitsFile *w = AllocateFitsFile()) taken.push_back(w);
  EXPECT_EQ(SaveFitsImage(*MakeSaveImage(c), (dir + "/p.fits").c_str(), 0, TFormatSaveCamera{}), RC_P1_INVALID);
  EXPECT_FALSE(Exists(dir + "/p.fits"));
  taken.back()->Release();
  taken.pop_back();
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(SaveFitsImage(*MakeSaveImage(c), (dir + "/p.fits").c_str(), 0, TFormatSaveCamera{}), RC_SUCCESS)
        << "the one free writer serves every save in turn";
  // The failing path is tested as well: after this refused save, the one that follows the new
  // acquisition succeeds only if the writer is free again.
  ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
  EXPECT_EQ(SaveFitsImage(*MakeSaveImage(c), (dir + "/p.fits").c_str(), 0, TFormatSaveCamera{}), RC_NO_NEW_DATA);
  ASSERT_EQ(series.Acquire(), RC_SUCCESS);
  EXPECT_EQ(SaveFitsImage(*MakeSaveImage(c), (dir + "/p.fits").c_str(), 0, TFormatSaveCamera{}), RC_SUCCESS);
  // Later tests in the same process draw on this pool, and one of them expects to be handed its
  // first writer.
  for (TFitsFile *w : taken) w->Release();
}

// The image carries the same gate data in each case, so the camera's type code and system type
// alone decide which gate cards are written.
TEST(FitsSave, GateCardsOnlyForTheUsbIntensifiedHeadAndNeverFromAPreviousUser) {
  const std::string dir = SaveFolder("fits_save_gate");
  SaveCase c{"image", 4, ImageRegions(), 1, 1};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  // A previous user left its gate record behind in the writer that the next save takes.
  TFitsFile *previous = AllocateFitsFile();
  previous->GateRecord.Valid = 1;
  previous->GateRecord.GateMode = 2;
  previous->Release();
  struct Case {
    uint32_t typeCode, systemType;
    bool group, gated;
  };
  // The first camera gets no gate cards, the second just GATEWID, and the third the whole group.
  for (const Case &k : {Case{0, 1, false, false}, Case{4, 5, false, true}, Case{15, 5, true, true}}) {
    SCOPED_TRACE(k.typeCode);
    auto image = MakeSaveImage(c);
    // The two widths differ on purpose: 2500 or 7777 in the file tells whether GATEWID came from
    // the image's own field or from its DDG record.
    image->GateWidth = 2500.0f;
    image->DDG.Valid = 1;
    image->DDG.GateWidth = 7777;
    image->DDG.GateMode = 5;
    const std::string path = dir + "/gate.fits";
    // The camera takes the system type first and the type code second, the reverse of Case's
    // order.
    ASSERT_EQ(SaveFitsImage(*image, path.c_str(), 4, TFormatSaveCamera{k.systemType, k.typeCode}), RC_SUCCESS);
    const FitsContent fits = ReadFits(path);
    // Where no group is expected, this also shows that the record left in the writer did not leak
    // into the file.
    EXPECT_EQ(fits.Has("GATEMODE"), k.group);
    EXPECT_EQ(fits.Has("GATEWID"), k.gated);
    if (k.group) {
      EXPECT_EQ(fits.Value("GATEWID"), "7777");
      EXPECT_EQ(fits.Value("GATEMODE"), "5");
    } else if (k.gated) {
      EXPECT_EQ(fits.Value("GATEWID"), "2500");
    }
    EXPECT_EQ(fits.Value("OPERATN"), std::to_string(k.systemType));
  }
}

// The IRIG table from a camera's frame metadata is checked on a simulated head (frame_metadata_test).
TEST(FitsSave, TheRayleighWavelengthReachesTheFileAndNoCameraGivesNoIrigTable) {
  const std::string dir = SaveFolder("fits_save_irig");
  SaveCase c{"series", 4, ImageRegions(), 3, 3};
  const SimulatedSeries series(c);
  ASSERT_EQ(series.result(), RC_SUCCESS);
  auto image = MakeSaveImage(c);
  // 532.25 is exact in binary, so the float prints back as the same text with no rounding digits.
  image->RayleighWaveLength = 532.25f;
  const std::string path = dir + "/irig.fits";
  ASSERT_EQ(SaveFitsImage(*image, path.c_str(), 0, TFormatSaveCamera{}), RC_SUCCESS);
  const FitsContent fits = ReadFits(path);
  EXPECT_EQ(fits.Value("RAYWAVE"), "532.25");
  EXPECT_TRUE(fits.extensions.empty()) << "no time stamps, no table";
}

// Goes through the exported functions from start to end, and the order matters: each expected code
// depends on the state the camera is in by then, from not initialized through acquired and
// acquiring to freed.
TEST(FitsSaveExport, SavesASimulatedHeadsSeriesThroughTheCInterface) {
  // Has to come before the SimulatedCamera is constructed, as it tests the answer without one.
  EXPECT_EQ(::SaveAsFITS("x.fits", 0), RC_NOT_INITIALIZED) << "no camera yet";
  SimulatedCamera camera("fits");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  // Binning 2 by 2 over 64 columns and 32 rows gives 32 by 16, so each image has the 512 pixels
  // used below.
  ASSERT_EQ(::SetImage(2, 2, 1, 64, 1, 32), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(5), RC_SUCCESS);
  const Acquisition acquisition(5, 32 * 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  // Images are ready at this point, so the refusal can only be due to the null path.
  EXPECT_EQ(::SaveAsFITS(nullptr, 0), RC_P1_INVALID);
  const std::string path = SavePath("series.fits");
  ASSERT_EQ(::SaveAsFITS(path.c_str(), 0), RC_SUCCESS);
  const FitsContent fits = ReadFits(path);
  EXPECT_EQ(fits.axes, (std::vector<long>{32, 16, 5}));
  ASSERT_EQ(fits.pixels.size(), 5u * 512u);
  // Images are numbered from 1 but lie in the file from offset 0: image 3 starts at pixel 1024.
  for (uint32_t n = 1; n <= 5; ++n)
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(fits.pixels[(n - 1) * 512 + i], acquisition.image(n)[i]) << n << " " << i;
  EXPECT_EQ(fits.Value("ACQMODE"), "Kinetics");
  EXPECT_EQ(fits.Value("HBIN"), "2");
  // While a run till abort acquires, and after its images were freed.
  ASSERT_EQ(::SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(::StartAcquisition(), RC_SUCCESS);
  EXPECT_EQ(::SaveAsFITS(path.c_str(), 0), RC_ACQUIRING);
  // The run is stopped before its images are freed, so the last save meets an idle camera with no
  // data and answers RC_NO_NEW_DATA instead of RC_ACQUIRING.
  ASSERT_EQ(::AbortAcquisition(), RC_SUCCESS);
  ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS);
  // A fresh name is needed, because series.fits already exists from the successful save and could
  // not show that nothing was written.
  const std::string other = SavePath("nothing.fits");
  EXPECT_EQ(::SaveAsFITS(other.c_str(), 4), RC_NO_NEW_DATA);
  EXPECT_FALSE(Exists(other));
}

// A saved series is byte for byte the file a spool's growing writer makes of the same description
// and of frames converted from the image's floats, pixel by pixel, as a float is held at each
// type's bounds: the save's straight conversion from the counts and its series declared at once
// change nothing on disk.
TEST(FitsSave, ASavedSeriesIsTheFileOfFramesConvertedFromFloats) {
  const std::string dir = SaveFolder("fits_save_bytes");
  // Indexed by the save's type number, so the order must match the types 0 to 4 and the switch
  // below.
  constexpr int kCodes[] = {kFitsTUShort, kFitsTUInt, kFitsTShort, kFitsTInt, kFitsTFloat};
  for (SaveCase c : ReadModeCases()) {
    if (c.images < 2 || c.readMode == 0 || c.readMode == 3) continue;  // the series written frame by frame
    SCOPED_TRACE(c.name);
    const SimulatedSeries series(c);
    ASSERT_EQ(series.result(), RC_SUCCESS);
    const std::vector<int32_t> &counts = series.counts();
    for (int32_t type : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(type);
      auto image = MakeSaveImage(c);
      const std::string saved = dir + "/saved.fits", grown = dir + "/grown.fits";
      ASSERT_EQ(SaveFitsImage(*image, saved.c_str(), type, TFormatSaveCamera{}), RC_SUCCESS);
      // The save gave its writer back with the description it filled in.
      const TFitsFileSettings described = FitsPoolRecord(0);
      const std::vector<std::string> irig = FitsPoolRecord(0).IrigRecords;
      TFitsFile *w = AllocateFitsFile();
      ASSERT_EQ(w, &FitsPoolRecord(0)) << "the save's writer was the pool's first";
      // Assigns just the settings part of the writer and leaves the rest of its state alone, which
      // is why the IRIG records and the random tracks are put in separately.
      static_cast<TFitsFileSettings &>(*w) = described;
      for (const std::string &t : irig) w->AddIrigRecord(t.c_str());
      // The random-track table, which a closed file no longer holds: the image's regions.
      if (c.readMode == 2)
        for (uint32_t r = 0; r < image->NumberRegions; ++r) {
          // The track table counts from 1, so region 0 becomes track 1.
          const TReadoutRegion &g = image->Regions[r];
          w->RandomTracks[static_cast<int32_t>(r + 1)] = TFitsRect{g.Left, g.Top, g.Right, g.Bottom};
        }
      ASSERT_EQ(w->Open(grown.c_str(), kCodes[type]), 0);
      const size_t frame = static_cast<size_t>(w->PixelsPerFrame);
      ASSERT_EQ(frame * c.images, counts.size());
      // Types 0 and 2 take 2 bytes a pixel and the others 4: a frame of 512 pixels needs 1024 or
      // 2048 bytes. One buffer is reused for each frame.
      std::vector<uint8_t> buffer(frame * (type == 0 || type == 2 ? 2 : 4));
      for (uint32_t n = 0; n < c.images; ++n) {
        for (size_t i = 0; i < frame; ++i) {
          // The detour through float is the point of the comparison. A float keeps 24 significant
          // bits, so 16777217 would become 16777216, while smaller counts pass unchanged.
          const double v = static_cast<float>(counts[n * frame + i]);
          switch (type) {
            case 0: reinterpret_cast<uint16_t *>(buffer.data())[i] = SaturateToU16(v); break;
            case 1: reinterpret_cast<uint32_t *>(buffer.data())[i] = SaturateToU32(v); break;
            case 2: reinterpret_cast<int16_t *>(buffer.data())[i] = SaturateToI16(v); break;
            case 3: reinterpret_cast<int32_t *>(buffer.data())[i] = SaturateToI32(v); break;
            default: reinterpret_cast<float *>(buffer.data())[i] = static_cast<float>(v); break;
          }
        }
        // Frames are handed over in order and numbered from 0.
        w->WriteFrame(buffer.data(), static_cast<int32_t>(n));
      }
      // Closed before the bytes are compared, so that the file on disk is complete, and released
      // so that the next round gets the same writer again.
      EXPECT_EQ(w->Close(), 0);
      w->Release();
      const std::string a = FileBytes(saved), b = FileBytes(grown);
      // Two empty strings would compare equal, so an empty result must fail here.
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(a.size(), b.size());
      // The form of mismatch with both ends stops at the shorter file, so different lengths cause
      // no read past the end.
      const size_t at = size_t(std::distance(a.begin(), std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first));
      // Rounds the position down to the start of its 80-character header record: a difference at
      // byte 250 prints bytes 240 to 319 of both files, which shows the whole card.
      EXPECT_TRUE(a == b) << "the files differ first at byte " << at << ": [" << a.substr(at / 80 * 80, 80) << "] against ["
                          << b.substr(at / 80 * 80, 80) << "]";
    }
  }
}

}  // namespace
}  // namespace qpcam::test
