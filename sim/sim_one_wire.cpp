/*
 * Simulates an I2C to 1-Wire bridge with memory and PIO chips behind it. An I2C write reaches
 * SimOneWireBridge::Write, which turns bridge commands into bus resets, bytes and search triplets;
 * phase_ decides whether a bus byte is a ROM command, part of a ROM to match, or data for the
 * selected chips. Each chip carries its own command, arguments and scratchpad, so ChipWrite and
 * ChipRead continue where the last byte left off. A transaction has to start with a bus reset,
 * then a ROM command, then the chip's function command. The key functions and the exported memory
 * reader look into the same bridge.
 */
#include "sim_one_wire.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "sim_bus.h"
#include "sim_ini.h"

namespace qpsim {

namespace {

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusPresence = 0x02;
constexpr uint8_t kPointerStatus = 0xF0;
constexpr uint8_t kPointerData = 0xE1;
constexpr uint8_t kPointerConfiguration = 0xC3;

constexpr uint8_t kFamilyDS2431 = 0x2D;
constexpr uint8_t kFamilyDS28E04 = 0x1C;
constexpr uint8_t kFamilyDS2423 = 0x1D;
constexpr uint16_t kPioState = 0x220;
constexpr uint16_t kPioLatch = 0x221;
constexpr uint16_t kPioActivity = 0x222;
constexpr uint16_t kPioLast = 0x225;
constexpr uint8_t kConfirmation = 0xAA;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// The 1-Wire CRC-8, taken bit by bit with the lowest bit first. The single byte 0x01 gives 0x5E.
uint8_t Crc8(const uint8_t *bytes, size_t length) {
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

// Bits count from the lowest bit of the family byte, the order in which a search walks the ROM;
// bit 8 is the lowest bit of rom[1].
bool RomBit(const SimOneWireChip &chip, uint32_t bit) { return (chip.rom[bit / 8] >> (bit % 8)) & 1; }

// How many bytes after the command ChipWrite collects before it acts. The copy command is tested
// ahead of the family's own, since 0x5A is a DS2423's copy with three bytes but a DS28E04's PIO
// write with two. Commands that fall through to 0 act without arguments.
uint32_t ArgumentCount(uint8_t family, uint8_t command, uint8_t copyCommand) {
  if (command == 0xF0 || command == 0x0F) return 2;
  if (command == copyCommand) return 3;
  if (family == kFamilyDS28E04) {
    if (command == 0x5A || command == 0xA5) return 2;
    if (command == 0xCC) return 3;
  }
  return 0;
}

}  // namespace

SimOneWireBridge::SimOneWireBridge(const SimOneWireConfig &config) : config_(config) {
  std::stringstream list(config_.chips);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t colon = item.find(':');
    // An item without a colon is skipped and gets no chip index, so later chips move up.
    if (colon == std::string::npos) continue;
    SimOneWireChip chip;
    const uint64_t family = std::strtoull(item.substr(0, colon).c_str(), nullptr, 16);
    const uint64_t serial = std::strtoull(item.substr(colon + 1).c_str(), nullptr, 16);
    chip.rom[0] = static_cast<uint8_t>(family);
    // The serial is stored low byte first: "2D:1A2B" gives 2D 2B 1A 00 00 00 00 and then the CRC.
    for (int i = 0; i < 6; ++i) chip.rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
    chip.rom[7] = Crc8(chip.rom.data(), 7);
    size_t size = 0;
    if (chip.rom[0] == kFamilyDS2431) size = 0x90;
    if (chip.rom[0] == kFamilyDS28E04) {
      // The PIO registers lie in the same array as the memory, so an ordinary memory read reaches
      // them up to 0x225.
      size = kPioLast + 1;
      chip.scratchpadSize = 32;
    }
    if (chip.rom[0] == kFamilyDS2423) {
      size = 0x200;
      chip.scratchpadSize = 32;
      chip.copyCommand = 0x5A;
    }
    const size_t c = chips_.size();
    chip.memory.resize(size);
    // The fill depends on address and chip, so a read from the wrong place shows: byte 2 of chip 1
    // is 14 + 31 + 3 = 48.
    for (size_t i = 0; i < size; ++i) chip.memory[i] = static_cast<uint8_t>((i * 7 + c * 31 + 3) & 0xFF);
    if (chip.rom[0] == kFamilyDS28E04) {
      chip.memory[kPioState] = chip.memory[kPioLatch] = chip.pioLatch;
      chip.memory[kPioActivity] = 0;
    }
    chips_.push_back(chip);
  }
  // Runs parallel to chips_; the loops below index both with the same number.
  selected_.assign(chips_.size(), false);
}

uint8_t SimOneWireBridge::Status() const {
  // The top three bits keep the last triplet's result until the next triplet replaces them;
  // presence and busy are worked out afresh.
  uint8_t status = tripletStatus_ & 0xE0;
  if (presence_) status |= kStatusPresence;
  if (config_.busy) status |= kStatusBusy;
  return status;
}

bool SimOneWireBridge::Write(const uint8_t *payload, uint32_t length) {
  ++bridgeWrites_;
  if (length == 0) return true;
  const uint8_t command = payload[0];
  const uint8_t argument = length > 1 ? payload[1] : 0;
  switch (command) {
    case 0xF0:
      // A bridge reset leaves the 1-Wire side idle, so bus bytes do nothing until a bus reset
      // follows.
      phase_ = Phase::kIdle;
      configuration_ = 0;
      pointer_ = kPointerStatus;
      break;
    case 0xE1:
      if (length > 1) pointer_ = argument;
      break;
    case 0xD2:
      configuration_ = argument;
      pointer_ = kPointerConfiguration;
      break;
    case 0xB4:
      BusReset();
      pointer_ = kPointerStatus;
      break;
    case 0xA5:
      if (length > 1) BusWrite(argument);
      pointer_ = kPointerStatus;
      break;
    case 0x96:
      // The byte is only latched here and the pointer goes to the status. The host has to send
      // [0xE1, 0xE1] to point at the data register before it can read the byte.
      data_ = BusRead();
      pointer_ = kPointerStatus;
      break;
    case 0x78:
      tripletStatus_ = Triplet(argument);
      pointer_ = kPointerStatus;
      break;
    default:
      break;
  }
  return true;
}

bool SimOneWireBridge::Read(uint8_t *out, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    // The pointer does not advance, so a longer read repeats one register; a pointer other than
    // data or configuration reads the status.
    out[i] = pointer_ == kPointerData ? data_ : pointer_ == kPointerConfiguration ? configuration_ : Status();
  }
  return true;
}

