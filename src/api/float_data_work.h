// The float reads of an acquisition and the background exports' work: what the exports of the
// "Background and float data" section call after their leading checks. The integer read runs
// first (it takes ApiLock for its device work); the conversion runs after it, outside ApiLock,
// under the reference store's own lock.
#pragma once

#include <cstdint>

namespace qpcam::float_data {

// GetAcquiredFloatData / GetNewFloatData after the null-array check: the integer read's state
// checks and size check, then the read into a buffer and the conversion into array.
uint32_t ReadAcquiredFloat(float *array, uint32_t size);
uint32_t ReadNewFloat(float *array, uint32_t size);

// SetBackground / GetBackground after their checks.
uint32_t StoreBackground(const int32_t *array, uint32_t size);
uint32_t LoadBackground(int32_t *array, uint32_t size);

}  // namespace qpcam::float_data
