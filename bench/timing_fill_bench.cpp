// Cost of the timing work that runs on every exposure change and every preparation.
//  - The loop-count split of an exposure (1 us to 32768 s, totals above 2^30 included) and of the
//    cycle fill's prime repeat totals, as ratios to 32768 trial divisions timed in the same run; the
//    split's factor search is bounded by that many trials for totals up to 2^30.
//  - SetVariables + Compile + the acquisition timings of one preparation, over the shipped sections,
//    as a ratio to Compile alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "core/camera_state.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"

namespace {

using Clock = std::chrono::steady_clock;

// Mean time of one round, with the clock read only before and after the loop. Every figure here,
// bound included, goes through it, so the std::function call weighs on both sides of a ratio.
double Seconds(const std::function<void()> &work, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

// 32768 trial divisions of a prime: the bound the split's search is held to.
double TrialDivisions() {
  // Volatile forces a real load for each division, so the compiler cannot work out the remainders
  // in advance. The value is 2^30 + 3.
  volatile int64_t n = 1073741827;
  return Seconds(
      [&] {
        int64_t hits = 0;
        // Divisors 2 to 32769 make exactly 32768 divisions, and 32768 is the square root of 2^30.
        // Nothing ends the loop early.
        for (int64_t d = 2; d < 32770; ++d) hits += (n % d == 0);
        benchmark::DoNotOptimize(hits);
      },
      200);
}

// A master text with one mode, FILL, in three levels. TOP runs LOOP twice and PHASE once; LOOP
// runs EXP twice and PHASE runs KC. The counts are literal, so SelectMode is given no symbol
// source.
const char *kFixture =
    "FileVersion = 1\n<FILL><fixture>\n<LB1>\n<EXP>\nHS-exp\t1\t00000000\t00000001\t0000000001\t00000000\n"
    "HS-exp\t1\t00000000\t00000001\t0000000001\t00000000\n<\\EXP>\n<KC>\nHS\t1\t00000000\t00010000\t0000000000\t"
    "00000000\n<\\KC>\n<\\LB1>\n<LB2>\n<LOOP>\nEXP\t1\t00000000\t00000001\t0000000000\t00000001\nEXP\t1\t00000000\t"
    "00000001\t0000000000\t00000001\n<\\LOOP>\n<PHASE>\nKC\t1\t00000000\t00000000\t0000010000\t00000000\n<\\PHASE>\n"
    "<\\LB2>\n<LB3>\n<TOP>\nLOOP\t1\t00000000\t00000001\t0000000000\t00000001\nLOOP\t1\t00000000\t00000001\t0000000000"
    "\t00000001\nPHASE\t1\t00000000\t00000000\t0000000000\t00000100\n<\\TOP>\n<\\LB3>\n<\\FILL>\n-1\n";
// The blocks are named HS-expG and HSG while the master's rows say HS-exp and HS. The extra G is
// the text that FixtureSet puts in GainText.
const char *kPatterns = "<HS-expG>\n00000000\t00000000\t00000000\t00000000\t00000000\t00000000\n"
                        "00010000\t00000000\t00000000\t00000000\t00000000\t00000000\n<\\HS-expG>\n"
                        "<HSG>\n00010000\t00000000\t00000000\t00000000\t00000000\t00000000\n<\\HSG>\n";

// Loads the patterns and the master, then fills in the settings before it selects the mode. The
// exposure benchmark passes false for usb and the cycle benchmark true.
std::unique_ptr<qpcam::TPatternSet> FixtureSet(bool usb) {
  auto set = std::make_unique<qpcam::TPatternSet>();
  set->EnsureLists();
  std::istringstream p(kPatterns), m(kFixture);
  set->LoadPatternStream(0, p);
  set->LoadMasterStream(m);
  set->settings.GainText = "G";
  set->settings.UsbOrNewEngine = usb;
  set->settings.AcquisitionMode = 3;
  set->SelectMode("FILL", nullptr);
  return set;
}

// Takes the times by value because it sorts them. An even number of times gives the upper of the
// two middle ones, and the list must not be empty.
void Report(benchmark::State &state, std::vector<double> times, double bound) {
  std::sort(times.begin(), times.end());
  state.counters["median_to_32768_divisions"] = times[times.size() / 2] / bound;
  state.counters["worst_to_32768_divisions"] = times.back() / bound;
}

void BM_ExposureLoopCounts(benchmark::State &state) {
  const bool above = state.range(0) != 0;  // 0: totals up to 2^30; 1: the larger ones
  auto set = FixtureSet(false);
  // 1 us to 32768 s of 50 ns units, by factors of about 1.7.
  std::vector<double> totals;
  // The first total is 20 because 1 us holds 20 units of 50 ns. The factor 1.0001 leaves room for
  // rounding at the upper end, 6.5536e11 units.
  for (double t = 20; t <= 32768.0 / 50e-9 * 1.0001; t *= 1.7)
    if ((t > 1073741824.0) == above) totals.push_back(t);
  // Steps of 1.7 from 20 stop near 4.7e11, short of 32768 s, so the longest exposure is added by
  // hand.
  if (above) totals.push_back(32768.0 / 50e-9);
  std::vector<double> times;
  for (auto _ : state) {
    // Cleared in each iteration, so the report covers the last pass, with one mean of five calls
    // per total.
    times.clear();
    for (double total : totals) times.push_back(Seconds([&] { set->SetLoopCounts(total, 1, 1); }, 5));
  }
  Report(state, times, TrialDivisions());
}
BENCHMARK(BM_ExposureLoopCounts)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMicrosecond);

void BM_PrimeCycleRepeats(benchmark::State &state) {
  auto set = FixtureSet(true);
  const double unit = 25e-9;  // the keep-clean unit of the fixture
  const double primes[] = {16411, 16417, 32749, 65521, 1048573, 16777213, 268435399};
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    // Asks for a cycle half a unit longer than p units: for 16411 that is 16411.5 times 25 ns, or
    // 410.2875 us.
    for (double p : primes)
      times.push_back(Seconds([&] { set->SetPhaseRepeats(static_cast<float>((p + 0.5) * unit)); }, 5));
  }
  Report(state, times, TrialDivisions());
}
BENCHMARK(BM_PrimeCycleRepeats)->Iterations(3)->Unit(benchmark::kMicrosecond);

