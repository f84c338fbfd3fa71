// GetCapabilities' bits that follow the controller's combined finish and the head's count
// converter, on demo cameras that the C interface initialised.
#include <gtest/gtest.h>

#include <cstring>

#include "api/setting_fixture.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

constexpr uint32_t kCropSetFunction = 0x400;
constexpr uint32_t kCountConvertFeature = 0x40000;

// The combined finish: the products whose FPGA finishes a cropped read-out, or a master file with
// every finishing sequence. Count conversion: a head whose record allows it ("Fortify").
TEST(CapabilityBits, CropModeFollowsTheCombinedFinishAndCountConversionTheConverter) {
  struct Case {
    test::DemoHead head;
    bool crop, countConvert;
  };
  const Case cases[] = {
      {{"neither", {{"ProductID", "17"}}, {}, "SIMhead_697"}, false, false},
      {{"combined finish", {{"ProductID", "5"}}, {}}, true, false},
      {{"finishing sequences", {{"ProductID", "17"}}, {{"HellMaster", "master_ext.TXT"}}, "SIMhead_697"}, true, false},
      {{"converter available", {{"ProductID", "17"}}, {{"HellMaster", "master_ext.TXT"}, {"Fortify", "1"}},
        "SIMhead_697"},
       true, true},
      {{"converter available, no finish", {{"ProductID", "17"}}, {{"Fortify", "1"}}, "SIMhead_697"}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head.name);
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    EXPECT_EQ((caps.SetFunctions & kCropSetFunction) != 0, c.crop);
    EXPECT_EQ((caps.Features & kCountConvertFeature) != 0, c.countConvert);
  }
}

}  // namespace
}  // namespace qpcam
