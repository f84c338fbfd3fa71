/*
 * Carries out memory, register and PIO operations on three kinds of 1-Wire chip. An operation
 * selects its chip, sends a function command and moves bytes through the bridge that the context
 * owns, so the context lock must be held throughout. Writes to memory and page registers go
 * through ScratchpadWrite, which checks the data before the chip copies it. Bridge and copy
 * failures travel as OWFailure up to Guarded, which turns them into return codes.
 */
#include "accessories/one_wire_slaves.h"

#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kSkipRom = 0xCC;
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kOverdriveSkipRom = 0x3C;
constexpr uint8_t kOverdriveMatchRom = 0x69;
constexpr uint8_t kOverdriveConfiguration = 0x69;
constexpr uint8_t kCopyFailed = 0xFF;
constexpr uint8_t kNoConfirmation = 0xFF;
constexpr uint8_t kLockCode = 0x55;
constexpr int kScratchpadAttempts = 5;
constexpr uint32_t kRowBytes = 8;

// DS28E04 function commands.
constexpr uint8_t kReadPio = 0xF5;
constexpr uint8_t kWritePio = 0x5A;
constexpr uint8_t kPulsePio = 0xA5;
constexpr uint8_t kResetActivityLatch = 0xC3;
constexpr uint8_t kWriteRegister = 0xCC;

// The values follow the field order of OWSlaveValues. The last addresses give 0x80 = 128 bytes for
// the DS2431 and 0x200 = 512 bytes for the other two; the zeros of the DS2423 stand for page
// registers it does not offer.
constexpr OWSlaveValues kDS2431 = {8, 0x55, 0xF0, 0xAA, 0x0F, 0x007F, 0x0084, 0x0080, 4, 13};
constexpr OWSlaveValues kDS28E04 = {32, 0x55, 0xF0, 0xAA, 0x0F, 0x01FF, 0x0210, 0x0200, 16, 10};
constexpr OWSlaveValues kDS2423 = {32, 0x5A, 0xF0, 0xAA, 0x0F, 0x01FF, 0, 0, 0, 1};

// Runs a chip operation; a failure raised inside becomes its result.
template <class Body>
uint32_t Guarded(Body &&body) {
  try {
    return body();
  } catch (const OWFailure &failure) {
    return failure.code;
  }
}

}  // namespace

TOneWireBridge &OWSlave::bridge() { return context_.bridge(); }

// A lone chip is addressed without its ROM id, which saves eight bytes on the bus. The count
// includes chips of unknown families, because they would react to a Skip ROM too.
void OWSlave::Select() {
  TOneWireBridge &b = bridge();
  const bool one = context_.count() == 1;
  b.BusReset();
  if (mode_ == 0) {
    b.WriteByte(one ? kSkipRom : kMatchRom);
  } else {
    b.WriteByte(one ? kOverdriveSkipRom : kOverdriveMatchRom);
    // WriteConfiguration waits until the overdrive command has gone out before it switches the
    // bridge, so the change does not hit that byte midway; a ROM id then follows at overdrive
    // speed.
    b.WriteConfiguration(kOverdriveConfiguration);
  }
  if (!one) {
    for (uint8_t byte : rom_) b.WriteByte(byte);
  }
}

bool OWSlave::OutOfRange(uint16_t address, uint32_t length) const {
  // On the DS2431, address 0x7C with length 4 ends at 0x7F and fits, while length 5 does not.
  // Callers deal with length 0 beforehand, since at address 0 the sum would wrap to the largest
  // 32-bit value.
  return uint32_t{address} + length - 1 > values_.lastAddress;
}

void OWSlave::ReadBlock(uint16_t address, uint32_t length, uint8_t *data) {
  TOneWireBridge &b = bridge();
  Select();
  b.WriteByte(values_.readCommand);
  b.WriteByte(static_cast<uint8_t>(address & 0xFF));
  b.WriteByte(static_cast<uint8_t>(address >> 8));
  for (uint32_t i = 0; i < length; ++i) data[i] = b.ReadByte();
  b.BusReset();
}

