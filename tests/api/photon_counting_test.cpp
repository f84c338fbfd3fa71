// The photon counting exports through the C interface on demo heads of several products: the
// checks in order, what the camera's counting object then holds, and which calls mark the settings
// or the prepared acquisition.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "api/host_acquisition.h"
#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "transport/usb_sim_fixture.h"
#include "datapath/photon_counting.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using Writes = std::vector<std::vector<uint8_t>>;

const TPhotonCounting &Counting() { return *test::State().PhotonCounting; }

// Thresholds then divisions as the object holds them.
void ExpectCounting(uint32_t divisions, std::vector<uint32_t> thresholds) {
  EXPECT_EQ(Counting().divisions, divisions);
  thresholds.resize(4, 0);
  EXPECT_EQ(std::vector<uint32_t>(Counting().thresholds, Counting().thresholds + 4), thresholds);
}

TEST(PhotonCounting, TheThresholdPairIsCheckedInOrder) {
  test::RunCalls(test::Head("pc26", 26),
                 {
                     {"min 0", [] { return SetPhotonCountingThreshold(0, 100); }, RC_P1_INVALID},
                     {"min above 65535", [] { return SetPhotonCountingThreshold(65536, 70000); }, RC_P1_INVALID},
                     {"max 0 before the order", [] { return SetPhotonCountingThreshold(5, 0); }, RC_P2_INVALID},
                     {"min above max", [] { return SetPhotonCountingThreshold(200, 100); }, RC_P2_INVALID},
                     {"max 65536", [] { return SetPhotonCountingThreshold(1, 65536); }, RC_P2_INVALID},
                     {"an equal pair", [] { return SetPhotonCountingThreshold(100, 100); }, RC_SUCCESS,
                      [](const DemoCamera &) { ExpectCounting(1, {100, 100}); }},
                     {"the widest pair", [] { return SetPhotonCountingThreshold(1, 65535); }, RC_SUCCESS,
                      [](const DemoCamera &) { ExpectCounting(1, {1, 65535}); }},
                 });
}

TEST(PhotonCounting, DivisionsNeedAProductThatCountsIntoSeveral) {
  struct Case {
    int product;
    uint32_t count;
    std::vector<uint32_t> thresholds;
    uint32_t code;
  };
  const Case cases[] = {
      {26, 2, {10, 20, 30}, RC_P1_INVALID},  // its object holds three, its head takes one
      {17, 2, {10, 20, 30}, RC_SUCCESS},
      {18, 3, {10, 20, 30, 30}, RC_SUCCESS},
      {17, 3, {10, 20, 20, 30}, RC_P2_INVALID},
      {17, 3, {10, 20, 30, 29}, RC_P2_INVALID},
      {17, 3, {10, 20, 30, 65536}, RC_P2_INVALID},
      {17, 1, {0, 30}, RC_P2_INVALID},
      {17, 0, {10, 20}, RC_P1_INVALID},
      {17, 4, {10, 20, 30, 40}, RC_P1_INVALID},
      {5, 1, {7, 9}, RC_SUCCESS},
      {5, 2, {7, 9, 11}, RC_P1_INVALID},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << "ProductID " << k.product << ", " << k.count << " divisions");
    testing::HostUsbHead head({.productId = static_cast<uint32_t>(k.product)});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.SetSingleImage();
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();  // takes the changes
    const uint32_t before[4] = {Counting().thresholds[0], Counting().thresholds[1], Counting().thresholds[2],
                                Counting().thresholds[3]};
    EXPECT_EQ(SetPhotonCountingDivisions(k.count, k.thresholds.data()), k.code);
    EXPECT_EQ(test::Changed(), 0) << "the divisions are not settings of the timing program";
    if (k.code == RC_SUCCESS) {
      ExpectCounting(k.count, k.thresholds);
      EXPECT_EQ(test::Controller().acquisitionPrepared, 0) << "a kept preparation would not apply them";
    } else {
      ExpectCounting(1, {before[0], before[1], before[2], before[3]});
      EXPECT_EQ(test::Controller().acquisitionPrepared, 1);
    }
    uint32_t number = 0;
    EXPECT_EQ(GetNumberPhotonCountingDivisions(&number), RC_SUCCESS);
    EXPECT_EQ(number, k.product == 17 || k.product == 18 ? 3u : 1u);
  }
}

// The head's counting registers, as the preparations write them (the read-backs left out).
Writes CountingWrites() {
  static const std::set<uint8_t> kRegisters = {102, 103, 104, 105, 106};
  Writes out;
  for (auto &w : testing::SimControl::Get().FpgaWrites())
    if (w.size() > 1 && kRegisters.count(w[0])) out.push_back(w);
  EXPECT_EQ(testing::SimControl::Get().set(0, "ClearFpgaWrites", 1), 0);
  return out;
}

