// The intensified-camera preparation and the timing queries through the C interface on demo
// cameras: the IOC frequency range by camera type and gater, the IOC period the check stores, the
// stepped-series limit, the command upload of a head that takes command text, and the codes of the
// three timing queries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/intensified_pci_head.h"
#include "api/setting_fixture.h"
#include "head/ee_tuma_data.h"
#include "platform/paths.h"
#include "core/lifecycle.h"
#include "patterns/gate_timing.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using testing::AcquiringHead;

test::DemoHead Product15Head() { return {"pid15", {{"ProductID", "15"}}, {}}; }

// The maximum by the head: a ProductID 15 head's own, and on an intensified PCI head (camera type
// 11, "QJ7") the FPGA's mode version, read from the head at initialisation.
TEST(IntensifierPreparation, FrequencyRangeByCameraType) {
  {
    testing::HostUsbHead head(testing::HostUsbHeadOptions{15, "", {}, ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    double lo = -1, hi = -1;
    ASSERT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_SUCCESS);
    EXPECT_EQ(lo, 1e-14);
    EXPECT_EQ(hi, 500000.0);
    EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(nullptr, &hi), RC_P1_INVALID);
    EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, nullptr), RC_P2_INVALID);
  }
  struct Case {
    const char *name;
    int modeVersion;
    double maximum;
  } cases[] = {{"type 11 with mode version 101", 101, 500000.0}, {"type 11 with mode version 99", 99, 50000.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::IntensifiedPciHead head(true, "ModeVersion = " + std::to_string(c.modeVersion) + "\n");
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(CameraTable().CameraTypeRecords[CurrentCamera()]->CameraTypeCode, 11u);
    double lo = -1, hi = -1;
    ASSERT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_SUCCESS);
    EXPECT_EQ(lo, 1e-14);
    EXPECT_EQ(hi, c.maximum);
  }
}

// The gater's limit, from the head's own facts: on an intensified PCI head (type 11, mode version
// 101) its record's Morvalucent kind and its two options; a ProductID 15 head has kind 1 and the
// first option. Morvalucent gating is the host's, through its export.
TEST(IntensifierPreparation, FrequencyRangeByGater) {
  struct Case {
    const char *name;
    const char *record;  // the "[ICCD]" facts of the type 11 head's record; null: a ProductID 15 head
    int32_t morvalucent;
    double maximum;
  } cases[] = {
      {"gater kind 1 with both options 0", "[ICCD]\nMORVALUCENT=1\nGENII=0\nFILMLESS=0\n", 0, 5000.0},
      {"gater kind 1 with an option", "[ICCD]\nMORVALUCENT=1\nGENII=1\nFILMLESS=0\n", 0, 500000.0},
      {"gater kind 1 with the other option", "[ICCD]\nMORVALUCENT=1\nGENII=0\nFILMLESS=1\n", 0, 500000.0},
      {"gater kind 1 with Morvalucent", "[ICCD]\nMORVALUCENT=1\nGENII=1\nFILMLESS=1\n", 1, 5000.0},
      {"gater kind 2", "[ICCD]\nMORVALUCENT=2\nGENII=0\nFILMLESS=0\n", 0, 500000.0},
      {"ProductID 15", nullptr, 0, 500000.0},
      {"ProductID 15 with Morvalucent", nullptr, 1, 5000.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::IntensifiedPciHead> card;
    std::optional<DemoCamera> demo;
    if (c.record) {
      card.emplace(true, "ModeVersion = 101\n", c.record);
      ASSERT_EQ(card->result(), RC_SUCCESS);
      ASSERT_EQ(CameraTable().CameraTypeRecords[CurrentCamera()]->CameraTypeCode, 11u);
    } else {
      demo.emplace(Product15Head());
      ASSERT_EQ(demo->result(), RC_SUCCESS);
      ASSERT_EQ(demo->type().CameraTypeCode, 15u);
    }
    ASSERT_EQ(SetDDGMorvalucent(c.morvalucent), RC_SUCCESS);
    double lo = -1, hi = -1;
    ASSERT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_SUCCESS);
    EXPECT_EQ(hi, c.maximum);
  }
}

