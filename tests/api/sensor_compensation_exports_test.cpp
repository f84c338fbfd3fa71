// The sensor compensation exports beside ShutDown on another host thread: they hold the API lock,
// so none of them works on a controller that ShutDown is freeing (the sanitizer builds check it);
// each answers success or "not initialised".
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/readout_fixture.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

TEST(SensorCompensationExports, CallsBesideShutDownSeeAWholeCameraOrNone) {
  test::DemoCamera camera(test::Head("compensation22", 22));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(camera.type().CameraTypeCode, 22u);
  const std::string file = platform::TempFolder() + "shutdown_sets.txt";
  std::atomic<int> calls{0}, unexpected{0};
  std::atomic<bool> gone{false};
  std::thread host([&] {
    float coeffs[128];
    while (!gone) {
      const uint32_t results[4] = {SensorCompensation_GetCoefficients(-75, 0, 0, 0, 0, coeffs),
                                   SensorCompensation_SetCoefficients(-75, 0, 0, 0, 0, coeffs),
                                   SensorCompensation_ReadFromEEPROM(), SensorCompensation_SaveToFile(file.c_str())};
      for (uint32_t r : results) {
        if (r == RC_NOT_INITIALIZED) gone = true;
        else if (r != RC_SUCCESS) ++unexpected;
      }
      ++calls;
    }
  });
  while (calls.load() < 1) std::this_thread::yield();
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
  host.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(SensorCompensation_ReadFromEEPROM(), RC_NOT_INITIALIZED);
}

}  // namespace
}  // namespace qpcam
