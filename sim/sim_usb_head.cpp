#include "sim_usb_head.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim_head_image.h"
#include "sim_io_devices.h"
#include "sim_pots.h"
#include "sim_spectrograph.h"

namespace qpsim {

namespace {

constexpr uint8_t kFpgaAddress = 0x70;
constexpr uint8_t kWriteProtectAddress = 0x2F;
constexpr uint16_t kCpuControlRegister = 0xE600;
constexpr uint32_t kFx2InternalLimit = 0x4000;

}  // namespace

SimUsbHead::SimUsbHead(const SimHeadConfig &config)
    : config_(config), state_(config.boot), frames_(std::make_shared<SimFrameSource>(config.frames, config.productId)) {
  // The head EEPROM, a bigger 16-bit-addressed one, the small identity EEPROMs, and the DAC,
  // temperature and write-protect devices of the internal bus.
  bus_[0x51] = std::make_unique<SimEeprom>(16384);
  for (uint8_t a : {0x52, 0x53, 0x54, 0x56, 0x57}) bus_[a] = std::make_unique<SimEeprom>(65536);
  for (uint8_t a = 0x68; a <= 0x6F; ++a) bus_[a] = std::make_unique<SimEeprom>(2048);
  for (uint8_t a : {0x0C, 0x0D, 0x2F, 0x48, 0x4C, 0x60}) bus_[a] = std::make_unique<SimRegisterDevice>();
  SimEeprom *head = HeadEeprom();
  if (!config_.eepromImage.empty()) {
    std::ifstream in(config_.eepromImage, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    head->WriteAt(0, image.data(), static_cast<uint32_t>(std::min<size_t>(image.size(), head->size())));
  }
  if (!config_.headIni.empty()) {
    std::vector<uint8_t> image;
    headIniLoaded_ =
        BuildHeadImage(config_.headIni, {config_.productId, config_.fpgaVersion, config_.fpgaRevision}, image, &sensor_);
    if (headIniLoaded_) LayHeadImage(*head, image);
  }
  InstallStoreEeproms(*this);
  if (config_.productId == 5 || config_.productId == 12) {
    const uint8_t headroom[2] = {1, config_.amplitudeHeadroom};
    bus_[kWriteProtectAddress]->Write(headroom, 2);
  }
  const uint8_t fpgaVersion[2] = {0, config_.fpgaVersion};
  const uint8_t fpgaRevision[2] = {255, config_.fpgaRevision};
  fpga_.Write(fpgaVersion, 2);
  fpga_.Write(fpgaRevision, 2);
  for (auto &[address, device] : bus_) {
    if (SimEeprom *e = dynamic_cast<SimEeprom *>(device.get())) e->set_protected(config_.writeProtect);
  }
  fpga_.set_boot_fails(config_.fpgaBootFails);
  InstallAnalogueDevices();
  bus_[0x48] = std::make_unique<SimSupplyMonitor>(config_.supply);
  bus_[0x4D] = std::make_unique<SimMcpConverter12>(config_.supply);
  fpga_.set_status_alarms(config_.supply.statusAlarm);
  InstallGateDevices();
  InstallMcpDevices(*this);
  InstallIODevices(*this);
  InstallPots(*this, config_.potsIni);
  InstallSpectrograph(*this, config_.spectrograph);
  InstallOneWireBridge(*this);
  fpga_.exposure().nakTag = config_.nakExposureTag;
  fpga_.ClearWriteLog();  // the log starts with the library's first write
  fpga_.set_fail_register(config_.failRegister);
  fpga_.set_corrupt_register(config_.corruptRegister);
  portWritesToFail_ = config_.failPortWrite;
  if (config_.productId == 17) cameraLink_ = std::make_unique<SimCameraLink>();
  if (config_.productId == kTriggerBoardProductId) board_ = std::make_unique<SimTriggerBoard>(config_.board);
  StartIdentity();
}

// A read that still waits on the frame source keeps it alive; it learns that the head is gone.
SimUsbHead::~SimUsbHead() { frames_->Shutdown(); }

void SimUsbHead::StartIdentity() {
  switch (state_) {
    case BootState::kFirmware:
      vendorId_ = config_.vendorId;
      productId_ = config_.productId;
      release_ = config_.release;
      break;
    case BootState::kBareFx2:
      vendorId_ = kCypressVendorId;
      productId_ = kBareFx2ProductId;
      release_ = 0;
      break;
    case BootState::kFx2Camera:
      vendorId_ = config_.vendorId;
      productId_ = config_.productId;
      release_ = 0;
      break;
    case BootState::kFx3Loader:
      vendorId_ = kCypressVendorId;
      productId_ = kFx3BootProductId;
      release_ = 0;
      break;
  }
}

bool SimUsbHead::CountQuery() {
  if (!config_.plugged) return false;
  if (absentQueries_ > 0) {
    --absentQueries_;
    return false;
  }
  return true;
}

void SimUsbHead::Plug(bool plugged) {
  config_.plugged = plugged;
  ++generation_;  // every handle of the old connection is dead
  frames_->SetPlugged(plugged);
}

void SimUsbHead::Reenumerate() {
  frames_->Stop();
  state_ = BootState::kFirmware;
  loaderRunning_ = false;
  StartIdentity();
  absentQueries_ = config_.reenumerateCount;
  away_ = config_.staysAway;
  ++generation_;
}

SimI2CDevice *SimUsbHead::Device(uint8_t address) {
  if (address == kFpgaAddress) return &fpga_;
  auto it = bus_.find(address);
  return it == bus_.end() ? nullptr : it->second.get();
}

SimEeprom *SimUsbHead::Eeprom(uint8_t address) { return dynamic_cast<SimEeprom *>(Device(address)); }

SimEeprom *SimUsbHead::HeadEeprom() {
  return Eeprom(config_.productId == 7 || config_.productId == 8 ? 0x52 : 0x51);
}

int SimUsbHead::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint32_t length) {
  int result;
  faultsArmed_ = faultDelay_ == 0;
  if (faultDelay_ > 0) --faultDelay_;
  if (!present()) {
    result = kGone;
  } else if (faultsArmed_ && pendingTimeouts_ > 0) {
    --pendingTimeouts_;
    result = kTimedOut;
  } else if ((requestType & 0x60) == 0) {
    // Standard requests: only GET_STATUS, which the USB libraries use to probe the device.
    if (request == 0 && (requestType & 0x80) && length >= 2) {
      data[0] = data[1] = 0;
      result = 2;
    } else {
      result = kStall;
    }
  } else {
    result = Handle((requestType & 0x80) != 0, request, value, index, data, length);
  }
  if (trace_.size() < kTraceCapacity) {
    trace_.push_back({requestType, request, value, index, length, result, {}});
    if ((requestType & 0x80) == 0 && data) trace_.back().data.assign(data, data + std::min(length, kTraceDataBytes));
  }
  return result;
}

int SimUsbHead::FirmwareWrite(uint16_t value, uint16_t index, const uint8_t *data, uint32_t length) {
  if (state_ == BootState::kFx3Loader) {
    if (length == 0) {  // jump to the entry point: the camera firmware starts
      Reenumerate();
      return 0;
    }
    fx3Bytes_ += length;
    return static_cast<int>(length);
  }
  if (value == kCpuControlRegister && index == 0 && length == 1) {
    bool hold = (data[0] & 1) != 0;
    if (hold) {
      cpuHeld_ = true;
      ramWritten_ = false;
    } else if (cpuHeld_) {
      cpuHeld_ = false;
      if (ramWritten_) {
        if (std::memcmp(&internalRam_[kLoaderMarkerAddress], kLoaderMarker, sizeof kLoaderMarker - 1) == 0) {
          loaderRunning_ = true;
          std::fill(internalRam_.begin() + kLoaderMarkerAddress,
                    internalRam_.begin() + kLoaderMarkerAddress + sizeof kLoaderMarker, 0);
        } else {
          Reenumerate();
        }
      }
    }
    return 1;
  }
  if (!cpuHeld_ || uint32_t{value} + length > kFx2InternalLimit) return kStall;
  std::memcpy(&internalRam_[value], data, length);
  ramWritten_ = true;
  return static_cast<int>(length);
}

// The metadata block the head appends to a frame: the library sizes its frame extra by the head's
// identity in the same way (the newer FPGAs' trailer carries the IRIG code).
uint32_t SimUsbHead::TrailerBytes() const {
  const uint32_t version = fpga_.reg(0), revision = fpga_.reg(255);
  switch (productId_) {
    case 14:
      return 40;
    case 13:
      return version == 24 && revision >= 2 ? 82 : 0;
    case 5:
      if (version != 20) return 0;
      if (revision >= 27) return 82;
      return revision == 25 || revision == 26 ? 72 : 0;
    case 17: case 18: case 21: case 22: case 26:
      return 96;
    default:
      return 72;
  }
}

SimSensorModel SimUsbHead::SequencerSensor(bool usbForm) const {
  SimSensorModel sensor;
  sensor.columns = sensor_.columns;
  sensor.rows = sensor_.rows;
  std::copy(std::begin(sensor_.dummyPixels), std::end(sensor_.dummyPixels), sensor.dummyPixels);
  sensor.noOverScanLeft = sensor_.noOverScanLeft;
  sensor.storageRows = sensor_.storageRows;
  sensor.emRegister = sensor_.emRegister;
  sensor.clockPeriodNs = sensor_.clockPeriodNs;
  sensor.usbForm = usbForm;
  return sensor;
}

void SimUsbHead::StartAcquisition() {
  // The head's byte order and last-transfer form follow its FPGA version (register 0) as the
  // library's native-order and end-trim tests read them.
  const uint32_t version = fpga_.reg(0);
  const uint16_t p = productId_;
  const bool group = p == 5 || p == 12 || p == 13 || p == 14 || p == 15 || p == 17 || p == 18 || p == 21 ||
                     p == 22 || p == 26;
  SimStartState start;
  start.nativeOrder = (group && version >= 3) || p == 7 || p == 8;
  start.shortLastTransfer = (group && version >= 3) || (p == 1 && version >= 5);
  start.metadata = (fpga_.reg(100) & 1) != 0;
  start.program = fpga_.sequencer();
  start.sensor = SequencerSensor(true);
  // Frames per transfer and the series' total: five-byte blocks [144, b (32 bits, the flags in the
  // top two)] and [146, t (32 bits)] on the extended FPGAs, else four single registers.
  const std::vector<uint8_t> &b = fpga_.block(144);
  if (b.size() >= 4) {
    start.framesPerTransfer = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3] & 63u} << 24;
    const std::vector<uint8_t> &t = fpga_.block(146);
    for (size_t i = 0; i < t.size() && i < 4; ++i) start.totalFrames |= uint64_t{t[i]} << (8 * i);
  } else {
    start.framesPerTransfer = (fpga_.reg(144) & 63u) << 8 | fpga_.reg(145);
    start.totalFrames = uint32_t{fpga_.reg(146)} << 8 | fpga_.reg(147);
  }
  start.bytesPerPixel = fpga_.reg(241) == 1 || fpga_.reg(241) == 2 ? 4 : 2;
  start.trailerBytes = TrailerBytes();
  start.timeScale = clock_.timeScale();
  start.ringExposureNs = ArmedRingNs();
  start.ringFirst = RingFirstEntry();
  frames_->Start(start);
}

