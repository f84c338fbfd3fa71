/*
 * Owns one camera's transport and the objects built on it, and turns I2C and stepper requests into
 * direct USB calls or into mailbox commands for a PCI card's micro-controller. Construction
 * settles the camera index, the switches and the device first, because the sensor compensation and
 * the data path are built from them. PCI requests go through SendCommand with a fresh copy of the
 * link state, including the timeout that a stepper move replaces for one call. Destruction stops
 * the event thread, then drops the data path, writes the head's closing registers, releases the
 * device and closes the logs.
 */
#include "controller/micro.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "accessories/gpib_library.h"
#include "controller/additional_data_chain.h"
#include "controller/afe.h"
#include "controller/i2c_equation.h"
#include "controller/micro_configure.h"
#include "controller/micro_head_controller.h"
#include "controller/micro_i2c.h"
#include "controller/temperature_device.h"
#include "controller/value_converter.h"
#include "controller/product_rules.h"
#include "core/camera_table.h"
#include "patterns/acquisition_timings.h"
#include "core/config_file.h"
#include "core/guards.h"
#include "core/log.h"
#include "datapath/camera_data_stores.h"
#include "datapath/spooler_control.h"
#include "head/pre_amp_gain_list.h"
#include "head/pre_amp_gain_pairs.h"
#include "head/sensor_compensation.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "transport/comm_log.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"
#include "transport/usb_device_list.h"

