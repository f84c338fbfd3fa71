// The exposure, acquisition-mode and series exports and the ring-exposure checks through the C
// interface on demo cameras (the downloads themselves run against the simulated head elsewhere).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/exposure_settings.h"
#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "core/guards.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// NaN is false in every ordered comparison, so a check of the form "below 0 or above the limit"
// would let it through. The cases that pass it make sure the setters and the ring refuse it as an
// invalid parameter.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is above any limit, yet the setters have to refuse it and not cut it down, as
// SetExposureTime does with a finite 40000 s.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Looks up the table and the current index on each call, so it follows whichever camera is current
// and needs one to be open. The reference is to the live state: to compare before and after a
// call, take a StateSnapshot first.
TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }

// The calls on the demo camera come first and cover ranges and stored copies. The simulated head
// follows because only there can a preparation clear the settings mark that the last case watches.
TEST(ExposureSeries, ExposureTimesAndTheOneEntryRing) {
  RunCalls(test::TumaUsbHead(),
           {
               {"40000 s is the longest exposure", [] { return SetExposureTime(40000.0f); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // A finite request beyond the limit is accepted and cut down: 40000 becomes
                  // 32768, in the requested and the actual time alike. 32768 is a power of two and
                  // exact in a float, so plain equality is enough.
                  EXPECT_EQ(c.state().ExposureTime, 32768.0f);
                  EXPECT_EQ(c.state().ExposureTimeActual, 32768.0f);
                  // A single exposure is also stored as a ring of one entry. Code that reads the
                  // ring thus sees the same time as code that reads ExposureTime, and the two have
                  // to change together.
                  EXPECT_EQ(c.state().NumberRingExposureTimes, 1u);
                  EXPECT_EQ(c.state().RingExposureTimes[0], 32768.0f);
                  EXPECT_EQ(c.state().RingExposureTimesAdjusted[0], 32768.0f);
                }},
               {"negative", [] { return SetExposureTime(-0.001f); }, RC_P1_INVALID},
               {"not a number", [] { return SetExposureTime(kNaN); }, RC_P1_INVALID},
               {"infinite", [] { return SetExposureTime(kInfinity); }, RC_P1_INVALID},
               {"0 s", [] { return SetExposureTime(0.0f); }, RC_SUCCESS,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().ExposureTime, 0.0f); }},
               {"accumulate cycle not a number", [] { return SetAccumulationCycleTime(kNaN); }, RC_P1_INVALID},
               {"accumulate cycle infinite", [] { return SetAccumulationCycleTime(kInfinity); }, RC_P1_INVALID},
               {"kinetic cycle negative", [] { return SetKineticCycleTime(-1.0f); }, RC_P1_INVALID},
               {"kinetic cycle infinite", [] { return SetKineticCycleTime(kInfinity); }, RC_P1_INVALID},
               {"kinetic cycle", [] { return SetKineticCycleTime(0.5f); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The setter fills all four copies at once, with no preparation in between. 0.5
                  // has an exact binary form, so the copies can be compared for equality.
                  EXPECT_EQ(c.state().KineticCycleTime, 0.5f);
                  EXPECT_EQ(c.state().KineticCycleTimeComputed, 0.5f);
                  EXPECT_EQ(c.state().KineticCycleTimeRequested, 0.5f) << "and the single-scan cycle";
                  EXPECT_EQ(c.state().KineticCycleTimeActual, 0.5f);
                }},
               {"accumulate cycle", [] { return SetAccumulationCycleTime(0.25f); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The accumulate cycle has a requested and an actual copy, and both follow the
                  // setter straight away.
                  EXPECT_EQ(c.state().AccumulationCycleTime, 0.25f);
                  EXPECT_EQ(c.state().AccumulationCycleTimeActual, 0.25f);
                }},
           });
  // A time already in force touches nothing, not even the mark a preparation cleared (on the
  // simulated head, whose preparation runs).
  testing::HostUsbHead head({});
  // An assertion and not an expectation, since the case below runs on the current camera and means
  // nothing if this head did not open. The log goes into the failure message.
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  test::RunCallsOnCurrent(
      "simulated head",
      {{"the same again touches nothing",
        [] {
          // Puts 0.5 s in force and prepares, which clears the settings mark. If either call fails
          // the case returns RC_ERROR, which can't match the expected code.
          if (SetExposureTime(0.5f) != RC_SUCCESS || PrepareAcquisition() != RC_SUCCESS) return RC_ERROR;
          // Taken after the preparation, so that only the second SetExposureTime can account for a
          // difference.
          const test::StateSnapshot before(State());
          const uint32_t code = SetExposureTime(0.5f);
          // Difference gives -1 when nothing differs. The settings mark lies in the camera table
          // and not in the camera's state, so the snapshot can't see it and it needs its own test.
          return before.Difference(State()) == -1 && CameraTable().SettingsChanged[CurrentCamera()] == 0 ? code
                                                                                                         : RC_ERROR;
        },
        RC_SUCCESS}});
}

