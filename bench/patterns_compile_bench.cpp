// Cost of preparing a timing program: selecting a mode section, building the pattern memory and
// compiling the level programs, for a random-track section whose tracks have many distinct heights
// (this runs on every acquisition preparation). Reported as a ratio to a memcpy of the produced text
// (level programs and pattern memory), measured in the same run, and to the first compilation of
// a freshly loaded set, which indexes the master file's blocks that later ones keep (goal: a
// repeated preparation at least 10 times faster than that). The controller's random-track check
// of the same tracks, through the pattern set's kept index, is timed in turns against the same check
// indexing the master file afresh, as each preparation once did (goal: at least 10 times faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "patterns/master_block_index.h"
#include "patterns/pattern_set.h"
#include "patterns/random_track_sequence.h"
#include "patterns/symbol_source.h"

namespace {

class FixedSymbols : public qpcam::TSymbolSource {
 public:
  bool ValueOf(std::string_view, int64_t &value) override {
    value = 4;
    return true;
  }
};

// Tracks of heights 1..distinct (then repeating), two rows apart.
std::vector<uint32_t> Tracks(int count, int distinct) {
  std::vector<uint32_t> tracks;
  uint32_t row = 1;
  for (int i = 0; i < count; ++i) {
    const uint32_t height = static_cast<uint32_t>(i % distinct) + 1;
    tracks.push_back(row);
    tracks.push_back(row + height - 1);
    row += height + 2;
  }
  return tracks;
}

double MemcpyNanoseconds(size_t bytes) {
  std::vector<char> from(bytes, 'x'), to(bytes);
  constexpr int kRounds = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// A set loaded from the configuration files and set up for the random-track section.
bool LoadSet(qpcam::TPatternSet &set, const std::vector<uint32_t> &tracks) {
  set.EnsureLists();
  if (set.LoadPatternFile(0, "simhead_1A.txt", "") != 0 || set.LoadMasterFile("master.TXT", "") != 0) return false;
  set.settings.GainText = "1A1";
  set.settings.ReadMode = 2;
  set.settings.AcquisitionMode = 3;
  set.settings.KineticsCount = 100;
  set.settings.AccumulationCount = 1;
  set.SetRandomTracks(tracks.data(), static_cast<int32_t>(tracks.size() / 2), 512);
  return true;
}

int Prepare(qpcam::TPatternSet &set, qpcam::TSymbolSource &symbols) {
  set.SelectMode("SINCIN", &symbols);
  set.BuildPatternMemory();
  return set.Compile();
}

void BM_CompileRandomTracks(benchmark::State &state) {
  const int distinct = static_cast<int>(state.range(0));
  const std::vector<uint32_t> tracks = Tracks(distinct + 4, distinct);
  qpcam::TPatternSet set;
  if (!LoadSet(set, tracks)) {
    state.SkipWithError("configuration files not found");
    return;
  }
  FixedSymbols symbols;
  auto prepare = [&] { return Prepare(set, symbols); };
  // First compilations, each of a set of its own, loaded beforehand.
  constexpr int kFreshSets = 16;
  std::vector<std::unique_ptr<qpcam::TPatternSet>> fresh;
  for (int i = 0; i < kFreshSets; ++i) {
    fresh.push_back(std::make_unique<qpcam::TPatternSet>());
    LoadSet(*fresh.back(), tracks);
  }
  auto firstStart = std::chrono::steady_clock::now();
  for (auto &f : fresh) benchmark::DoNotOptimize(Prepare(*f, symbols));
  const double firstNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - firstStart).count() / kFreshSets;
  if (prepare() != qpcam::kCompileOk) {
    state.SkipWithError("compilation failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(prepare());
    benchmark::DoNotOptimize(set.levelPrograms().data());
  }
  // The ratio: the same preparation timed here against a memcpy of the text it produces.
  size_t bytes = set.patternMemoryText().size();
  for (const std::string &program : set.levelPrograms()) bytes += program.size();
  constexpr int kRounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(prepare());
  const double compileNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
  const double memcpyNs = MemcpyNanoseconds(bytes);
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["memcpy_ns"] = memcpyNs;
  state.counters["x_memcpy"] = memcpyNs > 0 ? compileNs / memcpyNs : 0;
  state.counters["first_compile_us"] = firstNs / 1e3;
  const double speedUp = compileNs > 0 ? firstNs / compileNs : 0;
  state.counters["x_faster_than_first"] = speedUp;
  state.SetLabel("repeated preparation against the first: " + bench::AtLeast(speedUp, 10.0));
}
BENCHMARK(BM_CompileRandomTracks)->Arg(4)->Arg(16)->Arg(36)->Unit(benchmark::kMicrosecond);

void BM_RandomTrackCheck(benchmark::State &state) {
  const int distinct = static_cast<int>(state.range(0));
  const std::vector<uint32_t> tracks = Tracks(distinct + 4, distinct);
  const int32_t count = static_cast<int32_t>(tracks.size() / 2);
  qpcam::TMasterBlockIndex index;
  auto kept = [&] {
    index.Refresh("master.TXT", "", {});
    const qpcam::TRandomTrackSequence check(index, 512, tracks.data(), count, true, "SIHCIN", false);
    benchmark::DoNotOptimize(check.status());
    return check.status();
  };
  auto fresh = [&] {
    const qpcam::TRandomTrackSequence check("master.TXT", "", 512, tracks.data(), count, true, "SIHCIN", false);
    benchmark::DoNotOptimize(check.status());
    return check.status();
  };
  if (kept() != qpcam::kTracksFit || fresh() != qpcam::kTracksFit) {
    state.SkipWithError("the tracks do not fit the master file");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kept());
  std::vector<double> speedUps;
  for (int i = 0; i < 5; ++i) speedUps.push_back(bench::MedianRatio([&] { for (int k = 0; k < 20; ++k) fresh(); },
                                                                    [&] { for (int k = 0; k < 20; ++k) kept(); }));
  std::sort(speedUps.begin(), speedUps.end());
  const double speedUp = speedUps[speedUps.size() / 2];
  state.counters["x_faster_than_indexing_afresh"] = speedUp;
  state.SetLabel("kept index against indexing afresh: " + bench::AtLeast(speedUp, 10.0));
}
BENCHMARK(BM_RandomTrackCheck)->Arg(4)->Arg(36)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
