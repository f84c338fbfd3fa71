// The per-camera controller: owns the camera's device object and its two I2C bus interfaces, runs
// the mailbox exchange of a PCI card, and keeps the flags and shadows that the per-product set-up
// needs between calls. One object per camera in CameraTable().Controllers, made by
// InitializeDevice and deleted by ShutDown.
//
// Threads: every method runs under ApiLock (exports, the temperature thread); the camera's command
// lock serialises mailbox exchanges and its temperature lock the temperature-sensor transfers (lock
// order: ApiLock, temperature lock, command lock). Device threads reach it only as a store listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/micro_mailbox.h"
#include "datapath/acquisition_memory_store_listener.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

class TCameraDataStores;

namespace qpcam {

class Device;
class DevicePCI;
class IHeadController;
class Micro;
class PreAmpGainList;
struct TCameraState;
class TCommLog;
class TI2CInterface;

// The per-camera mailbox and temperature locks; they live as long as the module.
TCriticalSection &CommandLock(uint32_t cameraIndex);
TCriticalSection &TemperatureLock(uint32_t cameraIndex);

// Controller work that is not built yet. Each is null until its subsystem installs it.
struct MicroSeams {
  // The destructor's cooler switch-off by the head's temperature DAC width; null: the cooler is
  // left as it is (logged).
  void (*switchCoolerOff)(Micro &controller) = nullptr;
  // The head EEPROM's write protection (the internal bus interface's slot 5); null: 20991.
  uint32_t (*setEEPROMWriteProtect)(Micro &controller, uint32_t flag) = nullptr;
};
MicroSeams &ControllerLifecycleSeams();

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
  // The FPGA product group with FPGA version 3 or more, or ProductID 1 with version 5 or more.
  bool IsProductIDInFPGAGroupMinVersion3() const;
  // False only for a mono-sensor head whose model text contains "MONO".
  bool IsNotMonoHead() const;
  // In demo mode: a "USB" controller in the ini and the name "Nivra Zeph". There is no device
  // description enumeration here, so otherwise false.
  bool IsDriverDevicePresent(const char *name);

  // Opens and configures a PCI card once (never in demo mode), then lets the device initialise
  // the card: the open's status, 20002 when it was skipped.
  uint32_t InitialiseDevice(uint32_t flags);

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
  uint32_t SetEEPROMWriteProtect(uint32_t flag);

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

  // Identity and switches.
  int32_t cameraIndex = 0;
  std::string iniPath;
  int32_t demoMode = 0;
  uint32_t debugKeepHardware = 0;
  uint32_t msTimings = 0;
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
  uint32_t temperatureStatus = 20034;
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
  uint16_t fpgaVersion = 0;
  uint16_t hardwareVersion[2] = {};
  uint16_t firmwareVersion[2] = {};
  uint32_t fastReadout = 0;       // set by Initialize: the fixed read-out rate of a type-2 head
  uint8_t monoSensor = 0;          // ProductIDs 7 and 8 whose head model holds "285" or "04"
  uint8_t acquisitionPrepared = 0;
  uint8_t usbIntensifier = 0;
  std::string headModel;
  std::string sensorText;
  char headTypeCode[4] = {};

 private:
  MicroMailboxLink Link() const;
  void CreateDevice();
  void CreateDataPath();

  std::unique_ptr<TCommLog> i2cLog_;
  std::unique_ptr<TCommLog> vrLog_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<TCameraDataStores> storeManager_;
  std::unique_ptr<IHeadController> headInterface_;
  std::unique_ptr<PreAmpGainList> preAmpGainList_;
  DevicePCI *pciDevice_ = nullptr;
  std::unique_ptr<TI2CInterface> microI2C_;
  std::unique_ptr<TI2CInterface> microExternalI2C_;
  TAcquisitionMemoryStoreListener *forward_ = nullptr;  // nothing sets it yet
};

}  // namespace qpcam
