// The read-out chain's register writers: CDS timing, pre-amp gain selection bits, reference and
// pre-amp offsets, gain dividers, the voltage DACs and the ADC start-up, computed from the camera
// state record and the head's calibration tables and written to the FPGA register file (device
// 112) and the head's DACs (devices 12 and 13). Also the analogue tables the head description hands
// over. Every index that comes from the head's tables is checked against its table; one outside it
// writes nothing.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "head/head_controller.h"
#include "head/hs_speed_tables.h"
#include "head/pre_amp_gain_list.h"
#include "head/pre_amp_gain_pairs.h"
#include "patterns/pattern_set.h"
#include "platform/clock.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// The register writes below address this device, while the three-byte DAC blocks go to the other
// two.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kVoltageDac = 13;
constexpr uint8_t kReferenceDac = 12;

constexpr uint8_t kRegReadoutOption43 = 43;
constexpr uint8_t kRegReadoutOption44 = 44;
constexpr uint8_t kRegPreAmpBits55 = 55;
constexpr uint8_t kRegPreAmpBits56 = 56;
constexpr uint8_t kRegPreAmpBits57 = 57;
constexpr uint8_t kRegPreAmpBits58 = 58;
constexpr uint8_t kRegStatus = 128;
constexpr uint8_t kRegAdcStart = 135;
constexpr uint8_t kRegReadoutByte = 138;
constexpr uint8_t kRegOffset = 139;
constexpr uint8_t kRegCdsByte = 140;
constexpr uint8_t kRegSecondOffset = 148;
constexpr uint8_t kRegCdsLow = 155;
constexpr uint8_t kRegCdsHigh = 156;
constexpr uint8_t kRegDividerLow = 157;
constexpr uint8_t kRegDividerHigh = 158;
// SetCDSSamples also uses 160 and 161 as a pair, high byte and low byte, so these two registers
// are shared between the CDS and divider writers and the order of those calls matters.
constexpr uint8_t kRegCdsLow2 = 159;
constexpr uint8_t kRegCdsHigh2 = 160;
constexpr uint8_t kRegDividerLow2 = 161;
constexpr uint8_t kRegDividerHigh2 = 162;
constexpr uint8_t kRegAmpSelect = 250;

constexpr uint8_t kCalibrationDone = 0x80;
constexpr uint8_t kTestPatternRestart = 0x08;
// Together these bound the calibration wait in CheckHeadVersion: 100 polls with 100 ms between
// them give up after about 10 seconds.
constexpr uint32_t kCalibrationPolls = 100;
constexpr uint32_t kCalibrationPollMs = 100;
constexpr uint32_t kAdcSettleMs = 200;

// The read-out value tables that the voltage DAC reads: the conventional amplifier's, the EM one's.
constexpr uint32_t kConventionalVoltageTable = 5;
constexpr uint32_t kEMVoltageTable = 0;

constexpr bool In(uint32_t id, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == id) return true;
  return false;
}
// These products keep their CDS words in the 16-entry table and their dividers in the 64-entry
// one; other products use cdsSettings and pagDividers. The adjusters and
// SetAnalogCalibrationTables must agree on this list, or one would fill a table the other does not
// read.
bool Extended16BitProducts(uint32_t id) { return In(id, {17, 18, 21, 22, 26}); }
// For these products the divider and offset tables are indexed by the pair list's entry for speed
// and gain, not by arithmetic on the two indices. The list overlaps the one above but differs from
// it: 13 and 14 appear just here, 22 just there.
bool PairIndexProducts(uint32_t id) { return In(id, {13, 14, 17, 18, 21, 26}); }

// The current entry of the merged speed list.
struct TCurrentSpeed {
  // The defaults stand for no speed. CheckHeadVersion ignores a failed lookup and relies on them:
  // channel -1 and 0 MHz match none of its channel or fast-speed tests.
  int32_t index = -1;
  float mhz = 0.0f;
  int32_t channel = -1;
};

// Fills the speed from the merged list and returns false, leaving the argument untouched, when the
// index is negative or past the list. The count is capped at 64 so that a larger NumberHSSpeeds
// cannot carry the index beyond that many table entries.
bool CurrentSpeed(const TCameraState &state, TCurrentSpeed &speed) {
  const int32_t count = static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, 64));
  if (state.HSSpeedIndex < 0 || state.HSSpeedIndex >= count) return false;
  speed.index = state.HSSpeedIndex;
  speed.mhz = state.HSSpeedTable[speed.index];
  speed.channel = state.HSSpeedChannel[speed.index];
  return true;
}

