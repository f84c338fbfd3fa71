// The USB frame path's cost, each against its bound measured in the same run:
// - one transfer stored into the frame memory against a memcpy of the same wire bytes (native and
//   swapped 16-bit, accumulated 16-bit, 16-bit into 32-bit slots, native and swapped 32-bit);
// - the whole path through the shipped library at 1 GB/s from the simulated head: the library
//   programs the head (the whole 1024 x 256 sensor, a kinetic series) and the head's clock runs
//   fast enough (TimeScale) that its frames leave at 1 GB/s; frames lost in the head's FIFO, in the
//   ring and never reaching the host, and the library's CPU per frame (the process's CPU less the
//   simulated head's own) against a memcpy of the frame;
// - the host loop of WaitForAcquisitionTimeOut and GetImages16 at the head's rate (1024 x 256 at
//   2,000 frames/s, 2048 x 2048 at 120): the rate received, images missing, CPU per frame;
// - the head's sequencer on the program the library downloaded: its cost per frame against the
//   frame time it simulates;
// - the time from the start to the first image with metadata on against off, on a head whose
//   metadata history the start clears.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sstream>
#include <string>

#include "bench/bench_ratio.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "sim/sim_head_image.h"
#include "sim/sim_sequencer.h"
#include "transport/usb_frame_store.h"

