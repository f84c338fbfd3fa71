// GetStatus and GetAcquisitionProgress through the C interface on a simulated PCI card that runs
// only what the test makes it report: every hardware state once the card has ended its transfers,
// the errors the card reports, a failed state query, and the progress of a series and of an
// accumulation the multi-frame filter runs as a series.
#include <gtest/gtest.h>

#include "api/simulated_pci_camera.h"
#include "core/camera_table.h"
#include "transport/device_records.h"
#include "transport/pci_camera_records.h"

namespace qpcam {
namespace {

using testing::PciSimControl;
using testing::WaitUntil;

class PciStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(card_.result(), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetNumberAccumulations(4), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(10), RC_SUCCESS);
  }
  void TearDown() override {
    Set("HardwareState", -1);
    Set("FailStatus", 0);
    AbortAcquisition();
    SetFilterMode(0);
  }
  static void Set(const char *key, int64_t value) { ASSERT_EQ(PciSimControl::Get().set(0, key, value), 0) << key; }
  static uint32_t CameraStatus() { return CameraTable().CameraStatus[CurrentCamera()].load(); }
  // Starts the series; the card then reports only what the test injects.
  static void Start() {
    Set("HardwareState", -1);
    Set("FailStatus", 0);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    ASSERT_EQ(CameraStatus(), kCameraAcquiring);
  }
  // The card ends its transfers before the series is complete (the hardware's state is read only
  // then); bounded wait until the library took the end.
  static void ReportEnd() {
    const uint32_t words[5] = {0, 1, 0, 4, 0};
    ASSERT_EQ(PciSimControl::Get().progress(0, words, 2), 0);
    ASSERT_TRUE(WaitUntil([] { return PciCameraRecords(CurrentCamera()).CardAcquiring.load() == 0; }));
  }
  // The card reports an acquisition error with its code; bounded wait until the library took it.
  static void ReportError(uint32_t code) {
    Set("LastError", code);
    ASSERT_EQ(PciSimControl::Get().event(0, kDriverEventAcquisitionError), 0);
    ASSERT_TRUE(WaitUntil([&] { return DriverEventRecord(CurrentCamera()).LastStatusCode.load() == code; }));
  }

  // The card's head is the shipped one: its sensor and clock are its description's.
  test::SimulatedPciCamera card_{"Manual = 1\nHeadIni = " QPCAM_SOURCE_DIR "/config/detector.ini\n"};
};

TEST_F(PciStatus, HardwareStatesAndReportedErrors) {
  constexpr int kFailedQuery = -1;
  struct Case {
    const char *name;
    int32_t hardware;  // the state the card reports (kFailedQuery: the query fails)
    uint32_t error;    // the code of an error the card reports first (0: none)
    int32_t status;
    uint32_t cameraStatus;
    int64_t aborts;
  } cases[] = {
      {"idle 0", 0, 0, RC_IDLE, kCameraIdle, 0},
      {"idle 1", 1, 0, RC_IDLE, kCameraIdle, 0},
      {"idle 2", 2, 0, RC_IDLE, kCameraIdle, 0},
      {"acquiring", 3, 0, RC_ACQUIRING, kCameraAcquiring, 0},
      {"acquiring after a reported 20022", 3, RC_ACQUISITION_ERROR_22, RC_ACQUISITION_ERROR_22, kCameraIdle, 1},
      {"acquiring after a reported 20019", 3, RC_ACQUISITION_EVENT_ERROR, RC_ACQUISITION_EVENT_ERROR, kCameraIdle, 1},
      {"acquiring after a reported 20017", 3, RC_DRIVER_IO_ERROR, RC_DRIVER_IO_ERROR, kCameraIdle, 1},
      {"acquiring after a reported 20018", 3, RC_DRIVER_MAP_ERROR, RC_DRIVER_MAP_ERROR, kCameraIdle, 1},
      {"acquiring after a reported 20025", 3, RC_ACQUISITION_ERROR_25, RC_ACQUISITION_ERROR_25, kCameraIdle, 1},
      {"another reported code is not kept: the series goes on", 3, RC_SPOOL_SETUP_ERROR, RC_ACQUIRING,
       kCameraAcquiring, 0},
      {"aborted by the hardware", 4, 0, RC_HARDWARE_ABORT, kCameraIdle, 1},
      {"a state above 4 counts as 4", 9, 0, RC_HARDWARE_ABORT, kCameraIdle, 1},
      {"a failed query: still acquiring", kFailedQuery, 0, RC_ACQUIRING, kCameraAcquiring, 0},
      {"stopped after a reported 20019: the error, not the end", 1, RC_ACQUISITION_EVENT_ERROR,
       RC_ACQUISITION_EVENT_ERROR, kCameraIdle, 1},
      {"stopped after a code that is not kept: the end", 1, RC_SPOOL_SETUP_ERROR, RC_IDLE, kCameraIdle, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.error) ReportError(c.error);
    if (c.hardware == kFailedQuery) {
      Set("FailStatus", 1);
    } else {
      Set("HardwareState", c.hardware);
      if (c.hardware != 3) ReportEnd();
    }
    const int64_t before = card_.Get("Stops");
    int32_t status = 0;
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(CameraStatus(), c.cameraStatus);
    EXPECT_EQ(card_.Get("Stops") - before, c.aborts) << "aborts sent to the card";
    if (c.cameraStatus == kCameraIdle) {
      ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
      EXPECT_EQ(status, static_cast<int32_t>(RC_IDLE)) << "the next call";
    }
    Set("HardwareState", -1);
    Set("FailStatus", 0);
    if (CameraStatus() == kCameraAcquiring) ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
}

TEST_F(PciStatus, ProgressWhileAcquiring) {
  // Image 8 of the series is under way: 7 images of 4 accumulations and 3 more frames.
  Start();
  const uint32_t series[5] = {0, 8, 3, 31, 0};
  ASSERT_EQ(PciSimControl::Get().progress(0, series, 1), 0);
  int32_t acc = 0, images = 0;
  ASSERT_TRUE(WaitUntil([&] {
    return GetAcquisitionProgress(&acc, &images) == RC_SUCCESS && images == 7;
  }));
  EXPECT_EQ(acc, 3);
  Set("HardwareState", 1);  // the series ended
  ReportEnd();
  ASSERT_EQ(GetAcquisitionProgress(&acc, &images), RC_SUCCESS);
  EXPECT_EQ(acc, 0);
  EXPECT_EQ(images, 0);
  ASSERT_EQ(AbortAcquisition(), RC_IDLE);

  // An accumulation that the multi-frame filter runs as a series of single frames reports its
  // frames as accumulations.
  ASSERT_EQ(SetAcquisitionMode(2), RC_SUCCESS);
  ASSERT_EQ(SetNumberAccumulations(8), RC_SUCCESS);
  ASSERT_EQ(SetFilterMode(2), RC_SUCCESS);
  Start();
  const uint32_t frames[5] = {0, 8, 0, 7, 0};
  ASSERT_EQ(PciSimControl::Get().progress(0, frames, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return GetAcquisitionProgress(&acc, &images) == RC_SUCCESS && acc == 7; }));
  EXPECT_EQ(images, 0);
}

}  // namespace
}  // namespace qpcam
