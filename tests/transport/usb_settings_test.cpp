/*
 * Checks how the vendor id and the EEPROM unlock text are read from the ini's [System] section,
 * with defaults standing in when a value is absent or unusable.
 */
#include "transport/usb_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"

namespace qpcam {
namespace {

TEST(UsbSettings, VendorIdAndUnlockTextComeFromTheIni) {
  // The id is hex with or without 0x; 10000 means 0x10000, one past what a uint16_t holds, so the
  // default stands. The text is fitted to 16 bytes: short gains 11 NULs.
  const struct {
    const char *system;
    uint16_t vendorId;
    std::string unlockText;
  } cases[] = {
      {"", kDefaultMakerVendorId, std::string("QPCAM-EEPROM-KEY")},
      {"USBVendorID=1a2B\nEEPROMUnlockText=short\n", 0x1A2B, std::string("short") + std::string(11, '\0')},
      {"USBVendorID=0x0ACE\nEEPROMUnlockText=ABCDEFGHIJKLMNOPQRST\n", 0x0ACE, "ABCDEFGHIJKLMNOP"},
      {"USBVendorID=zz\n", kDefaultMakerVendorId, std::string("QPCAM-EEPROM-KEY")},
      {"USBVendorID=10000\n", kDefaultMakerVendorId, std::string("QPCAM-EEPROM-KEY")},
  };
  const std::string ini = platform::TempFolder() + "usb_settings.ini";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.system);
    std::ofstream(ini) << "[System]\n" << c.system;
    EXPECT_EQ(MakerVendorId(ini.c_str()), c.vendorId);
    EXPECT_EQ(EepromUnlockText(ini.c_str()), c.unlockText);
  }
  EXPECT_EQ(MakerVendorId(nullptr), kDefaultMakerVendorId);
  EXPECT_EQ(EepromUnlockText(nullptr).size(), kUnlockTextLength);
}

}  // namespace
}  // namespace qpcam
