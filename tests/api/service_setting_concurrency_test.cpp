// The service and counting setters on one host thread while another prepares acquisitions: the
// sanitizer build checks that the preparation never reads the state record, the converter or the
// counting object while a setter writes them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/readout_fixture.h"

namespace qpcam {
namespace {

TEST(ServiceSettingConcurrency, SettersBesidePreparations) {
  test::DemoCamera camera(test::Head("svcthreads", 17));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);  // a series, in which counting is permitted
  std::atomic<bool> stop{false};
  std::atomic<int> preparations{0};
  std::thread preparer([&] {
    while (!stop) {
      PrepareAcquisition();
      ++preparations;
    }
  });
  while (preparations.load() < 1) std::this_thread::yield();
  int failed = 0;
  const float five[5] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 40; ++i) {
    const uint32_t thresholds[4] = {static_cast<uint32_t>(10 + i), 200, 300, 400};
    failed += SetPhotonCounting(i % 2) != RC_SUCCESS;
    failed += SetPhotonCountingDivisions(1 + i % 3, thresholds) != RC_SUCCESS;
    failed += SetPhotonCountingThreshold(5 + i, 500) != RC_SUCCESS;
    failed += kvsys_SetSensitivities(1.0f + static_cast<float>(i), i % 8, i % 3, i % 2) != RC_SUCCESS;
    failed += kvsys_SetEMCalculationMode(1) != RC_SUCCESS;
    failed += kvsys_SetEMCoefficients(five, 5) != RC_SUCCESS;
    failed += kvsys_SetDummyPixels(8, 8, 0, static_cast<uint32_t>(i % 2)) != RC_SUCCESS;
    failed += kvsys_SetEnableAutoHighCapacityGain(static_cast<uint32_t>(i % 2)) != RC_SUCCESS;
    failed += SetHorizontalSpeed(0) != RC_SUCCESS;
  }
  const int seen = preparations.load();
  while (preparations.load() < seen + 2) std::this_thread::yield();
  stop = true;
  preparer.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace qpcam
