// SaveAsQmf and SaveAsRaw (floats) of a series of 1024 x 256 images a simulated head acquired. Each save is timed against a plain sequential write
// of the same bytes into the same folder in the same run (the multi-channel file is written
// without flushes; the raw file flushes each image, as its mapped views do), and reports its peak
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

// The same bytes written plainly: one write per image, each flushed when asked.
double PlainWrite(const std::string &path, uint64_t headerBytes, bool flushEachImage) {
  std::vector<float> image(kPixels);
  for (uint32_t i = 0; i < kPixels; ++i) image[i] = static_cast<float>(Source()[i]);
  const std::string header(headerBytes, 'h');
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  for (uint32_t n = 0; ok && n < kImages; ++n) {
    ok = ::write(fd, image.data(), kPixels * 4) == static_cast<ssize_t>(kPixels * 4);
    if (flushEachImage) ok = ok && ::fdatasync(fd) == 0;
  }
  if (fd >= 0) ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? seconds : -1.0;
}

void Report(benchmark::State &state, double save, double plain, uint64_t bytes, long peakKb) {
  const double acquisition = double(kImages) * kPixels * 4;
  state.counters["MB_per_s"] = bytes / save / 1e6;
  state.counters["plain_MB_per_s"] = bytes / plain / 1e6;
  state.counters["ratio_to_plain_write"] = plain / save;
  state.counters["peak_extra_x_acquisition"] = peakKb * 1024.0 / acquisition;
}

// Runs the save and the plain write of its bytes in turn, each from a written-back page cache, and
// reports the sums over the iterations.
template <class Save>
void Measure(benchmark::State &state, const char *name, Save save, bool flushEachImage) {
  if (!Camera()) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "image_save_bench." + name, plainPath = Folder() + "image_save_bench.plain";
  double saveTotal = 0, plainTotal = 0;
  uint64_t bytesTotal = 0;
  long peak = 0;
  for (auto _ : state) {
    ::sync();
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    const auto start = Clock::now();
    const uint32_t status = save(path.c_str());
    saveTotal += std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, StatusKb("VmHWM:") - before);
    if (status != RC_SUCCESS) {
      state.SkipWithError("the save failed");
      break;
    }
    struct stat st;
    stat(path.c_str(), &st);
    const uint64_t bytes = static_cast<uint64_t>(st.st_size);
    bytesTotal += bytes;
    ::sync();
    plainTotal += PlainWrite(plainPath, bytes - uint64_t{kImages} * kPixels * 4, flushEachImage);
  }
  Report(state, saveTotal, plainTotal, bytesTotal, peak);
  std::remove(path.c_str());
  std::remove(plainPath.c_str());
}

void SaveQmf(benchmark::State &state) {
  Measure(state, "qmf", [](const char *path) { return ::SaveAsQmf(path); }, false);
}

void SaveRaw(benchmark::State &state) {
  Measure(state, "raw", [](const char *path) { return ::SaveAsRaw(path, 3); }, true);
}

BENCHMARK(SaveQmf)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRaw)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
