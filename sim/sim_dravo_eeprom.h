// The intensified head record's EEPROM on the head of a PCI card: four 256-byte pages at 80 to
// 83 (one-byte addresses) and, at 87, the chip's last page, whose byte 255 is its write-protect
// register. The pages take writes only while the register's write-enable bit (0x02) is set, so a
// head that was never unlocked keeps its contents.
//
// Keys of a [CameraN] with Transport = PCI:
//   DravoIni =     the record as its ini (the library's own ini reader and head writer lay it on
//                  the pages); relative to the simulator's ini
//   DravoImage =   a binary file laid on the pages from page 80 byte 0 (for broken records: a
//                  byte 0 other than 43, a wrong tag, a count the pages cannot hold); a DravoIni
//                  is written over it
// Without either the pages stay as every PCI head has them (zeros) and take writes freely.
// Threads: called with the card's lock held.
#pragma once

#include "sim_usb_head.h"

namespace qpsim {

void InstallDravoEeprom(SimUsbHead &head);

}  // namespace qpsim
