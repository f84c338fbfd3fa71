// The faults the setting exports mend, as one table: null lists, host values whose sums or
// products wrap in 32 bits, non-finite times, and refusals that leave the state record byte for
// byte as it was. (A ring retried after it went out unarmed is in simulated_head_test.cpp.)
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::RunCalls;

// Calls the setters with values that a plain range check can miss, and checks both the refusal
// code and what stays stored. Most calls stand as rows of a table that RunCalls plays on a head
// made for it, each row giving a label, a call, its expected code and sometimes a further check.
// Where the simulated head is needed, the test sets it up itself and calls it directly or through
// RunCallsOnCurrent. The rows of a table share one head, so a row that succeeds sets the stage for
// those after it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The largest 32-bit value: adding even 1 to it leaves the range, which the sums below depend on.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(SettingFaults, NullListsAndWrappingSumsOnATumaHead) {
  // One area of 2^31 - 2 rows in bins of 2: 2^30 - 1 random tracks.
  std::vector<int32_t> huge = {1, kMax - 1, 1, 1024, 1, 2};
  // Two tracks given as first and last row: 10 to 19 and 30 to 39.
  std::vector<int32_t> pairs = {10, 19, 30, 39};
  int32_t bottom = 0, gap = 0;
  // The sizes are picked so that 32-bit arithmetic would give a harmless result. 256 tracks of
  // 16777217 rows make 4294967552, which is 2^32 + 256 and wraps to 256. Columns 2 to -2^31 give a
  // count that wraps to 2147483647. The lambdas hold the lists by reference, so these must outlive
  // the call.
  RunCalls(test::TumaUsbHead(),
           {
               {"random tracks from a null list", [] { return SetRandomTracks(2, nullptr); }, RC_P2_INVALID},
               {"a complex image from a null list", [] { return SetComplexImage(2, nullptr); }, RC_P2_INVALID},
               {"a complex image of 2^30 tracks is refused before any is made",
                [&] { return SetComplexImage(1, huge.data()); }, RC_P2_INVALID},
               {"256 tracks of 16777217 rows (the product wraps to 256)",
                [&] { return SetMultiTrack(256, 16777217, 0, &bottom, &gap); }, RC_P2_INVALID},
               {"a single track of 2^31 - 1 rows", [] { return SetSingleTrack(128, kMax); }, RC_P2_INVALID},
               {"an image whose column count wraps", [] { return SetImage(1, 1, 2, kMin, 1, 256); }, RC_P4_INVALID},
               {"a column range whose start wraps past its end", [] { return SetMultiTrackHRange(kMax, 1024); },
                RC_P1_INVALID},
               {"stored tracks", [&] { return SetRandomTracks(2, pairs.data()); }, RC_SUCCESS},
           });
}

// The simulated head's sequencer has no random-track block for an external exposure trigger.
TEST(SettingFaults, TracksTheSequencerRefusesLeaveTheStoredOnesAndTheirCount) {
  testing::HostUsbHead head({});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  std::vector<int32_t> pairs = {10, 19, 30, 39};
  // Stored before the trigger mode changes, while the sequencer still accepts tracks; these two
  // are what must survive the refusal.
  ASSERT_EQ(SetRandomTracks(2, pairs.data()), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(7), RC_SUCCESS);
  // The pairs are ordered and do not overlap, so the refusal comes from the trigger mode and not
  // from the list.
  std::vector<int32_t> three = {50, 59, 70, 79, 90, 99};
  EXPECT_EQ(SetRandomTracks(3, three.data()), RC_RANDOM_TRACK_ERROR);
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  // Stops the test if the count is wrong, since the next line reads the second track.
  ASSERT_EQ(state.RandomTracks.size(), 2u);
  // The second stored track began at row 30; the refused list would have put 70 here.
  EXPECT_EQ(state.RandomTracks[1].Bottom, 30);
}

