/*
 * Answers which pre-amplifier gains the current camera offers, what they are called and which is
 * chosen, and stores a new choice. Cameras fall into three families, a built list, gain pairs and
 * plain factors, and PreAmpFamilyOf decides which source and which state field the other functions
 * use. Reading a factor or setting a gain first passes through PreAmpGainUsable, which applies
 * IsPreAmpGainAvailable to the current channel, amplifier and speed. The choice of output
 * amplifier lives here too, because it can force the speed index, and with it the usable gains, to
 * move.
 */
#include "api/pre_amp_gain_settings.h"

#include <cstdio>
#include <iterator>

#include "api/hs_speed_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "head/hs_speed_tables.h"
#include "head/pre_amp_gain_list.h"
#include "head/pre_amp_gain_pairs.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// This is the upper bound for the list family; the list built for a given speed can hold fewer.
constexpr int32_t kListGains = 3;
// The camera types that have gain texts.
constexpr uint32_t kTextTypes[] = {1, 2, 5, 12, 13, 14, 15, 17, 21, 22, 23};

// Of the functions here, GetPreAmpGainText alone asks this; a type not in the table can still read
// and set its gains by index.
bool HasGainTexts(uint32_t type) {
  for (uint32_t t : kTextTypes)
    if (t == type) return true;
  return false;
}

// At most size - 1 characters and the terminator.
void CopyText(const char *from, char *to, int32_t size) { std::snprintf(to, static_cast<size_t>(size), "%s", from); }

}  // namespace

// The order matters: a controller that meets both tests belongs to the list family. The second
// test depends on the channel, so one camera may change family with its channel.
PreAmpFamily PreAmpFamilyOf(const TSettingCamera &camera, int32_t channel) {
  const Micro &controller = camera.controller();
  if (controller.IsProductIDIn17_18_22_26()) return PreAmpFamily::kList;
  if (controller.IsProductIDIn13_17_18_21_26(channel)) return PreAmpFamily::kPairs;
  return PreAmpFamily::kFactors;
}

// This counts the gains by index and does not promise that each is usable at every speed. Without
// a pairs object the count is 0, so any index is refused.
int32_t PreAmpGainCount(const TSettingCamera &camera, int32_t channel) {
  switch (PreAmpFamilyOf(camera, channel)) {
    case PreAmpFamily::kList: return kListGains;
    case PreAmpFamily::kPairs: {
      const PreAmpGainPairs *pairs = camera.controller().preAmpGainPairs();
      return pairs ? pairs->GetNumberPreAmpGainPairs() : 0;
    }
    default: return static_cast<int32_t>(camera.state().NumberPreAmpGains);
  }
}

int32_t NumberPreAmpGains(const TSettingCamera &camera) {
  return PreAmpGainCount(camera, EntryChannel(camera.state(), camera.state().HSSpeedIndex));
}

void SetHighCapacity(const TSettingCamera &camera, uint32_t state) {
  camera.state().HighCapacity = state;
  camera.Changed(false);
}

// The new amplifier may offer fewer speeds on the channel, so the speed index is brought back to
// an entry that exists. Choosing the amplifier already in use returns early and marks nothing as
// changed.
void SelectOutputAmplifier(const TSettingCamera &camera, int32_t type) {
  TCameraState &state = camera.state();
  if (static_cast<uint32_t>(type) == state.OutputAmplifier) return;
  state.OutputAmplifier = static_cast<uint32_t>(type);
  const int32_t channel = EntryChannel(state, state.HSSpeedIndex);
  int32_t n = 0;
  GetNumberHSSpeeds(camera, channel, type, n);
  if (n > 0 && state.HSSpeedIndex >= n) {
    // The fallback is the channel's last speed: with a first entry of 0 and 2 speeds, index 3
    // becomes 0 + 2 - 1 = 1. A channel with no entry falls back to entry 0.
    const int32_t first = FirstEntryOfChannel(state, channel);
    const int32_t entry = first >= 0 ? first + n - 1 : 0;
    if (entry < AcqDataSpeedCount(state)) {
      state.HSSpeedIndex = entry;
      // The table value is turned into a period: 10 gives 1e-7. The index, the period and its copy
      // are changed together so that they describe the same speed.
      state.HSSpeed = 1e-6f / state.HSSpeedTable[entry];
      state.HSSpeedCopy = state.HSSpeed;
    }
  }
  camera.Changed(false);
}

