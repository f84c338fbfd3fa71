/*
 * Moves the per-speed vernier bytes held in the camera state to and from two stores: an ini file
 * with one section per amplifier and speed, and an EEPROM with a fixed-size record for each. Both
 * forms locate an entry in EepromParameterBytes by the same arithmetic, amplifier by amplifier and
 * speed by speed. The speeds, channel names and amplifier count must already be in the state,
 * since they decide section names and byte positions. The controller supplies the entry stride and
 * carries the I2C traffic.
 */
#include "head/vernier_tables.h"

#include <cstdio>
#include <cstring>

#include "core/camera_state.h"
#include "core/log.h"
#include "head/ee_tuma_data.h"
#include "head/head_controller.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

constexpr uint32_t kMaxSpeeds = 64;
constexpr float kPacingMs = 10.0f;

// The capped count is also the row length in the entry arithmetic, so loops and byte positions
// must both take it from here: 70 speeds count as 64 in each.
uint32_t Speeds(const TCameraState &state) {
  return state.NumberHSSpeeds < kMaxSpeeds ? state.NumberHSSpeeds : kMaxSpeeds;
}

// First byte of entry (a, k), or false when the entry does not start inside the area.
bool EntryStart(const TCameraState &state, uint32_t amplifier, uint32_t speed, uint32_t stride, uint32_t &start) {
  // With 4 speeds and a stride of 8, amplifier 1, speed 2 starts at (4 * 1 + 2) * 8 = 48. The
  // 64-bit product keeps a large stride from wrapping round to a small, wrongly accepted offset.
  const uint64_t at = (static_cast<uint64_t>(Speeds(state)) * amplifier + speed) * stride;
  if (at >= kVernierAreaBytes) return false;
  start = static_cast<uint32_t>(at);
  return true;
}

// "%s%g" of the speed's channel name and value.
void SpeedText(const TCameraState &state, uint32_t speed, char (&text)[64]) {
  // A speed past the table or a channel outside the AD records still yields text: the name is left
  // empty, or the value becomes 0.
  const int32_t channel = speed < kMaxSpeeds ? state.HSSpeedChannel[speed] : 0;
  const char *name = channel >= 0 && channel < static_cast<int32_t>(kNumberADChannelRecords)
                         ? state.ADChannels[channel].ChannelName
                         : "";
  const float value = speed < kMaxSpeeds ? state.HSSpeedTable[speed] : 0.0f;
  std::snprintf(text, sizeof text, "%.15s%g", name, static_cast<double>(value));
}

// Amplifiers whose sections the ini form holds; the EEPROM form has blocks for two.
uint32_t Amplifiers(const TCameraState &state) { return state.NumberAmplifiers; }

// Any amplifier count other than 2, including 0, gives one block.
uint32_t EepromAmplifiers(const TCameraState &state) { return state.NumberAmplifiers == 2 ? 2 : 1; }

// Speeds beyond the block's capacity are left out of the EEPROM form only; the ini form still
// holds them.
uint32_t EepromSpeeds(const TCameraState &state) {
  const uint32_t speeds = Speeds(state);
  if (speeds > kSpeedRecordsPerBlock)
    LOG_WARN("%u speeds: only the first %u fit an EEPROM block", speeds, kSpeedRecordsPerBlock);
  return speeds < kSpeedRecordsPerBlock ? speeds : kSpeedRecordsPerBlock;
}

}  // namespace

// Channel name "A" at speed 2.5 gives "A2.5" for amplifier 0 and "A2.5-HR" for amplifier 1. The
// name is the lookup key in the ini, so changing its format orphans the sections already written.
void SpeedSectionName(const TCameraState &state, uint32_t amplifier, uint32_t speed, char (&name)[64]) {
  char text[64];
  SpeedText(state, speed, text);
  // The speed text is at most 15 characters of channel name and a %g number: it always fits.
  std::snprintf(name, sizeof name, "%.56s%s", text, amplifier == 0 ? "" : "-HR");
}

uint32_t VerniersPerSection(const TCameraState &state, int32_t headVersion, IHeadController &controller) {
  uint32_t count = 0;
  bool perGain = false;
  controller.GetNumberVerniers(headVersion, count, perGain);
  // A gain count of 0 is taken as 1, so the verniers do not vanish: 3 verniers with 2 gains give
  // 6, with 0 gains 3.
  if (perGain) count *= state.NumberPreAmpGains > 0 ? state.NumberPreAmpGains : 1;
  return count;
}

bool EncodeSpeedRecord(const TCameraState &state, uint32_t amplifier, uint32_t speed, uint32_t stride,
                       uint8_t (&record)[kSpeedRecordBytes]) {
  // Clearing first leaves zeros after a short name and in vernier places beyond the end of the
  // area.
  std::memset(record, 0, sizeof record);
  uint32_t start = 0;
  if (!EntryStart(state, amplifier, speed, stride, start)) return false;
  char text[64];
  SpeedText(state, speed, text);
  // A text that fills the name field is stored without a terminator; DecodeSpeedRecord adds its
  // own.
  std::memcpy(record, text, strnlen(text, kSpeedRecordNameBytes));
  for (uint32_t n = 0; n < kSpeedRecordVerniers && start + n < kVernierAreaBytes; ++n)
    record[kSpeedRecordNameBytes + n] = state.EepromParameterBytes[start + n];
  return true;
}

