// The simulated head's sequencer executor and the charge model it drives.
//
// The sequencer image holds the pattern memory (512 words of 48 bits, six bytes each, bit 47
// first) and five loop levels (128 words of four bytes each: address, flags, count - 1 low byte,
// high byte). Execution starts at word 0 of level 5. A word of level n > 1 runs the block of level
// n - 1 that starts at its address, count times; a word of level 1 runs the pattern that starts at
// its address, count times. A block runs from its first word up to and including the word with the
// last-word flag. The compiler never lets the head reach a filler word: it skips every instruction
// with count 0 and every call of a block that does nothing, so a block is only ever ended by its
// last-word flag. A block that runs off the end of its level ends the program with an error.
//
// Flags of a level-1 word: bit 0 address bit 8, bit 1 last word, bit 2 wait for the trigger input
// before the word, bit 3 series (the word repeats until the acquisition is stopped), bit 4 wait for
// the trigger that ends an external exposure. Higher levels: address bits 0-6, address bit 7 the
// last-word flag; flags bit 0 wait for the trigger input, bit 1 series, bit 2 the exposure-ending
// trigger. The USB and the PCI forms of these words are the same; they differ only in how the
// compiler fills them.
#include "sim_sequencer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace qpsim {

namespace {

constexpr uint32_t kPatternWords = 512;
constexpr uint32_t kPatternBytes = kPatternWords * 6;
constexpr uint32_t kLevelWords = 128;
constexpr uint32_t kLevelBytes = kLevelWords * 4;
constexpr uint32_t kLevels = 5;
constexpr uint32_t kImageBytes = kPatternBytes + kLevels * kLevelBytes;

// Clock periods of a row for its length code (bits 40-43): T[code] + 1.
constexpr std::array<uint32_t, 16> kLengthCycles = {1,   2,   3,   5,    9,    17,   33,   65,
                                                    129, 257, 513, 769, 1025, 1281, 1537, 1793};

// The columns of a pattern row: what each bit drives on the simulated heads. The pattern files'
// headers (config/simhead_*.txt) show the same map.
enum Column : uint32_t {
  kEndOfPattern = 44,     // last row of a pattern
  kLengthCode = 40,       // bits 40-43: the row's length code
  kImagePhases = 36,      // bits 36-39: image-area phases 1 (bit 39) to 4
  kStorePhases = 32,      // bits 32-35: store-area phases 1 (bit 35) to 4
  kRegisterPhases = 29,   // bits 29-31: serial register phases 1 (bit 31) to 3
  kDumpGate = 28,         // drains what a vertical or pixel shift moves towards the output
  kSummingWell = 27,      // holds the pixels shifted onto it (binning) instead of passing them on
  kResetGate = 26,        // resets the output node
  kConventionalGate = 24, // the conventional output; clear, pixels go through the EM register
  kConvert = 23,          // converts the summing well and empties it
  kClamp = 22,
  kSample = 21,
  kShutter = 19,          // shutter open
};

constexpr uint64_t Bit(uint64_t w, uint32_t b) { return (w >> b) & 1u; }
constexpr uint32_t Field(uint64_t w, uint32_t low, uint32_t bits) {
  return static_cast<uint32_t>((w >> low) & ((1u << bits) - 1u));
}

// A four-phase area moved one row towards the register: the phases step 1100, 0110, 0011, 1001, and
// the row arrives when 1001 follows 0011; the reverse order moves it away.
constexpr uint32_t kPhaseDownFrom = 0b0011, kPhaseDownTo = 0b1001;
constexpr uint32_t kPhaseUpFrom = 0b0110, kPhaseUpTo = 0b1100;
// The register moves one pixel into the summing well when phase 3 alone follows phase 2 alone.
constexpr uint32_t kRegisterFrom = 0b010, kRegisterTo = 0b001;

enum class Ev : uint8_t { kImageDown, kImageUp, kStoreDown, kPixel, kConvert, kShutter };
// Argument bits of an event.
constexpr uint8_t kArgDump = 1, kArgHeld = 2, kArgEm = 4, kArgOpen = 8;

struct Step {
  Ev kind;
  uint8_t arg;
  uint32_t atCycles;  // from the start of the pattern, at the end of the row that does it
};

// What a pattern does, decoded once per start address.
struct Pattern {
  bool decoded = false;
  bool valid = false;
  uint32_t rows = 0;
  uint64_t cycles = 0;
  // Runs of one pattern: kTime does nothing but pass time (after its shutter event), kPixel moves
  // one pixel, kVertical moves rows; all three repeat in one step. kGeneral runs event by event.
  enum Kind : uint8_t { kTime, kPixelRun, kVerticalRun, kGeneral } kind = kGeneral;
  std::vector<Step> events;
};

struct Word {
  uint32_t address = 0;
  bool last = false, series = false, waitTrigger = false;
  uint64_t count = 1;
};

Word DecodeWord(const uint8_t *levels, uint32_t level, uint32_t index) {
  const uint8_t *b = levels + (level - 1) * kLevelBytes + index * 4;
  Word w;
  w.count = static_cast<uint64_t>(b[2] | (b[3] << 8)) + 1;
  if (level == 1) {
    w.address = b[0] | ((b[1] & 1u) << 8);
    w.last = (b[1] & 2u) != 0;
    w.waitTrigger = (b[1] & (4u | 16u)) != 0;
    w.series = (b[1] & 8u) != 0;
  } else {
    w.address = b[0] & 0x7Fu;
    w.last = (b[0] & 0x80u) != 0;
    w.waitTrigger = (b[1] & (1u | 4u)) != 0;
    w.series = (b[1] & 2u) != 0;
  }
  return w;
}

// A fixed-length shift register whose cell 0 is next to its output.
struct Ring {
  std::vector<uint64_t> cells;
  size_t head = 0;
  void Reset(size_t n) {
    cells.assign(n, 0);
    head = 0;
  }
  size_t size() const { return cells.size(); }
  uint64_t &At(size_t i) {
    size_t k = head + i;
    if (k >= cells.size()) k -= cells.size();
    return cells[k];
  }
  // Moves every cell one place towards the output; an empty cell enters at the far end.
  uint64_t Shift() {
    if (cells.empty()) return 0;
    const uint64_t out = cells[head];
    cells[head] = 0;
    if (++head == cells.size()) head = 0;
    return out;
  }
  // Shifts in a value at the far end and gives the cell that leaves at the output.
  uint64_t Push(uint64_t v) {
    if (cells.empty()) return v;
    const uint64_t out = cells[head];
    cells[head] = v;
    if (++head == cells.size()) head = 0;
    return out;
  }
  void Clear() { std::fill(cells.begin(), cells.end(), 0); }
};

// An area of rows of equal width; row 0 is the one next to the register.
struct RowArea {
  std::vector<uint64_t> data;
  uint32_t rows = 0, width = 0, base = 0;
  void Reset(uint32_t r, uint32_t w) {
    rows = r;
    width = w;
    base = 0;
    data.assign(static_cast<size_t>(r) * w, 0);
  }
  uint64_t *Row(uint32_t k) {
    uint32_t i = base + k;
    if (i >= rows) i -= rows;
    return data.data() + static_cast<size_t>(i) * width;
  }
  // Row 0 leaves (the caller has taken it); every row moves down, an empty row enters at the top.
  void AfterDown() {
    if (rows == 0) return;
    std::memset(Row(0), 0, width * sizeof(uint64_t));
    base = base + 1 == rows ? 0 : base + 1;
  }
  // The top row is lost, every row moves up, an empty row enters at the bottom.
  void Up() {
    if (rows == 0) return;
    base = base == 0 ? rows - 1 : base - 1;
    std::memset(Row(0), 0, width * sizeof(uint64_t));
  }
};

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

// A probe deposit: one in the count field, the exposure (from the frame's start) and the light's
// phase (x + 2y) mod 1000 below it. A conversion whose count is 1 came from one cell of one exposure.
constexpr uint32_t kProbeCountShift = 48, kProbeExposureShift = 20;
constexpr uint64_t kProbeOne = 1ull << kProbeCountShift;
constexpr uint64_t kProbeField = (1ull << kProbeExposureShift) - 1;

// A stretch of a replayed frame: `length` conversions whose light phases rise by one from `phase`
// (relative to the frame's first exposure), or read 0 (phase -1).
struct ReplayRun {
  uint32_t length;
  int32_t phase;
};

struct ReplayFrame {
  uint64_t count = 0;  // conversions of the frame
  std::vector<ReplayRun> runs;
};

}  // namespace

