// One simulated PCI controller card behind its kernel driver: the operation registers and the
// mailbox of the card's micro-controller, the micro-controller answering the commands of the
// library's controller (program, FPGA image, versions, geometry, DMA page tables, the head's I2C
// bus, which reuses the USB head's device models), the driver's DMA buffers under made-up 32-bit
// bus addresses, the frame memory the library maps, and a frame source that writes frames of the
// deterministic test image through the page table into the DMA buffers and from there into the
// mapped memory, reporting progress, end, errors and camera events on the library's event handles.
//
// The frames follow what the library programmed, as on a real card: at the start request the card
// reads the head geometry (command 19), the acquisition record (command 7) and the track list
// (command 9). The track list gives every binned row from the bottom of the chip (rows skipped,
// rows read with their vertical binning, and per row the pixels skipped and read with their
// horizontal binning), the geometry the dummy rows and pixels around the sensor; each pixel of a
// frame is the sum of the sensor pixels its rows and columns cover (dummy rows and pixels hold no
// charge; the head's DeadColumns read 0 and its HotPixelN their value). The record gives the
// exposure (word 5: ms, in fast kinetics us), the exposures of the acquisition (words 9 x 10; a
// series of 0x7FFFFFFF runs until stopped), the trigger mode (word 3) and the shift times
// that make the read-out and keep-clean times (words 11 to 15, 7 and 8). The driver sums the
// exposures of one image as its acquisition parameters say. Records that do not fit the sensor, or
// a frame larger than the DMA pages, end the acquisition with an error event (AcquisitionError) and
// no frame.
//
// The camera's time is the head's: at the start request the card runs the timing program the
// library downloaded into the head's sequencer (sim_sequencer.h, the pattern words' PCI form, on
// the sensor and clock of the head's description). A frame is written when the head's clock
// reaches its last conversion, the program's trigger waits hold the exposures until the Trigger key
// fires them, and a program that ends before the record's exposures ends the acquisition with an
// error event. A program that does not run, or whose frame is not the track list's, makes no
// acquisition (see "Refusal"). A head whose sequencer was never loaded (all zeros) leaves the
// timing to the card: its exposures then take the record's exposure, read-out and keep-clean
// times, and the record's trigger mode (word 3: 1, 7 and 10 wait for a trigger before each
// exposure, 6 before the first).
//
// The card's keys (in its [CameraN] section with Transport = PCI; also settable at run time through
// sim_control.h, qpcam_sim_pci_set):
//   BoardType = 1            0: the older card (no handshake register); 1 and 2: the newer cards
//   DriverVersion = 1060     the driver's build (low half of its version word)
//   DriverMinor = 0          the high half of the version word
//   PcbVersion = 3           command 2, word 1 high half
//   DecodeVersion = 0        command 2, word 1 low half (38: the 27 MHz card)
//   FirmwareMajor = 1        command 3, word 1 high half
//   FirmwareMinor = 163      command 3, word 1 low half
//   Byte69 = 0x40            the card memory byte at address 69 (0x40: a card with an FPGA head)
//   Bus = 2, Slot = 5, Device = 0, Function = 0   the card's location
//   CardWord = 0             what IOCTL_CAM_GET_CARD_WORD answers
//   TimeScale = 1            the card's and the head's clocks run this many times faster than
//                            real time
//   DeadColumns, HotPixel1 .. HotPixel16   the head's defects, as on a USB head
//                            (sim_frame_source.h)
//   HeadEeprom = 1           the head's EEPROM: 1 one-byte-address pages at 80 to 87, 2 one
//                            two-byte-address part at 81, 0 none (sim_pci_head_eeprom.h)
//   DravoIni, DravoImage     the intensified head's record on pages 80 to 83 (sim_dravo_eeprom.h)
//   Paced = 0                1: a frame is written only after the library fetched the progress
//                            of the one before (each frame then gets its own progress event)
//   Manual = 0               1: after the start request frames come only when the control
//                            interface asks for them (qpcam_sim_pci_frames), on the caller's thread
//   LightPulseDelay = 0, LightPulseWidth = 0, LightPulseCounts = 0
//                            an intensified head in the dark that a light pulse reaches
//                            LightPulseDelay ps after the gate's start offset (t0) and that lasts
//                            LightPulseWidth ps (0: no pulse, the test image instead): every
//                            sensor pixel reads LightPulseCounts x the part of the pulse inside the
//                            gate the head's FPGA has in force x the MCP gain (gate-control device
//                            43, register 0) / 255, the fraction cut off
// Faults:
//   MailboxStuck = 0         outgoing mailbox 1 never frees
//   HandshakeStuck = 0       the card never raises its handshake flag (board types 1 and 2)
//   NoReply = 0              commands are taken but never answered
//   ErrorOpcode = -1, ErrorCode = 7   that opcode is answered with the error code
//   RefuseDma, RefuseLock, RefuseMapping, RefuseImage, RefuseTable = 0   1: that request fails
//                            (the image and the table are refused by the card's reply)
//   LockShort = 0            the locked chunk is this many bytes shorter than asked
//   NoLocation = 0           the location request fails
//   ErrorAfterFrame = 0, AcquisitionError = 20019   after that frame an error event reports the code
//   FailProgress = 0         the next n progress requests fail
//   DropEvents = 0           every n-th frame's progress event is lost (its counts still advance)
//   CameraEventAfterFrame = 0   after that frame a camera event is set
//   Busy = 0                 the card is held by another process: opening it fails with EBUSY
//   Passive = 0              1: the micro-controller is off and the registers are plain memory
//   FlagDelayReads = 0       the next n reads of register 16 give its bit 0 inverted (a late card)
//   BurstReadStall = -1      a burst read (command 30) answers only this many of its bytes, then
//                            nothing more (-1: every byte)
//   StuckEepromByte = -1     that byte of the head's EEPROM (page x 256 + byte) keeps reading 0x5A
//   FailBurstReadDevice = -1 burst reads (command 30) of that I2C device are not acknowledged
//   PowerTimeout = 0         1: command 46 takes a switch on or off but never answers it (the
//                            power query still answers)
//   Trigger                  (run time only) fires that many external triggers
//   LastError                (run time only) the code IOCTL_CAM_GET_ERROR answers
//   AuxIn1 .. AuxIn4         (run time only) what command 11 answers for that input port
//   CameraEvent              (run time only) the camera event status IOCTL_CAM_GET_CAMERA_EVENT answers
// Counters besides (qpcam_sim_pci_get): GateT0, GateStart, GateEnd (the FPGA's gate timing in
// force, units of 25 ps; -1 before the first commit), McpGain (device 43 register 0), HighestLightGain (the highest MCP gain
// an exposure in the dark had; -1 before one), AuxOutN (the last value command 12 set on port N, -1 when
// none), IoPortN (the value last written to I/O port N, -1 when none), MemoryN (byte N of the card's
// byte memory, N below 256), Shutter0 .. Shutter2 (command 22's three values), BaselineClamp and
// BaselineOffset (what commands 36 and 38 last carried; -1 before one), UserEvent, StatusEnable, LastError,
// FramePixels (the pixels of a frame of the acquisition the records describe; 0 when they describe
// none), HeadTimed (1 when the head's program times the acquisition), FirstFrameNs and CycleNs (the
// head's time from the start to the first frame's last conversion and from frame to frame, as the
// program's analysis found them; 0 when the card times it), TriggerWaits (trigger waits reached).
//
// Threads: every member is guarded by mutex(); the frame source runs on a thread of its own that
// takes the same mutex per frame. Events are written with the mutex held, so none is written after
// Close has returned.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_sequencer.h"
#include "sim_usb_head.h"