bool SimOneWireBridge::ReadRegister(uint8_t, uint8_t *value) {
  *value = Status();
  return true;
}

// Deselects the chips and ends their commands, but leaves scratchpad, target address and ending
// offset alone. Writing a scratchpad, reading it back and copying it are separate transactions
// that depend on those surviving the reset.
void SimOneWireBridge::BusReset() {
  presence_ = !chips_.empty();
  phase_ = Phase::kRomCommand;
  std::fill(selected_.begin(), selected_.end(), false);
  for (SimOneWireChip &chip : chips_) chip.command = -1;
}

void SimOneWireBridge::BusWrite(uint8_t byte) {
  switch (phase_) {
    case Phase::kRomCommand:
      // Skip commands select all chips at once, match commands first gather eight ROM bytes, and a
      // search starts with all chips and narrows them in Triplet. Another byte leaves the bus idle
      // until the next reset.
      if (byte == 0xCC || byte == 0x3C) {
        std::fill(selected_.begin(), selected_.end(), true);
        phase_ = Phase::kFunction;
      } else if (byte == 0x55 || byte == 0x69) {
        matchBytes_ = 0;
        phase_ = Phase::kMatch;
      } else if (byte == 0xF0) {
        std::fill(selected_.begin(), selected_.end(), true);
        searchBit_ = 0;
        phase_ = Phase::kSearch;
      } else {
        phase_ = Phase::kIdle;
      }
      return;
    case Phase::kMatch:
      matchRom_[matchBytes_++] = byte;
      if (matchBytes_ == 8) {
        // The phase changes on the eighth byte, which keeps matchBytes_ inside matchRom_. If no
        // ROM matches, nothing is selected and later reads give 0xFF.
        for (size_t c = 0; c < chips_.size(); ++c) selected_[c] = std::memcmp(chips_[c].rom.data(), matchRom_, 8) == 0;
        phase_ = Phase::kFunction;
      }
      return;
    case Phase::kFunction:
      for (size_t c = 0; c < chips_.size(); ++c) {
        if (selected_[c]) ChipWrite(chips_[c], byte);
      }
      return;
    default:
      return;
  }
}

