/*
 * Plays the head's data side: a producer thread runs the sequencer program, writes its frames in
 * wire form with an optional trailer, and packs them into transfers for a bounded FIFO that host
 * reads drain. One mutex guards the shared state, and one condition variable wakes the producer
 * and the readers alike. Each start or stop moves a generation number, by which a running producer
 * learns that its run is over; a new run begins once the old producer has finished. The counters
 * clears_ and aborts_ do the same for reads that are waiting. Start needs the object to be owned
 * by a shared_ptr, since the detached thread holds a reference to it. Settings and faults come in
 * by key, and most settings count from the next start.
 */
#include "sim_frame_source.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim_ini.h"

namespace qpsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPacket = 512;
constexpr size_t kSpareBuffers = 4;  // transfer buffers kept for reuse

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

// RoundUp(1000, 512) is 1511 / 512 * 512 = 1024; a multiple stays as it is. `to` must not be 0.
uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

uint64_t ThreadCpuNs() {
  timespec cpu{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0) return 0;
  return static_cast<uint64_t>(cpu.tv_sec) * 1000000000u + static_cast<uint64_t>(cpu.tv_nsec);
}

// One loop per wire form, each simple enough for the compiler to vectorise: the 16-bit path
// saturates as the head's converter does.
template <bool kSwap>
void Pixels16(const uint32_t *pixels, uint64_t count, uint8_t *out) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t s = pixels[i] < 65535u ? pixels[i] : 65535u;
    // The swapped form exchanges the two bytes, 0x1234 to 0x3412; the cast drops what the left
    // shift pushed above bit 15.
    const uint16_t v = kSwap ? static_cast<uint16_t>((s >> 8) | (s << 8)) : static_cast<uint16_t>(s);
    std::memcpy(out + 2 * i, &v, 2);
  }
}
template <bool kSwap>
void Pixels32(const uint32_t *pixels, uint64_t count, uint8_t *out) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t v = kSwap ? __builtin_bswap32(pixels[i]) : pixels[i];
    std::memcpy(out + 4 * i, &v, 4);
  }
}

// Lowest byte first whatever the host's byte order: 0x1234 in four bytes is 34 12 00 00. Higher
// bytes that do not fit are cut off.
void PutLittle(uint8_t *out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One metadata record as the head writes it: value length, type, value.
uint32_t PutRecord(uint8_t *block, uint32_t at, uint32_t size, uint32_t type, const uint8_t *value, uint32_t length) {
  // Returning size makes every later record fail this test too, so a short record cannot slip in
  // after one that was left out. The sum is taken in 64 bits so that it cannot wrap.
  if (uint64_t{at} + 8 + length > size) return size;  // no room: the block ends early
  PutLittle(block + at, length, 4);
  PutLittle(block + at + 4, type, 4);
  if (length) std::memcpy(block + at + 8, value, length);
  return at + 8 + length;
}

}  // namespace

