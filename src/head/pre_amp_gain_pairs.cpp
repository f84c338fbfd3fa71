/*
 * Numbers a camera's pre-amp gains by rebuilding a table of unequal factors whenever a caller
 * asks. PairAt turns a position into a pair, CollectPreAmpGainPairs filters, de-duplicates and
 * orders those pairs, and the queries look a gain index up in a fresh table before they search a
 * row. Nothing but the controller pointer is kept, so an index keeps its meaning as long as the
 * ProductID and the controller's two tables stay the same.
 */
#include "head/pre_amp_gain_pairs.h"

#include <span>

#include "head/head_controller.h"

namespace qpcam {
namespace {

constexpr int32_t kPositionsPerRow = 4;

bool Alternate(uint32_t product) {
  return product == 17 || product == 18 || product == 21 || product == 22 || product == 26;
}

// With four positions in a row, ProductIDs 17 and 18 span 64 positions, exactly kMaxPairs; the
// others span 16.
int32_t Rows(uint32_t product) { return (product == 17 || product == 18) ? 16 : 4; }

// a's factor below b's: ra / da < rb / db, in integers.
bool LowerFactor(TPreAmpGainPair a, TPreAmpGainPair b) {
  // Cross-multiplied: 1/2 against 3/4 compares 1 * 4 with 3 * 2. The cast makes the product
  // unsigned 32-bit, where even 65535 * 65535 fits.
  return static_cast<uint32_t>(a.RowValue) * b.Divider < static_cast<uint32_t>(b.RowValue) * a.Divider;
}

}  // namespace

bool PreAmpGainPairs::PairAt(int32_t position, TPreAmpGainPair &pair) const {
  if (Controller == nullptr || position < 0) return false;
  const uint32_t product = Controller->ProductID();
  const bool alternate = Alternate(product);
  if (position >= Rows(product) * kPositionsPerRow) return false;
  const std::span<const uint16_t> rows = Controller->PreAmpRowValues(alternate);
  const std::span<const uint16_t> dividers = Controller->PreAmpDividers(alternate);
  const size_t row = static_cast<size_t>(position / kPositionsPerRow);
  if (static_cast<size_t>(position) >= dividers.size() || row >= rows.size()) return false;
  pair = {dividers[static_cast<size_t>(position)], rows[row]};
  return pair.Divider != 0 && pair.RowValue != 0;
}

void PreAmpGainPairs::CollectPreAmpGainPairs(TPreAmpGainPair *pairs, int32_t size, int32_t &count) const {
  count = 0;
  if (Controller == nullptr || pairs == nullptr || size <= 0) return;
  const uint32_t product = Controller->ProductID();
  const int32_t positions = Rows(product) * kPositionsPerRow;
  for (int32_t p = 0; p < positions && count < size; ++p) {
    TPreAmpGainPair pair{};
    if (!PairAt(p, pair)) continue;
    bool seen = false;
    for (int32_t i = 0; i < count && !seen; ++i) seen = SameFactor(pairs[i], pair);
    if (!seen) pairs[count++] = pair;
  }
  // For these products a gain index follows table order. Elsewhere the exchange sort below takes
  // factors 4, 2, 1 through 2, 4, 1 and 1, 4, 2 to 1, 2, 4.
  if (product == 13 || product == 14 || product == 21) return;
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (LowerFactor(pairs[i], pairs[j])) {
        const TPreAmpGainPair t = pairs[j];
        pairs[j] = pairs[i];
        pairs[i] = t;
      }
}

int32_t PreAmpGainPairs::GetNumberPreAmpGainPairs() const {
  TPreAmpGainPair pairs[kMaxPairs];
  int32_t count = 0;
  CollectPreAmpGainPairs(pairs, kMaxPairs, count);
  return count;
}

bool PreAmpGainPairs::GainPair(int32_t gainIndex, TPreAmpGainPair &pair) const {
  TPreAmpGainPair pairs[kMaxPairs];
  int32_t count = 0;
  CollectPreAmpGainPairs(pairs, kMaxPairs, count);
  if (gainIndex < 0 || gainIndex >= count) return false;
  pair = pairs[gainIndex];
  return true;
}

// Compares factors, not positions, so a row offers a gain even when the table kept another row's
// pair for it: 2/4 counts as 1/2.
bool PreAmpGainPairs::IsPreAmpGainPairAvailable(int32_t row, int32_t gainIndex) const {
  TPreAmpGainPair gain{};
  if (row < 0 || !GainPair(gainIndex, gain)) return false;
  for (int32_t i = 0; i < kPositionsPerRow; ++i) {
    TPreAmpGainPair pair{};
    if (PairAt(row * kPositionsPerRow + i, pair) && SameFactor(pair, gain)) return true;
  }
  return false;
}

float PreAmpGainPairs::GetPreAmpGainFactor(int32_t gainIndex) const {
  TPreAmpGainPair gain{};
  if (!GainPair(gainIndex, gain)) return 0.0f;
  return static_cast<float>(gain.RowValue) / static_cast<float>(gain.Divider);
}

float PreAmpGainPairs::GetMinimumPreAmpGainFactor(int32_t row) const {
  float minimum = 999.0f;
  const int32_t gains = GetNumberPreAmpGainPairs();
  for (int32_t g = 0; g < gains; ++g)
    if (IsPreAmpGainPairAvailable(row, g)) {
      const float factor = GetPreAmpGainFactor(g);
      if (factor < minimum) minimum = factor;
    }
  return minimum;
}

int32_t PreAmpGainPairs::FindPreAmpGainIndex(int32_t row, int32_t gainIndex) const {
  TPreAmpGainPair gain{};
  if (row >= 0 && GainPair(gainIndex, gain))
    for (int32_t i = 0; i < kPositionsPerRow; ++i) {
      TPreAmpGainPair pair{};
      // Row 2 matching at its second position (i = 1) gives 2 * 4 + 1 = 9.
      if (PairAt(row * kPositionsPerRow + i, pair) && SameFactor(pair, gain)) return row * kPositionsPerRow + i;
    }
  return row * kPositionsPerRow - 1;
}

}  // namespace qpcam
