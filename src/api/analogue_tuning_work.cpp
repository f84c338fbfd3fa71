/*
 * Changes analogue trim values in two ways. AdjustAmpRST and the two Kestel calls write to the
 * hardware at once through the controller's I2C calls, while the others only change tables in the
 * camera state. The current speed, amplifier, bit depth, binning and head version decide which
 * entry is meant, so these calls act on the read-out set at that moment. AdjustAmpRST returns its
 * transfer's status; the Kestel calls log a failed write and still return success.
 */
#include "api/analogue_tuning_work.h"

#include <cstdlib>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

constexpr uint8_t kAmpResetDevice = 64;
constexpr uint8_t kAmpResetCommand = 48;
constexpr uint8_t kFpga = 112;
constexpr uint8_t kKestelAmplifierRegister = 46;
constexpr uint8_t kKestelFilterRegisters[2] = {43, 44};
constexpr int32_t kFirstSplitTableVersion = 43;
constexpr int32_t kHighCapacityResetVersion = 42;
// The reset tables of an AD channel by bit depth and amplifier.
constexpr uint32_t kTable16 = kGainChNormal, kTable16HighCapacity = kGainChMin, kTable18 = kGainChMax;

// A table's entry, or the position code of the argument that did not give one.
template <class T>
bool Entry(const T *const *table, int32_t row, int32_t index, uint32_t code, int32_t &value, uint32_t &result) {
  // A template because the 20-bit tables hold int16_t and the others int32_t; both are widened
  // into value. The lengths are unknown here, so the caller's table must cover the row and index
  // asked for.
  if (!table || row < 0 || !table[row] || index < 0) {
    result = code;
    return false;
  }
  value = table[row][index];
  return true;
}

}  // namespace

uint32_t AdjustAmpRST(const TSettingCamera &camera, int32_t bitDepth, const TAmpResetTables &tables) {
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  const int32_t current = state.HSSpeedIndex;
  // Checked in steps, as each value indexes the next array: the current speed picks the channel,
  // and the channel picks the AD channel record.
  if (current < 0 || current >= kMaxMergedSpeeds) return RC_P1_INVALID;
  const int32_t channel = state.HSSpeedChannel[current];
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords)) return RC_P1_INVALID;
  // The channel's name begins with its bit depth.
  if (std::atoi(state.ADChannels[channel].ChannelName) != bitDepth) return RC_P1_INVALID;

  int32_t count = 0, bits = 0;
  float speeds[kMaxChannelSpeeds] = {};
  DecodePatternSpeeds(state, state.ADChannels[channel].PatternFileName.get(), count, speeds, bits);
  // The first equal speed: a pattern file that names a speed twice still gives a position in the row.
  int32_t speedIndex = 0;
  // Finds the column of the reset table: with decoded speeds 30, 20 and 10 and a current speed of
  // 20, speedIndex becomes 1. Without a match it stays 0, the first column.
  for (int32_t i = 0; i < count && i < kMaxChannelSpeeds; ++i) {
    if (speeds[i] == state.HSSpeedTable[current]) {
      speedIndex = i;
      break;
    }
  }
  // The gain index of the channel serves as the row of the caller's table; a negative one is
  // refused in Entry.
  const int32_t reset = controller.GetSpeedTableGainIndex(state, channel);

  // The 16-bit high-sensitivity table is the fallback: it is used for products other than 22 and
  // 26, and for product 22 in a bit depth mode other than 16, 18 or 20.
  enum Choice { kHS16, kHC16, kHS18, kHC18, kHS20, kHC20 } choice = kHS16;
  const uint32_t product = controller.GetProductID();
  const bool second = state.OutputAmplifier == 1;
  if (product == 22) {
    switch (state.BitDepthMode) {
      case 16: choice = second ? kHC16 : kHS16; break;
      case 18: choice = second ? kHC18 : kHS18; break;
      case 20: choice = second ? kHC20 : kHS20; break;
      default: break;
    }
  } else if (product == 26) {
    // Both conditions are needed for the high-capacity table: head version 42 with HighCapacity 1
    // takes kHC20, version 41 takes kHS20 whatever the capacity.
    choice = state.HeadVersion >= kHighCapacityResetVersion && state.HighCapacity == 1 ? kHC20 : kHS20;
  }
  int32_t value = 0;
  uint32_t result = RC_SUCCESS;
  bool found = false;
  // Each case carries the code of its table's position, counting bitDepth as the first argument,
  // so a missing HS18 table answers RC_P4_INVALID. Only the chosen table has to be present.
  switch (choice) {
    case kHS16: found = Entry(tables.HS16, reset, speedIndex, RC_P2_INVALID, value, result); break;
    case kHC16: found = Entry(tables.HC16, reset, speedIndex, RC_P3_INVALID, value, result); break;
    case kHS18: found = Entry(tables.HS18, reset, speedIndex, RC_P4_INVALID, value, result); break;
    case kHC18: found = Entry(tables.HC18, reset, speedIndex, RC_P5_INVALID, value, result); break;
    case kHS20: found = Entry(tables.HS20, reset, speedIndex, RC_P6_INVALID, value, result); break;
    case kHC20: found = Entry(tables.HC20, reset, speedIndex, RC_P7_INVALID, value, result); break;
  }
  if (!found) return result;
  // Sends the value's low 16 bits, high byte first: 300 becomes the block 48, 1, 44.
  const uint8_t block[3] = {kAmpResetCommand, static_cast<uint8_t>((value >> 8) & 0xFF),
                            static_cast<uint8_t>(value & 0xFF)};
  return controller.I2CBurstWrite(kAmpResetDevice, sizeof block, block);
}