SimFrameConfig ReadFrameConfig(const SimIni &ini, const std::string &section) {
  SimFrameConfig c;
  auto u32 = [&](const char *key, uint32_t fallback) {
    int64_t v = ini.GetInt(section, key, fallback);
    // A negative entry counts as absent, and one too large is held at the 32-bit maximum.
    return v < 0 ? fallback : static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
  };
  c.metadataVersion = u32("MetadataVersion", c.metadataVersion);
  c.firstFrameCount = static_cast<uint64_t>(std::max<int64_t>(0, ini.GetInt(section, "FirstFrameCount", 1)));
  c.ticksPerFrame = u32("TicksPerFrame", c.ticksPerFrame);
  c.controlData = u32("ControlData", c.controlData);
  c.missedTriggers = u32("MissedTriggers", c.missedTriggers);
  c.metadataFit = u32("MetadataFit", c.metadataFit);
  // -1 leaves the trailer's size to the start state; 0 or more replaces it.
  c.trailerBytes = std::clamp<int64_t>(ini.GetInt(section, "TrailerBytes", -1), -1, 65534);
  c.fifoTransfers = u32("FifoTransfers", c.fifoTransfers);
  c.pollIntervalUs = u32("PollIntervalUs", c.pollIntervalUs);
  c.noise = std::max(0.0, std::strtod(ini.Get(section, "Noise", "0").c_str(), nullptr));
  const std::string dead = ini.Get(section, "DeadColumns", "");
  for (size_t at = 0; at < dead.size();) {
    // Without a further comma find returns npos, and min turns that into the end of the text, so
    // the last item is read as well.
    const size_t end = std::min(dead.find(',', at), dead.size());
    const std::string item = dead.substr(at, end - at);
    char *stop = nullptr;
    const unsigned long column = std::strtoul(item.c_str(), &stop, 10);
    // Items that do not start with a number, and columns outside 1 to 65535, are skipped without
    // ending the list.
    if (stop != item.c_str() && column >= 1 && column <= 65535) c.deadColumns.push_back(static_cast<uint32_t>(column));
    at = end + 1;
  }
  for (int i = 1; i <= 16; ++i) {
    const std::string text = ini.Get(section, "HotPixel" + std::to_string(i), "");
    unsigned long long v[5] = {0, 0, 0, 1, 0};
    const int n = std::sscanf(text.c_str(), "%llu , %llu , %llu , %llu , %llu", &v[0], &v[1], &v[2], &v[3], &v[4]);
    // The first three numbers are required; the fourth and fifth default to 1 and 0. A missing or
    // malformed entry does not stop the later ones from being read.
    if (n < 3) continue;
    c.hotPixels.push_back({static_cast<uint32_t>(std::min<unsigned long long>(v[0], UINT32_MAX)),
                           static_cast<uint32_t>(std::min<unsigned long long>(v[1], UINT32_MAX)), v[2], v[3], v[4]});
  }
  return c;
}

SimFrameSource::SimFrameSource(const SimFrameConfig &config, uint16_t productId)
    : config_(config), productId_(productId), frameCount_(config.firstFrameCount) {}

SimFrameSource::~SimFrameSource() { Shutdown(); }

// Changes a setting or raises a fault by its key, ignoring case; an unknown key returns false and
// changes nothing. The wake-up at the end lets waiting threads see the change at once.
bool SimFrameSource::Set(const char *key, int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t v = value < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
  struct Field {
    const char *name;
    uint32_t SimFrameConfig::*field;
  };
  static const Field fields[] = {
      {"MetadataVersion", &SimFrameConfig::metadataVersion},
      {"TicksPerFrame", &SimFrameConfig::ticksPerFrame},
      {"ControlData", &SimFrameConfig::controlData},
      {"MissedTriggers", &SimFrameConfig::missedTriggers},
      {"MetadataFit", &SimFrameConfig::metadataFit},
      {"FifoTransfers", &SimFrameConfig::fifoTransfers},
      {"PollIntervalUs", &SimFrameConfig::pollIntervalUs},
  };
  for (const Field &f : fields) {
    if (Is(key, f.name)) {
      config_.*f.field = v;  // takes effect at the next start
      return true;
    }
  }
  if (Is(key, "TrailerBytes")) {
    config_.trailerBytes = std::clamp<int64_t>(value, -1, 65534);
  } else if (Is(key, "FirstFrameCount")) {
    config_.firstFrameCount = static_cast<uint64_t>(std::max<int64_t>(0, value));
    // Moves the running counter as well, so a series under way continues from the new number.
    frameCount_ = config_.firstFrameCount;
  } else if (Is(key, "Trigger")) {
    // Triggers add up, and each one ends a single trigger wait, so they may be given before the
    // sequencer asks for them. The two fault counts below are replaced instead.
    triggers_ += v;
  } else if (Is(key, "DropFrames")) {
    dropFrames_ = v;
  } else if (Is(key, "LoseTransfers")) {
    loseTransfers_ = v;
  } else if (Is(key, "FpgaError")) {
    fpgaError_ = value != 0;
  } else if (Is(key, "OverTemp")) {
    overTemp_ = value != 0;
  } else if (Is(key, "UnplugAfterStatus")) {
    unplugAfterStatus_ = value != 0;
  } else if (Is(key, "CameraEvent")) {
    // Queued in order, one byte each; ReadEvent hands them out oldest first.
    cameraEvents_.push_back(static_cast<uint8_t>(value));
    ++cameraEventsRaised_;
  } else if (Is(key, "CameraEventsRaised")) {
    cameraEventsRaised_ = static_cast<decltype(cameraEventsRaised_)>(value);
  } else if (Is(key, "CameraEventsRead")) {
    cameraEventsRead_ = static_cast<decltype(cameraEventsRead_)>(value);
  } else {
    return false;
  }
  changed_.notify_all();
  return true;
}

