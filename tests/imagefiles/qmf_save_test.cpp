// Multi-channel saves through the C interface: the geometry of each read mode with binning, flips
// and quarter turns on a simulated head, series, data kinds, comments and calibration, every pixel
// read back by the test's own reader and compared with what the retrieval gave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imagefiles/qmf_reader.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "imagefiles/qmf_format.h"
#include "imagefiles/qmf_xml.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/save_image.h"
#include "platform/critical_section.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

// Saves acquisitions of a simulated head and checks the files with QmfReader against the camera's
// state and the retrieved counts. The tests share one order: build the camera, make the settings,
// run an Acquisition of the expected size, save, then parse. Geometries holds its settings as
// deferred functions, because they act on the current camera and can run only once it exists. The
// data-kind test builds its file in memory from the save's own parts, while the others go through
// the exported save calls.
struct Geometry {
  const char *name;
  std::function<void()> setup;
  // The image-mode region as saved (left, top, right, bottom, vbin, hbin); empty: the camera's list.
  std::vector<int32_t> region;
  // Left empty in the table rows and filled by the loop at the end of Geometries.
  int32_t fullRect[4];  // left, top, right, bottom
  uint32_t images;
  uint8_t mode;  // the acquisition mode
};

// Returns void because the ASSERT macros need a function without a result; the same holds for the
// setup lambdas.
void Image(int hbin, int vbin, int h0, int h1, int v0, int v1) {
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(hbin, vbin, h0, h1, v0, v1), RC_SUCCESS);
}

std::vector<Geometry> Geometries() {
  // The whole sensor, 1024 columns by 256 rows, counted from 1 with the top as the larger row. A
  // quarter turn exchanges the two extents.
  const int32_t upright[4] = {1, 256, 1024, 1};
  const int32_t turned[4] = {1, 1024, 256, 1};
  std::vector<Geometry> g;
  // Columns 11 to 110 and rows 21 to 70 are saved as left 11, top 70, right 110, bottom 21. Binned
  // 2 x 2 that is 50 by 25, 1250 pixels.
  g.push_back({"image binned 2 x 2", [] { Image(2, 2, 11, 110, 21, 70); }, {11, 70, 110, 21, 2, 2}, {}, 1, 1});
  g.push_back({"image flipped horizontally",
               [] {
                 Image(2, 2, 11, 110, 21, 70);
                 // The columns are mirrored in 1024: 1025 - 110 = 915 and 1025 - 11 = 1014. The
                 // rows stay as they were.
                 ASSERT_EQ(::SetImageFlip(1, 0), RC_SUCCESS);
               },
               {915, 70, 1014, 21, 2, 2}, {}, 1, 1});
  g.push_back({"image flipped both ways",
               [] {
                 Image(1, 1, 1, 100, 1, 10);
                 // Both axes are mirrored: columns 1 to 100 become 925 to 1024, and rows 1 to 10
                 // become 257 - 10 = 247 to 256.
                 ASSERT_EQ(::SetImageFlip(1, 1), RC_SUCCESS);
               },
               {925, 256, 1024, 247, 1, 1}, {}, 1, 1});
  // A turn swaps the binnings with the axes: 10 binned rows of 50 become 50 rows of 10.
  g.push_back({"image turned once, unequal binning",
               [] {
                 Image(2, 5, 11, 110, 21, 70);
                 // The old rows 21 to 70 become the columns, and the old columns become mirrored
                 // rows: 1025 - 11 = 1014 at the top, 1025 - 110 = 915 at the bottom.
                 ASSERT_EQ(::SetImageRotate(1), RC_SUCCESS);
               },
               {21, 1014, 70, 915, 2, 5}, {}, 1, 1});
  g.push_back({"image turned the other way over a flip",
               [] {
                 Image(2, 5, 11, 110, 21, 70);
                 ASSERT_EQ(::SetImageFlip(1, 0), RC_SUCCESS);
                 // This turn mirrors the rows into columns 257 - 70 = 187 to 257 - 21 = 236. For
                 // the old columns the flip and the turn cancel out, so they come back as rows 11
                 // to 110.
                 ASSERT_EQ(::SetImageRotate(2), RC_SUCCESS);
               },
               {187, 110, 236, 11, 2, 5}, {}, 1, 1});
  g.push_back({"kinetic series of 5",
               [] {
                 Image(4, 4, 1, 64, 1, 32);
                 ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
                 ASSERT_EQ(::SetNumberKinetics(5), RC_SUCCESS);
               },
               {1, 32, 64, 1, 4, 4}, {}, 5, 3});
  // The region is left empty here and in the track modes below, so the test takes the expected
  // list from the camera.
  g.push_back({"full vertical binning", [] { ASSERT_EQ(::SetReadMode(0), RC_SUCCESS); }, {}, {}, 1, 1});
  g.push_back({"single track series",
               [] {
                 ASSERT_EQ(::SetReadMode(3), RC_SUCCESS);
                 ASSERT_EQ(::SetSingleTrack(128, 20), RC_SUCCESS);
                 ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
                 ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
               },
               {}, {}, 3, 3});
  g.push_back({"multi-track",
               [] {
                 ASSERT_EQ(::SetReadMode(1), RC_SUCCESS);
                 int32_t bottom = 0, gap = 0;
                 ASSERT_EQ(::SetMultiTrack(3, 10, 0, &bottom, &gap), RC_SUCCESS);
               },
               {}, {}, 1, 1});
  g.push_back({"random tracks",
               [] {
                 ASSERT_EQ(::SetReadMode(2), RC_SUCCESS);
                 // Two numbers for each track, its first and last row: one of 10 rows and one of
                 // 3, so that unequal heights are covered.
                 int32_t areas[] = {10, 19, 50, 52};
                 ASSERT_EQ(::SetRandomTracks(2, areas), RC_SUCCESS);
               },
               {}, {}, 1, 1});
  // The sensor extent is chosen by the name alone: a new case with a quarter turn needs "turned"
  // in its name, and no other case may have it. A flip leaves the extent upright.
  for (Geometry &x : g) std::memcpy(x.fullRect, std::string(x.name).find("turned") != std::string::npos ? turned : upright, sizeof x.fullRect);
  return g;
}

