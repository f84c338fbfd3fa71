/*
 * Drives a 1-Wire bus through an I2C bridge, finds the chips on it and keeps the list that chip
 * operations work from. Init resets and configures the bridge, runs Search and then makes the
 * slave objects from the ROM ids found. A bridge that stays busy throws OWFailure, which Init
 * turns into a return code. The bridge object refers to the controller, so DropController has to
 * run before that controller is destroyed.
 */
#include "accessories/one_wire.h"

#include <algorithm>

#include "accessories/one_wire_slaves.h"
#include "controller/micro.h"
#include "core/log.h"
#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// Bridge commands and the pointer codes of its registers.
constexpr uint8_t kDeviceReset = 0xF0;
constexpr uint8_t kWriteConfiguration = 0xD2;
constexpr uint8_t kBusReset = 0xB4;
constexpr uint8_t kWriteBusByte = 0xA5;
constexpr uint8_t kReadBusByte = 0x96;
constexpr uint8_t kTriplet = 0x78;
constexpr uint8_t kSetReadPointer = 0xE1;
constexpr uint8_t kStatusRegister = 0xF0;
constexpr uint8_t kDataRegister = 0xE1;
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusPresence = 0x02;
constexpr uint8_t kStandardConfiguration = 0xE1;

constexpr uint8_t kSearchRom = 0xF0;
constexpr uint8_t kTripletSecondBit = 0x40;
constexpr uint8_t kTripletFirstBit = 0x20;
constexpr uint8_t kTripletDirection = 0x80;

enum class Branch : uint8_t { kNone, kTook0, kTook1, kTake1 };

}  // namespace

// Takes the bits lowest first, so the polynomial appears mirrored as 0x8C. The single byte 0x01
// gives 0x5E, and data followed by its own CRC gives 0.
uint8_t OneWireCrc8(const uint8_t *bytes, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ b) & 1) != 0;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

void TOneWireBridge::Send(const uint8_t *bytes, uint32_t length) { controller_.I2CBurstWrite(address_, length, bytes); }

uint8_t TOneWireBridge::WaitIdle() {
  const uint8_t pointer[2] = {kSetReadPointer, kStatusRegister};
  Send(pointer, 2);
  platform::IClock &clock = platform::Clock();
  const uint64_t start = clock.NowMicroseconds();
  for (uint32_t polls = 0; polls < kMaxStatusPolls; ++polls) {
    // Starting as busy means that a read which leaves the byte untouched counts as not ready. The
    // poll count ends the loop even if the clock stands still.
    uint8_t status = kStatusBusy;
    controller_.I2CBurstRead(address_, 1, &status);
    if ((status & kStatusBusy) == 0) return status;
    if (clock.NowMicroseconds() - start >= uint64_t{kBusyTimeoutMs} * 1000) break;
  }
  LOG_WARN("TOneWireBridge - bridge at %u stayed busy", address_);
  throw OWFailure{RC_ONEWIRE_DEVICE_ERROR};
}

void TOneWireBridge::Command(uint8_t command) {
  // The wait comes before sending, not after, so WriteByte can return while its byte is still
  // going out on the bus.
  WaitIdle();
  Send(&command, 1);
}

void TOneWireBridge::Command(uint8_t command, uint8_t data) {
  WaitIdle();
  const uint8_t bytes[2] = {command, data};
  Send(bytes, 2);
}

void TOneWireBridge::DeviceReset() { Command(kDeviceReset); }
void TOneWireBridge::WriteConfiguration(uint8_t configuration) { Command(kWriteConfiguration, configuration); }
uint8_t TOneWireBridge::BusReset() {
  Command(kBusReset);
  return WaitIdle();
}
void TOneWireBridge::WriteByte(uint8_t byte) { Command(kWriteBusByte, byte); }

uint8_t TOneWireBridge::ReadByte() {
  Command(kReadBusByte);
  // The byte is there only once the bus read has finished, and WaitIdle leaves the read pointer on
  // the status register, so the pointer is moved after the wait.
  WaitIdle();
  const uint8_t pointer[2] = {kSetReadPointer, kDataRegister};
  Send(pointer, 2);
  uint8_t byte = 0xFF;
  controller_.I2CBurstRead(address_, 1, &byte);
  return byte;
}

