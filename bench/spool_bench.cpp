// Spooling to disk: a series pushed through the spooler chain (queue, worker, leaf files) of
// methods 0 and 2 (a file per image, 32- and 16-bit values), 3 (data files) and 8 (compressed data
// files), 16- and 32-bit images of 512 x 512 and 2048 x 2048, built as the library builds them,
// reported as sustained MB/s and as a ratio to the same work done plainly into the same folder in
// the same run (no flushes in either: the spool's writes stay in the page cache as the plain
// write's do). The plain write stores the very bytes the leaf stores (the four ring images as
// stored, in the same order), into as many files: one per image for methods 0 and 2, one data file
// for method 3; for method 8 the uncompressed images, the bytes the compression stands in for.
// Each iteration syncs the file system before each of its two timed phases and alternates which
// runs first; the ratio reported is the median of the iterations' own ratios (goal: at least 0.9).
// The codec is timed in ns per pixel against a memcpy of the pixels. At a paced 1 GB/s into a
// memory file system the benchmark counts images a device ring could not have kept with each of
// the four methods, the worst of its iterations (goal: 0): the producer still inside SaveImage
// when the next image was due, and images the chain lost. How late the benchmark's own thread woke is
// reported beside it: a producer woken late is the machine's, not the spool's. Nothing here gates CI.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datapath/spool_codec.h"
#include "datapath/spool_compressor.h"
#include "datapath/spool_files.h"
#include "datapath/spooler_dispatch.h"
#include "bench/bench_ratio.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Folder(const char *base) {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = base ? base : (tmp && *tmp ? tmp : "/tmp");
  if (folder.back() != '/') folder += '/';
  folder += "spool_bench";
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

