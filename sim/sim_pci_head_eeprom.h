// The head EEPROM of a PCI card's head, which keeps the head's description: eight 256-byte parts
// with one-byte addresses at 80 to 87 (one part per page), or one 4 KiB part with two-byte
// addresses (page, then byte) at 81, or none. The head's FPGA gates the parts' writes: they store
// only while its register 251 is 1, and are acknowledged either way. The parts start blank (zeros).
//
// Keys of a [CameraN] with Transport = PCI:
//   HeadEeprom = 1           1: the one-byte-address parts; 2: the two-byte-address part; 0: none
// Faults:
//   StuckEepromByte = -1     that byte of the EEPROM (page x 256 + byte) keeps reading 0x5A
//                            whatever is written to it
// Threads: called with the card's lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_usb_head.h"

namespace qpsim {

enum class SimPciEepromKind : uint32_t { kNone = 0, kOneByte = 1, kTwoByte = 2 };

void InstallPciHeadEeprom(SimUsbHead &head, SimPciEepromKind kind, int32_t stuckByte);
// The whole EEPROM as the head keeps it (the pages in order; empty when there is none).
std::vector<uint8_t> PciHeadEepromImage(SimUsbHead &head, SimPciEepromKind kind);

}  // namespace qpsim