// An exposure's download at once on an older PCI timing engine: SimulatedPciReadout, on the card.

TEST(ExposureSeries, AcquisitionModesSeriesAndCounts) {
  {
    // On the simulated head, whose preparation sizes the device's buffer.
    testing::HostUsbHead head({});
    // This head lives only to the end of the inner block, so it is gone before the second group of
    // calls opens a different one.
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    int32_t buffer = 0;  // the images the device's buffer holds
    // Read once here and captured by reference below: it is the length that run till abort has to
    // take over.
    ASSERT_EQ(GetSizeOfCircularBuffer(&buffer), RC_SUCCESS);
    // With a buffer of one image, the run-till-abort length could not be told from a series of
    // one.
    ASSERT_GT(buffer, 1);
    // The cases share one camera and run in order, each starting from what the earlier ones left.
    // The 7 set first is what mode 5 saves and mode 3 later restores, so moving or removing a case
    // can break those after it.
    test::RunCallsOnCurrent(
        "simulated head",
        {
            {"series of 7", [] { return SetNumberKinetics(7); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               // The length is kept twice: as the number the camera runs and, per camera, as the
               // number the caller asked for. They agree here but differ in mode 9 on the plain
               // head below.
               EXPECT_EQ(c.state().NumberKinetics, 7u);
               EXPECT_EQ(settings::RequestedKinetics(c.index()).load(), 7);
             }},
            {"run till abort takes the buffer's length", [] { return SetAcquisitionMode(5); }, RC_SUCCESS,
             [&](const DemoCamera &c) {
               // Mode 5 overwrites NumberKinetics with the buffer's length and puts the caller's 7
               // aside in SavedNumberKinetics. While it lasts, SetNumberKinetics is refused, so
               // the saved 7 is still there for mode 3 to bring back.
               EXPECT_EQ(c.state().NumberKinetics, static_cast<uint32_t>(buffer));
               EXPECT_EQ(c.state().SavedNumberKinetics, 7u);
               EXPECT_EQ(c.state().KineticCycleTime, 0.0f);
             }},
            {"one accumulation", [] { return SetNumberAccumulations(1); }, RC_SUCCESS},
            {"two accumulations", [] { return SetNumberAccumulations(2); }, RC_P1_INVALID, nullptr, true},
            {"a series length", [] { return SetNumberKinetics(3); }, RC_P1_INVALID,
             [&](const DemoCamera &c) { EXPECT_EQ(c.state().NumberKinetics, static_cast<uint32_t>(buffer)); }, true},
            {"an accumulate cycle", [] { return SetAccumulationCycleTime(0.1f); }, RC_P1_INVALID,
             [](const DemoCamera &c) { EXPECT_EQ(c.state().AccumulationCycleTime, 0.0f); }, true},
            {"back to a kinetic series restores the length", [] { return SetAcquisitionMode(3); }, RC_SUCCESS,
             [](const DemoCamera &c) { EXPECT_EQ(c.state().NumberKinetics, 7u); }},
            {"mode 8 still marks the settings changed",
             [] { return PrepareAcquisition() == RC_SUCCESS ? SetAcquisitionMode(8) : RC_ERROR; }, RC_P1_INVALID,
             [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 1); }, true},
            {"mode 12", [] { return SetAcquisitionMode(12); }, RC_P1_INVALID, nullptr, true},
            {"real time on a Tuma head", [] { return SetAcquisitionMode(0); }, RC_P1_INVALID, nullptr, true},
            {"mode 9 on a Tuma head takes the series asked for",
             [] { return SetAcquisitionMode(9) == RC_SUCCESS ? SetNumberKinetics(10) : RC_ERROR; }, RC_SUCCESS,
             [](const DemoCamera &c) {
               // On a Tuma head the 10 asked for is stored as 10; the plain head at the end of
               // this test stores 11 for the same calls.
               EXPECT_EQ(c.state().NumberKinetics, 10u);
               EXPECT_EQ(c.state().NumberAccumulations, 1u);
             }},
            {"frame transfer on", [] { return SetFrameTransferMode(1); }, RC_SUCCESS},
            {"a kinetic series becomes frame transfer", [] { return SetAcquisitionMode(3); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               // With frame transfer on, a request for mode 3 is stored as mode 6. Code that reads
               // AcquisitionMode can therefore find a value the caller never passed.
               EXPECT_EQ(c.state().AcquisitionMode, 6);
               EXPECT_EQ(c.state().AcquisitionModeKind, 1u);
             }},
            {"frame transfer off gives the kinetic series back", [] { return SetOverlapMode(0); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               // SetOverlapMode(0) undoes what SetFrameTransferMode(1) did: both exports work on
               // the same FrameTransferMode, and clearing it turns the stored 6 back into 3.
               EXPECT_EQ(c.state().AcquisitionMode, 3);
               EXPECT_EQ(c.state().FrameTransferMode, 0u);
             }},
            {"frame transfer mode 2", [] { return SetFrameTransferMode(2); }, RC_P1_INVALID},
            {"acquisition type 4", [] { return SetAcquisitionType(4); }, RC_P1_INVALID},
            {"reference", [] { return SetAcquisitionType(2); }, RC_SUCCESS,
             [](const DemoCamera &c) { EXPECT_EQ(c.state().AcquisitionType, 2); }},
            {"data type 19", [] { return SetDataType(19); }, RC_P1_INVALID},
            {"data type 0", [] { return SetDataType(0); }, RC_P1_INVALID},
            {"data type 5", [] { return SetDataType(5); }, RC_SUCCESS,
             [](const DemoCamera &c) {
               // The data type goes into the camera's state and into a value shared by the whole
               // process. The shared one outlives this camera, so a test that depends on the data
               // type has to set its own.
               EXPECT_EQ(c.state().DataType, 5u);
               EXPECT_EQ(settings::ProcessDataType().load(), 5u);
             }},
            {"no accumulations", [] { return SetNumberAccumulations(0); }, RC_P1_INVALID},
            {"prescans on a camera type without them", [] { return SetNumberPrescans(1); }, RC_NOT_SUPPORTED},
        });
  }
  // A head outside the Tuma family accepts mode 0, which the Tuma head above refused, and counts
  // mode 9 differently.
  RunCalls(test::PlainHead(),
           {
               {"real time outside the Tuma family", [] { return SetAcquisitionMode(0); }, RC_SUCCESS},
               {"mode 9 takes one image more than asked",
                [] { return SetAcquisitionMode(9) == RC_SUCCESS ? SetNumberKinetics(10) : RC_ERROR; }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // Asking for 10 stores 11 as the length the camera runs, while RequestedKinetics
                  // keeps 10. Report the caller's number from the latter.
                  EXPECT_EQ(c.state().NumberKinetics, 11u);
                  EXPECT_EQ(settings::RequestedKinetics(c.index()).load(), 10);
                }},
           });
}

