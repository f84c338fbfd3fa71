// The speed-dependent register tables of FPGA heads: the head's values for the current amplifier,
// horizontal speed and pre-amp gain, written to the FPGA register file (device 112), the timing
// chip (device 113) and the head's other devices. None of these writers reports a failure; a head
// without a table, or a current speed that its amplifier does not offer, keeps its registers.
#include <algorithm>
#include <cmath>

#include "controller/amplifier_speeds.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "head/hs_speed_tables.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;
constexpr uint8_t kTimingChip = 113;
constexpr uint8_t kNoiseSuppression = 114;
constexpr uint8_t kTimingChipTrigger = 255;
constexpr uint32_t kTimingChipRows = 9;
constexpr uint32_t kTimingChipSettleMs = 2;
constexpr uint8_t kSpeedRegisters[5] = {89, 90, 91, 92, 93};
constexpr uint8_t kFpgaSpeedRegisters[4] = {85, 86, 87, 88};
constexpr uint8_t kFirstSpeedWordRegister = 201;
constexpr uint8_t kBlock150 = 150;
constexpr double kSameSpeed = 2.220446e-16;

bool IsTumaZelto(uint32_t id) { return id == 17 || id == 18; }

// The number of speeds a channel offers an amplifier (0 for a channel or amplifier the head lacks).
int32_t NumberSpeeds(const TCameraState &state, int32_t channel, uint32_t amplifier) {
  if (amplifier >= state.NumberAmplifiers) return 0;
  if (!state.TumaHead) return static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, 64));
  const int32_t available = std::clamp(state.ADChannels[channel].SpeedCounts[0], 0, 16);
  int32_t n = 0;
  for (int32_t k = 0; k < available; ++k)
    if (IsHSSpeedAvailable(state, channel, amplifier, k)) ++n;
  return n;
}

// Speed idx of n that a channel offers an amplifier; index 0 is the fastest.
float Speed(const TCameraState &state, uint32_t productId, int32_t channel, uint32_t amplifier, int32_t idx,
            int32_t n) {
  if (!state.TumaHead) {
    // Heads without channel tables report whole microseconds per pixel.
    return std::floor(1.0f / state.HSSpeedTable[idx] + 0.5f);
  }
  if (IsTumaZelto(productId)) {
    uint32_t slot = 0;
    GetAmplifierTableIndex(state, amplifier, slot);
    const float *allowed = slot == 1 ? state.PatternSpeedsSlot1 : state.PatternSpeedsSlot0;
    return idx < 8 ? allowed[idx] : 0.0f;
  }
  const int32_t total = std::clamp(state.ADChannels[channel].SpeedCounts[0], 0, 16);
  const int32_t at = total - n + idx;
  return at >= 0 && at < 16 ? state.ADChannels[channel].HSSpeeds[0][at] : 0.0f;
}

// The table entry of the current amplifier, speed and gain; false when the speed is not there.
struct TTableIndex {
  uint32_t amplifier = 0;
  int32_t speed = 0;
  int32_t gain = 0;
};

}  // namespace

void GetAllAmplifierHSSpeeds(const TCameraState &state, uint32_t productId, uint32_t amplifier,
                             float (&speeds)[kAmplifierSpeedEntries], int32_t (&bitDepths)[kAmplifierSpeedEntries],
                             int32_t &count) {
  count = 0;
  std::fill(std::begin(speeds), std::end(speeds), 0.0f);
  std::fill(std::begin(bitDepths), std::end(bitDepths), 0);
  const int32_t channels = static_cast<int32_t>(std::min<uint32_t>(state.NumberADChannels, kNumberADChannelRecords));
  for (int32_t ch = 0; ch < channels; ++ch) {
    const int32_t n = NumberSpeeds(state, ch, amplifier);
    for (int32_t idx = n - 1; idx >= 0 && count < kAmplifierSpeedEntries; --idx) {
      speeds[count] = Speed(state, productId, ch, amplifier, idx, n);
      bitDepths[count] = state.TumaHead ? state.ADChannels[ch].BitDepth : 16;
      ++count;
    }
  }
  // Rising speeds; an entry moves only past a strictly greater one, so equal speeds keep their order.
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = i; j > 0 && speeds[j - 1] > speeds[j]; --j) {
      std::swap(speeds[j - 1], speeds[j]);
      std::swap(bitDepths[j - 1], bitDepths[j]);
    }
}

bool Micro::FindCurrentHSSpeedIndex(const TCameraState &state, int32_t &index) const {
  index = 0;
  const int32_t merged = static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, 64));
  if (state.HSSpeedIndex < 0 || state.HSSpeedIndex >= merged) return false;
  const double current = state.HSSpeedTable[state.HSSpeedIndex];
  float speeds[kAmplifierSpeedEntries];
  int32_t depths[kAmplifierSpeedEntries];
  int32_t count = 0;
  GetAllAmplifierHSSpeeds(state, GetProductID(), state.OutputAmplifier, speeds, depths, count);
  for (int32_t i = 0; i < count; ++i) {
    if (std::fabs(static_cast<double>(speeds[i]) - current) < kSameSpeed) {
      index = i;
      return true;
    }
  }
  return false;
}