namespace qpcam {

namespace {

// Passed as the I2C device address; the four constants below are register numbers behind it,
// written by the destructor.
constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kFpgaRegisterSequencerStart = 35;
constexpr uint8_t kFpgaRegisterSequencerRun = 36;
constexpr uint8_t kFpgaRegisterHeadLinkA = 41;
constexpr uint8_t kFpgaRegisterHeadLinkB = 42;

// Addresses a PCI card's micro-controller accepts for the I2C commands.
constexpr bool ValidBusAddress(uint8_t device) { return device >= 1 && device <= 127; }

TCriticalSection *LockTable(size_t count) { return new TCriticalSection[count]; }

}  // namespace

// One lock per camera slot, the table being built on first use. The modulo keeps the index inside
// the table, so two indices MaxCameras apart share a lock. Link hands this lock to each mailbox
// command.
TCriticalSection &CommandLock(uint32_t cameraIndex) {
  static TCriticalSection *locks = LockTable(MaxCameras);  // never destroyed: detach still uses them
  return locks[cameraIndex % MaxCameras];
}

// A table of its own, so that holding a camera's temperature lock does not hold its command lock.
TCriticalSection &TemperatureLock(uint32_t cameraIndex) {
  static TCriticalSection *locks = LockTable(MaxCameras);
  return locks[cameraIndex % MaxCameras];
}


Micro::Micro() {
  InstallPciControllerSeams();
  InstallShutterGateSeams();
  // Set before the logs and the device are opened, since both are opened for this index.
  cameraIndex = static_cast<int32_t>(CurrentCamera());
  microI2C_ = std::make_unique<TMicroI2C>(this);
  microExternalI2C_ = std::make_unique<TMicroExternalI2C>(this);
  headInterface_ = std::make_unique<TMicroHeadController>(*this);
  preAmpGainPairs_ = std::make_unique<PreAmpGainPairs>(headInterface_.get());

  iniPath = DetectorIniPath;
  TSystemSwitches switches;
  switches.iniPath = iniPath.c_str();
  ReadSystemSwitches(switches);
  // Tests the bit of value 2 alone: Debug 2 or 3 sets the flag, Debug 1 does not.
  debugKeepHardware = (switches.Debug & 2u) != 0 ? 1 : 0;
  // The same bit keeps the cooler running at ShutDown and detach until a host says otherwise.
  coolerMode = debugKeepHardware;
  // Has to be known before CreateDevice, which counts no USB heads in demo mode.
  demoMode = switches.DemoMode != 0 ? 1 : 0;
  metadataState = switches.MSTimings != 0 ? 1 : 0;
  i2cLog_ = TCommLog::OpenI2CLog(iniPath.c_str(), cameraIndex);
  vrLog_ = TCommLog::OpenVRLog(iniPath.c_str(), cameraIndex);
  CreateDevice();
  // Comes after CreateDevice because it reads the product ID and makes nothing without a device.
  CreateSensorCompensation();
  InstallCameraFileOpener();
  SetupAdditionalDataObjects();
  CreateDataPath();
  TGpibLibrary::AddUser();
  // Remembers that AddUser was called, so that the destructor calls RemoveUser once for it.
  gpibUser_ = true;
}

// Takes ownership of a device the caller made instead of choosing one. The system switches are not
// read here, so the ini file's debug and demo settings do not reach this controller. A null ini
// gives an empty path.
Micro::Micro(int32_t index, const char *ini, Device *device, bool usb) : device_(device) {
  InstallPciControllerSeams();
  InstallShutterGateSeams();
  cameraIndex = index;
  iniPath = ini ? ini : "";
  isUSB = usb ? 1 : 0;
  // The pointer stays null when the device is not a DevicePCI; the destructor then has no event
  // thread to stop.
  if (!usb) pciDevice_ = dynamic_cast<DevicePCI *>(device);
  microI2C_ = std::make_unique<TMicroI2C>(this);
  microExternalI2C_ = std::make_unique<TMicroExternalI2C>(this);
  headInterface_ = std::make_unique<TMicroHeadController>(*this);
  preAmpGainPairs_ = std::make_unique<PreAmpGainPairs>(headInterface_.get());
  i2cLog_ = TCommLog::OpenI2CLog(iniPath.c_str(), cameraIndex);
  vrLog_ = TCommLog::OpenVRLog(iniPath.c_str(), cameraIndex);
  CreateSensorCompensation();
  InstallCameraFileOpener();
  SetupAdditionalDataObjects();
  CreateDataPath();
  TGpibLibrary::AddUser();
  gpibUser_ = true;
}

void Micro::CreateSensorCompensation() {
  if (device_ && GetProductID() == 22) sensorCompensation_ = std::make_unique<TSensorCompensation>(microI2C_.get());
}

void Micro::CreateDataPath() {
  if (!device_) return;
  storeManager_ = std::make_unique<TCameraDataStores>(device_.get());
  // The device now holds a proxy that belongs to the store manager, so the listener must be
  // cleared before the manager is deleted, as the destructor does.
  device_->SetFrameListener(storeManager_->GetRingProxy());
}

void Micro::CreateDevice() {
  // A USB head is taken only when the device list counts one for this index; otherwise (and always
  // in demo mode, which touches no hardware) the PCI transport stands in, which touches nothing
  // until the card is opened.
  const uint32_t usbHeads = demoMode ? 0 : GetNumberNivraUSBCameras();
  // With two heads counted, indices 0 and 1 try USB and index 2 goes to PCI. A negative index
  // becomes a huge unsigned number and also goes to PCI. When the USB library did not load, the
  // USB object is dropped and the PCI transport is used.
  if (usbHeads > 0 && static_cast<uint32_t>(cameraIndex) < usbHeads) {
    auto usb = std::make_unique<DeviceUSB>(this, cameraIndex, iniPath.c_str());
    if (usb->usbLibraryLoaded()) {
      device_ = std::move(usb);
      isUSB = 1;
      return;
    }
  }
  isUSB = 0;
  auto pci = std::make_unique<DevicePCI>(this, cameraIndex, iniPath.c_str());
  // A second, non-owning pointer to the same object, taken before the move empties the local
  // owner.
  pciDevice_ = pci.get();
  device_ = std::move(pci);
}

Micro::~Micro() {
  // The card's event thread calls into this controller and its data path: it ends first.
  if (pciDevice_) pciDevice_->StopEventThread();
  // The acquired-data path goes before the device whose frame memory it uses.
  if (device_) device_->SetFrameListener(nullptr);
  storeManager_.reset();
  fileSpoolControls.reset();
  if (gpibUser_) TGpibLibrary::RemoveUser();
  gpibUser_ = false;
  spectrograph.reset();
  // Every hardware write's result is ignored: a dead camera or card still releases everything.
  if (fpgaHead && device_) {
    // Skipped with debugKeepHardware, so that the cooler is left as it is.
    if (!debugKeepHardware) SwitchCoolerOffForDestruction();
    if (GetProductID() != 15) {
      // Both link registers go to 0, stay there for 300 ms and then take isUSB, which is 1 on USB
      // and 0 on PCI. In demo mode the wait is left out. ProductID 15 skips the whole sequence.
      I2CWrite(kFpgaRegisterFile, kFpgaRegisterHeadLinkA, 0);
      I2CWrite(kFpgaRegisterFile, kFpgaRegisterHeadLinkB, 0);
      if (!demoMode) platform::Clock().SleepMilliseconds(300);
      I2CWrite(kFpgaRegisterFile, kFpgaRegisterHeadLinkA, isUSB);
      I2CWrite(kFpgaRegisterFile, kFpgaRegisterHeadLinkB, isUSB);
    }
    if (TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex))) set->Clear();
    // Each block is a register number followed by the value 0, sent as a burst of two bytes.
    const uint8_t stopStart[2] = {kFpgaRegisterSequencerStart, 0};
    const uint8_t stopRun[2] = {kFpgaRegisterSequencerRun, 0};
    I2CBurstWrite(kFpgaRegisterFile, 2, stopStart);
    I2CBurstWrite(kFpgaRegisterFile, 2, stopRun);
  }
  if (device_) {
    if (cardInitialised) {
      device_->ResetCardCounters();
      cardInitialised = 0;
    }
    // Set whether or not the reset below runs, since debug and demo mode both skip it.
    DeviceClosedFlag(static_cast<uint32_t>(cameraIndex)) = 1;
    if (!debugKeepHardware && !demoMode) device_->Reset();
  }
  device_.reset();
  pciDevice_ = nullptr;
  // The logs close last because the I2C writes above still record into them.
  if (i2cLog_) i2cLog_->Close();
  if (vrLog_) vrLog_->Close();
}