// Checks the pointers first, then sets exposure, mode and series length before it reads the
// timings, since the answer is worked out from the settings in force at the call.
TEST(ExposureSeries, TimingsAnswerFromTheCalculator) {
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  float e = 0, a = 0, k = 0;
  // The code names the argument at fault: a null third pointer gives the P3 code, a null first
  // pointer the P1 code.
  EXPECT_EQ(GetAcquisitionTimings(&e, &a, nullptr), RC_P3_INVALID);
  EXPECT_EQ(GetAcquisitionTimings(nullptr, &a, &k), RC_P1_INVALID);
  ASSERT_EQ(SetExposureTime(0.05f), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(4), RC_SUCCESS);
  ASSERT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_SUCCESS);
  // The exposure that runs may differ slightly from the one requested, so anything within 1 ms of
  // 50 ms passes.
  EXPECT_NEAR(e, 0.05f, 1e-3f) << "the exposure as the program runs it";
  EXPECT_GT(k, e) << "a kinetic cycle holds the exposure and the read-out";
  // A longer requested cycle is what the camera runs.
  ASSERT_EQ(SetKineticCycleTime(2.0f), RC_SUCCESS);
  // Has to be read again: the three variables still hold the times from before the longer cycle
  // was requested.
  ASSERT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_SUCCESS);
  // 2 s is far more than the 0.05 s exposure and its read-out need, so the request decides the
  // cycle and not the minimum.
  EXPECT_NEAR(k, 2.0f, 1e-3f);

}