namespace {

using qpcam::usbframes::FrameStoreShape;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum StoreKind { kNative16, kSwapped16, kAccumulated16, kWire16Into32, kNative32, kSwapped32 };

// Arguments: store kind. Four frames of 1024 x 1024 per transfer.
void BM_StoreTransfer(benchmark::State &state) {
  const auto kind = StoreKind(state.range(0));
  constexpr uint32_t kSide = 1024, kFrames = 4;
  FrameStoreShape shape;
  shape.pixels = kSide * kSide;
  shape.bytesPerPixel = (kind == kNative32 || kind == kSwapped32) ? 4 : 2;
  shape.nativeOrder = kind == kNative16 || kind == kAccumulated16 || kind == kWire16Into32 || kind == kNative32;
  shape.entryWidth = (kind == kWire16Into32 || shape.bytesPerPixel == 4) ? qpcam::usbframes::kEntries32
                                                                        : qpcam::usbframes::kEntries16;
  const size_t frameBytes = size_t{shape.pixels} * shape.bytesPerPixel;
  const size_t slotBytes = qpcam::usbframes::SlotEntries(shape) * qpcam::usbframes::EntryBytes(shape);
  std::vector<uint8_t> wire(frameBytes * kFrames);
  for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> memory(slotBytes * kFrames, 0), copy(wire.size(), 0);
  const bool accumulate = kind == kAccumulated16;
  double store = 0, baseline = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (uint32_t f = 0; f < kFrames; ++f) {
      qpcam::usbframes::StoreFrame(shape, wire.data() + f * frameBytes, memory.data() + f * slotBytes, accumulate);
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(copy.data(), wire.data(), wire.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    store += Seconds(t1 - t0);
    baseline += Seconds(t2 - t1);
  }
  state.counters["ratio_to_memcpy"] = store / baseline;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_StoreTransfer)->ArgName("kind")->DenseRange(kNative16, kSwapped32)->UseRealTime();

// The shipped library and the simulator's control interface, loaded as a host loads them.
struct Library {
  uint32_t (*Initialize)(const char *) = nullptr;
  uint32_t (*ShutDown)() = nullptr;
  uint32_t (*SetReadMode)(int32_t) = nullptr;
  uint32_t (*SetImage)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
  uint32_t (*SetAcquisitionMode)(int32_t) = nullptr;
  uint32_t (*SetNumberKinetics)(int32_t) = nullptr;
  uint32_t (*SetExposureTime)(float) = nullptr;
  uint32_t (*GetAcquisitionTimings)(float *, float *, float *) = nullptr;
  uint32_t (*PrepareAcquisition)() = nullptr;
  uint32_t (*StartAcquisition)() = nullptr;
  uint32_t (*AbortAcquisition)() = nullptr;
  uint32_t (*GetStatus)(int32_t *) = nullptr;
  uint32_t (*WaitForAcquisitionTimeOut)(int32_t) = nullptr;
  uint32_t (*GetOldestImage16)(uint16_t *, uint32_t) = nullptr;
  uint32_t (*GetImages16)(int32_t, int32_t, uint16_t *, uint32_t, int32_t *, int32_t *) = nullptr;
  uint32_t (*GetTotalNumberImagesAcquired)(int32_t *) = nullptr;
  uint32_t (*SetMetaData)(int32_t) = nullptr;
  int (*simReload)() = nullptr;
  int64_t (*simGet)(int, const char *) = nullptr;
  int (*simSet)(int, const char *, int64_t) = nullptr;
  int64_t (*simSequencer)(int, int, uint8_t *, uint32_t) = nullptr;
  bool ok = false;

  static Library &Get() {
    static Library l = [] {
      Library x;
      void *sim = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW | RTLD_GLOBAL);
      void *lib = dlopen(QPCAM_LIB_DIR "/libqpcam.so", RTLD_NOW | RTLD_LOCAL);
      if (!sim || !lib) return x;
      auto bind = [](void *h, const char *name, auto &slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name));
        return slot != nullptr;
      };
      x.ok = bind(lib, "Initialize", x.Initialize) && bind(lib, "ShutDown", x.ShutDown) &&
             bind(lib, "SetReadMode", x.SetReadMode) && bind(lib, "SetImage", x.SetImage) &&
             bind(lib, "SetAcquisitionMode", x.SetAcquisitionMode) && bind(lib, "SetNumberKinetics", x.SetNumberKinetics) &&
             bind(lib, "SetExposureTime", x.SetExposureTime) && bind(lib, "GetAcquisitionTimings", x.GetAcquisitionTimings) &&
             bind(lib, "PrepareAcquisition", x.PrepareAcquisition) && bind(lib, "StartAcquisition", x.StartAcquisition) &&
             bind(lib, "AbortAcquisition", x.AbortAcquisition) && bind(lib, "GetStatus", x.GetStatus) &&
             bind(lib, "WaitForAcquisitionTimeOut", x.WaitForAcquisitionTimeOut) &&
             bind(lib, "GetOldestImage16", x.GetOldestImage16) && bind(lib, "GetImages16", x.GetImages16) &&
             bind(lib, "GetTotalNumberImagesAcquired", x.GetTotalNumberImagesAcquired) &&
             bind(lib, "SetMetaData", x.SetMetaData) &&
             bind(sim, "qpcam_sim_reload", x.simReload) && bind(sim, "qpcam_sim_get", x.simGet) &&
             bind(sim, "qpcam_sim_set", x.simSet) && bind(sim, "qpcam_sim_sequencer", x.simSequencer);
      return x;
    }();
    return l;
  }
};

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped head of config/ on the simulated bus, its configuration without demo mode, and the
// library initialised over it: the whole sensor as one kinetic series.
struct Camera {
  static constexpr int kColumns = 1024, kRows = 256;
  // A sensor other than the shipped head's 1024 x 256 is written into a copy of its section, which
  // both the library's ini and the simulated head's EEPROM then hold.
  explicit Camera(int images, int productId = 5, int columns = kColumns, int rows = kRows, bool sensor = false) {
    Library &l = Library::Get();
    if (!l.ok) return;
    const std::string folder = platform::TempFolder() + "usb_ingest";
    std::string command = "mkdir -p '" + folder + "'";
    if (std::system(command.c_str()) != 0) return;
    std::string ini = ReadText(QPCAM_BENCH_CONFIG_DIR "detector.ini");
    const size_t demo = ini.find("DemoMode=1");
    if (demo == std::string::npos) return;
    ini.replace(demo, 10, "DemoMode=0");
    headIni = QPCAM_BENCH_CONFIG_DIR "detector.ini";
    if (sensor) {
      const size_t format = ini.find("Format=1024,256");
      if (format == std::string::npos) return;
      ini.replace(format, 15, "Format=" + std::to_string(columns) + "," + std::to_string(rows));
      headIni = folder + "/detector.ini";
    }
    std::ofstream(folder + "/detector.ini") << ini;
    const std::string sim = folder + "/simulator.ini";
    std::ofstream(sim) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = " << productId
                       << (productId == 5 ? "\nBoot = FX2Camera" : "") << "\nHeadIni = " << headIni << "\nFifoTransfers = 32\nPollIntervalUs = 100\n";
    setenv("QPCAM_SIM_CONFIG", sim.c_str(), 1);
    if (l.simReload() != 1 || l.Initialize(folder.c_str()) != RC_SUCCESS) return;
    ok = l.SetReadMode(4) == RC_SUCCESS && l.SetImage(1, 1, 1, columns, 1, rows) == RC_SUCCESS &&
         l.SetAcquisitionMode(3) == RC_SUCCESS && l.SetNumberKinetics(images) == RC_SUCCESS &&
         l.SetExposureTime(0.0001f) == RC_SUCCESS;
    float exposure = 0, accumulate = 0;
    l.GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  }
  ~Camera() {
    if (Library::Get().ok) Library::Get().ShutDown();
  }
  bool ok = false;
  float kinetic = 0;
  std::string headIni;
};

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// Minor and major page faults of the process so far.
int64_t PageFaults() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return int64_t{use.ru_minflt} + int64_t{use.ru_majflt};
}