bool SimFrameSource::Get(const char *key, int64_t *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Is(key, "FramesSent")) *value = static_cast<int64_t>(framesSent_);
  else if (Is(key, "FramesLostInFifo")) *value = static_cast<int64_t>(framesLostInFifo_);
  else if (Is(key, "FramesDropped")) *value = static_cast<int64_t>(framesDropped_);
  else if (Is(key, "TransfersLost")) *value = static_cast<int64_t>(transfersLost_);
  else if (Is(key, "Exposures")) *value = static_cast<int64_t>(exposure_);
  else if (Is(key, "Acquiring")) *value = running_ ? 1 : 0;
  else if (Is(key, "FifoBytes")) *value = static_cast<int64_t>(FifoBytesLocked());
  else if (Is(key, "CameraEventsRaised")) *value = static_cast<int64_t>(cameraEventsRaised_);
  else if (Is(key, "CameraEventsRead")) *value = static_cast<int64_t>(cameraEventsRead_);
  else if (Is(key, "FramePixels")) *value = static_cast<int64_t>(framePixels_);
  else if (Is(key, "ProgramRejected")) *value = programRejected_ ? 1 : 0;
  else if (Is(key, "TriggerWaits")) *value = static_cast<int64_t>(triggerWaits_);
  else if (Is(key, "ProducerCpuUs")) *value = static_cast<int64_t>(producerCpuUs_);
  else if (Is(key, "TransferCpuUs")) *value = static_cast<int64_t>(transferNs_ / 1000);
  else if (strncasecmp(key, "FrameNs", 7) == 0 && key[7] >= '1' && key[7] <= '9') {
    // FrameNs<n>: the head clock at frame n's last conversion, -1 for a frame not made (yet).
    char *end = nullptr;
    // The first digit is 1 to 9, so n is at least 1 and n - 1 below cannot wrap. Other characters
    // after the number make the key unknown.
    const unsigned long long n = std::strtoull(key + 7, &end, 10);
    if (end == nullptr || *end != '\0') return false;
    *value = n <= frameNs_.size() ? static_cast<int64_t>(frameNs_[n - 1]) : -1;
  } else return false;
  return true;
}

// Call with the mutex held. readOffset_ is the part of the front transfer already read; it goes
// back to 0 whenever that transfer leaves the FIFO, so the subtraction cannot go below zero.
uint64_t SimFrameSource::FifoBytesLocked() const {
  uint64_t bytes = 0;
  for (const Transfer &t : fifo_) bytes += t.bytes.size();
  return bytes - readOffset_;
}

// Start has reduced bytesPerPixel to 2 or 4, so whatever is not 2 is the 32-bit form.
void SimFrameSource::WritePixels(const SimStartState &state, const uint32_t *pixels, uint64_t count, uint8_t *out) {
  if (state.bytesPerPixel == 2) {
    if (state.nativeOrder) Pixels16<false>(pixels, count, out);
    else Pixels16<true>(pixels, count, out);
  } else if (state.nativeOrder) {
    Pixels32<false>(pixels, count, out);
  } else {
    Pixels32<true>(pixels, count, out);
  }
}

// A spare buffer of the right size comes back with its old contents, which spares clearing a whole
// transfer; one of another size is set to zeros. The caller must overwrite or clear every byte it
// sends.
std::vector<uint8_t> SimFrameSource::TakeBufferLocked(size_t bytes) {
  std::vector<uint8_t> buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  if (buffer.size() != bytes) buffer.assign(bytes, 0);
  return buffer;
}

