// The FITS and TIFF writers on a series of 1024 x 256 images a simulated head acquired, each against its bound measured in
// the same run (the counters "ratio" are bound time / writer time; 1 is the bound itself):
// - the FITS save (types 0 and 4, a cube through the series writer) against CFITSIO writing the
//   same cube directly (create, one fits_write_img, close);
// - the TIFF save (type 1, raw 16-bit counts) and the spoolers' TIFF stream per frame against a
//   plain sequential write of the same bytes.
// The saves include their read-back of the acquisition into the image, as the exports do.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/ferno_image.h"
#include "imagefiles/fits_save.h"
#include "imagefiles/format_save.h"
#include "imagefiles/pixel_convert.h"
#include "imagefiles/tiff_save.h"
#include "imagefiles/tiff_stream.h"
#include "bench/simulated_series.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int32_t kSide = 2048;  // the stream's frames
constexpr size_t kPixels = size_t{kSide} * kSide;
constexpr int32_t kWidth = bench::kWidth, kHeight = bench::kHeight;
constexpr uint32_t kImages = 64;

// The simulated head's series, acquired once; its counts are what the saves read back.
std::vector<int32_t> &Counts() {
  static std::vector<int32_t> counts =
      bench::AcquireSimulatedSeries("fits_tiff_bench", kImages) ? bench::AcquiredCounts(kImages) : std::vector<int32_t>{};
  return counts;
}

std::unique_ptr<qpcam::TFernoImage> SeriesImage() {
  if (Counts().empty()) return nullptr;
  const qpcam::TReadoutRegion region{1, kHeight, kWidth, 1, 1, 1};
  auto image = std::make_unique<qpcam::TFernoImage>(qpcam::TImageRect{1, kHeight, kWidth, 1}, 1, &region, kImages, 0, true);
  image->ReadPattern = 4;
  image->Mode = 3;
  return image;
}

std::string Folder() {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/";
}

// The same cube written by CFITSIO alone.
double DirectFits(const std::string &path, int dataType, const void *data) {
  const auto t0 = Clock::now();
  unlink(path.c_str());
  fitsfile *f = nullptr;
  int status = 0;
  long axes[3] = {kWidth, kHeight, kImages};
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, dataType == TUSHORT ? USHORT_IMG : FLOAT_IMG, 3, axes, &status);
  fits_write_img(f, dataType, 1, static_cast<LONGLONG>(bench::kFramePixels) * kImages, const_cast<void *>(data), &status);
  fits_close_file(f, &status);
  return Seconds(Clock::now() - t0);
}

double SequentialWrite(const std::string &path, const void *data, size_t bytes) {
  const auto t0 = Clock::now();
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, bytes, f);
  std::fclose(f);
  return Seconds(Clock::now() - t0);
}

// Argument: the save's type (0 unsigned 16-bit, 4 float).
void BM_SaveAsFits(benchmark::State &state) {
  const int32_t type = int32_t(state.range(0));
  auto image = SeriesImage();
  if (!image) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "bench.fits", direct = Folder() + "bench_direct.fits";
  std::vector<uint16_t> u16(Counts().size());
  std::vector<float> f32(Counts().size());
  for (size_t i = 0; i < Counts().size(); ++i) {
    u16[i] = qpcam::SaturateToU16(int64_t{Counts()[i]});
    f32[i] = float(Counts()[i]);
  }
  double save = 0, bound = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(qpcam::SaveFitsImage(*image, path.c_str(), type, qpcam::TFormatSaveCamera{}));
    save += Seconds(Clock::now() - t0);
    bound += type == 0 ? DirectFits(direct, TUSHORT, u16.data()) : DirectFits(direct, TFLOAT, f32.data());
  }
  state.counters["ratio"] = bound / save;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Counts().size()) * (type == 0 ? 2 : 4));
  unlink(path.c_str());
  unlink(direct.c_str());
}
BENCHMARK(BM_SaveAsFits)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveAsTiffEx(benchmark::State &state) {
  auto image = SeriesImage();
  if (!image) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "bench.tif", plain = Folder() + "bench_plain.bin";
  std::vector<uint16_t> samples(Counts().size());
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = qpcam::SaturateToU16(int64_t{Counts()[i]});
  double save = 0, bound = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(qpcam::SaveTiffImage(*image, path.c_str(), "", 0, 1, 1));
    save += Seconds(Clock::now() - t0);
    bound += SequentialWrite(plain, samples.data(), samples.size() * 2);
  }
  state.counters["ratio"] = bound / save;
  unlink(path.c_str());
  unlink(plain.c_str());
}
BENCHMARK(BM_SaveAsTiffEx)->Unit(benchmark::kMillisecond)->Iterations(3);

struct StreamInfo {
  int32_t mi_acquisitionMode = 3, mi_triggerMode = 0;
  float mf_exposureTime = 0.1f, mf_accumulationCycleTime = 0.1f, mf_kineticCycleTime = 0.2f, mf_readoutTime = 1e-6f,
        mf_verticalShiftSpeed = 1e-6f;
};

// Per frame: the stream's frame (samples and IFD) against a plain write of the frame's bytes.
void BM_TiffStreamWriteFrame16(benchmark::State &state) {
  std::vector<uint16_t> frame(kPixels);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(i * 13);
  const std::string path = Folder() + "bench_stream.tif", plain = Folder() + "bench_stream.bin";
  qpcam::TTiffStream stream(StreamInfo{}, kSide, kSide);
  stream.Open(path.c_str());
  FILE *bound = std::fopen(plain.c_str(), "wb");
  double written = 0, baseline = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    stream.WriteFrame16(frame.data());
    written += Seconds(Clock::now() - t0);
    t0 = Clock::now();
    std::fwrite(frame.data(), 2, frame.size(), bound);
    baseline += Seconds(Clock::now() - t0);
  }
  stream.Close();
  std::fclose(bound);
  state.counters["ratio"] = baseline / written;
  unlink(path.c_str());
  unlink(plain.c_str());
}
BENCHMARK(BM_TiffStreamWriteFrame16)->Unit(benchmark::kMillisecond)->Iterations(16);

}  // namespace

BENCHMARK_MAIN();
