// The per-speed vernier tables (fine settings of the vertical clock amplitude steps) of the camera
// state record, and the two forms they travel in with the head description: one head-ini section per
// amplifier and speed, and 50-byte records in blocks 2 and 3 of the two-byte-address head EEPROM.
// Used under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct EETumaData;
struct TCameraState;
class IHeadController;

inline constexpr uint32_t kVernierAreaBytes = 1008;
inline constexpr uint32_t kSpeedNameTexts = 10;
inline constexpr uint32_t kSpeedRecordBytes = 50;
inline constexpr uint32_t kSpeedRecordNameBytes = 7;
inline constexpr uint32_t kSpeedRecordVerniers = 43;
// Records of one EEPROM block: the page offsets of a sixth would run past the page.
inline constexpr uint32_t kSpeedRecordsPerBlock = 5;
inline constexpr uint8_t kSpeedTableEeprom = 81;
inline constexpr uint8_t kSpeedTableFirstBlock = 2;
inline constexpr uint8_t kVernierDefault = 8;
inline constexpr int kVernierFirstKey = 64;

// "%s%g%s" of the speed's channel name, the speed and "" (amplifier 0) or "-HR".
void SpeedSectionName(const TCameraState &state, uint32_t amplifier, uint32_t speed, char (&name)[64]);
// Keys per section: the controller's verniers, times the pre-amp gains when they exist per gain.
uint32_t VerniersPerSection(const TCameraState &state, int32_t headVersion, IHeadController &controller);

// A record of the EEPROM form for amplifier a and speed k, and back into the state (name text
// a * S + k and the entry). stride is the state's table stride. False when the entry lies outside
// the table area.
bool EncodeSpeedRecord(const TCameraState &state, uint32_t amplifier, uint32_t speed, uint32_t stride,
                       uint8_t (&record)[kSpeedRecordBytes]);
bool DecodeSpeedRecord(TCameraState &state, uint32_t amplifier, uint32_t speed, uint32_t stride,
                       const uint8_t (&record)[kSpeedRecordBytes]);

// Every (amplifier, speed) section of the head ini into the state's tables, or out of them. 0.
int ReadSpeedTablesIni(const EETumaData &record, TCameraState &state, IHeadController &controller, const char *path);
int WriteSpeedTablesIni(const EETumaData &record, const TCameraState &state, IHeadController &controller,
                        const char *path);
// Blocks 2 and 3 of the head EEPROM into the state's tables, or out of them. 1.
int ReadSpeedTablePages(const EETumaData &record, TCameraState &state, IHeadController &controller);
int WriteSpeedTablePages(const EETumaData &record, const TCameraState &state, IHeadController &controller);

}  // namespace qpcam