void SimFrameSource::WriteTrailer(const SimFrameConfig &config, uint8_t *trailer, uint32_t size, uint64_t frameCount,
                                  uint64_t tick, uint32_t fifoLevel, std::vector<uint8_t> &block) {
  block.assign(size, 0);
  uint8_t value[16];
  uint32_t at = 0;
  // Records 2, 1 and 3 always; the optional ones (control data, FIFO level, missed triggers, IRIG)
  // as they fit when the head fits its block.
  bool keep[4] = {true, true, true, true};
  if (config.metadataFit) {
    const uint32_t lengths[4] = {2, 4, 2, 16};
    auto total = [&] {
      // Each record has an 8-byte header, so the fixed ones take 8 + 4, 8 + 8 and 8 + 2, and the
      // closing record 8: 46 bytes. All four optional ones add 10 + 12 + 10 + 24 = 56, for 102.
      uint32_t t = 12 + 16 + 10 + 8;
      for (int i = 0; i < 4; ++i) t += keep[i] ? 8 + lengths[i] : 0;
      return t;
    };
    // Gives up the FIFO level first, then control data, IRIG and missed triggers, until the rest
    // fits. In 96 bytes the full 102 are too many, but without the 12 of the FIFO level 90 remain
    // and the others stay.
    for (int drop : {1, 0, 3, 2}) {
      if (total() <= size) break;
      keep[drop] = false;
    }
  }
  PutLittle(value, frameCount, 4);
  at = PutRecord(block.data(), at, size, 2, value, 4);
  PutLittle(value, tick, 8);
  at = PutRecord(block.data(), at, size, 1, value, 8);
  PutLittle(value, config.metadataVersion, 2);
  at = PutRecord(block.data(), at, size, 3, value, 2);
  PutLittle(value, config.controlData, 2);
  if (keep[0]) at = PutRecord(block.data(), at, size, 4, value, 2);
  PutLittle(value, fifoLevel, 4);
  if (keep[1]) at = PutRecord(block.data(), at, size, 5, value, 4);
  PutLittle(value, config.missedTriggers, 2);
  if (keep[2]) at = PutRecord(block.data(), at, size, 6, value, 2);
  // A pattern that follows from the frame count, so each frame's bytes can be predicted.
  for (uint32_t i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(frameCount * 7 + i);
  if (keep[3]) at = PutRecord(block.data(), at, size, 11, value, 16);
  // A record of type 0 and no length closes the list; where it has no room the block ends without
  // it.
  PutRecord(block.data(), at, size, 0, value, 0);
  // The head sends the block as 16-bit words, last word first.
  const uint32_t words = size / 2;
  // In a block of 8 bytes, words 0 1 2 3 leave as 3 2 1 0; the bytes within a word keep their
  // order.
  for (uint32_t j = 0; j < words; ++j) std::memcpy(trailer + 2 * j, block.data() + 2 * (words - 1 - j), 2);
}

// Begins a new run with the current settings. The frame counter and the tick count are not reset
// here, so they carry on from the previous run unless ResetTimestamps is called.
void SimFrameSource::Start(const SimStartState &state) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the previous producer to end, so that two never write the same state.
  StopLocked(lock);
  state_ = state;
  state_.bytesPerPixel = state.bytesPerPixel == 4 ? 4 : 2;
  state_.framesPerTransfer = std::max(1u, state.framesPerTransfer);
  // The producer works from this copy, which keeps later Set calls out of a run in progress.
  runConfig_ = config_;
  const uint32_t trailer = config_.trailerBytes >= 0 ? static_cast<uint32_t>(config_.trailerBytes) : state.trailerBytes;
  // An odd size is rounded down, because the trailer is sent as 16-bit words; without metadata
  // there is none.
  state_.trailerBytes = state.metadata ? trailer & ~1u : 0;
  // The head's defects and noise belong to its sensor.
  state_.sensor.deadColumns = config_.deadColumns;
  state_.sensor.hotPixels = config_.hotPixels;
  state_.sensor.noise = config_.noise;
  running_ = true;
  producing_ = true;
  exposing_ = true;
  exposure_ = 0;
  framePixels_ = 0;
  frameNs_.clear();
  frameNs_.reserve(kFrameTimesKept);
  programRejected_ = false;
  programError_.clear();
  startTime_ = Clock::now();
  const uint64_t generation = ++generation_;
  // Set before the thread exists, so that a stop right after this call waits for it instead of
  // finding nobody to wait for.
  producerAlive_ = true;
  // Detached and holding its own reference: the source outlives the thread's last touch.
  std::thread([self = shared_from_this(), generation] { self->ProducerLoop(generation); }).detach();
}

// Call with the mutex held through `lock`; the wait releases it, so other callers may get in
// before this returns. On return the producer has finished and the FIFO is empty.
void SimFrameSource::StopLocked(std::unique_lock<std::mutex> &lock) {
  running_ = false;
  exposing_ = false;
  ++generation_;
  fifo_.clear();
  readOffset_ = 0;
  // Makes a read that is waiting for data return short.
  ++clears_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !producerAlive_; });
}

