// Arithmetic on sequencer times and counts that the compiler and the timing code share.
#pragma once

#include <array>
#include <cstdint>

namespace qpcam {

// Clock periods a row lasts beyond its first, by the row's 4-bit length code.
inline constexpr std::array<uint32_t, 16> kRowLengthTable = {0,   1,   2,   4,    8,    16,   32,   64,
                                                            128, 256, 512, 768, 1024, 1280, 1536, 1792};

// A time in seconds rounded up to whole periods of 1/rate; a time within a tenth of a period above
// a whole period rounds down to it; zero gives one period.
float RoundTimeToClock(float time, float rate);

enum SplitResult : int {
  kSplitOk = 0,
  kSplitZeroQuotient = 1,  // the body is longer than the total: no whole repetition exists
  kSplitBadBody = 2,       // a+b+c+d is not positive
};

// Splits total into k repetitions of a body of a+b+c+d fixed units plus m extra units each:
// e - 1 + total = k * (a+b+c+d + m). total 0 gives k = m = 0.
int SplitLoopCount(int64_t total, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t &k,
                   int64_t &m);

// The table form of the split; k, third and fourth value of entry index - 1. Returns false when the
// arguments give no entry (index outside 1..total - base).
bool SplitLoopCountTable(int64_t total, int64_t index, int64_t base, int64_t &k, int64_t &m, int64_t &n);

// The largest divisor of x that is not above limit; 0 for x <= 0.
int64_t LargestDivisorAtMost(int64_t x, int64_t limit);

}  // namespace qpcam
