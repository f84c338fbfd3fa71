// A USB device as the controller builds it: the process-wide device list, the device's records and
// messages, and the events its threads will use.
#include <fstream>

#include "platform/paths.h"
#include "platform/window_messages.h"
#include "transport/usb_camera_records.h"
#include "transport/usb_device_list.h"
#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimSwitch;

TEST(UsbDeviceList, CountsCameraHeadsOnlyAndNamesTheirDeviceIds) {
  // A trigger board (4607) is on the bus beside the two heads, the second a bare controller.
  LoadSimulator("[Camera1]\nProductID = 5\n[Camera2]\nProductID = 4607\n[Camera3]\nProductID = 5\nBoot = FX2\n", 3);
  {
    // The count and the ids cover heads, not bus entries: the trigger board is skipped, so the
    // head in Camera3 has index 1 and index 2 is already past the end, giving -1. The block ends
    // this switch before the next bus is loaded.
    SimSwitch sim(Libraries::kCyUserOnly);
    EXPECT_EQ(GetNumberNivraUSBCameras(), 2u);
    EXPECT_EQ(GetUSBDeviceID(0), 0) << "the user library names a camera by its number";
    EXPECT_EQ(GetUSBDeviceID(1), 1);
    EXPECT_EQ(GetUSBDeviceID(2), -1);
  }
  LoadSimulator("[Camera1]\nProductID = 5\n[Camera2]\nProductID = 22\n", 2);
  {
    SimSwitch sim(Libraries::kLibUsbOnly);
    EXPECT_EQ(GetNumberNivraUSBCameras(), 2u);
    // The first id has only a lower bound, so the test does not rely on an exact start value; the
    // second must follow it directly, for example 1001 and then 1002.
    const int32_t first = GetUSBDeviceID(0);
    EXPECT_GE(first, 1001) << "libusb names it by the id of its list entry";
    EXPECT_EQ(GetUSBDeviceID(1), first + 1);
    EXPECT_EQ(GetUSBDeviceID(2), -1);
  }
}

TEST(UsbDeviceSetup, ConstructionRegistersTheDeviceAndItsMessages) {
  for (uint32_t productId : {5u, 7u}) {
    SCOPED_TRACE(productId);
    LoadSimulator("[Camera1]\nProductID = " + std::to_string(productId) + "\n", 1);
    SimSwitch sim(Libraries::kCyUserOnly);
    {
      // The inner block destroys the device while the simulator is still in place, so that its
      // record can be checked afterwards.
      DeviceUSB device(nullptr, 0, nullptr);
      EXPECT_EQ(UsbRecords().Devices[0].load(), &device);
      EXPECT_EQ(UsbRecords().Acquiring[0].load(), 0u);
      // Registering a name again returns the id it already has, so equality proves the exact name.
      // Two failed registrations would also match, as 0, hence the non-zero check below.
      EXPECT_EQ(device.backgroundMessageId(), platform::RegisterWindowMessageA("PEXON_MICROBGCALCULATION"));
      EXPECT_EQ(device.postMessageId(), platform::RegisterWindowMessageA("PEXON_POSTMICROMESSAGE"));
      EXPECT_EQ(device.abortMessageId(), platform::RegisterWindowMessageA("PEXON_ABORTACQUISITION"));
      EXPECT_NE(device.postMessageId(), 0u);
      EXPECT_TRUE(device.running());
      EXPECT_TRUE(device.idle());
      EXPECT_TRUE(device.resetPending());
      ASSERT_NE(device.metadataLog(), nullptr);

      // The event does not exist until OpenEvents succeeds; the ASSERT after it guards the
      // dereference that follows.
      EXPECT_EQ(device.acquisitionEvent(), nullptr);
      EXPECT_EQ(device.OpenEvents(0), RC_SUCCESS);
      ASSERT_NE(device.acquisitionEvent(), nullptr);
      EXPECT_FALSE(device.acquisitionEvent()->IsSignaled());
      // The right-hand side is false in the pass for 5 and true in the pass for 7.
      EXPECT_EQ(device.dualErase(), productId == 7) << "ProductIDs 7 and 8 erase their FPGA twice";
      EXPECT_EQ(UsbRecords().ThreadParameters[0].cameraIndex.load(), 0u);
    }
    EXPECT_EQ(UsbRecords().Devices[0].load(), nullptr) << "a destroyed device leaves no record behind";
  }
}

}  // namespace
}  // namespace qpcam
