// What the ratio benchmarks share: page-aligned buffers, and a work timed against its bound in
// turns, so that both sides see the same machine and the same cache state.
// Every buffer starts on a page: two buffers whose addresses differ by a few bytes modulo 4 KiB
// send glibc's memcpy down its slow aliasing path (1.5-1.9 GB/s here), which would then decide a
// ratio instead of the work measured.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

template <class T>
struct PageBuffer {
  explicit PageBuffer(size_t count) : size(count) {
    const size_t bytes = std::max<size_t>(4096, (count * sizeof(T) + 4095) / 4096 * 4096);
    data.reset(static_cast<T *>(std::aligned_alloc(4096, bytes)));
    std::memset(data.get(), 0, bytes);  // its pages mapped before anything is timed
  }
  T *get() const { return data.get(); }
  T &operator[](size_t i) const { return data.get()[i]; }
  struct Free {
    void operator()(T *p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> data;
  size_t size;
};

// The median over `rounds` of work's time over baseline's, the two taking turns; each runs once
// first to warm the caches and the pages.
template <class Work, class Baseline>
double MedianRatio(Work &&work, Baseline &&baseline, int rounds = 7) {
  using Clock = std::chrono::steady_clock;
  work();
  baseline();
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    work();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    baseline();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    ratios.push_back(b > 0 ? std::chrono::duration<double>(t1 - t0).count() / b : 0);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// "pass" or "miss" against a goal that the ratio must not exceed (or, for a speed ratio, reach).
inline std::string AtMost(double ratio, double goal) {
  return (ratio <= goal ? "pass (goal <= " : "miss (goal <= ") + std::to_string(goal).substr(0, 4) + ")";
}
inline std::string AtLeast(double ratio, double goal) {
  return (ratio >= goal ? "pass (goal >= " : "miss (goal >= ") + std::to_string(goal).substr(0, 4) + ")";
}

}  // namespace bench