double FrameMemcpyMicros(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes, 0);
  const auto t0 = Clock::now();
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  return Seconds(Clock::now() - t0) * 1e6 / kRounds;
}

// 1024 x 256 16-bit frames (512 KiB) from the head at 1 GB/s, the host taking each as it comes.
void BM_IngestAt1GBps(benchmark::State &state) {
  constexpr int kImages = 2000;
  constexpr uint32_t kPixels = Camera::kColumns * Camera::kRows;
  Camera camera(kImages);
  Library &l = Library::Get();
  if (!camera.ok || camera.kinetic <= 0) {
    state.SkipWithError("the library did not set up the simulated head");
    return;
  }
  // The head's clock divided so that its frames leave at 1 GB/s.
  const double framesPerSecond = 1e9 / (kPixels * 2.0);
  const int64_t scale = std::max<int64_t>(1, int64_t(camera.kinetic * framesPerSecond + 0.5));
  l.simSet(0, "TimeScale", scale);
  const double frameCopy = FrameMemcpyMicros(size_t{kPixels} * 2);
  std::vector<uint16_t> image(kPixels);
  int64_t lostInHead = 0, lostInRing = 0, lostInHost = 0;
  double libraryCpu = 0;
  int64_t frames = 0, sent = 0;
  for (auto _ : state) {
    const int64_t sentBefore = l.simGet(0, "FramesSent");
    const int64_t lostBefore = l.simGet(0, "FramesLostInFifo") + l.simGet(0, "FramesDropped");
    const int64_t headCpuBefore = l.simGet(0, "ProducerCpuUs");
    const double cpuBefore = CpuSeconds();
    if (l.StartAcquisition() != RC_SUCCESS) {
      state.SkipWithError("the start failed");
      return;
    }
    int taken = 0, quiet = 0;
    while (taken < kImages && quiet < 20) {
      if (l.WaitForAcquisitionTimeOut(200) != RC_SUCCESS) {
        ++quiet;
        int32_t status = 0;
        if (l.GetStatus(&status) == RC_SUCCESS && status == RC_IDLE) break;
        continue;
      }
      while (l.GetOldestImage16(image.data(), kPixels) == RC_SUCCESS) ++taken;
    }
    int32_t acquired = 0;
    l.GetTotalNumberImagesAcquired(&acquired);
    int32_t status = 0;
    if (l.GetStatus(&status) == RC_SUCCESS && status != RC_IDLE) l.AbortAcquisition();
    const double cpu = CpuSeconds() - cpuBefore;
    const int64_t headCpu = l.simGet(0, "ProducerCpuUs") - headCpuBefore;
    const int64_t lost = l.simGet(0, "FramesLostInFifo") + l.simGet(0, "FramesDropped") - lostBefore;
    lostInHead += lost;
    sent += l.simGet(0, "FramesSent") - sentBefore;
    lostInRing += std::max<int64_t>(0, kImages - lost - acquired);
    lostInHost += std::max<int64_t>(0, int64_t{acquired} - taken);
    libraryCpu += cpu - 1e-6 * double(headCpu);
    frames += taken;
  }
  state.counters["time_scale"] = double(scale);
  state.counters["frames_sent_by_head"] = double(sent);
  state.counters["frames_lost_in_head"] = double(lostInHead);
  state.counters["frames_lost_in_ring"] = double(lostInRing);
  state.counters["frames_lost_in_host"] = double(lostInHost);
  state.counters["library_cpu_per_frame_over_memcpy"] = frames ? libraryCpu * 1e6 / double(frames) / frameCopy : 0;
  state.SetBytesProcessed(frames * int64_t{kPixels} * 2);
}
BENCHMARK(BM_IngestAt1GBps)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The host loop at the head's rate: the library programs the whole sensor as a kinetic series, the
// head's clock is divided so that its frames leave at the given rate, and the host waits with
// WaitForAcquisitionTimeOut and takes every new image with GetImages16. Reports the rate the host
// received against the head's (goal 1.0), the images that never reached it (goal 0) and the
// library's CPU per frame against a memcpy of the frame's host bytes (page-aligned buffers, timed in
// the same run; goal at most 3). The library's CPU is the process's CPU less the simulated head's
// own threads (their thread CPU clocks) and less the head's side of each bulk read (its FIFO copied
// into the library's transfer buffer: a real head's DMA); the figure with that copy is given too.
// The host prepares the acquisition before the series; the preparation's CPU and the start call's
// are given apart from the frames'. Page faults per frame are the process's during the frames, the
// simulated head's own buffers included.
// Arguments: columns, rows, frames per second, images.
void BM_HostLoopAtHeadRate(benchmark::State &state) {
  const int columns = int(state.range(0)), rows = int(state.range(1));
  const double fps = double(state.range(2));
  const int images = int(state.range(3));
  const uint32_t pixels = uint32_t(columns) * uint32_t(rows);
  Camera camera(images, 5, columns, rows, columns != Camera::kColumns || rows != Camera::kRows);
  Library &l = Library::Get();
  if (!camera.ok || camera.kinetic <= 0) {
    state.SkipWithError("the library did not set up the simulated head");
    return;
  }
  const int64_t scale = std::max<int64_t>(1, int64_t(camera.kinetic * fps + 0.5));
  l.simSet(0, "TimeScale", scale);
  // The head's clock runs scale times fast: a kinetic cycle of camera.kinetic head seconds.
  const double headFps = double(scale) / camera.kinetic;
  constexpr int kBatch = 16;  // images the host takes at most per call
  bench::PageBuffer<uint16_t> buffer(size_t{pixels} * kBatch);
  bench::PageBuffer<uint8_t> copyFrom(size_t{pixels} * 2), copyTo(size_t{pixels} * 2);
  std::memset(copyFrom.get(), 1, size_t{pixels} * 2);
  double frameCopy = 0;  // seconds, the median of the memcpys taken between the runs
  std::vector<double> copies;
  double rateRatio = 0, libraryCpu = 0, dmaCpu = 0, prepareCpu = 0, startCpu = 0;
  int64_t missing = 0, frames = 0, runs = 0, lostInHead = 0, faults = 0;
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) {
      const auto c0 = Clock::now();
      std::memcpy(copyTo.get(), copyFrom.get(), size_t{pixels} * 2);
      benchmark::ClobberMemory();
      copies.push_back(Seconds(Clock::now() - c0));
    }
    // The preparation (the store faulted in, the program downloaded) is the host's to do before
    // the series; its CPU is given apart from the frames'.
    const double prepareBefore = CpuSeconds();
    if (l.PrepareAcquisition() != RC_SUCCESS) {
      state.SkipWithError("the preparation failed");
      return;
    }
    prepareCpu += CpuSeconds() - prepareBefore;
    const int64_t headCpuBefore = l.simGet(0, "ProducerCpuUs");
    const int64_t dmaBefore = l.simGet(0, "TransferCpuUs");
    const int64_t lostBefore = l.simGet(0, "FramesLostInFifo") + l.simGet(0, "FramesDropped");
    const double startBefore = CpuSeconds();
    if (l.StartAcquisition() != RC_SUCCESS) {
      state.SkipWithError("the start failed");
      return;
    }
    const double cpuBefore = CpuSeconds();
    const int64_t faultsBefore = PageFaults();
    startCpu += cpuBefore - startBefore;
    const auto t0 = Clock::now();
    auto firstAt = t0, lastAt = t0;
    int32_t next = 1;
    int quiet = 0;
    // Ends after five quiet seconds in a row (a head that stopped), or when the series is idle
    // with every acquired image taken.
    while (next <= images && quiet < 5) {
      if (l.WaitForAcquisitionTimeOut(1000) != RC_SUCCESS) {
        ++quiet;
        int32_t status = 0;
        if (l.GetStatus(&status) == RC_SUCCESS && status == RC_IDLE) {
          int32_t acquired = 0;
          l.GetTotalNumberImagesAcquired(&acquired);
          if (acquired < next) break;
        } else {
          continue;
        }
      }
      int32_t acquired = 0;
      l.GetTotalNumberImagesAcquired(&acquired);
      while (next <= acquired) {
        const int32_t last = std::min(acquired, next + kBatch - 1);
        int32_t vf = 0, vl = 0;
        if (l.GetImages16(next, last, buffer.get(), uint32_t(last - next + 1) * pixels, &vf, &vl) != RC_SUCCESS) break;
        if (next == 1) firstAt = Clock::now();
        next = last + 1;
        lastAt = Clock::now();
        quiet = 0;
      }
    }
    int32_t status = 0;
    if (l.GetStatus(&status) == RC_SUCCESS && status != RC_IDLE) l.AbortAcquisition();
    const double cpu = CpuSeconds() - cpuBefore;
    faults += PageFaults() - faultsBefore;
    const int64_t headCpu = l.simGet(0, "ProducerCpuUs") - headCpuBefore;
    const int64_t dma = l.simGet(0, "TransferCpuUs") - dmaBefore;
    lostInHead += l.simGet(0, "FramesLostInFifo") + l.simGet(0, "FramesDropped") - lostBefore;
    const int received = next - 1;
    missing += images - received;
    frames += received;
    libraryCpu += cpu - 1e-6 * double(headCpu) - 1e-6 * double(dma);
    dmaCpu += 1e-6 * double(dma);
    // From the first image to the last: the frames between them at the head's rate.
    const double span = Seconds(lastAt - firstAt);
    if (received > 1 && span > 0) rateRatio += (double(received - 1) / span) / headFps;
    ++runs;
  }
  std::sort(copies.begin(), copies.end());
  frameCopy = copies.empty() ? 0 : copies[copies.size() / 2];
  const double rate = runs ? rateRatio / double(runs) : 0;
  const double perFrame = frames ? libraryCpu / double(frames) : 0;
  const double cpuRatio = frameCopy > 0 ? perFrame / frameCopy : 0;
  const double withDma = frames && frameCopy > 0 ? (libraryCpu + dmaCpu) / double(frames) / frameCopy : 0;
  state.counters["head_fps"] = headFps;
  state.counters["received_over_head_rate"] = rate;
  state.counters["images_missing"] = double(missing);
  state.counters["frames_lost_in_head"] = double(lostInHead);
  state.counters["library_cpu_us_per_frame"] = perFrame * 1e6;
  state.counters["page_faults_per_frame"] = frames ? double(faults) / double(frames) : 0;
  state.counters["prepare_cpu_ms"] = runs ? prepareCpu * 1e3 / double(runs) : 0;
  state.counters["start_cpu_ms"] = runs ? startCpu * 1e3 / double(runs) : 0;
  state.counters["frame_memcpy_us"] = frameCopy * 1e6;
  state.counters["library_cpu_per_frame_over_memcpy"] = cpuRatio;
  state.counters["with_head_dma_copy_over_memcpy"] = withDma;
  state.SetLabel(std::string(rate >= 0.98 && missing == 0 ? "rate pass" : "rate miss") +
                 (cpuRatio <= 3.0 ? ", cpu pass" : ", cpu miss") + " (goals: the head's rate, 0 missing, cpu <= 3)");
}
BENCHMARK(BM_HostLoopAtHeadRate)
    ->Args({1024, 256, 2000, 1000})
    ->Args({2048, 2048, 120, 120})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The head's sequencer alone on the program the library downloaded for the whole sensor: its
