// The camera controller as the head description code sees it: the few controller operations and
// values that the acquisition data update, the vernier tables and the pre-amp gain tables use.
// The controller implements it; every operation has a neutral default (no hardware: reads fail,
// nothing is kept), so a head can be described without a controller and tests override only what
// they look at. Used on the caller's thread under ApiLock.
#pragma once

#include <cstdint>
#include <span>

namespace qpcam {

struct TCameraState;
class PreAmpGainPairs;

// The head's analogue set-up tables as the acquisition data update hands them over.
struct TAnalogCalibrationTables {
  const uint8_t *CDSControl;             // 16
  const uint16_t *CDSSamples;            // 16 (the extended samples) or 4
  const uint16_t *Dividers;              // 64 (the extended dividers) or 16
  const uint8_t *DigitalOffsets;         // 16
  const uint8_t *BinnedDigitalOffsets;   // 16
  const int16_t *ExtendedOffsets;        // 64
  const int16_t *ExtendedBinnedOffsets;  // 64
  const int16_t *OffsetTable;            // 64
  const int16_t *BinnedOffsetTable;      // 64
};

class IHeadController {
 public:
  virtual ~IHeadController() = default;

  // The camera's ProductID, asked afresh (device, or the ini in demo mode).
  virtual uint32_t ProductID() const { return 0; }
  virtual bool IsUsbCamera() const { return false; }
  // Low 16 bits of the PCI controller's firmware version; 0 on USB.
  virtual uint16_t FirmwareVersionLow() const { return 0; }

  // One byte of the head's internal I2C bus; false when the read failed.
  virtual bool I2CRead(uint8_t /*device*/, uint8_t /*reg*/, uint8_t &value) {
    value = 0;
    return false;
  }
  // A block written to / read from an I2C device (the head EEPROM's address bytes lead a write);
  // false when the transfer failed.
  virtual bool I2CBurstWrite(uint8_t /*device*/, const uint8_t * /*bytes*/, uint32_t /*length*/) { return false; }
  virtual bool I2CBurstRead(uint8_t /*device*/, uint8_t * /*buffer*/, uint32_t /*length*/) { return false; }
  // The pacing wait between EEPROM transfers.
  virtual void DelayMilliseconds(float /*milliseconds*/) {}

  // Values the controller keeps of the head.
  virtual void SetInstrumentVersion(int32_t /*version*/) {}
  virtual void SetSecondTemperatureOffset(int8_t /*offset*/) {}
  virtual void SetTemperatureControl(float /*ramp*/, int32_t /*shutdown*/, uint8_t /*enable*/) {}
  virtual void SetSensorFamilyTables(const uint8_t (&/*cdsControl*/)[16], std::span<const uint8_t> /*referenceOffsets*/,
                                     const uint8_t (&/*cdsSamples*/)[4], const uint16_t (&/*cdsSamples16*/)[4]) {}
  virtual void SetupAdditionalDataObjects() {}
  virtual void SetTemperatureConversion(float /*getM*/, float /*getC*/, float /*setM*/, float /*setC*/,
                                        uint8_t /*decimals*/) {}
  virtual void SetAnalogCalibrationTables(const TAnalogCalibrationTables & /*tables*/) {}
  virtual void InitialiseAFE(bool /*mono*/, uint8_t /*options*/) {}
  // The library-wide default pixel size of new calibrated images.
  virtual void SetDefaultPixelSize(float /*width*/, float /*height*/) {}

  // The largest binning of a read mode (4 image) in direction 0 (horizontal) or 1 (vertical).
  virtual uint32_t GetMaximumBinning(uint32_t /*readMode*/, uint32_t /*direction*/) { return 1; }
  // The DAC value of a real EM gain from the state's calibration: 1 when above 0, 0 when not,
  // negative when it cannot be worked out.
  virtual int32_t ConvertRealEMGainToDAC(const TCameraState & /*state*/, float /*gain*/, int32_t &dac) {
    dac = 0;
    return 0;
  }
  virtual void CheckFinishSections(const char * /*masterFile*/) {}
  virtual void ComputeIndexLimit(TCameraState & /*state*/) {}
  virtual bool MasterFileHasFIHCDN(const TCameraState & /*state*/) { return false; }
  // The default vertical speed index of the camera's pattern set.
  virtual void SetDefaultVSSpeedIndex(uint32_t /*index*/) {}

  // Verniers of the head's vertical clock amplitude: per section and whether they exist once per
  // pre-amp gain; and the stride of the state's vernier tables.
  virtual void GetNumberVerniers(int32_t /*headVersion*/, uint32_t &count, bool &perPreAmpGain) {
    count = 0;
    perPreAmpGain = false;
  }
  virtual uint32_t GetTotalNumberVerniers(int32_t headVersion) const;

  // ---- Head EEPROM access ----
  virtual bool I2CWrite(uint8_t /*device*/, uint8_t /*reg*/, uint8_t /*value*/) { return false; }
  // A burst read that says whether every piece of it arrived (the USB head EEPROM's image).
  virtual bool EepromBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) {
    return I2CBurstRead(device, buffer, length);
  }
  // The USB device's EEPROM read request (178, in): length bytes from address value of the EEPROM
  // at index; false when it failed (or on PCI).
  virtual bool EepromRequestRead(uint16_t /*value*/, uint16_t /*index*/, uint8_t * /*buffer*/, uint32_t /*length*/) {
    return false;
  }
  // Lifts (1) or restores (any other value) the head EEPROM's write protection; a status code.
  virtual uint32_t SetEEPROMWriteProtect(uint32_t /*unlock*/) { return 20991u; }
  virtual bool UsbLibraryLoaded() const { return false; }
  // Drops the head tables the controller caches; they are read again with the EEPROM.
  virtual void FreeTableBuffers() {}
  // The controller's auxiliary output port (a PCI card's command 12; nothing on USB).
  virtual void SetAuxiliaryOutput(uint8_t /*port*/, uint8_t /*value*/) {}
  // Paced one-byte transfers of the PCI speed table slots: up to 7 bytes (stopping after a zero)
  // into text, which holds 8; count bytes from text into consecutive registers. False on a
  // failed transfer.
  virtual bool ReadStringPaced(char (&text)[8], uint8_t /*device*/, uint8_t /*firstRegister*/) {
    text[0] = '\0';
    return false;
  }
  virtual bool WriteStringPaced(const char * /*text*/, uint32_t /*count*/, uint8_t /*device*/,
                                uint8_t /*firstRegister*/) {
    return false;
  }

  // The pre-amp gain tables the controller writes to the camera: row values and dividers (four per
  // row) of the standard or the alternate variant.
  virtual std::span<const uint16_t> PreAmpRowValues(bool /*alternate*/) const { return {}; }
  virtual std::span<const uint16_t> PreAmpDividers(bool /*alternate*/) const { return {}; }
  // The controller's pair object; null when it has none.
  virtual const PreAmpGainPairs *GetPreAmpGainPairs() const { return nullptr; }
};

}  // namespace qpcam
