#include "sim_frame_source.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim_ini.h"

namespace qpsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPeriod = 1000;  // the test image repeats every 1000 counts of x + 2y + 5n
constexpr uint32_t kPacket = 512;

bool Is(const char *key, const char *name) { return key && strcasecmp(key, name) == 0; }

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

void PutLittle(uint8_t *out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One metadata record as the head writes it: value length, type, value.
uint32_t PutRecord(uint8_t *block, uint32_t at, uint32_t size, uint32_t type, const uint8_t *value, uint32_t length) {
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
    return v < 0 ? fallback : static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
  };
  c.width = u32("Width", c.width);
  c.height = u32("Height", c.height);
  c.left = u32("Left", c.left);
  c.bottom = u32("Bottom", c.bottom);
  c.binX = u32("BinX", c.binX);
  c.binY = u32("BinY", c.binY);
  c.framePeriodUs = u32("FramePeriodUs", c.framePeriodUs);
  c.readoutUs = u32("ReadoutUs", c.readoutUs);
  c.timeScale = u32("TimeScale", c.timeScale);
  c.bytesPerPixel = u32("BytesPerPixel", c.bytesPerPixel);
  c.framesPerTransfer = u32("FramesPerTransfer", c.framesPerTransfer);
  c.framesPerStart = u32("FramesPerStart", c.framesPerStart);
  c.triggerMode = u32("TriggerMode", c.triggerMode);
  c.metadataBytes = u32("MetadataBytes", c.metadataBytes);
  c.metadataVersion = u32("MetadataVersion", c.metadataVersion);
  c.firstFrameCount = static_cast<uint64_t>(std::max<int64_t>(0, ini.GetInt(section, "FirstFrameCount", 1)));
  c.ticksPerFrame = u32("TicksPerFrame", c.ticksPerFrame);
  c.controlData = u32("ControlData", c.controlData);
  c.missedTriggers = u32("MissedTriggers", c.missedTriggers);
  c.metadataFit = u32("MetadataFit", c.metadataFit);
  c.fifoTransfers = u32("FifoTransfers", c.fifoTransfers);
  c.pollIntervalUs = u32("PollIntervalUs", c.pollIntervalUs);
  const std::string dead = ini.Get(section, "DeadColumns", "");
  for (size_t at = 0; at < dead.size();) {
    const size_t end = std::min(dead.find(',', at), dead.size());
    const std::string item = dead.substr(at, end - at);
    char *stop = nullptr;
    const unsigned long column = std::strtoul(item.c_str(), &stop, 10);
    if (stop != item.c_str() && column >= 1 && column <= 65535) c.deadColumns.push_back(static_cast<uint32_t>(column));
    at = end + 1;
  }
  for (int i = 1; i <= 16; ++i) {
    const std::string text = ini.Get(section, "HotPixel" + std::to_string(i), "");
    unsigned long long v[5] = {0, 0, 0, 1, 0};
    const int n = std::sscanf(text.c_str(), "%llu , %llu , %llu , %llu , %llu", &v[0], &v[1], &v[2], &v[3], &v[4]);
    if (n < 3) continue;
    c.hotPixels.push_back({static_cast<uint32_t>(std::min<unsigned long long>(v[0], UINT32_MAX)),
                           static_cast<uint32_t>(std::min<unsigned long long>(v[1], UINT32_MAX)), v[2], v[3], v[4]});
  }
  return c;
}

SimFrameSource::SimFrameSource(const SimFrameConfig &config, uint16_t productId)
    : config_(config), productId_(productId), frameCount_(config.firstFrameCount) {}

SimFrameSource::~SimFrameSource() { Shutdown(); }

bool SimFrameSource::Set(const char *key, int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t v = value < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
  struct Field {
    const char *name;
    uint32_t SimFrameConfig::*field;
  };
  static const Field fields[] = {
      {"Width", &SimFrameConfig::width},
      {"Height", &SimFrameConfig::height},
      {"Left", &SimFrameConfig::left},
      {"Bottom", &SimFrameConfig::bottom},
      {"BinX", &SimFrameConfig::binX},
      {"BinY", &SimFrameConfig::binY},
      {"FramePeriodUs", &SimFrameConfig::framePeriodUs},
      {"ReadoutUs", &SimFrameConfig::readoutUs},
      {"TimeScale", &SimFrameConfig::timeScale},
      {"BytesPerPixel", &SimFrameConfig::bytesPerPixel},
      {"FramesPerTransfer", &SimFrameConfig::framesPerTransfer},
      {"FramesPerStart", &SimFrameConfig::framesPerStart},
      {"TriggerMode", &SimFrameConfig::triggerMode},
      {"MetadataBytes", &SimFrameConfig::metadataBytes},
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
      config_.*f.field = v;  // geometry and timing take effect at the next start
      return true;
    }
  }
  if (Is(key, "FirstFrameCount")) {
    config_.firstFrameCount = static_cast<uint64_t>(std::max<int64_t>(0, value));
    frameCount_ = config_.firstFrameCount;
  } else if (Is(key, "Trigger")) {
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
  else return false;
  return true;
}

