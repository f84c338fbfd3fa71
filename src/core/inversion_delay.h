// One inversion-delay table of the camera state record: up to eight (read-out speed, delay)
// pairs. The head model parsing fills it; the pattern compiler looks delays up by speed.
#pragma once

#include <cstdint>

namespace qpcam {

struct TInversionDelayPair {
  float Key;
  int32_t Value;
};

// A plain record that starts empty (every key, value and the count 0).
struct TInversionDelay {
  static constexpr int32_t kCapacity = 8;

  TInversionDelayPair Pairs[kCapacity] = {};
  int32_t Count = 0;

  void Clear() {
    for (TInversionDelayPair &pair : Pairs) pair = {0.0f, 0};
    Count = 0;
  }

  // The value of the last pair whose key equals `key`; 0 when there is none. A count outside
  // 0..8 (a record never cleared) reads no further than the table.
  int32_t Lookup(float key) const {
    int32_t count = Count < 0 ? 0 : (Count > kCapacity ? kCapacity : Count);
    int32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (Pairs[i].Key == key) value = Pairs[i].Value;
    }
    return value;
  }
};

}  // namespace qpcam