void SimFrameSource::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  StopLocked(lock);
}

// Empties the FIFO without stopping the producer; frames already in the transfer it is filling are
// not affected.
void SimFrameSource::ClearFifo() {
  std::lock_guard<std::mutex> lock(mutex_);
  fifo_.clear();
  readOffset_ = 0;
  ++clears_;
  changed_.notify_all();
}

void SimFrameSource::ResetTimestamps() {
  std::lock_guard<std::mutex> lock(mutex_);
  frameCount_ = config_.firstFrameCount;
  tickBase_ = 0;
}

// The producer compares ringVersion_ before each sequencer run, so a new ring reaches a running
// sequence at its next event without a restart.
void SimFrameSource::SetExposureRing(const std::vector<uint64_t> &openNs, size_t first) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.ringExposureNs = openNs;
  state_.ringFirst = first;
  ++ringVersion_;
}

// Ends the reads that are waiting now. A later read notes the new count when it begins and is not
// affected.
void SimFrameSource::AbortReads() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++aborts_;
  changed_.notify_all();
}

// Either direction cancels an armed unplug. Pulling the plug also stops the run, and plugging in
// again does not start one.
void SimFrameSource::SetPlugged(bool plugged) {
  std::unique_lock<std::mutex> lock(mutex_);
  plugged_ = plugged;
  unplugRequested = false;
  unplugArmed_ = false;
  if (!plugged) StopLocked(lock);
  changed_.notify_all();
}

void SimFrameSource::Shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  shutdown_ = true;
  // From the destructor this wait cannot block: the producer holds a reference until it has run
  // finish(), so none is alive by then.
  StopLocked(lock);
}

