// The device list counts camera heads (the chip maker's boot ids among them) and the trigger boards
// apart.
#include "transport/lib_usb_if.h"
#include "transport/usb_device_list.h"
#include "usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimSwitch;

// A head still waiting for its firmware counts as a camera under either boot id, while ProductID
// 4607 counts as a board and never adds to the cameras.
TEST(UsbDeviceList, BootIdsAreCamerasTriggerBoardsAreCountedApart) {
  const struct {
    const char *name;
    const char *heads;
    int count;
    uint32_t cameras;
    uint32_t boards;
  } cases[] = {
      {"an unprogrammed FX2 alone", "[Camera1]\nProductID = 5\nBoot = FX2\n", 1, 1, 0},
      {"a trigger board alone", "[Camera1]\nProductID = 4607\n", 1, 0, 1},
      {"the FX3 boot loader and a board", "[Camera1]\nProductID = 22\nBoot = FX3\n[Camera2]\nProductID = 4607\n", 2, 1,
       1},
  };
  // Boards are counted straight through libusb, not through the switch in force, so one count
  // serves both backends of a row.
  TLibUsbIF usb(QPCAM_LIB_DIR "/libusb-sim.so", "");
  ASSERT_TRUE(usb.loaded());
  if (auto init = usb.Entry<libusb0::InitFn>("usb_init")) init();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadSimulator(c.heads, c.count);
    for (Libraries libraries : {Libraries::kCyUserOnly, Libraries::kLibUsbOnly}) {
      SimSwitch sim(libraries);
      EXPECT_EQ(GetNumberNivraUSBCameras(), c.cameras);
      // Ids start at 0, so the camera count itself is the first index past the end.
      EXPECT_EQ(GetUSBDeviceID(c.cameras), -1);
    }
    EXPECT_EQ(CountTriggerBoards(usb), c.boards);
  }
  // A library that failed to load yields zero boards, not an error.
  TLibUsbIF missing(QPCAM_LIB_DIR "/no-such-libusb.so", "");
  EXPECT_EQ(CountTriggerBoards(missing), 0u);
}

}  // namespace
}  // namespace qpcam