uint8_t SimOneWireBridge::BusRead() {
  uint8_t value = 0xFF;  // wired AND: an idle bus reads ones
  if (phase_ != Phase::kFunction) return value;
  for (size_t c = 0; c < chips_.size(); ++c) {
    // Selected chips answer together: 0xF0 and 0x3C combine to 0x30.
    if (selected_[c]) value &= ChipRead(chips_[c]);
  }
  return value;
}

// One search step: two reads and a write. idBit stays true only if all selected chips have a 1
// here, complement only if all have a 0. With all ones the result is 0xA0, with all zeros 0x40;
// with both kinds present it is 0x80 or 0x00, as the direction says. When no chip is left both
// stay true and the result is 0xE0, the same as outside a search.
uint8_t SimOneWireBridge::Triplet(uint8_t direction) {
  if (phase_ != Phase::kSearch || searchBit_ >= 64) return 0xE0;
  bool idBit = true, complement = true;
  for (size_t c = 0; c < chips_.size(); ++c) {
    if (!selected_[c]) continue;
    const bool bit = RomBit(chips_[c], searchBit_);
    idBit = idBit && bit;
    complement = complement && !bit;
  }
  bool taken = true;
  if (idBit != complement) taken = idBit;
  else if (!idBit) taken = (direction & 0x80) != 0;
  for (size_t c = 0; c < chips_.size(); ++c) {
    // Chips on the other branch drop out, so after 64 steps only chips with the ROM just walked
    // remain.
    if (selected_[c] && RomBit(chips_[c], searchBit_) != taken) selected_[c] = false;
  }
  ++searchBit_;
  return static_cast<uint8_t>((idBit ? 0x20 : 0) | (complement ? 0x40 : 0) | (taken ? 0x80 : 0));
}