struct SimSequencer::Impl {
  SimSensorModel sensor;
  std::array<uint64_t, kPatternWords> memory{};
  std::array<uint8_t, kLevels * kLevelBytes> levels{};
  std::array<Pattern, kPatternWords> patterns;

  // Geometry.
  uint32_t pre = 0, over = 0, dummyAbove = 0, dummyBelow = 0;
  std::vector<uint8_t> deadColumn;  // per column (from 0)

  // Charge.
  RowArea image, store;
  Ring reg, em;
  uint64_t well = 0;
  bool shutterOpen = false;
  uint64_t n = 0;  // exposures (shutter closes)
  uint64_t noiseState = 0x9E3779B97F4A7C15ull;

  // Execution state.
  struct Frame {
    uint32_t level = 5, index = 0;
    bool inWord = false, last = false, series = false;
    uint32_t target = 0;
    uint64_t left = 0;
  };
  std::array<Frame, kLevels> stack{};
  int sp = 0;
  uint32_t eventIndex = 0;  // next event of the level-1 pattern iteration in progress
  bool triggerPending = false, triggerReleased = false;
  bool ended = true;  // until a program has loaded
  uint64_t cycles = 0;       // head clock at the start of the current pattern iteration
  uint64_t lastConvert = 0;  // head clock of the last conversion
  uint64_t frameCount = 0;   // conversions of the frame in progress
  bool dry = false;          // counting only (the analysis)
  uint64_t openedAt = 0;     // head clock at the shutter's last opening
  std::vector<uint64_t> ringCycles;  // the exposure ring's open times (0: the program's own)
  size_t ringFirst = 0;