int32_t Micro::GetSpeedTableGainIndex(const TCameraState &state, int32_t channel) const {
  if (IsProductIDIn17_18_22_26()) return static_cast<int32_t>(state.PreAmpGainOffsetIndex);
  if (IsProductIDIn13_17_18_21_26(channel)) return static_cast<int32_t>(state.PreAmpGainSetting);
  if (state.HeadVersion < 5) return 0;
  return static_cast<int32_t>(state.PreAmpGainIndex);
}

namespace {

// The entry the current settings select in tables of [2 amplifiers][8 speeds][3 gains].
bool CurrentTableIndex(const Micro &micro, const TCameraState &state, TTableIndex &at) {
  int32_t speed = 0;
  if (state.OutputAmplifier > 1 || !micro.FindCurrentHSSpeedIndex(state, speed)) return false;
  const int32_t merged = state.HSSpeedIndex;
  const int32_t channel = merged >= 0 && merged < 64 ? state.HSSpeedChannel[merged] : 0;
  at.amplifier = state.OutputAmplifier;
  at.speed = speed;
  at.gain = micro.GetSpeedTableGainIndex(state, channel);
  return at.speed >= 0 && at.speed < 8 && at.gain >= 0 && at.gain < 3;
}

}  // namespace

void Micro::WriteSpeedSettings(const TCameraState &state) {
  const TRegisterTables &tables = state.RegisterTables;
  TTableIndex at;
  if (!tables.TimingChipEnabled || !CurrentTableIndex(*this, state, at)) return;
  const uint8_t *e = tables.TimingChipShortenConfig[at.amplifier][at.speed][at.gain];
  I2CWrite(kFpga, kSpeedRegisters[4], e[4]);
  for (int i = 0; i < 4; ++i) I2CWrite(kFpga, kSpeedRegisters[i], e[i]);
  for (uint32_t row = 0; row < kTimingChipRows; ++row) {
    // The row's four bytes in the order they sit in memory, lowest first.
    const uint32_t word = tables.TimingChipRegister[at.amplifier][at.speed][at.gain][row];
    const uint8_t block[5] = {static_cast<uint8_t>(row), static_cast<uint8_t>(word & 0xFF),
                              static_cast<uint8_t>((word >> 8) & 0xFF), static_cast<uint8_t>((word >> 16) & 0xFF),
                              static_cast<uint8_t>(word >> 24)};
    I2CBurstWrite(kTimingChip, 5, block);
  }
  I2CWrite(kTimingChip, kTimingChipTrigger, 1);
  uint8_t busy = 0;
  I2CRead(kTimingChip, kTimingChipTrigger, &busy);
  if (busy & 1) DelayMilliseconds(static_cast<float>(kTimingChipSettleMs));
}

void Micro::WriteSpeedDependentFPGARegisters(const TCameraState &state) {
  const TRegisterTables &tables = state.RegisterTables;
  TTableIndex at;
  if (!tables.R2HVEnabled || !CurrentTableIndex(*this, state, at)) return;
  const uint8_t *e = tables.R2HVConfig[at.amplifier][at.speed][at.gain];
  for (int i = 0; i < 4; ++i) I2CWrite(kFpga, kFpgaSpeedRegisters[i], e[i]);
}

void Micro::WriteSpeedDependentBlock(const TCameraState &state) {
  const TRegisterTables &tables = state.RegisterTables;
  int32_t speed = 0;
  if (!tables.PreHClockEnabled || state.OutputAmplifier > 1 || !FindCurrentHSSpeedIndex(state, speed)) return;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint16_t w = tables.PreHClockConfig[state.OutputAmplifier][speed][i];
    const uint8_t block[3] = {static_cast<uint8_t>(kFirstSpeedWordRegister + i), static_cast<uint8_t>(w & 0xFF),
                              static_cast<uint8_t>(w >> 8)};
    I2CBurstWrite(kFpga, 3, block);
  }
}

void Micro::WriteAmplifierRegisterTable(const TCameraState &state) {
  if (state.HeadVersion < 41 || !state.PotsVoltagesEnabled) return;
  const uint32_t selector = state.NumberAmplifiers < 2 ? state.HighCapacity : state.OutputAmplifier;
  const auto &set = selector ? state.HighCapacityPots : state.HighSensitivityPots;
  for (const auto &entry : set)
    if (entry[0] != 0) I2CWrite(entry[0], entry[1], entry[2]);
}

void Micro::AdjustLowFreqNoiseSuppression(bool on) {
  if (GetProductID() != 26) return;
  I2CWrite(kNoiseSuppression, 93, on ? 1 : 0);
  I2CWrite(kNoiseSuppression, 255, 15);
}

void Micro::WriteBlock150(uint16_t value) {
  const uint8_t block[3] = {kBlock150, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  I2CBurstWrite(kFpga, 3, block);
}

}  // namespace qpcam
