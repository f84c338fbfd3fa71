// The simulated head's sequencer executor on small hand-made programs: what each kind of word and
// pattern row does to the charge, the frames and the head's clock, and how a malformed program ends.
#include "sim_sequencer.h"
#include "sim/sequencer_program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace qpsim {
namespace {

using namespace programs;

// The usual patterns of a three-phase register and four-phase areas.
struct Patterns {
  uint32_t exp, idle, vs, vsDump, hs, hbin, read;
  explicit Patterns(Program &p) {
    exp = p.Pattern({Len(9) | kShutter | kGate, Len(9) | kShutter | kGate});
    idle = p.Pattern({Len(1) | kGate});
    vs = p.Pattern({Len(2) | Image(0b1100) | Store(0b1100), Len(2) | Image(0b0110) | Store(0b0110),
                    Len(2) | Image(0b0011) | Store(0b0011), Len(2) | Image(0b1001) | Store(0b1001)});
    vsDump = p.Pattern({Len(1) | Image(0b1100) | kDump, Len(1) | Image(0b0110) | kDump,
                        Len(1) | Image(0b0011) | kDump, Len(1) | Image(0b1001) | kDump});
    hs = p.Pattern({Reg(0b100) | kGate, Reg(0b010) | kGate, Reg(0b001) | kGate});
    hbin = p.Pattern({Reg(0b100) | kGate | kWell, Reg(0b010) | kGate | kWell, Reg(0b001) | kGate | kWell});
    read = p.Pattern({Reg(0b100) | kGate, Reg(0b010) | kGate, Reg(0b001) | kGate | kWell, Len(3) | kConv | kGate});
  }
};

SimSensorModel Sensor(uint32_t columns = 8, uint32_t rows = 4) {
  SimSensorModel s;
  s.columns = columns;
  s.rows = rows;
  s.dummyPixels[0] = 1;  // over-scan
  s.dummyPixels[1] = 2;  // pre-scan
  s.clockPeriodNs = 25.0;
  return s;
}

uint64_t Light(uint64_t x, uint64_t y, uint64_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

struct Frame {
  SimSequencer::Event event;
  std::vector<uint32_t> pixels;
  uint64_t timeNs = 0;
};

Frame Next(SimSequencer &s, uint64_t capacity = 4096) {
  Frame f;
  f.pixels.assign(capacity, 0xFFFFFFFFu);
  uint64_t count = 0;
  f.event = s.Run(f.pixels.data(), capacity, &count, &f.timeNs);
  f.pixels.resize(std::min(count, capacity));
  return f;
}

// Exposure, then rows from the bottom: `dumped` dumped rows, one line of `binned` rows binned
// `xbin` wide from column x1 over `width` columns, with the register's pre-scan skipped first.
struct LineCase {
  const char *name;
  uint32_t dumped, binned, x1, width, xbin;
};

TEST(SimSequencerTest, LinesReadTheTestImageOfTheirRegion) {
  const LineCase cases[] = {
      {"unbinned row 1", 0, 1, 1, 8, 1},
      {"2 x 2 binned, columns 3-6", 0, 2, 3, 4, 2},
      {"row 3 after two dumped rows", 2, 1, 1, 8, 1},
      {"full vertical binning", 0, 4, 1, 8, 4},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    const Patterns t(p);
    // LB1 blocks: exposure, dump, row shift, pre-scan skip, binned pixel.
    const uint32_t bExp = p.Word(1, t.exp, 100, false);
    p.Word(1, t.idle, 1, true);
    const uint32_t bDump = p.Word(1, t.vsDump, c.dumped ? c.dumped : 1, true);
    const uint32_t bRows = p.Word(1, t.vs, c.binned, true);
    const uint32_t bSkip = p.Word(1, t.hs, 2 + c.x1 - 1, true);
    const uint32_t bPixel = c.xbin > 1 ? p.Word(1, t.hbin, c.xbin - 1, false) : p.words[0];
    p.Word(1, t.read, 1, true);
    p.Word(2, bExp, 1, false);
    if (c.dumped) p.Word(2, bDump, 1, false);
    p.Word(2, bRows, 1, false);
    p.Word(2, bSkip, 1, false);
    p.Word(2, bPixel, c.width / c.xbin, true);
    p.Chain();

    SimSequencer s(Sensor());
    ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
    EXPECT_EQ(s.FramePixels(), c.width / c.xbin);
    const Frame f = Next(s);
    ASSERT_EQ(f.event, SimSequencer::Event::kFrame);
    ASSERT_EQ(f.pixels.size(), c.width / c.xbin);
    for (uint32_t k = 0; k < f.pixels.size(); ++k) {
      uint64_t expected = 0;
      for (uint32_t dx = 0; dx < c.xbin; ++dx)
        for (uint32_t dy = 0; dy < c.binned; ++dy) expected += Light(c.x1 + k * c.xbin + dx, c.dumped + 1 + dy, 1);
      EXPECT_EQ(f.pixels[k], expected) << "pixel " << k;
    }
    EXPECT_EQ(f.timeNs, s.FirstFrameNs());
    EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
    EXPECT_TRUE(s.Error().empty()) << s.Error();
    EXPECT_EQ(s.Exposures(), 1u);
  }
}

// A keep clean, one exposure and a whole-row read of row 1, as the frame of a series.
void FrameProgram(Program &p, const Patterns &t, uint8_t exposureFlags = 0) {
  const uint32_t bClean = p.Word(1, t.vsDump, 4, true);
  const uint32_t bExp = p.Word(1, t.exp, 4, false);
  p.Word(1, t.idle, 1, true);
  const uint32_t bRow = p.Word(1, t.vs, 1, false);
  p.Word(1, t.hs, 2, true);
  const uint32_t bRead = p.Word(1, t.read, 8, false);
  p.Word(1, t.hs, 1, true);  // the over-scan pixel
  p.Word(2, bClean, 1, false, exposureFlags);
  p.Word(2, bExp, 1, false);
  p.Word(2, bRow, 1, false);
  p.Word(2, bRead, 1, true);
}

TEST(SimSequencerTest, TheClockCountsEveryRowLength) {
  Program p;
  const Patterns t(p);
  FrameProgram(p, t);
  p.Chain(3);
  SimSequencer s(Sensor());
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  // Keep clean 4 x 4 x 2; exposure 4 x 2 x 257 + idle 2; row shift 4 x 3, skip 2 x 3; 8 reads
  // of 3 + 5 (the conversion ends the last row) and one over-scan pixel of 3 after them.
  const uint64_t lastConvert = 32 + 4 * 2 * 257 + 2 + 12 + 6 + 8 * 8;
  const uint64_t cycle = lastConvert + 3;
  EXPECT_EQ(s.FirstFrameNs(), lastConvert * 25);
  EXPECT_EQ(s.CycleNs(), cycle * 25);
  for (uint64_t k = 0; k < 3; ++k) {
    const Frame f = Next(s);
    ASSERT_EQ(f.event, SimSequencer::Event::kFrame) << k;
    EXPECT_EQ(f.timeNs, (lastConvert + k * cycle) * 25);
    ASSERT_EQ(f.pixels.size(), 8u);
    EXPECT_EQ(f.pixels[0], Light(1, 1, k + 1));
    EXPECT_EQ(f.pixels[7], Light(8, 1, k + 1));
  }
  EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
  EXPECT_TRUE(s.Error().empty());
}

// The exposure sequencer's ring times each exposure's shutter in turn, longer or shorter than the
// program's own opening; an entry of 0 leaves it to the program, and a ring set while the head
// runs takes effect from the next closing.
TEST(SimSequencerTest, TheExposureRingTimesEachOpeningInTurn) {
  constexpr uint64_t kProgramOpen = 4 * 2 * 257 * 25;  // the frame program's exposure, ns
  const struct {
    const char *name;
    std::vector<uint64_t> ring;
    size_t first;
    std::vector<uint64_t> opens;  // ns per exposure
    std::vector<uint64_t> later;  // a ring set after the first frame
  } cases[] = {
      {"no ring", {}, 0, {kProgramOpen, kProgramOpen, kProgramOpen}, {}},
      {"longer, shorter, round again", {100000, 25000}, 0, {100000, 25000, 100000}, {}},
      {"from entry 1", {100000, 25000}, 1, {25000, 100000, 25000}, {}},
      {"a zero entry is the program's", {0, 75000}, 0, {kProgramOpen, 75000, kProgramOpen}, {}},
      {"armed while running", {}, 0, {kProgramOpen, 200000, 200000}, {200000}},
  };
  Program p;
  const Patterns t(p);
  FrameProgram(p, t);
  p.Chain(3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SimSequencer s(Sensor());
    s.SetExposureRing(c.ring, c.first);
    ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
    const uint64_t lastConvert = (32 + 4 * 2 * 257 + 2 + 12 + 6 + 8 * 8) * 25, cycle = lastConvert + 3 * 25;
    uint64_t shift = 0;
    for (size_t k = 0; k < 3; ++k) {
      const Frame f = Next(s);
      ASSERT_EQ(f.event, SimSequencer::Event::kFrame) << k;
      shift += c.opens[k] - kProgramOpen;  // unsigned: wraps and comes back
      EXPECT_EQ(f.timeNs, lastConvert + k * cycle + shift) << "frame " << k;
      ASSERT_EQ(f.pixels.size(), 8u);
      EXPECT_EQ(f.pixels[0], Light(1, 1, k + 1));
      EXPECT_EQ(f.pixels[7], Light(8, 1, k + 1));
      if (k == 0 && !c.later.empty()) s.SetExposureRing(c.later, 0);
    }
    EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
    EXPECT_TRUE(s.Error().empty()) << s.Error();
  }
}

TEST(SimSequencerTest, ASeriesFlagRunsUntilStopped) {
  Program p;
  const Patterns t(p);
  FrameProgram(p, t);
  p.Chain(1, /*series*/ 2);
  SimSequencer s(Sensor());
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  for (uint64_t k = 1; k <= 50; ++k) {
    const Frame f = Next(s);
    ASSERT_EQ(f.event, SimSequencer::Event::kFrame) << k;
    EXPECT_EQ(f.pixels[3], Light(4, 1, k));
    EXPECT_EQ(s.Exposures(), k);
  }
}

TEST(SimSequencerTest, ATriggerWaitHoldsTheProgramUntilTheTrigger) {
  Program p;
  const Patterns t(p);
  FrameProgram(p, t, /*wait for the trigger*/ 1);
  p.Chain(2);
  SimSequencer s(Sensor());
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  Frame f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kTrigger);
  EXPECT_EQ(f.timeNs, 0u);
  EXPECT_EQ(Next(s).event, SimSequencer::Event::kTrigger);  // nothing moves without it
  EXPECT_EQ(s.Exposures(), 0u);
  s.Trigger(1000000);
  f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kFrame);
  EXPECT_EQ(f.timeNs, 1000000 + s.FirstFrameNs());
  const uint64_t firstEnd = s.NowNs();
  f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kTrigger);
  EXPECT_EQ(f.timeNs, firstEnd + 3 * 25);  // after the over-scan pixel
  const uint64_t waitBegan = f.timeNs;
  s.Trigger(5);  // a trigger that came before the wait does not move the clock back
  f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kFrame);
  EXPECT_EQ(f.timeNs, waitBegan + s.FirstFrameNs());
  EXPECT_EQ(f.pixels[0], Light(1, 1, 2));
}