bool ValidChannel(int32_t channel) { return channel >= 0 && channel < static_cast<int32_t>(kNumberADChannelRecords); }

// One value of a channel's read-out value table at [pre-amp gain][speed position].
bool GainTableValue(const TCameraState &state, int32_t channel, uint32_t table, int32_t gain, int32_t position,
                    int32_t &value) {
  // The bounds are checked before the lookup, and value keeps what the caller put there when one
  // of them fails. Table, gain and position may therefore come straight from head data.
  if (!ValidChannel(channel) || table >= kNumberGainTables || gain < 0 ||
      gain >= static_cast<int32_t>(kGainTablePreAmpGains) || position < 0 ||
      position >= static_cast<int32_t>(kGainTableSpeeds))
    return false;
  value = state.ADChannels[channel].GainTables[table][gain][position];
  return true;
}

// A DAC command block [command, high, low].
uint32_t WriteDacBlock(Micro &micro, uint8_t device, uint8_t command, uint8_t high, uint8_t low) {
  const uint8_t block[3] = {command, high, low};
  return micro.I2CBurstWrite(device, 3, block);
}

}  // namespace

// Position is the current speed's place within its own channel's speeds, and count is the number
// of speeds that channel has. Both are zeroed first, so a caller that ignores the result reads 0
// when no speed is current.
bool Micro::CurrentChannelSpeedPosition(TCameraState &state, int32_t &position, int32_t &count) const {
  position = 0;
  count = 0;
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return false;
  return ChannelSpeedPosition(state, speed.channel, speed.index, position, count);
}

// Stores the table, then programs the entry of the current speed. Which entry is used and which
// registers receive it depend on the product; the table is kept even when no speed is current and
// nothing is written.
void Micro::SetRegisterBits(const uint8_t (&bits)[16], TCameraState &state) {
  std::memcpy(registerBits, bits, sizeof registerBits);
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return;
  const uint32_t id = GetProductID();
  // The entry's two low bits move to bits 6 and 7, and higher bits fall off in the cast: 3 gives
  // 192, while 4 gives 256 and so 0.
  const auto entry = [&](int32_t i) { return static_cast<uint8_t>(registerBits[i] * 64); };
  // The speed list can hold 64 entries but this table has 16, so a speed index from 16 upwards
  // must not be used to read it.
  const bool indexInTable = speed.index < 16;
  if (id == 13 || id == 15) {
    if (indexInTable) I2CWrite(kFpga, kRegReadoutByte, entry(speed.index));
  } else if (Extended16BitProducts(id)) {
    if (indexInTable) {
      I2CWrite(kFpga, kRegReadoutByte, entry(speed.index));
      I2CWrite(kFpga, kRegCdsByte, entry(speed.index));
    }
  } else if (id == 14) {
    WriteProductID14Settings(bits, state);
  } else if (state.HeadConfigurationWord) {
    // Speed classes by MHz, compared as the single-precision speeds they are.
    const float f = speed.mhz;
    // The class replaces the speed index as the table position: 0.1 MHz takes entry 0, 1 MHz entry
    // 1, 3 MHz entry 2 and 5 MHz entry 3. The limits sit slightly above the nominal speeds to
    // allow for rounding.
    const int32_t c = f < 0.101f ? 0 : f < 1.01f ? 1 : f < 3.01f ? 2 : 3;
    // With the test pattern on, the register is left alone, because CheckHeadVersion puts its own
    // value 24 there. The entry is a multiple of 64, so adding 40 never carries into its bits: an
    // entry of 3 gives 192 + 40 = 232.
    if (!state.TestPattern) I2CWrite(kFpga, kRegReadoutByte, static_cast<uint8_t>(entry(c) + 40));
  } else if (speed.channel == 1) {
    const float f = speed.mhz;
    const int32_t c = (f > 0.99f && f < 1.01f) ? 1 : 2;
    if (!state.TestPattern) I2CWrite(kFpga, kRegReadoutByte, static_cast<uint8_t>(entry(c) | 40));
  }
}

