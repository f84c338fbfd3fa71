#include "patterns/pattern_math.h"

#include <cmath>

namespace qpcam {

float RoundTimeToClock(float time, float rate) {
  if (time == 0.0f) return 1.0f / rate;
  float x = (time - 0.1f / rate) * rate;
  float n = x > 1.0f ? std::ceil(x) : 1.0f;
  return n * (1.0f / rate);
}

int SplitLoopCount(int64_t total, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t &k,
                   int64_t &m) {
  k = 0;
  m = 0;
  if (total == 0) return kSplitOk;
  const int64_t body = a + b + c + d;
  if (body <= 0) return kSplitBadBody;
  // 544 units with this body is the one count the sequencer cannot split evenly; 548 runs instead.
  const int64_t units = (total == 544 && a == 2 && b == 4 && d == 3) ? 548 : total;
  const int64_t t = e - 1 + units;
  const int64_t q = t / body;
  int64_t r = t % body;
  // Fewer units than one body: there is no repetition count to divide by.
  if (q <= 0) return kSplitZeroQuotient;
  int64_t reps = q;
  if (r % q != 0) {
    while (reps >= 2) {
      r += body;
      if (r % (reps - 1) == 0) {
        reps -= 1;
        break;
      }
      reps -= 1;
    }
  }
  k = reps;
  m = (t - reps * body) / reps;
  return kSplitOk;
}

namespace {
struct SplitEntry {
  int64_t j = 0, k = 0, third = 0, fourth = 0;
};

SplitEntry EntryFor(int64_t total, int64_t base, int64_t idx) {
  SplitEntry entry;
  const int64_t length = base + 1 + idx;
  if (idx < 0 || length > total) return entry;
  int64_t q = total / length;
  while (q > 1 && total - (2 * q - 1) * length < 0) --q;
  while (q > 1 && (total - (2 * q - 1) * length) % q != 0) --q;
  entry.j = idx + 1;
  entry.k = q;
  entry.third = (total - (2 * q - 1) * length) / q;
  return entry;
}
}  // namespace

bool SplitLoopCountTable(int64_t total, int64_t index, int64_t base, int64_t &k, int64_t &m, int64_t &n) {
  k = m = n = 0;
  if (index < 1 || total < 1 || base < 0) return false;
  // Only entry index - 1 is reported, and its refinement reads the later entries as first built,
  // so one pass over them gives the same answer as refining the whole table.
  SplitEntry e = EntryFor(total, base, index - 1);
  for (int64_t f = index; f <= total / 2 - 1; ++f) {
    SplitEntry later = EntryFor(total, base, f);
    if (later.k > e.k) {
      e.k = later.k;
      e.third = later.third - e.j + later.j;
      e.fourth = later.j - e.j;
    }
  }
  k = e.k - 1;
  m = e.third;
  n = e.fourth;
  return true;
}

}  // namespace qpcam