TEST(SimSequencerTest, ConversionsSaturateAtTheFullWell) {
  Program p;
  const Patterns t(p);
  const uint32_t bExp = p.Word(1, t.exp, 1, false);
  p.Word(1, t.idle, 1, true);
  const uint32_t bRows = p.Word(1, t.vs, 64, false);
  p.Word(1, t.hs, 2, true);
  const uint32_t bRead = p.Word(1, t.hbin, 7, false);
  p.Word(1, t.read, 1, true);
  p.Word(2, bExp, 1, false);
  p.Word(2, bRows, 1, false);
  p.Word(2, bRead, 1, true);
  p.Chain();
  SimSequencer s(Sensor(8, 64));
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  const Frame f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kFrame);
  ASSERT_EQ(f.pixels.size(), 1u);
  EXPECT_EQ(f.pixels[0], 65535u);  // 512 pixels of about 600 counts
}

TEST(SimSequencerTest, DefectsOfTheSensorShowInItsPixels) {
  Program p;
  const Patterns t(p);
  FrameProgram(p, t);
  p.Chain(2);
  SimSensorModel sensor = Sensor();
  sensor.deadColumns = {3};
  sensor.hotPixels.push_back({5, 1, 40000, 2, 0});
  SimSequencer s(sensor);
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  Frame f = Next(s);
  EXPECT_EQ(f.pixels[2], 0u);
  EXPECT_EQ(f.pixels[4], Light(5, 1, 1));  // not hot before exposure 2
  f = Next(s);
  EXPECT_EQ(f.pixels[2], 0u);
  EXPECT_EQ(f.pixels[4], 40000u);
  EXPECT_EQ(f.pixels[5], Light(6, 1, 2));
}

