// The per-camera controller: owns the camera's device object and its two I2C bus interfaces, runs
// the mailbox exchange of a PCI card, and keeps the flags and shadows that the per-product set-up
// needs between calls. One object per camera in CameraTable().Controllers, made by
// InitializeDevice and deleted by ShutDown.
//
// Threads: every method runs under ApiLock (exports, the temperature thread); the camera's command
// lock serialises mailbox exchanges and its temperature lock the temperature-sensor transfers (lock
// order: ApiLock, temperature lock, command lock). Device threads reach it only as a store listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "controller/column_correct.h"
#include "controller/micro_mailbox.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/owned_object.h"
#include "datapath/acquisition_image_info.h"
#include "datapath/acquisition_memory_store_listener.h"
#include "patterns/config_text.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

class TCameraDataStores;

namespace qpcam {

class AFEVimbo;
class Device;
class DevicePCI;
class IConverter;
class IEquation;
class IHeadController;
class IReader;
class ITemperatureDevice;
class IWriter;
class Micro;
class PreAmpGainList;
struct EETumaData;
struct TFileSpoolControls;
class PreAmpGainPairs;
class TAFE;
struct TAnalogCalibrationTables;
struct TCameraState;
class TCommLog;
class TSpectrograph;
class TI2CInterface;
class TSensorCompensation;
struct TAdditionalDataChain;
class IAdditionalDataPatternFile;
class THeadFeatureFlags;
struct TAcquisitionTimings;

// What an exposure-table download left on the head. kSentNotArmed: the blocks went out but the
// head was not told to run them (the caches stay as they were, so the next download sends them
// again); the head keeps running the table it had armed before.
enum class ExposureTableOutcome { kNotSent, kArmed, kSentNotArmed };

// The controller firmware's version (reply word 1 of command 3: high half major, low half minor).
struct MicroFirmwareVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
};

// The controller card's hardware record (command 2), twelve bytes.
struct MicroHardwareVersion {
  uint16_t pcbVersion = 0;     // reply word 1, high half
  uint16_t decodeVersion = 0;  // reply word 1, low half
  uint16_t firmware1 = 0;      // reply word 2, high half
  uint16_t firmware2 = 0;      // reply word 2, low half
  uint32_t build = 0;          // reply word 3
};
static_assert(sizeof(MicroHardwareVersion) == 12);

// One image area the controller keeps per sensor-port mode (hbin, vbin, first and last column and
// row), with the state record it was last set for.
struct MicroImageArea {
  TCameraState *state = nullptr;
  uint32_t hstart = 1, hend = 1, hbin = 1, vstart = 1, vend = 1, vbin = 1;
};


// The headers of a controller program (a COFF file), in host order.
struct MicroCoffSection {
  uint32_t physicalAddress = 0;
  uint32_t virtualAddress = 0;
  uint32_t size = 0;
  uint32_t rawDataOffset = 0;
  uint32_t relocationOffset = 0;
  uint32_t lineNumberOffset = 0;
  uint16_t relocationCount = 0;
  uint16_t lineNumberCount = 0;
  uint32_t flags = 0;
};
struct MicroProgramImage {
  // File header.
  uint16_t magic = 0;
  uint16_t sectionCount = 0;
  uint32_t timeStamp = 0;
  uint32_t symbolTableOffset = 0;
  uint32_t symbolCount = 0;
  uint16_t optionalHeaderSize = 0;
  uint16_t fileFlags = 0;
  // Optional header.
  uint16_t optionalMagic = 0;
  uint16_t versionStamp = 0;
  uint32_t textSize = 0;
  uint32_t dataSize = 0;
  uint32_t bssSize = 0;
  uint32_t entryPoint = 0;
  uint32_t textStart = 0;
  uint32_t dataStart = 0;
  MicroCoffSection text;
  MicroCoffSection data;
};

// The device seams this controller answers (ControllerSeams(), src/transport/device.h); every
// constructor installs them, once per process.
void InstallPciControllerSeams();

// The per-camera mailbox and temperature locks; they live as long as the module.
TCriticalSection &CommandLock(uint32_t cameraIndex);
TCriticalSection &TemperatureLock(uint32_t cameraIndex);

// The per-camera "device closed" flag: set when a controller is destroyed, cleared when its card
// is initialised and by the acquisition set-up.
std::atomic<uint8_t> &DeviceClosedFlag(uint32_t cameraIndex);

// Where the next image of a camera's DMA ring is read in acquisition modes 5 and 7 (slots numbered
// from 1; the PCI event thread counts the images written). The lock guards slot and round.
struct TDmaRingPosition {
  TCriticalSection lock;
  uint32_t slot = 1;
  uint32_t round = 0;
};
TDmaRingPosition &DmaRingPosition(uint32_t cameraIndex);
// An exposure sequence starts: the ring is read from its first slot again, and the card has
// written nothing yet.
void ResetDmaRingPosition(uint32_t cameraIndex);

class Micro : public TAcquisitionMemoryStoreListener {
 public:
  // The controller of the camera at CurrentCameraIndex, with its device (USB when a USB head is
  // there for the index, else PCI). Reads the "System" switches of the detector ini.
  Micro();
  // Tests: the controller of a camera over a device of the caller's (owned from now on).
  Micro(int32_t cameraIndex, const char *iniPath, Device *device, bool usb);
  ~Micro() override;
  Micro(const Micro &) = delete;
  Micro &operator=(const Micro &) = delete;

  // Store-listener notification: passed on to the forwarding target when one is set.
  void NotifyImage(uint32_t image, uint32_t parImage) override;

  // From the device, or in demo mode from "System" "ProductID" of iniPath; asked at every use.
  uint32_t GetProductID() const;
  bool IsUSBAndNotProductID1() const;
  // A ProductID set of the product rules, with the ProductID asked afresh.
  bool IsProductIn(bool (*set)(uint32_t productId)) const { return set(GetProductID()); }
  // ProductID 9 with a head type code whose first letter is D to Z: the built-in DDG Lite.
  bool HasDDGLite() const;
  // ProductID 9 with a head type code whose second letter is B to Z.
  bool HasProductID9SecondLetterOption() const;
  // The FPGA product group with GetFPGAVersion 3 or more, or ProductID 1 with version 5 or more.
  bool IsProductIDInFPGAGroupMinVersion3() const;
  // False only for a mono-sensor head whose model text contains "MONO".
  bool IsNotMonoHead() const;
  // In demo mode: a "USB" controller in the ini and the name "Nivra Zeph". There is no device
  // description enumeration here, so otherwise false.
  bool IsDriverDevicePresent(const char *name);