template <class T>
std::vector<T> Ring(uint32_t pixels, uint32_t side) {
  std::vector<T> v(size_t(pixels) * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = T(((i % side) + 2 * ((i / side) % side) + 5 * (i / pixels)) % 1000 + 100);
  return v;
}

// Leaves nothing of a run behind: series of 2048 x 2048 images fill a temporary folder fast.
void Clear(const std::string &folder) {
  const std::string line = "rm -rf '" + folder + "'";
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "spool_bench: %s failed\n", line.c_str());
  ::mkdir(folder.c_str(), 0755);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Starts a timed phase with no dirty pages of the other phase still waiting for the disk.
void Settle(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
}

// The images as the leaf of a method stores them: 32-bit values for method 0, 16-bit (saturated)
// for method 2, the chain's own values otherwise.
template <class T>
std::vector<uint8_t> Stored(int method, const std::vector<T> &ring) {
  std::vector<uint8_t> out;
  auto put = [&](auto value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
  };
  out.reserve(ring.size() * 4);
  for (const T v : ring) {
    if (method == 0) put(uint32_t(v));
    else if (method == 2) put(uint16_t(v > 0xFFFF ? 0xFFFF : v));
    else put(v);
  }
  return out;
}

// The stored bytes, written plainly into the same folder, image by image: into one file, or into a
// file of its own per image when the leaf writes one per image.
double PlainWrite(const std::string &folder, const std::vector<uint8_t> &stored, size_t bytes, uint32_t images,
                  bool filePerImage) {
  const std::string name = folder + "/plain.dat";
  std::vector<std::string> names;
  for (uint32_t i = 0; i < (filePerImage ? images : 1); ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%010u.dat", i);
    names.push_back(filePerImage ? folder + "/plain_" + number : name);
  }
  const auto t0 = Clock::now();
  int fd = -1;
  for (uint32_t i = 0; i < images; ++i) {
    if (fd < 0) fd = ::open(names[filePerImage ? i : 0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, stored.data() + size_t(i % 4) * bytes, bytes) != ssize_t(bytes)) break;
    if (filePerImage) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
  const auto t1 = Clock::now();
  for (const std::string &n : names) ::unlink(n.c_str());
  return Seconds(t0, t1);
}

// A chain of one method as the library builds it. It is built before either timed phase of an
// iteration and kept through both, so that its queue buffers are resident while the plain write
// runs too: on a machine that hands freed memory back to its host, the phase that finds fewer
// recently freed pages pays for taking fresh ones, which is the machine's cost, not the spool's.
template <class T>
struct SpoolChain {
  SpoolChain(int method, const std::string &folder, uint32_t pixels, uint32_t images) {
    const std::string stem = folder + "/img_";
    if (method == 0) leaf = std::make_unique<TSingleSpooler<T, uint32_t>>(stem, pixels);
    if (method == 2) leaf = std::make_unique<TSingleSpooler<T, uint16_t>>(stem, pixels);
    if (method == 3) {
      const uint64_t image = uint64_t(pixels) * sizeof(T);
      leaf = std::make_unique<TMultiSpooler<T>>(folder, image > 31457280 ? image : 31457280, 10, images);
    }
    if (method == 8) {
      // The producer's queue of copies, the encoding on its worker, the records queued to the byte
      // worker that writes them.
      const uint64_t record = TSpoolCompressor<T>::BufferBytes(pixels);
      byteLeaf = std::make_unique<TMultiSpooler<uint8_t>>(folder, record > 31457280 ? record : 31457280, 10, images);
      byteQueue = std::make_unique<TSpoolerDispatch<uint8_t>>(byteLeaf.get(), &bytesWorker, 50, 0, &losses);
      compressor = std::make_unique<TSpoolCompressor<T>>(byteQueue.get(), pixels, 51);
      front = std::make_unique<TSpoolerDispatch<T>>(compressor.get(), &worker, 20, pixels, &losses);
    } else {
      front = std::make_unique<TSpoolerDispatch<T>>(leaf.get(), &worker, 20, pixels, &losses);
    }
  }
  // Declared so that each part goes before what it writes into: the queues drain while their
  // workers still run.
  TSpoolerDispatchThread<T> worker;
  TSpoolerDispatchThread<uint8_t> bytesWorker;
  TSpoolLossCounter losses;
  std::unique_ptr<TLegacySpooler<T>> leaf;
  std::unique_ptr<TLegacySpooler<uint8_t>> byteLeaf;
  std::unique_ptr<TSpoolerDispatch<uint8_t>> byteQueue;
  std::unique_ptr<TSpoolCompressor<T>> compressor;
  std::unique_ptr<TSpoolerDispatch<T>> front;
};

// The series through the chain, from the first image handed over until the last is written and
// its files closed; the files are then removed (not timed).
template <class T>
double SpoolSeries(SpoolChain<T> &chain, const std::string &folder, const std::vector<T> &ring, uint32_t pixels,
                   uint32_t images) {
  const auto t0 = Clock::now();
  for (uint32_t i = 0; i < images; ++i) chain.front->SaveImage(i, ring.data() + size_t(i % 4) * pixels, pixels);
  chain.front->Finish();
  const auto t1 = Clock::now();
  Clear(folder);
  return Seconds(t0, t1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class T>
void BM_Spool(benchmark::State &state) {
  const int method = int(state.range(0));
  const uint32_t side = uint32_t(state.range(1));
  const uint32_t pixels = side * side;
  const uint32_t images = side >= 2048 ? 24 : 200;
  const std::string folder = Folder(nullptr);
  const std::vector<T> ring = Ring<T>(pixels, side);
  const std::vector<uint8_t> stored = Stored(method, ring);
  const size_t bytes = size_t(pixels) * (method == 0 ? 4 : method == 2 ? 2 : sizeof(T));
  std::vector<double> spools, ratios;
  bool spoolFirst = true;
  for (auto _ : state) {
    double spool = 0, plain = 0;
    SpoolChain<T> chain(method, folder, pixels, images);
    for (int phase = 0; phase < 2; ++phase) {
      Settle(folder);
      if ((phase == 0) == spoolFirst) spool = SpoolSeries<T>(chain, folder, ring, pixels, images);
      else plain = PlainWrite(folder, stored, bytes, images, method == 0 || method == 2);
    }
    spoolFirst = !spoolFirst;
    spools.push_back(spool);
    ratios.push_back(plain / spool);
    state.SetIterationTime(spool);
  }
  const double mb = double(bytes) * images / 1e6;
  state.counters["MBps"] = mb / Median(spools);
  state.counters["ratio_to_plain_write"] = Median(ratios);
  state.SetLabel(bench::AtLeast(Median(ratios), 0.9));
}

template <class T>
void BM_Codec(benchmark::State &state) {
  const uint32_t side = uint32_t(state.range(0)), pixels = side * side;
  const std::vector<T> ring = Ring<T>(pixels, side);
  TSpoolBlockCodec codec(pixels);
  std::vector<uint8_t> out(size_t(TSpoolCompressor<T>::BufferBytes(pixels)));
  std::vector<T> back(pixels), copy(pixels);
  double encode = 0, decode = 0, memcpyTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const size_t bytes = codec.Compress(ring.data() + pixels, pixels, out.data(), ring.data());
    auto t1 = Clock::now();
    codec.Decompress(back.data(), pixels, pixels, out.data(), bytes, ring.data());
    auto t2 = Clock::now();
    std::memcpy(copy.data(), ring.data() + pixels, size_t(pixels) * sizeof(T));
    benchmark::DoNotOptimize(copy.data());
    auto t3 = Clock::now();
    encode = Seconds(t0, t1);
    decode = Seconds(t1, t2);
    memcpyTime = Seconds(t2, t3);
    state.SetIterationTime(encode + decode);
  }
  state.counters["encode_ns_per_pixel"] = encode * 1e9 / pixels;
  state.counters["decode_ns_per_pixel"] = decode * 1e9 / pixels;
  state.counters["memcpy_ns_per_pixel"] = memcpyTime * 1e9 / pixels;
  state.counters["encode_ratio_to_memcpy"] = encode / memcpyTime;
}

// Each method (the argument) at a paced 1 GB/s of 16-bit images into /dev/shm, as the library
// builds it.
void BM_PacedSpool(benchmark::State &state) {
  const int method = int(state.range(0));
  const uint32_t side = 2048, pixels = side * side, images = 64;
  const std::string folder = Folder("/dev/shm");
  const std::vector<uint16_t> ring = Ring<uint16_t>(pixels, side);
  const auto period = std::chrono::nanoseconds(uint64_t(pixels) * 2);  // 1 GB/s
  uint32_t worst = 0;
  double wokeLate = 0, slowest = 0;
  for (auto _ : state) {
    Settle(folder);
    SpoolChain<uint16_t> chain(method, folder, pixels, images);
    TLegacySpooler<uint16_t> *queue = chain.front.get();
    uint32_t late = 0;
    auto due = Clock::now();
    for (uint32_t i = 0; i < images; ++i) {
      std::this_thread::sleep_until(due);
      const auto woke = Clock::now();
      wokeLate = std::max(wokeLate, Seconds(due, woke));
      queue->SaveImage(i, ring.data() + size_t(i % 4) * pixels, pixels);
      // The next image is due one period after this one was; the call must be over by then.
      const auto took = Clock::now() - woke;
      slowest = std::max(slowest, Seconds(woke, woke + took));
      if (took > period) ++late;
      due += period;
    }
    queue->Finish();
    late += chain.losses.Count();
    worst = std::max(worst, late);
    Clear(folder);
  }
  state.counters["images_late_or_lost"] = worst;
  state.counters["bench_woke_late_ms"] = wokeLate * 1e3;
  state.counters["slowest_save_ms"] = slowest * 1e3;
  state.SetLabel(bench::AtMost(worst, 0));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Spool, uint16_t)->ArgsProduct({{0, 2, 3, 8}, {512, 2048}})->UseManualTime()->Iterations(5);
BENCHMARK_TEMPLATE(BM_Spool, uint32_t)->ArgsProduct({{0, 2, 3, 8}, {512, 2048}})->UseManualTime()->Iterations(5);
BENCHMARK_TEMPLATE(BM_Codec, uint16_t)->Arg(512)->Arg(2048)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Codec, uint32_t)->Arg(512)->Arg(2048)->UseManualTime();
BENCHMARK(BM_PacedSpool)->Arg(0)->Arg(2)->Arg(3)->Arg(8)->Iterations(5);
BENCHMARK_MAIN();