// The exposure sequencer's armed ring as the framer runs it: the open time of each entry.
std::vector<uint64_t> SimUsbHead::ArmedRingNs() {
  std::vector<uint64_t> ns;
  for (double seconds : fpga_.exposure().Armed(sensor_.clockPeriodNs).exposures)
    ns.push_back(seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * 1e9)) : 0);
  return ns;
}

// ProductID 14's FPGA steps to the next entry before each exposure, so its first exposure takes
// entry 1 (the library sends that head its ring rotated by one); the others begin at entry 0.
size_t SimUsbHead::RingFirstEntry() const { return productId_ == 14 ? 1 : 0; }

void SimUsbHead::FpgaRegisterWritten(const uint8_t *payload, uint32_t length) {
  if (cameraLink_) cameraLink_->Written(payload, length);
  if (length != 2) return;
  switch (payload[0]) {
    case 128:  // acquisition reset
      frames_->Stop();
      break;
    case 124:  // the FX3 heads' FIFO clear
      if (productId_ == 18 || productId_ == 22 || productId_ == kFx3BootProductId) frames_->ClearFifo();
      break;
    case 100:  // bit 7 resets the time stamps
      if (payload[1] & 0x80) frames_->ResetTimestamps();
      break;
    case SimExposureTables::kControlRegister:  // a ring armed (or turned off) while the head runs
      frames_->SetExposureRing(ArmedRingNs(), RingFirstEntry());
      break;
    default:
      break;
  }
}

