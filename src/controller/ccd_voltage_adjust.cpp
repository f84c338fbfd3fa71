/*
 * Holds two channel bytes and an enable byte for heads with adjustable CCD voltages, and moves
 * them to and from a head ini file. The base class does all the storing and key copying; a
 * subclass supplies just its table of three key names, and the factory picks the subclass by
 * ProductID. Save and load ask the object for its keys, so the same code serves each kind of head.
 * LinkVoltageAdjust hands these operations to a head record as callbacks.
 */
#include "controller/ccd_voltage_adjust.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "head/head_record_links.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// The order is fixed: channel 0, channel 1, enable. These strings are the keys in the stored ini
// files, so a renamed key would no longer find its old value and would load as 0.
constexpr const char *kEMRegisterKeys[3] = {"EMRegR2DCEM", "EMRegR2DCConv", "EMRegR2DCEnable"};
constexpr const char *kOutputDrainKeys[3] = {"VOD_L", "VOD_H", "VOD_Enable"};

// Truncates rather than fails. The terminator goes at index n, which can equal length, so the
// buffer needs length + 1 bytes: "VOD_Enable" with length 4 writes "VOD_" and a zero, five bytes.
void CopyKey(const char *key, char *buffer, int32_t length) {
  if (length < 0) return;
  const size_t n = std::min(std::strlen(key), static_cast<size_t>(length));
  std::memcpy(buffer, key, n);
  buffer[n] = '\0';
}

}  // namespace

void TCCDVoltageAdjust::SetValue(int32_t channel, uint8_t value) {
  // The test keeps the index inside the two-byte array.
  if (channel == 0 || channel == 1) values_[channel] = value;
}

uint8_t TCCDVoltageAdjust::GetValue(int32_t channel) const {
  return (channel == 0 || channel == 1) ? values_[channel] : 0;
}

void TCCDVoltageAdjust::SetEnable(uint8_t enable) { enable_ = enable; }

uint8_t TCCDVoltageAdjust::GetEnable() const { return enable_; }

uint32_t TCCDVoltageAdjust::GetValueKeyName(int32_t channel, char *buffer, int32_t length) const {
  if (!buffer) return RC_P2_INVALID;
  // For another channel the buffer stays as it was although the result is success, so a caller
  // should clear it beforehand.
  if (channel == 0 || channel == 1) CopyKey(KeyNames()[channel], buffer, length);
  return RC_SUCCESS;
}

uint32_t TCCDVoltageAdjust::GetEnableKeyName(char *buffer, int32_t length) const {
  if (!buffer) return RC_P1_INVALID;
  CopyKey(KeyNames()[2], buffer, length);
  return RC_SUCCESS;
}

const char *const *TKestelCCDVoltageAdjust::KeyNames() const { return kEMRegisterKeys; }
const char *const *TRaskCCDVoltageAdjust::KeyNames() const { return kEMRegisterKeys; }
const char *const *TTumaZeltoCCDVoltageAdjust::KeyNames() const { return kOutputDrainKeys; }

// The result is empty for a head without adjustable voltages, so test it before use.
TOwned<TCCDVoltageAdjust> CreateCCDVoltageAdjust(uint32_t productId) {
  switch (productId) {
    case 5:
      return Own<TCCDVoltageAdjust>(new TKestelCCDVoltageAdjust());
    case 12:
      return Own<TCCDVoltageAdjust>(new TRaskCCDVoltageAdjust());
    case 17:
    case 18:
      return Own<TCCDVoltageAdjust>(new TTumaZeltoCCDVoltageAdjust());
    default:
      return TOwned<TCCDVoltageAdjust>();
  }
}

void SaveCCDVoltageAdjust(const TCCDVoltageAdjust &adjust, const char *section, const char *iniFile) {
  if (!section || !iniFile) return;
  // One less than the buffer size, which leaves the last of the 32 bytes for the terminator.
  constexpr int32_t kLength = TCCDVoltageAdjust::kKeyNameSize - 1;
  char keys[3][TCCDVoltageAdjust::kKeyNameSize] = {};
  adjust.GetValueKeyName(0, keys[0], kLength);
  adjust.GetValueKeyName(1, keys[1], kLength);
  adjust.GetEnableKeyName(keys[2], kLength);
  // Widened to int so that "%d" prints each byte as a number from 0 to 255.
  const int values[3] = {adjust.GetValue(0), adjust.GetValue(1), adjust.GetEnable()};
  for (int i = 0; i < 3; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", values[i]);
    platform::WritePrivateProfileStringA(section, keys[i], text, iniFile);
  }
}

void LoadCCDVoltageAdjust(TCCDVoltageAdjust &adjust, const char *section, const char *iniFile) {
  if (!section || !iniFile) return;
  constexpr int32_t kLength = TCCDVoltageAdjust::kKeyNameSize - 1;
  char keys[3][TCCDVoltageAdjust::kKeyNameSize] = {};
  adjust.GetValueKeyName(0, keys[0], kLength);
  adjust.GetValueKeyName(1, keys[1], kLength);
  adjust.GetEnableKeyName(keys[2], kLength);
  // All three values are read before the adjuster is changed.
  uint8_t values[3] = {};
  for (int i = 0; i < 3; ++i) {
    char text[TCCDVoltageAdjust::kKeyNameSize] = {};
    platform::GetPrivateProfileStringA(section, keys[i], "0", text, sizeof text, iniFile);
    // Text that is no number gives 0, and only the low byte is kept: "300" becomes 44 and "-1"
    // becomes 255.
    values[i] = static_cast<uint8_t>(std::atoi(text) & 0xFF);
  }
  adjust.SetValue(0, values[0]);
  adjust.SetValue(1, values[1]);
  adjust.SetEnable(values[2]);
}

// Goes through the accessors and copies values only, so the target keeps its own key names even
// when the two objects are of different classes.
void CopyCCDVoltageAdjust(const TCCDVoltageAdjust &from, TCCDVoltageAdjust &to) {
  to.SetValue(0, from.GetValue(0));
  to.SetValue(1, from.GetValue(1));
  to.SetEnable(from.GetEnable());
}

void LinkVoltageAdjust(THeadRecordLinks &links) {
  links.CreateVoltageAdjust = [](uint32_t productId) { return CreateCCDVoltageAdjust(productId); };
  links.LoadVoltageAdjust = [](TCCDVoltageAdjust &adjust, const char *section, const char *path) {
    LoadCCDVoltageAdjust(adjust, section, path);
  };
  links.SaveVoltageAdjust = [](TCCDVoltageAdjust &adjust, const char *section, const char *path) {
    SaveCCDVoltageAdjust(adjust, section, path);
  };
  // Which 0 and 1 are the channels, 2 the enable.
  links.GetVoltageAdjust = [](const TCCDVoltageAdjust &adjust, int which) {
    // Any which other than 0, 1 or 2 falls through to the channel accessor, which reads 0; the
    // setter below ignores it in the same way.
    return which == 2 ? adjust.GetEnable() : adjust.GetValue(which);
  };
  links.SetVoltageAdjust = [](TCCDVoltageAdjust &adjust, int which, uint8_t value) {
    if (which == 2) adjust.SetEnable(value);
    else adjust.SetValue(which, value);
  };
}

}  // namespace qpcam
