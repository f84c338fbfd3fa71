// Random tracks, complex images and the multi-track scan through the C interface: the pair and
// record forms, the merging of adjacent tracks on heads without binned tracks, Tuma complex images
// read as random tracks, and the scan's checks in their order.
#include <gtest/gtest.h>

#include <vector>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "api/host_usb_head.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::DemoHead;
using test::RunCalls;

// Copies the stored tracks into a vector so that one comparison checks their number, order and
// fields together. As the expectations below show, a region lists first column, last row, last
// column, first row, vertical binning and horizontal binning, which differs from the order in the
// callers' lists.
std::vector<TReadoutRegion> Tracks(const DemoCamera &c) {
  return {c.state().RandomTracks.begin(), c.state().RandomTracks.end()};
}

// A Tuma head of no product: not read as a USB head, so it has neither binned nor adjacent tracks.
DemoHead TumaPciHead() { return {"tuma0", {{"ProductID", "0"}}, {}}; }

// The calls build on each other: the last case rewrites the tracks that the accepted record form
// left behind, so moving or dropping that call changes what the binning case works on.
TEST(TrackLists, RandomTracksInPairAndRecordFormOnATumaUsbHead) {
  // Two pairs of first and last row: 10 to 19 is 10 rows high, 20 to 24 only 5. The cases with 0
  // and 257 tracks reuse this list of four values, so the count has to be refused before the list
  // is read that far.
  std::vector<int32_t> ascending = {10, 19, 20, 24};
  std::vector<int32_t> descending = {20, 29, 10, 19};
  // The record form opens with two zeros, followed by six values a track: first row, last row,
  // first column, last column, horizontal and vertical binning. Two tracks therefore take 2 + 2 *
  // 6 = 14 values.
  std::vector<int32_t> records = {0, 0, 10, 19, 5, 500, 2, 1, 30, 39, 5, 500, 2, 1};
  std::vector<int32_t> wideBins = {0, 0, 10, 19, 1, 1024, 65, 1};
  // Only the first column of the second track differs, 6 instead of 5: tracks of one list must
  // share their columns.
  std::vector<int32_t> otherColumns = {0, 0, 10, 19, 5, 500, 2, 1, 30, 39, 6, 500, 2, 1};
  RunCalls(test::TumaUsbHead(),
           {
               {"adjacent tracks of two heights: binned tracks allowed", [&] { return SetRandomTracks(2, ascending.data()); },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  // Pairs carry no columns, so each track spans 1 to 1024 unbinned. Its vertical
                  // binning is its own height, 10 and 5, which makes each track one output row.
                  EXPECT_EQ(Tracks(c), (std::vector<TReadoutRegion>{{1, 19, 1024, 10, 10, 1}, {1, 24, 1024, 20, 5, 1}}));
                  EXPECT_EQ(c.settingsChanged(), 1);
                  EXPECT_EQ(c.controller().acquisitionPrepared, 0);
                }},
               {"not ascending", [&] { return SetRandomTracks(2, descending.data()); }, RC_P2_INVALID},
               {"no tracks", [&] { return SetRandomTracks(0, ascending.data()); }, RC_P1_INVALID},
               {"more tracks than rows", [&] { return SetRandomTracks(257, ascending.data()); }, RC_P1_INVALID},
               {"null list", [] { return SetRandomTracks(2, nullptr); }, RC_P2_INVALID},
               {"record form: columns and binning from the records", [&] { return SetRandomTracks(2, records.data()); },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  // The vertical binning is again the height of 10 rows, although the records give
                  // 1 there; columns 5 to 500 and the horizontal binning of 2 are taken from the
                  // records.
                  EXPECT_EQ(Tracks(c), (std::vector<TReadoutRegion>{{5, 19, 500, 10, 10, 2}, {5, 39, 500, 30, 10, 2}}));
                  EXPECT_EQ(c.state().CustomTrackHBin, 2u);
                }},
               {"record form binned by 65", [&] { return SetRandomTracks(1, wideBins.data()); }, RC_P1_INVALID},
               {"record form with other columns", [&] { return SetRandomTracks(2, otherColumns.data()); },
                RC_P1_INVALID},
               {"binning 3 rewrites the stored tracks", [] { return SetCustomTrackHBin(3); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // 1024 columns hold 341 whole bins of 3, so the last column becomes 341 * 3 =
                  // 1023. The 500 that the records had set does not survive the new binning.
                  EXPECT_EQ(c.state().RandomTracks[0].Right, 1023);
                  EXPECT_EQ(c.state().RandomTracks[1].HBin, 3);
                }},
           });
}