// The return code judges the arguments and status carries the answer. An existing gain that cannot
// be used at this speed gives RC_SUCCESS with status 0; on an error code status is not written.
uint32_t IsPreAmpGainAvailable(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t index,
                               int32_t pa, int32_t &status) {
  TCameraState &state = camera.state();
  Micro &controller = camera.controller();
  if (channel < 0 || channel >= ChannelCount(state)) return RC_P1_INVALID;
  if (amplifier < 0 || static_cast<uint32_t>(amplifier) >= state.NumberAmplifiers) return RC_P2_INVALID;
  int32_t n = 0;
  // The number of speeds depends on channel and amplifier, so both have to be checked before the
  // index can be.
  GetNumberHSSpeeds(camera, channel, amplifier, n);
  if (index < 0 || index >= n) return RC_P3_INVALID;
  if (pa < 0 || pa >= PreAmpGainCount(camera, channel)) return RC_P4_INVALID;
  const int32_t entry = AcqDataEntryOf(camera, channel, amplifier, index);
  bool usable = false;
  switch (PreAmpFamilyOf(camera, channel)) {
    case PreAmpFamily::kList:
      if (PreAmpGainList *list = controller.preAmpGainList()) {
        // The list is rebuilt for the amplifier and speed asked about, so Count holds for this
        // query. The rebuild acts on the controller's own list, not on a copy.
        list->Amplifier = static_cast<uint32_t>(amplifier);
        list->BuildPreAmpGainList(entry);
        usable = pa < list->Count;
      }
      break;
    case PreAmpFamily::kPairs: {
      const PreAmpGainPairs *pairs = controller.preAmpGainPairs();
      usable = pairs && pairs->IsPreAmpGainPairAvailable(entry, pa);
      break;
    }
    default:
      // On these two products each gain within the count is usable, with no lookup by speed.
      usable = controller.IsProductID14() || controller.IsProductID15() ||
               IsPreAmpGainAvailableForSpeed(state, channel, static_cast<uint32_t>(amplifier), entry, pa);
      break;
  }
  status = usable ? 1 : 0;
  return RC_SUCCESS;
}

// The stored speed index runs over the entries of the whole table, while IsPreAmpGainAvailable
// expects an index within the channel, hence the mapping.
bool PreAmpGainUsable(const TSettingCamera &camera, int32_t index) {
  const TCameraState &state = camera.state();
  const int32_t channel = EntryChannel(state, state.HSSpeedIndex);
  const int32_t amplifier = static_cast<int32_t>(state.OutputAmplifier);
  int32_t speed = 0, status = 0;
  MapToChannelSpeedIndex(camera, channel, amplifier, state.HSSpeedIndex, speed);
  return IsPreAmpGainAvailable(camera, channel, amplifier, speed, index, status) == RC_SUCCESS && status == 1;
}

uint32_t GetPreAmpGain(const TSettingCamera &camera, int32_t index, float &gain) {
  const TCameraState &state = camera.state();
  if (!PreAmpGainUsable(camera, index)) return RC_P1_INVALID;
  switch (PreAmpFamilyOf(camera, EntryChannel(state, state.HSSpeedIndex))) {
    case PreAmpFamily::kList:
      // The list family has no factor to report, so the gain is its number counted from 1: index 0
      // gives 1.0.
      gain = static_cast<float>(index + 1);
      break;
    case PreAmpFamily::kPairs: {
      // No null test is needed: PreAmpGainUsable has already failed for this family when there is
      // no pairs object.
      const PreAmpGainPairs *pairs = camera.controller().preAmpGainPairs();
      const float factor = pairs->GetPreAmpGainFactor(index);
      const float smallest = pairs->GetMinimumPreAmpGainFactor(state.HSSpeedIndex);
      // Gains are given relative to the smallest factor at the current speed: 6 with a smallest of
      // 2 reads as 3. A smallest factor of 0 would divide by zero, so the raw factor is returned
      // then.
      gain = smallest > 0.0f ? factor / smallest : factor;
      break;
    }
    default:
      // The count in the state has bounded the index already; this bounds it by the array's real
      // size as well.
      if (index >= static_cast<int32_t>(std::size(state.PreAmpGains))) return RC_P1_INVALID;
      gain = state.PreAmpGains[index];
      break;
  }
  return RC_SUCCESS;
}