namespace qpsim {

struct SimPciConfig {
  uint32_t boardType = 1;
  uint32_t driverVersion = 1060;
  uint32_t driverMinor = 0;
  uint16_t pcbVersion = 3;
  uint16_t decodeVersion = 0;
  uint16_t firmware1 = 0;
  uint16_t firmware2 = 0;
  uint16_t firmwareMajor = 1;
  uint16_t firmwareMinor = 163;
  uint8_t byte69 = 0x40;
  uint32_t bus = 2, slot = 5, device = 0, function = 0;
  uint32_t cardWord = 0;
  uint32_t timeScale = 1;
  bool paced = false;
  bool manual = false;
  uint64_t lightPulseDelay = 0, lightPulseWidth = 0, lightPulseCounts = 0;
  // Faults.
  bool mailboxStuck = false;
  bool handshakeStuck = false;
  bool noReply = false;
  int32_t errorOpcode = -1;
  uint32_t errorCode = 7;
  bool refuseDma = false, refuseLock = false, refuseMapping = false, refuseImage = false, refuseTable = false;
  uint32_t lockShort = 0;
  bool noLocation = false;
  uint32_t errorAfterFrame = 0;
  uint32_t acquisitionError = 20019;
  uint32_t failProgress = 0;
  uint32_t dropEvents = 0;
  uint32_t cameraEventAfterFrame = 0;
  bool busy = false;
  bool passive = false;
  uint32_t flagDelayReads = 0;
  int32_t burstReadStall = -1;
  bool powerTimeout = false;
  // The head's EEPROM (sim_pci_head_eeprom.h) and its faults; burst reads (command 30) of that
  // device are not acknowledged (-1: none).
  uint32_t headEeprom = 1;
  int32_t stuckEepromByte = -1;
  int32_t failBurstReadDevice = -1;
  // The hardware state the driver reports (-1: idle or acquiring, as the card runs), and a driver
  // that fails the state query.
  int32_t hardwareState = -1;
  bool failStatus = false;
};

class SimPciCard {
 public:
  static constexpr uint32_t kBusBase = 0x10000000u;      // the first DMA buffer's bus address
  static constexpr uint32_t kMaxDmaBytes = 1u << 30;     // larger DMA requests are refused
  static constexpr uint32_t kMaxBlockBytes = 64u << 20;  // the micro-controller's block memory