// Fills the chip's scratchpad, reads it back and asks for the copy to memory only when address and
// data match. A mismatch repeats the whole exchange, and memory stays unchanged until the copy
// command. Address 0x0210 goes out as ta1 = 0x10, then ta2 = 0x02.
void OWSlave::ScratchpadWrite(uint16_t address, uint32_t length, const uint8_t *data) {
  TOneWireBridge &b = bridge();
  const uint8_t ta1 = static_cast<uint8_t>(address & 0xFF);
  const uint8_t ta2 = static_cast<uint8_t>(address >> 8);
  uint8_t es = 0;
  bool verified = false;
  std::vector<uint8_t> back(length);
  for (int attempt = 0; attempt < kScratchpadAttempts && !verified; ++attempt) {
    Select();
    b.WriteByte(values_.writeScratchpadCommand);
    b.WriteByte(ta1);
    b.WriteByte(ta2);
    for (uint32_t i = 0; i < length; ++i) b.WriteByte(data[i]);
    b.BusReset();
    Select();
    b.WriteByte(values_.readScratchpadCommand);
    const uint8_t r1 = b.ReadByte();
    const uint8_t r2 = b.ReadByte();
    es = b.ReadByte();
    for (uint32_t i = 0; i < length; ++i) back[i] = b.ReadByte();
    b.BusReset();
    verified = r1 == ta1 && r2 == ta2 && (length == 0 || std::memcmp(back.data(), data, length) == 0);
  }
  if (!verified) throw OWFailure{RC_ONEWIRE_DEVICE_ERROR};
  Select();
  // The copy has to repeat the address and the status byte from the read-back, which the chip
  // takes as its authorisation.
  b.WriteByte(values_.copyCommand);
  b.WriteByte(ta1);
  b.WriteByte(ta2);
  b.WriteByte(es);
  platform::Clock().SleepMilliseconds(values_.copyTimeMs);
  // An undriven bus reads as 0xFF, so a chip that gives no answer after the copy time counts as
  // failed.
  if (b.ReadByte() == kCopyFailed) throw OWFailure{RC_ONEWIRE_ADDRESS_ERROR};
}

uint32_t OWSlave::ReadMem(uint16_t address, uint32_t length, uint8_t *data) {
  return Guarded([&] {
    ReadBlock(address, length, data);
    return RC_SUCCESS;
  });
}

