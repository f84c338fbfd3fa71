// Multi-channel saves through the C interface: the geometry of each read mode with binning, flips
// and quarter turns on a simulated head, series, data kinds, comments and calibration, every pixel
// read back by the test's own reader and compared with what the retrieval gave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

struct Geometry {
  const char *name;
  std::function<void()> setup;
  // The image-mode region as saved (left, top, right, bottom, vbin, hbin); empty: the camera's list.
  std::vector<int32_t> region;
  int32_t fullRect[4];  // left, top, right, bottom
  uint32_t images;
  uint8_t mode;  // the acquisition mode
};

void Image(int hbin, int vbin, int h0, int h1, int v0, int v1) {
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(hbin, vbin, h0, h1, v0, v1), RC_SUCCESS);
}

std::vector<Geometry> Geometries() {
  const int32_t upright[4] = {1, 256, 1024, 1};
  const int32_t turned[4] = {1, 1024, 256, 1};
  std::vector<Geometry> g;
  g.push_back({"image binned 2 x 2", [] { Image(2, 2, 11, 110, 21, 70); }, {11, 70, 110, 21, 2, 2}, {}, 1, 1});
  g.push_back({"image flipped horizontally",
               [] {
                 Image(2, 2, 11, 110, 21, 70);
                 ASSERT_EQ(::SetImageFlip(1, 0), RC_SUCCESS);
               },
               {915, 70, 1014, 21, 2, 2}, {}, 1, 1});
  g.push_back({"image flipped both ways",
               [] {
                 Image(1, 1, 1, 100, 1, 10);
                 ASSERT_EQ(::SetImageFlip(1, 1), RC_SUCCESS);
               },
               {925, 256, 1024, 247, 1, 1}, {}, 1, 1});
  // A turn swaps the binnings with the axes: 10 binned rows of 50 become 50 rows of 10.
  g.push_back({"image turned once, unequal binning",
               [] {
                 Image(2, 5, 11, 110, 21, 70);
                 ASSERT_EQ(::SetImageRotate(1), RC_SUCCESS);
               },
               {21, 1014, 70, 915, 2, 5}, {}, 1, 1});
  g.push_back({"image turned the other way over a flip",
               [] {
                 Image(2, 5, 11, 110, 21, 70);
                 ASSERT_EQ(::SetImageFlip(1, 0), RC_SUCCESS);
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
                 int32_t areas[] = {10, 19, 50, 52};
                 ASSERT_EQ(::SetRandomTracks(2, areas), RC_SUCCESS);
               },
               {}, {}, 1, 1});
  for (Geometry &x : g) std::memcpy(x.fullRect, std::string(x.name).find("turned") != std::string::npos ? turned : upright, sizeof x.fullRect);
  return g;
}

uint32_t PixelsOf(const std::vector<TReadoutRegion> &regions) {
  uint32_t total = 0;
  for (const TReadoutRegion &r : regions) total += (r.Top - r.Bottom + 1) * (r.Right - r.Left + 1) / (r.VBin * r.HBin);
  return total;
}

TEST(QmfSave, GeometryAndPixelsOfEveryReadMode) {
  for (const Geometry &g : Geometries()) {
    SCOPED_TRACE(g.name);
    SimulatedCamera camera("geometry");
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    g.setup();
    PrepareRegions();
    std::vector<TReadoutRegion> expected;
    if (g.region.empty()) {
      expected.assign(camera.state().ReadoutRegions.begin(), camera.state().ReadoutRegions.end());
    } else {
      const auto &r = g.region;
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
    for (int k = 1; k < 5; ++k) EXPECT_FALSE(file.channels[k].present) << k;
    EXPECT_EQ(c.Int("Mode"), g.mode);
    EXPECT_EQ(c.Int("ReadPattern"), camera.state().ReadMode);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.fullRect[k], g.fullRect[k]) << k;
    EXPECT_EQ(c.Int("ImageWidth"), g.fullRect[2]);
    EXPECT_EQ(c.Int("ImageHeight"), g.fullRect[1]);
    EXPECT_EQ(c.images, g.images);
    ASSERT_EQ(c.regions.size(), expected.size());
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
    size_t wrong = 0;
    for (uint32_t n = 1; n <= g.images; ++n)
      for (uint32_t i = 0; i < pixels; ++i)
        if (c.pixels[(n - 1) * pixels + i] != static_cast<float>(acquisition.image(n)[i])) ++wrong;
    EXPECT_EQ(wrong, 0u);
    const auto flips = camera.state().FlipRotateBytes;
    EXPECT_EQ(c.Int("FlipX"), flips[1]);
    EXPECT_EQ(c.Int("FlipY"), flips[2]);
    EXPECT_EQ(c.Int("Clock"), flips[3]);
    EXPECT_EQ(c.Int("AClock"), flips[4]);
    EXPECT_EQ(c.fileName, "Acquisition");
    EXPECT_EQ(c.headModel, camera.state().HeadModel.get());
    EXPECT_EQ(file.xml.rfind("<?xml version=\"1.0\" ?><Signals><Signal><TFernoImageData>", 0), 0u);
  }
}