// Channel 0 takes its value from the bit table, and another channel gets 255. The amplifier select
// is written before the read-out byte, and a channel 0 speed outside the table returns before
// either write.
void Micro::WriteProductID14Settings(const uint8_t (&bits)[16], TCameraState &state) {
  if (GetProductID() != 14) return;
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return;
  uint8_t value = 255;
  if (speed.channel == 0) {
    if (speed.index >= 16) return;
    value = static_cast<uint8_t>(bits[speed.index] * 64);
  }
  const uint32_t channel = static_cast<uint32_t>(speed.channel);
  // The select register is written just when the channel changes. The cache is updated after a
  // successful write, so a failed one is tried again on the next call.
  if (channel != regAmpSelectCache &&
      I2CWrite(kFpga, kRegAmpSelect, speed.channel != 0 ? 3 : 0) == RC_SUCCESS) {
    regAmpSelectCache = channel;
  }
  I2CWrite(kFpga, kRegReadoutByte, value);
}

// Keeps up to four offsets and writes the one for the current speed class. Entries beyond the
// shorter of the span and the speed count keep their earlier values, so a short span does not
// clear the rest.
void Micro::SetReferenceOffset(std::span<const uint8_t> offsets, TCameraState &state) {
  const size_t n = std::min<size_t>({offsets.size(), state.NumberHSSpeeds, 4});
  for (size_t i = 0; i < n; ++i) referenceOffsets[i] = offsets[i];
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return;
  const float f = speed.mhz;
  // Entry 2 is the default for speeds from 1.01 MHz up. Entry 3 needs a head configuration word as
  // well: at 5 MHz such a head takes entry 3, one without the word takes entry 2.
  uint8_t value = referenceOffsets[2];
  if (f < 0.101f) value = referenceOffsets[0];
  else if (f < 1.01f) value = referenceOffsets[1];
  else if (state.HeadConfigurationWord && f >= 3.01f) value = referenceOffsets[3];
  I2CWrite(kFpga, kRegOffset, value);
}

// Keeps both forms of the sample settings, bytes and 16-bit words, and writes the form and
// registers that the head and FPGA versions call for. Heads up to version 13 return before
// anything is stored.
void Micro::SetCDSSamples(const uint8_t (&bytes)[4], TCameraState &state, const uint16_t (&words)[4]) {
  if (state.HeadVersion <= 13) return;
  std::memcpy(cdsSampleBytes, bytes, sizeof cdsSampleBytes);
  std::memcpy(cdsSampleWords, words, sizeof cdsSampleWords);
  TCurrentSpeed speed;
  // Both tables have four entries, so a fifth or later speed leaves the registers as they were.
  if (!CurrentSpeed(state, speed) || speed.index >= 4) return;
  const int32_t i = speed.index;
  if (!state.HeadConfigurationWord) {
    I2CWrite(kFpga, kRegCdsByte, cdsSampleBytes[i]);
    return;
  }
  // The version is read before it is compared, since it decides between register 140 and the pair
  // 160 and 161.
  ReadFPGAVersion();
  if (GetFPGAVersion() < 21) {
    I2CWrite(kFpga, kRegCdsByte, cdsSampleBytes[i]);
  } else if (state.HeadVersion < 16) {
    I2CWrite(kFpga, kRegDividerLow2, cdsSampleBytes[i]);
    // This head gets an 8-bit value through the 16-bit pair, so the high half is cleared;
    // otherwise a high byte from an earlier write would stay and enlarge the value.
    I2CWrite(kFpga, kRegCdsHigh2, 0);
  } else {
    // A word of 0x0123 goes out as 0x23 to register 161 and 0x01 to register 160.
    I2CWrite(kFpga, kRegDividerLow2, static_cast<uint8_t>(cdsSampleWords[i] & 0xFF));
    I2CWrite(kFpga, kRegCdsHigh2, static_cast<uint8_t>(cdsSampleWords[i] >> 8));
  }
}

