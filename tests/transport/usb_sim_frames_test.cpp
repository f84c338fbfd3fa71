// The simulated head's acquisition side as a host sees it on the bus: the status level, the FIFO
// that loses what it cannot hold, the resets, camera events and the exposing bit; and lost
// transfers as the transport meets them.
#include "usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using testing::AcquisitionRig;
using testing::HeadImage;
using testing::Libraries;
using testing::SimControl;
using testing::WaitFor;

int64_t Sim(const char *key) { return SimControl::Get().get(0, key); }

TEST(UsbSimFrames, TheFifoKeepsWhatItHoldsAndCountsTheRest) {
  HeadImage image;
  AcquisitionRig rig(5, image.Keys() + "FramesPerStart = 5\nFifoTransfers = 2\n", Libraries::kCyUserOnly);
  uint8_t status = 9;
  uint32_t got = 0;
  ASSERT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), &status, 1, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(status, 0);  // nothing waits before the start
  // The start request alone: nothing reads the data pipe.
  ASSERT_EQ(rig.device->NivraVendorRequest(198, 179, 0, 0, 0, nullptr), RC_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return Sim("Exposures") == 5 && Sim("Acquiring") == 1; }));
  ASSERT_TRUE(WaitFor([] { return Sim("FramesSent") + Sim("FramesLostInFifo") == 5; }));
  EXPECT_EQ(Sim("FramesSent"), 2);
  EXPECT_EQ(Sim("FramesLostInFifo"), 3);
  // A level: every status read says data wait until they are read.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), &status, 1, &got, 0x81), RC_SUCCESS);
    EXPECT_EQ(status, 1);
  }
  std::vector<uint8_t> transfer(512);
  ASSERT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), transfer.data(), 512, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(got, 512u);
  // The first frame, big-endian: pixel (0, 0) of exposure 1 reads 1 + 2 + 5 + 100.
  EXPECT_EQ(transfer[0] * 256 + transfer[1], 108);
  // The FIFO clear empties it.
  ASSERT_EQ(rig.device->NivraVendorRequest(198, 163, 0, 0, 0, nullptr), RC_SUCCESS);
  EXPECT_EQ(Sim("FifoBytes"), 0);
  ASSERT_EQ(GetCypressCombo().BulkTransferIn(rig.device->handle(), &status, 1, &got, 0x81), RC_SUCCESS);
  EXPECT_EQ(status, 0);
}

TEST(UsbSimFrames, TheAcquisitionResetStopsAtOnce) {
  HeadImage image;
  for (const char *reset : {"register 128", "request 180"}) {
    SCOPED_TRACE(reset);
    AcquisitionRig rig(5, image.Keys(), Libraries::kCyUserOnly);
    ASSERT_EQ(rig.device->NivraVendorRequest(198, 179, 0, 0, 0, nullptr), RC_SUCCESS);
    ASSERT_TRUE(WaitFor([] { return Sim("Exposures") >= 2; }));
    uint8_t exposing = 0;
    EXPECT_TRUE(rig.device->I2CRead(0x70, 200, &exposing));
    EXPECT_EQ(exposing & 1, 1);
    if (std::string(reset) == "register 128") {
      ASSERT_EQ(rig.device->I2CWrite(0x70, 128, 4), RC_SUCCESS);
    } else {
      ASSERT_EQ(rig.device->NivraVendorRequest(180, 0x80, 0x70, 0, 0, nullptr), RC_SUCCESS);
    }
    EXPECT_EQ(Sim("Acquiring"), 0);
    EXPECT_EQ(Sim("FifoBytes"), 0);
    const int64_t exposures = Sim("Exposures");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Sim("Exposures"), exposures);
    EXPECT_TRUE(rig.device->I2CRead(0x70, 200, &exposing));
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

TEST(UsbSimFrames, ALostTransferLeavesACountedSeriesToTheHostsAbort) {
  for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
    SCOPED_TRACE(testing::Name(libraries));
    HeadImage image;
    AcquisitionRig rig(5, image.Keys() + "FramesPerStart = 4\n", libraries);
    rig.micro->framePixelCount = image.pixels();
    TCircularBufferType<uint16_t> &ring = rig.MakeRing16(image.pixels(), 1);
    ASSERT_EQ(rig.device->SetAcquisitionParameters({1, 4, 3, 0, ring.GetNumberSlots(), 0, 1, 0}), RC_SUCCESS);
    rig.device->SetTransferTimeout(100);
    ASSERT_EQ(SimControl::Get().set(0, "LoseTransfers", 1), 0);
    ASSERT_EQ(rig.device->StartDeviceThreads(), RC_SUCCESS);
    ASSERT_EQ(rig.device->StartAcquisition(), RC_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return Sim("FramesSent") == 4 && Sim("FifoBytes") == 0; }));
    ASSERT_TRUE(WaitFor([&] { return ring.GetTotalFrames() == 3; }));
    EXPECT_EQ(Sim("TransfersLost"), 1);
    EXPECT_FALSE(rig.device->idle());  // three of four frames: the series waits
    EXPECT_EQ(rig.device->AbortAcquisition(), RC_SUCCESS);
    EXPECT_TRUE(rig.device->idle());
  }
}

TEST(UsbStatusPipe, CameraEventStatusOfTheExposingBit) {
  HeadImage image;
  for (uint32_t productId : {7u, 5u}) {
    SCOPED_TRACE(productId);
    AcquisitionRig rig(productId, image.Keys(), Libraries::kCyUserOnly);
    uint32_t status = 9;
    EXPECT_EQ(rig.device->GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(rig.device->NivraVendorRequest(198, 179, 0, 0, 0, nullptr), RC_SUCCESS);
    ASSERT_TRUE(WaitFor([] { return Sim("Exposures") >= 1; }));
    EXPECT_EQ(rig.device->GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, productId == 7 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qpcam