// A chip that does not override these refuses the operation without touching the bus: the DS2423
// keeps them all, the DS2431 the PIO ones.
uint32_t OWSlave::LockMemPageRegister() { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::PulsePIO(uint8_t) { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::ReadPIORegister(uint8_t, uint8_t *) { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::ReadPIO(uint8_t *) { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::ResetPIOActivityLatch() { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::SetMemPageRegister(uint8_t, uint8_t) { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::SetPIO(uint8_t, uint32_t) { return RC_ONEWIRE_INDEX_ERROR; }
uint32_t OWSlave::WritePIORegister(uint8_t, uint8_t) { return RC_ONEWIRE_INDEX_ERROR; }

// ---- DS2431 ----

OWSl_DS2431::OWSl_DS2431(TOneWireContext &context, const OWRomId &rom) : OWSlave(context, rom, kDS2431) {}

uint32_t OWSl_DS2431::WriteMem(uint16_t address, uint32_t length, const uint8_t *data) {
  if (length == 0) return RC_SUCCESS;
  if (OutOfRange(address, length)) return RC_ONEWIRE_ADDRESS_ERROR;
  return Guarded([&] {
    // The chip takes whole 8-byte rows: the rows the data only partly covers are read first.
    const uint32_t first = address & ~(kRowBytes - 1);
    // With address 0x05 and length 6, first is 0, end is 11 and last is 8: both rows are read, the
    // data lands at offsets 5 to 10 of the 16 bytes, and rows 0 and 8 are written.
    const uint32_t end = uint32_t{address} + length;
    const uint32_t last = (end - 1) & ~(kRowBytes - 1);
    std::vector<uint8_t> rows(last - first + kRowBytes);
    if (address != first) ReadBlock(static_cast<uint16_t>(first), kRowBytes, rows.data());
    // When the data lies inside one row, the read above may already have fetched it: address 0x02
    // with length 3 reads row 0 only once.
    if (end % kRowBytes != 0 && (last != first || address == first)) {
      ReadBlock(static_cast<uint16_t>(last), kRowBytes, rows.data() + (last - first));
    }
    std::memcpy(rows.data() + (address - first), data, length);
    for (uint32_t row = first; row <= last; row += kRowBytes) {
      ScratchpadWrite(static_cast<uint16_t>(row), kRowBytes, rows.data() + (row - first));
    }
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS2431::ChangeRegisterRow(uint32_t byte, uint8_t value) {
  return Guarded([&] {
    uint8_t row[kRowBytes];
    ReadBlock(values_.pageRegisterBase, kRowBytes, row);
    row[byte] = value;
    ScratchpadWrite(values_.pageRegisterBase, kRowBytes, row);
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS2431::SetMemPageRegister(uint8_t page, uint8_t value) {
  if (page >= values_.pageRegisterCount) return RC_ONEWIRE_INDEX_ERROR;
  return ChangeRegisterRow(page, value);
}

uint32_t OWSl_DS2431::LockMemPageRegister() {
  // The lock register shares the row of the page registers: 0x0084 - 0x0080 gives byte 4, just
  // past pages 0 to 3.
  return ChangeRegisterRow(values_.lockRegister - values_.pageRegisterBase, kLockCode);
}

// ---- the chunked writers ----

uint32_t OWSlaveChunked::WriteMem(uint16_t address, uint32_t length, const uint8_t *data) {
  if (length == 0) return RC_SUCCESS;
  if (OutOfRange(address, length)) return RC_ONEWIRE_ADDRESS_ERROR;
  return Guarded([&] {
    for (uint32_t done = 0; done < length; done += values_.scratchpadSize) {
      // From address 0, 40 bytes go as 32 at 0x0000 and 8 at 0x0020. A failure ends the loop, and
      // chunks copied before it stay written.
      const uint32_t chunk = std::min(values_.scratchpadSize, length - done);
      ScratchpadWrite(static_cast<uint16_t>(address + done), chunk, data + done);
    }
    return RC_SUCCESS;
  });
}

// ---- DS28E04 ----

OWSl_DS28E04::OWSl_DS28E04(TOneWireContext &context, const OWRomId &rom) : OWSlaveChunked(context, rom, kDS28E04) {}

uint32_t OWSl_DS28E04::SetMemPageRegister(uint8_t page, uint8_t value) {
  if (page >= values_.pageRegisterCount) return RC_ONEWIRE_INDEX_ERROR;
  return Guarded([&] {
    // A single register byte can be written here, so no row is read first as on the DS2431; page 3
    // lies at 0x0203.
    ScratchpadWrite(static_cast<uint16_t>(values_.pageRegisterBase + page), 1, &value);
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::LockMemPageRegister() {
  return Guarded([&] {
    const uint8_t lock = kLockCode;
    ScratchpadWrite(values_.lockRegister, 1, &lock);
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::ReadPIO(uint8_t *value) {
  return Guarded([&] {
    Select();
    bridge().WriteByte(kReadPio);
    *value = bridge().ReadByte();
    bridge().BusReset();
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::SetPIO(uint8_t value, uint32_t waitMs) {
  return Guarded([&] {
    Select();
    bridge().WriteByte(kWritePio);
    bridge().WriteByte(value);
    // The complement lets the chip detect a corrupted value: 0x01 is followed by 0xFE.
    bridge().WriteByte(static_cast<uint8_t>(~value));
    // No confirmation is read in this method, so only a bridge failure shows in the result.
    platform::Clock().SleepMilliseconds(waitMs);
    bridge().BusReset();
    return RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::PulsePIO(uint8_t value) {
  return Guarded([&] {
    Select();
    bridge().WriteByte(kPulsePio);
    bridge().WriteByte(value);
    bridge().WriteByte(static_cast<uint8_t>(~value));
    const uint8_t confirmation = bridge().ReadByte();
    bridge().BusReset();
    return confirmation == kNoConfirmation ? RC_ONEWIRE_DEVICE_ERROR : RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::ResetPIOActivityLatch() {
  return Guarded([&] {
    Select();
    bridge().WriteByte(kResetActivityLatch);
    const uint8_t confirmation = bridge().ReadByte();
    bridge().BusReset();
    return confirmation == kNoConfirmation ? RC_ONEWIRE_DEVICE_ERROR : RC_SUCCESS;
  });
}

uint32_t OWSl_DS28E04::ReadPIORegister(uint8_t reg, uint8_t *value) {
  if (reg >= std::size(kPioRegisters)) return RC_ONEWIRE_INDEX_ERROR;
  // The registers at 0x0220 to 0x0225 lie beyond lastAddress, so this relies on ReadMem making no
  // range check.
  return ReadMem(kPioRegisters[reg], 1, value);
}

uint32_t OWSl_DS28E04::WritePIORegister(uint8_t reg, uint8_t value) {
  if (reg >= std::size(kPioRegisters)) return RC_ONEWIRE_INDEX_ERROR;
  const uint16_t address = kPioRegisters[reg];
  return Guarded([&] {
    Select();
    bridge().WriteByte(kWriteRegister);
    bridge().WriteByte(static_cast<uint8_t>(address & 0xFF));
    bridge().WriteByte(static_cast<uint8_t>(address >> 8));
    bridge().WriteByte(value);
    bridge().BusReset();
    uint8_t back = 0;
    // The register is written directly, without the scratchpad's verification, so the value is
    // read back and compared here.
    ReadBlock(address, 1, &back);
    return back == value ? RC_SUCCESS : RC_ONEWIRE_DEVICE_ERROR;
  });
}

// ---- DS2423 ----

OWSl_DS2423::OWSl_DS2423(TOneWireContext &context, const OWRomId &rom) : OWSlaveChunked(context, rom, kDS2423) {}

std::unique_ptr<OWSlave> MakeOneWireSlave(TOneWireContext &context, const OWRomId &rom) {
  switch (rom[0]) {
    case OWSl_DS2431::kFamily: return std::make_unique<OWSl_DS2431>(context, rom);
    case OWSl_DS28E04::kFamily: return std::make_unique<OWSl_DS28E04>(context, rom);
    case OWSl_DS2423::kFamily: return std::make_unique<OWSl_DS2423>(context, rom);
    default: return nullptr;
  }
}

}  // namespace qpcam