TEST(QmfSave, DataKindsFillTheirOwnChannel) {
  struct Case {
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
  for (const Case &k : cases) {
    SCOPED_TRACE(k.element);
    DemoCamera camera(TumaUsbHead());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    Image(2, 2, 1, 20, 1, 10);
    ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(::SetNumberKinetics(4), RC_SUCCESS);
    PrepareRegions();
    camera.state().DataKind = k.kind;
    // Only a signal acquisition is saved as its series.
    const uint32_t images = k.kind == 0 ? 4 : 1;
    ServedAcquisition acquisition(images, 50, 10);
    const std::string path = SavePath("kind.qmf");
    ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
    const QmfFile file = QmfReader(FileBytes(path)).Read();
    for (int s = 0; s < 5; ++s) EXPECT_EQ(file.channels[s].present, s == k.slot) << s;
    const QmfChannel &c = file.channels[k.slot];
    EXPECT_EQ(c.images, images);
    EXPECT_EQ(c.Int("YType"), k.yType);
    EXPECT_NE(file.xml.find(k.element), std::string::npos);
    EXPECT_EQ(camera.state().DataKind, k.kind);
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
    return std::string(c.userText.c_str());
  };
  const std::string a = SavePath("a.qmf"), b = SavePath("b.qmf"), c = SavePath("c.qmf"), d = SavePath("d.qmf");
  ASSERT_EQ(::SetQmfComment("first & last"), RC_SUCCESS);
  ASSERT_EQ(::SaveAsQmf(a.c_str()), RC_SUCCESS);
  EXPECT_EQ(comment(a), "first & last");
  // The multi-channel comment became the save comment; a commented save replaces it for later saves.
  ASSERT_EQ(::SaveAsCommentedQmf(b.c_str(), "second"), RC_SUCCESS);
  EXPECT_EQ(comment(b), "second");
  ASSERT_EQ(::SetQmfComment(nullptr), RC_SUCCESS);
  ASSERT_EQ(::SaveAsQmf(c.c_str()), RC_SUCCESS);
  EXPECT_EQ(comment(c), "") << "an absent comment clears the save comment";
  ASSERT_EQ(::SaveAsCommentedQmf(d.c_str(), std::string(3000, 'z').c_str()), RC_SUCCESS);
  const QmfChannel full = QmfReader(FileBytes(d)).Read().channels[0];
  EXPECT_EQ(full.userText, std::string(2048, 'z'));
}

TEST(QmfSave, CalibrationArgumentsMapToTheRecord) {
  struct Case {
    int32_t type, unit;
    uint32_t status;
    uint8_t xType, xUnit;
    const char *unitText;
  };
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
    std::remove(path.c_str());
    float cal[4] = {400.0f, 0.5f, 0.25f, 0.125f};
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
  EXPECT_EQ(::SaveAsCalibratedQmf(nullptr, 1, 1, nullptr, 0.0f), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsCalibratedQmf("x.qmf", 1, 1, nullptr, 0.0f), RC_P4_INVALID);
}

TEST(QmfSave, RecordedSettingsOfTheCamera) {
  DemoCamera camera(TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  ASSERT_EQ(::SetNumberAccumulations(3), RC_SUCCESS);
  ASSERT_EQ(::SetAcquisitionMode(2), RC_SUCCESS);
  PrepareRegions();
  TCameraState &s = camera.state();
  s.TemperatureSetPoint = -60;
  s.MultiTrackOffset = -4;
  s.SingleTrackCentre = 77;
  s.OutputAmplifier = 1;
  s.EMGainMode = 3;
  s.DataAveragingMode = 2;
  ServedAcquisition acquisition(1, 16, 8);
  const std::string path = SavePath("settings.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfFile file = QmfReader(FileBytes(path)).Read();
  const QmfChannel &c = file.channels[0];
  EXPECT_EQ(c.Int("Mode"), 2);
  EXPECT_EQ(c.Int("NoIntegrations"), 3);
  // The cooler is off: the stabilised temperature is unknown, the sensor's reading is recorded.
  EXPECT_EQ(c.Real("Temperature"), -999.0);
  EXPECT_NE(c.Real("UnstabilizedTemp"), -999.0);
  EXPECT_GT(c.Real("UnstabilizedTemp"), -100.0);
  EXPECT_LT(c.Real("UnstabilizedTemp"), 100.0);
  EXPECT_EQ(c.Int("RowOffset"), -4);
  EXPECT_EQ(c.Int("CenterRow"), 77);
  EXPECT_EQ(c.Int("OutputAmp"), 1);
  EXPECT_EQ(c.Int("EMRealGain"), 1);
  EXPECT_EQ(c.Int("AveragingFilterMode"), 2);
  EXPECT_EQ(c.Int("SWVersion0"), QPCAM_VERSION_MAJOR);
  EXPECT_EQ(c.Int("SWVersion1"), QPCAM_VERSION_MINOR);
  EXPECT_EQ(c.Int("SWVersion2"), QPCAM_VERSION_PATCH);
  EXPECT_EQ(c.Int("ElectronicShutteringMode"), -1);
  EXPECT_EQ(c.hasTimeStamps, 0u);
}

// What the subsystems behind the header entries answer reaches the record once they are installed.
TEST(QmfSave, HeaderValuesFromTheirSubsystems) {
  struct Installed {
    Installed() {
      SaveHeaderSeams &h = HeaderSeams();
      h.getTemperatureF = [](float *t) {
        *t = -59.7f;
        return uint32_t{RC_TEMP_STABILIZED};
      };
      h.getPreAmpGainText = [](int32_t index, char *text, int32_t length) {
        std::snprintf(text, static_cast<size_t>(length), "Gain %d & more", index);
        return uint32_t{RC_SUCCESS};
      };
      h.getSensitivity = [](int32_t, int32_t, int32_t, int32_t, float *s) {
        *s = 4.5f;
        return uint32_t{RC_SUCCESS};
      };
      h.readProcessing = [](const TCameraState &, TSaveProcessingValues &v) {
        v.CountConvertActive = 1;
        v.DetectionWavelength = 650.0f;
        v.NoiseFilterMode = 2;
      };
      h.getMetaDataInfo = [](SYSTEMTIME *start, float *first, uint32_t) {
        *start = SYSTEMTIME{2024, 3, 0, 5, 10, 20, 30, 0};
        *first = 0.0f;
        return uint32_t{RC_SUCCESS};
      };
      h.getRelativeImageTimes = [](uint32_t first, uint32_t, uint64_t *times, uint32_t) {
        *times = uint64_t{first} * 25000 + 999;
        return uint32_t{RC_SUCCESS};
      };
    }
    ~Installed() { HeaderSeams() = BuiltHeaderSeams(); }
  } installed;
  DemoCamera camera(TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 8, 1, 2);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  PrepareRegions();
  camera.state().TemperatureSetPoint = -60;
  ServedAcquisition acquisition(3, 16, 8);
  const std::string path = SavePath("header.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_SUCCESS);
  const QmfFile file = QmfReader(FileBytes(path)).Read();
  const QmfChannel &c = file.channels[0];
  EXPECT_EQ(c.Real("Temperature"), -60.0) << "stabilised: the set point";
  EXPECT_EQ(c.Real("UnstabilizedTemp"), -999.0);
  EXPECT_EQ(c.Real("Sensitivity"), 4.5);
  EXPECT_EQ(c.Int("CountConvert"), 1);
  EXPECT_EQ(c.Real("DetectionWavelength"), 650.0);
  EXPECT_EQ(c.Int("SpuriousNoiseFilterMode"), 2);
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  EXPECT_EQ(c.Int("AcqTime"), static_cast<int64_t>(std::mktime(&local)));
  ASSERT_EQ(c.hasTimeStamps, 1u);
  ASSERT_EQ(c.relativeTimes.size(), 3u);
  // Image i's time is that of its first frame (i * accumulations + 1), in milliseconds.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.relativeTimes[i], ((i + 1) * 25000 + 999) / 1000) << i;
  EXPECT_EQ(c.timeStamps.size(), 3u);
  EXPECT_NE(file.xml.find("<PreAmpGainText>Gain 0 &amp; more</PreAmpGainText>"), std::string::npos);
}

}  // namespace
}  // namespace qpcam::test