// Turns the chosen pre-amp gain into select bits. One product group takes a two-bit mode from the
// gain list and sends it to two register pairs; the others derive their two values from the gain
// index.
void Micro::WritePreAmpGainBits(TCameraState &state) {
  const uint32_t id = GetProductID();
  if (products::IsProductIDIn17_18_22_26(id)) {
    // A negative offset index is raised to 0 before the unsigned cast, which would otherwise turn
    // it into a huge slot number.
    const uint32_t slot = static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(state.PreAmpGainOffsetIndex)));
    const uint8_t m = preAmpGainList() ? preAmpGainList()->GetPreAmpGainModeBits(slot) : 0;
    // Mode 2 splits into high 1 and low 0, so registers 55 and 56 receive 1 while 58 and 57
    // receive 0. Without a gain list the mode is 0 and all four registers are cleared.
    const uint8_t high = (m >> 1) & 1, low = m & 1;
    I2CWrite(kFpga, kRegPreAmpBits55, high);
    I2CWrite(kFpga, kRegPreAmpBits58, low);
    I2CWrite(kFpga, kRegPreAmpBits56, high);
    I2CWrite(kFpga, kRegPreAmpBits57, low);
    return;
  }
  // When the three gains are equal there is nothing to select, and the registers keep their
  // values.
  if (state.PreAmpGains[0] == state.PreAmpGains[1] && state.PreAmpGains[1] == state.PreAmpGains[2]) return;
  // Gain index 0 gives the pair 1 and 1, index 1 gives 2 and 1, and index 2 gives 2 and 2. Any
  // other index is treated like 0.
  uint8_t first = 1, second = 1;
  if (state.PreAmpGainIndex == 1) first = 2;
  if (state.PreAmpGainIndex == 2) first = second = 2;
  I2CWrite(kFpga, kRegPreAmpBits55, first);
  I2CWrite(kFpga, kRegPreAmpBits58, second);
}

// Writes the two read-out option bits for the current speed. Without a head configuration word
// they depend on the speed alone; with one they are bits 0 and 1 of a single filter word of the
// channel.
void Micro::WriteReadoutTableI2C(TCameraState &state) {
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return;
  if (!state.HeadConfigurationWord) {
    // Both options are cleared first and option 44 is set again for a speed near 1 MHz, so no
    // setting from a previous speed survives.
    I2CWrite(kFpga, kRegReadoutOption43, 0);
    I2CWrite(kFpga, kRegReadoutOption44, 0);
    if (speed.mhz > 0.99f && speed.mhz < 1.01f) I2CWrite(kFpga, kRegReadoutOption44, 1);
    return;
  }
  if (state.HeadVersion < 2 || !ValidChannel(speed.channel)) return;
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  // The channel's words are laid out as n entries for amplifier 0, followed by those for the other
  // amplifier. With three speeds, position 1 on the second amplifier reads word 3 + 1 = 4.
  const int32_t position = (state.OutputAmplifier ? n : 0) + k;
  const auto &words = state.ADChannels[speed.channel].FilterFields;
  // A position past the end of the field reads as 0, which clears both options instead of leaving
  // the old ones.
  const uint32_t w = position < static_cast<int32_t>(std::size(words)) ? words[position] : 0;
  I2CWrite(kFpga, kRegReadoutOption43, static_cast<uint8_t>(w & 1));
  I2CWrite(kFpga, kRegReadoutOption44, static_cast<uint8_t>((w >> 1) & 1));
}

// Unlike WriteReadoutTableI2C, this takes bit 0 of two different words: the one at the speed's
// position for register 43, and the one n entries further on for register 44. The output amplifier
// plays no part here.
void Micro::WriteReadoutTableCommand(TCameraState &state) {
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed) || !ValidChannel(speed.channel)) return;
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  const auto &words = state.ADChannels[speed.channel].FilterFields;
  const auto word = [&](int32_t i) { return i >= 0 && i < static_cast<int32_t>(std::size(words)) ? words[i] : 0u; };
  I2CWrite(kFpga, kRegReadoutOption43, static_cast<uint8_t>(word(k) & 1));
  I2CWrite(kFpga, kRegReadoutOption44, static_cast<uint8_t>(word(n + k) & 1));
}