// Takes one byte for a chip: the first after a reset is the command, the next ones fill its
// arguments, and what follows is data, which only a scratchpad write uses.
void SimOneWireBridge::ChipWrite(SimOneWireChip &chip, uint8_t byte) {
  const uint8_t family = chip.rom[0];
  if (chip.memory.empty()) return;  // a family without memory answers the search only
  if (chip.command < 0) {
    chip.command = byte;
    chip.received = 0;
    chip.readPosition = 0;
    if (byte == 0xAA) chip.readPosition = 0;
    // Clearing the activity takes no arguments, so it happens on the command byte itself.
    if (family == kFamilyDS28E04 && byte == 0xC3) {
      chip.activity = 0;
      chip.memory[kPioActivity] = 0;
      chip.nextRead = kConfirmation;
    }
    return;
  }
  const uint8_t command = static_cast<uint8_t>(chip.command);
  const uint32_t needed = ArgumentCount(family, command, chip.copyCommand);
  if (chip.received < needed) {
    chip.args[chip.received++] = byte;
    // Nothing happens until the last argument is in; the action then runs once, on that byte.
    if (chip.received < needed) return;
    // The address comes low byte first: 0x20, 0x02 means 0x220.
    const uint16_t address = static_cast<uint16_t>(chip.args[0] | chip.args[1] << 8);
    if (command == 0xF0) {
      chip.readAddress = address;
      ++memoryReads_;
    } else if (command == 0x0F) {
      chip.targetAddress = address;
      chip.scratchpad.clear();
      ++scratchpadWrites_;
    } else if (command == chip.copyCommand) {
      // The copy has to repeat the target address and ending offset of the last scratchpad write,
      // the three bytes that reading the scratchpad gives first.
      const bool match = chip.args[0] == (chip.targetAddress & 0xFF) && chip.args[1] == (chip.targetAddress >> 8) &&
                         chip.args[2] == chip.endingOffset;
      if (match && !config_.copyFails) {
        // Bytes that would land past the end of the memory are dropped, yet the copy still counts
        // and confirms.
        for (size_t i = 0; i < chip.scratchpad.size() && chip.targetAddress + i < chip.memory.size(); ++i) {
          chip.memory[chip.targetAddress + i] = chip.scratchpad[i];
        }
        ++copies_;
        chip.nextRead = kConfirmation;
      } else {
        chip.nextRead = 0xFF;
      }
    } else if (family == kFamilyDS28E04 && (command == 0x5A || command == 0xA5)) {
      // The second byte has to be the complement of the first: 0x0F goes with 0xF0.
      const bool valid = static_cast<uint8_t>(~chip.args[0]) == chip.args[1];
      if (valid && command == 0x5A) {
        // Changed lines add up until cleared, so this has to come before the latch is replaced:
        // going from 0xFF to 0xFE adds 0x01.
        chip.activity |= static_cast<uint8_t>(chip.pioLatch ^ chip.args[0]);
        chip.pioLatch = chip.args[0];
        chip.memory[kPioLatch] = chip.memory[kPioState] = chip.pioLatch;
        chip.memory[kPioActivity] = chip.activity;
      }
      if (command == 0xA5) {
        // Unlike 0x5A, this command records the changed lines but leaves the latch as it was.
        if (valid) chip.activity |= static_cast<uint8_t>(chip.pioLatch ^ chip.args[0]);
        chip.memory[kPioActivity] = chip.activity;
        chip.nextRead = valid ? kConfirmation : 0xFF;
      }
    } else if (family == kFamilyDS28E04 && command == 0xCC) {
      const uint16_t reg = static_cast<uint16_t>(chip.args[0] | chip.args[1] << 8);
      // The state and latch registers are read-only; the others take the byte.
      if (reg > kPioActivity && reg <= kPioLast) chip.memory[reg] = chip.args[2];
    }
    return;
  }
  // Bytes beyond the scratchpad's size are ignored.
  if (command == 0x0F && chip.scratchpad.size() < chip.scratchpadSize) {
    chip.scratchpad.push_back(byte);
    // The mask needs a size that is a power of two. With 32 bytes, target 0x25 and three bytes
    // received, the offset is 5 and the ending offset 5 + 3 - 1 = 7.
    const uint32_t offset = chip.targetAddress & (chip.scratchpadSize - 1);
    chip.endingOffset = static_cast<uint8_t>((offset + chip.scratchpad.size() - 1) & (chip.scratchpadSize - 1));
  }
}

uint8_t SimOneWireBridge::ChipRead(SimOneWireChip &chip) {
  if (chip.memory.empty() || chip.command < 0) return 0xFF;
  const uint8_t command = static_cast<uint8_t>(chip.command);
  const uint8_t family = chip.rom[0];
  if (command == 0xF0 && chip.received == 2) {
    // Each read moves on by one; past the end it gives 0xFF and does not wrap round.
    return chip.readAddress < chip.memory.size() ? chip.memory[chip.readAddress++] : 0xFF;
  }
  if (command == 0xAA) {
    const uint32_t p = chip.readPosition++;
    if (p == 0) return static_cast<uint8_t>(chip.targetAddress & 0xFF);
    if (p == 1) return static_cast<uint8_t>(chip.targetAddress >> 8);
    if (p == 2) return chip.endingOffset;
    if (p - 3 < chip.scratchpad.size()) {
      const uint8_t b = chip.scratchpad[p - 3];
      // With readBack set the first data byte comes back inverted, 0x12 as 0xED, so a host that
      // compares it sees a mismatch.
      return config_.readBack && p == 3 ? static_cast<uint8_t>(~b) : b;
    }
    return 0xFF;
  }
  if (family == kFamilyDS28E04 && command == 0xF5) return chip.pioLatch;
  // The confirmation is not used up: further reads repeat it until a command sets another value.
  return chip.nextRead;
}

