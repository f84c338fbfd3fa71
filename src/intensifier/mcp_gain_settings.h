// The intensifier's MCP gain, insertion delay and Morvalucent gating of the current camera as a
// host changes them: the capability tests of their exports and the work each does once the
// export's checks have passed. Callers hold ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace mcp {

constexpr uint32_t kGainTableSize = 10;

// A type record with an MCP gain control: a Dravo head, an intensified operation with a head gain,
// or ProductID 9 or 15.
bool HasGainControl(const TSettingCamera &camera);
// A type record of ProductID 9 or 15 (the heads with a gain calibration table).
bool HasGainTable(const TSettingCamera &camera);
// A type record of ProductID 15 or a Dravo head.
bool HasInsertionDelay(const TSettingCamera &camera);
// A type record and a head with the Morvalucent gating.
bool HasMorvalucent(const TSettingCamera &camera);

// 0 and 2^bits - 1 of the MCP gain DAC.
void GainRange(const TSettingCamera &camera, int32_t &minimum, int32_t &maximum);
// The gain (in range, checked by the caller) to the DAC at once; kept whatever the write answers.
uint32_t SetGain(const TSettingCamera &camera, int32_t gain);
int32_t Gain(const TSettingCamera &camera);
// Ten gain points (the built-in points while the head's own are unset) and their photo-electrons.
void GainTable(const TSettingCamera &camera, int32_t *gains, float *photons);
// state 0 or 1 (checked by the caller); the gate controller takes it at its next gate-mode write.
uint32_t SetInsertionDelay(const TSettingCamera &camera, int32_t state);
int32_t InsertionDelay(const TSettingCamera &camera);
uint32_t SetMorvalucent(const TSettingCamera &camera, int32_t state);
int32_t Morvalucent(const TSettingCamera &camera);

}  // namespace mcp
}  // namespace qpcam