// Copies the caller's words into the product's table and writes the current speed's word. The
// caller must supply 16 words for products 17 and 18, and 4 for the others, because that many are
// read whatever the speed count.
void Micro::AdjustCDSSamples(const uint16_t *words, TCameraState &state) {
  if (!words) return;
  const uint32_t id = GetProductID();
  const bool wide = products::IsProductID17or18(id);
  const size_t n = wide ? 16 : 4;
  uint16_t *table = Extended16BitProducts(id) ? cdsSettings16 : cdsSettings;
  const size_t size = Extended16BitProducts(id) ? std::size(cdsSettings16) : std::size(cdsSettings);
  std::copy(words, words + std::min(n, size), table);
  TCurrentSpeed speed;
  // The limit is the number of words just copied, not the table size. A product using the 16-entry
  // table but given 4 words must not write an older entry from the rest of it.
  if (state.HeadVersion < 15 || !CurrentSpeed(state, speed) || speed.index >= static_cast<int32_t>(std::min(n, size)))
    return;
  const uint16_t w = table[speed.index];
  I2CWrite(kFpga, kRegCdsLow, static_cast<uint8_t>(w & 0xFF));
  I2CWrite(kFpga, kRegCdsHigh, static_cast<uint8_t>(w >> 8));
  // Products 17 and 18 get the same word in a second register pair, so both pairs must be kept
  // equal.
  if (wide) {
    I2CWrite(kFpga, kRegCdsLow2, static_cast<uint8_t>(w & 0xFF));
    I2CWrite(kFpga, kRegCdsHigh2, static_cast<uint8_t>(w >> 8));
  }
}

// Works like AdjustCDSSamples for the divider words, with 64 words read for products 17 and 18 and
// 16 for the others. The index rule differs by product, and an index outside the copied words
// writes nothing.
void Micro::AdjustPAGDivider(const uint16_t *words, TCameraState &state) {
  if (!words) return;
  const uint32_t id = GetProductID();
  const bool wide = products::IsProductID17or18(id);
  const size_t n = wide ? 64 : 16;
  uint16_t *table = Extended16BitProducts(id) ? pagDividers64 : pagDividers;
  const size_t size = Extended16BitProducts(id) ? std::size(pagDividers64) : std::size(pagDividers);
  std::copy(words, words + std::min(n, size), table);
  TCurrentSpeed speed;
  if (state.HeadVersion < 15 || !CurrentSpeed(state, speed)) return;
  int32_t i = speed.index;
  // Without a pair list the index is -1, which the range check below turns into no write.
  if (PairIndexProducts(id)) {
    i = preAmpGainPairs_ ? preAmpGainPairs_->FindPreAmpGainIndex(speed.index, static_cast<int32_t>(state.PreAmpGainSetting))
                         : -1;
  } else if (id == 22 && headVersion >= 41) {
    // The bit depth picks one of the entries within a speed's group of four: at speed 2, 18 bits
    // give 18 % 16 / 2 = 1 and so entry 1 + 8 = 9, while 16 bits give entry 8.
    i = static_cast<int32_t>(state.BitsPerPixel % 16) / 2 + 4 * speed.index;
  }
  if (i < 0 || i >= static_cast<int32_t>(std::min(n, size))) return;
  const uint16_t w = table[i];
  I2CWrite(kFpga, kRegDividerLow, static_cast<uint8_t>(w & 0xFF));
  I2CWrite(kFpga, kRegDividerHigh, static_cast<uint8_t>(w >> 8));
  if (wide) {
    I2CWrite(kFpga, kRegDividerLow2, static_cast<uint8_t>(w & 0xFF));
    I2CWrite(kFpga, kRegDividerHigh2, static_cast<uint8_t>(w >> 8));
  }
}

// Finds the offset table entry for the current speed and gain, or -1 when there is none. The first
// two cases match AdjustPAGDivider and must change with it; the last one differs, since it also
// counts the gain.
int32_t Micro::GetPAGTableIndex(const TCameraState &state) const {
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return -1;
  const uint32_t id = GetProductID();
  if (PairIndexProducts(id))
    return preAmpGainPairs_ ? preAmpGainPairs_->FindPreAmpGainIndex(speed.index, static_cast<int32_t>(state.PreAmpGainSetting))
                            : -1;
  if (id == 22 && headVersion >= 41) return static_cast<int32_t>(state.BitsPerPixel % 16) / 2 + 4 * speed.index;
  // Four gains are stored per speed, so gain 2 at speed 3 is entry 2 + 12 = 14. The result is not
  // limited here; the callers check it against their tables.
  return static_cast<int32_t>(state.PreAmpGainIndex) + 4 * speed.index;
}

