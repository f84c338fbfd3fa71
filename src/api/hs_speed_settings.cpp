/*
 * Selects the A/D channel, horizontal shift speed and bits per pixel in the camera state, and
 * translates between channel speed indices and entries of the merged speed list. The two run in
 * opposite directions: a channel index counts down from the fastest usable speed, while the merged
 * list ascends. Setters check their arguments, resolve an entry and hand it to ApplyEntry, which
 * keeps the index and both shift times in step; then they report the change through Changed.
 * Cameras without Tuma skip the channel tables and index the merged list directly. The entry in
 * use also picks the row of the bit depth table, so a speed change can force a new depth.
 */
#include "api/hs_speed_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "api/pre_amp_gain_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "head/hs_speed_tables.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// Speeds are compared in single precision, so this is in effect equality.
constexpr double kSameSpeed = 2.220446e-16;
constexpr int32_t kBitDepthRows = 16;
// Column c stands for 16 + 2 * c bits, so the four columns are 16, 18, 20 and 22.
constexpr int32_t kBitDepthColumns = 4;
// From this head version on the bit depth table is consulted. Below it SetBitsPerPixel refuses and
// GetBitsPerPixel falls back to the channel's converter depth.
constexpr int32_t kBitDepthRecordVersion = 41;

// A NaN on either side makes the comparison false, so it matches nothing.
bool SameSpeed(float a, float b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < kSameSpeed; }

// Indexes the channel record without a check, so the channel must already be in range. The clamp
// keeps a negative or oversized count from leading loops outside the speed table.
int32_t ChannelSpeedTableCount(const TCameraState &state, int32_t channel) {
  return std::clamp(state.ADChannels[channel].SpeedCounts[0], 0, kMaxChannelSpeeds);
}

bool ChannelInRange(const TCameraState &state, int32_t channel) { return channel >= 0 && channel < ChannelCount(state); }
bool AmplifierInRange(const TCameraState &state, int32_t amplifier) {
  return amplifier >= 0 && static_cast<uint32_t>(amplifier) < state.NumberAmplifiers;
}

// The row is an entry of the merged speed list. Row 2, column 1 reads option 2 * 4 + 1 = 9, which
// is 18 bits at entry 2. Entries from 16 up have no row and offer no depth.
bool BitDepthOffered(const TCameraState &state, int32_t row, int32_t column) {
  if (row < 0 || row >= kBitDepthRows || column < 0 || column >= kBitDepthColumns) return false;
  return state.BitDepthOptions[row * kBitDepthColumns + column] != 0;
}

}  // namespace

// The limit is applied while the count is still unsigned, so a huge value is cut to the record
// count instead of turning negative in the cast.
int32_t ChannelCount(const TCameraState &state) {
  return static_cast<int32_t>(std::min<uint32_t>(state.NumberADChannels, kNumberADChannelRecords));
}

int32_t AcqDataSpeedCount(const TCameraState &state) {
  return static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, kMaxMergedSpeeds));
}

// The -1 is refused by ChannelInRange, so callers can pass the result on and let the next check
// turn it into an error code.
int32_t EntryChannel(const TCameraState &state, int32_t entry) {
  return entry >= 0 && entry < AcqDataSpeedCount(state) ? state.HSSpeedChannel[entry] : -1;
}

int32_t FirstEntryOfChannel(const TCameraState &state, int32_t channel) {
  for (int32_t e = 0; e < AcqDataSpeedCount(state); ++e)
    if (state.HSSpeedChannel[e] == channel) return e;
  return -1;
}

int32_t AvailableSpeedCount(const TCameraState &state, int32_t channel, int32_t amplifier) {
  int32_t n = 0;
  for (int32_t k = 0; k < ChannelSpeedTableCount(state, channel); ++k)
    if (IsHSSpeedAvailable(state, channel, static_cast<uint32_t>(amplifier), k)) ++n;
  return n;
}