  // Probe mode (the replay's recording): deposits are kProbeOne-tagged origins, not light.
  bool probe = false;
  uint64_t probeBase = 0;          // exposures before the probe frame
  std::vector<uint64_t> probeOut;  // the probe frame's wells as they were converted

  // The execution state at a frame end, which the replay carries forward.
  struct Snapshot {
    std::array<Frame, kLevels> stack{};
    int sp = 0;
    uint32_t eventIndex = 0;
    bool triggerPending = false, triggerReleased = false, shutterOpen = false;
    uint64_t cycles = 0, lastConvert = 0, openedAt = 0, n = 0;
  };
  struct Replay {
    bool armed = false;
    uint64_t frames = 0;       // frames handed out
    ReplayFrame first, later;  // frame 1, and every frame after it
    Snapshot afterFirst, afterSecond;
    int counter = -1;          // the stack entry whose count falls by one a frame (-1: none)
    uint64_t cyclesPerFrame = 0, exposuresPerFrame = 0;
    std::array<uint32_t, 2000> light{};  // conversion values by phase, twice round
    // The last frame handed out, its pixels not yet written (deferred replay): 0 for none.
    const ReplayFrame *pending = nullptr;
    uint64_t pendingShift = 0;
    // light in one wire form, built when first asked for.
    std::vector<uint8_t> wire;
    uint32_t wireBytes = 0;
    bool wireNative = false;
  } replay;

  Snapshot Take() const {
    Snapshot t;
    t.stack = stack;
    t.sp = sp;
    t.eventIndex = eventIndex;
    t.triggerPending = triggerPending;
    t.triggerReleased = triggerReleased;
    t.shutterOpen = shutterOpen;
    t.cycles = cycles;
    t.lastConvert = lastConvert;
    t.openedAt = openedAt;
    t.n = n;
    return t;
  }
  void Restore(const Snapshot &t) {
    stack = t.stack;
    sp = t.sp;
    eventIndex = t.eventIndex;
    triggerPending = t.triggerPending;
    triggerReleased = t.triggerReleased;
    shutterOpen = t.shutterOpen;
    cycles = t.cycles;
    lastConvert = t.lastConvert;
    openedAt = t.openedAt;
    n = t.n;
    well = 0;
    frameCount = 0;
  }

  bool ChargeEmpty() const {
    const auto empty = [](const std::vector<uint64_t> &v) {
      return std::all_of(v.begin(), v.end(), [](uint64_t c) { return c == 0; });
    };
    return well == 0 && empty(image.data) && empty(store.data) && empty(reg.cells) && empty(em.cells);
  }