// A ProductID 15 head whose head ini carries its gate table: with the optical-width flag the gate
// sequence works with the TTL width the table gives (version 1 tables below structure version 31,
// one of three optical tables from 31 on), and any width the table cannot convert stays as asked.
TEST(IntensifierPreparation, OpticalGateWidthsConvertByTheHeadsGateTable) {
  // TTL 10 to 40 ns against optical widths (rows: TTL, then the optical columns of the version).
  const test::Keys v1 = {{"ProductID", "15"}},
                   v1Head = {{"EPROMVersion", "30"},           {"NumberGatePoints", "4"},
                             {"GateOffset1", "3"},             {"GateParams1", "10,5,0,5,0"},
                             {"GateParams2", "20,15,0,15,0"}, {"GateParams3", "30,25,0,25,0"},
                             {"GateParams4", "40,35,0,35,0"}},
                   v2Head = {{"EPROMVersion", "31"},       {"NumberGatePoints", "4"},   {"GateOffset1", "1"},
                             {"GateOffset2", "2"},         {"GateOffset3", "3"},        {"GateParams1", "10,5,6,7"},
                             {"GateParams2", "20,15,16,17"}, {"GateParams3", "30,25,26,27"},
                             {"GateParams4", "40,35,36,37"}},
                   negative = {{"EPROMVersion", "30"},          {"NumberGatePoints", "4"},
                               {"GateParams1", "-10,5,0,5,0"}, {"GateParams2", "-20,15,0,15,0"},
                               {"GateParams3", "-30,25,0,25,0"}, {"GateParams4", "-40,35,0,35,0"}},
                   three = {{"EPROMVersion", "30"},         {"NumberGatePoints", "3"},
                            {"GateParams1", "10,5,0,5,0"}, {"GateParams2", "20,15,0,15,0"},
                            {"GateParams3", "30,25,0,25,0"}};
  struct Case {
    const char *name;
    const test::Keys *head;
    int32_t insertionDelay, morvalucent;
    int64_t optical, ttl;
  } cases[] = {
      {"V1 below the first point", &v1Head, 0, 0, 2000, 2000},
      {"V1 between two points", &v1Head, 0, 0, 20000, 25000},
      {"V1 at the last point", &v1Head, 0, 0, 35000, 40000},
      {"V1 beyond: the offset", &v1Head, 0, 0, 50000, 53000},
      {"V2 normal gating between two points", &v2Head, 0, 0, 21000, 25000},
      {"V2 beyond, normal gating", &v2Head, 0, 0, 50000, 52000},
      {"V2 beyond, Morvalucent", &v2Head, 0, 1, 50000, 53000},
      {"V2 beyond, insertion delay 1 with Morvalucent", &v2Head, 1, 1, 50000, 51000},
      {"a table giving negative widths", &negative, 0, 0, 20000, 20000},
      {"three points", &three, 0, 0, 20000, 20000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DemoCamera camera({"pid15gate", v1, *c.head});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.type().CameraTypeCode, 15u);
    const TCameraState &s = camera.state();
    ASSERT_EQ(SetDDGInsertionDelay(c.insertionDelay), RC_SUCCESS);
    ASSERT_EQ(SetDDGMorvalucent(c.morvalucent), RC_SUCCESS);
    ASSERT_EQ(SetDDGOpticalWidthEnabled(1), RC_SUCCESS);
    EXPECT_EQ(ConvertGateWidth(s, c.optical), c.ttl);
    ASSERT_EQ(SetDDGGateTime(0, static_cast<uint64_t>(c.optical)), RC_SUCCESS);
    EXPECT_EQ(ComputeDDGSequenceSpan(s), c.ttl + kSequenceMarginPs) << "the sequence spans the TTL width";
    ASSERT_EQ(SetDDGOpticalWidthEnabled(0), RC_SUCCESS);
    EXPECT_EQ(ConvertGateWidth(s, c.optical), c.optical) << "without the flag";
  }
}

TEST(IntensifierPreparation, IocCheckStoresThePeriodOfTheMaximumFrequency) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TDDGSettings &d = camera.state().DDGSettings;
  ASSERT_EQ(SetGateMode(3), RC_SUCCESS);
  const uint64_t initial = d.IOCMinPeriodPs;
  ASSERT_EQ(initial, 2000000u) << "the head's 500 kHz";
  ASSERT_EQ(SetDDGMorvalucent(1), RC_SUCCESS);  // its gater then pulses at 5 kHz at most
  EXPECT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  EXPECT_EQ(d.IOCMinPeriodPs, initial) << "outside gate mode 5 nothing is computed";
  ASSERT_EQ(SetGateMode(5), RC_SUCCESS);
  EXPECT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  EXPECT_EQ(d.IOCMinPeriodPs, 200000000u);
  EXPECT_EQ(d.IOCMaxFrequencyHz, 5000.0);
}

TEST(IntensifierPreparation, SteppedSeriesLimits) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetGateMode(5), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateStep(1000), RC_SUCCESS);  // ps per image
  struct Case {
    const char *name;
    uint64_t delay;
    double step;
    uint32_t trigger;
    uint8_t ioc;
    int32_t requested;
    uint32_t allowed;
  } cases[] = {
      {"20000 images of 1 ns steps in internal trigger", 0, 1000, 0, 0, 20000, 8192},
      {"a request of 0", 0, 1000, 0, 0, 0, 0},
      {"external trigger with IOC: no image limit", 0, 1000, 1, 1, 20000, 20000},
      {"9.9 s and steps of 0.1 s: the second still reaches 10 s", 9'900'000'000'000, 1e11, 0, 0, 5, 2},
      {"9.9 s and steps of 0.1 s: one image", 9'900'000'000'000, 1e11, 0, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetDDGGateTime(c.delay, 0), RC_SUCCESS);
    ASSERT_EQ(SetDDGGateStep(c.step), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(static_cast<int32_t>(c.trigger)), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOC(c.ioc), RC_SUCCESS);
    uint32_t allowed = 12345;
    EXPECT_EQ(kvsys_ValidateNumberKinetics(c.requested, &allowed), RC_SUCCESS);
    EXPECT_EQ(allowed, c.allowed);
  }
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  uint32_t allowed = 0;
  EXPECT_EQ(kvsys_ValidateNumberKinetics(20000, &allowed), RC_SUCCESS);
  EXPECT_EQ(allowed, 20000u) << "not a series: the request";

  // The preparation refuses a series the delay generator cannot hold.
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(20000), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOC(0), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateTime(0, 0), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateStep(1000), RC_SUCCESS);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DRIVER_IO_ERROR);
  ASSERT_EQ(SetNumberKinetics(100), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(100), RC_SUCCESS);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DRIVER_IO_ERROR) << "10000 images in all";
  ASSERT_EQ(SetNumberAccumulations(1), RC_SUCCESS);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS) << "a series it holds";
}

