// Cost of the image copy-out: each orientation (none, each flip, both, each quarter turn, a turn
// with a flip) and width pair (store pixels to host pixels: 32 to 32, 32 to 16, 16 to 32, 16 to 16)
// at 512 x 512, 2048 x 2048 and 2048 x 512, as a ratio to a memcpy of the destination's bytes timed
// in the same run, the two taking turns (median of nine), every buffer page-aligned. Goals: the
// plain copy at most 1.3, flips at most 1.5, turns at most 3; each line says pass or miss.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/bench_ratio.h"
#include "controller/image_copy.h"

namespace {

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
int TurnAndFlip(D *d, const S *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf);
template <>
int TurnAndFlip(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) { return qpcam::TurnAndFlipImage32(d, s, w, h, o, hf, vf); }
template <>
int TurnAndFlip(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) { return qpcam::TurnAndFlipImage16FromRaw16(d, s, w, h, o, hf, vf); }
template <>
int TurnAndFlip(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) { return qpcam::TurnAndFlipImage32FromRaw16(d, s, w, h, o, hf, vf); }
template <>
int TurnAndFlip(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) { return qpcam::TurnAndFlipImage16(d, s, w, h, o, hf, vf); }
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

// One copy-out as the controller makes it; a turn with a flip is one pass.
template <class S, class D>
void CopyOut(Orientation o, D *dst, const S *src, uint32_t w, uint32_t h) {
  switch (o) {
    case kNone: qpcam::CopyPixels(dst, src, uint64_t{w} * h); break;
    case kHorizontal: Flip(dst, src, w, h, 1, 0); break;
    case kVertical: Flip(dst, src, w, h, 0, 1); break;
    case kBoth: Flip(dst, src, w, h, 1, 1); break;
    case kTurnOne: Turn(dst, src, w, h, 1); break;
    case kTurnTwo: Turn(dst, src, w, h, 2); break;
    case kTurnAndFlip: TurnAndFlip(dst, src, w, h, 1, 1, 0); break;
  }
}

// The goal of an orientation's ratio.
double Goal(Orientation o) {
  if (o == kNone) return 1.3;
  if (o <= kBoth) return 1.5;
  return 3.0;
}

template <class S, class D>
void BM_CopyOut(benchmark::State &state) {
  const auto o = static_cast<Orientation>(state.range(0));
  const uint32_t w = static_cast<uint32_t>(state.range(1)), h = static_cast<uint32_t>(state.range(2));
  const size_t n = size_t{w} * h;
  bench::PageBuffer<S> src(n);
  for (size_t i = 0; i < n; ++i) src[i] = static_cast<S>((i * 2654435761u) & (sizeof(S) == 4 ? 0x1FFFF : 0xFFFF));
  bench::PageBuffer<D> dst(n), plain(n);
  const size_t bytes = n * sizeof(D);
  bench::PageBuffer<unsigned char> from(bytes);

  for (auto _ : state) {
    CopyOut<S, D>(o, dst.get(), src.get(), w, h);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  const double ratio = bench::MedianRatio(
      [&] {
        CopyOut<S, D>(o, dst.get(), src.get(), w, h);
        benchmark::DoNotOptimize(dst.get());
      },
      [&] {
        std::memcpy(plain.get(), from.get(), bytes);
        benchmark::DoNotOptimize(plain.get());
      },
      9);
  state.counters["to_memcpy"] = ratio;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(std::string(kOrientationNames[o]) + " " + bench::AtMost(ratio, Goal(o)));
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
