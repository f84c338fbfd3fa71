// What a head record needs of the camera it describes, handed over by its creator (the controller):
// where the product id comes from, the voltage-adjust and count-convert objects' own ini keys, the
// read-out tables of a pattern file, the head's I2C burst write, and for the head EEPROM the
// controller, the pattern set and the facts its format needs. Any of them may be empty; the record
// then does without (no object keys, no read-out keys, the transfers fail, the values stay out).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/owned_object.h"

namespace qpcam {

class IHeadController;
class TCCDVoltageAdjust;
class TCountConvert;
class TPatternSet;
struct TCameraState;

// Bit depth and horizontal speeds that a pattern file's read-out tables give for one AD channel.
struct THeadReadoutTable {
  uint32_t Bits = 0;
  std::vector<float> Speeds;
};

struct THeadRecordLinks {
  TCameraState *CameraState = nullptr;  // the same camera's state record; not owned
  bool UsbHead = true;                  // the transport, for the EEPROM address
  bool DemoMode = false;                // "DemoMode" of the detector ini, as the controller holds it
  std::string DetectorIniPath;          // read for "System" "ProductID" in demo mode

  // The device's product id (device operation GetProductID).
  std::function<uint32_t()> DeviceProductID;
  // The controller's voltage-adjust factory; may return none.
  std::function<TOwned<TCCDVoltageAdjust>(uint32_t productId)> CreateVoltageAdjust;
  // The voltage-adjust object's own keys in the head section.
  std::function<void(TCCDVoltageAdjust &, const char *section, const char *path)> LoadVoltageAdjust;
  std::function<void(TCCDVoltageAdjust &, const char *section, const char *path)> SaveVoltageAdjust;
  // The count converter's "Sensitivity%d%d%d" keys in the head section.
  std::function<void(TCountConvert &, const char *section, const char *path)> ReadSensitivityIni;
  std::function<void(TCountConvert &, const char *section, const char *path)> WriteSensitivityIni;
  // Read-out tables of a pattern file name; false when there are none.
  std::function<bool(const char *patternFile, THeadReadoutTable &table)> ReadoutTable;
  // Burst write to an I2C device of the head: on USB the device's I2CBurstWrite, on PCI the
  // controller's I2C command; either logs its traffic-log entry. True on success.
  std::function<bool(uint8_t device, const uint8_t *bytes, uint32_t length)> I2CBurstWrite;

  // ---- Head EEPROM access and format ----
  // The controller through which the head EEPROM is reached (not owned; null: no bus, every
  // transfer fails) and the camera's pattern set that the acquisition-data update loads (null:
  // none).
  IHeadController *Controller = nullptr;
  TPatternSet *Patterns = nullptr;
  // The head FPGA's version and revision (I2C device 112, registers 0 and 255); false: unknown.
  std::function<bool(uint8_t &version, uint8_t &revision)> FpgaVersion;
  // Every sensitivity value of the camera's count converter, in index order [speed][pre-amp
  // gain][amplifier].
  std::function<void(float *values, uint32_t count)> GetSensitivityTable;
  std::function<void(const float *values, uint32_t count)> SetSensitivityTable;
  // The voltage-adjust object's channel values (which 0 and 1) and its enable (which 2).
  std::function<uint8_t(const TCCDVoltageAdjust &, int which)> GetVoltageAdjust;
  std::function<void(TCCDVoltageAdjust &, int which, uint8_t value)> SetVoltageAdjust;
};

}  // namespace qpcam