uint32_t PixelsOf(const std::vector<TReadoutRegion> &regions) {
  uint32_t total = 0;
  // Both ends of a region belong to it, hence the + 1. Rows 21 to 70 by columns 11 to 110 binned 2
  // x 2 give 50 * 100 / 4 = 1250. The division is exact only if the region is a multiple of its
  // binning.
  for (const TReadoutRegion &r : regions) total += (r.Top - r.Bottom + 1) * (r.Right - r.Left + 1) / (r.VBin * r.HBin);
  return total;
}

TEST(QmfSave, GeometryAndPixelsOfEveryReadMode) {
  for (const Geometry &g : Geometries()) {
    SCOPED_TRACE(g.name);
    // Built anew in every pass, before the setup that acts on it.
    SimulatedCamera camera("geometry");
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    g.setup();
    // Comes after the settings and before the region list is copied, because the pixel count that
    // Acquisition needs is worked out from that list.
    PrepareRegions();
    std::vector<TReadoutRegion> expected;
    if (g.region.empty()) {
      expected.assign(camera.state().ReadoutRegions.begin(), camera.state().ReadoutRegions.end());
    } else {
      const auto &r = g.region;
      // For image modes the expectation comes from the table, not from the camera, so a wrong
      // region in the camera's own list is noticed too.
      expected.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    }
    ASSERT_FALSE(expected.empty());
    const uint32_t pixels = PixelsOf(expected);
    const Acquisition acquisition(g.images, pixels);
    ASSERT_EQ(acquisition.result(), RC_SUCCESS);
    const std::string path = SavePath("geometry.qmf");
    ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);

    const QmfFile file = QmfReader(FileBytes(path)).Read();
    EXPECT_EQ(file.title, "Nivra Technology Multi-Channel File");
    EXPECT_EQ(file.version, 65538u);
    const QmfChannel &c = file.channels[0];
    ASSERT_TRUE(c.present);
    // The reader demands a flag for all five channels, so the four unused ones must be written as
    // absent.
    for (int k = 1; k < 5; ++k) EXPECT_FALSE(file.channels[k].present) << k;
    EXPECT_EQ(c.Int("Mode"), g.mode);
    EXPECT_EQ(c.Int("ReadPattern"), camera.state().ReadMode);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.fullRect[k], g.fullRect[k]) << k;
    // The full rectangle starts at 1 on both axes, so its right and top edges are also its width
    // and height.
    EXPECT_EQ(c.Int("ImageWidth"), g.fullRect[2]);
    EXPECT_EQ(c.Int("ImageHeight"), g.fullRect[1]);
    EXPECT_EQ(c.images, g.images);
    ASSERT_EQ(c.regions.size(), expected.size());
    // Regions lie one after another within an image: each offset is the sum of the binned pixels
    // before it, 0 for the first.
    uint32_t offset = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const QmfRegion &r = c.regions[i];
      const TReadoutRegion &e = expected[i];
      EXPECT_EQ(r.left, e.Left) << i;
      EXPECT_EQ(r.top, e.Top) << i;
      EXPECT_EQ(r.right, e.Right) << i;
      EXPECT_EQ(r.bottom, e.Bottom) << i;
      EXPECT_EQ(r.vbin, e.VBin) << i;
      EXPECT_EQ(r.hbin, e.HBin) << i;
      EXPECT_EQ(r.offset, offset) << i;
      offset += (e.Top - e.Bottom + 1) * (e.Right - e.Left + 1) / (e.VBin * e.HBin);
    }
    EXPECT_EQ(c.perImage, pixels);
    EXPECT_EQ(c.totalPixels, uint64_t{pixels} * g.images);
    ASSERT_EQ(c.pixels.size(), size_t{pixels} * g.images);
    // Mismatches are counted and reported once, as one message for each pixel would flood the
    // output.
    size_t wrong = 0;
    for (uint32_t n = 1; n <= g.images; ++n)
      for (uint32_t i = 0; i < pixels; ++i)
        if (c.pixels[(n - 1) * pixels + i] != static_cast<float>(acquisition.image(n)[i])) ++wrong;
    EXPECT_EQ(wrong, 0u);
    // Four of the state's bytes, from index 1 on, are expected in the record in this order.
    const auto flips = camera.state().FlipRotateBytes;
    EXPECT_EQ(c.Int("FlipX"), flips[1]);
    EXPECT_EQ(c.Int("FlipY"), flips[2]);
    EXPECT_EQ(c.Int("Clock"), flips[3]);
    EXPECT_EQ(c.Int("AClock"), flips[4]);
    EXPECT_EQ(c.fileName, "Acquisition");
    EXPECT_EQ(c.headModel, camera.state().HeadModel.get());
    // A search backwards from position 0 can match only at the start, so this checks the beginning
    // of the XML block and nothing after it.
    EXPECT_EQ(file.xml.rfind("<?xml version=\"1.0\" ?><Signals><Signal><TFernoImageData>", 0), 0u);
  }
}