// Index into the 64-entry digital offset tables. Products 17, 18 and 26 use the gain offset index
// in groups of four per speed, and the rest share GetPAGTableIndex.
int32_t Micro::GetDigitalPAGOffsetIndex(const TCameraState &state) const {
  const uint32_t id = GetProductID();
  int32_t index = -1;
  if (products::IsProductID17or18or26(id)) {
    TCurrentSpeed speed;
    if (!CurrentSpeed(state, speed)) return -1;
    index = static_cast<int32_t>(state.PreAmpGainOffsetIndex) + 4 * speed.index;
  } else {
    index = GetPAGTableIndex(state);
  }
  // For product 22 with a newer head, the second half of the table belongs to output amplifier 1:
  // entry 9 becomes 41. The test for a non-negative index keeps -1 from turning into the
  // valid-looking 31.
  if (index >= 0 && id == 22 && headVersion >= 41 && state.OutputAmplifier == 1) index += 32;
  return index;
}

// The table is stored for every head version, but the register is written for version 15 and
// later. AdjustBinPAGOffset does the same with its own table and writes the same register, so the
// later of the two calls decides its value.
void Micro::AdjustPAGOffset(const uint8_t (&offsets)[16], TCameraState &state) {
  std::memcpy(pagOffsets, offsets, sizeof pagOffsets);
  if (state.HeadVersion < 15) return;
  const int32_t i = GetPAGTableIndex(state);
  if (i >= 0 && i < 16) I2CWrite(kFpga, kRegOffset, pagOffsets[i]);
}

void Micro::AdjustBinPAGOffset(const uint8_t (&offsets)[16], TCameraState &state) {
  std::memcpy(binnedPagOffsets, offsets, sizeof binnedPagOffsets);
  if (state.HeadVersion < 15) return;
  const int32_t i = GetPAGTableIndex(state);
  if (i >= 0 && i < 16) I2CWrite(kFpga, kRegOffset, binnedPagOffsets[i]);
}

// Sends the 16-bit value as one burst, low byte first, and repeats it to a second register for
// products 17 and 18. The second burst is sent even if the first failed, and the first error is
// the one returned.
uint32_t Micro::WriteDigitalPAGOffset(uint16_t value) {
  const uint8_t low = static_cast<uint8_t>(value & 0xFF), high = static_cast<uint8_t>(value >> 8);
  const uint8_t first[3] = {kRegOffset, low, high};
  uint32_t status = I2CBurstWrite(kFpga, 3, first);
  if (IsProductID17or18()) {
    const uint8_t second[3] = {kRegSecondOffset, low, high};
    const uint32_t again = I2CBurstWrite(kFpga, 3, second);
    if (status == RC_SUCCESS) status = again;
  }
  return status;
}

// The table must hold 64 entries. Signed offsets keep their bit pattern in the unsigned word, so
// -1 is sent as 65535.
void Micro::AdjustDigitalPAGOffset(const int16_t *table, TCameraState &state) {
  if (!table || state.HeadVersion < 15) return;
  const int32_t i = GetDigitalPAGOffsetIndex(state);
  if (i < 0 || i >= 64) return;
  const uint16_t v = static_cast<uint16_t>(table[i]);
  // An unchanged value is not sent again. The cache takes a new value just after a successful
  // write, so a failed one is repeated on the next call.
  if (v == digitalOffsetCache) return;
  if (WriteDigitalPAGOffset(v) == RC_SUCCESS) digitalOffsetCache = v;
}

// For products 5, 12 and 15, looks up the voltage for the channel, amplifier, gain and speed and
// sends it with the fixed and state-supplied DAC words. Without a table entry none of the DACs is
// touched, which keeps the set consistent.
void Micro::WriteVoltageDACs(TCameraState &state) {
  const uint32_t id = GetProductID();
  if (id != 5 && id != 12 && id != 15) return;
  TCurrentSpeed speed;
  if (!CurrentSpeed(state, speed)) return;
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  // Heads before version 5 use gain row 0 whatever gain is selected.
  const int32_t g = state.HeadVersion < 5 ? 0 : static_cast<int32_t>(state.PreAmpGainIndex);
  int32_t v = 0;
  if (!GainTableValue(state, speed.channel, state.OutputAmplifier ? kConventionalVoltageTable : kEMVoltageTable, g, k,
                      v)) {
    LOG_WARN("Micro::WriteVoltageDACs - no voltage table entry for channel %d, gain %d, speed %d", speed.channel, g, k);
    return;
  }
  const uint32_t word = static_cast<uint32_t>(v);
  // The DAC word has 12 bits. The upper four share their byte with the added 32, so 0x0ABC is sent
  // as 0x2A and 0xBC, and higher bits of the table value are dropped.
  WriteDacBlock(*this, kVoltageDac, 1, static_cast<uint8_t>(((word >> 8) & 15) | 32), static_cast<uint8_t>(word & 0xFF));
  WriteDacBlock(*this, kVoltageDac, 2, 32, 0);
  WriteDacBlock(*this, kVoltageDac, 4, 47, 255);
  const uint32_t dac12 = state.VoltageDACs[2];
  WriteDacBlock(*this, kReferenceDac, 4, static_cast<uint8_t>((dac12 >> 8) & 0xFF), static_cast<uint8_t>(dac12 & 0xFF));
  SetTemperatureOffsetDAC(state.VoltageDACs[3]);
}

