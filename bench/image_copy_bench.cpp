// Cost of the image copy-out: each orientation (none, each flip, both, each quarter turn, a turn
// with a flip) and width pair (store pixels to host pixels: 32 to 32, 32 to 16, 16 to 32, 16 to 16)
// at 512 x 512, 2048 x 2048 and 2048 x 512, as a ratio to a memcpy of the destination's bytes timed
// in the same run. Goals: the plain copy about 1, flips at most 1.5, turns at most 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "controller/image_copy.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median of a few timed rounds, seconds per call.
double Median(const std::function<void()> &work, int rounds = 9) {
  std::vector<double> times;
  work();  // warm the caches and the pages
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

enum Orientation : int64_t { kNone, kHorizontal, kVertical, kBoth, kTurnOne, kTurnTwo, kTurnAndFlip };
const char *kOrientationNames[] = {"none", "hflip", "vflip", "both", "turn1", "turn2", "turn+hflip"};

template <class D, class S>
int Flip(D *d, const S *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf);
template <>
int Flip(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return qpcam::FlipImage32(d, s, w, h, hf, vf); }
template <>
int Flip(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return qpcam::FlipImage16FromRaw16(d, s, w, h, hf, vf); }
template <>
int Flip(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return qpcam::FlipImage32FromRaw16(d, s, w, h, hf, vf); }
template <>
int Flip(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return qpcam::FlipImage16(d, s, w, h, hf, vf); }
template <class D, class S>
int Turn(D *d, const S *s, uint32_t w, uint32_t h, uint32_t o);
template <>
int Turn(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o) { return qpcam::RotateImage32(d, s, w, h, o); }
template <>
int Turn(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o) { return qpcam::RotateImage16FromRaw16(d, s, w, h, o); }
template <>
int Turn(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o) { return qpcam::RotateImage32FromRaw16(d, s, w, h, o); }
template <>
int Turn(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o) { return qpcam::RotateImage16(d, s, w, h, o); }

// One copy-out as the controller makes it; a turn with a flip goes through the work buffer of the
// destination's width.
template <class S, class D>
void CopyOut(Orientation o, D *dst, const S *src, D *work, uint32_t w, uint32_t h) {
  switch (o) {
    case kNone: qpcam::CopyPixels(dst, src, uint64_t{w} * h); break;
    case kHorizontal: Flip(dst, src, w, h, 1, 0); break;
    case kVertical: Flip(dst, src, w, h, 0, 1); break;
    case kBoth: Flip(dst, src, w, h, 1, 1); break;
    case kTurnOne: Turn(dst, src, w, h, 1); break;
    case kTurnTwo: Turn(dst, src, w, h, 2); break;
    case kTurnAndFlip:
      Turn(work, src, w, h, 1);
      Flip(dst, work, h, w, 1, 0);
      break;
  }
}

template <class S, class D>
void BM_CopyOut(benchmark::State &state) {
  const auto o = static_cast<Orientation>(state.range(0));
  const uint32_t w = static_cast<uint32_t>(state.range(1)), h = static_cast<uint32_t>(state.range(2));
  const size_t n = size_t{w} * h;
  std::vector<S> src(n);
  for (size_t i = 0; i < n; ++i) src[i] = static_cast<S>((i * 2654435761u) & (sizeof(S) == 4 ? 0x1FFFF : 0xFFFF));
  std::vector<D> dst(n), work(n), plain(n);
  const size_t bytes = n * sizeof(D);
  std::vector<unsigned char> from(bytes, 1);

  for (auto _ : state) {
    CopyOut<S, D>(o, dst.data(), src.data(), work.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const double copy = Median([&] {
    CopyOut<S, D>(o, dst.data(), src.data(), work.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
  });
  const double memcpyTime = Median([&] {
    std::memcpy(plain.data(), from.data(), bytes);
    benchmark::DoNotOptimize(plain.data());
  });
  state.counters["to_memcpy"] = copy / memcpyTime;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(kOrientationNames[o]);
}

void Shapes(benchmark::internal::Benchmark *b) {
  const int64_t shapes[][2] = {{512, 512}, {2048, 2048}, {2048, 512}};
  for (int64_t o = kNone; o <= kTurnAndFlip; ++o)
    for (const auto &s : shapes) b->Args({o, s[0], s[1]});
  b->ArgNames({"orientation", "width", "height"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_CopyOut, uint32_t, uint32_t)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_CopyOut, uint32_t, uint16_t)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_CopyOut, uint16_t, uint32_t)->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_CopyOut, uint16_t, uint16_t)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