TEST(TrackLists, ATumaHeadsSequencerChecksTheTracksBeforeTheyAreStored) {
  std::vector<int32_t> pairs = {10, 19, 30, 39};
  // Both tracks are 10 rows high, so the refusal is about their touching at rows 19 and 20 and not
  // about unequal heights.
  std::vector<int32_t> adjacent = {10, 19, 20, 29};
  RunCalls(TumaPciHead(),
           {
               {"adjacent tracks on a Tuma head without binned tracks", [&] { return SetRandomTracks(2, adjacent.data()); },
                RC_P2_INVALID},
           });
  // The simulated Tuma head: its sequencer has no random-track block for an external exposure
  // trigger.
  testing::HostUsbHead head({});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetTriggerMode(7), RC_SUCCESS);
  EXPECT_EQ(SetRandomTracks(2, pairs.data()), RC_RANDOM_TRACK_ERROR) << "an external exposure trigger";
  // A refusal by the sequencer must leave no tracks behind in the camera's state.
  EXPECT_TRUE(CameraTable().CameraStates[CurrentCamera()]->RandomTracks.empty());
  // Only the trigger changes before the same pairs are sent again, which ties the earlier refusal
  // to the trigger mode.
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  EXPECT_EQ(SetRandomTracks(2, pairs.data()), RC_SUCCESS) << "internal trigger";
  EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->RandomTracks.size(), 2u);
}

TEST(TrackLists, AdjacentTracksMergeOnAHeadWithoutBinnedTracks) {
  std::vector<int32_t> equal = {10, 19, 20, 29};
  // Heights of 10 and 5 rows have no common vertical binning that would give one row a track, so
  // these cannot become one region.
  std::vector<int32_t> unequal = {10, 19, 20, 24};
  RunCalls(test::PlainHead(),
           {
               {"adjacent tracks of two heights", [&] { return SetRandomTracks(2, unequal.data()); }, RC_P2_INVALID},
               {"adjacent tracks of one height: one region of one row a track",
                [&] { return SetRandomTracks(2, equal.data()); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  // Rows 10 to 29 binned by 10 give 20 / 10 = 2 output rows, one for each track,
                  // though a single region is stored.
                  EXPECT_EQ(Tracks(c), (std::vector<TReadoutRegion>{{1, 29, 1024, 10, 10, 1}}));
                }},
           });
}

TEST(TrackLists, ComplexImagesOnOtherHeadsAndAsRandomTracksOnTumaHeads) {
  // Records of (first row, first column, last row, last column, hbin, vbin).
  std::vector<int32_t> spaced = {1, 1, 10, 100, 1, 1, 12, 1, 21, 100, 1, 2};
  std::vector<int32_t> touching = {1, 1, 10, 100, 1, 1, 11, 1, 20, 100, 1, 1};
  std::vector<int32_t> columns = {1, 1, 10, 100, 1, 1, 12, 2, 20, 100, 1, 1};
  // The last area starts at row 20, clear of the first one's row 10, so its direction is the only
  // thing wrong with it.
  std::vector<int32_t> lastDownwards = {1, 1, 10, 100, 1, 1, 20, 1, 12, 100, 1, 1};
  std::vector<int32_t> many(31 * 6, 0);
  for (int i = 0; i < 31; ++i) {
    // One-row areas at rows 1, 4, up to 91, with two free rows between them and equal columns:
    // nothing but their number can be refused.
    const int32_t area[6] = {1 + 3 * i, 1, 1 + 3 * i, 100, 1, 1};
    std::copy(std::begin(area), std::end(area), many.begin() + 6 * i);
  }
  RunCalls(test::PlainHead(),
           {
               {"31 areas", [&] { return SetComplexImage(31, many.data()); }, RC_P1_INVALID},
               {"areas of other columns", [&] { return SetComplexImage(2, columns.data()); }, RC_P2_INVALID},
               {"no row between the areas", [&] { return SetComplexImage(2, touching.data()); }, RC_P2_INVALID},
               {"a last area that runs downwards", [&] { return SetComplexImage(2, lastDownwards.data()); },
                RC_P2_INVALID},
               {"one row apart", [&] { return SetComplexImage(2, spaced.data()); }, RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(c.state().ComplexImageAreaCount, 2u);
                  EXPECT_EQ(c.state().ComplexImageAreas[1], (TReadoutRegion{1, 21, 100, 12, 2, 1}));
                }},
           });
  // Tuma records: (first row, last row, first column, last column, hbin, vbin).
  std::vector<int32_t> binned = {1, 8, 1, 1024, 1, 4};
  std::vector<int32_t> ragged = {1, 8, 1, 1024, 1, 3};
  RunCalls(test::TumaUsbHead(),
           {
               {"rows not a multiple of the binning", [&] { return SetComplexImage(1, ragged.data()); }, RC_P2_INVALID},
               {"one binned area becomes two random tracks", [&] { return SetComplexImage(1, binned.data()); },
                RC_SUCCESS,
                [](const DemoCamera &c) {
                  EXPECT_EQ(Tracks(c), (std::vector<TReadoutRegion>{{1, 4, 1024, 1, 4, 1}, {1, 8, 1024, 5, 4, 1}}));
                }},
           });
}

