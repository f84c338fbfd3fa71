// The acquired-data filter's exports through the C interface on a demo camera and on the simulated
// USB head while it acquires: their checks in order, the keep value of the parameters, and the
// defaults every Initialize restores.
#include <gtest/gtest.h>

#include <limits>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "datapath/acquired_data_filter.h"

namespace qpcam {
namespace {

using test::DemoCamera;
using testing::AcquiringHead;

// Each ordered comparison with it is false, so a check written as a lone "value < 0" would let it
// through. The refusal table passes it as the sensitivity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares by field rather than by bytes, so padding plays no part. A NaN stored in a float field
// makes the answer false even against a copy of itself.
bool SameParameters(const TFilterParameters &a, const TFilterParameters &b) {
  return a.Width == b.Width && a.Sensitivity == b.Sensitivity && a.Range == b.Range && a.Accept == b.Accept &&
         a.Smooth == b.Smooth && a.Noise == b.Noise;
}

TEST(FilterExports, ModeChecks) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  int32_t mode = -1;
  ASSERT_EQ(GetFilterMode(&mode), RC_SUCCESS);
  EXPECT_EQ(mode, 0) << "Initialize's default";
  EXPECT_EQ(SetFilterMode(3), RC_P1_INVALID);
  EXPECT_EQ(SetFilterMode(-1), RC_P1_INVALID);
  ASSERT_EQ(GetFilterMode(&mode), RC_SUCCESS);
  EXPECT_EQ(mode, 0) << "a refused mode leaves the mode";
  EXPECT_EQ(SetFilterMode(1), RC_SUCCESS);
  ASSERT_EQ(GetFilterMode(&mode), RC_SUCCESS);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(GetFilterMode(nullptr), RC_P1_INVALID);
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  EXPECT_EQ(SetFilterMode(2), RC_ACQUIRING);
  // A value that is no mode, so that a write by the refused read would show.
  mode = -5;
  EXPECT_EQ(GetFilterMode(&mode), RC_ACQUIRING);
  EXPECT_EQ(mode, -5) << "not written while acquiring";
  EXPECT_EQ(GetFilterMode(nullptr), RC_P1_INVALID) << "the null check comes first";
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
  // Still the 1 set before the series: the 2 refused during it was neither stored nor put off
  // until the abort.
  EXPECT_EQ(FilterMode().load(), 1u);
}

TEST(FilterExports, ParameterChecksStoreNothingWhenRefused) {
  AcquiringHead head(16, 8);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // A copy, not a reference, so that the comparisons after the refused calls are against the
  // values from before them.
  const TFilterParameters defaults = FilterParameters();
  EXPECT_TRUE(SameParameters(defaults, TFilterParameters{})) << "Initialize's defaults";
  struct Case {
    const char *name;
    int32_t width;
    float sensitivity;
    int32_t range;
    float accept;
    int32_t smooth, noise;
    uint32_t code;
  } refused[] = {
      {"width 0, the rest valid", 0, 2, 5, 1, 10, 200, RC_P1_INVALID},
      {"width 101", 101, 2, 5, 1, 10, 200, RC_P1_INVALID},
      {"width -1000 is no keep value", -1000, 2, 5, 1, 10, 200, RC_P1_INVALID},
      {"negative sensitivity", 3, -0.5f, 5, 1, 10, 200, RC_P2_INVALID},
      {"sensitivity not a number", 3, kNaN, 5, 1, 10, 200, RC_P2_INVALID},
      {"range 0", 3, 2, 0, 1, 10, 200, RC_P3_INVALID},
      {"range 101", 3, 2, 101, 1, 10, 200, RC_P3_INVALID},
      {"negative accept", 3, 2, 5, -1, 10, 200, RC_P4_INVALID},
      {"smooth 0", 3, 2, 5, 1, 0, 200, RC_P5_INVALID},
      {"negative noise", 3, 2, 5, 1, 10, -1, RC_P6_INVALID},
      {"the first refusal decides", 0, -1, 0, -1, 0, -1, RC_P1_INVALID},
  };
  // Up to the last row a single argument is wrong and the code names its position; in the last row
  // all six are wrong and the first decides. Comparing after each call ties a stray store to its
  // row.
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(::SetFilterParameters(c.width, c.sensitivity, c.range, c.accept, c.smooth, c.noise), c.code);
    EXPECT_TRUE(SameParameters(FilterParameters(), defaults));
  }
  // The second call passes -1000 for all but the width, so 3.5, 9, 0.5, 20 and 0 must survive
  // while the width goes from 7 to 4. The keep value has to be tested before the ranges, since
  // other negative numbers are refused for the sensitivity, accept and noise.
  ASSERT_EQ(::SetFilterParameters(7, 3.5f, 9, 0.5f, 20, 0), RC_SUCCESS);
  ASSERT_EQ(::SetFilterParameters(4, -1000, -1000, -1000, -1000, -1000), RC_SUCCESS);
  const TFilterParameters kept = FilterParameters();
  EXPECT_EQ(kept.Width, 4) << "the width is always stored";
  EXPECT_EQ(kept.Sensitivity, 3.5f);
  EXPECT_EQ(kept.Range, 9);
  EXPECT_EQ(kept.Accept, 0.5f);
  EXPECT_EQ(kept.Smooth, 20);
  EXPECT_EQ(kept.Noise, 0);
  head.StartTriggeredSeries(0, 5);  // acquiring until aborted
  // The values the refused rows were varied from, so the running series is what refuses them.
  EXPECT_EQ(::SetFilterParameters(3, 2, 5, 1, 10, 200), RC_ACQUIRING);
  ASSERT_EQ(AbortAcquisition(), RC_SUCCESS);
}

TEST(FilterExports, InitializeRestoresTheDefaultsForEveryCamera) {
  {
    // The inner scope destroys this camera before the next one is made; mode 2 is then read with
    // no camera open, which shows that the filter settings are shared and not part of a camera's
    // own state.
    DemoCamera camera(test::TumaUsbHead());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetFilterMode(2), RC_SUCCESS);
    ASSERT_EQ(::SetFilterParameters(9, 1, 1, 1, 1, 1), RC_SUCCESS);
  }
  EXPECT_EQ(FilterMode().load(), 2u) << "the settings outlive the camera";
  DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  EXPECT_EQ(FilterMode().load(), 0u);
  EXPECT_TRUE(SameParameters(FilterParameters(), TFilterParameters{}));
}

}  // namespace
}  // namespace qpcam