// Makes the head interface first if it is missing, because the list is given its address. Calling
// this again replaces the earlier list.
void Micro::CreatePreAmpGainList(TCameraState &state) {
  if (!headInterface_) headInterface_ = std::make_unique<TMicroHeadController>(*this);
  preAmpGainList_ = std::make_unique<PreAmpGainList>(headInterface_.get(), &state);
}

void Micro::DestroyPreAmpGainList() { preAmpGainList_.reset(); }

void Micro::NotifyImage(uint32_t image, uint32_t parImage) {
  if (forward_) forward_->NotifyImage(image, parImage);
}

// Nothing is cached here: each call reads the ID again from the current mode, ini path and device.
uint32_t Micro::GetProductID() const { return products::ReadProductID(demoMode, iniPath.c_str(), device_.get()); }

bool Micro::IsUSBAndNotProductID1() const { return isUSB && GetProductID() != 1; }

bool Micro::HasDDGLite() const {
  return headTypeCode[0] != '\0' && products::IsLetterDToZ(headTypeCode[0]) && GetProductID() == 9;
}

bool Micro::HasProductID9SecondLetterOption() const {
  return headTypeCode[0] != '\0' && headTypeCode[1] != '\0' && products::IsLetterBToZ(headTypeCode[1]) &&
         GetProductID() == 9;
}

// The ten listed products need FPGA version 3, ProductID 1 needs version 5: ProductID 13 with
// version 3 passes, ProductID 1 with version 4 does not.
bool Micro::IsProductIDInFPGAGroupMinVersion3() const {
  const uint32_t id = GetProductID();
  const uint32_t version = GetFPGAVersion();
  return (products::IsProductIDIn5_12_13_14_15_17_18_21_22_26(id) && version >= 3) || (id == 1 && version >= 5);
}

// False only when both hold: the sensor is marked mono and the model name contains "MONO" in
// capitals.
bool Micro::IsNotMonoHead() const { return !(monoSensor && headModel.find("MONO") != std::string::npos); }

// Answers true only in demo mode, for one device name and with Controller set to exactly "USB" in
// the ini file. A match also stores the name as productName, so this is not a pure query.
bool Micro::IsDriverDevicePresent(const char *name) {
  if (!name || !demoMode) return false;
  char controller[64] = {};
  platform::GetPrivateProfileStringA("System", "Controller", "ERROR", controller, sizeof controller, iniPath.c_str());
  if (std::strcmp(controller, "USB") == 0 && std::strcmp(name, "Nivra Zeph") == 0) {
    productName = name;
    return true;
  }
  return false;
}

