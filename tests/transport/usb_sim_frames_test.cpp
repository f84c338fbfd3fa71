// The simulated head's acquisition side as a host sees it on the bus, the library having programmed
// it: the status level, the FIFO that loses what it cannot hold, the resets, camera events and the
// exposing bit; and lost transfers as the transport meets them, in its log too.
#include "core/log.h"
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;
using testing::ProgrammedCamera;
using testing::SimControl;
using testing::WaitFor;

int64_t Sim(const char *key) { return SimControl::Get().get(0, key); }

// The head programmed for a series (or run till abort) of 8 x 4 frames from pixel (1, 1), started
// by the head's start request alone: the transport does not acquire, so nothing reads the data.
void StartHeadAlone(ProgrammedCamera &camera, int32_t mode, int32_t images) {
  HeadImage image;
  ASSERT_EQ(camera.SetUp(image, mode, 1, images), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(camera.device().NivraVendorRequest(198, 179, 0, 0, 0, nullptr), RC_SUCCESS);
}

TEST(UsbSimFrames, TheFifoKeepsWhatItHoldsAndCountsTheRest) {
  ProgrammedCamera camera("FifoTransfers = 2\n");
  ASSERT_TRUE(camera.ready());
  CypressCombo &combo = GetCypressCombo();
  const uint32_t handle = camera.device().handle();
  uint8_t status = 9;
  uint32_t got = 0;
  ASSERT_EQ(combo.BulkTransferIn(handle, &status, 1, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(status, 0);  // nothing waits before the start
  StartHeadAlone(camera, 3, 5);
  ASSERT_TRUE(WaitFor([] { return Sim("FramesSent") + Sim("FramesLostInFifo") == 5; }));
  EXPECT_EQ(Sim("Exposures"), 5);
  EXPECT_EQ(Sim("FramesSent"), 2);
  EXPECT_EQ(Sim("FramesLostInFifo"), 3);
  // A level: every status read says data wait until they are read.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(combo.BulkTransferIn(handle, &status, 1, &got, 0x81), RC_SUCCESS);
    EXPECT_EQ(status, 1);
  }
  std::vector<uint8_t> transfer(512);
  ASSERT_EQ(combo.BulkTransferIn(handle, transfer.data(), 512, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(got, 512u);
  // The first frame, big-endian: pixel (1, 1) of exposure 1 reads 1 + 2 + 5 + 100.
  EXPECT_EQ(transfer[0] * 256 + transfer[1], 108);
  EXPECT_EQ(transfer[2] * 256 + transfer[3], 109);
  // The FIFO clear empties it.
  ASSERT_EQ(camera.device().NivraVendorRequest(198, 163, 0, 0, 0, nullptr), RC_SUCCESS);
  EXPECT_EQ(Sim("FifoBytes"), 0);
  ASSERT_EQ(combo.BulkTransferIn(handle, &status, 1, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(status, 0);
}

TEST(UsbSimFrames, TheAcquisitionResetStopsAtOnce) {
  for (const char *reset : {"register 128", "request 180"}) {
    SCOPED_TRACE(reset);
    ProgrammedCamera camera;
    ASSERT_TRUE(camera.ready());
    StartHeadAlone(camera, 5, 1);  // run till abort
    ASSERT_TRUE(WaitFor([] { return Sim("Exposures") >= 2; }));
    uint8_t exposing = 0;
    EXPECT_TRUE(camera.device().I2CRead(0x70, 200, &exposing));
    EXPECT_EQ(exposing & 1, 1);
    if (std::string(reset) == "register 128") {
      ASSERT_EQ(camera.device().I2CWrite(0x70, 128, 4), RC_SUCCESS);
    } else {
      ASSERT_EQ(camera.device().NivraVendorRequest(180, 0x80, 0x70, 0, 0, nullptr), RC_SUCCESS);
    }
    EXPECT_EQ(Sim("Acquiring"), 0);
    EXPECT_EQ(Sim("FifoBytes"), 0);
    const int64_t exposures = Sim("Exposures");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Sim("Exposures"), exposures);
    EXPECT_TRUE(camera.device().I2CRead(0x70, 200, &exposing));
    EXPECT_EQ(exposing & 1, 0);
  }
}

TEST(UsbSimFrames, CameraEventsArriveOnTheSecondPipeAndAreCounted) {
  AcquisitionRig rig(14, "", Libraries::kLibUsbOnly);
  uint8_t byte = 0;
  uint32_t got = 0;
  EXPECT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), &byte, 1, &got, 0x86), RC_USB_LIBRARY_ERROR);
  ASSERT_EQ(SimControl::Get().set(0, "CameraEvent", 3), 0);
  ASSERT_EQ(SimControl::Get().set(0, "CameraEvent", 1), 0);
  ASSERT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), &byte, 1, &got, 0x86), RC_SUCCESS);
  EXPECT_EQ(byte, 3);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(rig.device->GetCameraEventCount(&a, &b), RC_SUCCESS);
  EXPECT_EQ(b, 2u);  // raised
  EXPECT_EQ(a, 1u);  // read
}

TEST(UsbSimFrames, ALostTransferIsLoggedAndLeavesACountedSeriesToTheHostsAbort) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    SCOPED_TRACE(testing::Name(libraries));
    ProgrammedCamera camera("", libraries);
    ASSERT_TRUE(camera.ready());
    HeadImage image;
    ASSERT_EQ(camera.SetUp(image, 3, 1, 4), RC_SUCCESS);
    ASSERT_EQ(SimControl::Get().set(0, "LoseTransfers", 1), 0);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Sim("FramesSent") == 4 && Sim("FifoBytes") == 0; }));
    int32_t acquired = 0;
    ASSERT_TRUE(WaitFor([&] { return GetTotalNumberImagesAcquired(&acquired) == RC_SUCCESS && acquired == 3; }));
    EXPECT_EQ(Sim("TransfersLost"), 1);
    int32_t status = 0;
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, RC_ACQUIRING);  // three of four frames: the series waits
    EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, RC_IDLE);
    log::Flush();
    const std::string logged = blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    EXPECT_NE(logged.find("DeviceUSB::ReadFrames: camera 0: transfer of 512 bytes (1 frames) dropped"),
              std::string::npos)
        << logged.substr(logged.size() > 4000 ? logged.size() - 4000 : 0);
  }
}

TEST(UsbStatusPipe, CameraEventStatusOfTheExposingBit) {
  for (uint32_t productId : {7u, 5u}) {
    SCOPED_TRACE(productId);
    ProgrammedCamera camera("", Libraries::kCyUserOnly, {}, productId);
    ASSERT_TRUE(camera.ready());
    uint32_t status = 9;
    EXPECT_EQ(camera.device().GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    StartHeadAlone(camera, 5, 1);
    ASSERT_TRUE(WaitFor([] { return Sim("Exposures") >= 1; }));
    EXPECT_EQ(camera.device().GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, productId == 7 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qpcam
