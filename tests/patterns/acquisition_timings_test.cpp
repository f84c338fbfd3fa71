// The acquisition timing calculator: tick rules, the row program and its read time worked by hand,
// both models on heads set up through the exports, and the closed forms where a step can be 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "patterns/acquisition_timings.h"

namespace qpcam {
namespace {

TEST(AcquisitionTimings, RoundingAndTicks) {
  TTimingContext c;
  c.TicksPerSecond = 1e5;
  EXPECT_DOUBLE_EQ(RoundToTick(c, 0.0), 1e-5);
  EXPECT_NEAR(RoundToTick(c, 2.000005e-3), 2e-3, 1e-12);  // a tenth of a tick above counts as the tick
  EXPECT_NEAR(RoundToTick(c, 2.0215e-3), 2.03e-3, 1e-12);  // beyond the tenth: the next tick
  c.TicksPerSecond = 1e6;
  EXPECT_EQ(ToTicks(c, 0.001), 1000);
  c.TicksPerSecond = 1e5;
  EXPECT_EQ(ToTicks(c, 0.001), 100);
}

// The tick rate each head's calculation takes, on demo heads described by their keys and set up
// through the exports.
TEST(AcquisitionTimings, EachCalculationKeepsItsOwnTickRate) {
  struct Case {
    const char *name;
    test::DemoHead head;
    std::function<void()> settings;
    double ticks;
  };
  const test::DemoHead singleRow{"onerow", {}, {{"Format", "1024,1"}}};
  // A frame-transfer sensor (an EM model with a storage area) outside the Vimbo and Zelto families.
  const test::DemoHead frameTransfer{
      "pid12ft", {{"ProductID", "12"}}, {{"HellMaster", "master_ext.TXT"}, {"FTStorageRows", "512"}}, "SIMhead_697"};
  const Case cases[] = {
      {"pattern timing", test::TumaUsbHead(), [] {}, 1e5},
      {"computed timing", test::PlainHead(), [] {}, 1e3},
      // The third letter of the model prefix names the controller kind.
      {"controller kind 2", {"kind2", {}, {}, "SI2head"}, [] {}, 1e4},
      {"a single-row sensor", singleRow, [] {}, 1e7},
      {"a Vimbo head", test::Product14Head(), [] {}, 1e6},
      {"a frame-transfer crop", frameTransfer,
       [] {
         ASSERT_EQ(SetAcquisitionMode(6), RC_SUCCESS);
         ASSERT_EQ(SetIsolatedCropMode(1, 64, 64, 1, 1), RC_SUCCESS);
       },
       1e7},
      {"register packing", frameTransfer,
       [] {
         ASSERT_EQ(SetReadoutRegisterPacking(1), RC_SUCCESS);
         ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
         ASSERT_EQ(SetAcquisitionMode(6), RC_SUCCESS);
       },
       1e7},
      {"a customer geometry, whatever else applies", singleRow, [] { ASSERT_EQ(SetDunmarsh(100, 1), RC_SUCCESS); }, 1e6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    c.settings();
    TTimingContext context;
    InitialiseTimingContext(context, camera.state(), camera.index());
    EXPECT_DOUBLE_EQ(context.TicksPerSecond, c.ticks);
  }
  // A calculation for a second camera leaves the first one's rounding as it was.
  TTimingContext first, second;
  double before = 0;
  {
    test::DemoCamera fine(test::Product14Head());
    ASSERT_EQ(fine.result(), RC_SUCCESS);
    InitialiseTimingContext(first, fine.state(), fine.index());
    before = RoundToTick(first, 1.2345e-4);
  }
  test::DemoCamera coarse(test::PlainHead());
  ASSERT_EQ(coarse.result(), RC_SUCCESS);
  InitialiseTimingContext(second, coarse.state(), coarse.index());
  EXPECT_DOUBLE_EQ(RoundToTick(first, 1.2345e-4), before);
  EXPECT_NE(RoundToTick(second, 1.2345e-4), before);
}

TEST(AcquisitionTimings, RowProgramAndItsReadTime) {
  // Full vertical binning: the eight words of one binned row.
  const TReadoutRegion fvb{1, 256, 1024, 1, 256, 2};
  TRowProgram p = BuildTrackReadoutList(1024, 256, 2, 3, 8, 8, &fvb, 1, 0, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{0, 1, 261, 8, 512, 2, 8 | 0x8000, 0xC000}));

  // One region on a 10 x 6 sensor: a row below the image, one uncovered row, three read rows and two
  // rows above.
  const TReadoutRegion region{3, 4, 6, 2, 1, 2};
  p = BuildTrackReadoutList(10, 6, 0, 1, 2, 1, &region, 1, 4, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{1, 1, 3, 1, 4, 2, 2, 5 | 0x8000, 2, 0xC000}));
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0].skippedRows, 2u);
  EXPECT_EQ(p.groups[0].rows, 3u);

  TTimingContext c;
  c.RowProgram = p;
  c.LeadPixels = 2;
  c.Columns = 10;
  c.SkipRowTime = 1e-5f;
  c.RowOverhead = 1e-6f;
  c.SkipPixelTime = 1e-7f;
  c.BinPixelTime = 2e-7f;
  c.PixelTime = 5e-7f;
  c.RowShiftTime = 2e-6f;
  c.FastShiftTime = 16.0f;
  // s = 2 skipped rows + overhead + skip pixel + 11 binned pixels = 23.3 us; each read row 5.5 us
  // plus its 0.9 us end; 3 rows.
  EXPECT_NEAR(RowProgramReadTime(c), 4.25e-5, 1e-10);
  EXPECT_NEAR(c.FirstGroupTime, 2.33e-5, 1e-10);
  EXPECT_NEAR(c.FirstGroupTotal, 2.63e-5, 1e-10);

  // Regions that cover nothing: the end word goes into the last one.
  const TReadoutRegion outside{1, 50, 4, 40, 1, 1};
  p = BuildTrackReadoutList(10, 6, 3, 0, 2, 1, &outside, 1, 4, 1);
  EXPECT_EQ(p.words, (std::vector<uint32_t>{0, 6 + (3 | 0xC000u)}));
}

