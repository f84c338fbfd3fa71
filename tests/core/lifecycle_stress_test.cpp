// Host threads calling exports while another thread shuts the camera down and initialises it again,
// as a user interface polls while a script restarts the camera: one round per family of exports,
// each bounded to about a second. Nothing may crash, and the sanitizer builds must stay silent: no
// export reads or writes what Initialize is building or ShutDown is freeing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "api/simulated_em_head.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

struct Family {
  const char *name;
  std::function<void(int round)> call;
};

const Family kFamilies[] = {
    {"identity and versions",
     [](int) {
       char text[512];
       int32_t number = 0;
       float x = 0, y = 0;
       ::GetHeadModel(text);
       ::GetCameraSerialNumber(&number);
       ::GetVersionInfo(QPCAM_VERSION_DRIVER, text, sizeof text);
       ::GetPixelSize(&x, &y);
     }},
    {"acquisition settings",
     [](int round) {
       float value = 0;
       ::SetHSSpeed(0, round % 2);
       ::GetHSSpeed(0, 0, 0, &value);
       ::SetFullImage(1, 1);
       ::SetImage(1, 1, 1, 32, 1, 16);
       ::SetPreAmpGain(0);
       ::SetVSSpeed(0);
       ::GetReadOutTime(&value);
     }},
    {"frame memory", [](int round) { ::SetSizeOfCircularBufferMegaBytes(round % 2 ? 16 : 32); }},
    {"temperature and host window",
     [](int) {
       int32_t celsius = 0;
       ::GetTemperature(&celsius);
       ::SetMessageWindow(nullptr);
     }},
};

TEST(LifecycleStress, ExportFamiliesAgainstALoopingInitializeAndShutDown) {
  SimulatedEmHead head(EmHeadOptions{5, {}, "SIMhead", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  for (const Family &family : kFamilies) {
    SCOPED_TRACE(family.name);
    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t) {
      hosts.emplace_back([&] {
        // A host polls; back-to-back calls would only starve the restarts of the lock, which is not fair.
        for (int round = 0; !stop.load(); ++round) {
          family.call(round);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    uint32_t last = RC_SUCCESS;
    // Two restarts at least, each with the host threads already running; at most a second more.
    for (int cycle = 0; cycle < 2 || (std::chrono::steady_clock::now() < end && cycle < 50); ++cycle) {
      ::ShutDown();
      last = ::Initialize(head.library().c_str());
    }
    stop = true;
    for (std::thread &t : hosts) t.join();
    EXPECT_EQ(last, RC_SUCCESS) << "the camera comes back after the last restart";
  }
}

}  // namespace
}  // namespace qpcam