  // ---- Product identity and capability rules (micro_identity.cpp) ----
  // The ProductID sets, each asking for the ProductID afresh.
#define QPCAM_PRODUCT_SET(name, limit, ...) \
  bool name() const { return products::name(GetProductID()); }
#include "controller/product_sets.def"
#undef QPCAM_PRODUCT_SET
  // 13, 17, 18, 21, 26; and 14 on AD channel 0.
  bool IsProductIDIn13_17_18_21_26(int32_t channel) const {
    return products::IsProductIDIn13_17_18_21_26(GetProductID(), channel);
  }
  // Widths of the MCP gain DAC and of the cooler's DAC (0: no DAC, commands drive the cooler).
  uint32_t GetMCPGainDACBits() const;
  // Sets mcpDacPresent from whether the USB intensified head's MCP gain DAC answers.
  void ProbeMCPGainDAC();
  uint32_t GetTemperatureDACBits() const;
  // The FPGA's version and revision as the rules compare them: the mode version (and no
  // revision) once the FPGA carries the gate-timing registers, except on ProductID 9.
  uint32_t GetFPGAVersion() const;
  uint32_t GetFPGARevision() const;
  bool HasExtendedFPGA() const;
  bool HasFPGATimingEngine() const;
  // Vertical-clock verniers per speed and whether the table holds one block per amplifier-reset
  // setting. headLetter: the second character of the AD channel's name ('\0' for none).
  void GetNumberVerniers(char headLetter, int32_t headVersion, uint32_t &count, uint8_t &perSettingBlocks) const;
  // The stride of the vernier tables: 63 or 43. A null count is left alone.
  void GetTotalNumberVerniers(int32_t headVersion, uint32_t *count) const;
  // FPGA register file registers 0 and 255 into fpgaVersion (238, unprogrammed, kept as 2) and
  // fpgaRevision; a failed read keeps the value held before.
  void ReadFPGAVersion();
  // Sets, stores and returns legacyFirmware.
  uint8_t UpdateLegacyFirmwareFlag();
  // Sets, stores and returns combinedFinish from the product and the master file's finish
  // sections. The master file is looked up beside iniPath (through opener when one is given).
  uint8_t CheckFinishSections(const char *masterFileName, const TTextOpener &opener = {});
  // Commands 3 and 2 of a PCI card; on USB 20002 with zeroed records. The record is zeroed
  // first; on success the firmware pair goes to firmwareVersion, the PCB and decode versions to
  // hardwareVersion. A failed command answers its status.
  uint32_t GetFirmwareVersion(MicroFirmwareVersion &version);
  uint32_t GetHardwareVersion(MicroHardwareVersion &version);

  // ---- The PCI card's bring-up and loading (micro_pci_card.cpp) ----
  // Opens and configures a PCI card once (never in demo mode), copies its resource words, then
  // lets the device initialise the card: the open's status, 20002 when it was skipped.
  uint32_t InitialiseDevice(uint32_t flags);
  // The controller program (a big-endian COFF file, through the configuration-file opener): its
  // text section as command 1, its data section as command 6. 20006 when the file cannot be
  // opened or read; otherwise the last command's status.
  uint32_t LoadCodeFile(const char *path);
  // The program's headers into programImage; 20006 when they cannot be read.
  uint32_t LoadCOFFImage(std::istream &stream);
  // The controller FPGA image as command 26, the card's interrupts masked meanwhile: 20053 when the
  // file cannot be opened or read, 20052 when the card rejects it.
  uint32_t LoadControllerFPGA(const char *path);
  // The page tables of the two image buffers for width x height 32-bit pixels (command 35): one
  // entry per 4 KiB page of the locked chunk. 20055 when a chunk is shorter than the image or the
  // card rejects a table; a failed command's status.
  uint32_t SetupDMAPageTable(uint32_t width, uint32_t height);

  // USB controller firmware: whether the product needs a download, and the download itself when
  // the head does not run it yet; true when the firmware runs (now).
  bool DoesUSBCameraRequireFirmware() const;
  bool LoadFirmware();
  // Device::LoadFile; 0 on success.
  int32_t USBLoadFile(const char *fileName, const char *alternatePath);
  // Refreshes the re-enumerated device until its pipes appear (500 polls 50 ms apart at most).
  bool WaitForDeviceReady();

  // The pre-amp gain list over this controller and the camera's state: three empty entries and
  // the state's output amplifier. Replaces an older one.
  void CreatePreAmpGainList(TCameraState &state);
  void DestroyPreAmpGainList();
  PreAmpGainList *preAmpGainList() const { return preAmpGainList_.get(); }

  // The mailbox exchange (a USB head or demo mode succeeds at once with a zero reply).
  uint32_t SendCommand(const MicroCommand &command, MicroReply &reply, uint8_t *data = nullptr,
                       size_t dataSize = 0);