// Opens a configuration file by its bare name: everything up to the last slash or backslash is cut
// off, and the other two arguments are ignored. A file that does not open gives null instead of a
// failed stream. The folder is joined without a separator, so it must end in one.
std::unique_ptr<std::istream> OpenShipped(const std::string &name, const std::string &, bool) {
  const size_t cut = name.find_last_of("/\\");
  auto in = std::make_unique<std::ifstream>(std::string(QPCAM_BENCH_CONFIG_DIR) +
                                            (cut == std::string::npos ? name : name.substr(cut + 1)));
  if (!*in) return nullptr;
  return in;
}

// Fills a new camera state with the base settings, a full image of 1024 x 256. A variant runs
// after it and changes only what it needs.
void SimHead(qpcam::TCameraState &s) {
  s.DetectorWidth = 1024;
  s.DetectorHeight = 256;
  s.TumaHead = 1;
  s.USBCamera = 1;
  s.HSSpeedTable[0] = 1.0f;
  std::strcpy(s.ADChannels[0].ChannelName, "1A");
  s.ADChannels[0].PipelineDepth = 3;
  s.FullImageFlag = 1;
  s.MultiTrackHRangeEnd = 1024;
  s.ExposureTime = s.ExposureTimeActual = 0.01f;
  s.KineticCycleTime = s.KineticCycleTimeComputed = 0.5f;
  // Sixteen bytes hold the ten characters of the name and its terminator.
  s.MasterFileName = std::make_unique<char[]>(16);
  std::strcpy(s.MasterFileName.get(), "master.TXT");
}

void BM_PreparationToCompile(benchmark::State &state) {
  // Settings that select the image, FVB, fast-kinetics, external, random-track and calibration
  // sections.
  const std::vector<std::function<void(qpcam::TCameraState &)>> variants = {
      [](qpcam::TCameraState &) {},
      [](qpcam::TCameraState &s) { s.ReadMode = 0; },
      [](qpcam::TCameraState &s) { s.AcquisitionMode = 4; },
      [](qpcam::TCameraState &s) {
        s.TriggerMode = 1;
        s.AcquisitionMode = 3;
        s.NumberKinetics = 10;
      },
      [](qpcam::TCameraState &s) {
        s.ReadMode = 1;
        s.MultiTrackNumber = 4;
        s.MultiTrackHeight = 10;
        s.HeadCapabilityFlags[1] = 1;
      },
      [](qpcam::TCameraState &s) { s.FPGAResetFlag = 1; },
  };
  qpcam::TPatternSet set;
  // Must be set before the two loads below, which reach the files through it.
  set.opener = OpenShipped;
  set.EnsureLists();
  if (set.LoadPatternFile(0, "simhead_1A.txt", "") != 0 || set.LoadMasterFile("master.TXT", "") != 0) {
    state.SkipWithError("configuration files not found");
    return;
  }
  double prepare = 0, compile = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter comes from the last pass over all six variants.
    prepare = compile = 0;
    for (const auto &variant : variants) {
      // A new state per variant keeps one variant's settings out of the next.
      qpcam::TCameraState s;
      SimHead(s);
      variant(s);
      set.settings.GainText = "1A1";
      // Copied after the variant has run, because two of them change the acquisition mode.
      set.settings.AcquisitionMode = s.AcquisitionMode;
      prepare += Seconds(
          [&] {
            // The variables go in before Compile, and the timings are worked out from the set
            // after it.
            set.SetVariables(s);
            set.Compile();
            qpcam::TTimingContext context;
            qpcam::InitialiseTimingContext(context, s, 0, &set);
            qpcam::TAcquisitionTimings t;
            qpcam::CalculateAcquisitionTimings(context, t);
            benchmark::DoNotOptimize(t);
          },
          20);
      // Timed after the preparation, so this Compile works on the set with the same variant's
      // variables in it.
      compile += Seconds([&] { benchmark::DoNotOptimize(set.Compile()); }, 20);
    }
  }
  // The sums over the variants are divided, so slow variants weigh more. Each preparation contains
  // one Compile, so what exceeds 1 is roughly the cost of the other steps.
  state.counters["preparation_to_compile"] = prepare / compile;
}
BENCHMARK(BM_PreparationToCompile)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