// The simulated USB head (pattern timing from the shipped files) set up through the exports and
// prepared: the answers of the timing exports, and of the calculator on the library's own state.
struct Prepared {
  explicit Prepared(const std::function<void()> &settings) : head(testing::HostUsbHeadOptions{}) {
    EXPECT_EQ(head.result(), RC_SUCCESS) << head.log();
    EXPECT_EQ(SetReadMode(4), RC_SUCCESS);
    settings();
    EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    EXPECT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    TTimingContext context;
    InitialiseTimingContext(context, *CameraTable().CameraStates[CurrentCamera()], CurrentCamera());
    CalculateAcquisitionTimings(context, timings);
  }
  testing::HostUsbHead head;
  float exposure = 0, accumulate = 0, kinetic = 0;
  TAcquisitionTimings timings;
};

TEST(AcquisitionTimings, PatternModelOnTheSimulatedHead) {
  // 10 ms in units of the 514-cycle exposure pattern (12.85 us), rounded at 1e5 ticks.
  {
    Prepared single([] { ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS); });
    EXPECT_NEAR(single.exposure, 0.01, 1e-5);
    EXPECT_EQ(single.timings.Exposure, single.exposure);
    EXPECT_GT(single.accumulate, single.exposure);
    EXPECT_EQ(single.timings.AccumulateCycle, single.timings.ScanCycle);
  }
  // An internal trigger builds a requested kinetic cycle into the sequence.
  {
    Prepared series([] {
      ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
      ASSERT_EQ(SetNumberKinetics(5), RC_SUCCESS);
      ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
      ASSERT_EQ(SetKineticCycleTime(1.0f), RC_SUCCESS);
    });
    EXPECT_NEAR(series.kinetic, 1.0, 2e-3);
  }
  // An external trigger reports at least the requested cycle.
  {
    Prepared external([] {
      ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
      ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
      ASSERT_EQ(SetNumberKinetics(5), RC_SUCCESS);
      ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
      ASSERT_EQ(SetKineticCycleTime(2.0f), RC_SUCCESS);
    });
    EXPECT_GE(external.kinetic, 2.0f);
  }
  // Fast kinetics: the sub-area exposure at 1e8 ticks.
  {
    Prepared fk([] {
      ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
      ASSERT_EQ(SetFastKineticsEx(20, 5, 0.001f, 4, 1, 1, 80), RC_SUCCESS);
    });
    float fkExposure = 0;
    EXPECT_EQ(GetFKExposureTime(&fkExposure), RC_SUCCESS);
    EXPECT_NEAR(fkExposure, 0.001, 2e-5);
    EXPECT_NEAR(fk.timings.FKExposure, 0.001, 2e-5);
    EXPECT_EQ(fk.timings.Exposure, 0.0f);
  }
  // The longest exposure splits over three levels and still runs as asked.
  {
    Prepared longest([] { ASSERT_EQ(SetExposureTime(30000.0f), RC_SUCCESS); });
    EXPECT_NEAR(longest.exposure, 30000.0, 1.0);
  }
}

