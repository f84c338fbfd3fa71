// One simulated USB camera head: its identity on the bus (descriptor, pipes), the controller's
// firmware states (bare FX2, loader running, FX3 boot loader, camera firmware), the vendor requests
// the camera firmware answers, the I2C devices behind them, and the faults a test can inject.
// Transfers answer as the USB libraries do: a byte count, or a negative error (kTimedOut,
// kGone, kStall). Threads: every call is made with the bus lock held (SimBus).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_analogue.h"
#include "sim_camera_link.h"
#include "sim_clock.h"
#include "sim_eeprom.h"
#include "sim_fpga.h"
#include "sim_frame_source.h"
#include "sim_gate_devices.h"
#include "sim_head_image.h"
#include "sim_i2c_device.h"
#include "sim_mcp_devices.h"
#include "sim_register_device.h"
#include "sim_store_eeproms.h"
#include "sim_one_wire.h"
#include "sim_supply_monitor.h"
#include "sim_trigger_board.h"

namespace qpsim {

constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr uint16_t kBareFx2ProductId = 0x8613;
constexpr uint16_t kFx3BootProductId = 243;
// The marker by which the firmware recognises the library's two-stage loader in internal memory.
constexpr uint16_t kLoaderMarkerAddress = 0x1F00;
constexpr char kLoaderMarker[] = "QPLOADER";

// kFx2Camera: the FX2's boot ROM with the camera's identity from its small boot EEPROM (the maker's
// ids, release 0): it takes the camera firmware like a bare FX2.
enum class BootState { kFirmware, kBareFx2, kFx2Camera, kFx3Loader };

// What the simulator's ini says about one head (keys in sim_bus.h).
struct SimHeadConfig {
  std::string transport = "USB";
  uint16_t productId = 5;
  uint16_t vendorId = 0x51C0;  // the maker's id as the library's default setting has it
  uint16_t release = 0x0080;   // once the camera firmware runs (64 to 128: the library loads none)
  uint16_t packetSize = 512;
  uint32_t serial = 12345;
  BootState boot = BootState::kFirmware;
  uint32_t reenumerateCount = 2;  // device-count queries during which a restarting head is absent
  int32_t nakDevice = -1;         // an I2C address that never acknowledges
  int32_t lateAckDevice = -1;     // an I2C address that acknowledges only on the second status read
  bool fpgaBootFails = false;
  bool loaderAnswersZero = false;
  uint8_t bandwidthByte = 0;
  uint8_t intensifierStatus = 0;
  std::array<uint8_t, 6> revision = {1, 2, 3, 0, 1, 0};  // byte 4: external I2C bus present
  std::string unlockText = "QPCAM-EEPROM-KEY";
  std::string eepromImage;  // a binary file loaded at byte 0 of the head EEPROM
  std::string headIni;      // the head EEPROM's contents as a head ini (written after eepromImage)
  std::string dravoIni, dravoImage;  // a PCI head's intensified head record (sim_dravo_eeprom.h)
  bool writeProtect = false;
  uint8_t fpgaVersion = 0;   // FPGA register file registers 0 and 255
  uint8_t fpgaRevision = 0;
  uint8_t amplitudeHeadroom = 100;  // ProductIDs 5 and 12: the clock-voltage headroom, device 47 register 1
  bool plugged = true;
  SimAnalogueConfig analogue;  // keys in sim_analogue.h
  SimSupplyConfig supply;      // keys in sim_supply_monitor.h
  SimFrameConfig frames;  // the acquisition's hardware and faults (sim_frame_source.h)
  int32_t nakExposureTag = -1;  // an exposure-table tag (243 to 247) whose bursts are not acknowledged
  int32_t failRegister = -1;    // an FPGA register whose writes are not acknowledged
  int32_t corruptRegister = -1;  // an FPGA register whose read-back answers inverted bytes
  uint32_t failPortWrite = 0;    // the n-th data write to the FPGA's port from now is refused (0: none)
  SimGateConfig gate;  // keys in sim_gate_devices.h
  SimMcpConfig mcp;    // keys in sim_mcp_devices.h
  bool irig = false;    // the head decodes an IRIG time code (request 210 sets its modulation)
  SimStoreConfig store;  // the 16-bit EEPROMs' images and faults (sim_store_eeproms.h)
  std::string potsIni;   // the pots and rail monitors (sim_pots.h)
  std::string spectrograph;  // the spectrograph's description file (sim_spectrograph.h)
  SimTriggerBoardConfig board;  // ProductID 4607: keys in sim_trigger_board.h
  SimOneWireConfig oneWire;     // the 1-Wire bridge and its chips: keys in sim_one_wire.h
  bool staysAway = false;  // after its next firmware load the head does not come back (StaysAway)
  bool eraseFails = false;  // request 192 (erase the FPGA's configuration memory) stalls (EraseFails)
  // Requests 193 and 194 (the head EEPROM's protection) stall and change nothing (ProtectFails).
  bool protectFails = false;
};

struct SimTraceEntry {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint32_t length;
  int32_t result;
  std::vector<uint8_t> data;  // what an out transfer carried (the first kTraceDataBytes bytes)
};

class SimUsbHead {
 public:
  static constexpr int kTimedOut = -116;
  static constexpr int kGone = -5;
  static constexpr int kStall = -32;
  // BulkIn: the frame source answers; the caller waits on it without the bus lock.
  static constexpr int kPending = 1 << 30;
  static constexpr size_t kTraceCapacity = 1u << 16;
  static constexpr uint32_t kTraceDataBytes = 128;
  static constexpr uint16_t kTriggerBoardProductId = 4607;

