// Setters on one host thread while another asks for the acquisition timings: every query sees
// whole settings (the sanitizer build checks that nothing is read while it is written).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/setting_fixture.h"

namespace qpcam {
namespace {

TEST(SettingConcurrency, SettersBesideTimingQueries) {
  test::DemoCamera camera(test::TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> queries{0}, failedQueries{0}, failedSetters{0};
  std::thread reader([&] {
    while (!stop) {
      float e = 0, a = 0, k = 0;
      if (GetAcquisitionTimings(&e, &a, &k) != RC_SUCCESS || !(e >= 0.0f) || !(k >= 0.0f)) ++failedQueries;
      ++queries;
    }
  });
  // The setters start once the reader is querying (a count, not a time).
  while (queries.load() < 1) std::this_thread::yield();
  for (int i = 0; i < 60; ++i) {
    const bool ok = SetExposureTime(0.001f * static_cast<float>(i + 1)) == RC_SUCCESS &&
                    SetKineticCycleTime(0.01f * static_cast<float>(i % 7)) == RC_SUCCESS &&
                    SetAcquisitionMode(i % 2 == 0 ? 3 : 1) == RC_SUCCESS && SetNumberKinetics(1 + i % 5) == RC_SUCCESS &&
                    SetReadMode(i % 3 == 0 ? 0 : 4) == RC_SUCCESS &&
                    SetImage(1 + i % 2, 1, 1, 1024, 1, 256) == RC_SUCCESS && SetFVBHBin(1 + i % 4) == RC_SUCCESS &&
                    SetFastKinetics(10 + i % 5, 1, 0.001f, 4, 1, 1) == RC_SUCCESS;
    if (!ok) ++failedSetters;
  }
  // The reader's queries beside the last setters finish before it stops.
  const int seen = queries.load();
  while (queries.load() < seen + 2) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(failedSetters.load(), 0);
  EXPECT_EQ(failedQueries.load(), 0);
}

}  // namespace
}  // namespace qpcam
