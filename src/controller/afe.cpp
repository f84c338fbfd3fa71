/*
 * Programs two kinds of analogue front end over I2C. A setter checks its range, returns early if
 * its cache already holds the value, and otherwise goes through WriteRegister to WriteWord, which
 * packs register and value into one word and sends it to the FPGA. The two classes differ in the
 * word register they pass and in their start-up values. Caches are updated after a successful
 * write, so a failed value is sent again when it is next asked for. WriteRegister itself bypasses
 * the caches: a direct call leaves them unchanged.
 */
#include "controller/afe.h"

#include "controller/micro_i2c.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kPuvoWordRegister = 200;
constexpr uint8_t kVimboWordRegister = 210;
// A value has 11 bits: shifted up by five, 2047 becomes 65504, which still fits the 16-bit word.
constexpr uint32_t kValueLimit = 2048;

constexpr uint32_t kControlRegister = 0;
constexpr uint32_t kGainRegister = 1;
constexpr uint32_t kClampRegister = 2;
constexpr uint32_t kModeRegister = 3;
constexpr uint32_t kFirstChannelRegister = 4;
constexpr uint32_t kChannels = 4;
constexpr uint32_t kControlValue = 128;

// The value is checked before the interface, so an oversized value answers RC_P2_INVALID even
// without one. A null interface answers as a failed transfer, which keeps the setters from
// caching.
uint32_t WriteWord(TI2CInterface *i2c, uint8_t wordRegister, uint32_t reg, uint32_t value) {
  if (value >= kValueLimit) return RC_P2_INVALID;
  if (!i2c) return RC_I2C_TRANSFER_ERROR;
  const uint16_t word = AFERegisterWord(reg, value);
  // The high byte goes first. Gain 124 in register 1 makes the word 0x41F0, so the Puvo block is
  // 200, 65, 240.
  const uint8_t block[3] = {wordRegister, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
  return i2c->BurstWrite(kFpgaRegisterFile, 3, block);
}

}  // namespace

uint16_t AFERegisterWord(uint32_t reg, uint32_t value) {
  // The register number lands in bits 1 to 3 and the value in bits 5 to 15; bits 0 and 4 stay
  // clear for registers 0 to 7. For register 1 and value 124 this is 3968 + 2 = 3970, or 0x0F82.
  const uint32_t x = (value * 32 + reg * 2) & 0xFFFF;
  uint16_t reversed = 0;
  // Mirrors the word: bit 1 moves to bit 14 and bit 7 to bit 8, turning 0x0F82 into 0x41F0.
  for (int bit = 0; bit < 16; ++bit)
    if (x & (1u << bit)) reversed = static_cast<uint16_t>(reversed | (1u << (15 - bit)));
  return reversed;
}

uint32_t AFEPuvo285::WriteRegister(uint32_t reg, uint32_t value) {
  return WriteWord(i2c_, kPuvoWordRegister, reg, value);
}

// Each step runs if the one before succeeded. Control and mode are written on every run that
// reaches them, while gain, clamp and channel gains pass through the caches, so a repeat with
// unchanged values sends just those two registers.
uint32_t AFEPuvo285::Initialise() {
  uint32_t status = WriteRegister(kControlRegister, kControlValue);
  if (status == RC_SUCCESS) status = SetGain(124);
  if (status == RC_SUCCESS) status = SetClampLevel(125);
  if (status == RC_SUCCESS) status = WriteRegister(kModeRegister, 8);
  if (status == RC_SUCCESS) status = SetChannelGains(31);
  return status;
}

uint32_t AFEPuvo285::SetGain(uint32_t value) {
  if (value > 1023) return RC_P1_INVALID;
  if (value == gain_) return RC_SUCCESS;
  const uint32_t status = WriteRegister(kGainRegister, value);
  if (status == RC_SUCCESS) gain_ = value;
  return status;
}

// One cache stands for all four registers and is set after the last is acknowledged. If the third
// write fails, the first two already hold the new value, and a repeat of the call writes all four
// again.
uint32_t AFEPuvo285::SetChannelGains(uint32_t value) {
  if (value > 63) return RC_P1_INVALID;
  if (value == channelGain_) return RC_SUCCESS;
  for (uint32_t i = 0; i < kChannels; ++i) {
    const uint32_t status = WriteRegister(kFirstChannelRegister + i, value);
    if (status != RC_SUCCESS) return status;
  }
  channelGain_ = value;
  return RC_SUCCESS;
}

uint32_t AFEPuvo285::SetClampLevel(uint32_t value) {
  if (value > 255) return RC_P1_INVALID;
  if (value == clampLevel_) return RC_SUCCESS;
  const uint32_t status = WriteRegister(kClampRegister, value);
  if (status == RC_SUCCESS) clampLevel_ = value;
  return status;
}

uint32_t AFEVimbo::WriteRegister(uint32_t reg, uint32_t value) {
  return WriteWord(i2c_, kVimboWordRegister, reg, value);
}

// Has the same order as AFEPuvo285's, with the cache tests for gain and clamp written out. A
// failure returns at once; the values cached up to then are kept, so the next run skips them.
uint32_t AFEVimbo::Initialise() {
  uint32_t status = WriteRegister(kControlRegister, kControlValue);
  if (status != RC_SUCCESS) return status;
  if (gain_ != 77) {
    status = WriteRegister(kGainRegister, 77);
    if (status != RC_SUCCESS) return status;
    gain_ = 77;
  }
  if (clampLevel_ != 255) {
    status = WriteRegister(kClampRegister, 255);
    if (status != RC_SUCCESS) return status;
    clampLevel_ = 255;
  }
  status = WriteRegister(kModeRegister, 0);
  if (status != RC_SUCCESS) return status;
  return SetChannelGains(31);
}

uint32_t AFEVimbo::SetGain(uint32_t value) {
  if (value > 1023) return RC_P1_INVALID;
  if (value == gain_) return RC_SUCCESS;
  const uint32_t status = WriteRegister(kGainRegister, value);
  if (status == RC_SUCCESS) gain_ = value;
  return status;
}

// The cache starts at 256, above the accepted range, so the first call writes even the top value
// 255.
uint32_t AFEVimbo::SetClampLevel(uint32_t value) {
  if (value > 255) return RC_P1_INVALID;
  if (value == clampLevel_) return RC_SUCCESS;
  const uint32_t status = WriteRegister(kClampRegister, value);
  if (status == RC_SUCCESS) clampLevel_ = value;
  return status;
}

// The cache starts at 64, just outside the range, so the first call writes all four registers. It
// changes after the fourth success, which makes a failed call repeatable with the same value.
uint32_t AFEVimbo::SetChannelGains(uint32_t value) {
  if (value > 63) return RC_P1_INVALID;
  if (value == channelGain_) return RC_SUCCESS;
  for (uint32_t i = 0; i < kChannels; ++i) {
    const uint32_t status = WriteRegister(kFirstChannelRegister + i, value);
    if (status != RC_SUCCESS) return status;
  }
  channelGain_ = value;
  return RC_SUCCESS;
}

}  // namespace qpcam
