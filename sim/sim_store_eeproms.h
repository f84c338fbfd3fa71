// The bigger EEPROMs of a simulated head with 16-bit memory addresses: the additional-data memory
// (devices 82, 83, 86 and 87, 64 KiB each, on ProductIDs 17, 18 and 21; device 47 written 0, 0
// lifts their write protection and 0, 255 sets it) and the sensor compensation EEPROM (device 84,
// 64 KiB, on ProductID 22). Request 179 carries the memory address as its value; on ProductID 21,
// whose transfers go as plain I2C, a write's first two bytes are the address (high byte first) and a
// read continues where the last transfer left off.
//
// Keys of [CameraN] (paths relative to the simulator's ini):
//   AdditionalDataImage =    a binary file laid over 82, 83, 86 and 87 in this order from byte 0
//   CompensationImage =      a binary file loaded at byte 0 of device 84
//   FailEepromWrite = 0      n: the n-th write request to one of these EEPROMs from now is not
//                            acknowledged and stores nothing, nor do the requests after it until
//                            the bus sees a write to another device (device 47 among them): the
//                            rest of that burst fails too. Once (also settable at run time
//                            through qpcam_sim_set; 0: none)
// NakDevice and Timeouts (sim_bus.h) reach them like any other device; qpcam_sim_eeprom reads and
// writes them directly.
// Threads: called with the bus lock held.
#pragma once

#include <cstdint>
#include <string>

#include "sim_eeprom.h"

namespace qpsim {

class SimIni;
class SimUsbHead;

struct SimStoreConfig {
  std::string additionalDataImage;
  std::string compensationImage;
  uint32_t failEepromWrite = 0;
  bool refusing = false;  // the failing burst goes on
};

// ReadStoreKeys resolves the image paths against folder.
void ReadStoreKeys(const SimIni &ini, const std::string &section, const std::string &folder, SimStoreConfig &c);

// A 64 KiB EEPROM addressed by two bytes over plain I2C.
class SimWordEeprom : public SimEeprom {
 public:
  SimWordEeprom() : SimEeprom(65536) {}
  bool Write(const uint8_t *payload, uint32_t length) override;
  bool Read(uint8_t *out, uint32_t length) override;

 private:
  uint32_t pointer_ = 0;
};

// The devices above on the head's bus, with their images.
void InstallStoreEeproms(SimUsbHead &head);
// Whether one of these EEPROMs refuses this write (the FailEepromWrite fault).
bool RefuseStoreWrite(SimUsbHead &head, uint8_t address);
bool SetStoreKey(SimUsbHead &head, const char *key, int64_t value);
bool GetStoreKey(SimUsbHead &head, const char *key, int64_t &value);

}  // namespace qpsim
