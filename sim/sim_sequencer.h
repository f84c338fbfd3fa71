// The simulated head's sequencer: it executes the timing program the library downloaded (the
// pattern memory and the five loop levels of the FPGA's sequencer image) on a charge model of the
// head's sensor, and so makes the frames and the times a real head would. The head knows only what
// it was sent: region, binning, read mode, exposure and series all come from the program.
//
// Pull model: the frame source calls Run() from its producer thread; each call executes the
// program until its next event (a whole frame, a wait for an external trigger, or the end of a
// counted series) on the head's virtual clock, which the caller maps onto real time.
//
// Replay: the program's control never depends on the charge, so when RecordReplay finds the frames
// periodic (the sensor empty at every frame end, the control state the same but for one loop
// count, no trigger wait, no ring, no noise or hot pixel) and every conversion of a frame one
// sensor cell of one exposure, it records where each conversion's charge comes from in two probe
// frames and then hands out frames from that record: the same values and head-clock times as the
// charge model, at memory speed. Anything else runs the charge model throughout; a frame that the
// record cannot give (the loop's count used up, a ring armed) goes back to it where it stands.
//
// Threads: one object is used by one thread at a time (the frame source's producer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qpsim {

// The head's sensor and clock, from its EEPROM (head ini) and ini keys that describe hardware.
struct SimSensorModel {
  uint32_t columns = 0;          // Format: image area width
  uint32_t rows = 0;             // Format: image area height
  uint32_t dummyPixels[4] = {};  // DummyPixels, in the order the head ini gives them
  uint32_t noOverScanLeft = 0;   // NoOverScanLeft
  uint32_t storageRows = 0;      // FTStorageRows (frame-transfer store)
  uint32_t emRegister = 0;       // EMCCDRegisterSize (0: no EM register)
  double clockPeriodNs = 25.0;   // CrystalSpeed: the head record holds its clock period in ns
  bool usbForm = true;           // the USB form of the pattern words (one pre-scan pixel moves to H)
  uint32_t fullWell = 65535;     // a conversion saturates here
  // The light: sensor pixel (x, y), both from 1, of exposure n (from 1) reads
  // (x + 2y + 5n) mod 1000 + 100 unless a defect says otherwise.
  std::vector<uint32_t> deadColumns;  // read 0
  struct HotPixel {
    uint32_t x = 0, y = 0;
    uint64_t value = 0;
    uint64_t first = 1, last = 0;  // exposures it shows in (last 0: every one from first on)
  };
  std::vector<HotPixel> hotPixels;
  double noise = 0;  // standard deviation in counts; 0: exact
};

class SimSequencer {
 public:
  enum class Event {
    kFrame,    // a whole frame is in the caller's buffer
    kTrigger,  // the program waits for an external trigger; call Trigger() to go on
    kEnd,      // a counted series ended, or the program cannot run (see Error())
  };

  explicit SimSequencer(const SimSensorModel &sensor);
  ~SimSequencer();
  SimSequencer(const SimSequencer &) = delete;
  SimSequencer &operator=(const SimSequencer &) = delete;

  // Takes the sequencer image as the FPGA holds it (section 0 the pattern memory, sections 1 to 5
  // the loop levels; SimFpga::SequencerOffset/SequencerBytes) and analyses it: the frame size and
  // the first frame's timing. False, with Error() set, for a program the head cannot run.
  bool Load(const uint8_t *image, size_t bytes);
  const std::string &Error() const { return error_; }
  // After a successful Load, before the first Run: runs the two probe frames (the charge model's
  // work for two frames, less when the first conversion already holds two cells) and arms the
  // replay when they allow it. True when armed. A program of a single frame is left to the model.
  bool RecordReplay();

  // Conversions in one frame, as the analysis found them (0 before a successful Load).
  uint64_t FramePixels() const { return framePixels_; }
  // Head-clock time of one frame from the start (exposure, read-out) and frame to frame.
  uint64_t FirstFrameNs() const { return firstFrameNs_; }
  uint64_t CycleNs() const { return cycleNs_; }

  // Runs to the next event. kFrame: pixels[0 .. *count) hold the frame's conversions (at most
  // capacity are written; *count is the frame's whole size) and *timeNs is the head clock at its
  // last conversion. kTrigger: *timeNs is when the wait began; a frame that a wait interrupts goes
  // on at the same offset, so pass the same buffer again. kEnd: the series is over. A frame cut
  // short by the next exposure is given with the count it has.
  Event Run(uint32_t *pixels, uint64_t capacity, uint64_t *count, uint64_t *timeNs);
  // The trigger came at head-clock time atNs (not before the wait began).
  void Trigger(uint64_t atNs);
  // Exposures completed (shutter closes) since Load.
  uint64_t Exposures() const { return exposures_; }
  // The exposure sequencer's ring: exposure n (from 1) keeps its shutter open for entry
  // (first + n - 1) mod size in nanoseconds, whatever the program spends between the opening and
  // the closing; an entry of 0, or an empty ring, leaves that exposure to the program. The clock
  // never goes back past what the head has already done. Kept across Load; takes effect from the
  // next shutter closing.
  void SetExposureRing(const std::vector<uint64_t> &openNs, size_t first = 0);
  uint64_t NowNs() const { return nowNs_; }
  // True while frames come from the replay record (for the simulator's own tests and benchmarks).
  bool replaying() const;
  // Deferred replay (the frame source): Run leaves a replayed frame's pixels unwritten and
  // WriteReplayedWire then writes its first `count` conversions straight in wire form (2 bytes
  // saturated at 65,535, or 4), in host order or byte-swapped. False, with nothing written, when
  // the last frame came from the charge model: its pixels are in Run's buffer as ever.
  void set_deferred_replay(bool on) { deferredReplay_ = on; }
  bool WriteReplayedWire(uint8_t *out, uint64_t count, uint32_t bytesPerPixel, bool nativeOrder);

 private:
  Event Replay(uint32_t *pixels, uint64_t capacity, uint64_t *count, uint64_t *timeNs);
  struct Impl;
  Impl *impl_ = nullptr;
  SimSensorModel sensor_;
  std::string error_;
  uint64_t framePixels_ = 0;
  uint64_t firstFrameNs_ = 0;
  uint64_t cycleNs_ = 0;
  uint64_t exposures_ = 0;
  uint64_t nowNs_ = 0;
  bool deferredReplay_ = false;
  bool singleFrame_ = false;  // the analysis found one frame only
};

}  // namespace qpsim