uint32_t GetPreAmpGainText(const TSettingCamera &camera, int32_t index, char *text, int32_t bufferLen) {
  if (index < 0 || index >= NumberPreAmpGains(camera)) return RC_P1_INVALID;
  if (!text) return RC_P2_INVALID;
  if (bufferLen < 1) return RC_P3_INVALID;
  if (!HasGainTexts(camera.TypeCode())) return RC_NOT_SUPPORTED;
  char formatted[32];
  // The list text needs the index alone, so it is given during an acquisition and also for a gain
  // not usable at the current speed. The other families need the factor and refuse both cases.
  if (PreAmpFamilyOf(camera, EntryChannel(camera.state(), camera.state().HSSpeedIndex)) == PreAmpFamily::kList) {
    std::snprintf(formatted, sizeof formatted, "Gain %i", index + 1);
  } else {
    // The factor comes through GetPreAmpGain's own checks.
    if (IsAcquiring()) return RC_ACQUIRING;
    float gain = 0.0f;
    if (const uint32_t code = GetPreAmpGain(camera, index, gain); code != RC_SUCCESS) return code;
    // The %g format drops trailing zeros: 2.0 gives "2x" and 2.5 gives "2.5x".
    std::snprintf(formatted, sizeof formatted, "%gx", static_cast<double>(gain));
  }
  CopyText(formatted, text, bufferLen);
  return RC_SUCCESS;
}

// The index is written before the text is attempted, so it holds the current choice even when the
// text fails, for example with RC_ACQUIRING. A null name asks for the index alone.
uint32_t GetCurrentPreAmpGain(const TSettingCamera &camera, int32_t &index, char *name, int32_t len) {
  const TCameraState &state = camera.state();
  switch (PreAmpFamilyOf(camera, EntryChannel(state, state.HSSpeedIndex))) {
    case PreAmpFamily::kList: index = static_cast<int32_t>(state.PreAmpGainOffsetIndex); break;
    case PreAmpFamily::kPairs: index = static_cast<int32_t>(state.PreAmpGainSetting); break;
    default: index = static_cast<int32_t>(state.PreAmpGainIndex); break;
  }
  return name ? GetPreAmpGainText(camera, index, name, len) : RC_SUCCESS;
}

// Each family stores its choice in its own place, the same one GetCurrentPreAmpGain reads for the
// pairs and factors. Those two mark the settings as changed when the index differs; the list
// family does so on each accepted call.
uint32_t SetPreAmpGain(const TSettingCamera &camera, int32_t index) {
  TCameraState &state = camera.state();
  if (!PreAmpGainUsable(camera, index)) return RC_P1_INVALID;
  switch (PreAmpFamilyOf(camera, EntryChannel(state, state.HSSpeedIndex))) {
    case PreAmpFamily::kList:
      if (PreAmpGainList *list = camera.controller().preAmpGainList()) list->SelectPreAmpGain(state.HSSpeedIndex, index);
      camera.Changed(false);
      break;
    case PreAmpFamily::kPairs:
      if (static_cast<uint32_t>(index) != state.PreAmpGainSetting) {
        state.PreAmpGainSetting = static_cast<uint32_t>(index);
        camera.Changed(false);
      }
      break;
    default:
      if (static_cast<uint32_t>(index) != state.PreAmpGainIndex) {
        state.PreAmpGainIndex = static_cast<uint32_t>(index);
        camera.Changed(false);
      }
      break;
  }
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