uint32_t SimFrameSource::FrameBytes(const SimFrameConfig &config) const {
  const uint32_t bpp = config.bytesPerPixel == 4 ? 4 : 2;
  uint64_t pixels = uint64_t{binnedWidth_} * binnedHeight_;
  if (state_.metadata && bpp == 2) pixels = RoundUp(pixels, 2);
  uint64_t bytes = pixels * bpp;
  if (state_.metadata) bytes += config.metadataBytes & ~1u;
  return static_cast<uint32_t>(bytes);
}

uint64_t SimFrameSource::FifoBytesLocked() const {
  uint64_t bytes = 0;
  for (const Transfer &t : fifo_) bytes += t.bytes.size();
  return bytes - readOffset_;
}

void SimFrameSource::BuildRows() {
  const SimFrameConfig &config = runConfig_;
  const uint32_t bx = std::max(1u, config.binX), by = std::max(1u, config.binY);
  binnedWidth_ = config.width / bx;
  binnedHeight_ = config.height / by;
  const uint32_t bpp = config.bytesPerPixel == 4 ? 4 : 2;
  rowBytes_ = binnedWidth_ * bpp;
  // The binned sum of a block whose corner has phase k: f(k + dx + 2dy) over the block.
  std::vector<uint64_t> block(kPeriod);
  for (uint32_t k = 0; k < kPeriod; ++k) {
    uint64_t sum = 0;
    for (uint32_t dy = 0; dy < by; ++dy) {
      for (uint32_t dx = 0; dx < bx; ++dx) sum += (k + dx + 2 * dy) % kPeriod + 100;
    }
    block[k] = sum;
  }
  // A dead sensor column adds nothing to the binned pixel that holds it.
  std::vector<std::vector<uint32_t>> deadOffsets(binnedWidth_);
  for (uint32_t column : config.deadColumns) {
    if (column < config.left) continue;
    const uint32_t offset = column - config.left, x = offset / bx;
    if (x < binnedWidth_) deadOffsets[x].push_back(offset % bx);
  }
  rows_.assign(size_t{kPeriod} * rowBytes_, 0);
  for (uint32_t phase = 0; phase < kPeriod; ++phase) {
    uint8_t *row = rows_.data() + size_t{phase} * rowBytes_;
    for (uint32_t x = 0; x < binnedWidth_; ++x) {
      const uint64_t k = (phase + uint64_t{x} * bx) % kPeriod;
      uint64_t v = block[k];
      for (uint32_t dx : deadOffsets[x])
        for (uint32_t dy = 0; dy < by; ++dy) v -= (k + dx + 2 * dy) % kPeriod + 100;
      if (bpp == 2) v = std::min<uint64_t>(v, 65535);  // the head saturates its 16-bit pixels
      v = std::min<uint64_t>(v, UINT32_MAX);
      uint8_t *p = row + size_t{x} * bpp;
      for (uint32_t b = 0; b < bpp; ++b) {
        const uint32_t shift = state_.nativeOrder ? 8 * b : 8 * (bpp - 1 - b);
        p[b] = static_cast<uint8_t>(v >> shift);
      }
    }
  }
}

