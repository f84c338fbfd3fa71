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

// The USB trigger board: its vendor id (the board also enumerates with the id's two bytes
// swapped), its product id, and the 16 characters that unlock its parameter block.
constexpr uint16_t kTriggerBoardVendorId = 0x51C0;
constexpr uint16_t kTriggerBoardVendorIdSwapped = static_cast<uint16_t>((kTriggerBoardVendorId >> 8) |
                                                                        (kTriggerBoardVendorId << 8));
constexpr uint32_t kTriggerBoardProductId = 4607;
constexpr char kTriggerBoardUnlockText[kUnlockTextLength + 1] = "TrgBoardParamKey";

// "USBVendorID" (hexadecimal, with or without "0x"); the default when absent or unreadable.
uint16_t MakerVendorId(const char *iniPath);
// "EEPROMUnlockText", padded with zeros or cut to 16 bytes.
std::string EepromUnlockText(const char *iniPath);
// $QPCAM_LIBUSB (a file name or a path), else the system's "libusb-0.1.so.4".
std::string LibUsbLibraryName();

}  // namespace qpcam