int SimUsbHead::DecodeCommand(bool in, uint16_t value, uint8_t *data, uint32_t length) {
  switch (value) {
    case 179:  // start acquisition
      StartAcquisition();
      return 0;
    case 163:  // clear the acquisition FIFO
      frames_->ClearFifo();
      return 0;
    case 160:
      if (in) {
        if (length < 2) return kStall;
        data[0] = coolingOn_ ? 1 : 0;
        data[1] = coolingCode_;
        return 2;
      }
      if (length == 1 && data[0] == 0) {
        coolingOn_ = false;
        OnCoolingRequest(false, coolingCode_);
        return 1;
      }
      if (length == 2 && data[0] == 1) {
        coolingOn_ = true;
        coolingCode_ = data[1];
        OnCoolingRequest(true, coolingCode_);
        return 2;
      }
      return kStall;
    case 161: statusBits_ |= 1; return 0;
    case 162: statusBits_ &= ~1u; return 0;
    case 177: statusBits_ |= 2; return 0;
    case 178: statusBits_ &= ~2u; return 0;
    default:
      return kStall;
  }
}

int SimUsbHead::Handle(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint32_t length) {
  if (board_) {
    bool unplug = false;
    const int result = board_->Handle(in, request, value, index, data, length, &unplug);
    if (unplug) Plug(false);
    return result;
  }
  const int n = static_cast<int>(length);
  if (request == 160) return in ? kStall : FirmwareWrite(value, index, data, length);
  if (state_ != BootState::kFirmware && !loaderRunning_) return kStall;  // the boot ROM knows only 160
  if (loaderRunning_) {
    if (request == 172 && in && length >= 1) {
      data[0] = config_.loaderAnswersZero ? 0 : 1;
      return 1;
    }
    if (request == 163 && !in) {
      if (uint32_t{value} + length > externalRam_.size()) return kStall;
      std::memcpy(&externalRam_[value], data, length);
      return n;
    }
    return kStall;
  }
  const uint8_t address = static_cast<uint8_t>(index);
  const bool nak = faultsArmed_ && (config_.nakDevice == address || NakNextTransfer(request, address));
  if (thermal_) thermal_->Advance();
  switch (request) {
    case 176: {  // register read
      SimI2CDevice *d = Device(address);
      if (!d || nak || length < 1) return kStall;
      if (address == kFpgaAddress) {
        fpga_.CountRegisterPoll(static_cast<uint8_t>(value));
        if (frames_->ReadRegister(static_cast<uint8_t>(value), data)) {
          // The status byte's exposing bit is the frame source's, its trigger-ready bits the FPGA's.
          if (value == SimTriggerRegisters::kStatusRegister)
            data[0] = static_cast<uint8_t>(data[0] | fpga_.trigger().ReadyBits() | fpga_.status_alarms());
          return 1;
        }
      }
      // A device that withholds its reading (the cooler's sensor told to fail) stalls.
      if (!d->ReadRegister(static_cast<uint8_t>(value), data)) return kStall;
      return 1;
    }
    case 177: {  // plain I2C
      SimI2CDevice *d = Device(address);
      if (in) {
        if (!d || nak || !d->Read(data, length)) return kStall;
        return n;
      }
      // A port write that is refused breaks the transfer; the FPGA takes none of its bytes.
      if (address == kFpgaAddress && length != 2 && fpga_.port_armed() && portWritesToFail_ > 0 &&
          --portWritesToFail_ == 0) {
        lastAck_ = false;
        return kStall;
      }
      // An FPGA register whose writes fail: the head withholds the acknowledge and keeps its value.
      const bool failing = (address == kFpgaAddress && length > 0 && config_.failRegister == data[0]) ||
                           (!nak && d && RefuseStoreWrite(*this, address));
      lastAck_ = d && !nak && !failing && d->Write(data, length);
      ackMisses_ = (lastAck_ && config_.lateAckDevice == address) ? 1 : 0;
      if (lastAck_ && address == kFpgaAddress) FpgaRegisterWritten(data, length);
      // The write-protect control of ProductIDs 17 and 18: register 0 at 0 unlocks, any other value
      // locks every EEPROM of the head.
      if (lastAck_ && address == kWriteProtectAddress &&
          (config_.productId == 17 || config_.productId == 18 || config_.productId == 21) &&
          length == 2 && data[0] == 0) {
        SetProtection(data[1] != 0);
      }
      return n;
    }
    case 178:
    case 179: {
      if (length == 0) {  // FPGA configuration: prepare for programming, boot from the EEPROM
        if (request == 178) fpga_.BeginProgramming();
        else fpga_.Boot();
        return 0;
      }
      SimEeprom *e = Eeprom(address);
      if (!e || nak) {
        lastAck_ = false;
        return kStall;
      }
      if (in) {
        e->ReadAt(value, data, length);
      } else if (RefuseStoreWrite(*this, address)) {
        lastAck_ = false;
      } else {
        e->WriteAt(value, data, length);
        lastAck_ = !e->is_protected();
        ackMisses_ = 0;
      }
      return n;
    }
    case 180:  // the FPGA's acquisition reset
      frames_->Stop();
      return 0;
    case 183:
      if (length < 6) return kStall;
      std::memcpy(data, config_.revision.data(), 6);
      return 6;
    case 184:
      if (length < 1) return kStall;
      std::memset(data, 0, length);
      if (lastAck_ && ackMisses_ == 0) data[0] = 2;
      else if (ackMisses_ > 0) --ackMisses_;
      return n;
    case 185:
      if (length < 1) return kStall;
      data[0] = fpga_.configured() ? 1 : 0;
      return 1;
    case 187:
      if (length < 1) return kStall;
      data[0] = config_.bandwidthByte;
      return 1;
    case 188:
      return ConfigurationRequest(in, data, length);
    case 189: {  // one 512-byte block of the status memory follows on the data pipe
      if (in) return StatusRequest(*this, data, length);
      if (index % 2 != 0 || index > 2046) return kStall;
      uint8_t block[512];
      // Once erased, the memory holds what was programmed since (erased bytes read 0xFF).
      const std::vector<uint8_t> &flash = fpga_.flash();
      for (uint32_t i = 0; i < 512; ++i) {
        const uint32_t at = uint32_t{index} / 2 * 512 + i;
        block[i] = fpga_.erase_count() == 0 ? StatusMemoryByte(at) : at < flash.size() ? flash[at] : 0xFF;
      }
      QueueBulkIn(block, 512);
      return 0;
    }
    case 192:
      if (config_.eraseFails) return kStall;
      fpga_.Erase();
      return 0;
    case 193:
    case 194: {
      if (config_.protectFails || length != config_.unlockText.size() ||
          std::memcmp(data, config_.unlockText.data(), length) != 0) {
        return kStall;
      }
      SetProtection(request == 194);
      config_.store.refusing = false;
      return n;
    }
    case 195:
    case 196:
    case 204:
      return n;
    case 198:
      return DecodeCommand(in, value, data, length);
    case 199:
      if (length < 1) return kStall;
      data[0] = config_.intensifierStatus;
      frames_->IntensifierRead();
      return 1;
    case 200: {  // camera event counts: bytes 1-2 events raised, bytes 4-5 events read
      if (length < 6) return kStall;
      std::memset(data, 0, 6);
      int64_t raised = 0;
      frames_->Get("CameraEventsRaised", &raised);
      data[1] = static_cast<uint8_t>(raised >> 8);
      data[2] = static_cast<uint8_t>(raised);
      int64_t read = 0;
      frames_->Get("CameraEventsRead", &read);
      data[4] = static_cast<uint8_t>(read >> 8);
      data[5] = static_cast<uint8_t>(read);
      return 6;
    }
    case 208: {
      if (config_.revision[4] == 0 || length < 1 || nak) return kStall;
      auto &d = externalBus_[address];
      if (!d) d = std::make_unique<SimRegisterDevice>();
      d->ReadRegister(static_cast<uint8_t>(value), data);
      return 1;
    }
    case 209: {
      if (config_.revision[4] == 0) return kStall;
      auto &d = externalBus_[address];
      if (!d) d = std::make_unique<SimRegisterDevice>();
      if (in) {
        if (nak) return kStall;
        d->Read(data, length);
      } else {
        lastAck_ = !nak && d->Write(data, length);
      }
      ackMisses_ = 0;
      return n;
    }
    case 210:  // IRIG modulation: one byte, host to device, on a head with an IRIG decoder
      if (!config_.irig || in || length != 1 || nak) return kStall;
      irigModulation_ = data[0];
      ++irigRequests_;
      return 1;
    default:
      return kStall;
  }
}