void SimFrameSource::WriteFrame(const SimFrameConfig &config, uint8_t *out, uint64_t exposure, uint64_t frameCount,
                                uint64_t tick, uint32_t fifoLevel) const {
  const uint32_t by = std::max(1u, config.binY);
  for (uint32_t y = 0; y < binnedHeight_; ++y) {
    const uint64_t phase = (config.left + 2 * (uint64_t{config.bottom} + uint64_t{y} * by) + 5 * exposure) % kPeriod;
    std::memcpy(out + size_t{y} * rowBytes_, rows_.data() + phase * rowBytes_, rowBytes_);
  }
  if (!config.hotPixels.empty()) WriteHotPixels(config, out, exposure);
  if (!state_.metadata) return;
  uint64_t pixels = uint64_t{binnedWidth_} * binnedHeight_;
  const uint32_t bpp = config.bytesPerPixel == 4 ? 4 : 2;
  if (bpp == 2) pixels = RoundUp(pixels, 2);
  uint8_t *trailer = out + pixels * bpp;
  if (bpp == 2 && (uint64_t{binnedWidth_} * binnedHeight_) % 2) std::memset(trailer - 2, 0, 2);
  const uint32_t size = config.metadataBytes & ~1u;
  std::vector<uint8_t> block(size, 0);
  uint8_t value[16];
  uint32_t at = 0;
  // Records 2, 1 and 3 always; the optional ones (control data, FIFO level, missed triggers, IRIG)
  // as they fit when the head fits its block.
  bool keep[4] = {true, true, true, true};
  if (config.metadataFit) {
    const uint32_t lengths[4] = {2, 4, 2, 16};
    auto total = [&] {
      uint32_t t = 12 + 16 + 10 + 8;
      for (int i = 0; i < 4; ++i) t += keep[i] ? 8 + lengths[i] : 0;
      return t;
    };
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
  for (uint32_t i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>(frameCount * 7 + i);
  if (keep[3]) at = PutRecord(block.data(), at, size, 11, value, 16);
  PutRecord(block.data(), at, size, 0, value, 0);
  // The head sends the block as 16-bit words, last word first.
  const uint32_t words = size / 2;
  for (uint32_t j = 0; j < words; ++j) std::memcpy(trailer + 2 * j, block.data() + 2 * (words - 1 - j), 2);
}

void SimFrameSource::WriteHotPixels(const SimFrameConfig &config, uint8_t *out, uint64_t exposure) const {
  const uint32_t bx = std::max(1u, config.binX), by = std::max(1u, config.binY);
  const uint32_t bpp = config.bytesPerPixel == 4 ? 4 : 2;
  auto active = [&](const SimHotPixel &h) { return exposure >= h.first && (h.last == 0 || exposure <= h.last); };
  auto sensor = [&](uint64_t sx, uint64_t sy) {
    for (const SimHotPixel &h : config.hotPixels)
      if (active(h) && h.x == sx && h.y == sy) return h.value;
    return (sx + 2 * sy + 5 * exposure) % kPeriod + 100;
  };
  for (const SimHotPixel &h : config.hotPixels) {
    if (!active(h) || h.x < config.left || h.y < config.bottom) continue;
    const uint64_t x = (h.x - config.left) / bx, y = (h.y - config.bottom) / by;
    if (x >= binnedWidth_ || y >= binnedHeight_) continue;
    // The whole block again, so that several hot pixels in one block all count.
    uint64_t sum = 0;
    for (uint32_t dy = 0; dy < by; ++dy)
      for (uint32_t dx = 0; dx < bx; ++dx) sum += sensor(config.left + x * bx + dx, config.bottom + y * by + dy);
    sum = std::min<uint64_t>(sum, bpp == 2 ? 65535 : UINT32_MAX);
    uint8_t *p = out + y * rowBytes_ + x * bpp;
    for (uint32_t b = 0; b < bpp; ++b) {
      const uint32_t shift = state_.nativeOrder ? 8 * b : 8 * (bpp - 1 - b);
      p[b] = static_cast<uint8_t>(sum >> shift);
    }
  }
}

void SimFrameSource::Start(const SimStartState &state) {
  std::unique_lock<std::mutex> lock(mutex_);
  StopLocked(lock);
  state_ = state;
  runConfig_ = config_;
  BuildRows();
  running_ = true;
  producing_ = true;
  exposure_ = 0;
  const uint64_t generation = ++generation_;
  producerAlive_ = true;
  // Detached and holding its own reference: the source outlives the thread's last touch.
  std::thread([self = shared_from_this(), generation] { self->ProducerLoop(generation); }).detach();
}

void SimFrameSource::StopLocked(std::unique_lock<std::mutex> &lock) {
  running_ = false;
  exposing_ = false;
  ++generation_;
  fifo_.clear();
  readOffset_ = 0;
  ++clears_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !producerAlive_; });
}

void SimFrameSource::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  StopLocked(lock);
}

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

void SimFrameSource::AbortReads() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++aborts_;
  changed_.notify_all();
}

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
  StopLocked(lock);
}