// A row cycle of 0 needs no skip-row time and the vertical-only clean, which no head gives the
// state record: the guards against dividing by it are shown on a record of the test's own.
TEST(AcquisitionTimings, ComputedModelWithoutARowCycleEnds) {
  TCameraState s;
  s.DetectorWidth = 1024;
  s.DetectorHeight = 256;
  s.DravoHead = 1;  // gate timing
  s.KeepCleanValue = 1;
  s.HSSpeed = s.HSSpeedCopy = s.VSSpeed = s.VSSpeedCopy = s.VSSpeedHeadCopy = 0.0f;
  s.ExposureTime = 0.01f;
  s.KineticCycleTime = 1.0f;
  s.AcquisitionMode = 3;
  TTimingContext c;
  InitialiseTimingContext(c, s, 0, nullptr);
  EXPECT_EQ(CalcRowCycle(c), 0.0f);
  TAcquisitionTimings t;
  CalculateAcquisitionTimings(c, t);
  EXPECT_GE(t.KineticCycle, 1.0f);
  EXPECT_EQ(CalcKineticKeepCleanCycles(c), 0);
  EXPECT_EQ(CalcSeriesKeepCleanCycles(c), 0);
}

// The computed model on the older PCI head outside the Tuma family (with a storage area for fast
// kinetics), through the exports.
TEST(AcquisitionTimings, ComputedModelCyclesAndFastKinetics) {
  test::DemoHead head = test::PlainHead();
  head.head["FTStorageRows"] = "64";
  test::DemoCamera camera(head);
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraState &s = camera.state();
  ASSERT_EQ(s.TumaHead, 0u);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, static_cast<int32_t>(s.DetectorWidth), 1, static_cast<int32_t>(s.DetectorHeight)),
            RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.01f), RC_SUCCESS);
  ASSERT_EQ(SetKineticCycleTime(5.0f), RC_SUCCESS);  // the whole sensor takes seconds at this head's speeds
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
  TTimingContext c;
  InitialiseTimingContext(c, s, camera.index());
  const double rowCycle = CalcRowCycle(c);
  EXPECT_GE(kinetic, 5.0f);
  EXPECT_LT(kinetic, 5.0 + rowCycle + 2e-3);
  // Every row of the sensor with its lead and trailing pixels, each pixel at least the pixel time.
  const double pixels = static_cast<double>(s.DetectorHeight) * (s.DetectorWidth + s.DummyPixels[0] + s.DummyPixels[1]);
  EXPECT_GT(c.ReadTime, pixels * s.HSSpeed);

  ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
  ASSERT_EQ(SetFastKinetics(10, 3, 1e-6f, 4, 1, 1), RC_SUCCESS);
  InitialiseTimingContext(c, s, camera.index());
  TAcquisitionTimings t;
  CalculateAcquisitionTimings(c, t);
  // The shift of the exposed rows, in whole microseconds.
  EXPECT_NEAR(t.FKExposure, std::ceil(10 * double{s.FKVShiftSpeed} * 1e6 - 1e-3) * 1e-6, 1e-9);
  EXPECT_EQ(t.KineticCycle, 0.0f);
}

TEST(AcquisitionTimings, ParameterSetRules) {
  struct Case {
    uint8_t brix;
    uint32_t sequencer, acquisition, trigger, read, advanced;
    uint8_t later, crop;
    uint8_t brixExternal, ringVideo, videoExternal;
  };
  const Case cases[] = {
      {1, 0, 1, 1, 4, 1, 0, 0, 1, 0, 0},   // the externally started Brix sequence
      {1, 0, 6, 1, 4, 1, 0, 0, 0, 0, 0},   // not in frame transfer
      {0, 1, 5, 1, 4, 1, 0, 0, 0, 1, 0},   // the ring in run-till-abort
      {0, 1, 5, 1, 4, 0, 0, 0, 0, 0, 0},   // advanced triggering off
      {0, 1, 6, 1, 4, 1, 0, 0, 0, 0, 0},   // external frame transfer needs the later firmware
      {0, 1, 6, 1, 4, 1, 1, 0, 0, 1, 1},
      {0, 1, 5, 7, 4, 1, 0, 1, 0, 0, 0},   // not with a frame-transfer crop
      {0, 0, 5, 11, 4, 1, 0, 0, 0, 0, 1},  // no sequencer: no ring, the delay still follows
  };
  for (const Case &c : cases) {
    const TAcquisitionParameterSet p(c.brix, c.sequencer, c.acquisition, c.trigger, c.read, c.advanced, c.later, c.crop);
    EXPECT_EQ((std::array<uint8_t, 3>{p.BrixExternal, p.RingVideo, p.VideoExternal}),
              (std::array<uint8_t, 3>{c.brixExternal, c.ringVideo, c.videoExternal}))
        << c.acquisition << " " << c.trigger;
  }
}

}  // namespace
}  // namespace qpcam
