// A head's stored pattern file goes through the decompressor at every open, at every acquisition
// set-up. Measured on a simulated ProductID 17 head whose record says it keeps an additional-data
// memory, initialised through the exports:
// - Micro::OpenAdditionalDataFile of a cached 64 KiB pattern file, against a memcpy of its bytes in
//   the same run;
// - the bytes the first, uncached open reads over the head's bus, against the file's stored size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "head/additional_data.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "sim/sim_control.h"
#include "tests/imagefiles/simulated_acquisition.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kName = "benchpat_1A.txt";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Lines as a pattern file has them: tags and rows of small numbers.
std::string PatternText(size_t bytes) {
  std::string text;
  for (uint32_t row = 0; text.size() < bytes; ++row)
    text += "<PAT" + std::to_string(row % 97) + "> " + std::to_string(row * 7 % 4096) + "," +
            std::to_string(row * 13 % 256) + ",0,1\r\n";
  text.resize(bytes);
  return text;
}

qpcam::Micro *Setup() {
  static qpcam::Micro *controller = [] () -> qpcam::Micro * {
    std::ifstream shipped(QPCAM_BENCH_CONFIG_DIR "detector.ini", std::ios::binary);
    std::stringstream text;
    text << shipped.rdbuf();
    std::string ini = text.str();
    const size_t at = ini.find("DemoMode=1");
    if (at == std::string::npos) return nullptr;
    ini.replace(at, 10, "DemoMode=0");
    ini += "[General16]\nAdditionalDataEnabled=1\n";
    const std::string folder = platform::TempFolder() + "stored_pattern_bench";
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/detector.ini", std::ios::binary) << ini;
    static save_helper::SimulatedHead head(folder, QPCAM_LIB_DIR);
    const std::string sim = platform::TempFolder() + "save_helper_sim.ini";
    std::ofstream(sim) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 17\nHeadIni = " << folder
                       << "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n";
    qpcam_sim_reload();
    qpcam::RefreshSystemCounts();
    if (head.Initialize(folder) != RC_SUCCESS || kvsys_InitialiseAdditionalDataHardware() != RC_SUCCESS) return nullptr;
    qpcam::Micro *m = qpcam::CameraTable().Controllers[qpcam::CurrentCamera()];
    const std::string contents = PatternText(64 * 1024);
    if (!m || !m->additionalDataFiles() ||
        m->additionalDataFiles()->Store(qpcam::TByteBuffer(kName, static_cast<uint32_t>(std::strlen(kName))),
                                        qpcam::TByteBuffer(contents.data(), static_cast<uint32_t>(contents.size()))) !=
            0)
      return nullptr;
    return m;
  }();
  return controller;
}

void BM_CachedOpen(benchmark::State &state) {
  qpcam::Micro *m = Setup();
  if (!m) {
    state.SkipWithError("the simulated head with its memory did not initialise");
    return;
  }
  const std::string contents = PatternText(64 * 1024);
  std::vector<char> copy(contents.size());
  double open = 0, baseline = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto stream = m->OpenAdditionalDataFile(kName);
    benchmark::DoNotOptimize(stream);
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), contents.data(), contents.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    if (!stream) {
      state.SkipWithError("the stored file did not open");
      return;
    }
    open += Seconds(t1 - t0);
    baseline += Seconds(t2 - t1);
  }
  state.counters["ratio_to_memcpy"] = open / baseline;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(contents.size()));
}
BENCHMARK(BM_CachedOpen)->UseRealTime();

// The bytes of the head's bus transfers that carried data in.
uint64_t BytesReadIn() {
  uint64_t bytes = 0;
  const int64_t count = qpcam_sim_get(0, "TraceCount");
  for (uint32_t i = 0; i < static_cast<uint32_t>(count > 0 ? count : 0); ++i) {
    QpSimTrace t{};
    if (qpcam_sim_trace(0, i, &t) == 0 && (t.requestType & 0x80) != 0 && t.result >= 0) bytes += t.length;
  }
  return bytes;
}

// The size the memory holds for the file: its field's length (after the memory's version and the
// field's type and id), less the stored name.
uint32_t StoredBytes() {
  uint8_t length[4] = {};
  if (qpcam_sim_eeprom(0, 'R', 8, length, 4, 0) != 0) return 0;
  const uint32_t field = length[0] | length[1] << 8 | length[2] << 16 | uint32_t{length[3]} << 24;
  return field > qpcam::IAdditionalDataPatternFile::kNameBytes ? field - qpcam::IAdditionalDataPatternFile::kNameBytes : 0;
}

void BM_FirstOpenReads(benchmark::State &state) {
  qpcam::Micro *m = Setup();
  if (!m) {
    state.SkipWithError("the simulated head with its memory did not initialise");
    return;
  }
  uint64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh chain: its cache is empty.
    kvsys_SetupAdditionalDataObjects();
    qpcam_sim_clear_trace(0);
    state.ResumeTiming();
    auto stream = m->OpenAdditionalDataFile(kName);
    state.PauseTiming();
    if (!stream) {
      state.SkipWithError("the stored file did not open");
      return;
    }
    read = BytesReadIn();
    state.ResumeTiming();
  }
  const uint32_t stored = StoredBytes();
  state.counters["bus_bytes_read"] = static_cast<double>(read);
  state.counters["stored_bytes"] = static_cast<double>(stored);
  state.counters["ratio_to_stored"] = stored ? static_cast<double>(read) / stored : 0.0;
}
BENCHMARK(BM_FirstOpenReads)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