  // The probe frame's wells as runs; false when a conversion holds more than one cell's charge.
  bool Record(uint64_t count, ReplayFrame &out) const {
    out.count = count;
    out.runs.clear();
    if (count > probeOut.size()) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t w = probeOut[i];
      int32_t phase = -1;
      if (w != 0) {
        if ((w >> kProbeCountShift) != 1) return false;
        const uint64_t exposure = (w >> kProbeExposureShift) & ((1ull << (kProbeCountShift - kProbeExposureShift)) - 1);
        const uint64_t q = w & kProbeField;
        if (q >= 1000) return false;
        phase = static_cast<int32_t>((q + 5 * (exposure % 200)) % 1000);
      }
      if (!out.runs.empty()) {
        ReplayRun &r = out.runs.back();
        const bool follows = phase < 0 ? r.phase < 0
                                       : r.phase >= 0 && r.length < 1000 &&
                                             static_cast<uint32_t>(phase) == (r.phase + r.length) % 1000;
        if (follows && r.length < UINT32_MAX) {
          ++r.length;
          continue;
        }
      }
      out.runs.push_back(ReplayRun{1, phase});
    }
    return true;
  }

  uint64_t Ns(uint64_t c) const { return static_cast<uint64_t>(std::llround(static_cast<double>(c) * sensor.clockPeriodNs)); }

  void ResetCharge() {
    const uint32_t C = sensor.columns;
    image.Reset(dry ? 0 : dummyBelow + sensor.rows + dummyAbove, dry ? 0 : C);
    store.Reset(dry ? 0 : sensor.storageRows, dry ? 0 : C);
    reg.Reset(dry ? 0 : pre + C + over);
    em.Reset(dry ? 0 : sensor.emRegister);
    well = 0;
    shutterOpen = false;
    openedAt = 0;
    n = 0;
    noiseState = 0x9E3779B97F4A7C15ull;
  }

  void ResetRun() {
    stack = {};
    sp = 0;
    stack[0].level = kLevels;
    eventIndex = 0;
    triggerPending = triggerReleased = false;
    ended = false;
    cycles = lastConvert = 0;
    frameCount = 0;
    ResetCharge();
  }

  const Pattern *Decode(uint32_t address, std::string &error) {
    if (address >= kPatternWords) {
      error = "pattern address beyond the pattern memory";
      return nullptr;
    }
    Pattern &p = patterns[address];
    if (p.decoded) {
      if (!p.valid) error = "pattern without an end row";
      return p.valid ? &p : nullptr;
    }
    p.decoded = true;
    uint32_t end = address;
    while (end < kPatternWords && !Bit(memory[end], kEndOfPattern)) ++end;
    if (end == kPatternWords) {
      error = "pattern without an end row";
      return nullptr;
    }
    p.valid = true;
    p.rows = end - address + 1;
    uint64_t t = 0;
    int pixels = 0, vertical = 0, converts = 0, shutterChanges = 0;
    bool previousShutter = Bit(memory[address], kShutter);
    p.events.push_back(Step{Ev::kShutter, static_cast<uint8_t>(previousShutter ? kArgOpen : 0), 0});
    for (uint32_t r = 0; r < p.rows; ++r) {
      const uint64_t w = memory[address + r];
      const uint64_t prev = memory[address + (r == 0 ? p.rows - 1 : r - 1)];
      t += kLengthCycles[Field(w, kLengthCode, 4)];
      const uint32_t at = static_cast<uint32_t>(std::min<uint64_t>(t, UINT32_MAX));
      const bool shutter = Bit(w, kShutter);
      if (shutter != previousShutter) {
        p.events.push_back(Step{Ev::kShutter, static_cast<uint8_t>(shutter ? kArgOpen : 0), at});
        ++shutterChanges;
        previousShutter = shutter;
      }
      const uint8_t dump = Bit(w, kDumpGate) ? kArgDump : 0;
      const uint32_t si = Field(w, kStorePhases, 4), sp0 = Field(prev, kStorePhases, 4);
      const uint32_t ii = Field(w, kImagePhases, 4), ip = Field(prev, kImagePhases, 4);
      // The store empties towards the register before the image moves into it.
      if (si == kPhaseDownTo && sp0 == kPhaseDownFrom) {
        p.events.push_back(Step{Ev::kStoreDown, dump, at});
        ++vertical;
      }
      if (ii == kPhaseDownTo && ip == kPhaseDownFrom) {
        p.events.push_back(Step{Ev::kImageDown, dump, at});
        ++vertical;
      } else if (ii == kPhaseUpTo && ip == kPhaseUpFrom) {
        p.events.push_back(Step{Ev::kImageUp, 0, at});
        ++vertical;
      }
      if (Field(w, kRegisterPhases, 3) == kRegisterTo && Field(prev, kRegisterPhases, 3) == kRegisterFrom) {
        uint8_t arg = dump;
        if (Bit(w, kSummingWell)) arg |= kArgHeld;
        if (!Bit(w, kConventionalGate)) arg |= kArgEm;
        p.events.push_back(Step{Ev::kPixel, arg, at});
        ++pixels;
      }
      if (Bit(w, kConvert)) {
        p.events.push_back(Step{Ev::kConvert, 0, at});
        ++converts;
      }
    }
    p.cycles = t;
    if (shutterChanges == 0 && converts == 0) {
      if (pixels == 0 && vertical == 0) p.kind = Pattern::kTime;
      else if (pixels == 1 && vertical == 0) p.kind = Pattern::kPixelRun;
      else if (pixels == 0) p.kind = Pattern::kVerticalRun;
    }
    return &p;
  }

  // The light of exposure n falls on the image rows.
  void Deposit() {
    ++n;
    if (dry) return;
    const uint32_t C = sensor.columns;
    if (probe) {
      const uint64_t tag = kProbeOne | (n - probeBase) << kProbeExposureShift;
      for (uint32_t y = 1; y <= sensor.rows; ++y) {
        uint64_t *row = image.Row(dummyBelow + y - 1);
        uint64_t v = (1 + 2ull * y) % 1000;
        for (uint32_t x = 0; x < C; ++x) {
          if (!deadColumn[x]) row[x] += tag | v;
          if (++v == 1000) v = 0;
        }
      }
      return;
    }
    for (uint32_t y = 1; y <= sensor.rows; ++y) {
      uint64_t *row = image.Row(dummyBelow + y - 1);
      uint64_t v = (1 + 2ull * y + 5ull * n) % 1000;
      for (uint32_t x = 0; x < C; ++x) {
        if (!deadColumn[x]) row[x] += v + 100;
        if (++v == 1000) v = 0;
      }
    }
    for (const SimSensorModel::HotPixel &h : sensor.hotPixels) {
      if (h.x < 1 || h.x > C || h.y < 1 || h.y > sensor.rows) continue;
      if (n < h.first || (h.last != 0 && n > h.last)) continue;
      uint64_t &cell = image.Row(dummyBelow + h.y - 1)[h.x - 1];
      const uint64_t light = deadColumn[h.x - 1] ? 0 : (h.x + 2ull * h.y + 5ull * n) % 1000 + 100;
      cell = cell - light + h.value;
    }
  }

  void IntoRegister(const uint64_t *row) {
    for (uint32_t c = 0; c < sensor.columns; ++c) reg.At(pre + c) += row[c];
  }

  // The ring's time for the exposure that closes now moves the clock (cycles, the start of the
  // pattern iteration whose event at offset `at` closes the shutter), never before the opening or
  // the last conversion.
  void RingClose(uint64_t at) {
    if (ringCycles.empty()) return;
    const uint64_t open = ringCycles[(ringFirst + n) % ringCycles.size()];
    if (open == 0) return;
    const uint64_t target = std::max(openedAt + open, lastConvert);
    cycles = target >= at ? target - at : 0;
  }

  // at: the event's offset in the pattern iteration that starts at `cycles`.
  void Apply(const Step &e, uint64_t at) {
    switch (e.kind) {
      case Ev::kShutter:
        if ((e.arg & kArgOpen) != 0) {
          if (!shutterOpen) openedAt = cycles + at;
          shutterOpen = true;
        } else if (shutterOpen) {
          shutterOpen = false;
          RingClose(at);
          Deposit();
        }
        return;
      case Ev::kStoreDown:
        if (dry || store.rows == 0) return;
        if ((e.arg & kArgDump) == 0) IntoRegister(store.Row(0));
        store.AfterDown();
        return;
      case Ev::kImageDown:
        if (dry) return;
        if (store.rows > 0) {
          // A held store takes the rows into its top row: a frame transfer clocks both areas.
          uint64_t *top = store.Row(store.rows - 1), *bottom = image.Row(0);
          for (uint32_t c = 0; c < sensor.columns; ++c) top[c] += bottom[c];
        } else if ((e.arg & kArgDump) == 0) {
          IntoRegister(image.Row(0));
        }
        image.AfterDown();
        return;
      case Ev::kImageUp:
        if (!dry) image.Up();
        return;
      case Ev::kPixel: {
        if (dry) return;
        uint64_t px = reg.Shift();
        if ((e.arg & kArgEm) != 0) px = em.Push(px);
        if ((e.arg & kArgDump) != 0) well = 0;
        else if ((e.arg & kArgHeld) != 0) well += px;
        else well = 0;  // it passes the output unconverted
        return;
      }
      case Ev::kConvert:
        return;  // the caller emits it
    }
  }

  double Gaussian() {
    auto next = [this] {
      noiseState ^= noiseState << 13;
      noiseState ^= noiseState >> 7;
      noiseState ^= noiseState << 17;
      return (static_cast<double>(noiseState >> 11) + 0.5) / 9007199254740992.0;
    };
    const double u = next(), v = next();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

  uint32_t Convert() {
    uint64_t v = well;
    well = 0;
    if (dry) return 0;
    if (sensor.noise > 0) {
      const double noisy = static_cast<double>(v) + std::round(sensor.noise * Gaussian());
      v = noisy <= 0 ? 0 : static_cast<uint64_t>(noisy);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(v, sensor.fullWell));
  }
};