  // The head's internal bus: on USB through the device, on PCI through commands 27 to 30.
  uint32_t I2CWrite(uint8_t device, uint8_t reg, uint8_t value);
  uint32_t I2CRead(uint8_t device, uint8_t reg, uint8_t *value);
  uint32_t I2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer);
  uint32_t I2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer);
  // The accessory bus (on PCI the same commands as the internal bus).
  uint32_t ExternalI2CWrite(uint8_t device, uint8_t reg, uint8_t value);
  uint32_t ExternalI2CRead(uint8_t device, uint8_t reg, uint8_t *value);
  uint32_t ExternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer);
  uint32_t ExternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer);

  // count bytes into consecutive registers, 10 ms apart; bytes after the first zero go out as 0.
  // 1 at the first failed write, else 0.
  int I2CWriteStringPaced(const char *text, int32_t count, uint8_t device, uint8_t firstRegister);
  // Up to 7 bytes (stopping after a zero) into buffer, which must hold 8; 1 on a failed read.
  int I2CReadStringPaced(char *buffer, int32_t ignoredCount, uint8_t device, uint8_t firstRegister);
  // Waits on the clock; no hardware.
  static void DelayMilliseconds(float milliseconds);
  // Stepper commands of the accessory code; the time-out is raised for the move and restored.
  uint32_t I2CStepperMove(uint8_t device, uint32_t speed, uint32_t count, const uint8_t *data, uint32_t steps);
  uint32_t I2CRampStepperMove(uint8_t device, uint32_t steps, uint32_t speedA, uint32_t speedB, uint32_t increment,
                              uint8_t option0, uint8_t option1);
  // The time-outs the two stepper commands use.
  static uint32_t StepperMoveTimeoutMs(uint32_t speed, uint32_t steps);
  static uint32_t RampStepperMoveTimeoutMs(uint32_t steps, uint32_t speedA, uint32_t speedB, uint32_t increment);

  Device *device() const { return device_.get(); }
  // The I2C and vendor-request traffic logs of this camera (never null).
  TCommLog *i2cLog() const { return i2cLog_.get(); }
  TCommLog *vrLog() const { return vrLog_.get(); }
  // The acquired-data path's manager and store handles; its ring proxy is the device's frame
  // listener. Null only when the device could not be made.
  TCameraDataStores *storeManager() const { return storeManager_.get(); }
  DevicePCI *pciDevice() const { return pciDevice_; }
  TI2CInterface *microI2C() const { return microI2C_.get(); }
  TI2CInterface *microExternalI2C() const { return microExternalI2C_.get(); }
  // The sensor compensation coefficients of a ProductID 22 head, over microI2C(); null otherwise.
  TSensorCompensation *sensorCompensation() const { return sensorCompensation_.get(); }

  // ---- Pattern files stored in the head (micro_additional_data.cpp) ----
  // Heads whose record says they have an additional-data memory keep their pattern files in it.
  // Every member runs under ApiLock (the store's objects have no lock of their own); results are
  // 20991 without the memory's objects and 20089 for every failure of the memory.
  // Builds the chain again when the camera's state record says the memory is there; a layer that
  // cannot be built (an unformatted memory) leaves the chain as far as it got.
  void SetupAdditionalDataObjects();
  void DeleteAdditionalDataObjects();
  // The outermost object, null until the whole chain was built.
  IAdditionalDataPatternFile *additionalDataFiles() const;
  uint32_t GetAdditionalDataVersionInfo(uint16_t &major, uint16_t &minor);
  // An empty field list and version 1.1, then the chain built again.
  uint32_t InitialiseAdditionalDataHardware();
  // Every channel's pattern file checked and read first; only then the memory cleared and the
  // files stored, each read back after a fresh chain and compared.
  uint32_t CopyPatternFilesToCamera(const TCameraState &state);
  // Each stored file to prefix + "OCP_" + its name; names that are not plain file names and files
  // that cannot be created are skipped with a warning.
  uint32_t ExportOnCameraPatternFiles(const char *prefix);
  // The stored file of the path's name and extension as a new stream at its start; null when there
  // is none. Takes ApiLock itself: the configuration-file opener calls it from any thread.
  std::unique_ptr<std::istream> OpenAdditionalDataFile(const char *path);
  uint32_t GetAdditionalDataPatternFileCount(uint16_t &count);
  uint32_t GetAdditionalDataPatternFileName(uint16_t index, char *buffer, uint16_t size);

  // Identity and switches.
  int32_t cameraIndex = 0;
  std::string iniPath;
  int32_t demoMode = 0;
  uint32_t debugKeepHardware = 0;
  uint8_t isUSB = 0;
  uint32_t cardInitialised = 0;
  uint32_t commandTimeoutMs = kDefaultCommandTimeoutMs;
  std::string productName;
  uint32_t fpgaHead = 0;
  uint8_t firmwareLoaded = 0;
  uint16_t usbDeviceRevision = 999;
  uint8_t mcpGainDacAddress = 43;
  uint8_t gateControlAddress = 43;

  // Temperature shadow.
  // Shared with the temperature thread.
  std::atomic<uint32_t> temperatureStatus{20034};
  int32_t upperTemperatureLimit = 20;
  int32_t lowerTemperatureLimit = -80;
  int32_t coolerSetPoint = 0;
  // Non-zero: the host asked to keep the cooler on at shut-down.
  uint32_t coolerMode = 0;

  // Card and head flags that Initialize and the head-ini reader set.
  uint8_t legacyCard = 0;         // an older PCI card whose head speeds come from the ini
  uint8_t fastCard = 0;           // the 35 MHz card
  uint8_t fastCardVariant = 0;
  uint8_t temperatureFlag = 0;    // the head reports its temperature (a temperature thread runs)
  uint8_t usbController = 0;      // InitializeDevice marked the controller as a USB one
  uint32_t imageSelection = 0;    // which controller FPGA image a PCI card loads
  uint32_t controllerClock = 0;
  char cardModel[10] = {};
  uint32_t fpgaVersion = 0;       // FPGA register file register 0 (ReadFPGAVersion)
  uint32_t appVersion[4] = {};    // the host application's version (kvsys_SetAppVersion)
  uint16_t hardwareVersion[2] = {};
  uint16_t firmwareVersion[2] = {};
  uint32_t fastReadout = 0;       // set by Initialize: the fixed read-out rate of a type-2 head
  uint8_t monoSensor = 0;          // ProductIDs 7 and 8 whose head model holds "285" or "04"
  uint8_t acquisitionPrepared = 0;
  uint8_t usbIntensifier = 0;
  std::string headModel;
  std::string sensorText;
  char headTypeCode[4] = {};
  // The intensifier's version: the number in the intensified head record's IVERNO, given when the
  // record is read from or written to the head.
  uint32_t intensifierVersion = 0;

  // ---- Product identity and capability rules: the fields they keep (micro_identity.cpp) ----
  uint32_t fpgaRevision = 0;      // FPGA register file register 255 (ReadFPGAVersion)
  uint32_t fpgaModeVersion = 0;   // register 1 as the FPGA control set-up read it back; 101 ('e'): 1 us time base
  uint32_t fpgaGateControl = 0;   // the FPGA carries the gate-timing registers (set with fpgaModeVersion)
  char headCode[3] = {};          // two characters of the head record, copied at initialisation
  uint8_t pciBoardType1 = 0;      // the PCI card reported board type 1 or 2 (set by the PCI transport)
  uint8_t pciBoardType2 = 0;      // the PCI card reported board type 2 (set by the PCI transport)
  uint8_t nonTumaHead = 0;        // the head is not of the Tuma family (set by the head-section reader)
  uint8_t legacyFirmware = 0;     // UpdateLegacyFirmwareFlag
  uint8_t combinedFinish = 0;     // CheckFinishSections: the timing program can finish a cropped read-out
  // The head feature probe; made by the camera set-up, dropped when the head is read again.
  TOwned<THeadFeatureFlags> headFeatureFlags;
  // The spectrograph fitted to the camera (CreateSpectrograph); freed first by the destructor,
  // which switches a present unit's outputs off while the device is still there.
  TOwned<TSpectrograph> spectrograph;

  // ---- Analogue read-out chain, EM gain and cooling ----
  // micro_readout.cpp: the read-out chain's register writers (FPGA register file, device 112, and
  // the voltage DACs on devices 12 and 13). Values that come from the head's tables are looked up
  // only inside their tables: an index outside one writes nothing.
  void SetRegisterBits(const uint8_t (&bits)[16], TCameraState &state);
  void WriteProductID14Settings(const uint8_t (&bits)[16], TCameraState &state);
  // One offset per speed entry, at most four.
  void SetReferenceOffset(std::span<const uint8_t> offsets, TCameraState &state);
  void SetCDSSamples(const uint8_t (&bytes)[4], TCameraState &state, const uint16_t (&words)[4]);
  void WritePreAmpGainBits(TCameraState &state);
  void WriteReadoutTableI2C(TCameraState &state);
  void WriteReadoutTableCommand(TCameraState &state);
  // words: 16 entries on ProductIDs 17 and 18, else 4.
  void AdjustCDSSamples(const uint16_t *words, TCameraState &state);
  // words: 64 entries on ProductIDs 17 and 18, else 16.
  void AdjustPAGDivider(const uint16_t *words, TCameraState &state);
  void AdjustPAGOffset(const uint8_t (&offsets)[16], TCameraState &state);
  void AdjustBinPAGOffset(const uint8_t (&offsets)[16], TCameraState &state);
  int32_t GetPAGTableIndex(const TCameraState &state) const;
  int32_t GetDigitalPAGOffsetIndex(const TCameraState &state) const;
  uint32_t WriteDigitalPAGOffset(uint16_t value);
  // table: 64 entries.
  void AdjustDigitalPAGOffset(const int16_t *table, TCameraState &state);
  void WriteVoltageDACs(TCameraState &state);
  uint32_t SetTemperatureOffsetDAC(uint32_t word);
  // The ADC start-up of ProductIDs 5 and 12; reports only through headStartupStatus.
  void CheckHeadVersion(TCameraState &state, uint32_t flag);
  // FPGA heads: the timing program recompiled and downloaded with the sequencer held.
  uint32_t RecompileTimingPattern(TCameraState &state);
  // Position of the current speed in its AD channel's own speed list (0 when it is not there), and
  // that list's length; false without a current speed.
  bool CurrentChannelSpeedPosition(TCameraState &state, int32_t &position, int32_t &count) const;

  // micro_speed_tables.cpp: the speed-dependent register tables of FPGA heads.
  bool FindCurrentHSSpeedIndex(const TCameraState &state, int32_t &index) const;
  int32_t GetSpeedTableGainIndex(const TCameraState &state, int32_t channel) const;
  void WriteSpeedSettings(const TCameraState &state);
  void WriteSpeedDependentFPGARegisters(const TCameraState &state);
  void WriteSpeedDependentBlock(const TCameraState &state);
  void WriteAmplifierRegisterTable(const TCameraState &state);
  void AdjustLowFreqNoiseSuppression(bool on);
  void WriteBlock150(uint16_t value);

  // micro_em_gain.cpp: EM gain conversions and writers, gain DACs, the MCP gain.
  // 1: the result is positive, 0: it is not, -1: bad speed index, -2: real gain below 1, -3: the
  // calibration cannot give a value.
  int32_t ConvertEMGainDACToReal(const TCameraState &state, int32_t dac, int32_t &real) const;
  int32_t ConvertRealEMGainToDAC(const TCameraState &state, float real, int32_t &dac) const;
  uint32_t GetEMGainRange(const TCameraState &state, int32_t &low, int32_t &high) const;
  uint32_t ConvertEMGainForMode(TCameraState &state, uint32_t mode) const;
  void ClampEMGainToRange(TCameraState &state);
  uint32_t SetEMCCDGain(TCameraState &state);
  uint32_t WriteEMGainByProduct(TCameraState &state, uint32_t gain);
  uint32_t SetGainDAC(uint32_t value);
  uint32_t SetGainDACForPreAmp(uint32_t gain, TCameraState &state);
  uint32_t WriteEMGainDAC12(uint32_t gain, uint32_t bits);
  uint32_t WriteEMGainDACByProduct(uint32_t gain, uint32_t bits);
  void WriteEMGainWithTable(TCameraState &state);
  void WriteEMGainOffset64(TCameraState &state);
  void WriteEMGainOffset65(TCameraState &state);
  void WriteEMGainPerAmplifier(TCameraState &state);
  uint32_t WriteEMRegisterBlock(uint32_t command, uint32_t value);
  void ComputeEMRegisterValue(const TCameraState &state, int32_t a, int32_t b, int32_t c, int32_t d,
                              int32_t &out) const;
  // Tables of 64 entries: value, base, top, step count, binning.
  void AdjustDigitalPAGDynamicOffset(const uint16_t *value, const int16_t *base, const int16_t *top,
                                     const int16_t *count, const uint16_t *binning, TCameraState &state);
  void UpdateEMPreAmpGain(TCameraState &state);
  uint32_t SetPreAmpGainSelect(uint32_t value);
  uint32_t SetMCPGain(uint32_t gain);
  // The EM gain counts for the offset writers (not on Vimbo heads; by amplifier otherwise).
  static bool IsEMGainInUse(const TCameraState &state);

  // micro_temperature.cpp: the cooler and its sensors.
  uint32_t SetTemperature(int32_t celsius);
  uint32_t SetTemperatureControl(float step, int32_t rampTemperature, uint8_t enable);
  uint32_t GetTemperature(float &celsius);
  uint32_t GetTemperatureStatus(float &sensor, float &second, float &third, float &fourth);
  uint32_t IsCoolerOn(uint32_t &on);
  float ConvertRawToTemperature(uint32_t raw) const;
  uint32_t ConvertTemperatureToDAC(float celsius) const;
  float RoundTemperature(double celsius) const;
  uint32_t TransferCoolerData12Bit(uint32_t select, bool write, uint16_t &value);
  uint32_t TransferCoolerData16Bit(uint32_t select, bool write, uint16_t &value);
  // The beta-model thermistor of an 8-bit reading; -273 when the reading gives none.
  static float ConvertThermistorReading(uint32_t raw);
  // The temperature device of a head whose temperature circuit has version 1: the sensor on device
  // 24 (configured here) and the set-point DAC on device 65. 20991 when one exists already.
  uint32_t CreateIndependentTemperatureDevice();
  // Gives the independent device's equations the record's lines (those it has).
  void ApplyTemperatureDeviceLines();
  ITemperatureDevice *temperatureDevice() const { return temperatureDevice_.get(); }
  // Head values the head description hands over.
  void SetSecondTemperatureOffset(int8_t offset) { temperatureOffset = offset; }
  void SetTemperatureConversion(float getScale, float getOffset, float setScale, float setOffset, uint8_t decimals);
  void SetSensorFamilyTables(const uint8_t (&cdsControl)[16], std::span<const uint8_t> referenceOffsets,
                             const uint8_t (&cdsSamples)[4], const uint16_t (&cdsSamples16)[4]);
  void SetAnalogCalibrationTables(const TAnalogCalibrationTables &tables);

  // The analogue front ends: made by the camera set-up (ProductIDs 7 and 8) or on first use
  // (ProductID 14).
  void SetAFE(std::unique_ptr<TAFE> frontEnd);
  TAFE *afe() const { return afe_.get(); }
  AFEVimbo &vimboAFE();
  const PreAmpGainPairs *preAmpGainPairs() const { return preAmpGainPairs_.get(); }

  // Analogue calibration tables.
  uint8_t registerBits[16] = {};
  uint8_t referenceOffsets[4] = {};
  uint8_t cdsSampleBytes[4] = {};
  uint16_t cdsSampleWords[4] = {};
  uint16_t cdsSettings[4] = {};
  uint16_t cdsSettingsCopy[4] = {};
  uint16_t pagDividers[16] = {};
  uint8_t pagOffsets[16] = {};
  uint8_t binnedPagOffsets[16] = {};
  uint16_t cdsSettings16[16] = {};
  uint16_t pagDividers64[64] = {};
  uint16_t dynamicOffsetTables[4][64] = {};
  // Caches of the last value written; the values they start with are never written, so the first
  // call always writes. A cache takes a value only once its write succeeded.
  uint32_t analogueCache[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t regAmpSelectCache = 0xFFFFFFFFu;
  uint16_t digitalOffsetCache = 0xFFFF;
  uint32_t emRegisterCache4 = 0xFFFFFFFFu;
  uint32_t emRegisterCache8 = 0xFFFFFFFFu;
  uint32_t emOffsetCache = 0xFFFFFFFFu;
  // 1: the head version is below 11; 2: the ADC calibration did not finish.
  uint32_t headStartupStatus = 0;
  int32_t headVersion = 0;  // the state record's, copied by the camera configuration
  // EM gain DAC.
  uint8_t emDacEnabled = 0;
  uint8_t preAmpGainForEM = 0;
  // Cooling.
  uint8_t temperatureRampEnabled = 0;
  float temperatureRampStep = 10.0f;
  int32_t rampTemperature = 0;
  int8_t temperatureOffset = 0;
  uint8_t temperatureDecimals = 2;
  float rawTemperatureScale = 1.0f;
  float rawTemperatureOffset = 0.0f;
  float temperatureDacScale = 1.0f;
  float temperatureDacOffset = 0.0f;
  void *overTemperatureEvent = nullptr;  // a host's event, set when the head reports over-temperature
  // ---- USB acquisition: the values the USB transport reads at StartAcquisition (filled by the
  // acquisition set-up) and the camera event status (micro_usb_acquisition.cpp) ----
  uint32_t framePixelCount = 0;  // pixels of one frame the head sends
  int32_t seriesValue = 0;       // negative in fast kinetics when the head sends the series as one frame
  uint32_t frameTotal = 0;       // frames of the series (the frame reader's end trim)
  uint32_t headFlag = 0;         // continuous acquisitions on this head need periodic FPGA resets
  // ProductIDs 7 and 8: FPGA register 200 bit 0 gives 3, else 4; 0 for other products; 20001 when
  // the read fails.
  uint32_t GetCameraEventStatus(uint32_t *status);

  // ---- Head EEPROM, supply voltages and the head as the head code sees it (micro_eeprom.cpp) ----
  // USB heads only (20013 on PCI or without the USB library): 1 lifts the head EEPROM's write
  // protection, any other value restores it. ProductIDs 7 and 8: nothing (20002); 17 and 18: device
  // 47 written [0, 0] or [0, 255]; the others: vendor request 193 or 194 carrying the unlock text
  // ("System" "EEPROMUnlockText" of iniPath, padded or cut to 16 characters).
  uint32_t SetEEPROMWriteProtect(uint32_t unlock);
  // The intensifier's supply voltages (device 72, registers 64 to 66, each read twice): adds 8, 16
  // and 32 to flags for readings inside their windows. 20003 without the USB library, 20130 for a
  // head without the MCP gain DAC, 20131 when a reading lies outside, else 20002.
  uint32_t CheckSupplyVoltages(uint32_t &flags);
  // A burst read whose answer tells whether every piece arrived (on USB the device's own answer;
  // I2CBurstRead's is always 20002 there). Logged as a burst read.
  uint32_t EepromBurstRead(uint8_t device, uint32_t length, uint8_t *buffer);
  // The controller as the head record, the acquisition-data update and the vernier tables use it;
  // made on first use and kept as long as the controller.
  IHeadController &HeadInterface();
  uint8_t mcpDacPresent = 0;      // the head has the MCP gain DAC (set by the controller's head set-up)
  int32_t headSerialNumber = 0;   // the first digits of the head record's serial text (the update)

  // ---- Exposure tables of the FPGA register file (micro_exposure.cpp) ----
  // Quantises count (1..16) exposure times (seconds) and downloads them with their delays to device
  // 112: announcing control write, the changed blocks, arming control write. quantisedTimes gets
  // the times the head runs; the outputs the shortest and longest expressible exposure. 20001 when
  // an acquisition runs in a trigger mode that cannot take a new table (outcome kSentNotArmed).
  uint32_t WriteExposureTimes(uint32_t mode, uint32_t count, const float *times, float *quantisedTimes,
                              float *minExposureOut, float *maxExposureOut, float clockPeriodNs, uint32_t spare,
                              uint8_t delayFollowsAccumulate, uint32_t cycleBlockSelector, uint8_t variableUnit,
                              ExposureTableOutcome &outcome);
  // Writes register 249 with the mode's control byte (on PCI with blocks to follow as command
  // 41 + blockCount); the byte written goes to controlByte.
  uint32_t WriteExposureControl(uint32_t mode, uint32_t blockCount, uint8_t delayFollowsAccumulate,
                                uint8_t &controlByte);
  // Bit 0: the unit block differs from its cache; bit 1: the table block does. 3 when the caches
  // are new (made here, sized for 16 entries) or the count changed.
  uint32_t EnsureBlockBuffers(const std::vector<uint8_t> &unitBlock, const std::vector<uint8_t> &tableBlock,
                              uint32_t count, std::vector<uint8_t> &unitCache, std::vector<uint8_t> &tableCache,
                              uint32_t &cachedCount, uint32_t unitWidth, uint32_t entryWidth);
  // The bytes of a table block as sent (count * entryWidth + 1); ProductID 14 sends the last entry
  // first.
  std::vector<uint8_t> PrepareRingExposureBuffer(uint32_t count, uint32_t entryWidth,
                                                 const std::vector<uint8_t> &block) const;
  uint32_t WriteCycleTimeBlock(const uint8_t (&block)[3]);
  uint32_t FreeTableBuffers();

  // ---- Read-out geometry, track checks, status and software trigger (micro_image_area.cpp,
  //      micro_tracks.cpp, micro_status.cpp) ----
  // Stores the area in the image area of the current sensor-port mode (areas 2 and 3 serve port
  // modes 1 and 2 of a ProductID 22 head, area 1 every other case) and copies it into the
  // state's image fields.
  void SetImageArea(TCameraState &state, uint32_t hbin, uint32_t vbin, uint32_t hstart, uint32_t hend,
                    uint32_t vstart, uint32_t vend);
  // Keeps the state's crop rectangle, crop size and effective sensor size consistent.
  void UpdateCropArea(TCameraState &state);
  // Whether the head's master file has the "FIHCDN" block (an EM head whose register is as wide
  // as the sensor only); false when the file cannot be opened.
  bool MasterFileHasFIHCDN(const TCameraState &state);
  // Whether count tracks ((first, last) row pairs) fit the sequencer's random-track blocks for the
  // state's modes: 20002, 20006 when the master file could not be loaded, else 20094.
  uint32_t ValidateRandomTracks(const TCameraState &state, const uint32_t *tracks, int32_t count);
  // The multi-track scan's checks against the sensor: 20002 or the code of the first that fails.
  uint32_t ValidateMultiTrackScan(const TCameraState &state, int32_t trackHeight, int32_t numberTracks,
                                  int32_t firstColumn, int32_t lastColumn, int32_t hBin, int32_t vBin, int32_t gap,
                                  int32_t offset, int32_t skip, int32_t numberSubframes);
  // FPGA register file register 200 into value (0 when the read failed): the read's status.
  uint32_t ReadFPGAStatus(uint8_t &value);
  // FPGA register 127 = 1: the head starts its next exposure.
  uint32_t SendSoftwareTrigger();
  MicroImageArea imageAreas[3];
  // The image copy-out's orientation: flips 0 or 1, rotation 0 (none), 1 or 2 (quarter turns).
  uint32_t horizontalFlip = 0, verticalFlip = 0, rotation = 0;
  // Images the device's circular buffer holds (set by the acquisition set-up; 1 in storage mode).
  uint32_t slotsPerRound = 0;

  uint8_t acquisitionRunning = 0;
  uint8_t triggerMode = 0;
  // The timings of the last acquisition set-up; null before one.
  std::unique_ptr<TAcquisitionTimings> acquisitionTimings;
  float programCycleTime = 0.0f;  // seconds: the level-0 keep-clean time of the configured program
  float minimumExposure = 0.0f;   // seconds: the keep-clean time of a ring or video sequence
  std::vector<uint8_t> exposureUnitCache, exposureTableCache, delayUnitCache, delayTableCache;
  uint32_t exposureTableCount = 0, delayTableCount = 0;

  // ---- Read-out chain exports: the host's I2C reads and the transfer settings
  //      (micro_transfer_settings.cpp) ----
  // The host's reads: on USB a transfer that failed answers 20080 (Micro::ExternalI2CRead and
  // Micro::I2CBurstRead cannot tell, and keep answering 20002 to their own callers); on PCI the
  // command path's code. external: the accessory bus (the internal one on PCI). Logged as the
  // controller's reads are.
  uint32_t HostI2CRead(uint8_t device, uint8_t reg, uint8_t *value, bool external);
  uint32_t HostI2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer, bool external);
  // metadataState = state, then the device's metadata switch (USB: FPGA register 100).
  uint32_t SetMetaData(uint32_t state);
  // A changed mode makes the next start prepare the stores again; then the device's answer.
  uint32_t SetStorageMode(uint32_t mode);
  // 0 or 1: the millisecond-timing and metadata flag, from the detector ini's "MSTimings" when the
  // controller is made, then what the last SetMetaData gave. The PCI event thread reads it.
  std::atomic<uint32_t> metadataState{0};
  uint32_t storageMode = 0;    // 0 or 1: the PCI transport maps frames into its DMA buffer (0) or not
  // The PCI event thread's saturation test: off until the check is switched on. The threshold is
  // the level, plus the level offset while its switch is on and the read-out selector is 4; the
  // thread writes the saturated flag at each progress event.
  std::atomic<uint8_t> saturationCheck{0};
  std::atomic<uint32_t> saturationLevel{0};
  std::atomic<uint32_t> saturationOffsetSwitch{0};
  std::atomic<uint32_t> saturationReadoutSelector{0};
  std::atomic<uint32_t> saturationLevelOffset{0};
  std::atomic<uint8_t> saturated{0};
  // The threshold for the event thread; false while the check is off.
  bool SaturationThreshold(double &threshold) const;

  // ---- Acquisition control: values of the acquisition set-up that the acquisition exports also
  //      read or write ----
  uint32_t pixelsPerImage = 0;   // pixels of one image, fast-kinetics factor included (the preparation)
  uint8_t triggerOption = 0;     // handed to the USB device at the start (StartAcquisition sets it)
  uint32_t imagesPerSlot = 1;    // images per DMA transfer (the set-up's read-out timing)
  uint32_t maxImagesPerDMA = 0;  // SetDMAParameters; 0: no limit
  float secondsPerDMA = 0.0f;    // SetDMAParameters
  // ==== Camera configuration, head limits, shutter and gate control, DDG Lite ====
  // (micro_configure.cpp, micro_head_limits.cpp, micro_shutter_gate.cpp, micro_ddg_lite.cpp)
  // Callers hold ApiLock, except where a method says that device threads call it.

  // -- The camera configuration (micro_configure.cpp) --
  // Brings the head into line with the state record. A single write that fails is logged and
  // dropped; configurationState tells Initialize whether the configuration was complete.
  void ConfigureCamera(TCameraState &state);
  // The intensifier test-pattern registers of ProductIDs 15, 17, 18, 22 and 26.
  void WriteFPGAHeadRegisters(TCameraState &state);
  // The MCP gain DAC and gate-control addresses of ProductID 9, then ResetDDGLite: 0.
  uint32_t SetupDDGLiteDefaults(TCameraState &state);
  // On a camera with a DDG Lite: every control byte and timing value from the state's DDG Lite
  // record, the control bytes cleared first: 0.
  uint32_t ResetDDGLite(TCameraState &state);
  void ApplyVerticalClockSettings(TCameraState &state);
  void ApplyReadoutTables(TCameraState &state);
  uint32_t WriteOutputAmplifierSelect(TCameraState &state);
  void ApplyPreAmpGain(TCameraState &state);
  // The head voltage DACs (devices 44 to 47) from the row of the capacity mode: 20002.
  uint32_t WriteHeadVoltages(TCameraState &state);
  // ProductID 14's front end: gain (below 1024), channel gains and clamp level (below 256), each
  // written only when it changes; the front end is made and initialised on first use.
  void SetVimboAFE(uint16_t gain, uint16_t channelGain, uint16_t clampLevel);
  uint8_t engineVersionCopy = 0;   // low byte of the state's head engine version
  uint8_t engineRevisionCopy = 0;  // low byte of the state's head engine revision
  std::string headModelCopy;       // the state's head model, copied by every FPGA-head configuration
  // ProductID 15: the pre-amp gain index and speed entry last written to device 46.
  int32_t pagCache = -1;
  int32_t pagEntryCache = -1;
  // 0 after a complete configuration; 3 when a step of it is missing from this build (outside demo
  // mode). Initialize turns a value above 0 into its failure.
  uint32_t configurationState = 0;
  uint8_t vimboAfeInitialised = 0;
  // Set by the service export: 378 and 364 heads of ProductIDs 5 and 12 switch their gain with the
  // high-capacity mode.
  uint32_t autoHighCapacityGain = 0;

  // -- Head-dependent limits and front-end start-up (micro_head_limits.cpp) --
  // The camera's cooling range and its defaults (CoolingRecords) from the head's cooler type and
  // limits; resetSetPoint also resets the set point.
  void SetTemperatureLimits(uint32_t coolerType, int16_t headMinimum, int16_t headMaximum, int8_t coolerOffset,
                            const char *sensorText, uint8_t resetSetPoint);
  // Once per controller, after the firmware was loaded: the front end of ProductIDs 7 and 8.
  // register201: FPGA register 201 as the caller read it.
  void InitialiseAFE(uint8_t mono, uint8_t register201);
  // The five configuration bytes of request 188: bytes 0 and 1 cleared on the head.
  void ResetConfigurationBytes();
  // ProductIDs 5 and 12: the number of vertical clock amplitudes the head's reference allows.
  void ComputeIndexLimit(TCameraState &state);
  uint8_t afeInitialised = 0;

  // -- Shutter, gate timing, integrate-on-chip and FPGA control (micro_shutter_gate.cpp) --
  // Copies the state's shutter settings; on FPGA heads writes the shutter byte (register 54) and
  // the timing program's shutter times; then command 22. The command's status.
  uint32_t ApplyShutterSettings(TCameraState &state);
  // Opens (1) or closes (0) the shutters of the series modes 4 and 5; 20002. Device threads call it.
  uint32_t DriveShutter(uint32_t open);
  // The FPGA gate-time blocks (t0 ns; delay and width ps); 20002, or the failed second select.
  uint32_t SetFPGAGateTimes(double t0Ns, double delayPs, double widthPs, uint8_t optical);
  // The integrate-on-chip pulse count and period for the requested frequency (Hz).
  void WriteIOCTimings(double requestedHz, TCameraState &state);
  // Device threads call it.
  void StrobeFPGAGateRegister(uint8_t flag, uint32_t value);
  void SetFPGAControlMode(const TCameraState &state);
  void InitFPGAControlRegisters(const TCameraState &state);
  // The PCI path of the gate mode: the changed bytes of gate-control registers 2 to 7; 20066 above
  // 5. Device threads call it.
  uint32_t SetGateMode(uint32_t mode);
  uint32_t SetMCPGating(uint32_t value);
  uint32_t SetInsertionDelay(uint32_t value);
  // The baseline clamp and its level.
  uint32_t WriteFPGAModeForProduct(uint32_t clamp, uint32_t offset);
  // Command 12 (port, state).
  uint32_t OutAuxPort(uint32_t port, uint32_t state);
  // ProductID 9 with a head type code D to Z: register 198; 20991 elsewhere, 20066 above 1.
  uint32_t I2CFrontEndControl(uint32_t value);
  void SelectExternalDDG();
  // The shutter settings as ApplyShutterSettings copied them (mode codes of the shutter exports:
  // 0 automatic, 1 the exports' mode 3, 2 open, 3 closed, 4 and 5 open for a series).
  uint8_t shutterTtlHigh = 1;
  uint8_t shutterMode = 0;
  uint8_t shutterOption5 = 2;
  uint8_t shutterOption6 = 0;
  float shutterClosingTime = 0.0f;  // seconds
  float shutterOpeningTime = 0.0f;  // seconds
  uint8_t externalShutterMode = 1;
  uint8_t externalShutterTtlHigh = 0;
  uint8_t shutterReadMode = 0;
  uint8_t externalShutterPresent = 0;
  // Gate control of intensified heads; stored 255 or 0 (the raw value on ProductID 15).
  uint8_t mcpGating = 0;
  uint8_t insertionDelay = 0;
  // The delay-generator choice the SetDelayGenerator export keeps: board and address.
  int32_t delayGeneratorBoard = -1;
  int16_t delayGeneratorAddress = 0;

  // -- Gate mode and DDG Lite writers (micro_ddg_lite.cpp) --
  // The USB path of the gate mode: 20003 without the USB library, 20066 above 5 (after the
  // fallback values). Device threads call it.
  uint32_t SetUSBGateMode(uint32_t mode);
  uint32_t SetGateModeDefaultController(uint32_t mode);
  uint32_t SetGateModeOtherController(uint32_t mode);
  uint32_t SetGateModeProductID15(uint32_t mode);
  // The DDG Lite's control bytes and channel timing values (25 ns ticks) on device 112: 20002,
  // 20991 without a DDG Lite, 20066 for a channel above 2, 20089 when the write fails.
  uint32_t SetDDGLiteGlobalControlByte(uint8_t byte);
  uint32_t SetDDGLiteControlByte(int32_t channel, uint8_t byte);
  uint32_t SetDDGLiteInitialDelayDAC(uint32_t channel, uint32_t delay);
  uint32_t SetDDGLitePulseWidthDAC(uint32_t channel, uint32_t width);
  uint32_t SetDDGLiteInterPulseDelayDAC(uint32_t channel, uint32_t delay);
  uint32_t SetDDGLitePulsesPerExposure(uint32_t channel, uint32_t pulses);
  // Keeps the gate mode and channel A's enable bit together: 20002.
  uint32_t SyncDDGLiteGateMode(TCameraState &state, bool gateModeChanged);
  // The gate-control bytes last written to registers 2 to 7, and the last code of the register-199
  // and ProductID-15 writers (-1: none yet); read through these under the gate lock.
  uint8_t GateShadow(uint32_t i) const;
  int32_t LastGateCode() const;

  // ---- The PCI card (micro_pci_card.cpp) ----
  // The card's location (slot, bus, device, function) copied when the card is opened.
  uint32_t cardResources[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  MicroProgramImage programImage;

  // ---- Controller bring-up: head resources, driver parameters, FPGA register writers, the
  //      timing-program download, status queries, sensor ports and GPIB ----
  // micro_head_resources.cpp
  // A head-EEPROM reader of this camera's head (its state record: the camera's, or none).
  std::unique_ptr<EETumaData> NewHeadEepromReader();
  // An FPGA head's detector size from its EEPROM (each side 1 to 65,535, else the old size stays
  // and 20990), then a frame buffer for it: 20002, or 20990 when the device refuses it.
  uint32_t SetupDetectorSize(TCameraState &state);
  // The extra words the device appends to each frame, by head and FPGA version.
  uint32_t DeviceBufferWords() const;
  void ConfigureDeviceBufferWords();
  // The state's FPGA set-up records (tags 170 and 171), when the head supplies them.
  void WriteFPGASetupRecords(const TCameraState &state);
  // The head's temperature circuit: version 1 gets the independent temperature device (an existing
  // one is kept). 20991 for an unknown version.
  uint32_t CreateTemperatureDevice(TCameraState &state);
  bool IsMode5or7OnNewHeads(const TCameraState &state) const;

  // micro_driver_parameters.cpp
  // "DMASizeBYTES" of the driver's parameters into dmaSizeBytes (0 when there is none).
  void ReadDriverParameters();
  // Records a larger DMA size for the driver; a size the value cannot hold is not written.
  void SetDMASizeRegistry(uint64_t requiredBytes);
  // Image index (from 1) of the DMA buffer into destination (pixelsPerImage words), laid out as
  // the prepared acquisition has it: 20024 when there is no such image, or the card has not
  // written it since the start, or it lies outside the buffer.
  uint32_t CopyDMAImage(uint32_t *destination, uint32_t index);
  // A USB head: refresh, firmware, and the head serial number into the state record. Always 1.
  uint32_t LoadHeadFromCamera(TCameraState &state);
  // ProductID 1: the FPGA reset pulse between two compilations of the timing program. True.
  bool PulseFPGAReset(TCameraState &state);
  // productName from the ProductID; answers whether the device's USB driver is the deprecated one.
  bool SetProductName();
  static const char *ProductName(uint32_t productId);
  // Camera power of board-type-2 PCI cards (command 46): 20002 elsewhere.
  uint32_t EnableCameraPower();
  uint32_t DisableCameraPower();

  // micro_fpga_registers.cpp: shadowed writes of the FPGA register file (20080 when a read-back
  // differs). A write that fails or reads back wrong leaves its shadow, so the next call writes.
  uint32_t WriteFPGARegister199(uint32_t value);
  uint32_t writeImageSizeToFPGA(uint32_t width, uint32_t height);
  uint32_t writeAmplifierTypeToFPGA(uint32_t amplifier);
  // adcMuxStatus (0 to 2; above: 20066, nothing written).
  uint32_t WriteADCMuxSelectToFPGA();
  uint32_t register199Shadow = 0;
  uint32_t imageSizeShadow[2] = {0, 0};  // width, height
  uint32_t amplifierTypeShadow = 0;
  uint32_t adcMuxShadow = 0xFFFFFFFFu;
  uint32_t adcMuxStatus = 0;

  // micro_timing_download.cpp: the camera's compiled timing program into the sequencer, skipped
  // when unchanged. full: false for the PCI exposure setter's quick update. 20002, or the status of
  // the first write that failed (what failed is sent again next time).
  uint32_t DownloadTimingProgram(bool full);
  uint32_t DownloadTimingProgramByI2C(bool full);
  uint32_t WriteTimingProgramTables();
  uint32_t WriteTimingProgramBlock(uint32_t level, uint8_t firstRegister, uint8_t strobeRegister);
  uint32_t DownloadTimingProgramByBlocks();
  // The pattern memory text as it last reached the head (null: never, or it has to go again).
  std::unique_ptr<std::string> lastSentPatternMemory;
  uint32_t adChannelTableIndex = 1;  // the AD channel of the current speed (the vertical-clock set-up)

  // micro_status.cpp: status and alarm queries of the head.
  uint32_t GetPhosphorStatus(int32_t &flag);
  uint32_t GetTECStatus(int32_t &flag);
  uint32_t GetFrontEndStatus(int32_t &flag);
  uint32_t GetMCPVoltage(int32_t &dac);
  // FPGA register 176 of the heads that have it: the cooler enable (0 when coolerOff, else 1), the
  // cooler status (coolerOff: bit 0 clear) and the over-temperature flag (bit 7). Other heads:
  // nothing written or read, 20002.
  uint32_t WriteCoolerEnableRegister(uint32_t coolerOff);
  uint32_t ReadCoolerStatusByte(uint32_t &coolerOff);
  uint32_t ReadOverTemperatureFlag(uint32_t &flag);

  // micro_image_area.cpp: sensor ports and compensation of camera type 22 heads.
  // The FPGA's port masks for a head of portCount ports (0 counts as 1).
  static void SensorPortMasks(uint32_t portMode, uint32_t selectedPort, uint32_t dualPortSelection,
                              uint32_t portCount, uint8_t &reg192, uint8_t &reg193);
  void WriteSensorPortFPGARegisters(const TCameraState &state);
  void WriteSensorCompensationCoefficients(const TCameraState &state);
  uint32_t EnableSensorCompensation(int32_t on);
  bool IsSensorPortMode1(const TCameraState &state) const;
  // Restores the image area of the state's current port mode.
  void SetSensorPortMode(TCameraState &state);

  // micro_gpib.cpp: the process-wide GPIB library (no camera, no ApiLock). Without the library:
  // nothing sent, 20002.
  static uint32_t GPIBSend(int32_t board, uint16_t address, const char *text);
  // At most size - 1 bytes, always terminated inside the buffer (size below 1: nothing written).
  static uint32_t GPIBReceive(int32_t board, uint16_t address, char *buffer, int32_t size);

  // The DMA buffer of a PCI camera as the acquisition set-up lays it out (CopyDMAImage).
  struct DmaCopyLayout {
    // dmaImageBuffer: the frame memory the driver maps for its transfers (32-bit frames only).
    const uint32_t *buffer = nullptr;
    uint64_t bufferWords = 0;  // its size in 32-bit words
    uint32_t pixelsPerImage = 0;
    uint32_t setupAcquisitionMode = 0;
    uint32_t setupReadMode = 0;
    uint32_t imageWidth = 0;
    uint8_t extraLineFlag = 0;
    uint8_t fkSeparateFrames = 0;
    int32_t fkFrameSelector = 0;
    uint32_t fkSubAreaCount = 0;
    uint32_t imagesInBuffer = 0;
    uint32_t imagesPerSlot = 0;
    uint32_t slotsPerRound = 0;
  };
  // The layout of the acquisition prepared last; no buffer in storage mode, with 16-bit frames or
  // before a preparation.
  DmaCopyLayout DmaLayout() const;
  // Image index (from 1) of the buffer the layout describes, read only once the card has written
  // it (written: the images it transferred since the start). The ring of acquisition modes 5 and 7
  // advances ring as its slots are read.
  static uint32_t CopyDMAImage(const DmaCopyLayout &layout, TDmaRingPosition &ring,
                               const std::atomic<uint32_t> &written, uint32_t *destination, uint32_t index);
  double dmaSizeBytes = 0.0;  // the driver's "DMASizeBYTES" as read

  // ---- Acquisition set-up, stores, start and abort, image information, column defects and the
  //      image copy-out (micro_acquisition_setup.cpp, micro_acquisition_stores.cpp,
  //      micro_image_info.cpp, micro_column_defects.cpp, micro_image_copy.cpp) ----
  // Turns the state record into the head geometry (command 19), the acquisition record (command
  // 7), the delay-generator step flag (command 25), the track list (command 9), the device's
  // acquisition parameters and the controller's copies of the acquisition's shape. The state is
  // back at the user's values on every exit. The status of command 9, 20015 for an empty track
  // list, or the first failing command 19, 7 or 25 (which ends the set-up at once).
  // settingsChanged: the timing program is recompiled first.
  uint32_t SetupAcquisition(TCameraState &state, uint8_t settingsChanged);
  // Creates the stores and arms the device: 20004 without a series or an image size, else the
  // first failing step's status (acquisitionPrepared cleared) or 20002.
  uint32_t PrepareAcquisition();
  // The dud-column list from "Dud" of the head's section of the detector ini (or of "System").
  uint32_t LoadDummyDudSettings(const TCameraState &state);
  // The store (or spooled store) for images of pixels pixels: 20002, 20010, 20027 or 20028.
  uint32_t CreateAcquisitionStores(uint32_t pixels);
  uint32_t ConfigureAcquisitionStore();
  uint32_t AllocateProcessingBuffers();
  // Prepares when needed, then starts the device and the camera; a failed start aborts.
  uint32_t StartAcquisition();
  uint32_t StartExposureSequence();
  void RestartAcquisitionTransfer();
  void ResetFPGAAcquisition();
  uint32_t AbortAcquisition();
  // Images per DMA transfer for these timings (FPGA registers 144 to 147 on the heads that have
  // them); also sets totalTransferImages.
  uint32_t ConfigureReadoutTiming(const TAcquisitionTimings &timings, const TCameraState &state);
  uint32_t GetAvailableImageRange(uint32_t &first, uint32_t &last);
  uint32_t GetTotalImagesAcquired(uint32_t &count);
  // The image information and the data-path settings of the acquisition just set up; trackHeight
  // is the head height the track list used.
  void FillImageInfo(TCameraState &state, int32_t trackHeight);
  // Image index (from 1) of the active store into dst (pixelsPerImage pixels, or one sub-area in
  // fast kinetics), in the host's orientation: 20002, or 20024 when there is no such image.
  uint32_t CopyImageData32(uint32_t *dst, uint32_t index, uint8_t mark);
  uint32_t CopyImageData16(uint16_t *dst, uint32_t index, uint8_t mark);
  // The newest image of the ring: 20002, or 20024 without a ring or an image.
  uint32_t CopyMostRecentImage32(uint32_t *dst);
  uint32_t CopyMostRecentImage16(uint16_t *dst);
  // This camera's record of the last column-defect block written.
  TColumnCorrectionState &GetColumnCorrectionState() { return columnCorrection; }

  // The acquisition's shape as the set-up left it.
  uint32_t extraLineFlag = 0;          // one extra line per image (read mode 4, non-FPGA heads)
  uint32_t operationMode = 0;          // the state's controller kind
  uint8_t accumulateAsKinetic = 0;
  uint32_t accumulateKineticConversion = 0;  // 1: accumulate run as a series; 2: series of one accumulation
  uint32_t acquisitionTypeCopy = 0;
  int32_t seriesLength = 0;
  int32_t accumulationCount = 0;
  int32_t prescanCount = 0;
  uint32_t setupAcquisitionMode = 0;
  uint32_t setupReadMode = 0;
  uint8_t fkSeparateFrames = 0;
  int32_t fkFrameSelector = -1;
  int32_t fkSubAreaHeight = 0;
  int32_t fkSubAreaCount = 0;
  uint32_t totalTransferImages = 0;
  uint32_t continuousMode = 0;
  uint32_t circularPointerStore = 0;
  uint8_t filterDecoratorSwitch = 0;
  uint32_t dataType = 1;
  uint8_t readoutFlips[4] = {};        // horizontal, vertical, rotation one, rotation two
  TReadoutRegion firstRegion = {};
  uint32_t imageWidth = 0;             // binned columns of the first region
  float exposureTime = 0.0f;
  uint32_t sixteenBitTransfer = 0;     // the device delivers 16-bit pixels
  uint32_t driverVersion = 0;          // 0x3020000 + the driver's build, read at every FPGA set-up
  // Spooling as the set-up resolved it.
  uint32_t spoolMethod = 1;
  uint8_t spoolEnabled = 0;
  uint8_t spoolPathSet = 0;
  std::string spoolPath;
  uint32_t spoolParameter = 0;
  uint8_t spoolCompress = 0;
  // Dud columns (1-based, distinct, at most 1024) and the correction's switches.
  std::vector<uint32_t> dudColumns;
  int32_t dudCount = 0;
  uint8_t dudEnabled = 0;
  uint8_t dudCorrectionEnabled = 0;
  int32_t dudColumnCount = 0;
  uint8_t dudColumnsMirrored = 0;
  uint32_t dudSensorWidth = 0;         // the sensor's width when the list was read (for the mirror)
  TAcquisitionImageInfo imageInfo;
  // The spooler control of a spool method that writes image files; it lives until the next store
  // set-up or the controller's end, after the spooled chain that writes into it.
  std::unique_ptr<TFileSpoolControls> fileSpoolControls;
  // The track words the last set-up sent (command 9).
  std::vector<uint32_t> trackListBuffer;
  // Work buffers, sized once per image size: the processing pair of the accumulate-as-series
  // mode, the copy-out's orientation buffers, and its private copies of a store's image (which
  // the device may still be writing), on which the dud correction works.
  std::vector<uint32_t> processingBuffers[2];
  std::vector<uint32_t> flipBuffer32;
  std::vector<uint16_t> flipBuffer16;
  std::vector<uint32_t> sourceBuffer32;
  std::vector<uint16_t> sourceBuffer16;
  uint32_t flipBufferPixels = 0;
  // The library's version, read once.
  int32_t softwareVersion[4] = {};
  uint8_t softwareVersionRead = 0;

 private:
  MicroMailboxLink Link() const;
  void CreateDevice();
  void CreateDataPath();
  void CreateSensorCompensation();

  std::unique_ptr<TCommLog> i2cLog_;
  std::unique_ptr<TCommLog> vrLog_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<TCameraDataStores> storeManager_;
  std::unique_ptr<IHeadController> headInterface_;
  std::unique_ptr<PreAmpGainList> preAmpGainList_;
  DevicePCI *pciDevice_ = nullptr;
  std::unique_ptr<TI2CInterface> microI2C_;
  std::unique_ptr<TI2CInterface> microExternalI2C_;
  std::unique_ptr<TSensorCompensation> sensorCompensation_;
  std::unique_ptr<TAdditionalDataChain> additionalData_;
  TAcquisitionMemoryStoreListener *forward_ = nullptr;  // nothing sets it yet
  bool gpibUser_ = false;  // this controller counts as a user of the process-wide GPIB library

  // ---- Analogue read-out chain, EM gain and cooling: owned objects ----
  // The destructor's cooler switch-off by the head's temperature DAC width.
  void SwitchCoolerOffForDestruction();
  // SetTemperature's cooler switch-off without the ramp (over-temperature).
  uint32_t SwitchCoolerOffNow();
  uint32_t SetTemperatureValue(int32_t celsius, bool useRamp);
  // GetTemperature switched the cooler off for over-temperature since this was last cleared.
  bool overTemperatureSwitchOff_ = false;
  std::unique_ptr<PreAmpGainPairs> preAmpGainPairs_;
  std::unique_ptr<TAFE> afe_;
  std::unique_ptr<AFEVimbo> vimboAfe_;
  // The independent temperature device and the parts it is built from.
  std::unique_ptr<IEquation> temperatureReadEquation_;
  std::unique_ptr<IEquation> temperatureWriteEquation_;
  std::unique_ptr<IConverter> temperatureReadConverter_;
  std::unique_ptr<IConverter> temperatureWriteConverter_;
  std::unique_ptr<IReader> temperatureReader_;
  std::unique_ptr<IWriter> temperatureWriter_;
  std::unique_ptr<ITemperatureDevice> temperatureDevice_;

  // ---- Shutter and gate state that device threads share with host threads ----
  // Guards the shutter settings DriveShutter reads, gateShadow_ and lastGateCode_. Lock order:
  // ApiLock, this lock, the command lock.
  mutable TCriticalSection gateLock_;
  // No register holds 0x80 after a mode write, so the first write of every register goes out.
  uint8_t gateShadow_[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  int32_t lastGateCode_ = -1;
  // ---- Acquisition set-up: this camera's column-defect cache, the state record of the last
  //      set-up (the camera's, which outlives the controller's use of it), and whether that set-up
  //      composed a spool name (its number advances when that acquisition starts) ----
  TColumnCorrectionState columnCorrection;
  TCameraState *setupState_ = nullptr;
  bool spoolNameComposed_ = false;
};

}  // namespace qpcam