// Through the EM register a pixel reaches the summing well that register's length later; a
// frame-transfer head moves its image into the store (both areas clocked) and reads it from there.
TEST(SimSequencerTest, EMRegisterAndStoreDelayTheCharge) {
  Program p;
  const Patterns t(p);
  const uint32_t hsEm = p.Pattern({Reg(0b100), Reg(0b010), Reg(0b001)});
  const uint32_t readEm = p.Pattern({Reg(0b100), Reg(0b010), Reg(0b001) | kWell, Len(3) | kConv});
  const uint32_t vsStore = p.Pattern({Len(2) | Store(0b1100), Len(2) | Store(0b0110), Len(2) | Store(0b0011),
                                      Len(2) | Store(0b1001)});
  const uint32_t bExp = p.Word(1, t.exp, 1, false);
  p.Word(1, t.idle, 1, true);
  const uint32_t bTransfer = p.Word(1, t.vs, 4, true);  // both areas: the image into the store
  const uint32_t bRow = p.Word(1, vsStore, 2, false);  // rows 1 and 2 of the store, binned
  p.Word(1, hsEm, 2 + 3, true);                        // the pre-scan and the EM register's 3 cells
  const uint32_t bRead = p.Word(1, readEm, 8, true);
  p.Word(2, bExp, 1, false);
  p.Word(2, bTransfer, 1, false);
  p.Word(2, bRow, 1, false);
  p.Word(2, bRead, 1, true);
  p.Chain();
  SimSensorModel sensor = Sensor();
  sensor.emRegister = 3;
  sensor.storageRows = 4;
  SimSequencer s(sensor);
  ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
  const Frame f = Next(s);
  ASSERT_EQ(f.event, SimSequencer::Event::kFrame);
  ASSERT_EQ(f.pixels.size(), 8u);
  for (uint32_t x = 1; x <= 8; ++x) EXPECT_EQ(f.pixels[x - 1], Light(x, 1, 1) + Light(x, 2, 1)) << x;
}