SimSequencer::SimSequencer(const SimSensorModel &sensor) : impl_(new Impl), sensor_(sensor) { impl_->sensor = sensor; }

SimSequencer::~SimSequencer() { delete impl_; }

bool SimSequencer::Load(const uint8_t *image, size_t bytes) {
  Impl &m = *impl_;
  framePixels_ = firstFrameNs_ = cycleNs_ = exposures_ = nowNs_ = 0;
  error_.clear();
  m.ended = true;  // whatever fails below leaves nothing to run
  m.replay.armed = false;
  if (image == nullptr || bytes < kImageBytes) {
    error_ = "sequencer image too short";
    return false;
  }
  // The description sizes the charge model: bound it before anything is allocated.
  const uint64_t areaRows = static_cast<uint64_t>(sensor_.rows) + sensor_.dummyPixels[2] + sensor_.dummyPixels[3] +
                            sensor_.storageRows;
  const uint64_t registerCells = static_cast<uint64_t>(sensor_.columns) + sensor_.dummyPixels[0] +
                                 sensor_.dummyPixels[1] + sensor_.noOverScanLeft;
  if (sensor_.columns == 0 || sensor_.rows == 0 || !(sensor_.clockPeriodNs > 0) || sensor_.clockPeriodNs > 1e9 ||
      sensor_.columns > (1u << 16) || areaRows > (1u << 16) || areaRows * sensor_.columns > (1ull << 26) ||
      registerCells > (1u << 20) || sensor_.emRegister > (1u << 20)) {
    error_ = "sensor description out of range";
    return false;
  }
  for (uint32_t i = 0; i < kPatternWords; ++i) {
    uint64_t w = 0;
    for (uint32_t b = 0; b < 6; ++b) w = w << 8 | image[i * 6 + b];
    m.memory[i] = w;
  }
  std::memcpy(m.levels.data(), image + kPatternBytes, m.levels.size());
  m.patterns = {};
  m.sensor = sensor_;
  m.dummyAbove = sensor_.dummyPixels[2];
  m.dummyBelow = sensor_.dummyPixels[3];
  m.pre = sensor_.dummyPixels[1] + sensor_.noOverScanLeft;
  m.over = sensor_.dummyPixels[0];
  m.deadColumn.assign(sensor_.columns, 0);
  for (uint32_t x : sensor_.deadColumns)
    if (x >= 1 && x <= sensor_.columns) m.deadColumn[x - 1] = 1;

  // The analysis: count the first two frames without moving charge.
  m.dry = true;
  m.ResetRun();
  uint64_t count = 0, t = 0, firstPixels = 0, firstEnd = 0;
  int frames = 0;
  bool ok = true;
  while (frames < 2) {
    const Event e = Run(nullptr, 0, &count, &t);
    if (e == Event::kTrigger) {
      Trigger(t);
      continue;
    }
    if (e == Event::kEnd) {
      ok = error_.empty();
      break;
    }
    if (frames == 0) {
      firstPixels = count;
      firstEnd = t;
    } else {
      cycleNs_ = t - firstEnd;
    }
    ++frames;
  }
  if (ok && frames == 0) {
    error_ = "the program converts no pixel after an exposure";
    ok = false;
  }
  if (ok && frames == 1) {
    // A single frame: the cycle is the whole program.
    cycleNs_ = m.Ns(m.cycles);
  }
  const uint64_t pixels = firstPixels;
  m.dry = false;
  m.ResetRun();
  exposures_ = nowNs_ = 0;
  if (!ok) {
    m.ended = true;
    return false;
  }
  framePixels_ = pixels;
  firstFrameNs_ = firstEnd;
  singleFrame_ = frames < 2;
  error_.clear();
  return true;
}

