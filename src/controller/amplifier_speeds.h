// The horizontal speeds that one output amplifier offers over all AD channels, as the service query
// of all amplifier speeds reports them: at most eight, each with its channel's bit depth, sorted by
// rising speed. The controller's speed tables are indexed by a speed's position in this list.
// Reads the state record only; callers hold ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

struct TCameraState;

constexpr int32_t kAmplifierSpeedEntries = 8;

// productId: the camera's, which decides where the heads of ProductIDs 17 and 18 take their
// speeds from.
void GetAllAmplifierHSSpeeds(const TCameraState &state, uint32_t productId, uint32_t amplifier,
                             float (&speeds)[kAmplifierSpeedEntries], int32_t (&bitDepths)[kAmplifierSpeedEntries],
                             int32_t &count);

}  // namespace qpcam