// No export chooses another data kind: the save's own image builder and channel writer are given
// each kind for a simulated head's series.
TEST(QmfSave, DataKindsFillTheirOwnChannel) {
  struct Case {
    // The number of a kind is not its place in the file: kind 1 is the second number but the third
    // channel, and kinds 3 and 4 are exchanged as well.
    uint16_t kind;
    int slot;  // file order: Signal, Reference, Background, Live, Source
    const char *element;
    uint8_t yType;
  };
  const Case cases[] = {{0, 0, "<Signals><Signal>", 1},
                        {2, 1, "<References><Reference>", 2},
                        {1, 2, "<Backgrounds><Background>", 1},
                        {4, 3, "<Lives><Live>", 1},
                        {3, 4, "<Sources><Source>", 1}};
  SimulatedCamera camera("kinds");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(2, 2, 1, 20, 1, 10);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(4), RC_SUCCESS);
  // 20 columns by 10 rows binned 2 x 2 make 50 pixels in each of the four images.
  const Acquisition acquisition(4, 50);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.element);
    // Declared outside the block so that the image outlives the lock, which covers only reading
    // the camera and building the image.
    std::unique_ptr<TFernoImage> image;
    {
      NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
      const TSaveCamera save = CurrentSaveCamera();
      ASSERT_EQ(BuildSaveImage(save, k.kind, false, image), RC_SUCCESS);
      WriteFileHeaderInfo(save, *image);
    }
    EXPECT_EQ(camera.state().DataKind, k.kind);
    std::ostringstream out;
    WriteQmfFileStart(out);
    image->PixelsWrittenElsewhere = 1;
    uint32_t status = RC_ERROR;
    // The writer is called for all five channels, in file order, since the absent ones need their
    // flag as well. Only the status of the channel that carries the image is kept.
    for (uint16_t kind : kQmfChannelOrder) {
      const uint32_t channel = WriteQmfChannel(out, kind, *image, k.kind);
      if (kind == k.kind) status = channel;
    }
    // Has to come last: the reader finds the XML block and its length from the end of the file.
    WriteQmfXmlFooter(out, image.get(), k.kind);
    ASSERT_EQ(status, RC_SUCCESS);
    const QmfFile file = QmfReader(out.str()).Read();
    for (int s = 0; s < 5; ++s) EXPECT_EQ(file.channels[s].present, s == k.slot) << s;
    const QmfChannel &c = file.channels[k.slot];
    // Only a signal acquisition is saved as its series.
    const uint32_t images = k.kind == 0 ? 4 : 1;
    EXPECT_EQ(c.images, images);
    EXPECT_EQ(c.Int("YType"), k.yType);
    EXPECT_NE(file.xml.find(k.element), std::string::npos);
    ASSERT_EQ(c.pixels.size(), size_t{50} * images);
    // For a kind other than signal this covers the first 50 counts, that is, the first image of
    // the series.
    for (uint32_t i = 0; i < 50 * images; ++i) ASSERT_EQ(c.pixels[i], float(acquisition.all()[i])) << i;
  }
}