uint32_t Micro::SetTemperatureOffsetDAC(uint32_t word) {
  return WriteDacBlock(*this, kVoltageDac, 8, static_cast<uint8_t>((word >> 8) & 0xFF), static_cast<uint8_t>(word & 0xFF));
}

// Takes the state's settings into the camera's pattern set, compiles it and downloads the result.
// A head without an FPGA counts as success, as does a camera with no pattern set.
uint32_t Micro::RecompileTimingPattern(TCameraState &state) {
  if (!fpgaHead) return RC_SUCCESS;
  // The register is cleared before the new program is downloaded and set again afterwards, also
  // when the download fails, so no path leaves it cleared.
  if (device()) device()->ClearFPGARegister35();
  uint32_t status = RC_SUCCESS;
  if (TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex))) {
    set->SetVariables(state);
    set->Compile();
    status = DownloadTimingProgram(true);
  }
  if (device()) device()->SetFPGARegister35();
  return status;
}

// Runs the converter start-up for products 5 and 12 when the test pattern, speed or horizontal
// binning has changed since the last complete run. headStartupStatus becomes 1 for heads before
// version 11, otherwise 0, and 2 if the sequence fails.
void Micro::CheckHeadVersion(TCameraState &state, uint32_t) {
  headStartupStatus = state.HeadVersion < 11 ? 1 : 0;
  const uint32_t id = GetProductID();
  if (id != 5 && id != 12) return;
  TCurrentSpeed speed;
  CurrentSpeed(state, speed);
  ReadFPGAVersion();
  const uint32_t speedIndex = static_cast<uint32_t>(state.HSSpeedIndex);
  // Slot 2 of the cache holds the speed index of the last complete run, so this write depends on a
  // speed change alone. Speeds above 4.9 MHz get 1.
  if (state.HeadConfigurationWord && GetFPGAVersion() >= 21 && speedIndex != analogueCache[2])
    I2CWrite(kFpga, kRegCdsByte, speed.mhz > 4.9f ? 1 : 0);
  const uint32_t settings[4] = {state.TestPattern, state.TestPatternReset, speedIndex, state.ImageHBin};
  if (std::equal(std::begin(settings), std::end(settings), std::begin(analogueCache))) return;

  // The sequence counts as run only when every step reached the head.
  bool complete = true;
  // The write stands before complete in the expression so that it is made even after an earlier
  // step failed; the other order would skip it through short-circuiting.
  const auto write = [&](uint8_t reg, uint8_t value) { complete = I2CWrite(kFpga, reg, value) == RC_SUCCESS && complete; };
  // The waits let the converters settle; a demo camera has none.
  const auto settle = [this](uint32_t ms) {
    if (!demoMode) platform::Clock().SleepMilliseconds(ms);
  };
  // The timing program is compiled twice: with the reset flag set before the converters are
  // started, and with it cleared once they are done.
  state.FPGAResetFlag = 1;
  complete = RecompileTimingPattern(state) == RC_SUCCESS && complete;
  write(kRegReadoutByte, 8);
  settle(kAdcSettleMs);
  if (state.TestPattern != 1) {
    // These converters report the end of their calibration in bit 7 of the status register, which
    // is polled. The others get a fixed wait and two start commands, run twice.
    if (speed.channel == 1 || (speed.channel == 0 && state.HeadConfigurationWord)) {
      write(kRegReadoutByte, 40);
      // A demo camera has no converter to calibrate.
      bool done = demoMode;
      for (uint32_t poll = 0; poll < kCalibrationPolls && !done; ++poll) {
        uint8_t status = 0;
        if (I2CRead(kFpga, kRegStatus, &status) != RC_SUCCESS) break;
        done = (status & kCalibrationDone) != 0;
        if (!done) settle(kCalibrationPollMs);
      }
      // A status that could not be read does not show a finished calibration either.
      if (!done) headStartupStatus = 2;
    } else {
      write(kRegReadoutByte, 0);
      for (int i = 0; i < 2; ++i) {
        settle(kAdcSettleMs);
        write(kRegAdcStart, 73);
        write(kRegAdcStart, 89);
      }
    }
  } else {
    if (state.TestPatternReset == 1) {
      uint8_t status = 0;
      complete = I2CRead(kFpga, kRegStatus, &status) == RC_SUCCESS && complete;
      // Bit 3 is raised and lowered again to restart the pattern, with the other status bits kept:
      // 0x80 is written as 0x88 and then as 0x80.
      write(kRegStatus, static_cast<uint8_t>(status | kTestPatternRestart));
      write(kRegStatus, static_cast<uint8_t>(status & ~kTestPatternRestart));
      state.TestPatternReset = 0;
    }
    write(kRegReadoutByte, 24);
  }
  state.FPGAResetFlag = 0;
  complete = RecompileTimingPattern(state) == RC_SUCCESS && complete;
  if (!complete) headStartupStatus = 2;
  // The settings are remembered just after a full success. After a failure the cache still
  // differs, so the next call runs the whole sequence again.
  if (complete && headStartupStatus != 2) std::copy(std::begin(settings), std::end(settings), analogueCache);
}