  SimPciCard(const SimPciConfig &config, const SimHeadConfig &head);
  ~SimPciCard();
  SimPciCard(const SimPciCard &) = delete;
  SimPciCard &operator=(const SimPciCard &) = delete;

  // The driver's side. Open fails with the errno to give (0 on success).
  int Open();
  void Close();
  // One request as qpcam_drv_ioctl: true on success; errno for a failure in *error.
  bool Ioctl(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
             int *error);

  // Control (sim_control.h). Keys as above; counters and state for Get (see sim_control.h).
  bool Set(const std::string &key, int64_t value);
  bool Get(const std::string &key, int64_t *value);
  bool Register(uint32_t index, uint32_t *value, bool write);
  // What the card received: "ProgramText" (as the DSP sees it), "ProgramData", "ProgramName",
  // "Image", "ImageName", "HeadEeprom" (the head EEPROM's bytes, page after page), "PageTable0", "PageTable1", "Geometry", "Setup7", "Setup9", "Setup25",
  // "Frame" (the pixels of the last frame written, summed over the image's exposures so far),
  // "Refusal" (why the records or the head's program of the last start made no acquisition, or
  // why the program ended it early; empty otherwise),
  // "NextAddress" (the driver's last next-address record, 28 bytes), "PCIMode" (the parameters of
  // the last mode command 37), "BusReset" (the parameters of the last command 31), "CommandLog" (the
  // last kCommandLogSize commands the micro-controller took, oldest first, four words each: opcode
  // and the three parameters; with the "Commands" count a test finds the ones it caused).
  // Copies up to capacity bytes; gives the full size (-1 for an unknown name).
  int64_t Received(const std::string &what, uint8_t *out, uint32_t capacity);
  // Puts a progress block and sets event `event` (1 or 2), as a frame would.
  bool InjectProgress(const uint32_t words[5], uint32_t event);
  // Sets one of the library's ten events (0 to 9).
  bool SetEvent(uint32_t index);
  // Manual mode: writes up to `count` frames of the acquisition now; gives how many it wrote.
  uint32_t WriteFrames(uint32_t count);
  // Runs f on the head behind the card, with the card's lock held.
  template <class F>
  void WithHead(F &&f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(head_);
  }

