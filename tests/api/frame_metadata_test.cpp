// The frame time-stamp and metadata exports through the C interface: a series on a simulated USB
// head whose FPGA appends metadata, read back as its trailers carried it; the device's answers as
// status codes; the checks in order; and the exports on a camera that is not initialised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/setting_fixture.h"
#include "api/simulated_em_head.h"
#include "api/frame_metadata_work.h"
#include "controller/micro.h"
#include "core/camera_type_record.h"
#include "imagefiles/fits_reader.h"
#include "platform/paths.h"
#include "transport/pci_camera_records.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;
using test::FitsContent;
using test::ReadFits;

constexpr const char *kFrame = "MetadataFit = 1\n";

// A ProductID 17 head: frame metadata and IRIG codes in a 96-byte trailer.
EmHeadOptions IrigHead(const std::string &keys) {
  EmHeadOptions o;
  o.simKeys = kFrame + keys;
  return o;
}

// A ProductID 5 head with FPGA version 20 revision 25: frame metadata without IRIG, 72 bytes.
EmHeadOptions MetadataHead(const std::string &keys) {
  EmHeadOptions o;
  o.productId = 5;
  o.headKeys = {};
  o.model = "SIMhead";
  o.simKeys = std::string("FpgaVersion = 20\nFpgaRevision = 25\n") + kFrame + keys;
  return o;
}

// Runs a kinetic series of `frames` frames and waits until the camera is idle.
void RunSeries(int32_t frames) {
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 8, 1, 4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(frames), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.0001f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  int32_t status = RC_ACQUIRING;
  for (int i = 0; i < 400 && status == static_cast<int32_t>(RC_ACQUIRING); ++i) {
    WaitForAcquisitionTimeOut(50);
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  }
  ASSERT_EQ(status, static_cast<int32_t>(RC_IDLE));
}

TEST(FrameMetadataOnASimulatedHead, ASeriesReadsBackAsItsTrailersCarriedIt) {
  SimulatedEmHead head(IrigHead("MissedTriggers = 2\nTicksPerFrame = 40000\n"));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  RunSeries(3);
  std::array<uint64_t, 3> times{};
  ASSERT_EQ(GetRelativeImageTimes(1, 3, times.data(), 3), RC_SUCCESS);
  EXPECT_EQ(times[0], 0u);
  EXPECT_EQ(times[1], 1000000u) << "40,000 ticks of 25 ns";
  EXPECT_EQ(times[2], 2000000u);
  std::array<uint16_t, 3> missed{};
  ASSERT_EQ(GetNumberMissedExternalTriggers(1, 3, missed.data(), 3), RC_SUCCESS);
  EXPECT_EQ(missed, (std::array<uint16_t, 3>{2, 2, 2}));
  SYSTEMTIME start{};
  float ms = -1;
  ASSERT_EQ(GetMetaDataInfo(&start, &ms, 1), RC_SUCCESS);
  EXPECT_FLOAT_EQ(ms, 1.0f);
  EXPECT_GT(start.wYear, 2000);
  std::array<uint8_t, 16> irig{};
  ASSERT_EQ(GetIRIGData(irig.data(), 2), RC_SUCCESS);
  for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(irig[i], static_cast<uint8_t>(3 * 7 + i)) << "frame 3's code";
  std::array<uint8_t, 128> record;
  record.fill(0xEE);
  ASSERT_EQ(GetMetaData(record.data(), 0), RC_SUCCESS);
  EXPECT_EQ(record[95], 0) << "the block's padding";
  EXPECT_EQ(record[96], 0xEE) << "the device's extra size only";
  EXPECT_EQ(GetMSTimingsEnabled(), 1) << "Initialize switched metadata on";
  SYSTEMTIME pciStart{};
  float differences[3] = {};
  EXPECT_EQ(GetMSTimingsData(&pciStart, differences, 3), RC_ERROR) << "a USB camera";
}

// A FITS save of the series carries each frame's IRIG code in its table.
TEST(FrameMetadataOnASimulatedHead, TheFitsSaveWritesTheIrigCodes) {
  SimulatedEmHead head(IrigHead(""));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  RunSeries(3);
  const std::string path = platform::TempFolder() + "irig_series.fits";
  ASSERT_EQ(SaveAsFITS(path.c_str(), 0), RC_SUCCESS);
  const FitsContent fits = ReadFits(path);
  EXPECT_EQ(fits.Value("IRIGDATAAVAILABLE"), "1");
  ASSERT_EQ(fits.irigRows.size(), 3u);
  // Frame n's code is the bytes n x 7 + i (the simulated head's), written in hexadecimal.
  EXPECT_EQ(fits.irigRows[0], "7,8,9,a,b,c,d,e,f,10,11,12,13,14,15,16,0,|");
  EXPECT_EQ(fits.irigRows[2], "15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,0,|");
}