void SimUsbHead::SetProtection(bool on) {
  for (auto &[a, device] : bus_) {
    if (SimEeprom *e = dynamic_cast<SimEeprom *>(device.get())) e->set_protected(on);
  }
}

int SimUsbHead::BulkOut(uint8_t endpoint, const uint8_t *data, uint32_t length) {
  if (!present()) return kGone;
  if (pendingTimeouts_ > 0) {
    --pendingTimeouts_;
    return kTimedOut;
  }
  if ((endpoint & 0x7F) != 1) return kStall;
  if (fpga_.Program(data, length)) return static_cast<int>(length);
  if (bulkOut_.size() + length <= SimFpga::kFlashCapacity) bulkOut_.insert(bulkOut_.end(), data, data + length);
  return static_cast<int>(length);
}

int SimUsbHead::BulkIn(uint8_t endpoint, uint8_t *data, uint32_t length) {
  if (!present()) return kGone;
  ++bulkInCount_;
  if (pendingTimeouts_ > 0) {
    --pendingTimeouts_;
    return kTimedOut;
  }
  if (endpoint != 0x81 && endpoint != 0x82 && endpoint != 0x86) return kStall;  // 0x82: data, as libusb names it
  // Data a request queued (the status memory) goes first; otherwise the acquisition answers.
  if (endpoint == 0x86 || bulkIn_.empty()) return kPending;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, bulkIn_.size()));
  std::copy(bulkIn_.begin(), bulkIn_.begin() + n, data);
  bulkIn_.erase(bulkIn_.begin(), bulkIn_.begin() + n);
  return static_cast<int>(n);
}

int SimUsbHead::FrameRead(SimFrameSource &source, uint8_t endpoint, uint8_t *data, uint32_t length,
                          uint32_t timeoutMs) {
  if (endpoint == 0x86) return source.ReadEvent(data, length);
  if (length == 1 && endpoint == 0x81) return source.ReadStatus(data);
  return source.ReadData(data, length, timeoutMs);
}

void SimUsbHead::QueueBulkIn(const uint8_t *data, uint32_t length) {
  if (bulkIn_.size() + length > SimFpga::kFlashCapacity) return;
  bulkIn_.insert(bulkIn_.end(), data, data + length);
}

}  // namespace qpsim