void SimFrameSource::ProducerLoop(uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto live = [&] { return running_ && generation_ == generation; };
  const SimFrameConfig config = runConfig_;  // the head runs the sequence it was started with
  const uint32_t fpt = std::max(1u, config.framesPerTransfer);
  const uint32_t frameBytes = FrameBytes(config);
  const size_t transferBytes = RoundUp(uint64_t{frameBytes} * fpt, kPacket);
  const auto period = std::chrono::microseconds(config.framePeriodUs / std::max(1u, config.timeScale));
  const auto readout = std::chrono::microseconds(config.readoutUs / std::max(1u, config.timeScale));
  const uint32_t counted = config.framesPerStart;
  const bool shortLast = state_.shortLastTransfer;
  auto due = Clock::now();
  Transfer current;
  current.bytes.assign(transferBytes, 0);
  auto flush = [&](bool isShort) {
    if (current.frames == 0) return;
    if (isShort) current.bytes.resize(RoundUp(uint64_t{frameBytes} * current.frames, kPacket));
    if (fifo_.size() >= config.fifoTransfers) {
      framesLostInFifo_ += current.frames;  // the head never waits for the host
    } else {
      framesSent_ += current.frames;
      fifo_.push_back(std::move(current));
      changed_.notify_all();
    }
    current = Transfer();
    current.bytes.assign(transferBytes, 0);
  };
  while (live()) {
    const bool seriesDone = counted != 0 && exposure_ >= counted;
    // A counted series ends with a short transfer on heads that send one; others fill the last
    // transfer with further exposures.
    if (seriesDone && (shortLast || current.frames == 0)) break;
    if (config.triggerMode == 1 && !seriesDone) {
      exposing_ = false;
      changed_.wait(lock, [&] { return !live() || triggers_ > 0; });
      if (!live()) break;
      --triggers_;
      due = Clock::now() + period;
    } else {
      due += period;
    }
    exposing_ = true;
    changed_.wait_until(lock, due, [&] { return !live(); });
    if (!live()) break;
    const uint64_t n = ++exposure_;
    const uint64_t frameCount = frameCount_++;
    const uint64_t tick = tickBase_++ * config.ticksPerFrame;
    const bool last = counted != 0 && n == counted;
    if (last) {
      exposing_ = false;
      if (readout.count()) changed_.wait_for(lock, readout, [&] { return !live(); });
      if (!live()) break;
    }
    if (dropFrames_ > 0) {
      --dropFrames_;
      ++framesDropped_;
    } else {
      // The frame is written outside the lock: readers and the test's controls go on meanwhile.
      const uint32_t level = static_cast<uint32_t>(fifo_.size());
      lock.unlock();
      WriteFrame(config, current.bytes.data() + size_t{current.frames} * frameBytes, n, frameCount, tick, level);
      lock.lock();
      if (!live()) break;
      ++current.frames;
      if (current.frames == fpt) flush(false);
    }
    if (last && shortLast) flush(true);
  }
  exposing_ = false;
  producing_ = false;
  producerAlive_ = false;
  changed_.notify_all();
}

int SimFrameSource::ReadData(uint8_t *data, uint32_t length, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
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
      return kTimedOut;
    }
  }
  uint32_t done = 0;
  while (done < length && !fifo_.empty()) {
    Transfer &front = fifo_.front();
    const size_t n = std::min<size_t>(length - done, front.bytes.size() - readOffset_);
    std::memcpy(data + done, front.bytes.data() + readOffset_, n);
    done += static_cast<uint32_t>(n);
    readOffset_ += n;
    if (readOffset_ == front.bytes.size()) {
      fifo_.pop_front();
      readOffset_ = 0;
    }
  }
  changed_.notify_all();
  if (done > 0 && loseTransfers_ > 0) {
    --loseTransfers_;
    ++transfersLost_;
    return kTimedOut;
  }
  return static_cast<int>(done);
}

int SimFrameSource::ReadStatus(uint8_t *byte) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutdown_ || !plugged_) return kGone;
  const auto interval = std::chrono::microseconds(std::max(1u, config_.pollIntervalUs));
  const uint64_t aborts = aborts_;
  const auto level = [&]() -> uint8_t {
    if (FifoBytesLocked() > 0) return 1;
    if (productId_ == 15 && intensifierUnread_) return 8;
    return 0;
  };
  if (fpgaError_) {
    changed_.wait_for(lock, interval, [&] { return shutdown_ || !plugged_ || aborts_ != aborts; });
    return plugged_ && !shutdown_ ? kTimedOut : kGone;
  }
  changed_.wait_for(lock, interval, [&] { return level() != 0 || shutdown_ || !plugged_ || aborts_ != aborts; });
  if (shutdown_ || !plugged_) return kGone;
  if (aborts_ != aborts) return kStall;
  *byte = level();
  if (*byte == 1 && unplugAfterStatus_) {
    unplugAfterStatus_ = false;
    unplugArmed_ = true;
  }
  return 1;
}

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

int SimFrameSource::ReadEvent(uint8_t *data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutdown_ || !plugged_) return kGone;
  if (cameraEvents_.empty() || length < 1) return kTimedOut;
  data[0] = cameraEvents_.front();
  cameraEvents_.pop_front();
  ++cameraEventsRead_;
  return 1;
}

bool SimFrameSource::ReadRegister(uint8_t reg, uint8_t *value) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (reg) {
    case 17:
      *value = fpgaError_ ? 1 : 0;
      return true;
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

void SimFrameSource::MarkIntensifierChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  intensifierUnread_ = true;
  changed_.notify_all();
}

void SimFrameSource::IntensifierRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  intensifierUnread_ = false;
}

}  // namespace qpsim
