// SaveAsQmf and SaveAsRaw (floats) of a series of 1024 x 256 images a simulated head acquired. Each save is timed against a plain sequential write
// of the same bytes into the same folder in the same run (the multi-channel file is written
// without flushes; the raw file reaches the disk once at its end, and so does the plain write that
// stands for it), and reports its peak
// extra memory (the rise of the resident high-water mark during the save) as a multiple of the
// acquisition's bytes (4 per pixel).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attach.h"
#include "bench/bench_ratio.h"
#include "bench/simulated_series.h"
#include "qpcam/qpcam.h"

namespace {

constexpr uint32_t kPixels = bench::kFramePixels;
constexpr uint32_t kImages = 32;

using Clock = std::chrono::steady_clock;

std::string Folder() { return bench::TempFolder(); }

// The acquisition's first image, for the plain write of the same bytes.
std::vector<int32_t> &Source() {
  static std::vector<int32_t> image = [] {
    std::vector<int32_t> all = bench::AcquiredCounts(kImages);
    all.resize(all.empty() ? 0 : kPixels);
    return all;
  }();
  return image;
}

bool Camera() {
  static const bool ready = [] {
    if (!bench::AcquireSimulatedSeries("image_save_bench", kImages)) return false;
    return Source().size() == kPixels;  // the plain write's image is the benchmark's, not the save's memory
  }();
  return ready;
}

// Resident high-water mark and current size, kB; the mark is reset first when asked.
long StatusKb(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return 0;
}
// Freed memory goes back to the system first, so that only what the save itself holds is counted.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The same bytes written plainly: one write per image, then to disk when asked.
double PlainWrite(const std::string &path, uint64_t headerBytes, bool syncAtEnd) {
  std::vector<float> image(kPixels);
  for (uint32_t i = 0; i < kPixels; ++i) image[i] = static_cast<float>(Source()[i]);
  const std::string header(headerBytes, 'h');
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  for (uint32_t n = 0; ok && n < kImages; ++n)
    ok = ::write(fd, image.data(), kPixels * 4) == static_cast<ssize_t>(kPixels * 4);
  if (syncAtEnd) ok = ok && ::fdatasync(fd) == 0;
  if (fd >= 0) ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? seconds : -1.0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the save and the plain write of its bytes in turns (each goes first every other iteration),
// each from a written-back page cache, and reports the median of the iterations' ratios; goal > 0
// prints pass or miss beside it.
template <class Save>
void Measure(benchmark::State &state, const char *name, Save save, bool syncAtEnd, double goal) {
  if (!Camera()) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "image_save_bench." + name, plainPath = Folder() + "image_save_bench.plain";
  // An untimed save first: it gives the file's size, and both sides then start from written files.
  if (save(path.c_str()) != RC_SUCCESS) {
    state.SkipWithError("the save failed");
    return;
  }
  struct stat st;
  stat(path.c_str(), &st);
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  const uint64_t headerBytes = bytes - uint64_t{kImages} * kPixels * 4;
  (void)PlainWrite(plainPath, headerBytes, syncAtEnd);
  std::vector<double> saves, plains, ratios;
  long peak = 0;
  for (auto _ : state) {
    double saveTime = 0, plainTime = 0;
    for (int side = 0; side < 2; ++side) {
      ::sync();
      if ((side == 0) == (ratios.size() % 2 == 0)) {
        ResetPeak();
        const long before = StatusKb("VmRSS:");
        const auto start = Clock::now();
        const uint32_t status = save(path.c_str());
        saveTime = std::chrono::duration<double>(Clock::now() - start).count();
        peak = std::max(peak, StatusKb("VmHWM:") - before);
        if (status != RC_SUCCESS) state.SkipWithError("the save failed");
      } else {
        plainTime = PlainWrite(plainPath, headerBytes, syncAtEnd);
      }
    }
    saves.push_back(saveTime);
    plains.push_back(plainTime);
    ratios.push_back(saveTime > 0 ? plainTime / saveTime : 0);
  }
  const double acquisition = double(kImages) * kPixels * 4;
  state.counters["MB_per_s"] = bytes / Median(saves) / 1e6;
  state.counters["plain_MB_per_s"] = bytes / Median(plains) / 1e6;
  state.counters["ratio_to_plain_write"] = Median(ratios);
  state.counters["peak_extra_x_acquisition"] = peak * 1024.0 / acquisition;
  if (goal > 0) state.SetLabel(bench::AtLeast(Median(ratios), goal));
  std::remove(path.c_str());
  std::remove(plainPath.c_str());
}

void SaveQmf(benchmark::State &state) {
  Measure(state, "qmf", [](const char *path) { return ::SaveAsQmf(path); }, false, 0);
}

void SaveRaw(benchmark::State &state) {
  Measure(state, "raw", [](const char *path) { return ::SaveAsRaw(path, 3); }, true, 0.9);
}

BENCHMARK(SaveQmf)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRaw)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
