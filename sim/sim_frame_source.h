// The acquisition side of a simulated USB head. At the start request it runs the timing program
// the library downloaded (the FPGA's sequencer image, sim_sequencer.h) on the head's sensor as its
// EEPROM describes it: region, binning, read mode, exposure, series and trigger waits are the
// program's, never keys of this file. A frame is the conversions of one exposure. The head packs
// the frames per transfer of registers 144 and 145 (one when the library never wrote them, as on
// heads outside the extended FPGA group) into a transfer padded to 512 bytes, each frame in 2-byte
// pixels saturated at 65,535 or, with register 241 non-zero, 4-byte pixels, followed by the
// metadata trailer while FPGA register 100 bit 0 is set (its size follows the head's identity as
// the library's frame extra size does). A transfer enters a bounded FIFO that the data pipe drains
// at the real time of its last conversion: the head's clock (CrystalSpeed) from the start (moved on by
// the time the simulator spends taking the program: its analysis and replay, sim_sequencer.h), run
// TimeScale times faster than real time as the head's clock of sim_analogue.h is (a stopped clock,
// TimeScale 0, leaves the frames in real time). The total of registers 146 and 147, or the
// program's own end, ends a counted series, with a short last transfer on FPGAs that the library
// trims for and a full one, the missing frames zero, on the others; the program's series flag runs
// until the host stops it. While an exposure ring is armed (tables 246 and 247 with register 249,
// sim_exposure_tables.h), each exposure keeps the shutter open for the ring's next entry instead of
// the program's own opening, the ring repeating; a ring armed during the series counts from the next
// closing. Its status pipe (a one-byte read of 0x81) answers a level within a
// polling interval: 1 while data wait, 8 while a ProductID 15 intensifier change is unread, else 0;
// 0x86 carries camera events.
//
// Keys of [CameraN] (also settable at run time through qpcam_sim_set, except Noise and the defects):
//   MetadataVersion = 4       the trailer's format version
//   FirstFrameCount = 1       the trailer's FrameCount after a time-stamp reset (to reach a wrap)
//   TicksPerFrame = 80        time-stamp ticks per frame; ControlData = 0, MissedTriggers = 0
//   TrailerBytes = -1         an FPGA whose trailer is this many bytes, whatever its identity says
//                             (-1: as the identity gives it; the library sizes its frames so too)
//   MetadataFit = 0           1: a trailer too small for every record leaves out, in this order, the
//                             FIFO level, the control data, the IRIG code and the missed triggers
//                             until the rest fits with the end record (0: the block ends early)
//   FifoTransfers = 32        transfers the FIFO holds; a frame it cannot take is lost and counted
//   PollIntervalUs = 1000     how long a status read waits for a change before it answers
//   Noise = 0                 the standard deviation of the read noise in counts (0: exact)
//   DeadColumns =             sensor columns (from 1, separated by commas) whose pixels read 0;
//                             a binned pixel sums only its live columns
//   HotPixel1 .. HotPixel16 = x, y, value[, first[, last]]
//                             sensor pixel (x, y) (both from 1) reads `value` instead of the test
//                             image in exposures first (default 1) to last (default 0: every one
//                             from first on); binning sums it as any other pixel
// Faults (run time): Trigger = n fires n external triggers (a trigger wait of the program goes on
// with the first one; triggers that come early are kept); DropFrames = n drops the next n frames
// in the head (their FrameCount is used up); LoseTransfers = n makes the next n data reads fail
// after their transfer left the FIFO; FpgaError = 1 sets FPGA register 17 bit 0 and makes status
// reads fail; OverTemp = 1 clears FPGA register 177 bit 4; UnplugAfterStatus = 1 unplugs the head
// right after the next status byte 1, at the host's next descriptor request; CameraEvent = b
// queues byte b on pipe 0x86; CameraEventsRaised and CameraEventsRead set the two counters.
// Counters (qpcam_sim_get): FramesSent, FramesLostInFifo, FramesDropped, TransfersLost, Exposures,
// Acquiring, FifoBytes, CameraEventsRaised, CameraEventsRead (request 200 answers the last two),
// FramePixels (conversions per frame of the running program), ProgramRejected (1 when the last
// start's program could not run), TriggerWaits (trigger waits the program reached), ProducerCpuUs
// (the CPU time the head's producer threads have used, for measurements of the host alone),
// TransferCpuUs (the CPU time the data pipe's reads spent copying the FIFO into the host's buffers,
// the work a real head's DMA does: on the host's threads, for measurements of the host alone),
// FrameNs1, FrameNs2 ... (the head's clock in ns at the last conversion of each frame of the
// running or last series, dropped frames too, the first 4096; -1 for a frame not made).
//
// Threads: every method is safe from any thread and takes only this object's lock, never the bus
// lock, so a read that waits here holds no bus lock. The producer thread is the object's own and
// runs the sequencer outside the lock; a stop waits until it has left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_sequencer.h"

