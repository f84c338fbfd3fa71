// Cost of the timing-program download on a simulated USB head with the sequencer's timing engine.
//  - An unchanged program: the download only compares the texts with what the head holds; reported
//    as a ratio to a memcpy of the same texts in the same run (goal: at most 2).
//  - A change of one loop level: the block form sends that level alone; reported as the bytes that
//    reached the head's sequencer against the level's size.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/micro.h"
#include "patterns/pattern_set.h"
#include "patterns/symbol_source.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/cypress_combo.h"
#include "transport/device_usb.h"
#include "transport/usb_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entry points of the simulator library, looked up by name at run time. A pointer stays null when
// the library does not load or lacks the symbol, so Head tests reload before it calls it.
struct Sim {
  int (*reload)() = nullptr;
  int64_t (*get)(int, const char *) = nullptr;
  void (*clearTrace)(int) = nullptr;
  static Sim &Get() {
    // The static's initialiser runs once, on the first Get, so both benchmarks share one loaded
    // simulator. The library is not closed again, which keeps the pointers valid until the process
    // ends.
    static Sim sim = [] {
      Sim s;
      // RTLD_GLOBAL lets libraries loaded afterwards resolve their symbols against this one.
      void *h = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
      if (!h) return s;
      s.reload = reinterpret_cast<int (*)()>(dlsym(h, "qpcam_sim_reload"));
      s.get = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(h, "qpcam_sim_get"));
      s.clearTrace = reinterpret_cast<void (*)(int)>(dlsym(h, "qpcam_sim_clear_trace"));
      return s;
    }();
    return sim;
  }
};

// Gives the program's count variables their values: C3 takes the constructor's number and any
// other expression is 2. Two compiles with different numbers therefore differ only where C3 is
// used.
class Counts : public qpcam::TSymbolSource {
 public:
  explicit Counts(int64_t level3) : level3_(level3) {}
  bool ValueOf(std::string_view expression, int64_t &value) override {
    value = expression == "C3" ? level3_ : 2;
    return true;
  }

 private:
  int64_t level3_;
};

// Builds a pattern block of 48-bit rows, written most significant bit first as six tab-separated
// groups of eight.
std::string PatternText(uint32_t rows) {
  std::string text = "<P>\n";
  for (uint32_t r = 0; r < rows; ++r) {
    // Bit 47 is set in every row and the low bits hold the row number plus one, so no two rows are
    // alike. Row 0 reads 10000000, four groups of zeros, then 00000001.
    const uint64_t word = uint64_t{0x80} << 40 | (r + 1);
    for (int b = 47; b >= 0; --b) {
      text.push_back(((word >> b) & 1) ? '1' : '0');
      // A tab follows bits 40, 32, 24, 16 and 8. Bit 0 is left out because the newline ends the
      // row there.
      if (b % 8 == 0 && b != 0) text.push_back('\t');
    }
    text += "\n";
  }
  return text + "<\\P>\n";
}

std::string Row(const std::string &target, const std::string &count) {
  return target + "\t" + count + "\t000000000000\t00000000\t000000000\t00000000\n";
}

// Wraps the rows in a named block inside the tag of loop level n. Closing tags carry a backslash
// after the bracket.
std::string Level(int n, const std::string &block, const std::string &rows) {
  const std::string name = "LB" + std::to_string(n);
  return "<" + name + ">\n<" + block + ">\n" + rows + "<\\" + block + ">\n<\\" + name + ">\n";
}

// A program of 200 pattern words and five levels (level 3's count variable).
void LoadProgram(qpcam::TPatternSet &set) {
  // Level 1 is a single row that runs pattern P once. Each higher level has 20 rows that name the
  // block one level down, so L3 consists of 20 rows of L2 with the count C3.
  std::string levels = Level(1, "L1", Row("P", "1"));
  for (int n = 2; n <= 5; ++n) {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += Row("L" + std::to_string(n - 1), "C" + std::to_string(n));
    levels += Level(n, "L" + std::to_string(n), rows);
  }
  const std::string master = "<PROG><bench>\n" + levels + "<\\PROG>\n";
  // The set comes from PatternSets(0), which both benchmarks use, so earlier contents are dropped
  // before the lists are set up and filled.
  set.Clear();
  set.EnsureLists();
  std::istringstream p(PatternText(200)), m(master);
  set.LoadPatternStream(0, p);
  set.LoadMasterStream(m);
}

// Runs the three steps in order and stops at the first that does not return 0. The symbol source
// is a local, alive through all three.
bool Compile(qpcam::TPatternSet &set, int64_t level3) {
  Counts counts(level3);
  return set.SelectMode("PROG", &counts) == 0 && set.Compile() == 0 && set.BuildPatternMemory() == 0;
}