TEST(QmfSave, CommentsReachTheFilesTheyBelongTo) {
  SimulatedCamera camera("comments");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  const Acquisition acquisition(1, 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  auto comment = [](const std::string &path) {
    const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
    // The record is 2048 bytes whatever the comment's length; going through c_str() cuts it at the
    // first NUL, leaving the text itself.
    return std::string(c.userText.c_str());
  };
  const std::string a = SavePath("a.qmf"), b = SavePath("b.qmf"), c = SavePath("c.qmf"), d = SavePath("d.qmf");
  ASSERT_EQ(::SetQmfComment("first & last"), RC_SUCCESS);
  ASSERT_EQ(::SaveAsQmf(a.c_str()), RC_SUCCESS);
  EXPECT_EQ(comment(a), "first & last");
  // The multi-channel comment became the save comment; a commented save replaces it for later saves.
  ASSERT_EQ(::SaveAsCommentedQmf(b.c_str(), "second"), RC_SUCCESS);
  EXPECT_EQ(comment(b), "second");
  // The save comment is "second" at this point, so an empty comment in the next file can come only
  // from this call.
  ASSERT_EQ(::SetQmfComment(nullptr), RC_SUCCESS);
  ASSERT_EQ(::SaveAsQmf(c.c_str()), RC_SUCCESS);
  EXPECT_EQ(comment(c), "") << "an absent comment clears the save comment";
  // The 3000 characters are cut to the 2048 that the record holds, and the cut text fills it with
  // no NUL inside.
  ASSERT_EQ(::SaveAsCommentedQmf(d.c_str(), std::string(3000, 'z').c_str()), RC_SUCCESS);
  const QmfChannel full = QmfReader(FileBytes(d)).Read().channels[0];
  EXPECT_EQ(full.userText, std::string(2048, 'z'));
}

TEST(QmfSave, CalibrationArgumentsMapToTheRecord) {
  struct Case {
    // What the caller passes; xType and xUnit are what the record must hold for it.
    int32_t type, unit;
    uint32_t status;
    uint8_t xType, xUnit;
    // Null in the refused cases, which leave the loop before it is compared.
    const char *unitText;
  };
  // In the accepted rows of types 2, 4 and 5 the recorded unit is the argument less one: 2/3 gives
  // 2, 4/5 gives 4. Type 1 keeps its 9, and type 3 records 0 for a 7. Types 0 and 6 are refused as
  // the second argument, a unit outside its type's range as the third.
  const Case cases[] = {
      {1, 9, RC_SUCCESS, 1, 9, "Pixel number"}, {2, 1, RC_SUCCESS, 2, 0, "Wavelength"},
      {2, 3, RC_SUCCESS, 2, 2, "Wavelength"},   {2, 5, RC_P3_INVALID, 0, 0, nullptr},
      {3, 7, RC_SUCCESS, 3, 0, "Raman shift"},  {4, 5, RC_SUCCESS, 4, 4, "Position"},
      {4, 0, RC_P3_INVALID, 0, 0, nullptr},     {5, 2, RC_SUCCESS, 5, 1, "Time"},
      {5, 3, RC_P3_INVALID, 0, 0, nullptr},     {6, 1, RC_P2_INVALID, 0, 0, nullptr},
      {0, 1, RC_P2_INVALID, 0, 0, nullptr},
  };
  // One acquisition of a simulated head, saved with each calibration.
  SimulatedCamera camera("calibration");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  const Acquisition acquisition(1, 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.unit));
    const std::string path = SavePath("calibrated.qmf");
    // The cases share one file name, so a file left by an accepted case would make a later refusal
    // look as if it had written one.
    std::remove(path.c_str());
    // All four values are exact in binary, so the record's decimal text can be compared without a
    // tolerance.
    float cal[4] = {400.0f, 0.5f, 0.25f, 0.125f};
    // Taken after the acquisition and right before the save, so that a difference can come only
    // from the save call.
    const StateSnapshot before(camera.state());
    ASSERT_EQ(::SaveAsCalibratedQmf(path.c_str(), k.type, k.unit, cal, 532.0f), k.status);
    if (k.status != RC_SUCCESS) {
      EXPECT_FALSE(FileExists(path));
      EXPECT_EQ(before.Difference(camera.state()), -1) << "nothing is kept on a refusal";
      continue;
    }
    const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
    EXPECT_EQ(c.Int("XType"), k.xType);
    EXPECT_EQ(c.Int("XUnit"), k.xUnit);
    EXPECT_EQ(c.unitText[0], k.unitText);
    EXPECT_EQ(c.Real("XCal0"), 400.0);
    EXPECT_EQ(c.Real("XCal3"), 0.125);
    // The excitation wavelength stays with the calibration.
    EXPECT_EQ(c.Real("RayleighWaveLength"), 532.0);
  }
  // Path and coefficients are both null here, and the path is the one reported. The next call has
  // a path, so its null coefficients are reported as the fourth argument.
  EXPECT_EQ(::SaveAsCalibratedQmf(nullptr, 1, 1, nullptr, 0.0f), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsCalibratedQmf("x.qmf", 1, 1, nullptr, 0.0f), RC_P4_INVALID);
}