bool SimSequencer::replaying() const { return impl_->replay.armed; }

bool SimSequencer::WriteReplayedWire(uint8_t *out, uint64_t count, uint32_t bytesPerPixel, bool nativeOrder) {
  Impl::Replay &r = impl_->replay;
  const ReplayFrame *frame = r.pending;
  r.pending = nullptr;
  if (frame == nullptr) return false;
  const uint32_t b = bytesPerPixel == 4 ? 4 : 2;
  if (r.wireBytes != b || r.wireNative != nativeOrder) {
    r.wire.resize(r.light.size() * b);
    for (size_t i = 0; i < r.light.size(); ++i) {
      uint8_t *w = r.wire.data() + i * b;
      if (b == 2) {
        const uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(r.light[i], 65535));
        const uint16_t o = nativeOrder ? v : __builtin_bswap16(v);
        std::memcpy(w, &o, 2);
      } else {
        const uint32_t o = nativeOrder ? r.light[i] : __builtin_bswap32(r.light[i]);
        std::memcpy(w, &o, 4);
      }
    }
    r.wireBytes = b;
    r.wireNative = nativeOrder;
  }
  uint64_t at = 0;
  for (const ReplayRun &run : frame->runs) {
    if (at >= count) break;
    const uint64_t n = std::min<uint64_t>(run.length, count - at);
    if (run.phase < 0) std::memset(out + at * b, 0, n * b);
    else std::memcpy(out + at * b, r.wire.data() + (static_cast<uint64_t>(run.phase) + r.pendingShift) % 1000 * b, n * b);
    at += n;
  }
  return true;
}

bool SimSequencer::RecordReplay() {
  Impl &m = *impl_;
  m.replay = Impl::Replay{};
  if (sensor_.noise > 0 || !sensor_.hotPixels.empty() || !m.ringCycles.empty() || framePixels_ == 0 ||
      singleFrame_ || m.ended || m.cycles != 0 || m.n != 0) {
    return false;
  }
  m.probe = true;
  m.probeOut.assign(framePixels_, 0);
  m.probeBase = 0;
  uint64_t count = 0, t = 0;
  // Two probe frames, each from an empty sensor and each ending with it empty again.
  bool ok = Run(nullptr, 0, &count, &t) == Event::kFrame && m.ChargeEmpty() && m.Record(count, m.replay.first);
  Impl::Snapshot first, second;
  if (ok) {
    first = m.Take();
    m.probeBase = m.n;
    std::fill(m.probeOut.begin(), m.probeOut.end(), 0);
    ok = Run(nullptr, 0, &count, &t) == Event::kFrame && m.ChargeEmpty() && m.Record(count, m.replay.later);
    second = m.Take();
  }
  // The two frame ends alike but for one loop count that fell by one: every later frame repeats
  // the second, shifted by its cycle and exposures, while that count lasts.
  int counter = -1;
  if (ok) {
    ok = first.sp == second.sp && first.eventIndex == second.eventIndex && !first.triggerPending &&
         !second.triggerPending && first.triggerReleased == second.triggerReleased &&
         first.shutterOpen == second.shutterOpen && second.cycles > first.cycles &&
         second.cycles - first.cycles == second.lastConvert - first.lastConvert && second.n >= first.n;
    for (int i = 0; ok && i <= first.sp; ++i) {
      const Impl::Frame &a = first.stack[static_cast<size_t>(i)], &b = second.stack[static_cast<size_t>(i)];
      ok = a.level == b.level && a.index == b.index && a.inWord == b.inWord && a.last == b.last &&
           a.series == b.series && a.target == b.target;
      if (!ok || !a.inWord || a.left == b.left) continue;
      ok = counter < 0 && a.level > 1 && b.left != kForever && a.left == b.left + 1;
      counter = i;
    }
  }
  m.probe = false;
  m.probeOut = std::vector<uint64_t>();
  m.ResetRun();
  exposures_ = nowNs_ = 0;
  error_.clear();
  if (!ok) return false;
  m.replay.afterFirst = first;
  m.replay.afterSecond = second;
  m.replay.counter = counter;
  m.replay.cyclesPerFrame = second.cycles - first.cycles;
  m.replay.exposuresPerFrame = second.n - first.n;
  for (uint32_t i = 0; i < m.replay.light.size(); ++i)
    m.replay.light[i] = static_cast<uint32_t>(std::min<uint64_t>(i % 1000 + 100, sensor_.fullWell));
  m.replay.armed = true;
  return true;
}

