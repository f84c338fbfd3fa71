// The pots object Initialize makes for a simulated head outside demo mode: it works over the
// camera's I2C object, so a pots file's writes reach the head's pots, and ShutDown frees it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "head/camera_pots.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

TEST(CameraPotsLifecycle, InitializeMakesPotsThatReachTheHead) {
  const std::string file = platform::TempFolder() + "head_pots.ini";
  std::ofstream(file) << "[Bias]\nNoPots=1\nPot0_I2CAddress=0x27\nPot0_I2CInternalAddress=3\nPot0_Default=42\n";
  uint32_t index = 0;
  {
    testing::HostUsbHeadOptions options;
    options.simKeys = "PotsIni = " + file + "\n";
    testing::HostUsbHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    index = CurrentCamera();
    CameraPots *pots = CameraTable().CameraPotsObjects[index];
    ASSERT_NE(pots, nullptr);
    ASSERT_EQ(pots->LoadFile(file.c_str()), 0);
    platform::VirtualClock clock;
    platform::ScopedClock scope(&clock);
    EXPECT_EQ(pots->CommitValues(), 0);
    EXPECT_EQ(testing::SimControl::Get().DeviceWrites(0, 0x27), (std::vector<std::vector<uint8_t>>{{3, 42}}));
    uint32_t value = 0;
    EXPECT_EQ(pots->ReadPotValue(0, 0, &value), 0);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
    EXPECT_EQ(CameraTable().CameraPotsObjects[index], nullptr);
  }
}

}  // namespace
}  // namespace qpcam