bool DecodeSpeedRecord(TCameraState &state, uint32_t amplifier, uint32_t speed, uint32_t stride,
                       const uint8_t (&record)[kSpeedRecordBytes]) {
  // Same numbering as the entries, but without the stride. The name is kept even when the vernier
  // entry lies outside the area and the result is false.
  const uint64_t text = static_cast<uint64_t>(amplifier) * Speeds(state) + speed;
  if (text < kSpeedNameTexts) {
    std::memcpy(state.SpeedNames[text], record, kSpeedRecordNameBytes);
    state.SpeedNames[text][kSpeedRecordNameBytes] = '\0';
  }
  uint32_t start = 0;
  if (!EntryStart(state, amplifier, speed, stride, start)) return false;
  for (uint32_t n = 0; n < kSpeedRecordVerniers && start + n < kVernierAreaBytes; ++n)
    state.EepromParameterBytes[start + n] = record[kSpeedRecordNameBytes + n];
  return true;
}

namespace {

// Calls visit(section, key, byte index) for every vernier key of the speed sections, amplifier by
// amplifier and speed by speed, in the order the ini has them.
template <class Visit>
void ForEachVernierKey(const EETumaData &record, const TCameraState &state, IHeadController &controller,
                       Visit visit) {
  // The number of keys per section and the stride between entries come from separate controller
  // calls; the stride alone sets where an entry starts.
  const uint32_t verniers = VerniersPerSection(state, record.EPROMVersion, controller);
  if (verniers == 0 || Amplifiers(state) < 1) return;
  const uint32_t stride = controller.GetTotalNumberVerniers(record.EPROMVersion);
  for (uint32_t a = 0; a < Amplifiers(state); ++a)
    for (uint32_t k = 0; k < Speeds(state); ++k) {
      uint32_t start = 0;
      if (!EntryStart(state, a, k, stride, start)) continue;
      char section[64];
      SpeedSectionName(state, a, k, section);
      for (uint32_t n = 0; n < verniers && start + n < kVernierAreaBytes; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "%u", kVernierFirstKey + n);
        visit(section, key, start + n);
      }
    }
}

}  // namespace

int ReadSpeedTablesIni(const EETumaData &record, TCameraState &state, IHeadController &controller, const char *path) {
  if (path == nullptr) return 0;
  ForEachVernierKey(record, state, controller, [&](const char *section, const char *key, uint32_t at) {
    // A missing key sets the byte to kVernierDefault instead of keeping the old value. The cast
    // keeps the low 8 bits, so 300 is stored as 44.
    state.EepromParameterBytes[at] =
        static_cast<uint8_t>(platform::GetPrivateProfileIntA(section, key, kVernierDefault, path));
  });
  return 0;
}

int WriteSpeedTablesIni(const EETumaData &record, const TCameraState &state, IHeadController &controller,
                        const char *path) {
  if (path == nullptr) return 0;
  ForEachVernierKey(record, state, controller, [&](const char *section, const char *key, uint32_t at) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", state.EepromParameterBytes[at]);
    platform::WritePrivateProfileStringA(section, key, value, path);
  });
  return 0;
}

int ReadSpeedTablePages(const EETumaData &record, TCameraState &state, IHeadController &controller) {
  const uint32_t stride = controller.GetTotalNumberVerniers(record.EPROMVersion);
  const uint32_t speeds = EepromSpeeds(state);
  for (uint32_t a = 0; a < EepromAmplifiers(state); ++a) {
    const uint8_t address[2] = {static_cast<uint8_t>(kSpeedTableFirstBlock + a), 0};
    // Sets the read position to offset 0 of the amplifier's block. The burst reads below send no
    // address, so they rely on running through the records in order from the first.
    controller.I2CBurstWrite(kSpeedTableEeprom, address, sizeof address);
    for (uint32_t k = 0; k < speeds; ++k) {
      uint8_t bytes[kSpeedRecordBytes] = {};
      const bool read = controller.I2CBurstRead(kSpeedTableEeprom, bytes, sizeof bytes);
      controller.DelayMilliseconds(kPacingMs);
      // A failed read leaves this speed's name and verniers in the state as they were, and the
      // loop goes on.
      if (read) DecodeSpeedRecord(state, a, k, stride, bytes);
    }
  }
  return 1;
}

int WriteSpeedTablePages(const EETumaData &record, const TCameraState &state, IHeadController &controller) {
  const uint32_t stride = controller.GetTotalNumberVerniers(record.EPROMVersion);
  const uint32_t speeds = EepromSpeeds(state);
  for (uint32_t a = 0; a < EepromAmplifiers(state); ++a)
    for (uint32_t k = 0; k < speeds; ++k) {
      uint8_t bytes[kSpeedRecordBytes];
      if (!EncodeSpeedRecord(state, a, k, stride, bytes)) continue;
      for (uint32_t b = 0; b < kSpeedRecordBytes; ++b) {
        // Block, offset within the block, then one data byte: byte 3 of record 2 goes to offset 2
        // * kSpeedRecordBytes + 3.
        const uint8_t write[3] = {static_cast<uint8_t>(kSpeedTableFirstBlock + a),
                                  static_cast<uint8_t>(kSpeedRecordBytes * k + b), bytes[b]};
        controller.I2CBurstWrite(kSpeedTableEeprom, write, sizeof write);
        // An EEPROM needs time to store a byte before it accepts the next write, so the pause
        // follows every single one.
        controller.DelayMilliseconds(kPacingMs);
      }
    }
  return 1;
}

}  // namespace qpcam