// NaN compares false with everything, so a test such as t < 0 lets it through, and infinity passes
// any lower bound. Each row has one such value, and the code names its position.
TEST(SettingFaults, NonFiniteTimesAreRefusedWithTheirPositionsCode) {
  // The first entry is valid and the second is not, so the setter has to look at the whole list
  // before it accepts it.
  float ring[2] = {0.1f, kNaN};
  RunCalls(test::TumaUsbHead(),
           {
               {"exposure NaN", [] { return SetExposureTime(kNaN); }, RC_P1_INVALID},
               {"exposure infinite", [] { return SetExposureTime(kInfinity); }, RC_P1_INVALID},
               {"accumulate cycle infinite", [] { return SetAccumulationCycleTime(kInfinity); }, RC_P1_INVALID},
               {"kinetic cycle NaN", [] { return SetKineticCycleTime(kNaN); }, RC_P1_INVALID},
               {"band exposure infinite", [] { return SetFastKinetics(20, 1, kInfinity, 4, 1, 1); }, RC_P3_INVALID},
               {"band exposure NaN", [] { return SetFastKinetics(20, 1, kNaN, 4, 1, 1); }, RC_P3_INVALID},
           });
  {
    // The simulated head has the exposure sequencer.
    testing::HostUsbHead head({});
    // The block ends this head's life before the next table sets up its own.
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    test::RunCallsOnCurrent("simulated head",
                            {{"a ring entry NaN", [&] { return SetRingExposureTimes(2, ring); }, RC_P2_INVALID}});
  }
  // The two rows put the bad value in different places, so each argument is shown to be checked
  // for itself.
  RunCalls(test::Product12Head(),
           {
               {"dual exposure infinite", [] { return SetDualExposureTimes(kInfinity, 0.1f); }, RC_P1_INVALID},
               {"dual exposure NaN", [] { return SetDualExposureTimes(0.1f, kNaN); }, RC_P2_INVALID},
           });
  RunCalls({"pid15", {{"ProductID", "15"}}, {}},
           {{"trigger level NaN", [] { return SetTriggerLevel(kNaN); }, RC_P1_INVALID},
            {"trigger level infinite", [] { return SetTriggerLevel(kInfinity); }, RC_P1_INVALID}});
}

TEST(SettingFaults, RefusedCallsStoreNothing) {
  // Some refusals rest on divisibility: 1023 columns do not divide into bins of 2, nor do 64 into
  // bins of 3. The switch to read mode 0 has to succeed before the old crop is tried, since it
  // sets the mode for that row.
  RunCalls(test::TumaUsbHead(),
           {
               {"a vertical flip of 2 keeps the horizontal flip too", [] { return SetImageFlip(1, 2); }, RC_P2_INVALID},
               {"a full image refused keeps the default image area", [] { return SetFullImage(0, 1); }, RC_P1_INVALID,
                [](const DemoCamera &c) { EXPECT_EQ(c.state().FullImageFlag, 1u); }},
               {"an image refused keeps it too", [] { return SetImage(2, 2, 1, 1023, 1, 256); }, RC_P1_INVALID},
               {"an isolated crop whose binning fails moves no edge",
                [] { return SetIsolatedCropMode(1, 64, 64, 1, 3); }, RC_P5_INVALID},
               {"a rotation of -1", [] { return SetImageRotate(-1); }, RC_P1_INVALID},
               {"to FVB", [] { return SetReadMode(0); }, RC_SUCCESS},
               {"an old crop of no rows stays off", [] { return SetCropMode(1, 0, 0); }, RC_P2_INVALID},
           });
  // Frame transfer is switched on before the corner crops. A last row is the start plus the size
  // less 1: 2147483647 + 100 - 1 wraps to -2147483550, which would pass a simple upper limit. The
  // expected code names the size and not the start.
  RunCalls(test::FrameTransferHead(17),
           {
               {"a crop type of -1", [] { return SetIsolatedCropModeType(-1); }, RC_P1_INVALID},
               {"frame transfer", [] { return SetAcquisitionMode(6); }, RC_SUCCESS},
               {"a corner crop whose last row wraps", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, 1, kMax); },
                RC_P2_INVALID},
               {"a corner crop whose last column wraps", [] { return SetIsolatedCropModeEx(1, 100, 200, 1, 1, kMax, 1); },
                RC_P3_INVALID},
           });
}

}  // namespace
}  // namespace qpcam