// The body of one run. It holds the mutex while it touches shared state and releases it to run the
// sequencer and write pixels; after taking it back it checks live(), since a stop may have come in
// between. Each way out goes through finish(), for which StopLocked waits.
void SimFrameSource::ProducerLoop(uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto live = [&] { return running_ && generation_ == generation; };
  // The head runs the sequence it was started with.
  const SimFrameConfig config = runConfig_;
  const SimStartState state = state_;
  auto start = startTime_;
  // Head time divided by the scale is real time: at a scale of 2, a frame due at 10 ms on the
  // head's clock leaves after 5 ms.
  const double scale = state.timeScale > 0 ? state.timeScale : 1.0;
  const auto realTime = [&](uint64_t headNs) {
    return start + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(headNs) / scale));
  };
  // This thread's whole CPU time: the head's own cost, which a measurement of the host leaves out.
  // Counted as the frames go, so that a reading taken while the head still runs is up to date.
  uint64_t cpuCountedNs = 0;
  const auto countCpu = [&] {
    // Counts whole microseconds and carries the rest: of 2700 ns it adds 2 us and leaves 700 ns
    // for the next call, so rounding losses do not build up.
    const uint64_t us = (ThreadCpuNs() - cpuCountedNs) / 1000;
    producerCpuUs_ += us;
    cpuCountedNs += us * 1000;
  };
  // Call with the mutex held. Clearing producing_ lets reads give up at once, and clearing
  // producerAlive_ releases a waiting stop.
  auto finish = [&] {
    countCpu();
    exposing_ = false;
    producing_ = false;
    producerAlive_ = false;
    changed_.notify_all();
  };

  // Read under the same lock as the copy of state_, so the ring given to the sequencer below is
  // the one this version stands for.
  uint64_t ringVersion = ringVersion_;
  lock.unlock();
  // Taking the program (its analysis, the replay's recording) is the simulator's own work, not the
  // head's. Where it outlasts the first frame, the head's clock moves on by the difference, so that
  // the frames do not leave late in a burst that the FIFO cannot hold; a first frame due after it
  // keeps its time.
  const auto setupStart = Clock::now();
  auto sequencer = std::make_unique<SimSequencer>(state.sensor);
  sequencer->set_deferred_replay(true);  // replayed frames go straight into the transfer
  sequencer->SetExposureRing(state.ringExposureNs, state.ringFirst);
  const bool loaded = sequencer->Load(state.program.data(), state.program.size()) && sequencer->FramePixels() > 0;
  if (loaded) sequencer->RecordReplay();
  const auto setup = Clock::now() - setupStart;
  lock.lock();
  const auto firstDue = std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(loaded ? sequencer->FirstFrameNs() : 0) / scale));
  // If the setup took 30 ms and the first frame was due at 20 ms, the start moves by 10 ms.
  // startTime_ is moved along to keep the two equal.
  if (live() && setup > firstDue) startTime_ = start = start + (setup - firstDue);
  if (!loaded) {
    // A head whose program cannot run makes no frames; the host's reads run into their time-outs.
    programRejected_ = true;
    programError_ = sequencer->Error().empty() ? "the program makes no frame" : sequencer->Error();
    std::fprintf(stderr, "qpcam simulator: the head's sequencer program does not run: %s\n", programError_.c_str());
    finish();
    return;
  }
  const uint64_t pixelsPerFrame = sequencer->FramePixels();
  framePixels_ = pixelsPerFrame;
  const uint32_t bpp = state.bytesPerPixel;
  // With metadata, 16-bit frames are padded to an even number of pixels: 5 pixels take 12 bytes
  // instead of 10, and the trailer begins after the padding.
  const uint64_t pixelBytes = (state.metadata && bpp == 2 ? RoundUp(pixelsPerFrame, 2) : pixelsPerFrame) * bpp;
  const uint64_t frameBytes = pixelBytes + state.trailerBytes;
  const uint32_t fpt = state.framesPerTransfer;
  const uint64_t total = state.totalFrames;
  // Three frames of 1000 bytes make 3000, rounded up to 3072; the last 72 bytes are padding.
  const size_t transferBytes = RoundUp(frameBytes * fpt, kPacket);
  std::vector<uint32_t> pixels(pixelsPerFrame);
  uint64_t made = 0;  // frames of this series, dropped ones too
  uint64_t lastNs = 0;
  std::vector<uint8_t> trailerBlock;
  Transfer current;
  // A reused buffer holds an earlier transfer: what no frame writes (the padding) is zeroed here.
  const auto fresh = [&] {
    current.frames = 0;
    current.bytes = TakeBufferLocked(transferBytes);
    std::memset(current.bytes.data() + frameBytes * fpt, 0, transferBytes - frameBytes * fpt);
  };
  fresh();

  // The transfer enters the FIFO once the head's clock has reached its last conversion.
  auto flush = [&](bool isShort) {
    // With no frame gathered there is nothing to send, and that is not a failure.
    if (current.frames == 0) return true;
    // The wait ends early when the run is stopped; false then tells the caller to leave the loop.
    changed_.wait_until(lock, realTime(lastNs), [&] { return !live(); });
    if (!live()) return false;
    // A short transfer is cut to the frames it holds, so one frame of 1000 bytes leaves as 1024.
    // Otherwise the transfer keeps its full size and the slots without a frame are zeroed, since a
    // reused buffer may still hold old pixels there.
    if (isShort) current.bytes.resize(RoundUp(frameBytes * current.frames, kPacket));
    else std::memset(current.bytes.data() + frameBytes * current.frames, 0, frameBytes * (fpt - current.frames));
    // The limit counts transfers, not bytes. A full FIFO loses the new transfer and keeps those
    // already waiting.
    if (fifo_.size() >= config.fifoTransfers) {
      framesLostInFifo_ += current.frames;  // the head never waits for the host
      spare_.push_back(std::move(current.bytes));
    } else {
      framesSent_ += current.frames;
      fifo_.push_back(std::move(current));
      changed_.notify_all();
    }
    // The buffer was moved away in both branches, so a new one is needed before the next frame is
    // written.
    fresh();
    countCpu();
    return true;
  };

  while (live()) {
    // A total of 0 runs without an end. Dropped frames count towards it, so each drop leaves the
    // host one frame short.
    if (total != 0 && made >= total) {
      flush(state.shortLastTransfer);
      break;
    }
    uint64_t count = 0, timeNs = 0;
    std::vector<uint64_t> ring;
    const bool newRing = ringVersion != ringVersion_;
    // Copies the ring while the lock is held, because the sequencer takes it after the release.
    if (newRing) {
      ring = state_.ringExposureNs;
      ringVersion = ringVersion_;
    }
    const size_t ringFirst = state_.ringFirst;
    lock.unlock();
    if (newRing) sequencer->SetExposureRing(ring, ringFirst);
    // Works out the next event ahead of time and without the lock; its moment on the head's clock
    // comes back in timeNs.
    const SimSequencer::Event event = sequencer->Run(pixels.data(), pixels.size(), &count, &timeNs);
    lock.lock();
    if (!live()) break;
    if (event != SimSequencer::Event::kEnd) {
      // What the head shows (its exposures, its frame counter, a trigger wait) happens when its
      // clock gets there, not when the sequencer has worked it out.
      changed_.wait_until(lock, realTime(timeNs), [&] { return !live(); });
      if (!live()) break;
    }
    exposure_ = sequencer->Exposures();
    if (event == SimSequencer::Event::kEnd) {
      // The program's own end of a counted series: its last frames go out as the head trims them.
      flush(state.shortLastTransfer);
      break;
    }
    if (event == SimSequencer::Event::kTrigger) {
      ++triggerWaits_;
      exposing_ = false;
      // Waits without a time limit until a trigger is given or the run stops; one given earlier is
      // used up at once.
      changed_.wait(lock, [&] { return !live() || triggers_ > 0; });
      if (!live()) break;
      --triggers_;
      exposing_ = true;
      // The trigger comes now on the head's clock, and never before its wait began.
      const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      // The inverse of realTime: 5 ms after the start at a scale of 2 is 10 ms on the head's
      // clock.
      const uint64_t now = static_cast<uint64_t>(static_cast<double>(std::max<int64_t>(0, since)) * scale);
      sequencer->Trigger(std::max(now, timeNs));
      continue;
    }
    ++made;
    lastNs = timeNs;
    if (frameNs_.size() < kFrameTimesKept) frameNs_.push_back(timeNs);
    // Count and tick advance before the drop test, so a dropped frame shows up to the host as a
    // gap in both.
    const uint64_t frameCount = frameCount_++;
    const uint64_t tick = tickBase_++ * config.ticksPerFrame;
    if (dropFrames_ > 0) {
      --dropFrames_;
      ++framesDropped_;
      continue;
    }
    // The frame is written outside the lock: readers and the test's controls go on meanwhile.
    const uint32_t level = static_cast<uint32_t>(fifo_.size());
    // Stays valid without the lock, since `current` belongs to this thread until flush moves it
    // into the FIFO.
    uint8_t *out = current.bytes.data() + size_t{current.frames} * frameBytes;
    lock.unlock();
    // The sequencer's count is capped at the frame's size, so that it cannot run into the trailer.
    const uint64_t n = std::min<uint64_t>(count, pixelsPerFrame);
    // Replayed frames are written to the transfer directly; when that returns false, the pixels
    // from Run are converted here.
    if (!sequencer->WriteReplayedWire(out, n, bpp, state.nativeOrder)) WritePixels(state, pixels.data(), n, out);
    // Zeroes what the frame left open, including the pixel added to an odd count.
    if (n * bpp < pixelBytes) std::memset(out + n * bpp, 0, pixelBytes - n * bpp);
    if (state.metadata)
      WriteTrailer(config, out + pixelBytes, state.trailerBytes, frameCount, tick, level, trailerBlock);
    lock.lock();
    if (!live()) break;
    // Counted once the frame is complete, so a partly written one cannot be sent.
    ++current.frames;
    if (current.frames == fpt && !flush(false)) break;
  }
  finish();
}