TEST(TrackLists, MultiTrackScanChecksInTheirOrder) {
  // The arguments stand in the order of the export's parameters, so an expected RC_P7_INVALID
  // points at the seventh, the gap. The returned callable captures by value because it runs after
  // this lambda's own parameters are gone.
  auto scan = [](int32_t height, int32_t tracks, int32_t left, int32_t right, int32_t hbin, int32_t vbin, int32_t gap,
                 int32_t offset, int32_t skip, int32_t subframes) {
    return [=] { return SetMultiTrackScan(height, tracks, left, right, hbin, vbin, gap, offset, skip, subframes); };
  };
  RunCalls(test::TumaUsbHead(), {{"without the scan's sequence", scan(4, 3, 1, 1024, 1, 4, 2, 10, 0, 1), RC_NOT_SUPPORTED}});
  // Three tracks of 4 rows with two gaps of 2 cover 16 rows: offset 240 ends at 256, the top, and
  // 241 is one row too far. The 2^30 tracks of 2 rows make 2^31, which is negative as a signed
  // 32-bit number and would slip under a plain upper limit.
  RunCalls(test::Product12Head(),
           {
               {"track height 0", scan(0, 3, 1, 1024, 1, 1, 2, 10, 0, 1), RC_P1_INVALID},
               {"2^30 tracks of 2 rows (wraps in 32 bits)", scan(2, 1 << 30, 1, 1024, 1, 2, 0, 0, 0, 1), RC_P2_INVALID},
               {"first column 0", scan(4, 3, 0, 1024, 1, 4, 2, 10, 0, 1), RC_P3_INVALID},
               {"narrower than the minimum length", scan(4, 3, 1, 2, 1, 4, 2, 10, 0, 1), RC_P4_INVALID},
               {"width not whole bins", scan(4, 3, 1, 1024, 3, 4, 2, 10, 0, 1), RC_P5_INVALID},
               {"binned columns with another vertical binning", scan(4, 3, 1, 1024, 2, 2, 2, 10, 0, 1), RC_P6_INVALID},
               {"height not whole vertical bins", scan(10, 3, 1, 1024, 1, 3, 2, 10, 0, 1), RC_P6_INVALID},
               {"gap -1", scan(9, 3, 1, 1024, 1, 3, -1, 10, 0, 1), RC_P7_INVALID},
               {"offset past the top", scan(4, 3, 1, 1024, 1, 4, 2, 241, 0, 1), RC_P8_INVALID},
               {"offset up to the top", scan(4, 3, 1, 1024, 1, 4, 2, 240, 0, 1), RC_SUCCESS},
               {"a second sub-frame past the top", scan(4, 3, 1, 1024, 1, 4, 2, 10, 231, 2), RC_P9_INVALID},
               {"no sub-frame", scan(4, 3, 1, 1024, 1, 4, 2, 10, 0, 0), RC_P10_INVALID},
               {"one sub-frame never checks its skip", scan(4, 3, 1, 1024, 1, 4, 2, 10, -5, 1), RC_SUCCESS,
                [](const DemoCamera &c) {
                  const uint32_t *s = c.state().MultiTrackScan;
                  // The stored order is not the argument order: the track count comes first, and
                  // the columns follow the skip. The unchecked skip of -5 is kept as its unsigned
                  // bit pattern.
                  EXPECT_EQ(std::vector<uint32_t>(s, s + 10),
                            (std::vector<uint32_t>{3, 4, 4, 2, 10, static_cast<uint32_t>(-5), 1, 1024, 1, 1}));
                }},
           });
}

// During an acquisition complex areas refuse, after the count is checked.
TEST(ComplexImage, DuringAnAcquisitionAfterTheCount) {
  // The same areas are accepted on an idle head in the test above, so only the running acquisition
  // can refuse them here.
  std::vector<int32_t> spaced = {1, 1, 10, 100, 1, 1, 12, 1, 21, 100, 1, 2};
  testing::RunCallsDuringAnAcquisition({
      {"two areas", [&] { return SetComplexImage(2, spaced.data()); }, RC_ACQUIRING},
      {"no area", [&] { return SetComplexImage(0, spaced.data()); }, RC_P1_INVALID},
  });
}

}  // namespace
}  // namespace qpcam