// Does not check the entry and does not call Changed; both are left to the caller. The two shift
// times must stay equal, so set them here and not separately.
void ApplyEntry(TCameraState &state, int32_t entry) {
  state.HSSpeedIndex = entry;
  // The reciprocal in single precision, the product in double precision: 10 MHz gives 1e-7 s.
  const float reciprocal = 1.0f / state.HSSpeedTable[entry];
  state.HSSpeed = static_cast<float>(static_cast<double>(reciprocal) * 1e-6);
  state.HSSpeedCopy = state.HSSpeed;
}

uint32_t SetADChannel(const TSettingCamera &camera, int32_t channel) {
  TCameraState &state = camera.state();
  if (!camera.Tuma()) return RC_SUCCESS;
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  // Choosing the channel already in use keeps its present speed; without this line the call would
  // jump to the channel's fastest usable one.
  if (EntryChannel(state, state.HSSpeedIndex) == channel) return RC_SUCCESS;
  // Walked from the fastest entry down, the list meets the channel's speeds in the order of the
  // channel's own table, so k is the entry's position there.
  int32_t k = 0;
  for (int32_t e = AcqDataSpeedCount(state) - 1; e >= 0; --e) {
    if (state.HSSpeedChannel[e] != channel) continue;
    // k must advance for each entry of the channel, usable or not, to stay in step with the
    // channel's table. With speeds 10, 5 and 1 MHz and 10 barred for the amplifier, k = 0 fails
    // and k = 1 selects 5 MHz.
    if (IsHSSpeedAvailable(state, channel, state.OutputAmplifier, k++)) {
      ApplyEntry(state, e);
      camera.Changed(false);
      return RC_SUCCESS;
    }
  }
  // The channel has no speed the present amplifier can use. Nothing has been changed at this
  // point.
  return RC_ERROR;
}

uint32_t GetBitDepth(const TSettingCamera &camera, int32_t channel, int32_t &depth) {
  const TCameraState &state = camera.state();
  // Without Tuma the call succeeds and depth keeps what the caller put there.
  if (!camera.Tuma()) return RC_SUCCESS;
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  depth = state.ADChannels[channel].BitDepth;
  return RC_SUCCESS;
}

uint32_t GetNumberHSSpeeds(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t &speeds) {
  const TCameraState &state = camera.state();
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  if (!AmplifierInRange(state, amplifier)) return RC_P2_INVALID;
  // Without Tuma the channel and amplifier are still range-checked above, but the count is that of
  // the whole merged list.
  speeds = camera.Tuma() ? AvailableSpeedCount(state, channel, amplifier) : AcqDataSpeedCount(state);
  return RC_SUCCESS;
}

// With Tuma the index is turned into a table position from the end. For a table of 10, 5, 3 and 1
// MHz with three usable speeds, index 0 reads position 4 - 3 + 0 = 1, which is 5 MHz. Without Tuma
// the channel and amplifier are ignored and the result is a time, not a frequency.
uint32_t GetHSSpeed(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t index, float &speed) {
  const TCameraState &state = camera.state();
  if (!camera.Tuma()) {
    if (index < 0 || index >= AcqDataSpeedCount(state)) return RC_P3_INVALID;
    // The pixel shift time in whole microseconds: 0.05 MHz gives 20.
    speed = std::floor(1.0f / state.HSSpeedTable[index] + 0.5f);
    return RC_SUCCESS;
  }
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  if (!AmplifierInRange(state, amplifier)) return RC_P2_INVALID;
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, static_cast<uint32_t>(amplifier), slot);
  int32_t n = 0;
  if (GetNumberHSSpeeds(camera, channel, amplifier, n) != RC_SUCCESS || n < 1 || index < 0 || index >= n)
    return RC_P3_INVALID;
  if (camera.controller().IsProductID17or18()) {
    // The allowed lists hold eight speeds; an index beyond them is not offered.
    if (index >= kPatternSpeedSlots) return RC_P3_INVALID;
    // Slot 1 has its own list; any other slot value reads the list of slot 0.
    speed = slot == 1 ? state.PatternSpeedsSlot1[index] : state.PatternSpeedsSlot0[index];
    return RC_SUCCESS;
  }
  // The unavailable speeds are the fastest ones, so the n available ones end the table.
  speed = state.ADChannels[channel].HSSpeeds[0][ChannelSpeedTableCount(state, channel) - n + index];
  return RC_SUCCESS;
}