// A whole-sensor series: every row read, so the sensor is empty at each frame end and the frames
// come from the replay of the recorded program. Every pixel of every frame, its time and the
// series' end must be the charge model's, past the light's period of 200 exposures, across a
// nested loop whose inner count runs out (the model takes over where the replay stands), and with
// a dead column and a binned read (which the model makes alone).
TEST(SimSequencerTest, AWholeSensorSeriesReadsTheTestImageOfEveryFrame) {
  const struct {
    const char *name;
    uint32_t inner, outer, xbin;  // level 4 and level 5 counts; horizontal binning
    bool dead, replayed;
  } cases[] = {
      {"250 frames", 1, 250, 1, false, true},
      {"3 frames, 2 times over", 3, 2, 1, false, true},
      {"a dead column", 1, 5, 1, true, true},
      {"binned 2 wide", 1, 5, 2, false, false},
  };
  constexpr uint32_t kColumns = 8, kRows = 4;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    const Patterns t(p);
    const uint32_t bClean = p.Word(1, t.vsDump, kRows, true);
    const uint32_t bExp = p.Word(1, t.exp, 4, false);
    p.Word(1, t.idle, 1, true);
    const uint32_t bRow = p.Word(1, t.vs, 1, false);
    p.Word(1, t.hs, 2, true);
    const uint32_t bPixel = c.xbin > 1 ? p.Word(1, t.hbin, c.xbin - 1, false) : p.words[0];
    p.Word(1, t.read, 1, true);
    const uint32_t bOver = p.Word(1, t.hs, 1, true);
    // Level 2: one row's read, and the clean and exposure; level 3: a frame of both.
    const uint32_t bRead = p.Word(2, bRow, 1, false);
    p.Word(2, bPixel, kColumns / c.xbin, false);
    p.Word(2, bOver, 1, true);
    const uint32_t bExpose = p.Word(2, bClean, 1, false);
    p.Word(2, bExp, 1, true);
    const uint32_t bFrame = p.Word(3, bExpose, 1, false);
    p.Word(3, bRead, kRows, true);
    p.Word(4, bFrame, c.inner, true);
    p.Word(5, 0, c.outer, true);
    SimSensorModel sensor = Sensor(kColumns, kRows);
    if (c.dead) sensor.deadColumns = {3};
    SimSequencer s(sensor);
    ASSERT_TRUE(s.Load(p.image.data(), p.image.size())) << s.Error();
    const uint32_t width = kColumns / c.xbin;
    ASSERT_EQ(s.FramePixels(), uint64_t{width} * kRows);
    EXPECT_EQ(s.RecordReplay(), c.replayed);
    EXPECT_EQ(s.replaying(), c.replayed);
    // The frame source's way: replayed frames written straight in a wire form, in turn 16-bit
    // native, 16-bit swapped and 32-bit swapped.
    SimSequencer wire(sensor);
    wire.set_deferred_replay(true);
    ASSERT_TRUE(wire.Load(p.image.data(), p.image.size())) << wire.Error();
    wire.RecordReplay();
    const uint64_t frames = uint64_t{c.inner} * c.outer;
    for (uint64_t k = 0; k < frames; ++k) {
      const Frame f = Next(s);
      ASSERT_EQ(f.event, SimSequencer::Event::kFrame) << "frame " << k + 1;
      ASSERT_EQ(f.pixels.size(), uint64_t{width} * kRows);
      EXPECT_EQ(f.timeNs, s.FirstFrameNs() + k * s.CycleNs()) << "frame " << k + 1;
      EXPECT_EQ(s.Exposures(), k + 1);
      for (uint32_t y = 1; y <= kRows; ++y) {
        for (uint32_t i = 0; i < width; ++i) {
          uint64_t expected = 0;
          for (uint32_t dx = 0; dx < c.xbin; ++dx) {
            const uint32_t x = i * c.xbin + dx + 1;
            if (!(c.dead && x == 3)) expected += Light(x, y, k + 1);
          }
          ASSERT_EQ(f.pixels[(y - 1) * width + i], expected) << "frame " << k + 1 << " x " << i + 1 << " y " << y;
        }
      }
      Frame w = Next(wire);
      ASSERT_EQ(w.event, SimSequencer::Event::kFrame);
      EXPECT_EQ(w.timeNs, f.timeNs);
      const uint32_t bytes = k % 3 == 2 ? 4 : 2;
      const bool native = k % 3 == 0;
      std::vector<uint8_t> out(f.pixels.size() * bytes, 0xEE);
      if (wire.WriteReplayedWire(out.data(), f.pixels.size(), bytes, native)) {
        for (size_t i = 0; i < f.pixels.size(); ++i) {
          uint32_t v = 0;
          std::memcpy(&v, out.data() + i * bytes, bytes);
          if (!native) v = bytes == 2 ? __builtin_bswap16(static_cast<uint16_t>(v)) : __builtin_bswap32(v);
          ASSERT_EQ(v, f.pixels[i]) << "wire form of frame " << k + 1 << ", conversion " << i;
        }
      } else {
        EXPECT_EQ(w.pixels, f.pixels) << "frame " << k + 1;
      }
    }
    EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
    EXPECT_TRUE(s.Error().empty()) << s.Error();
  }
}