// A snapshot by value: changes to commandTimeoutMs or cardInitialised reach only the commands sent
// after them.
MicroMailboxLink Micro::Link() const {
  MicroMailboxLink link;
  link.device = device_.get();
  link.commandLock = &CommandLock(static_cast<uint32_t>(cameraIndex));
  link.demoMode = demoMode;
  link.isUSB = isUSB != 0;
  link.cardInitialised = cardInitialised;
  link.commandTimeoutMs = commandTimeoutMs;
  return link;
}

uint32_t Micro::SendCommand(const MicroCommand &command, MicroReply &reply, uint8_t *data, size_t dataSize) {
  // The qualifier is needed to reach the free function, which the member of the same name hides.
  return qpcam::SendCommand(Link(), command, reply, data, dataSize);
}

// Logged before it is tried, so refused and failed writes appear in the log as well. The address
// range 1 to 127 is checked for PCI only; USB passes the address on to the transport.
uint32_t Micro::I2CWrite(uint8_t device, uint8_t reg, uint8_t value) {
  i2cLog_->LogI2CWrite(device, reg, value);
  if (isUSB) return device_ ? device_->I2CWrite(device, reg, value) : RC_DEVICE_NOT_OPEN;
  if (!ValidBusAddress(device)) return RC_P1_INVALID;
  MicroReply reply;
  return SendCommand(MicroCommand{kOpI2CWrite, device, reg, value}, reply);
}

// The value is zeroed first, so a caller that ignores the status sees 0 after a failed PCI read. A
// null value is allowed: the byte goes to a local and is still logged. A PCI address outside 1 to
// 127 returns before anything is logged.
uint32_t Micro::I2CRead(uint8_t device, uint8_t reg, uint8_t *value) {
  uint8_t scratch = 0;
  uint8_t &out = value ? *value : scratch;
  out = 0;
  uint32_t status = RC_SUCCESS;
  if (isUSB) {
    status = device_ && device_->I2CRead(device, reg, &out) ? RC_SUCCESS : RC_I2C_DEVICE_ERROR;
  } else {
    if (!ValidBusAddress(device)) return RC_P1_INVALID;
    MicroReply reply;
    status = SendCommand(MicroCommand{kOpI2CRead, device, reg, 0}, reply);
    if (status == RC_SUCCESS) out = static_cast<uint8_t>(reply.value1 & 0xFF);
  }
  i2cLog_->LogI2CRead(device, reg, out);
  return status;
}

uint32_t Micro::I2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) {
  // Length is tested before the buffer, so an empty burst succeeds even with a null pointer.
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  if (isUSB) {
    i2cLog_->LogI2CBurstWrite(device, length, buffer);
    return device_ ? device_->I2CBurstWrite(device, length, buffer) : RC_DEVICE_NOT_OPEN;
  }
  i2cLog_->LogI2CBurstWrite(device, length, buffer);
  if (!ValidBusAddress(device)) return RC_P1_INVALID;
  MicroReply reply;
  // The exchange only reads a write's block.
  return SendCommand(MicroCommand{kOpI2CBurstWrite, device, length, 0}, reply, const_cast<uint8_t *>(buffer), length);
}

// The status tells of a failure only on PCI. USB answers RC_SUCCESS even without a device, and the
// buffer then keeps what the caller had in it.
uint32_t Micro::I2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer) {
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  if (isUSB) {
    // The transport's answer is not used: callers that need certainty read twice and compare.
    if (device_) device_->I2CBurstRead(device, length, buffer);
    i2cLog_->LogI2CBurstRead(device, length, buffer);
    return RC_SUCCESS;
  }
  if (!ValidBusAddress(device)) return RC_P1_INVALID;
  MicroReply reply;
  const uint32_t status = SendCommand(MicroCommand{kOpI2CBurstRead, device, length, 0}, reply, buffer, length);
  i2cLog_->LogI2CBurstRead(device, length, buffer);
  return status;
}