  explicit SimUsbHead(const SimHeadConfig &config);
  ~SimUsbHead();

  // Bus identity.
  bool present() const { return config_.plugged && absentQueries_ == 0 && !away_ && !frames_->unplugRequested; }
  // A trigger board is a libusb device: the user library's driver does not see it.
  bool triggerBoard() const { return productId_ == kTriggerBoardProductId; }
  // The board's own model (sim_trigger_board.h); null on a camera head.
  SimTriggerBoard *triggerBoardModel() { return board_.get(); }
  // A device-count query: a restarting head stays absent for a few of them.
  bool CountQuery();
  uint16_t vendorId() const { return vendorId_; }
  uint16_t productId() const { return productId_; }
  uint16_t release() const { return release_; }
  uint16_t packetSize() const { return config_.packetSize; }
  uint32_t generation() const { return generation_; }  // changes at every re-enumeration
  uint8_t devnum() const { return devnum_; }
  void set_devnum(uint8_t n) { devnum_ = n; }
  SimHeadConfig &config() { return config_; }

  int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
              uint32_t length);
  int BulkOut(uint8_t endpoint, const uint8_t *data, uint32_t length);
  // Data queued by a request, or kPending: then FrameRead answers, called without the bus lock.
  int BulkIn(uint8_t endpoint, uint8_t *data, uint32_t length);
  std::shared_ptr<SimFrameSource> frames() const { return frames_; }
  static int FrameRead(SimFrameSource &source, uint8_t endpoint, uint8_t *data, uint32_t length, uint32_t timeoutMs);

  // Fault injection: the next n transfers time out; unplug and plug again. With a fault delay the
  // next n transfers pass untouched by the time-outs and the NAK device, so a burst can break
  // midway.
  void set_pending_timeouts(uint32_t n) { pendingTimeouts_ = n; }
  void set_fault_delay(uint32_t n) { faultDelay_ = n; }
  // The n-th data write to the FPGA's port from now stalls and the FPGA does not take it (0: none).
  void set_fail_port_write(uint32_t n) { portWritesToFail_ = n; }
  void Plug(bool plugged);
  // Off: a head that stayed away comes back.
  void set_stays_away(bool on) {
    config_.staysAway = on;
    if (!on) away_ = false;
  }

  // Inspection for tests.
  const std::vector<SimTraceEntry> &trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  SimI2CDevice *Device(uint8_t address);
  // Puts a device on the head's internal bus (replacing one at that address).
  void InstallDevice(uint8_t address, std::unique_ptr<SimI2CDevice> device) { bus_[address] = std::move(device); }
  // The device at an address, taken off the bus (null when there is none).
  std::unique_ptr<SimI2CDevice> TakeDevice(uint8_t address) {
    auto it = bus_.find(address);
    if (it == bus_.end()) return nullptr;
    std::unique_ptr<SimI2CDevice> device = std::move(it->second);
    bus_.erase(it);
    return device;
  }
  SimEeprom *Eeprom(uint8_t address);
  // The EEPROM the head's description lives in (0x51; 0x52 on ProductIDs 7 and 8).
  SimEeprom *HeadEeprom();
  bool headIniLoaded() const { return headIniLoaded_; }
  // The head's clock (CrystalSpeed of its description), in which its sequencer and exposure tables count.
  double clockPeriodNs() const { return sensor_.clockPeriodNs; }
  // The sensor and clock its sequencer runs on, as its description gives them (usbForm: the
  // pattern words' USB form). The frame sources add their defects and noise.
  SimSensorModel SequencerSensor(bool usbForm) const;
  SimFpga &fpga() { return fpga_; }
  const std::vector<uint8_t> &bulkOutData() const { return bulkOut_; }
  uint8_t coolingCode() const { return coolingCode_; }
  bool coolingOn() const { return coolingOn_; }
  uint32_t statusBits() const { return statusBits_; }
  uint32_t timeoutMs() const { return timeoutMs_; }
  uint32_t bulkInCount() const { return bulkInCount_; }
  // Data the head sends next on its data pipe (0x81, or 0x82 as libusb names it).
  void QueueBulkIn(const uint8_t *data, uint32_t length);
  // The configuration memory that request 189 sends back block by block: byte i holds
  // StatusMemoryByte(i) until the FPGA's memory is first erased, then what was programmed.
  static uint8_t StatusMemoryByte(uint32_t i) { return static_cast<uint8_t>(i * 31 + (i >> 9)); }
  static constexpr uint32_t kStatusMemoryBytes = 524288;
  void set_timeout_ms(uint32_t ms) { timeoutMs_ = ms; }