// Programs the head cannot run end with an error, bounded, never a crash.
TEST(SimSequencerTest, MalformedProgramsEndWithAnError) {
  struct Case {
    const char *name;
    void (*build)(Program &p, const Patterns &t);
  };
  const Case cases[] = {
      {"a block without a last word", [](Program &p, const Patterns &t) {
         for (int i = 0; i < 128; ++i) p.Word(1, t.idle, 1, false);
         p.Word(2, 0, 1, true);
         p.Chain();
       }},
      {"a pattern without an end row", [](Program &p, const Patterns &) {
         p.Word(1, 300, 1, true);  // 300 to 511 hold zeros
         p.Word(2, 0, 1, true);
         p.Chain();
       }},
      {"a block address past the level", [](Program &p, const Patterns &t) {
         p.Word(1, t.idle, 1, true);
         p.Word(2, 0, 1, true);
         p.Word(3, 127, 1, true);
         p.Word(4, 0, 1, true);
         p.Word(5, 0, 1, true);
       }},
      {"an endless program without a frame", [](Program &p, const Patterns &t) {
         p.Word(1, t.hs, 0xFFFF + 1, true);
         p.Word(2, 0, 0xFFFF + 1, true);
         p.Chain(1, 2);
       }},
      {"an exposure never read", [](Program &p, const Patterns &t) {
         p.Word(1, t.exp, 1, false);
         p.Word(1, t.idle, 1, true);
         p.Word(2, 0, 1, true);
         p.Chain(4);
       }},
      {"an empty image", [](Program &, const Patterns &) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    const Patterns t(p);
    c.build(p, t);
    SimSequencer s(Sensor());
    EXPECT_FALSE(s.Load(p.image.data(), p.image.size()));
    EXPECT_FALSE(s.Error().empty());
    EXPECT_EQ(s.FramePixels(), 0u);
    EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
  }
  // Descriptions the charge model cannot hold are refused before anything is made of them.
  SimSensorModel huge = Sensor();
  huge.storageRows = 0xFFFFFFFFu;
  SimSensorModel wide = Sensor(1u << 30, 4);
  SimSensorModel noClock = Sensor();
  noClock.clockPeriodNs = 0;
  for (const SimSensorModel &bad : {huge, wide, noClock, Sensor(0, 4)}) {
    Program p;
    const Patterns t(p);
    FrameProgram(p, t);
    p.Chain();
    SimSequencer s(bad);
    EXPECT_FALSE(s.Load(p.image.data(), p.image.size()));
    EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
  }
  SimSequencer unloaded(Sensor());
  EXPECT_EQ(Next(unloaded).event, SimSequencer::Event::kEnd);
  SimSequencer s(Sensor());
  std::vector<uint8_t> shortImage(100);
  EXPECT_FALSE(s.Load(shortImage.data(), shortImage.size()));
  EXPECT_EQ(Next(s).event, SimSequencer::Event::kEnd);
}

}  // namespace
}  // namespace qpsim