void ReadOneWireKeys(const SimIni &ini, const std::string &section, SimOneWireConfig &c) {
  c.bridgeAddress = static_cast<int32_t>(ini.GetInt(section, "OneWireBridge", c.bridgeAddress));
  c.chips = ini.Get(section, "OneWireChips", c.chips);
  // The three switches fall back to off, not to the value already in c, unlike the address and
  // chip list above.
  c.busy = ini.GetInt(section, "OneWireBusy", 0) != 0;
  c.readBack = ini.GetInt(section, "OneWireReadBack", 0) != 0;
  c.copyFails = ini.GetInt(section, "OneWireCopyFails", 0) != 0;
}

namespace {

SimOneWireBridge *BridgeOf(SimUsbHead &head) {
  const int32_t address = head.config().oneWire.bridgeAddress;
  // An address outside 1 to 127 means the head has no bridge; the installer applies the same test.
  if (address <= 0 || address > 127) return nullptr;
  return dynamic_cast<SimOneWireBridge *>(head.Device(static_cast<uint8_t>(address)));
}

}  // namespace

void InstallOneWireBridge(SimUsbHead &head) {
  const int32_t address = head.config().oneWire.bridgeAddress;
  if (address <= 0 || address > 127) return;
  head.InstallDevice(static_cast<uint8_t>(address), std::make_unique<SimOneWireBridge>(head.config().oneWire));
}

// Only the fault switches change at run time; the chips were built from the list when the bridge
// was installed.
bool SetOneWireKey(SimUsbHead &head, const char *key, int64_t value) {
  SimOneWireBridge *b = BridgeOf(head);
  if (!b) return false;
  if (Is(key, "OneWireBusy")) b->config().busy = value != 0;
  else if (Is(key, "OneWireReadBack")) b->config().readBack = value != 0;
  else if (Is(key, "OneWireCopyFails")) b->config().copyFails = value != 0;
  else return false;
  return true;
}

bool GetOneWireKey(SimUsbHead &head, const char *key, int64_t &value) {
  SimOneWireBridge *b = BridgeOf(head);
  if (!b) return false;
  const SimOneWireChip *pio = nullptr;
  for (const SimOneWireChip &chip : b->chips()) {
    // The PIO keys report the first DS28E04 in the list, or -1 if there is none.
    if (!pio && chip.rom[0] == kFamilyDS28E04) pio = &chip;
  }
  if (Is(key, "OneWireBridgeWrites")) value = b->bridgeWrites();
  else if (Is(key, "OneWireMemoryReads")) value = b->memoryReads();
  else if (Is(key, "OneWireCopies")) value = b->copies();
  else if (Is(key, "OneWireScratchpadWrites")) value = b->scratchpadWrites();
  else if (Is(key, "OneWirePIO")) value = pio ? pio->pioLatch : -1;
  else if (Is(key, "OneWireActivity")) value = pio ? pio->activity : -1;
  else return false;
  return true;
}

}  // namespace qpsim

extern "C" int qpcam_sim_onewire_memory(int head, uint32_t chip, uint32_t address, uint8_t *out, uint32_t length) {
  using qpsim::SimBus;
  auto copy = [&](qpsim::SimUsbHead &h) {
    qpsim::SimOneWireBridge *b = qpsim::BridgeOf(h);
    if (!b || chip >= b->chips().size() || !out) return -1;
    const std::vector<uint8_t> &memory = b->chips()[chip].memory;
    // The sum is made in 64 bits, so a large address plus length cannot wrap round and pass the
    // test.
    if (uint64_t{address} + length > memory.size()) return -1;
    std::memcpy(out, memory.data() + address, length);
    return 0;
  };
  std::shared_ptr<qpsim::SimPciCard> card;
  {
    std::lock_guard<std::mutex> lock(SimBus::Instance().mutex());
    if (head >= 0) {
      qpsim::SimUsbHead *h = SimBus::Instance().head(static_cast<size_t>(head));
      return h ? copy(*h) : -1;
    }
    // Negative numbers name cards: -1 is card 0, -2 is card 1. Widening first keeps the lowest int
    // from overflowing.
    card = SimBus::Instance().card(static_cast<size_t>(-1 - int64_t{head}));
  }
  int result = -1;
  // The bus lock is released by now; the shared pointer keeps the card alive during the call.
  if (card) card->WithHead([&](qpsim::SimUsbHead &h) { result = copy(h); });
  return result;
}
