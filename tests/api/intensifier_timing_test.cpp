// The intensified-camera preparation and the timing queries through the C interface on demo
// cameras: the IOC frequency range by camera type and gater, the IOC period the check stores, the
// stepped-series limit, the command upload of a head that takes command text, and the codes of the
// three timing queries.
#include <gtest/gtest.h>

#include "api/acquisition_fixture.h"
#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "head/ee_tuma_data.h"
#include "core/lifecycle.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using test::LinkedAcquisition;

test::DemoHead Product15Head() { return {"pid15", {{"ProductID", "15"}}, {}}; }

TEST(IntensifierPreparation, FrequencyRangeByCameraTypeAndGater) {
  LinkedAcquisition links;
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(camera.type().CameraTypeCode, 15u);
  struct Case {
    const char *name;
    uint32_t type, modeVersion, gater, morvalucent, optionA, optionB;
    double maximum;
  } cases[] = {
      {"type 15: the head's maximum", 15, 0, 0, 0, 0, 0, 500000.0},
      {"type 11 with mode version 101", 11, 101, 0, 0, 0, 0, 500000.0},
      {"type 11 with mode version 99", 11, 99, 0, 0, 0, 0, 50000.0},
      {"type 11, the low byte of the mode version", 11, 0x164, 0, 0, 0, 0, 500000.0},
      {"gater kind 1 with both options 0", 11, 101, 1, 0, 0, 0, 5000.0},
      {"gater kind 1 with an option", 11, 101, 1, 0, 1, 0, 500000.0},
      {"gater kind 1 with Morvalucent", 15, 0, 1, 1, 1, 1, 5000.0},
      {"gater kind 2", 15, 0, 2, 0, 0, 0, 500000.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    camera.type().CameraTypeCode = c.type;
    camera.controller().fpgaModeVersion = c.modeVersion;
    camera.state().IntensifierGaterKind = c.gater;
    camera.state().DDGSettings.MorvalucentEnabled = static_cast<uint8_t>(c.morvalucent);
    camera.state().GaterOptionA = c.optionA;
    camera.state().GaterOptionB = c.optionB;
    double lo = -1, hi = -1;
    ASSERT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_SUCCESS);
    EXPECT_EQ(lo, 1e-14);
    EXPECT_EQ(hi, c.maximum);
  }
  camera.type().CameraTypeCode = 15;
  double lo = 0, hi = 0;
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(nullptr, &hi), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, nullptr), RC_P2_INVALID);
  CameraTable().CameraStatus[camera.index()] = kCameraInitializingOrFailed;
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_CAMERA_ERROR_STATE);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_NOT_INITIALIZED) << "the failed state counts as none";
  CameraTable().CameraStatus[camera.index()] = kCameraIdle;
}

TEST(IntensifierPreparation, IocCheckStoresThePeriodOfTheMaximumFrequency) {
  LinkedAcquisition links;
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  TDDGSettings &d = camera.state().DDGSettings;
  d.GateMode = 3;
  d.IOCMinPeriodPs = 123;
  EXPECT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  EXPECT_EQ(d.IOCMinPeriodPs, 123u) << "outside gate mode 5 nothing is computed";
  d.GateMode = 5;
  camera.state().IntensifierGaterKind = 1;  // 5 kHz
  EXPECT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  EXPECT_EQ(d.IOCMinPeriodPs, 200000000u);
  EXPECT_EQ(d.IOCMaxFrequencyHz, 5000.0);
}