 private:
  enum class Phase { kIdle, kBlock, kAnswered };
  struct Reply {
    std::array<uint32_t, 3> words;
    uint32_t count;  // 3, or 1 for a byte of a burst read (incoming mailbox 2 only)
  };
  struct DmaBuffer {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    uint32_t lockedAddress = 0;
    uint32_t lockedLength = 0;
    bool tableValid = false;
    std::vector<std::pair<uint32_t, uint32_t>> table;
  };

  // Registers and the micro-controller (mutex held).
  uint32_t ReadRegister(uint32_t index);
  void WriteRegister(uint32_t index, uint32_t value);
  void TakeOutgoing();
  void StartCommand(const std::array<uint32_t, 4> &command);
  void Execute();
  void Answer(uint32_t word1, uint32_t word2 = 0);
  void Fail(uint32_t code);
  void PostReply();
  void ConsumeReply();
  void ResetMailbox();
  uint32_t BlockElements(const std::array<uint32_t, 4> &command) const;
  std::vector<uint8_t> BlockBytesLE(size_t words) const;
  bool CheckImage(const std::vector<uint8_t> &image, std::string &name) const;
  bool CheckTable(uint32_t buffer, uint32_t tableBytes);
  void I2CCommand();

  // The acquisition as the records describe it.
  struct Segment {
    int64_t firstColumn;  // sensor column of the first pixel (from 1; outside 1..C: dummy)
    uint32_t pixels, hbin;
  };
  struct BinnedRow {
    int64_t firstRow;  // sensor row of the lowest row (from 1; outside 1..R: dummy)
    uint32_t vbin;
    uint32_t firstSegment, segments;
  };
  struct Plan {
    std::vector<BinnedRow> rows;  // from the bottom
    std::vector<Segment> segments;
    uint32_t columns = 0, sensorRows = 0;
    uint64_t pixels = 0;
    uint64_t exposures = 0;  // UINT64_MAX: until stopped
    uint32_t triggerMode = 0;
    uint64_t exposureNs = 0, readNs = 0, accumulateGapNs = 0, kineticGapNs = 0;
    std::vector<uint8_t> deadColumn;  // by sensor column (from 1): the head's DeadColumns
    std::vector<SimHotPixel> hotPixels;
  };
  // The plan of the received records; false (and why) when they do not make one.
  bool MakePlan(Plan &plan, std::string &why) const;
  bool DecodeTrackList(Plan &plan, std::string &why) const;

  // The frame source.
  void StartFrames();
  void StopFrames(std::unique_lock<std::mutex> &lock);
  // The head's program for the timeline: false (and why) when it holds one that cannot time this
  // acquisition; sequencer_ stays empty when the head holds none.
  bool LoadHeadProgram(std::string &why);
  void FrameLoop();
  // The two timelines of FrameLoop (lock held on entry and exit).
  void HeadTimedFrames(std::unique_lock<std::mutex> &lock);
  void CardTimedFrames(std::unique_lock<std::mutex> &lock);
  // One frame of the acquisition with its events; false when the series is complete.
  bool NextFrame();
  // Writes exposure `frame` (from 0) into the DMA buffer and the mapped memory; false when the
  // pages cannot hold it.
  bool WriteFrame(uint32_t frame);
  void Expose(uint64_t n);
  // What each sensor pixel of an exposure reads when a light pulse is configured.
  uint64_t LightCounts();
  int32_t highestLightGain_ = -1;
  // The frame pixel that sums sensor pixel (x, y); false when none does.
  bool PixelOf(int64_t x, int64_t y, size_t *index) const;
  uint32_t DriverAccumulations() const;
  void Signal(uint32_t event);
  bool DriverRequest(uint32_t code, const uint8_t *in, uint32_t inLen, uint8_t *out, uint32_t outLen,
                     uint32_t *returned, int *error);

