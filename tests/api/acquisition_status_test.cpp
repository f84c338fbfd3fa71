// GetStatus, GetAcquisitionProgress and GetFIFOUsage over a camera slot of the tests' own whose
// device answers as the test says: every device state, recorded errors, a failed query, and the
// FIFO level. The controller is the library's own; the device counts the aborts it is sent.
#include <gtest/gtest.h>

#include <atomic>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "datapath/acquired_data_filter.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

class StatusCard : public DevicePCI {
 public:
  StatusCard() : DevicePCI(nullptr, 0, nullptr) {}
  int32_t state = -1;  // -1: the query leaves the state unwritten, as a failed one does
  uint32_t fifoVersion = 0, fifoValue = 0;
  int32_t accumulations = 0, series = 0;
  uint32_t GetHardwareStatus(int32_t *s) override {
    if (state >= 0) *s = state;
    return RC_SUCCESS;
  }
  uint32_t GetFIFOUsage() override { return fifoVersion; }
  uint32_t GetFIFOValue() override { return fifoValue; }
  uint32_t AbortAcquisition() override {
    ++aborts;
    return RC_SUCCESS;
  }
  std::atomic<int> aborts{0};
  uint32_t GetAcquisitionProgress(int32_t *a, int32_t *s) override {
    *a = accumulations;
    *s = series;
    return RC_SUCCESS;
  }
};

class StatusSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    TCameraTable &t = CameraTable();
    card = new StatusCard;
    t.CameraStates[0] = new TCameraState;
    t.Controllers[0] = new Micro(0, "", card, false);
    t.CameraTypeRecords[0] = new TCameraTypeRecord(TCameraTypeRecord::Blank{}, t.Controllers[0], t.CameraStates[0]);
    t.CameraStatus[0] = kCameraAcquiring;
    t.CurrentCameraIndex = 0;
  }
  void TearDown() override {
    TCameraTable &t = CameraTable();
    t.CameraStatus[0] = kCameraNotInitialized;
    t.LastAcquisitionError[0] = 0;
    t.FilterConvertedAccumulation[0] = 0;
    delete t.CameraTypeRecords[0];
    delete t.Controllers[0];
    delete t.CameraStates[0];
    t.CameraTypeRecords[0] = nullptr;
    t.Controllers[0] = nullptr;
    t.CameraStates[0] = nullptr;
    FilterMode() = 0;
  }
  StatusCard *card = nullptr;
};

TEST_F(StatusSlot, DeviceStatesAndRecordedErrors) {
  struct Case {
    const char *name;
    int32_t device;
    uint16_t error;
    int32_t status;
    uint32_t cameraStatus;
    int aborts;
  } cases[] = {
      {"idle 0", 0, 0, RC_IDLE, kCameraIdle, 0},
      {"idle 1", 1, 0, RC_IDLE, kCameraIdle, 0},
      {"idle 2", 2, 0, RC_IDLE, kCameraIdle, 0},
      {"acquiring", 3, 0, RC_ACQUIRING, kCameraAcquiring, 0},
      {"acquiring with a recorded 20022", 3, RC_ACQUISITION_ERROR_22, RC_ACQUISITION_ERROR_22, kCameraIdle, 1},
      {"acquiring with a recorded 20019", 3, RC_ACQUISITION_EVENT_ERROR, RC_ACQUISITION_EVENT_ERROR, kCameraIdle, 1},
      {"acquiring with a recorded 20017", 3, RC_DRIVER_IO_ERROR, RC_DRIVER_IO_ERROR, kCameraIdle, 1},
      {"acquiring with a recorded 20018", 3, RC_DRIVER_MAP_ERROR, RC_DRIVER_MAP_ERROR, kCameraIdle, 1},
      {"acquiring with a recorded 20025", 3, RC_ACQUISITION_ERROR_25, RC_ACQUISITION_ERROR_25, kCameraIdle, 1},
      {"another recorded code goes on", 3, RC_SPOOL_SETUP_ERROR, RC_SPOOL_SETUP_ERROR, kCameraAcquiring, 0},
      {"aborted by the hardware", 4, 0, RC_HARDWARE_ABORT, kCameraIdle, 1},
      {"a state above 4 counts as 4", 9, 0, RC_HARDWARE_ABORT, kCameraIdle, 1},
      {"a failed query: still acquiring", -1, 0, RC_ACQUIRING, kCameraAcquiring, 0},
      {"stopped on a recorded 20019: the error, not the end", 1, RC_ACQUISITION_EVENT_ERROR,
       RC_ACQUISITION_EVENT_ERROR, kCameraIdle, 1},
      {"stopped with another recorded code: the end", 1, RC_SPOOL_SETUP_ERROR, RC_IDLE, kCameraIdle, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraTable().CameraStatus[0] = kCameraAcquiring;
    CameraTable().LastAcquisitionError[0] = c.error;
    card->state = c.device;
    const int before = card->aborts.load();
    int32_t status = 0;
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(CameraTable().CameraStatus[0].load(), c.cameraStatus);
    EXPECT_EQ(card->aborts.load() - before, c.aborts);
    if (c.cameraStatus == kCameraIdle) {
      ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
      EXPECT_EQ(status, static_cast<int32_t>(RC_IDLE)) << "the next call";
    }
  }
}

TEST_F(StatusSlot, ProgressWhileAcquiring) {
  card->state = 3;
  card->accumulations = 3;
  card->series = 7;
  int32_t acc = 0, series = 0;
  ASSERT_EQ(GetAcquisitionProgress(&acc, &series), RC_SUCCESS);
  EXPECT_EQ(acc, 3);
  EXPECT_EQ(series, 7);
  // An accumulation that the multi-frame filter runs as a series reports its frames as accumulations.
  FilterMode() = 2;
  CameraTable().FilterConvertedAccumulation[0] = 2;
  ASSERT_EQ(GetAcquisitionProgress(&acc, &series), RC_SUCCESS);
  EXPECT_EQ(acc, 7);
  EXPECT_EQ(series, 0);
  card->state = 1;  // the series ended
  ASSERT_EQ(GetAcquisitionProgress(&acc, &series), RC_SUCCESS);
  EXPECT_EQ(acc, 0);
  EXPECT_EQ(series, 0);
}

TEST_F(StatusSlot, FifoLevelInPercent) {
  CameraTable().CameraStatus[0] = kCameraIdle;
  card->fifoVersion = 1;
  card->fifoValue = 8421504;
  for (uint32_t type : {14u, 17u, 7u, 22u}) {
    SCOPED_TRACE(type);
    CameraTable().CameraTypeRecords[0]->CameraTypeCode = type;
    int32_t usage = -1;
    ASSERT_EQ(GetFIFOUsage(&usage), RC_SUCCESS);
    EXPECT_EQ(usage, 50);
  }
  card->fifoValue = 16843008;
  int32_t usage = -1;
  ASSERT_EQ(GetFIFOUsage(&usage), RC_SUCCESS);
  EXPECT_EQ(usage, 100);
  CameraTable().CameraTypeRecords[0]->CameraTypeCode = 1;
  EXPECT_EQ(GetFIFOUsage(&usage), RC_NOT_AVAILABLE);
  CameraTable().CameraStatus[0] = kCameraInitializingOrFailed;
  EXPECT_EQ(GetFIFOUsage(&usage), RC_CAMERA_ERROR_STATE);
}

}  // namespace
}  // namespace qpcam