TEST(IntensifierPreparation, SteppedSeriesLimits) {
  LinkedAcquisition links;
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  TCameraState &s = camera.state();
  TDDGSettings &d = s.DDGSettings;
  s.AcquisitionMode = 3;
  d.GateMode = 5;
  d.GateDelayStep.Kind = 0;
  d.GateDelayStep.P1[0] = 1000;  // ps per image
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
    d.GateDelay = c.delay;
    d.GateDelayStep.P1[0] = c.step;
    s.TriggerMode = static_cast<uint8_t>(c.trigger);
    d.IOCEnabled = c.ioc;
    uint32_t allowed = 12345;
    EXPECT_EQ(kvsys_ValidateNumberKinetics(c.requested, &allowed), RC_SUCCESS);
    EXPECT_EQ(allowed, c.allowed);
  }
  s.AcquisitionMode = 1;
  uint32_t allowed = 0;
  EXPECT_EQ(kvsys_ValidateNumberKinetics(20000, &allowed), RC_SUCCESS);
  EXPECT_EQ(allowed, 20000u) << "not a series: the request";

  // The preparation refuses a series the delay generator cannot hold.
  s.AcquisitionMode = 3;
  s.NumberKinetics = 20000;
  s.TriggerMode = 0;
  d.IOCEnabled = 0;
  d.GateDelay = 0;
  d.GateDelayStep.P1[0] = 1000;
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DRIVER_IO_ERROR);
  s.NumberKinetics = 100;
  s.NumberAccumulations = 100;
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DRIVER_IO_ERROR) << "10000 images in all";
  s.NumberAccumulations = 1;
  links.fake.uploadResult = RC_SUCCESS;
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
  EXPECT_GE(links.fake.gateModes.load(), 1) << "gate mode 5 went to the controller";
}

TEST(IntensifierPreparation, CommandTextHeadsAnswerTheUpload) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  THeadRecordPair *pair = CameraTable().HeadRecords[camera.index()];
  ASSERT_TRUE(pair && pair->Record);
  pair->Record->DDGType = 0;
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS) << "no command text, nothing to send";
  // The delay generator's command upload is not part of this build: a head that takes command
  // text cannot be prepared, with the controller's own gate mode writer either way.
  ASSERT_EQ(AcquisitionControlSeams().uploadDDGCommands, nullptr);
  pair->Record->DDGType = 1;
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 4), RC_DDG_DOWNLOAD_ERROR);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DDG_DOWNLOAD_ERROR);
}

TEST(IntensifierPreparation, CamerasWithoutAnIntensifier) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  double lo = 0, hi = 0;
  EXPECT_EQ(kvsys_GetDDGIOCFrequencyRange(&lo, &hi), RC_NOT_SUPPORTED);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_NOT_SUPPORTED);
  EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS) << "the preparation accepts a camera without one";
  camera.setAcquiring(true);
  EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_ACQUIRING);
  camera.setAcquiring(false);
}

TEST(TimingQueries, CodesOfTheThreeQueries) {
  LinkedAcquisition links;
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  float t = 5.0f;
  EXPECT_EQ(GetKeepCleanTime(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetStartUpTime(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetReadOutTime(nullptr), RC_P1_INVALID);
  camera.state().SupportsStartUpTimeFunction = 0;
  EXPECT_EQ(GetStartUpTime(&t), RC_NOT_AVAILABLE);
  EXPECT_EQ(t, -1.0f);
  camera.state().SupportsGetKeepCleanTimeFunction = 0;
  t = 5.0f;
  EXPECT_EQ(kvsys_GetKeepCleanTime(&t), RC_ERROR);
  EXPECT_EQ(t, -1.0f);
  EXPECT_EQ(GetKeepCleanTime(&t), RC_NOT_AVAILABLE) << "never 20001";
  camera.state().SupportsGetKeepCleanTimeFunction = 1;
  EXPECT_EQ(GetKeepCleanTime(&t), RC_SUCCESS);
  EXPECT_GT(t, 0.0f);
  // The read-out time leaves the exposure as it found it.
  camera.state().ExposureTime = 0.3f;
  EXPECT_EQ(GetReadOutTime(&t), RC_SUCCESS);
  EXPECT_GT(t, 0.0f);
  EXPECT_EQ(camera.state().ExposureTime, 0.3f);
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
