// The file spoolers on series of 2048 x 2048 frames, 16- and 32-bit, each against its bound measured
// in the same run (the counter "ratio" is the median over the iterations of bound time / spooler
// time; 1 is the bound itself):
// - QMF and TIFF spooling against a plain sequential write of as many bytes as their files hold;
// - FITS spooling (modes 0, 1, 4) against CFITSIO writing the same converted frames directly.
// Both sides of an iteration start with their files gone (removing them is not timed) and take
// turns going first, so neither inherits the other's page cache or writeback.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datapath/spooler_control.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int32_t kSide = 2048;
constexpr uint32_t kFrames = 8;
constexpr size_t kPixels = size_t{kSide} * kSide;

std::string Folder() {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/";
}

TAcquisitionImageInfo Info() {
  TAcquisitionImageInfo info;
  info.imageFormat = {1, kSide, kSide, 1};
  info.regions = {{1, kSide, kSide, 1}};
  info.horizontalBinning = {1};
  info.verticalBinning = {1};
  info.numberOfRegions = 1;
  info.seriesLength = kFrames;
  info.acquisitionMode = 3;
  info.readMode = 4;
  return info;
}

template <class T>
const std::vector<T> &Pixels() {
  static std::vector<T> p = [] {
    std::vector<T> v(kPixels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 7 + i / kSide * 2) % 60000);
    return v;
  }();
  return p;
}

// bytes in pieces of one frame (the last one shorter), into a file that does not exist yet.
double SequentialWrite(const std::string &path, const void *data, size_t frameBytes, uint64_t bytes) {
  const auto t0 = Clock::now();
  FILE *f = std::fopen(path.c_str(), "wb");
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frameBytes, bytes - done));
    std::fwrite(data, 1, n, f);
    done += n;
  }
  std::fclose(f);
  return Seconds(Clock::now() - t0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double DirectFits(const std::string &path, int bitpix, int dataType, const void *frame) {
  const auto t0 = Clock::now();
  fitsfile *f = nullptr;
  int status = 0;
  long axes[3] = {kSide, kSide, kFrames};
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, bitpix, 3, axes, &status);
  for (uint32_t n = 0; n < kFrames; ++n)
    fits_write_img(f, dataType, LONGLONG(n) * kPixels + 1, LONGLONG(kPixels), const_cast<void *>(frame), &status);
  fits_close_file(f, &status);
  return Seconds(Clock::now() - t0);
}

template <class T>
double Spool(uint32_t method, const std::string &stem) {
  auto control = qpcam::CreateSpoolerControl<T>(method, stem.c_str(), kPixels, Info(), 0);
  const auto t0 = Clock::now();
  if (!control || control->Start() != 0) return 1e9;
  TLegacySpooler<T> *s = control->GetSpooler();
  for (uint32_t n = 0; n < kFrames; ++n) benchmark::DoNotOptimize(s->SaveImage(n, Pixels<T>().data(), kPixels));
  s->Finish();
  return Seconds(Clock::now() - t0);
}

void RemoveSeries(const std::string &stem) {
  for (const char *ext : {".qmf", ".tif", ".fits"}) std::filesystem::remove(stem + ext);
}

uint64_t SeriesBytes(const std::string &stem) {
  std::error_code e;
  uint64_t total = 0;
  for (const char *ext : {".qmf", ".tif", ".fits"}) {
    const auto n = std::filesystem::file_size(stem + ext, e);
    if (!e) total += n;
  }
  return total;
}

// Times the spooler and its bound in turns (each side goes first every other iteration, from
// removed files) and reports the medians: ratio = bound time / spooler time.
template <class Spooler, class Bound, class Clean>
void Alternate(benchmark::State &state, Spooler spool, Bound bound, Clean clean) {
  std::vector<double> ratios, spoolTimes, boundTimes;
  for (auto _ : state) {
    clean();
    double s, b;
    if (ratios.size() % 2 == 0) {
      s = spool();
      b = bound();
    } else {
      b = bound();
      s = spool();
    }
    ratios.push_back(b / s);
    spoolTimes.push_back(s * 1e3);
    boundTimes.push_back(b * 1e3);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["spool_ms"] = Median(spoolTimes);
  state.counters["bound_ms"] = Median(boundTimes);
  clean();
}

// Arguments: method (6 QMF, 7 TIFF), bytes per pixel.
void BM_SpoolQmfTiff(benchmark::State &state) {
  const uint32_t method = uint32_t(state.range(0));
  const bool wide = state.range(1) == 4;
  const std::string stem = Folder() + "spool_bench", plain = Folder() + "spool_plain.bin";
  const auto spool = [&] { return wide ? Spool<uint32_t>(method, stem) : Spool<uint16_t>(method, stem); };
  // The bytes their files hold per frame: floats for QMF, 16-bit samples for TIFF; the bound writes
  // as many bytes as the whole series file, head and tags included (learnt from an untimed run).
  const std::vector<float> floats(kPixels, 1.0f);
  const size_t frameBytes = method == 6 ? kPixels * 4 : kPixels * 2;
  RemoveSeries(stem);
  spool();
  const uint64_t fileBytes = SeriesBytes(stem);
  Alternate(
      state, spool, [&] { return SequentialWrite(plain, floats.data(), frameBytes, fileBytes); },
      [&] {
        RemoveSeries(stem);
        unlink(plain.c_str());
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
}
BENCHMARK(BM_SpoolQmfTiff)->Args({6, 2})->Args({6, 4})->Args({7, 2})->Args({7, 4})->Unit(benchmark::kMillisecond)->Iterations(9);

// Arguments: FITS method (5 mode 0, 9 mode 1, 12 mode 4), bytes per pixel of the source.
void BM_SpoolFits(benchmark::State &state) {
  const uint32_t method = uint32_t(state.range(0));
  const bool wide = state.range(1) == 4;
  const std::string stem = Folder() + "spool_bench", directPath = Folder() + "spool_direct.fits";
  std::vector<uint16_t> u16(kPixels);
  std::vector<uint32_t> u32(kPixels);
  std::vector<float> f32(kPixels);
  for (size_t i = 0; i < kPixels; ++i) {
    const uint32_t v = wide ? Pixels<uint32_t>()[i] : Pixels<uint16_t>()[i];
    u16[i] = uint16_t(std::min<uint32_t>(v, 65535));
    u32[i] = v;
    f32[i] = float(v);
  }
  const auto spool = [&] { return wide ? Spool<uint32_t>(method, stem) : Spool<uint16_t>(method, stem); };
  const auto direct = [&] {
    if (method == 5) return DirectFits(directPath, USHORT_IMG, TUSHORT, u16.data());
    if (method == 9) return DirectFits(directPath, ULONG_IMG, TUINT, u32.data());
    return DirectFits(directPath, FLOAT_IMG, TFLOAT, f32.data());
  };
  Alternate(state, spool, direct, [&] {
    RemoveSeries(stem);
    unlink(directPath.c_str());
  });
}
BENCHMARK(BM_SpoolFits)
    ->Args({5, 2})->Args({5, 4})->Args({9, 2})->Args({9, 4})->Args({12, 2})->Args({12, 4})
    ->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