uint8_t TOneWireBridge::Triplet(uint8_t direction) {
  Command(kTriplet, direction);
  return WaitIdle();
}

TOneWireContext &OneWireContext() {
  static TOneWireContext *context = new TOneWireContext;  // never destroyed: exports may run at exit
  return *context;
}

void DropOneWireController(const Micro *controller) {
  TOneWireContext &context = OneWireContext();
  std::lock_guard<std::mutex> lock(context.mutex());
  context.DropController(controller);
}

void TOneWireContext::Clear() {
  slaves_.clear();
  roms_.clear();
  status_ = 0;
}

void TOneWireContext::DropController(const Micro *controller) {
  if (!controller || controller != controller_) return;
  Clear();
  bridge_.reset();
  controller_ = nullptr;
}

void TOneWireContext::SetTransmissionMode(uint16_t mode) {
  if (mode > 1) return;
  for (auto &slave : slaves_) {
    if (slave) slave->setTransmissionMode(mode);
  }
}

uint32_t TOneWireContext::Init(Micro *controller, uint8_t address) {
  // Clearing first leaves the context uninitialised if a step below fails; controller_ stays set
  // even then, so DropController can still release the bridge.
  Clear();
  controller_ = controller;
  bridge_ = std::make_unique<TOneWireBridge>(*controller, address);
  try {
    bridge_->DeviceReset();
    bridge_->WriteConfiguration(kStandardConfiguration);
    Search();
  } catch (const OWFailure &failure) {
    Clear();
    return failure.code;
  }
  // A chip of an unknown family gets a null entry, which keeps slaves_ and roms_ on the same
  // index.
  for (const OWRomId &rom : roms_) slaves_.push_back(MakeOneWireSlave(*this, rom));
  status_ = RC_SUCCESS;
  return RC_SUCCESS;
}

// Walks the tree of ROM bits, one chip per pass. Where chips disagree it takes 0 first, and the
// next pass turns the last such bit to 1. If two ROMs differ first at bit 3 and nowhere else in
// conflict, pass one records kTook0 there, pass two follows kTake1, and with no kTook0 left the
// search ends.
void TOneWireContext::Search() {
  Branch branches[64];
  std::fill(std::begin(branches), std::end(branches), Branch::kNone);
  for (;;) {
    // No presence pulse: no chip on the bus (or no bridge answering at the address).
    if ((bridge_->BusReset() & kStatusPresence) == 0) return;
    bridge_->WriteByte(kSearchRom);
    OWRomId rom{};
    for (int bit = 0; bit < 64; ++bit) {
      // A branch taken before keeps its direction until the search has been through it.
      const bool one = branches[bit] == Branch::kTake1 || branches[bit] == Branch::kTook1;
      const uint8_t status = bridge_->Triplet(one ? kTripletDirection : 0x00);
      // No chip answered the first bit: nothing on the bus.
      if (bit == 0 && (status & kTripletFirstBit) && (status & kTripletSecondBit)) return;
      const bool taken = (status & kTripletDirection) != 0;
      if (taken) rom[bit / 8] = static_cast<uint8_t>(rom[bit / 8] | (1u << (bit % 8)));
      // With both flags clear, some chips hold 0 and others 1 at this bit, so the direction sent
      // decides; a set flag means there is no such conflict.
      if (status & (kTripletFirstBit | kTripletSecondBit)) {
        branches[bit] = Branch::kNone;
      } else {
        branches[bit] = taken ? Branch::kTook1 : Branch::kTook0;
      }
    }
    roms_.push_back(rom);
    int next = -1;
    for (int bit = 63; bit >= 0; --bit) {
      if (branches[bit] == Branch::kTook0) {
        next = bit;
        break;
      }
    }
    if (next < 0) return;
    if (roms_.size() >= kMaxDevices) {
      LOG_WARN("OWInit - more than %u devices on the 1-Wire bus: the rest are left out",
               static_cast<unsigned>(kMaxDevices));
      return;
    }
    branches[next] = Branch::kTake1;
    // Deeper branches belong to the subtree just finished and are forgotten; those before next
    // keep their direction and lead back to the same fork.
    for (int bit = next + 1; bit < 64; ++bit) branches[bit] = Branch::kNone;
  }
}

}  // namespace qpcam