// A head without pattern timing (the older card's head): during an acquisition the times of what
// the camera has, with 20072; while idle the preparation's answer (the process-wide data type of
// an earlier test would ask for a background first).
TEST(ExposureSeries, TimingsOfAHeadWithoutPatternTimingDuringAnAcquisition) {
  // Done before the camera opens; the assertion on the camera below reads the log from this same
  // folder.
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  // The card runs only what a test injects, so the acquisition lasts.
  test::DemoHead older = test::PlainHead();
  // Has to be added before the DemoCamera is built, because the camera is opened from this
  // description.
  older.card += "Manual = 1\n";
  DemoCamera camera(older);
  ASSERT_EQ(camera.result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  // Guards the premise: on a Tuma head the calls below would not test the path meant here.
  ASSERT_EQ(camera.state().TumaHead, 0u);
  ASSERT_EQ(SetDataType(1), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  // No real time is negative, so -1 shows whether a call wrote its results even when its code is
  // not RC_SUCCESS.
  float e = -1, a = -1, k = -1;
  // RC_ACQUIRING comes with usable times here, so a caller must not take this code to mean that
  // the outputs are unset.
  EXPECT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_ACQUIRING);
  EXPECT_GE(e, 0.0f);
  EXPECT_GT(k, 0.0f);
  EXPECT_EQ(SetExposureTime(0.5f), RC_ACQUIRING) << "no exposure sequence to take it live";
  // The camera has to be idle again before the last query, which would otherwise answer
  // RC_ACQUIRING once more.
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(GetAcquisitionTimings(&e, &a, &k), RC_SUCCESS) << "idle: the preparation's answer";
}

// The demo head without a sequencer shows which check answers first: a null pointer gives its
// parameter code even though the sequencer is missing too. The simulated head then gets past that
// check and reaches the limits on counts and values.
TEST(ExposureSeries, RingExposureChecksInTheirOrder) {
  // As long as the largest count passed below, so the call with 17 entries names no memory outside
  // the array. Entries without a value are 0.
  float times[17] = {0.01f, 0.02f};
  float range[2] = {-1, -1};
  int32_t n = -1;
  RunCalls(test::TumaUsbHead(),
           {
               {"no sequencer: maximum", [&] { return GetMaximumNumberRingExposureTimes(&n); }, RC_NOT_AVAILABLE},
               {"no sequencer: set", [&] { return SetRingExposureTimes(1, times); }, RC_NOT_AVAILABLE},
               {"the pointer before the sequencer", [] { return GetNumberRingExposureTimes(nullptr); }, RC_P1_INVALID},
               {"no sequencer: count", [&] { return GetNumberRingExposureTimes(&n); }, RC_NOT_AVAILABLE},
               {"no sequencer: adjusted", [&] { return GetAdjustedRingExposureTimes(1, times); }, RC_NOT_AVAILABLE},
               {"the pointers before the sequencer", [&] { return GetRingExposureRange(&range[0], nullptr); },
                RC_P2_INVALID},
               {"no sequencer: range", [&] { return GetRingExposureRange(&range[0], &range[1]); }, RC_NOT_AVAILABLE},
           });
  // The simulated head answers the feature probe and its master file has the one-exposure
  // sequence: a ring of one entry.
  testing::HostUsbHead head({});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // The ring size found for this head is 1, while GetMaximumNumberRingExposureTimes reports 15 for
  // the type. The two limits are separate and must not be swapped.
  ASSERT_EQ(State().MaxRingExposureTimes, 1u);
  times[1] = 0.02f;
  test::RunCallsOnCurrent(
      "simulated head",
      {
          {"with the sequencer, the type's capacity", [&] { return GetMaximumNumberRingExposureTimes(&n); }, RC_SUCCESS,
           [&](const DemoCamera &) { EXPECT_EQ(n, 15); }},
          {"17 entries", [&] { return SetRingExposureTimes(17, times); }, RC_P1_INVALID},
          {"no entries", [&] { return SetRingExposureTimes(0, times); }, RC_P1_INVALID},
          {"null times", [] { return SetRingExposureTimes(2, nullptr); }, RC_P2_INVALID},
          {"just above 32768 s",
           [&] {
             // The next float above 32768 is 32768.00390625. The ring refuses it, where
             // SetExposureTime would cut it down to 32768. It sits in the second of two entries,
             // so a check of the first alone would miss it.
             times[1] = std::nextafter(32768.0f, 40000.0f);
             return SetRingExposureTimes(2, times);
           },
           RC_P2_INVALID},
          {"not a number",
           [&] {
             // Replaces the too-long time of the case before, so that NaN alone can cause the
             // refusal.
             times[1] = kNaN;
             return SetRingExposureTimes(2, times);
           },
           RC_P2_INVALID},
          {"more entries than in use", [&] { return GetAdjustedRingExposureTimes(2, times); }, RC_P1_INVALID},
          {"null adjusted times", [] { return GetAdjustedRingExposureTimes(1, nullptr); }, RC_P2_INVALID},
          {"count in use", [&] { return GetNumberRingExposureTimes(&n); }, RC_SUCCESS,
           [&](const DemoCamera &) { EXPECT_EQ(n, 1); }},
      });
}

}  // namespace
}  // namespace qpcam