// The position rule needs the channel's entries to stand side by side with the barred speeds at
// the top. With a first entry of 4 and three usable speeds, index 0 gives 4 + 2 = 6 and index 2
// gives 4. The index is not checked here, so callers do it first.
int32_t AcqDataEntryOf(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t channelSpeedIndex) {
  const TCameraState &state = camera.state();
  if (camera.controller().IsProductID17or18()) {
    int32_t entry = 0;
    MapToAcqDataSpeedIndex(camera, channel, amplifier, channelSpeedIndex, entry);
    return entry;
  }
  int32_t n = 0;
  GetNumberHSSpeeds(camera, channel, amplifier, n);
  return FirstEntryOfChannel(state, channel) + (n - 1 - channelSpeedIndex);
}

uint32_t MapToAcqDataSpeedIndex(const TSettingCamera &camera, int32_t channel, int32_t amplifier,
                                int32_t channelSpeedIndex, int32_t &out) {
  const TCameraState &state = camera.state();
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  if (!AmplifierInRange(state, amplifier)) return RC_P2_INVALID;
  int32_t n = 0;
  if (const uint32_t code = GetNumberHSSpeeds(camera, channel, amplifier, n); code != RC_SUCCESS) return code;
  if (channelSpeedIndex < 0 || channelSpeedIndex >= n) return RC_P3_INVALID;
  float v = 0.0f;
  GetHSSpeed(camera, channel, amplifier, channelSpeedIndex, v);
  // The scan stops at the lowest entry with the same speed. Without a match the call still
  // succeeds and out stays as the caller set it.
  for (int32_t e = 0; e < AcqDataSpeedCount(state); ++e)
    if (SameSpeed(state.HSSpeedTable[e], v)) {
      out = e;
      break;
    }
  return RC_SUCCESS;
}

uint32_t MapToChannelSpeedIndex(const TSettingCamera &camera, int32_t channel, int32_t amplifier,
                                int32_t acqDataSpeedIndex, int32_t &out) {
  const TCameraState &state = camera.state();
  if (!ChannelInRange(state, channel)) return RC_P1_INVALID;
  if (!AmplifierInRange(state, amplifier)) return RC_P2_INVALID;
  if (acqDataSpeedIndex < 0 || acqDataSpeedIndex >= AcqDataSpeedCount(state)) return RC_P3_INVALID;
  // The list length serves as an upper bound for k. Indices past the channel's own count make
  // GetHSSpeed fail and are passed over.
  for (int32_t k = 0; k < AcqDataSpeedCount(state); ++k) {
    float v = 0.0f;
    if (GetHSSpeed(camera, channel, amplifier, k, v) == RC_SUCCESS &&
        SameSpeed(v, state.HSSpeedTable[acqDataSpeedIndex])) {
      out = k;
      break;
    }
  }
  return RC_SUCCESS;
}