// The head's description says whether its delay generator takes command text.
TEST(IntensifierPreparation, CommandTextHeadsAnswerTheUpload) {
  {
    DemoCamera camera(Product15Head());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS) << "no command text, nothing to send";
  }
  test::DemoHead commandText = Product15Head();
  commandText.name = "pid15text";
  commandText.sections = "[USBDravo]\nDDGType = 1\n";
  DemoCamera camera(commandText);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().HeadRecords[camera.index()]->Record->DDGType, 1u);
  // A demo camera has no head to take the text: the upload is refused.
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 4), RC_DDG_DOWNLOAD_ERROR);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DDG_DOWNLOAD_ERROR);
}

TEST(IntensifierPreparation, CamerasWithoutAnIntensifier) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  double lo = 0, hi = 0;
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_NOT_SUPPORTED);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_NOT_SUPPORTED);
  EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS) << "the preparation accepts a camera without one";
  // A USB head takes setting changes while it acquires: the feature check still answers.
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_NOT_SUPPORTED);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// A head whose master file offers neither the start-up nor the keep-clean query: the file lies
// beside the configuration, where the library reads it.
test::DemoHead HeadWithoutTheQueries() {
  const std::string folder = platform::TempFolder() + "settings_noqueries";
  mkdir(folder.c_str(), 0700);
  std::string master = blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master.TXT");
  for (const char *flag : {"SupportsGetKeepCleanTimeFunction = 1", "SupportsStartUpTimeFunction = 1"}) {
    const size_t at = master.find(flag);
    EXPECT_NE(at, std::string::npos) << flag;
    if (at != std::string::npos) master[at + std::strlen(flag) - 1] = '0';
  }
  std::ofstream(folder + "/master_noqueries.TXT", std::ios::binary) << master;
  return {"noqueries", {{"TryDir", "1"}}, {{"HellMaster", "master_noqueries.TXT"}}};
}

TEST(TimingQueries, CodesOfTheThreeQueries) {
  float t = 5.0f;
  {
    DemoCamera camera(HeadWithoutTheQueries());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(GetStartUpTime(&t), RC_NOT_AVAILABLE);
    EXPECT_EQ(t, -1.0f);
    t = 5.0f;
    EXPECT_EQ(kvsys_GetKeepCleanTime(&t), RC_ERROR);
    EXPECT_EQ(t, -1.0f);
    EXPECT_EQ(GetKeepCleanTime(&t), RC_NOT_AVAILABLE) << "never 20001";
  }
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(GetKeepCleanTime(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetStartUpTime(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetReadOutTime(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetKeepCleanTime(&t), RC_SUCCESS);
  EXPECT_GT(t, 0.0f);
  // The read-out time leaves the exposure as it found it.
  ASSERT_EQ(SetExposureTime(0.3f), RC_SUCCESS);
  const float exposure = camera.state().ExposureTime;
  EXPECT_EQ(GetReadOutTime(&t), RC_SUCCESS);
  EXPECT_GT(t, 0.0f);
  EXPECT_EQ(camera.state().ExposureTime, exposure);
}

// A simulated ProductID 15 head, initialised as a host would: the library finds its MCP gain DAC,
// and a kinetic series runs to its end with every image the test image.
TEST(IntensifierPreparation, AUsbIntensifiedHeadAcquiresASeries) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{15, "", {}, ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  constexpr int32_t kImages = 3;
  head.SetSingleImage();
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(kImages), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  int32_t status = 0;
  ASSERT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t{RC_IDLE}; }));
  constexpr int32_t P = testing::HostUsbHead::kPixels;
  std::vector<int32_t> images(P * kImages, -1);
  ASSERT_EQ(GetAcquiredData(images.data(), uint32_t(images.size())), RC_SUCCESS);
  for (int32_t n = 1; n <= kImages; ++n) {
    SCOPED_TRACE("image " + std::to_string(n));
    EXPECT_EQ(images[(n - 1) * P], testing::TestPixel(1, 1, n));
    EXPECT_EQ(images[n * P - 1], testing::TestPixel(testing::HostUsbHead::kWidth, testing::HostUsbHead::kHeight, n));
  }
}

}  // namespace
}  // namespace qpcam