namespace qpsim {

class SimIni;

using SimHotPixel = SimSensorModel::HotPixel;

// The head's hardware and faults as the simulator's ini gives them.
struct SimFrameConfig {
  uint32_t metadataVersion = 4;
  uint64_t firstFrameCount = 1;
  uint32_t ticksPerFrame = 80;
  uint32_t controlData = 0;
  uint32_t missedTriggers = 0;
  uint32_t metadataFit = 0;
  int64_t trailerBytes = -1;  // -1: as the head's identity gives it
  uint32_t fifoTransfers = 32;
  uint32_t pollIntervalUs = 1000;
  double noise = 0;
  std::vector<uint32_t> deadColumns;
  std::vector<SimHotPixel> hotPixels;
};

SimFrameConfig ReadFrameConfig(const SimIni &ini, const std::string &section);

// What the head holds when the start request comes: its program, its sensor and its registers.
struct SimStartState {
  bool nativeOrder = false;  // pixels in host order instead of big-endian
  bool metadata = false;     // FPGA register 100 bit 0
  // A counted series ends with a transfer of only its last frames (FPGAs that the library trims
  // for); otherwise the last transfer keeps its full size, the missing frames left zero.
  bool shortLastTransfer = false;
  std::vector<uint8_t> program;  // the sequencer image (SimFpga::sequencer())
  SimSensorModel sensor;         // from the head's EEPROM; the frame source adds its defects and noise
  uint32_t framesPerTransfer = 1;  // registers 144 and 145 (0 reads as 1)
  uint64_t totalFrames = 0;        // registers 146 and 147: frames in the series (0: the program's)
  uint32_t bytesPerPixel = 2;      // 4 while register 241 selects 18 or 20 bits
  double timeScale = 1;            // head time per real time
  uint32_t trailerBytes = 0;       // the metadata block the head appends
  // The armed exposure ring (FPGA tables 246 and 247 with register 249): the open time of each
  // exposure in turn, in head-clock nanoseconds, 0 where the program times it; empty while none is
  // armed. ringFirst is the entry of the first exposure.
  std::vector<uint64_t> ringExposureNs;
  size_t ringFirst = 0;
};

// Made with std::make_shared: the producer thread holds a reference while it runs.
class SimFrameSource : public std::enable_shared_from_this<SimFrameSource> {
 public:
  static constexpr int kTimedOut = -116;
  static constexpr int kGone = -5;
  static constexpr int kStall = -32;

  SimFrameSource(const SimFrameConfig &config, uint16_t productId);
  ~SimFrameSource();
  SimFrameSource(const SimFrameSource &) = delete;
  SimFrameSource &operator=(const SimFrameSource &) = delete;

  // A run-time key of the header; false for a key this object does not know.
  bool Set(const char *key, int64_t value);
  // A counter or setting of the header; false for an unknown key.
  bool Get(const char *key, int64_t *value);

  // The start request (198, 179): a new sequence whose exposures count from 1.
  void Start(const SimStartState &state);
  // The acquisition reset (register 128, request 180): stops at once and empties the FIFO.
  void Stop();
  // The FIFO clear (198/163, register 124 on FX3): empties the FIFO and ends a waiting read short.
  void ClearFifo();
  // Register 100 bit 7: the trailer's FrameCount and TickCount start again.
  void ResetTimestamps();
  // A ring armed while the head runs: the exposures that close from now on take it.
  void SetExposureRing(const std::vector<uint64_t> &openNs, size_t first);
  // The user library's abort: every waiting read on the pipes ends with a failure.
  void AbortReads();
  // Unplugging stops the head and fails every read; plugging it in again leaves it idle.
  void SetPlugged(bool plugged);
  // The head goes away for good (the simulator was reloaded).
  void Shutdown();

