/*
 * Builds up to three distinct pre-amp gains for one horizontal speed and output amplifier, and
 * stores the caller's choice in the camera state. Building combines factors from the controller's
 * gain pairs with mode bits from the state's table. Selecting rebuilds the list before indexing
 * it, while the mode-bit query reads the state's table directly.
 */
#include "head/pre_amp_gain_list.h"

#include <cmath>

#include "core/camera_state.h"
#include "head/head_controller.h"
#include "head/hs_speed_tables.h"
#include "head/pre_amp_gain_pairs.h"

namespace qpcam {
namespace {

// Two amplifiers of 8 speeds with 3 slots each; the last index is 24 + 7 * 3 + 2 = 47.
constexpr uint32_t kModeBitEntries = 48;

bool CountsPairs(uint32_t product) {
  return product == 13 || product == 14 || product == 17 || product == 18 || product == 21 || product == 26;
}

}  // namespace

PreAmpGainList::PreAmpGainList(IHeadController *controller, TCameraState *state)
    : Controller(controller), State(state), Amplifier(state != nullptr ? state->OutputAmplifier : 0) {}

void PreAmpGainList::BuildPreAmpGainList(int32_t row) {
  if (State == nullptr || Controller == nullptr) return;
  const int32_t speed = FindSpeedInAmplifierTable(*State, row, Amplifier);
  const uint64_t base = static_cast<uint64_t>(Amplifier) * 24 + static_cast<uint64_t>(speed) * 3;
  TPreAmpGainEntry built[3] = {};
  const PreAmpGainPairs *pairs = Controller->GetPreAmpGainPairs();
  if (pairs == nullptr) return;
  const uint32_t product = Controller->ProductID();
  const bool counted = CountsPairs(product);
  // Other products take gains 0, 1 and 2 without an availability check.
  const int32_t n = counted ? pairs->GetNumberPreAmpGainPairs() : 3;
  int32_t c = 0, last = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    if (counted)
      while (c < n && !pairs->IsPreAmpGainPairAvailable(row, c)) ++c;
    // Once the pairs run out, the last one found fills the remaining slots: with only 0 and 2
    // available, the slots take 0, 2, 2.
    const int32_t gain = c < n ? c : last;
    if (c < n) last = c;
    built[k].Factor = pairs->GetPreAmpGainFactor(gain);
    built[k].GainIndex = static_cast<uint32_t>(gain);
    // An amplifier beyond the table's two has no mode bits.
    built[k].ModeBits = base + k < kModeBitEntries ? State->PreAmpGainModeBits[base + k] : 0;
    built[k].Slot = k;
    c = last + 1;
  }
  Count = 0;
  // A repeated factor is dropped only when its mode bits match too. Slot keeps the table position,
  // which differs from the list position after an earlier drop.
  for (const TPreAmpGainEntry &entry : built) {
    bool duplicate = false;
    for (int32_t i = 0; i < Count && !duplicate; ++i)
      duplicate = Entries[i].ModeBits == entry.ModeBits &&
                  std::fabs(static_cast<double>(Entries[i].Factor) - static_cast<double>(entry.Factor)) < 2.220446e-16;
    if (!duplicate) Entries[Count++] = entry;
  }
}

int PreAmpGainList::SelectPreAmpGain(int32_t row, int32_t index) {
  if (State == nullptr) return 0;
  // The build indexes by this cached amplifier, so it is refreshed first.
  Amplifier = State->OutputAmplifier;
  BuildPreAmpGainList(row);
  if (index < 0 || index >= Count) {
    State->PreAmpGainOffsetIndex = 0;
    State->PreAmpGainSetting = 0;
  } else {
    State->PreAmpGainOffsetIndex = Entries[index].Slot;
    State->PreAmpGainSetting = Entries[index].GainIndex;
  }
  return 0;
}

uint8_t PreAmpGainList::GetPreAmpGainModeBits(uint32_t slot) {
  if (State == nullptr) return 0;
  Amplifier = State->OutputAmplifier;
  const int32_t speed = FindSpeedInAmplifierTable(*State, State->HSSpeedIndex, Amplifier);
  const uint64_t i = static_cast<uint64_t>(Amplifier) * 24 + static_cast<uint64_t>(speed) * 3 + slot;
  if (i >= kModeBitEntries) return 0;
  return State->PreAmpGainModeBits[i] & 3;
}

void PreAmpGainList::ClearPreAmpGainEntry(uint32_t index) {
  // Count is unchanged, so later entries keep their positions.
  if (index < 3) Entries[index] = {};
}

}  // namespace qpcam
