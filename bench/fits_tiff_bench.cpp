// The FITS and TIFF writers on a series of 64 images of 1024 x 256 a simulated head acquired, each
// against the reference writer of the same file in the same run, taking turns (median of 7; the
// counters "ratio" are reference time / writer time, 1 is the reference itself, goal >= 0.9):
// - the FITS save (types 0 and 4, a cube through the series writer) against CFITSIO writing the
//   same cube directly (create, one fits_write_img, close);
// - the TIFF save (type 1, raw 16-bit counts) against libtiff writing the same pages (one strip of
//   16-bit samples each), of an image made beforehand and through the export, which makes its own;
// - the spoolers' TIFF stream per frame against a plain sequential write of the same bytes.
// The saves include their read-back of the acquisition, as the exports do.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <tiffio.h>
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
#include "bench/bench_ratio.h"
#include "qpcam/qpcam.h"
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
  double ratio = 0;
  for (auto _ : state) {
    ratio = bench::MedianRatio(
        [&] { benchmark::DoNotOptimize(qpcam::SaveFitsImage(*image, path.c_str(), type, qpcam::TFormatSaveCamera{})); },
        [&] { type == 0 ? DirectFits(direct, TUSHORT, u16.data()) : DirectFits(direct, TFLOAT, f32.data()); });
  }
  // Reported as the reference's speed over the save's: 1 is CFITSIO itself.
  state.counters["ratio"] = ratio > 0 ? 1 / ratio : 0;
  state.SetLabel(bench::AtLeast(ratio > 0 ? 1 / ratio : 0, 0.9));
  unlink(path.c_str());
  unlink(direct.c_str());
}
BENCHMARK(BM_SaveAsFits)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same pages written by libtiff: one strip of 16-bit grey samples per page, uncompressed.
void DirectTiff(const std::string &path, const uint16_t *samples) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return;
  for (uint32_t n = 0; n < kImages; ++n) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kHeight));
    TIFFWriteEncodedStrip(t, 0, const_cast<uint16_t *>(samples + size_t(n) * bench::kFramePixels),
                          tmsize_t(bench::kFramePixels * 2));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

void BM_SaveAsTiffEx(benchmark::State &state) {
  auto image = SeriesImage();
  if (!image) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "bench.tif", direct = Folder() + "bench_direct.tif";
  std::vector<uint16_t> samples(Counts().size());
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = qpcam::SaturateToU16(int64_t{Counts()[i]});
  double ratio = 0;
  for (auto _ : state) {
    ratio = bench::MedianRatio([&] { benchmark::DoNotOptimize(qpcam::SaveTiffImage(*image, path.c_str(), "", 0, 1, 1)); },
                               [&] { DirectTiff(direct, samples.data()); });
  }
  state.counters["ratio"] = ratio > 0 ? 1 / ratio : 0;
  state.SetLabel(bench::AtLeast(ratio > 0 ? 1 / ratio : 0, 0.9));
  unlink(path.c_str());
  unlink(direct.c_str());
}
BENCHMARK(BM_SaveAsTiffEx)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same through the export, as a host calls it: the save's own image and frames included.
void BM_SaveAsTiffExExport(benchmark::State &state) {
  if (Counts().empty()) {
    state.SkipWithError("no simulated series");
    return;
  }
  const std::string path = Folder() + "bench_export.tif", direct = Folder() + "bench_direct.tif";
  std::vector<uint16_t> samples(Counts().size());
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = qpcam::SaturateToU16(int64_t{Counts()[i]});
  double ratio = 0;
  for (auto _ : state) {
    ratio = bench::MedianRatio([&] { benchmark::DoNotOptimize(::SaveAsTiffEx(path.c_str(), "", 0, 1, 1)); },
                               [&] { DirectTiff(direct, samples.data()); });
  }
  state.counters["ratio"] = ratio > 0 ? 1 / ratio : 0;
  state.SetLabel(bench::AtLeast(ratio > 0 ? 1 / ratio : 0, 0.9));
  unlink(path.c_str());
  unlink(direct.c_str());
}
BENCHMARK(BM_SaveAsTiffExExport)->Unit(benchmark::kMillisecond)->Iterations(1);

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
