// A stepped series on the simulated ProductID 15 head, set up with the gate-step and
// integrate-on-chip exports as a host would: the preparation puts the IOC trigger in force, and
// the head's delay generator gets each next image's lines while the series runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/host_acquisition.h"

namespace qpcam {
namespace {

using testing::SimControl;

testing::HostUsbHeadOptions CommandTextHead() {
  return testing::HostUsbHeadOptions{15, "", {}, "", "[USBDravo]\nDDGType = 1\n"};
}

std::vector<std::string> LinesSince(size_t first) {
  std::vector<std::string> lines;
  const auto all = SimControl::Get().DdgLines(0);
  for (size_t i = first; i < all.size(); ++i) lines.push_back(all[i].first);
  return lines;
}

TEST(GateStepSeries, TheHeadGetsEachNextImagesLinesDuringTheSeries) {
  testing::AcquiringHead head(16, 8, CommandTextHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const int32_t camera = static_cast<int32_t>(CurrentCamera());
  constexpr int32_t kImages = 4;
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateStep(1000000), RC_SUCCESS);  // 1 us per image
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(kImages), RC_SUCCESS);
  EXPECT_EQ(kvsys_IsDDGUpdateRequired(camera), 0u) << "nothing is in force before the preparation";
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  uint32_t trigger = 9;
  ASSERT_EQ(GetDDGIOCTrigger(&trigger), RC_SUCCESS);
  EXPECT_EQ(trigger, 1u) << "the preparation put the IOC trigger in force";
  EXPECT_EQ(kvsys_IsDDGUpdateRequired(camera), 1u);

  const size_t before = SimControl::Get().DdgLines(0).size();
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
  const size_t started = SimControl::Get().DdgLines(0).size();
  for (int32_t n = 1; n < kImages; ++n) {
    SCOPED_TRACE("image " + std::to_string(n));
    head.FireUntil(n);
    // The event thread sends image n + 1's delay (n us) before the next trigger comes.
    const std::string expected = "AD " + std::to_string(n) + "u;IN ;AW 0s;IN \r";
    ASSERT_TRUE(testing::WaitFor([&] {
      const auto lines = LinesSince(started);
      return lines.size() == size_t(n) && lines.back() == expected;
    })) << ::testing::PrintToString(LinesSince(before));
  }
  head.FireUntil(kImages);
  ASSERT_TRUE(testing::WaitForIdle()) << head.log();
  // One line per image after the first, each sent between two images; nothing more.
  EXPECT_EQ(LinesSince(started), (std::vector<std::string>{"AD 1u;IN ;AW 0s;IN \r", "AD 2u;IN ;AW 0s;IN \r",
                                                           "AD 3u;IN ;AW 0s;IN \r"}));
  EXPECT_EQ(testing::AcquiredImages(), kImages);
}

}  // namespace
}  // namespace qpcam