  // The analogue devices, the cooler and the head's clock (sim_analogue.cpp).
  SimThermal *thermal() { return thermal_.get(); }
  SimClock &clock() { return clock_; }
  // Out transfers of request 188 (sim_gate_devices.cpp).
  uint32_t configurationWrites() const { return configurationWrites_; }
  // The IRIG modulation byte request 210 last took (-1: never), and how many it took.
  int32_t irigModulation() const { return irigModulation_; }
  uint32_t irigRequests() const { return irigRequests_; }
  // The Camera Link interface of a ProductID 17 head (null on the others).
  const SimCameraLink *cameraLink() const { return cameraLink_.get(); }

 private:
  void InstallAnalogueDevices();
  // The gate control, the head-voltage DACs and the DDG Lite (sim_gate_devices.cpp).
  void InstallGateDevices();
  // Request 188: the five configuration bytes.
  int ConfigurationRequest(bool in, uint8_t *data, uint32_t length);
  // The NakNextDevice fault: true (and one transfer fewer to refuse) for a transfer it refuses.
  bool NakNextTransfer(uint8_t request, uint8_t address);
  // The camera firmware's cooling request (request 198, value 160).
  void OnCoolingRequest(bool on, uint8_t code);

  int Handle(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint32_t length);
  int FirmwareWrite(uint16_t value, uint16_t index, const uint8_t *data, uint32_t length);
  int DecodeCommand(bool in, uint16_t value, uint8_t *data, uint32_t length);
  void Reenumerate();
  void StartIdentity();
  void StartAcquisition();
  uint32_t TrailerBytes() const;
  void FpgaRegisterWritten(const uint8_t *payload, uint32_t length);
  std::vector<uint64_t> ArmedRingNs();
  size_t RingFirstEntry() const;
  void SetProtection(bool on);

  SimHeadConfig config_;
  std::unique_ptr<SimTriggerBoard> board_;
  BootState state_;
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  uint16_t release_ = 0;
  uint32_t absentQueries_ = 0;
  uint32_t generation_ = 1;
  uint8_t devnum_ = 0;

  std::map<uint8_t, std::unique_ptr<SimI2CDevice>> bus_;
  std::map<uint8_t, std::unique_ptr<SimRegisterDevice>> externalBus_;
  SimFpga fpga_;
  bool lastAck_ = false;
  uint32_t ackMisses_ = 0;

  std::vector<uint8_t> internalRam_ = std::vector<uint8_t>(0x4000);
  std::vector<uint8_t> externalRam_ = std::vector<uint8_t>(0x10000);
  bool cpuHeld_ = false;
  bool ramWritten_ = false;
  bool loaderRunning_ = false;
  uint64_t fx3Bytes_ = 0;

  std::vector<uint8_t> bulkOut_;
  uint32_t pendingTimeouts_ = 0;
  uint32_t faultDelay_ = 0;
  bool faultsArmed_ = true;  // this transfer is exposed to the injected faults
  bool headIniLoaded_ = false;
  SimHeadSensor sensor_;  // the sensor and clock its description gives (defaults without one)
  uint32_t timeoutMs_ = 5000;
  uint32_t bulkInCount_ = 0;
  std::deque<uint8_t> bulkIn_;
  bool coolingOn_ = false;
  uint8_t coolingCode_ = 0;
  uint32_t statusBits_ = 0;
  std::vector<SimTraceEntry> trace_;
  SimClock clock_;
  std::unique_ptr<SimThermal> thermal_;
  std::shared_ptr<SimFrameSource> frames_;
  uint32_t configurationWrites_ = 0;
  uint32_t portWritesToFail_ = 0;
  int32_t irigModulation_ = -1;
  uint32_t irigRequests_ = 0;
  std::unique_ptr<SimCameraLink> cameraLink_;
  bool away_ = false;  // StaysAway took effect
};

}  // namespace qpsim
