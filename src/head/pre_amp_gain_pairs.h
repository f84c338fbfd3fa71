// The camera's numbered list of distinct pre-amp gains, derived afresh at every call from the two
// tables the controller writes to the camera: one value per row (a read-out speed) and one divider
// per gain position (four per row). Gain position p is the pair (divider p, row value p / 4); its
// factor is row value / divider. Used from the exported calls and the controller's set-up under
// ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class IHeadController;

struct TPreAmpGainPair {
  uint16_t Divider;
  uint16_t RowValue;
};

class PreAmpGainPairs {
 public:
  static constexpr int32_t kMaxPairs = 64;

  explicit PreAmpGainPairs(const IHeadController *controller) : Controller(controller) {}

  // The distinct gain table: the pairs of positions 0, 1, ... without zeros, the first of every
  // factor kept, sorted by ascending factor except for ProductIDs 13, 14 and 21. At most size pairs.
  void CollectPreAmpGainPairs(TPreAmpGainPair *pairs, int32_t size, int32_t &count) const;
  int32_t GetNumberPreAmpGainPairs() const;
  bool IsPreAmpGainPairAvailable(int32_t row, int32_t gainIndex) const;
  // r / d of the gain, 0.0 outside the table.
  float GetPreAmpGainFactor(int32_t gainIndex) const;
  // The smallest factor among the gains available in the row; 999.0 when there is none.
  float GetMinimumPreAmpGainFactor(int32_t row) const;
  // row * 4 + the first of the row's positions with the gain's factor; row * 4 - 1 when none.
  int32_t FindPreAmpGainIndex(int32_t row, int32_t gainIndex) const;

  const IHeadController *Controller;

 private:
  // The pair of a position; false when the position lies outside the tables or has a zero.
  bool PairAt(int32_t position, TPreAmpGainPair &pair) const;
  // The gain's pair from a freshly built table.
  bool GainPair(int32_t gainIndex, TPreAmpGainPair &pair) const;
};

// Same factor, compared in integers: d1 * r2 == d2 * r1.
constexpr bool SameFactor(TPreAmpGainPair a, TPreAmpGainPair b) {
  return static_cast<uint32_t>(a.Divider) * b.RowValue == static_cast<uint32_t>(b.Divider) * a.RowValue;
}

}  // namespace qpcam