TEST(FrameMetadataOnASimulatedHead, DeviceAnswersAndChecksInOrder) {
  SimulatedEmHead head(IrigHead("FirstFrameCount = 1048575\n"));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  uint64_t times[6] = {};
  uint16_t missed[6] = {};
  uint8_t bytes[128] = {};
  SYSTEMTIME start{};
  float ms = 0;
  // Before any acquisition the device has no records.
  EXPECT_EQ(GetRelativeImageTimes(1, 1, times, 1), RC_ERROR);
  RunSeries(3);
  // Frames 1,048,575 to 1,048,577: the last one overwrote the oldest entry.
  std::memset(bytes, 0xAA, sizeof bytes);
  const struct {
    const char *what;
    uint32_t got, code;
  } cases[] = {
      {"first 0", GetRelativeImageTimes(0, 5, times, 6), RC_P1_INVALID},
      {"last below first", GetRelativeImageTimes(5, 4, times, 0), RC_P2_INVALID},
      {"null array", GetRelativeImageTimes(1, 1, nullptr, 1), RC_P3_INVALID},
      {"size not the frames", GetRelativeImageTimes(1, 5, times, 4), RC_P4_INVALID},
      {"missed: first 0", GetNumberMissedExternalTriggers(0, 5, missed, 6), RC_P1_INVALID},
      {"missed: size", GetNumberMissedExternalTriggers(2, 3, missed, 1), RC_P4_INVALID},
      {"frame 1 wrapped away", GetRelativeImageTimes(1, 1, times, 1), RC_METADATA_UNAVAILABLE},
      {"frame 2 is the oldest", GetRelativeImageTimes(2, 2, times + 5, 1), RC_SUCCESS},
      {"the newest frames", GetRelativeImageTimes(1048576, 1048577, times, 2), RC_SUCCESS},
      {"a frame not recorded stops the loop", GetNumberMissedExternalTriggers(1048577, 1048578, missed, 2),
       RC_METADATA_UNAVAILABLE},
      {"IRIG beyond the range", GetIRIGData(bytes, 1048577), RC_METADATA_UNAVAILABLE},
      {"IRIG null", GetIRIGData(nullptr, 1), RC_P1_INVALID},
      {"metadata null", GetMetaData(nullptr, 1), RC_P1_INVALID},
      {"info: null time of start", GetMetaDataInfo(nullptr, &ms, 1), RC_P1_INVALID},
      {"info: null time", GetMetaDataInfo(&start, nullptr, 1), RC_P2_INVALID},
      {"timings: null start", GetMSTimingsData(nullptr, &ms, 1), RC_ERROR},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  for (uint8_t b : std::vector<uint8_t>(bytes, bytes + 16)) EXPECT_EQ(b, 0) << "zeros for a frame not recorded";
  EXPECT_EQ(bytes[16], 0xAA) << "16 bytes only";
  EXPECT_EQ(times[0], 80u * 25) << "frame count 1,048,576: one frame of 80 ticks after the first";
  EXPECT_EQ(times[1], 160u * 25);

  // Metadata off: the device records nothing and says so.
  ASSERT_EQ(SetMetaData(0), RC_SUCCESS);
  EXPECT_EQ(GetMSTimingsEnabled(), 0);
  EXPECT_EQ(GetRelativeImageTimes(2, 2, times, 1), RC_NOT_AVAILABLE);
  EXPECT_EQ(GetMetaDataInfo(&start, &ms, 1), RC_NOT_AVAILABLE);
  EXPECT_EQ(GetMetaData(bytes, 1), RC_NOT_AVAILABLE);
}

TEST(FrameMetadataOnASimulatedHead, AHeadWithoutIrigRefusesItsCodes) {
  SimulatedEmHead head(MetadataHead("MissedTriggers = 4\n"));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  RunSeries(2);
  uint8_t bytes[128];
  std::memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(GetIRIGData(bytes, 0), RC_NOT_SUPPORTED);
  EXPECT_EQ(GetMetaData(bytes, 1), RC_SUCCESS);
  EXPECT_EQ(bytes[72], 0xEE) << "72 bytes of trailer";
  uint16_t missed[2] = {};
  EXPECT_EQ(GetNumberMissedExternalTriggers(1, 2, missed, 2), RC_SUCCESS);
  EXPECT_EQ(missed[1], 4);
}

// A PCI camera whose detector ini switches millisecond timing on: the USB records answer 20992 (or
// 20991 where the type record is asked first), and the card's time stamps give their differences.
TEST(FrameMetadataOnAPciCard, TimingsOfTheCardAndTheUsbRecordsRefused) {
  if (!InitSemaphore()) InitSdkOnAttach();
  testing::TickingClock clock;
  platform::ScopedClock scoped(&clock);
  {
    testing::PciSimulator sim(testing::CardSection(1, ""), 1);
    const std::string dir =
        blackbox::ConfigFolder("metadata_pci", {{"DemoMode", "0"}, {"MeMeMe", "1"}, {"MSTimings", "1"}}, {});
    RefreshSystemCounts();
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    EXPECT_EQ(GetMSTimingsEnabled(), 1) << "\"MSTimings\"";
    uint64_t times[1];
    uint16_t missed[1];
    uint8_t bytes[128];
    SYSTEMTIME start{};
    float ms = 5;
    EXPECT_EQ(GetRelativeImageTimes(1, 1, times, 1), RC_NOT_AVAILABLE);
    EXPECT_EQ(GetNumberMissedExternalTriggers(1, 1, missed, 1), RC_NOT_AVAILABLE);
    EXPECT_EQ(GetMetaDataInfo(&start, &ms, 0), RC_NOT_AVAILABLE);
    EXPECT_EQ(ms, 0.0f);
    EXPECT_EQ(GetMetaData(bytes, 0), RC_NOT_SUPPORTED);
    EXPECT_EQ(GetIRIGData(bytes, 0), RC_NOT_SUPPORTED);

    // Three frames 2 ms and 5 ms apart, as the card's event thread records them.
    float differences[3] = {-1, -1, -1};
    SYSTEMTIME first{};
    first.wYear = 2026;
    first.wSecond = 7;
    const double perMs = TImageTimestamps::kTicksPerSecond / 1000;
    TImageTimestamps &stamps = ImageTimestamps(CurrentCamera());
    stamps.BeginSeries(3, 1000, first);
    stamps.Record(2, 1000 + int64_t(2 * perMs));
    stamps.Record(3, 1000 + int64_t(7 * perMs));
    EXPECT_EQ(GetMSTimingsData(&start, differences, 2), RC_METADATA_UNAVAILABLE) << "not the frames stamped";
    EXPECT_EQ(differences[0], -1.0f);
    EXPECT_EQ(GetMSTimingsData(&start, nullptr, 3), RC_P2_INVALID);
    ASSERT_EQ(GetMSTimingsData(&start, differences, 3), RC_SUCCESS);
    EXPECT_EQ(differences[0], 0.0f);
    EXPECT_FLOAT_EQ(differences[1], 2.0f);
    EXPECT_FLOAT_EQ(differences[2], 5.0f);
    EXPECT_EQ(start.wSecond, 7);
    ShutDown();
  }
  RefreshSystemCounts();  // the bus as it is without the card
}

TEST(FrameMetadataWithoutACamera, EveryExportAnswersNotInitialised) {
  uint64_t times[1];
  uint16_t missed[1];
  uint8_t bytes[128];
  SYSTEMTIME start;
  float ms;
  EXPECT_EQ(GetMSTimingsEnabled(), 0);
  for (uint32_t code : {GetMSTimingsData(&start, &ms, 1), GetMetaDataInfo(&start, &ms, 0),
                        GetRelativeImageTimes(0, 0, times, 1), GetNumberMissedExternalTriggers(0, 0, missed, 1),
                        GetIRIGData(bytes, 0), GetMetaData(bytes, 0)}) {
    EXPECT_EQ(code, RC_NOT_INITIALIZED);
  }
}

TEST(FrameMetadataTranslation, DeviceResults) {
  const uint32_t expected[][2] = {{0, RC_SUCCESS}, {1, RC_NOT_AVAILABLE}, {2, RC_ERROR}, {3, RC_METADATA_UNAVAILABLE}};
  for (const auto &e : expected) EXPECT_EQ(frame_metadata::Translate(e[0]), e[1]) << e[0];
}

}  // namespace
}  // namespace qpcam
