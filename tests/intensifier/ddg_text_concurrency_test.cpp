// A text read on one thread while another thread changes the gate and prepares the camera, on a
// simulated ProductID 15 head: each text is one consistent set of settings (run under TSan too).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/host_usb_head.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

std::string Shown(uint32_t mode) {
  std::string buffer(4096, '\x7f');
  EXPECT_EQ(kvsys_WriteDDGCommands(buffer.data(), uint32_t(buffer.size()), mode), RC_SUCCESS);
  return buffer.c_str();
}

// A text read on one thread while another prepares the camera: one consistent text each time.
TEST(DelayGeneratorConcurrency, ATextReadDuringAPreparationIsWhole) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{15, "", {}, "", "[USBDravo]\nDDGType = 1\n"});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  std::thread preparer([&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(SetDDGGateTime(1000000 * (i % 2 + 1), 1000000 * (i % 2 + 1)), RC_SUCCESS);
      kvsys_PrepareDravo(nullptr, nullptr, 0);
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // the API lock is not fair
    const std::string text = Shown(2);
    const bool one = text.find("AD 1u;AW 1u;") != std::string::npos;
    const bool two = text.find("AD 2u;AW 2u;") != std::string::npos;
    const bool start = text.find("AD 0s;AW 0s;") != std::string::npos;
    EXPECT_EQ(int(one) + int(two) + int(start), 1) << text;
  }
  preparer.join();
}

}  // namespace
}  // namespace qpcam
