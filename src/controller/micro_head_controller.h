// The controller as the head description code sees it: the controller's ProductID, transport,
// head-bus transfers, head EEPROM access, vernier counts, finish-section check, the temperature and
// analogue values the controller keeps of the head, its pre-amp gain tables, the EM gain
// conversion and the master file's FIHCDN look-up behind IHeadController. Everything else keeps
// the interface's neutral default until the controller parts that keep those values are built.
// Used under ApiLock, as the controller.
#pragma once

#include "head/head_controller.h"

namespace qpcam {

class Micro;

class TMicroHeadController : public IHeadController {
 public:
  explicit TMicroHeadController(Micro &controller) : controller_(controller) {}

  uint32_t ProductID() const override;
  bool IsUsbCamera() const override;
  uint16_t FirmwareVersionLow() const override;
  bool I2CRead(uint8_t device, uint8_t reg, uint8_t &value) override;
  bool I2CBurstWrite(uint8_t device, const uint8_t *bytes, uint32_t length) override;
  bool I2CBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) override;
  void DelayMilliseconds(float milliseconds) override;
  void CheckFinishSections(const char *masterFile) override;
  bool MasterFileHasFIHCDN(const TCameraState &state) override;
  // The head record's vernier walks name no AD channel, so no head letter is passed.
  void GetNumberVerniers(int32_t headVersion, uint32_t &count, bool &perPreAmpGain) override;
  uint32_t GetTotalNumberVerniers(int32_t headVersion) const override;
  // The head's serial number (the first digits of its serial text) into the controller.
  void SetInstrumentVersion(int32_t version) override;
  // The front end of ProductIDs 7 and 8 and the vertical clock amplitude limit of 5 and 12.
  void InitialiseAFE(bool mono, uint8_t register201) override;
  void ComputeIndexLimit(TCameraState &state) override;

  // Head EEPROM access.
  bool I2CWrite(uint8_t device, uint8_t reg, uint8_t value) override;
  bool EepromBurstRead(uint8_t device, uint8_t *buffer, uint32_t length) override;
  bool EepromRequestRead(uint16_t value, uint16_t index, uint8_t *buffer, uint32_t length) override;
  uint32_t SetEEPROMWriteProtect(uint32_t unlock) override;
  bool UsbLibraryLoaded() const override;
  void FreeTableBuffers() override;
  void SetAuxiliaryOutput(uint8_t port, uint8_t value) override;
  bool ReadStringPaced(char (&text)[8], uint8_t device, uint8_t firstRegister) override;
  bool WriteStringPaced(const char *text, uint32_t count, uint8_t device, uint8_t firstRegister) override;

  void SetSecondTemperatureOffset(int8_t offset) override;
  void SetTemperatureControl(float ramp, int32_t shutdown, uint8_t enable) override;
  void SetSensorFamilyTables(const uint8_t (&cdsControl)[16], std::span<const uint8_t> referenceOffsets,
                             const uint8_t (&cdsSamples)[4], const uint16_t (&cdsSamples16)[4]) override;
  // The head record says whether the head keeps an additional-data memory.
  void SetupAdditionalDataObjects() override;
  void SetTemperatureConversion(float getM, float getC, float setM, float setC, uint8_t decimals) override;
  void SetAnalogCalibrationTables(const TAnalogCalibrationTables &tables) override;
  int32_t ConvertRealEMGainToDAC(const TCameraState &state, float gain, int32_t &dac) override;
  // The standard tables (four rows) or the alternate ones (ProductIDs 17, 18, 21, 22, 26).
  std::span<const uint16_t> PreAmpRowValues(bool alternate) const override;
  std::span<const uint16_t> PreAmpDividers(bool alternate) const override;
  const PreAmpGainPairs *GetPreAmpGainPairs() const override;
  // The head's pixel size becomes the default of new images.
  void SetDefaultPixelSize(float width, float height) override;
  // The largest binning the camera takes, as the GetMaximumBinning export gives it.
  uint32_t GetMaximumBinning(uint32_t readMode, uint32_t direction) override;

 private:
  Micro &controller_;
};

}  // namespace qpcam