// On PCI the external bus is served by the ordinary I2C call; only USB has separate transport
// calls for it. The other External methods divide the same way.
uint32_t Micro::ExternalI2CWrite(uint8_t device, uint8_t reg, uint8_t value) {
  if (!isUSB) return I2CWrite(device, reg, value);
  i2cLog_->LogI2CWrite(device, reg, value);
  return device_ ? device_->ExternalI2CWrite(device, reg, value) : RC_DEVICE_NOT_OPEN;
}

uint32_t Micro::ExternalI2CRead(uint8_t device, uint8_t reg, uint8_t *value) {
  if (!isUSB) return I2CRead(device, reg, value);
  uint8_t scratch = 0;
  uint8_t &out = value ? *value : scratch;
  out = 0;
  if (device_) device_->ExternalI2CRead(device, reg, &out);
  i2cLog_->LogI2CRead(device, reg, out);
  // The transport's answer is not passed on; without a device the caller gets RC_SUCCESS and the
  // value 0.
  return RC_SUCCESS;
}

uint32_t Micro::ExternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) {
  if (!isUSB) return I2CBurstWrite(device, length, buffer);
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  i2cLog_->LogI2CBurstWrite(device, length, buffer);
  return device_ ? device_->ExternalI2CBurstWrite(device, length, buffer) : RC_DEVICE_NOT_OPEN;
}

uint32_t Micro::ExternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *buffer) {
  if (!isUSB) return I2CBurstRead(device, length, buffer);
  if (length == 0) return RC_SUCCESS;
  if (!buffer) return RC_P3_INVALID;
  if (device_) device_->ExternalI2CBurstRead(device, length, buffer);
  i2cLog_->LogI2CBurstRead(device, length, buffer);
  return RC_SUCCESS;
}

// Writes exactly count registers, 10 ms before each, and fills up with zeros after the text ends:
// "AB" with count 4 writes 'A', 'B', 0, 0. A null text clears all of them, and nothing is read
// past the terminator. The first failed write returns 1 and leaves the earlier registers written.
int Micro::I2CWriteStringPaced(const char *text, int32_t count, uint8_t device, uint8_t firstRegister) {
  if (count < 1) return 0;
  bool ended = text == nullptr;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t byte = ended ? 0 : static_cast<uint8_t>(text[i]);
    if (byte == 0) ended = true;
    DelayMilliseconds(10.0f);
    if (I2CWrite(device, static_cast<uint8_t>(firstRegister + i), byte) != RC_SUCCESS) return 1;
  }
  return 0;
}

// Reads up to seven registers whatever count is passed, so the buffer must hold eight bytes. It is
// terminated after each byte, which leaves a valid shorter string when a read fails midway.
int Micro::I2CReadStringPaced(char *buffer, int32_t, uint8_t device, uint8_t firstRegister) {
  if (!buffer) return 1;
  buffer[0] = '\0';
  for (int i = 0; i < 7; ++i) {
    DelayMilliseconds(10.0f);
    uint8_t byte = 0;
    if (I2CRead(device, static_cast<uint8_t>(firstRegister + i), &byte) != RC_SUCCESS) return 1;
    buffer[i] = static_cast<char>(byte);
    buffer[i + 1] = '\0';
    if (byte == 0) break;
  }
  return 0;
}

void Micro::DelayMilliseconds(float milliseconds) {
  // Written as a negation so that NaN returns here too, as zero and negative times do.
  if (!(milliseconds > 0.0f)) return;
  // Rounds up, so 0.2 ms waits 1 ms; the cap keeps the value within 32 bits.
  platform::Clock().SleepMilliseconds(static_cast<uint32_t>(std::ceil(std::min(milliseconds, 6.0e7f))));
}

// Speeds below 205 count as 205. For speed 205 and 1000 steps: (225.5 + 100) * 1000 * 1.1 / 1000 +
// 500 = 858 ms, so even a move of no steps gets 500 ms.
uint32_t Micro::StepperMoveTimeoutMs(uint32_t speed, uint32_t steps) {
  double s = std::max<uint32_t>(speed, 205);
  return static_cast<uint32_t>((s * 1.1 + 100.0) * steps * 1.1 / 1000.0 + 500.0);
}