  std::mutex mutex_;
  std::condition_variable wake_;
  SimPciConfig config_;
  SimUsbHead head_;  // the head's I2C devices
  bool held_ = false;
  uint32_t regs_[17] = {};

  // Micro-controller.
  Phase phase_ = Phase::kIdle;
  std::array<uint32_t, 4> command_{};
  uint32_t expected_ = 0;  // block elements before the checksum
  std::vector<uint32_t> elements_;
  std::deque<Reply> replies_;
  bool replyVisible_ = false;
  bool handshakePending_ = false;
  bool paramsWritten_ = false;  // mailboxes 2 to 4 written since the card last took mailbox 1  // board types 1 and 2: acknowledged, the host has not closed it yet
  uint32_t commands_ = 0;
  uint32_t checksumErrors_ = 0;
  std::map<uint32_t, uint32_t> opcodeCounts_;
  static constexpr size_t kCommandLogSize = 65536;
  std::deque<std::array<uint32_t, 4>> commandLog_;

  // What it received.
  std::vector<uint8_t> programText_, programData_, image_;
  std::string programName_, imageName_;
  uint32_t programAddress_ = 0, programEntry_ = 0, dataAddress_ = 0;
  bool imageAccepted_ = false;
  std::vector<uint32_t> geometry_;
  std::map<uint32_t, std::vector<uint32_t>> setupRecords_;
  uint32_t headValue_ = 0;
  uint32_t power_ = 0;
  uint32_t shutter_[3] = {};
  int64_t baselineClamp_ = -1, baselineOffset_ = -1;
  uint32_t transferStart_[2] = {};
  std::map<uint32_t, uint32_t> auxOut_;
  std::map<uint32_t, uint32_t> auxIn_;  // the input ports' levels (set by a test)

  // Driver.
  uint8_t memory_[256] = {};
  std::map<uint32_t, uint32_t> ports_;
  std::vector<uint32_t> blockMemory_;
  uint32_t configured_ = 0, resets_ = 0, driverResets_ = 0, counterResets_ = 0, gateSteps_ = 0;
  uint32_t interruptMasks_ = 0, opens_ = 0, closes_ = 0, stops_ = 0;
  uint64_t registerReads_ = 0, registerWrites_ = 0;
  DmaBuffer dma_[2];
  uint32_t dmaSize_ = 0;
  uint8_t *mapped_ = nullptr;
  uint32_t mappedPixels_ = 0, mappedBytes_ = 0;
  uint32_t parameters_[7] = {};
  uint32_t headType_ = 0, triggerMode_ = 0, storageMode_ = 0, statusEnable_ = 0;
  uint32_t cardValues_[3] = {};
  uint8_t nextAddress_[28] = {};
  std::vector<uint32_t> pciMode_, busReset_;
  uint64_t events_[10] = {};
  uint64_t userEvent_ = 0;
  uint32_t progress_[5] = {};
  uint32_t lastError_ = 0;
  uint32_t cameraEvent_ = 0;
  uint32_t activeHalf_ = 0;

  // Frame source.
  std::thread frames_;
  bool acquiring_ = false;
  bool stop_ = false;
  bool fetched_ = true;  // paced: the library fetched the last progress
  uint32_t framesWritten_ = 0;
  uint64_t framesTotal_ = 0;  // frames of the series (all when the series length is 0)
  uint32_t framesDelivered_ = 0;
  uint32_t eventsDropped_ = 0;
  std::vector<uint32_t> accumulator_;
  Plan plan_;
  bool planned_ = false;
  std::string planError_;
  uint64_t triggers_ = 0;  // external triggers fired and not yet taken
  uint64_t triggerWaits_ = 0;
  // The head's sequencer running the downloaded program: made at the start request, then used by
  // the frame thread alone (outside the lock) until it is joined.
  std::unique_ptr<SimSequencer> sequencer_;
  uint64_t firstFrameNs_ = 0, cycleNs_ = 0;
  std::chrono::steady_clock::time_point startedAt_{};
  uint64_t busNs_ = 0;  // time spent writing frames (DMA and frame memory)
};

}  // namespace qpsim
