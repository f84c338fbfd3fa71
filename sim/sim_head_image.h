// A simulated head's EEPROM written from a head ini: the library's own head-ini reader and image
// writer (the head-image target, which keeps no process-wide state) make the image, laid down as
// the head's firmware stores it. Threads: called while the heads are built, with the bus lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpsim {

class SimEeprom;

// The head's FPGA answers these while the image is made (the front-end page depends on them).
struct SimHeadFacts {
  uint16_t productId = 5;
  uint8_t fpgaVersion = 0;
  uint8_t fpgaRevision = 0;
};

// What the head's sequencer needs of its own description: the sensor and the clock, as the record
// in its EEPROM gives them.
struct SimHeadSensor {
  uint32_t columns = 0, rows = 0;    // Format
  uint32_t dummyPixels[4] = {};      // right and left dummy columns, top and bottom dummy rows
  uint32_t noOverScanLeft = 0;
  uint32_t storageRows = 0;          // FTStorageRows
  uint32_t emRegister = 0;           // EMCCDRegisterSize
  double clockPeriodNs = 25.0;       // CrystalSpeed: the library counts its patterns in these
};

// The image (N x 256 bytes, from EEPROM byte 8 on) of the head ini at path, and the sensor it
// describes; false when the file holds no head.
bool BuildHeadImage(const std::string &path, const SimHeadFacts &facts, std::vector<uint8_t> &image,
                    SimHeadSensor *sensor = nullptr);

// The image into the EEPROM as the firmware places it: its first 4 KiB piece from byte 8 (so its
// last eight bytes have no address), each later piece at its own 4 KiB address.
void LayHeadImage(SimEeprom &eeprom, const std::vector<uint8_t> &image);

}  // namespace qpsim