SimSequencer::Event SimSequencer::Replay(uint32_t *pixels, uint64_t capacity, uint64_t *count, uint64_t *timeNs) {
  Impl &m = *impl_;
  Impl::Replay &r = m.replay;
  // The frame starts where the last one ended; a ring or a used-up count goes back to the model.
  if (!m.ringCycles.empty() ||
      (r.frames >= 2 && r.counter >= 0 && m.stack[static_cast<size_t>(r.counter)].left == 0)) {
    r.armed = false;
    return Event::kEnd;
  }
  const ReplayFrame &frame = r.frames == 0 ? r.first : r.later;
  const uint64_t shift = 5 * (m.n % 200) % 1000;
  r.pending = deferredReplay_ ? &frame : nullptr;
  r.pendingShift = shift;
  uint64_t at = 0;
  for (const ReplayRun &run : frame.runs) {
    if (deferredReplay_) break;
    if (at >= capacity) break;
    const uint64_t n = std::min<uint64_t>(run.length, capacity - at);
    if (run.phase < 0) std::memset(pixels + at, 0, n * sizeof(uint32_t));
    else std::memcpy(pixels + at, r.light.data() + (static_cast<uint64_t>(run.phase) + shift) % 1000, n * sizeof(uint32_t));
    at += n;
  }
  if (r.frames == 0) {
    m.Restore(r.afterFirst);
  } else if (r.frames == 1) {
    m.Restore(r.afterSecond);
  } else {
    m.cycles += r.cyclesPerFrame;
    m.lastConvert += r.cyclesPerFrame;
    m.openedAt += r.cyclesPerFrame;
    m.n += r.exposuresPerFrame;
    if (r.counter >= 0) --m.stack[static_cast<size_t>(r.counter)].left;
  }
  ++r.frames;
  *count = frame.count;
  *timeNs = m.Ns(m.lastConvert);
  exposures_ = m.n;
  nowNs_ = m.Ns(m.cycles);
  return Event::kFrame;
}

void SimSequencer::SetExposureRing(const std::vector<uint64_t> &openNs, size_t first) {
  Impl &m = *impl_;
  m.ringCycles.clear();
  for (uint64_t ns : openNs)
    m.ringCycles.push_back(static_cast<uint64_t>(std::llround(static_cast<double>(ns) / m.sensor.clockPeriodNs)));
  m.ringFirst = m.ringCycles.empty() ? 0 : first % m.ringCycles.size();
}

void SimSequencer::Trigger(uint64_t atNs) {
  Impl &m = *impl_;
  if (!m.triggerPending) return;
  const uint64_t at = static_cast<uint64_t>(std::ceil(static_cast<double>(atNs) / m.sensor.clockPeriodNs));
  if (at > m.cycles) m.cycles = at;
  m.triggerPending = false;
  m.triggerReleased = true;
  nowNs_ = m.Ns(m.cycles);
}