// Waits until the whole length is there, then copies it, across transfers if need be. Returns the
// bytes copied or one of the codes kGone, kStall and kTimedOut; a timeoutMs of 0 waits without
// limit.
int SimFrameSource::ReadData(uint8_t *data, uint32_t length, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Noted at entry, so that only clears and aborts that happen during this read end it.
  const uint64_t clears = clears_, aborts = aborts_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (FifoBytesLocked() < length) {
    if (shutdown_ || !plugged_) return kGone;
    if (aborts_ != aborts) return kStall;
    if (clears_ != clears) break;  // the clear ends the read short
    // Nothing more will come: a real head would let the read run into its time-out.
    if (!producing_) return kTimedOut;
    if (timeoutMs == 0) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && FifoBytesLocked() < length) {
      // What has arrived so far stays in the FIFO for the next read.
      return kTimedOut;
    }
  }
  uint32_t done = 0;
  const uint64_t cpuBefore = ThreadCpuNs();
  while (done < length && !fifo_.empty()) {
    Transfer &front = fifo_.front();
    // Takes what is left of the front transfer or of the request, whichever is less. With 1024
    // bytes in front and 1500 wanted, the first round copies 1024 and the next 476 from the
    // following transfer.
    const size_t n = std::min<size_t>(length - done, front.bytes.size() - readOffset_);
    std::memcpy(data + done, front.bytes.data() + readOffset_, n);
    done += static_cast<uint32_t>(n);
    readOffset_ += n;
    if (readOffset_ == front.bytes.size()) {
      // Keeps a few buffers for the producer and lets the others be freed.
      if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(front.bytes));
      fifo_.pop_front();
      readOffset_ = 0;
    }
  }
  transferNs_ += ThreadCpuNs() - cpuBefore;
  changed_.notify_all();
  // The bytes have already left the FIFO, so a lost transfer is gone for good and the host sees a
  // time-out.
  if (done > 0 && loseTransfers_ > 0) {
    --loseTransfers_;
    ++transfersLost_;
    return kTimedOut;
  }
  return static_cast<int>(done);
}

