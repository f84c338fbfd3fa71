// Settings of the USB transport that are values of the installation, not of the code: the maker's
// USB vendor id, the text that unlocks a head EEPROM for writing, and where libusb 0.1 is loaded
// from. Read from the "System" section of the detector ini at every use.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

constexpr uint16_t kDefaultMakerVendorId = 0x51C0;
constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr size_t kUnlockTextLength = 16;

// "USBVendorID" (hexadecimal, with or without "0x"); the default when absent or unreadable.
uint16_t MakerVendorId(const char *iniPath);
// "EEPROMUnlockText", padded with zeros or cut to 16 bytes.
std::string EepromUnlockText(const char *iniPath);
// $QPCAM_LIBUSB (a file name or a path), else the system's "libusb-0.1.so.4".
std::string LibUsbLibraryName();

}  // namespace qpcam