uint32_t SetHSSpeed(const TSettingCamera &camera, int32_t type, int32_t index) {
  TCameraState &state = camera.state();
  int32_t entry = index;
  const bool tuma = camera.Tuma();
  if (tuma) {
    // Everything is checked before the amplifier changes, so a refusal leaves the camera as it was.
    const int32_t channel = EntryChannel(state, state.HSSpeedIndex);
    int32_t n = 0;
    // An entry in use outside the list gives channel -1, which GetNumberHSSpeeds refuses, so that
    // case also ends in RC_P1_INVALID.
    if (!AmplifierInRange(state, type) || GetNumberHSSpeeds(camera, channel, type, n) != RC_SUCCESS)
      return RC_P1_INVALID;
    if (index < 0 || index >= n || index >= AcqDataSpeedCount(state)) return RC_P2_INVALID;
    entry = AcqDataEntryOf(camera, channel, type, index);
  }
  // Covers both paths: the host's raw index without Tuma, and the computed entry with it.
  if (entry < 0 || entry >= AcqDataSpeedCount(state)) return RC_P2_INVALID;
  // Must come before the equality test below, because the amplifier may change while the speed
  // entry stays the same.
  if (tuma) SelectOutputAmplifier(camera, type);
  if (entry == state.HSSpeedIndex) return RC_SUCCESS;
  ApplyEntry(state, entry);
  // Setting the present depth again tests it against the new entry's row, so ApplyEntry has to
  // come first. If 18 bits are in use and the new row offers only 16, this call fails and the loop
  // settles on 16.
  if (camera.controller().IsProductID22() && state.HeadVersion >= kBitDepthRecordVersion &&
      SetBitsPerPixel(camera, static_cast<int32_t>(state.BitsPerPixel)) != RC_SUCCESS) {
    // The first depth the new speed offers; a speed that offers none keeps the old value.
    for (int32_t bits : {16, 18, 20})
      if (SetBitsPerPixel(camera, bits) == RC_SUCCESS) break;
  }
  camera.Changed(false);
  return RC_SUCCESS;
}

// With needVersion false only the product is checked, so an older head record passes.
uint32_t BitsPerPixelSupport(const TSettingCamera &camera, bool needVersion) {
  if (!camera.controller().IsProductID22()) return RC_NOT_SUPPORTED;
  if (needVersion && camera.state().HeadVersion < kBitDepthRecordVersion) return RC_NOT_SUPPORTED;
  return 0;
}

uint32_t SetBitsPerPixel(const TSettingCamera &camera, int32_t value) {
  TCameraState &state = camera.state();
  if (const uint32_t code = BitsPerPixelSupport(camera, true); code != 0) return code;
  if (IsAcquiring()) return RC_ACQUIRING;
  // 22 bits stay refused even where a speed offers them.
  if (value != 16 && value != 18 && value != 20) return RC_P1_INVALID;
  // Judged for the speed in use: 20 bits looks up column (20 - 16) / 2 = 2 in the row of
  // HSSpeedIndex. A refusal leaves the stored depth alone.
  if (!BitDepthOffered(state, state.HSSpeedIndex, (value - 16) / 2)) return RC_NOT_AVAILABLE;
  state.BitsPerPixel = static_cast<uint32_t>(value);
  return RC_SUCCESS;
}

uint32_t GetBitsPerPixel(const TSettingCamera &camera, int32_t readoutIndex, int32_t index, int32_t *value) {
  const TCameraState &state = camera.state();
  if (readoutIndex < 0 || readoutIndex >= AcqDataSpeedCount(state)) return RC_P1_INVALID;
  if (!value) return RC_P3_INVALID;
  if (state.HeadVersion >= kBitDepthRecordVersion) {
    // The index is the column itself and not a running number of the offered depths. If a speed
    // offers only 16 and 20 bits, index 1 is refused and index 2 gives 20.
    if (!BitDepthOffered(state, readoutIndex, index)) return RC_P2_INVALID;
    *value = 16 + 2 * index;
    return RC_SUCCESS;
  }
  if (index != 0) return RC_P2_INVALID;
  // An older record offers the channel's converter depth only.
  *value = 16;
  // GetBitDepth overwrites the 16 only with Tuma and a valid channel. A channel out of range
  // returns RC_P1_INVALID with the 16 already stored.
  return GetBitDepth(camera, state.HSSpeedChannel[readoutIndex], *value);
}

}  // namespace qpcam::settings