// Adds up the ramp terms and the remaining steps, then 500 ms on top. For 1000 steps, speedA 10,
// speedB 110 and increment 10: l = 110, r = -20 and s = 660, which gives (980 * 11 + 1320) / 4 +
// 500 = 3525 ms.
uint32_t Micro::RampStepperMoveTimeoutMs(uint32_t steps, uint32_t speedA, uint32_t speedB, uint32_t increment) {
  // 64-bit signed integer arithmetic; an increment of 0 would divide by zero, so it counts as 1.
  const int64_t inc = std::max<int64_t>(increment, 1);
  const int64_t a = std::max<int64_t>(speedA, 1);
  const int64_t n = steps;
  int64_t l = std::max<int64_t>(a, speedB);
  // Too few steps for the full ramp lower l. This must match the same test in I2CRampStepperMove,
  // or the timeout would be worked out for a different move than the one sent.
  if (n < 2 * l / inc) l = n / (2 * inc);
  l = std::max<int64_t>(l, 1);
  const int64_t r = 2 * (a - l) / inc;
  int64_t s = 0;
  // Runs no rounds when l is not above a.
  for (int64_t k = 0; k < (l - a) / inc; ++k) s += 1 + l - k * inc;
  int64_t ms = ((n + r) * (a + 1) + 2 * s) / 4 + 500;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

uint32_t Micro::I2CStepperMove(uint8_t device, uint32_t speed, uint32_t count, const uint8_t *data, uint32_t steps) {
  if (!ValidBusAddress(device)) return RC_P1_INVALID;
  // The block is 12 bytes plus one word per data byte; the mailbox takes no more than this.
  constexpr uint32_t kMaxBytes = 1024;
  if ((count > 0 && !data) || count > kMaxBytes) return RC_P3_INVALID;
  std::vector<uint32_t> block(3 + count);
  // Speeds up to 205 send 0; speed 300 sends 95 * 20 = 1900.
  block[0] = (std::max<uint32_t>(speed, 205) - 205) * 20;
  block[1] = steps;
  block[2] = count;
  for (uint32_t i = 0; i < count; ++i) block[3 + i] = data[i];
  // Three header words and one word per data byte: four data bytes make 28 bytes.
  const uint32_t length = count * 4 + 12;
  const uint32_t saved = commandTimeoutMs;
  // Set before SendCommand, because Link copies the timeout at that moment, and put back
  // afterwards so that later commands keep their usual limit.
  commandTimeoutMs = StepperMoveTimeoutMs(speed, steps);
  MicroReply reply;
  uint32_t status = SendCommand(MicroCommand{kOpStepperMove, device, length, 0}, reply,
                                reinterpret_cast<uint8_t *>(block.data()), block.size() * sizeof(uint32_t));
  commandTimeoutMs = saved;
  return status;
}

uint32_t Micro::I2CRampStepperMove(uint8_t device, uint32_t steps, uint32_t speedA, uint32_t speedB,
                                   uint32_t increment, uint8_t option0, uint8_t option1) {
  if (!ValidBusAddress(device)) return RC_P1_INVALID;
  const uint32_t a = std::max<uint32_t>(speedA, 1);
  const uint32_t inc = std::max<uint32_t>(increment, 1);
  uint32_t l = std::max(a, speedB);
  // The 64-bit product cannot wrap for large speeds. With 100 steps, speedB 1000 and increment 1
  // the limit is 2000, so l drops to 50.
  if (uint64_t(steps) < 2ull * l / inc) l = steps / (2 * inc);
  l = std::max<uint32_t>(l, 1);
  // Six words, the 24 bytes named in the command. The increment goes out as given, while the
  // arithmetic above counts 0 as 1.
  uint32_t block[6] = {steps, a, l, increment, option0, option1};
  const uint32_t saved = commandTimeoutMs;
  commandTimeoutMs = RampStepperMoveTimeoutMs(steps, speedA, speedB, increment);
  MicroReply reply;
  uint32_t status =
      SendCommand(MicroCommand{kOpStepperRampMove, device, 24, 0}, reply, reinterpret_cast<uint8_t *>(block), sizeof block);
  commandTimeoutMs = saved;
  return status;
}

}  // namespace qpcam