// One simulated head with the timing engine, its device and controller, over the user library.
struct Head {
  Head() {
    const std::string folder = platform::TempFolder();
    const std::string simIni = folder + "timing_download_sim.ini";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // reload is called.
    std::ofstream(simIni) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 7\nTimeScale = 0\n";
    setenv("QPCAM_SIM_CONFIG", simIni.c_str(), 1);
    // The configuration asks for one camera, so any result but 1 leaves ok false. The constructor
    // carries on regardless, and the benchmarks test ok before they download.
    ok = Sim::Get().reload && Sim::Get().reload() == 1;
    ini = folder + "timing_download.ini";
    std::ofstream(ini) << "[System]\n";
    qpcam::UsbLibraryLocations where;
    where.libusbName = QPCAM_LIB_DIR "/no-such-libusb.so";
    where.cyuserFolder = QPCAM_LIB_DIR "/";
    where.vendorId = qpcam::kDefaultMakerVendorId;
    combo = std::make_unique<qpcam::CypressCombo>(where);
    scope = std::make_unique<qpcam::ScopedCypressCombo>(combo.get());
    micro = std::make_unique<qpcam::Micro>(0, ini.c_str(), new qpcam::DeviceUSB(nullptr, 0, ini.c_str()), true);
    micro->fpgaVersion = 3;
    micro->fpgaHead = 1;
  }
  // Takes the parts down in reverse order of building: the controller goes while the combo is
  // still in scope, then the scope that points to the combo, then the combo itself.
  ~Head() {
    micro.reset();
    scope.reset();
    combo.reset();
  }
  bool ok = false;
  std::string ini;
  // Declared ahead of scopedClock, which takes its address. Both exist before the constructor body
  // runs and outlive the controller. The measurements use steady_clock and do not depend on it.
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{&clock};
  std::unique_ptr<qpcam::CypressCombo> combo;
  std::unique_ptr<qpcam::ScopedCypressCombo> scope;
  std::unique_ptr<qpcam::Micro> micro;
};

// Mean time of one round. The clock is read only around the whole loop, so its cost is spread over
// the rounds; rounds must be above zero.
double Seconds(const std::function<void()> &work, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

void BM_UnchangedProgramToMemcpyOfItsText(benchmark::State &state) {
  Head head;
  qpcam::TPatternSet &set = *qpcam::PatternSets(0);
  LoadProgram(set);
  // This first download leaves the head holding the program, so the timed downloads below meet an
  // unchanged one.
  if (!head.ok || !Compile(set, 2) || head.micro->DownloadTimingProgram(true) != RC_SUCCESS) {
    state.SkipWithError("no simulated head or program");
    return;
  }
  // Joins the pattern memory and every level's text into one string, so that the memcpy covers the
  // same texts as the download's comparison.
  std::string texts = *set.savedPatternMemory();
  for (const std::string &level : set.levelPrograms()) texts += level;
  std::vector<char> copy(texts.size());
  constexpr int kRounds = 2000;
  double ratio = 0;
  for (auto _ : state) {
    const double memcpyTime = Seconds(
        [&] {
          std::memcpy(copy.data(), texts.data(), texts.size());
          benchmark::ClobberMemory();
        },
        kRounds);
    const double skip = Seconds([&] { benchmark::DoNotOptimize(head.micro->DownloadTimingProgram(true)); }, kRounds);
    // Overwritten in each iteration, so the counter shows the last one's ratio.
    ratio = skip / memcpyTime;
  }
  state.counters["unchanged_to_memcpy"] = ratio;
  state.counters["text_bytes"] = static_cast<double>(texts.size());
  set.Clear();
}
BENCHMARK(BM_UnchangedProgramToMemcpyOfItsText)->Iterations(5)->Unit(benchmark::kMicrosecond);

void BM_OneLevelChangeBytesSent(benchmark::State &state) {
  Head head;
  qpcam::TPatternSet &set = *qpcam::PatternSets(0);
  LoadProgram(set);
  if (!head.ok || !Compile(set, 2) || head.micro->DownloadTimingProgram(true) != RC_SUCCESS) {
    state.SkipWithError("no simulated head or program");
    return;
  }
  // Starts at the value just compiled. The increment comes before each use, so the iterations
  // compile 3, 4 and so on up to 22, and no download repeats the count before it.
  int64_t level3 = 2;
  double sent = 0, levelBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Compile(set, ++level3);
    // Compiling and clearing happen while the timer is paused, which leaves only the download in
    // the measured time.
    Sim::Get().clearTrace(0);
    state.ResumeTiming();
    head.micro->DownloadTimingProgram(true);
    state.PauseTiming();
    sent = static_cast<double>(Sim::Get().get(0, "SequencerBlockBytes"));
    levelBytes = 0;
    // The list counts from zero, so index 2 is level 3, the one that uses C3.
    std::istringstream in(set.levelPrograms()[2]);
    // Counts four bytes for each line before the closing -1; 20 such lines would make 80 bytes.
    for (std::string line; std::getline(in, line) && line != "-1";) levelBytes += 4;
    state.ResumeTiming();
  }
  state.counters["bytes_sent"] = sent;
  state.counters["level_bytes"] = levelBytes;
  state.counters["sent_to_level"] = levelBytes > 0 ? sent / levelBytes : 0;
  set.Clear();
}
BENCHMARK(BM_OneLevelChangeBytesSent)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