// wall time per frame against the head-clock frame time the frame stands for.
void BM_SequencerCostPerFrame(benchmark::State &state) {
  constexpr int kFrames = 20;
  Camera camera(kFrames);
  Library &l = Library::Get();
  if (!camera.ok || l.PrepareAcquisition() != RC_SUCCESS) {
    state.SkipWithError("the library did not set up the simulated head");
    return;
  }
  std::vector<uint8_t> program(5632);
  const uint32_t offsets[6] = {0, 3072, 3584, 4096, 4608, 5120};
  for (int section = 0; section < 6; ++section) {
    const uint32_t end = section < 5 ? offsets[section + 1] : 5632;
    l.simSequencer(0, section, program.data() + offsets[section], end - offsets[section]);
  }
  qpsim::SimHeadSensor head;
  std::vector<uint8_t> eeprom;
  qpsim::BuildHeadImage(camera.headIni, {}, eeprom, &head);
  qpsim::SimSensorModel sensor;
  sensor.columns = head.columns;
  sensor.rows = head.rows;
  std::copy(std::begin(head.dummyPixels), std::end(head.dummyPixels), sensor.dummyPixels);
  sensor.noOverScanLeft = head.noOverScanLeft;
  sensor.storageRows = head.storageRows;
  sensor.emRegister = head.emRegister;
  sensor.clockPeriodNs = head.clockPeriodNs;
  double wall = 0, simulated = 0;
  bool replayed = false;
  for (auto _ : state) {
    qpsim::SimSequencer sequencer(sensor);
    if (!sequencer.Load(program.data(), program.size())) {
      state.SkipWithError(sequencer.Error().c_str());
      return;
    }
    sequencer.RecordReplay();
    std::vector<uint32_t> pixels(sequencer.FramePixels());
    uint64_t count = 0, timeNs = 0, firstNs = 0;
    int frames = 0;
    const auto t0 = Clock::now();
    while (frames < kFrames) {
      const qpsim::SimSequencer::Event e = sequencer.Run(pixels.data(), pixels.size(), &count, &timeNs);
      if (e != qpsim::SimSequencer::Event::kFrame) break;
      if (frames++ == 0) firstNs = timeNs;
    }
    wall += Seconds(Clock::now() - t0) / std::max(1, frames);
    replayed = sequencer.replaying();
    simulated += frames > 1 ? 1e-9 * double(timeNs - firstNs) / (frames - 1) : 1e-9 * double(timeNs);
  }
  state.counters["cost_over_frame_time"] = simulated > 0 ? wall / simulated : 0;
  state.SetLabel(replayed ? "frames replayed from the recorded program" : "frames from the charge model");
}
BENCHMARK(BM_SequencerCostPerFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Start to the first image, metadata on against off, on ProductID 22 (whose IRIG and raw tables a
// new series clears): a single scan of a 64 x 64 region. Alternates the two so both see the same
// machine.
void BM_FirstFrameMetadataOnAgainstOff(benchmark::State &state) {
  Camera camera(1, 22, 64, 64);
  Library &l = Library::Get();
  if (!camera.ok || l.SetAcquisitionMode(1) != RC_SUCCESS) {
    state.SkipWithError("the library did not set up the simulated head");
    return;
  }
  std::vector<uint16_t> image(64 * 64);
  double on = 0, off = 0;
  for (auto _ : state) {
    for (bool metadata : {true, false}) {
      if (l.SetMetaData(metadata ? 1 : 0) != RC_SUCCESS) {
        state.SkipWithError("metadata cannot be switched");
        return;
      }
      const auto t0 = Clock::now();
      if (l.StartAcquisition() != RC_SUCCESS) {
        state.SkipWithError("the start failed");
        return;
      }
      bool got = false;
      for (int wait = 0; wait < 50 && !got; ++wait) {
        l.WaitForAcquisitionTimeOut(100);
        got = l.GetOldestImage16(image.data(), 64 * 64) == RC_SUCCESS;
      }
      const double seconds = Seconds(Clock::now() - t0);
      int32_t status = 0;
      if (l.GetStatus(&status) == RC_SUCCESS && status != RC_IDLE) l.AbortAcquisition();
      if (!got) {
        state.SkipWithError("the image did not come");
        return;
      }
      (metadata ? on : off) += seconds;
    }
  }
  state.counters["first_frame_on_over_off"] = off > 0 ? on / off : 0;
}
BENCHMARK(BM_FirstFrameMetadataOnAgainstOff)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