// A single scan forbids counting, so the switch reaches the head as "off"; what matters here is
// which preparations write at all.
TEST(PhotonCounting, TheStoredValuesReachTheHeadAtTheNextPreparation) {
  testing::HostUsbHead head({.productId = 17, .headKeys = {{"Fortify", "1"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  head.SetSingleImage();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  EXPECT_FALSE(CountingWrites().empty()) << "the first preparation writes the defaults";
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_TRUE(CountingWrites().empty());

  const uint32_t three[3] = {10, 20, 30};
  EXPECT_EQ(SetPhotonCountingDivisions(2, three), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  const Writes divisions = CountingWrites();
  ASSERT_GE(divisions.size(), 4u) << "a kept single-scan preparation must not hide new thresholds";
  EXPECT_EQ(divisions[0], (std::vector<uint8_t>{102, 10, 0}));
  EXPECT_EQ(divisions[1], (std::vector<uint8_t>{103, 20, 0}));
  EXPECT_EQ(divisions[2], (std::vector<uint8_t>{104, 30, 0}));
  EXPECT_EQ(SetPhotonCountingDivisions(2, three), RC_SUCCESS);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_TRUE(CountingWrites().empty()) << "the same thresholds again";

  // The switch marks the settings each time, the object only when it changes.
  ASSERT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), 0) << "the preparation took them";
  EXPECT_EQ(SetPhotonCounting(1), RC_SUCCESS);
  EXPECT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), 1);
  EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->PhotonCounting->on, 1);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_FALSE(CountingWrites().empty()) << "switched on";
  EXPECT_EQ(SetPhotonCounting(5), RC_SUCCESS);
  EXPECT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), 1);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_TRUE(CountingWrites().empty()) << "on again is no change";

  EXPECT_EQ(SetPhotonCountingDivisions(1, nullptr), RC_P2_INVALID);
  EXPECT_EQ(GetNumberPhotonCountingDivisions(nullptr), RC_P1_INVALID);
}

TEST(PhotonCounting, TheLeadingChecksComeInEachExportsOrder) {
  uint32_t number = 9;
  const uint32_t pair[2] = {1, 2};
  EXPECT_EQ(SetPhotonCounting(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetPhotonCountingThreshold(0, 0), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetPhotonCountingDivisions(0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetNumberPhotonCountingDivisions(&number), RC_NOT_INITIALIZED);
  // During an acquisition of a head that counts on the head (ProductID 17), and of one that does not.
  testing::RunCallsDuringAnAcquisition(
      {{"switch", [] { return SetPhotonCounting(1); }, RC_ACQUIRING},
       {"threshold", [] { return SetPhotonCountingThreshold(0, 0); }, RC_ACQUIRING},
       {"divisions", [] { return SetPhotonCountingDivisions(9, nullptr); }, RC_ACQUIRING},
       {"the count reads on", [&] { return number = 0, GetNumberPhotonCountingDivisions(&number); }, RC_SUCCESS}},
      {17});
  EXPECT_EQ(number, 3u);
  test::RunCallsOnAFailedCamera({{"switch", [] { return SetPhotonCounting(1); }, RC_CAMERA_ERROR_STATE},
                                 {"count", [&] { return GetNumberPhotonCountingDivisions(&number); },
                                  RC_CAMERA_ERROR_STATE}});
  // A head outside the on-head counting family (a simulated InGaAs head, whose master file says so
  // by its name) does not count: its refusal comes before the acquisition check for the
  // thresholds, after it for the switch.
  testing::HostUsbHeadOptions ingaas;
  ingaas.headKeys = {{"HellMaster", "master_ingaas.TXT"}};
  ingaas.systemKeys = {{"TryDir", "1"}};
  ingaas.configFiles = {{"master_ingaas.TXT", blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/master.TXT")}};
  testing::RunCallsDuringAnAcquisition(
      {{"switch", [] { return SetPhotonCounting(1); }, RC_ACQUIRING},
       {"threshold", [] { return SetPhotonCountingThreshold(0, 0); }, RC_NOT_SUPPORTED},
       {"divisions", [&] { return SetPhotonCountingDivisions(1, pair); }, RC_NOT_SUPPORTED},
       {"an InGaAs head", [] { return CameraTable().CameraTypeRecords[CurrentCamera()]->CameraTypeCode == 18 ? RC_SUCCESS : RC_ERROR; },
        RC_SUCCESS}},
      ingaas);
  // A plain head outside the Tuma family, idle.
  DemoCamera plain(test::PlainHead());
  ASSERT_EQ(plain.result(), RC_SUCCESS);
  EXPECT_EQ(SetPhotonCounting(1), RC_NOT_SUPPORTED);
  EXPECT_EQ(GetNumberPhotonCountingDivisions(&number), RC_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qpcam