  // A read of the data pipe (0x81 as the user library names it, 0x82 on libusb): waits until
  // length bytes are queued; 0 ms waits without limit. Returns the bytes read or a negative error.
  int ReadData(uint8_t *data, uint32_t length, uint32_t timeoutMs);
  // A one-byte read of the status pipe.
  int ReadStatus(uint8_t *byte);
  // UnplugAfterStatus takes effect at the host's next look at the device (its descriptor): after
  // the status check that announced the data, before the data are read, whether the host reads
  // the status byte once or twice per check. True when the head went off the bus here.
  bool FireArmedUnplug();
  // A read of the camera-event pipe 0x86: a queued event, else a time-out at once.
  int ReadEvent(uint8_t *data, uint32_t length);

  // FPGA registers this object answers: 17 (bit 0: FPGA error), 177 (bit 4: cool) and 200 (bit 0:
  // exposing). False for any other register.
  bool ReadRegister(uint8_t reg, uint8_t *value);
  // The intensifier status changed (ProductID 15: status byte 8 until request 199 reads it).
  void MarkIntensifierChange();
  void IntensifierRead();

 private:
  struct Transfer {
    std::vector<uint8_t> bytes;
    uint32_t frames = 0;
  };

  void ProducerLoop(uint64_t generation);
  void StopLocked(std::unique_lock<std::mutex> &lock);
  // One frame in wire form: the conversions, then the trailer while metadata are on.
  static void WritePixels(const SimStartState &state, const uint32_t *pixels, uint64_t count, uint8_t *out);
  static void WriteTrailer(const SimFrameConfig &config, uint8_t *trailer, uint32_t size, uint64_t frameCount,
                           uint64_t tick, uint32_t fifoLevel, std::vector<uint8_t> &block);
  // A transfer's buffer of `bytes`, zero, from the ones the reads gave back when one is there.
  std::vector<uint8_t> TakeBufferLocked(size_t bytes);
  uint64_t FifoBytesLocked() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  SimFrameConfig config_;
  SimFrameConfig runConfig_;  // as the last start found it
  std::chrono::steady_clock::time_point startTime_;  // head-clock time 0 of the running sequence
  const uint16_t productId_;
  SimStartState state_;

  // The acquisition.
  bool running_ = false;
  bool producing_ = false;  // the producer may still queue frames
  bool exposing_ = false;
  uint64_t generation_ = 0;   // every start and stop; an old producer sees it and ends
  uint64_t ringVersion_ = 0;  // every ring the producer has not handed to its sequencer yet
  uint64_t exposure_ = 0;     // exposures made in this sequence
  uint64_t frameCount_ = 1;   // the trailer's next FrameCount
  uint64_t tickBase_ = 0;     // frames since the last time-stamp reset
  uint64_t triggers_ = 0;
  uint64_t triggerWaits_ = 0;
  uint64_t producerCpuUs_ = 0;
  uint64_t transferNs_ = 0;  // the data pipe's copies (TransferCpuUs)
  // The head clock (ns from the start) at the last conversion of each frame of the series, the
  // first kFrameTimesKept of them.
  static constexpr size_t kFrameTimesKept = 4096;
  std::vector<uint64_t> frameNs_;
  uint64_t framePixels_ = 0;
  bool programRejected_ = false;
  std::string programError_;
  bool producerAlive_ = false;  // the producer thread has not left ProducerLoop yet

  // The FIFO as a byte stream of whole transfers; readOffset_ into the front one.
  std::deque<Transfer> fifo_;
  size_t readOffset_ = 0;
  // Buffers of transfers the host has read, kept for the next ones: no allocation per frame.
  std::vector<std::vector<uint8_t>> spare_;
  uint64_t clears_ = 0;  // a read that waits ends short when this moves
  uint64_t aborts_ = 0;
  bool plugged_ = true;
  bool shutdown_ = false;

  // Faults and counters.
  uint64_t dropFrames_ = 0;
  uint64_t loseTransfers_ = 0;
  bool fpgaError_ = false;
  bool overTemp_ = false;
  bool unplugAfterStatus_ = false;
  bool unplugArmed_ = false;
  bool intensifierUnread_ = false;
  std::deque<uint8_t> cameraEvents_;
  uint64_t framesSent_ = 0;
  uint64_t framesLostInFifo_ = 0;
  uint64_t framesDropped_ = 0;
  uint64_t transfersLost_ = 0;
  uint64_t cameraEventsRaised_ = 0;
  uint64_t cameraEventsRead_ = 0;

 public:
  // Set by the head when UnplugAfterStatus fires: the head must go off the bus (the bus lock is
  // not held here, so the head polls this under its own lock).
  std::atomic<bool> unplugRequested{false};
};

}  // namespace qpsim
