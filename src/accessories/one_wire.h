// 1-Wire chips behind an I2C-to-1-Wire bridge on a camera's internal I2C bus: the bridge's
// primitives, the ROM search, one slave object per supported chip and the process-wide context
// that the OW exports work on.
//
// Threads: the exports are not meant to run concurrently; the context's lock still keeps a camera
// shut-down on another thread from freeing the controller under a running operation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qpcam {

class Micro;

using OWRomId = std::array<uint8_t, 8>;

// A chip operation's failure, carried to the operation's boundary.
struct OWFailure {
  uint32_t code;
};

// The bridge on one controller's bus. Every wait for the bridge is bounded; a bridge that stays
// busy throws 20150.
class TOneWireBridge {
 public:
  static constexpr uint32_t kBusyTimeoutMs = 100;
  static constexpr uint32_t kMaxStatusPolls = 10000;

  TOneWireBridge(Micro &controller, uint8_t address) : controller_(controller), address_(address) {}

  void DeviceReset();
  void WriteConfiguration(uint8_t configuration);
  // The bridge's status after the reset (bit 1: a chip answered with its presence pulse).
  uint8_t BusReset();
  void WriteByte(uint8_t byte);
  uint8_t ReadByte();
  // One triplet in direction 0x80 (take 1) or 0x00; the status byte afterwards.
  uint8_t Triplet(uint8_t direction);

 private:
  uint8_t WaitIdle();
  void Command(uint8_t command);
  void Command(uint8_t command, uint8_t data);
  void Send(const uint8_t *bytes, uint32_t length);

  Micro &controller_;
  uint8_t address_;
};

struct OWSlaveValues {
  uint32_t scratchpadSize;
  uint8_t copyCommand;
  uint8_t readCommand;
  uint8_t readScratchpadCommand;
  uint8_t writeScratchpadCommand;
  uint16_t lastAddress;
  uint16_t lockRegister;
  uint16_t pageRegisterBase;
  uint16_t pageRegisterCount;
  uint16_t copyTimeMs;
};

class TOneWireContext;

class OWSlave {
 public:
  OWSlave(TOneWireContext &context, const OWRomId &rom, const OWSlaveValues &values)
      : rom_(rom), context_(context), values_(values) {}
  virtual ~OWSlave() = default;

  virtual uint32_t WriteMem(uint16_t address, uint32_t length, const uint8_t *data) = 0;
  virtual uint32_t ReadMem(uint16_t address, uint32_t length, uint8_t *data);
  virtual uint32_t LockMemPageRegister();
  virtual uint32_t PulsePIO(uint8_t value);
  virtual uint32_t ReadPIORegister(uint8_t reg, uint8_t *value);
  virtual uint32_t ReadPIO(uint8_t *value);
  virtual uint32_t ResetPIOActivityLatch();
  virtual uint32_t SetMemPageRegister(uint8_t page, uint8_t value);
  virtual uint32_t SetPIO(uint8_t value, uint32_t waitMs);
  virtual uint32_t WritePIORegister(uint8_t reg, uint8_t value);

  const OWRomId &rom() const { return rom_; }
  uint16_t transmissionMode() const { return mode_; }
  void setTransmissionMode(uint16_t mode) { mode_ = mode; }
  const OWSlaveValues &values() const { return values_; }

 protected:
  TOneWireBridge &bridge();
  // Bus reset and the ROM function that addresses this chip.
  void Select();
  void ReadBlock(uint16_t address, uint32_t length, uint8_t *data);
  // Scratchpad write, verify (5 attempts) and copy; throws 20150 or 20151.
  void ScratchpadWrite(uint16_t address, uint32_t length, const uint8_t *data);
  // 20151 when address + length - 1 passes the last address (in 32 bits).
  bool OutOfRange(uint16_t address, uint32_t length) const;

  OWRomId rom_;
  TOneWireContext &context_;
  OWSlaveValues values_;
  uint16_t mode_ = 0;
};

class TOneWireContext {
 public:
  static constexpr size_t kMaxDevices = 20;

  std::mutex &mutex() { return mutex_; }
  // All below with mutex() held.
  uint32_t Init(Micro *controller, uint8_t address);
  bool initialised() const { return status_ == 20002; }
  uint32_t count() const { return static_cast<uint32_t>(roms_.size()); }
  const OWRomId &rom(uint32_t index) const { return roms_[index]; }
  // The slave of a device index; null for a chip of an unknown family.
  OWSlave *slave(uint32_t index) { return slaves_[index].get(); }
  void SetTransmissionMode(uint16_t mode);
  // Forgets everything when the controller is the context's (its camera is being shut down).
  void DropController(const Micro *controller);
  TOneWireBridge &bridge() { return *bridge_; }

 private:
  void Clear();
  void Search();

  std::mutex mutex_;
  Micro *controller_ = nullptr;
  std::unique_ptr<TOneWireBridge> bridge_;
  uint32_t status_ = 0;
  std::vector<OWRomId> roms_;
  std::vector<std::unique_ptr<OWSlave>> slaves_;
};

TOneWireContext &OneWireContext();
// The camera's shut-down: the context lets go of a controller about to be destroyed.
void DropOneWireController(const Micro *controller);

// The 1-Wire CRC-8 (polynomial x^8 + x^5 + x^4 + 1) of the bytes.
uint8_t OneWireCrc8(const uint8_t *bytes, size_t length);

}  // namespace qpcam
