// SaveAsQmf and SaveAsRaw (floats) of a series of 2048 x 2048 images on the demo camera, the images
// served by a retrieval of the benchmark's own. Each save is timed against a plain sequential write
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
#include "imagefiles/save_seams.h"
#include "qpcam/qpcam.h"

namespace {

constexpr uint32_t kSide = 2048;
constexpr uint32_t kPixels = kSide * kSide;
constexpr uint32_t kImages = 8;

using Clock = std::chrono::steady_clock;

std::string Folder() {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::vector<int32_t> &Source() {
  static std::vector<int32_t> image = [] {
    std::vector<int32_t> v(kPixels);
    for (uint32_t i = 0; i < kPixels; ++i) v[i] = static_cast<int32_t>((i % kSide + 2 * (i / kSide) + 5) % 1000 + 100);
    return v;
  }();
  return image;
}

uint32_t Images(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst, int32_t *validLast) {
  const uint64_t count = static_cast<uint64_t>(last - first + 1);
  if (first < 1 || last > static_cast<int32_t>(kImages) || count * kPixels > size) return RC_P2_INVALID;
  for (uint64_t n = 0; n < count; ++n) std::memcpy(buffer + n * kPixels, Source().data(), kPixels * 4);
  *validFirst = first;
  *validLast = last;
  return RC_SUCCESS;
}

uint32_t Whole(int32_t *buffer, uint32_t size) {
  int32_t a = 0, b = 0;
  return Images(1, static_cast<int32_t>(kImages), buffer, size, &a, &b);
}

bool Camera() {
  static const bool ready = [] {
    std::ifstream shipped(QPCAM_BENCH_CONFIG_DIR "detector.ini", std::ios::binary);
    std::stringstream text;
    text << shipped.rdbuf();
    std::string ini = text.str();
    const size_t at = ini.find("Format=1024,256");
    if (at == std::string::npos) return false;
    ini.replace(at, 15, "Format=2048,2048");
    const std::string folder = Folder() + "image_save_bench";
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/detector.ini", std::ios::binary) << ini;
    qpcam::InitSdkOnAttach();
    Source();  // the served images are the benchmark's, not the save's memory
    if (::Initialize(folder.c_str()) != RC_SUCCESS) return false;
    if (::SetReadMode(4) != RC_SUCCESS || ::SetImage(1, 1, 1, kSide, 1, kSide) != RC_SUCCESS) return false;
    if (::SetAcquisitionMode(3) != RC_SUCCESS || ::SetNumberKinetics(kImages) != RC_SUCCESS) return false;
    float e = 0, a = 0, k = 0;
    ::GetAcquisitionTimings(&e, &a, &k);
    qpcam::RetrievalSeams().getImages = &Images;
    qpcam::RetrievalSeams().getAcquiredData = &Whole;
    return true;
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
    state.SkipWithError("no demo camera");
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