// Stores the tables without touching a register; they are used when a later call writes them.
// Offsets beyond the member array are ignored, and a shorter span leaves the remaining entries as
// they were.
void Micro::SetSensorFamilyTables(const uint8_t (&cdsControl)[16], std::span<const uint8_t> offsets,
                                  const uint8_t (&cdsSamples)[4], const uint16_t (&cdsSamples16)[4]) {
  std::memcpy(registerBits, cdsControl, sizeof registerBits);
  const size_t n = std::min<size_t>(offsets.size(), std::size(referenceOffsets));
  for (size_t i = 0; i < n; ++i) referenceOffsets[i] = offsets[i];
  std::memcpy(cdsSampleBytes, cdsSamples, sizeof cdsSampleBytes);
  std::memcpy(cdsSampleWords, cdsSamples16, sizeof cdsSampleWords);
}

// Copies whichever tables the head description supplies; a null pointer leaves the stored table
// alone. No register is written. The product decides how much is read, so the source arrays must
// be as long as the product's case needs.
void Micro::SetAnalogCalibrationTables(const TAnalogCalibrationTables &tables) {
  const uint32_t id = GetProductID();
  if (tables.CDSControl) std::memcpy(registerBits, tables.CDSControl, sizeof registerBits);
  if (tables.CDSSamples) {
    std::copy(tables.CDSSamples, tables.CDSSamples + 4, cdsSettings);
    std::copy(tables.CDSSamples, tables.CDSSamples + 4, cdsSettingsCopy);
  }
  if (tables.Dividers && PairIndexProducts(id)) std::copy(tables.Dividers, tables.Dividers + 16, pagDividers);
  if (tables.DigitalOffsets) std::memcpy(pagOffsets, tables.DigitalOffsets, sizeof pagOffsets);
  if (tables.BinnedDigitalOffsets) std::memcpy(binnedPagOffsets, tables.BinnedDigitalOffsets, sizeof binnedPagOffsets);
  if (!Extended16BitProducts(id)) return;
  // Extended products read 16 CDS words and 64 dividers from the same pointers that supply 4 and
  // 16 to the other tables.
  if (tables.CDSSamples) std::copy(tables.CDSSamples, tables.CDSSamples + 16, cdsSettings16);
  if (tables.Dividers) std::copy(tables.Dividers, tables.Dividers + 64, pagDividers64);
  // The position in this list is the first index of dynamicOffsetTables, so reordering it would
  // exchange the stored tables.
  const int16_t *offsetTables[4] = {tables.ExtendedOffsets, tables.ExtendedBinnedOffsets, tables.OffsetTable,
                                    tables.BinnedOffsetTable};
  for (size_t t = 0; t < 4; ++t) {
    if (!offsetTables[t]) continue;
    for (size_t i = 0; i < 64; ++i) dynamicOffsetTables[t][i] = static_cast<uint16_t>(offsetTables[t][i]);
  }
}

}  // namespace qpcam