SimSequencer::Event SimSequencer::Run(uint32_t *pixels, uint64_t capacity, uint64_t *count, uint64_t *timeNs) {
  Impl &m = *impl_;
  uint64_t dummyCount = 0, dummyTime = 0;
  if (count == nullptr) count = &dummyCount;
  if (timeNs == nullptr) timeNs = &dummyTime;
  *count = 0;
  *timeNs = m.Ns(m.cycles);
  if (pixels == nullptr) capacity = 0;
  m.replay.pending = nullptr;
  if (m.ended) return Event::kEnd;
  if (m.triggerPending) return Event::kTrigger;
  if (m.replay.armed) {
    const Event e = Replay(pixels, capacity, count, timeNs);
    if (m.replay.armed) return e;
  }

  // Frames close at the frame size once it is known; during the analysis at the next exposure.
  const uint64_t frameSize = m.dry ? 0 : framePixels_;
  uint64_t budget = (1ull << 28) + 16 * frameSize;
  auto finishFrame = [&] {
    *count = m.frameCount;
    *timeNs = m.Ns(m.lastConvert);
    m.frameCount = 0;
    exposures_ = m.n;
    nowNs_ = m.Ns(m.cycles);
    return Event::kFrame;
  };
  auto fail = [&](const char *why) {
    error_ = why;
    m.ended = true;
    exposures_ = m.n;
    nowNs_ = m.Ns(m.cycles);
    return Event::kEnd;
  };

  for (;;) {
    if (--budget == 0) return fail("no frame within the work bound");
    Impl::Frame &f = m.stack[static_cast<size_t>(m.sp)];
    if (!f.inWord) {
      if (f.index >= kLevelWords) return fail("a block runs off the end of its level");
      const Word w = DecodeWord(m.levels.data(), f.level, f.index);
      if (w.waitTrigger && !m.triggerReleased) {
        m.triggerPending = true;
        *timeNs = m.Ns(m.cycles);
        nowNs_ = *timeNs;
        exposures_ = m.n;
        return Event::kTrigger;
      }
      m.triggerReleased = false;
      f.inWord = true;
      f.last = w.last;
      f.series = w.series;
      f.target = w.address;
      f.left = w.series ? kForever : w.count;
      m.eventIndex = 0;
      if (f.level == 1) {
        std::string why;
        if (m.Decode(w.address, why) == nullptr) return fail(why.c_str());
      } else if (w.address >= kLevelWords) {
        return fail("block address beyond its level");
      }
    }
    if (f.left == 0) {
      f.inWord = false;
      if (f.last) {
        if (m.sp == 0) {
          m.ended = true;
          if (m.frameCount > 0) return finishFrame();
          exposures_ = m.n;
          nowNs_ = m.Ns(m.cycles);
          return Event::kEnd;
        }
        --m.sp;
        continue;
      }
      ++f.index;
      continue;
    }
    if (f.level > 1) {
      if (f.left != kForever) --f.left;
      Impl::Frame &child = m.stack[static_cast<size_t>(++m.sp)];
      child = Impl::Frame{};
      child.level = f.level - 1;
      child.index = f.target;
      continue;
    }

    // Level 1: iterations of a pattern.
    const Pattern &p = m.patterns[f.target];
    if (m.eventIndex == 0 && p.kind != Pattern::kGeneral) {
      // The first event is the pattern's shutter level, which a run leaves as it found it after once.
      const uint64_t k = f.left == kForever ? std::max<uint64_t>(1, std::min<uint64_t>(budget, 1u << 20)) : f.left;
      const Step &shutter = p.events.front();
      if (shutter.kind == Ev::kShutter) {
        // A new exposure ends a frame that is still open (short, or during the analysis).
        if (m.shutterOpen && (shutter.arg & kArgOpen) == 0 && m.frameCount > 0) return finishFrame();
        m.Apply(shutter, shutter.atCycles);
      }
      if (!m.dry && p.kind == Pattern::kPixelRun && ((p.events[1].arg & kArgEm) == 0 || m.em.size() == 0)) {
        // k pixels at once: held ones sum into the well, others pass it. Past the register's length
        // only empty cells move.
        const Step &ev = p.events[1];
        uint64_t sum = 0;
        const uint64_t moved = std::min<uint64_t>(k, m.reg.size());
        for (uint64_t i = 0; i < moved; ++i) sum += m.reg.Shift();
        if ((ev.arg & (kArgDump | kArgHeld)) == kArgHeld) m.well += sum;
        else m.well = 0;
      } else if (!m.dry && p.kind != Pattern::kTime) {
        // Once every row has moved out, further shifts move empty rows only.
        const uint64_t reps = std::min<uint64_t>(k, 1ull + m.image.rows + m.store.rows + m.reg.size() + m.em.size());
        for (uint64_t i = 0; i < reps; ++i)
          for (size_t e = 1; e < p.events.size(); ++e) m.Apply(p.events[e], p.events[e].atCycles);
      }
      if (budget > k / 64) budget -= k / 64;
      m.cycles += p.cycles * k;
      if (f.left != kForever) f.left -= k;
      continue;
    }
    // Event by event, so that a frame can end at its last conversion.
    while (m.eventIndex < p.events.size()) {
      const Step &ev = p.events[m.eventIndex];
      if (ev.kind == Ev::kShutter && (ev.arg & kArgOpen) == 0 && m.shutterOpen && m.frameCount > 0)
        return finishFrame();  // a new exposure ends the frame before it
      ++m.eventIndex;
      if (ev.kind == Ev::kConvert) {
        const uint64_t raw = m.well;
        const uint32_t v = m.Convert();
        if (m.n == 0) continue;  // nothing exposed yet: not part of a frame
        if (m.frameCount < capacity) pixels[m.frameCount] = v;
        if (m.probe) {
          // A conversion of two cells or more (binning, charge carried over) cannot be replayed.
          if ((raw >> kProbeCountShift) > 1) return fail("the probe met a binned conversion");
          if (m.frameCount < m.probeOut.size()) m.probeOut[m.frameCount] = raw;
        }
        ++m.frameCount;
        m.lastConvert = m.cycles + ev.atCycles;
        if (frameSize != 0 && m.frameCount == frameSize) {
          if (m.eventIndex == p.events.size()) {
            m.eventIndex = 0;
            m.cycles += p.cycles;
            if (f.left != kForever) --f.left;
          }
          return finishFrame();
        }
        continue;
      }
      m.Apply(ev, ev.atCycles);
    }
    m.eventIndex = 0;
    m.cycles += p.cycles;
    if (f.left != kForever) --f.left;
  }
}

}  // namespace qpsim