TEST(QmfSave, RecordedSettingsOfTheCamera) {
  SimulatedCamera camera("settings");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  int32_t bottom = 0, gap = 0;
  // The track settings are made although the acquisition below reads an image: the record carries
  // them whatever read mode is in use.
  ASSERT_EQ(::SetMultiTrack(2, 10, -4, &bottom, &gap), RC_SUCCESS);
  ASSERT_EQ(::SetSingleTrack(77, 11), RC_SUCCESS);
  // A target only. It must not appear as the recorded temperature, which is checked below.
  ASSERT_EQ(::SetTemperature(-60), RC_SUCCESS);
  ASSERT_EQ(::Filter_SetDataAveragingMode(5), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  ASSERT_EQ(::SetNumberAccumulations(3), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(2), RC_SUCCESS);
  // Three accumulations are summed up into one image, so one image of 8 by 2 pixels is expected.
  const Acquisition acquisition(1, 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  const std::string path = SavePath("settings.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfFile file = QmfReader(FileBytes(path)).Read();
  const QmfChannel &c = file.channels[0];
  EXPECT_EQ(c.Int("Mode"), 2);
  EXPECT_EQ(c.Int("NoIntegrations"), 3);
  // The cooler is off: the stabilised temperature is unknown, the sensor's reading is recorded.
  EXPECT_EQ(c.Real("Temperature"), -999.0);
  float reading = 0;
  ::GetTemperatureF(&reading);
  // Read after the save, so a small drift between the two readings is allowed for.
  EXPECT_NEAR(c.Real("UnstabilizedTemp"), reading, 1.0);
  // These bounds shut out -999, the value for an unknown temperature.
  EXPECT_GT(c.Real("UnstabilizedTemp"), -100.0);
  EXPECT_LT(c.Real("UnstabilizedTemp"), 100.0);
  EXPECT_EQ(c.Int("RowOffset"), -4);
  EXPECT_EQ(c.Int("CenterRow"), 77);
  EXPECT_EQ(c.Int("OutputAmp"), camera.state().OutputAmplifier);
  EXPECT_EQ(c.Int("AveragingFilterMode"), 5);
  EXPECT_EQ(c.Int("SWVersion0"), QPCAM_VERSION_MAJOR);
  EXPECT_EQ(c.Int("SWVersion1"), QPCAM_VERSION_MINOR);
  EXPECT_EQ(c.Int("SWVersion2"), QPCAM_VERSION_PATCH);
  EXPECT_EQ(c.Int("ElectronicShutteringMode"), -1);
  EXPECT_EQ(c.hasTimeStamps, 0u);
  ASSERT_EQ(c.pixels.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(c.pixels[i], float(acquisition.image(1)[i])) << i;
}

// What the subsystems behind the header answer on a simulated head reaches the record: the
// read-out chain's gain text and sensitivity, the processing settings made through their exports
// and the frames' metadata.
TEST(QmfSave, HeaderValuesFromTheirSubsystems) {
  // An FPGA that appends the frames' metadata.
  SimulatedCamera camera("header", "FpgaVersion = 20\nFpgaRevision = 25\nMetadataFit = 1\n");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  // Switches on the metadata that the time checks at the end depend on; the settings test leaves
  // it alone and expects no time stamps.
  ASSERT_EQ(::SetMetaData(1), RC_SUCCESS);
  // This head has no count converter: its wavelength is refused and none is recorded.
  const uint32_t wavelength = ::SetCountConvertWavelength(650.0f);
  ASSERT_EQ(::Filter_SetMode(2), RC_SUCCESS);
  const Acquisition acquisition(3, 16);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  const std::string path = SavePath("header.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfFile file = QmfReader(FileBytes(path)).Read();
  const QmfChannel &c = file.channels[0];
  // A head without gain texts records an empty one.
  char text[64] = {};
  if (::GetPreAmpGainText(static_cast<int32_t>(camera.state().PreAmpGainIndex), text, sizeof text) != RC_SUCCESS)
    text[0] = 0;
  // The opening and closing tags are part of the search, so the text must match in full, and an
  // empty one must give an empty element.
  EXPECT_NE(file.xml.find("<PreAmpGainText>" + std::string(text) + "</PreAmpGainText>"), std::string::npos) << text;
  if (wavelength == RC_SUCCESS)
    EXPECT_EQ(c.Real("DetectionWavelength"), 650.0);
  else
    EXPECT_NE(c.Real("DetectionWavelength"), 650.0) << "a refused setting is not recorded";
  EXPECT_EQ(c.Int("SpuriousNoiseFilterMode"), 2);
  SYSTEMTIME start{};
  float first = 0;
  ASSERT_EQ(::GetMetaDataInfo(&start, &first, 0), RC_SUCCESS);
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
  // months from 1.
  local.tm_year = start.wYear - 1900;
  local.tm_mon = start.wMonth - 1;
  local.tm_mday = start.wDay;
  local.tm_hour = start.wHour;
  local.tm_min = start.wMinute;
  local.tm_sec = start.wSecond;
  // Lets mktime decide whether daylight saving applies on that date; a fixed 0 could put the
  // result an hour off in summer.
  local.tm_isdst = -1;
  // The start is taken as local time and compared in whole seconds; its milliseconds play no part.
  EXPECT_EQ(c.Int("AcqTime"), static_cast<int64_t>(std::mktime(&local)));
  ASSERT_EQ(c.hasTimeStamps, 1u);
  uint64_t times[3] = {};
  ASSERT_EQ(::GetRelativeImageTimes(1, 3, times, 3), RC_SUCCESS);
  // Checked before the loop indexes the list. The division there drops the remainder, so 1999 is
  // expected as 1.
  ASSERT_EQ(c.relativeTimes.size(), 3u);
  // Image i's time is that of its frame, in thousandths of the export's unit.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.relativeTimes[i], times[i] / 1000) << i;
  EXPECT_EQ(c.timeStamps.size(), 3u);
}

}  // namespace
}  // namespace qpcam::test