uint32_t AdjustCurrentAMPRST(const TSettingCamera &camera, int16_t value) {
  Micro &controller = camera.controller();
  if (controller.GetProductID() != 22 && !controller.IsProductID26()) return RC_NOT_SUPPORTED;
  SetAmpRSTTableEntry(camera.state(), value);
  return RC_SUCCESS;
}

uint32_t SetAMPRST(const TSettingCamera &camera, uint32_t speedIndex, uint32_t resetSetting, uint32_t value16,
                   uint32_t value16HighCapacity, uint32_t value18) {
  if (speedIndex >= kResetSpeeds || resetSetting >= kResetSettings) return RC_ERROR;  // the export checks them
  // The tables are indexed by reset setting and then speed, the reverse of the argument order.
  // Only the first AD channel's tables are changed.
  auto &tables = camera.state().ADChannels[0].GainTables;
  tables[kTable16][resetSetting][speedIndex] = static_cast<int32_t>(value16);
  tables[kTable16HighCapacity][resetSetting][speedIndex] = static_cast<int32_t>(value16HighCapacity);
  tables[kTable18][resetSetting][speedIndex] = static_cast<int32_t>(value18);
  return RC_SUCCESS;
}

uint32_t AdjustCurrentDigitalPAGOffset(const TSettingCamera &camera, int16_t offset) {
  Micro &controller = camera.controller();
  if (!controller.IsProductIDIn17_18_21_22_26()) return RC_NOT_SUPPORTED;
  TCameraState &state = camera.state();
  // An index outside the 64 entries is logged and nothing is stored, yet the caller still gets
  // success.
  const int32_t i = controller.GetDigitalPAGOffsetIndex(state);
  if (i < 0 || i >= 64) {
    LOG_WARN("kvsys_AdjustCurrentDigitalPAGOffset - no table entry for the current read-out (%d)", i);
    return RC_SUCCESS;
  }
  const TReadoutRegion *first = state.ReadoutRegions.get();
  // The first read-out region decides between the binned and unbinned tables; without a region the
  // read-out counts as unbinned.
  const bool binned = first && first->HBin > 1;
  int16_t *normal = binned ? state.XDigitalBinPAGOffset : state.XDigitalPAGOffset;
  int16_t *highCapacity = state.DigitalPAGOffsetTables[binned ? 1 : 0];
  // From head version 43 on, normal and high capacity have separate values and only the one in use
  // changes. For an older head, such as version 42, both tables get the offset and so stay equal
  // at this index.
  if (state.HeadVersion >= static_cast<uint32_t>(kFirstSplitTableVersion)) {
    (state.HighCapacity == 1 ? highCapacity : normal)[i] = offset;
  } else {
    normal[i] = offset;
    highCapacity[i] = offset;
  }
  return RC_SUCCESS;
}

uint32_t SetKestelAmplifier(const TSettingCamera &camera, uint32_t amplifier) {
  // Only the low byte of amplifier is sent, as the register takes one byte.
  const uint32_t status = camera.controller().I2CWrite(kFpga, kKestelAmplifierRegister, static_cast<uint8_t>(amplifier));
  if (status != RC_SUCCESS) LOG_WARN("kvsys_SetKestelAmplifier - register %u answered %u", kKestelAmplifierRegister, status);
  return RC_SUCCESS;
}

uint32_t SetKestelFilter(const TSettingCamera &camera, uint32_t filter, uint32_t state) {
  // Only the lowest bit of filter counts, which keeps the index inside the two-entry array: 0
  // gives register 43, 1 gives 44, and 2 gives 43 again.
  const uint8_t reg = kKestelFilterRegisters[filter & 1];
  const uint32_t status = camera.controller().I2CWrite(kFpga, reg, static_cast<uint8_t>(state));
  if (status != RC_SUCCESS) LOG_WARN("kvsys_SetKestelFilter - register %u answered %u", reg, status);
  return RC_SUCCESS;
}

}  // namespace qpcam::service