// Answers one status byte: at once when there is something to report, else 0 after the poll
// interval.
int SimFrameSource::ReadStatus(uint8_t *byte) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutdown_ || !plugged_) return kGone;
  // Read from config_ and not from the run's copy, so a new interval counts from the next poll; at
  // least 1 us keeps the wait from being empty.
  const auto interval = std::chrono::microseconds(std::max(1u, config_.pollIntervalUs));
  const uint64_t aborts = aborts_;
  const auto level = [&]() -> uint8_t {
    // Waiting data comes first; an intensifier change shows once the FIFO is empty.
    if (FifoBytesLocked() > 0) return 1;
    if (productId_ == 15 && intensifierUnread_) return 8;
    return 0;
  };
  // With an FPGA error no status byte is answered: the poll waits out its interval, or less on an
  // abort, and ends in a time-out.
  if (fpgaError_) {
    changed_.wait_for(lock, interval, [&] { return shutdown_ || !plugged_ || aborts_ != aborts; });
    return plugged_ && !shutdown_ ? kTimedOut : kGone;
  }
  changed_.wait_for(lock, interval, [&] { return level() != 0 || shutdown_ || !plugged_ || aborts_ != aborts; });
  if (shutdown_ || !plugged_) return kGone;
  if (aborts_ != aborts) return kStall;
  *byte = level();
  // The host still receives this status byte; the unplug is carried out later by FireArmedUnplug.
  if (*byte == 1 && unplugAfterStatus_) {
    unplugAfterStatus_ = false;
    unplugArmed_ = true;
  }
  return 1;
}

// Carries out an unplug armed by ReadStatus and tells whether there was one. Unlike
// SetPlugged(false) it does not wait for the producer, and it leaves unplugRequested set until the
// next SetPlugged.
bool SimFrameSource::FireArmedUnplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!unplugArmed_) return false;
  {
    unplugArmed_ = false;
    plugged_ = false;
    unplugRequested = true;
    running_ = false;
    exposing_ = false;
    ++generation_;
    fifo_.clear();
    readOffset_ = 0;
    ++clears_;
    changed_.notify_all();
    // The producer sees the generation move and ends; it is joined at the next start or stop.
  }
  return true;
}

// Hands out one event per call and does not wait: with none queued it reports a time-out
// immediately.
int SimFrameSource::ReadEvent(uint8_t *data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutdown_ || !plugged_) return kGone;
  if (cameraEvents_.empty() || length < 1) return kTimedOut;
  data[0] = cameraEvents_.front();
  cameraEvents_.pop_front();
  ++cameraEventsRead_;
  return 1;
}

// Answers the registers whose value depends on this object's state; false means the register is
// not one of them and *value is untouched.
bool SimFrameSource::ReadRegister(uint8_t reg, uint8_t *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (reg) {
    case 17:
      *value = fpgaError_ ? 1 : 0;
      return true;
    // The sense is inverted: bit 4 is set in normal operation and cleared by over-temperature.
    case 177:
      *value = overTemp_ ? 0x00 : 0x10;
      return true;
    case 200:
      *value = exposing_ ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// Wakes a status poll in progress, which on ProductID 15 then answers 8 unless data is waiting.
void SimFrameSource::MarkIntensifierChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  intensifierUnread_ = true;
  changed_.notify_all();
}

// Needs no wake-up, since it can only take away a reason for a poll to return.
void SimFrameSource::IntensifierRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  intensifierUnread_ = false;
}

}  // namespace qpsim
