// The raw device access service exports through the C interface on simulated heads initialised as
// shipped: each call's code and what the head's devices received.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/simulated_em_head.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;
using Bytes = std::vector<uint8_t>;

// The FPGA writes since the last call that reach the Camera Link registers.
std::vector<Bytes> CameraLinkWrites() {
  std::vector<Bytes> link;
  for (const Bytes &w : SimulatedEmHead::TakeWrites())
    if (w[0] >= 188 && w[0] <= 192) link.push_back(w);
  return link;
}

TEST(CameraLinkSettings, TheArgumentsAreCheckedInOrderAndTheRegistersWrittenInOrder) {
  struct Case {
    const char *name;
    uint32_t mode, setting;
    int32_t count;
    int32_t failRegister;  // an FPGA register whose writes fail (-1: none)
    uint32_t result;
    std::vector<Bytes> writes;
  };
  const Case cases[] = {
      {"the largest of each", 3, 255, 4096, -1, RC_SUCCESS, {{188, 3}, {189, 255}, {191, 255, 15}}},
      {"a count of 0 sends 0xFFFF", 0, 0, 0, -1, RC_SUCCESS, {{188, 0}, {189, 0}, {191, 255, 255}}},
      {"one pixel", 1, 16, 1, -1, RC_SUCCESS, {{188, 1}, {189, 16}, {191, 0, 0}}},
      {"mode 4", 4, 0, 1, -1, RC_P1_INVALID, {}},
      {"mode before setting", 4, 256, 1, -1, RC_P1_INVALID, {}},
      {"setting 256", 0, 256, 1, -1, RC_P2_INVALID, {}},
      {"a negative count", 0, 0, -1, -1, RC_P3_INVALID, {}},
      {"count 4097", 0, 0, 4097, -1, RC_P3_INVALID, {}},
      {"the mode's write fails: nothing after it", 2, 7, 100, 188, RC_I2C_TRANSFER_ERROR, {}},
      {"the setting's write fails: the mode stays written", 2, 7, 100, 189, RC_I2C_TRANSFER_ERROR, {{188, 2}}},
      {"the count's write fails", 2, 7, 100, 191, RC_I2C_TRANSFER_ERROR, {{188, 2}, {189, 7}}},
  };
  SimulatedEmHead head(EmHeadOptions{17});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CameraLinkWrites();
    SimulatedEmHead::Set("FailRegister", c.failRegister);
    EXPECT_EQ(kvsys_SetCameraLinkSettings(c.mode, c.setting, c.count), c.result);
    SimulatedEmHead::Set("FailRegister", -1);
    EXPECT_EQ(CameraLinkWrites(), c.writes);
  }
  // The interface holds what the last complete call sent; the failed ones left their first writes.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkMode"), 2);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkSetting"), 7);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkCount"), 1);
}

TEST(CameraLinkSettings, OnlyAnIdleCameraOfTypeSeventeenTakesThem) {
  EXPECT_EQ(kvsys_SetCameraLinkSettings(0, 0, 1), RC_NOT_INITIALIZED);
  for (uint32_t product : {5u, 18u, 26u}) {
    SCOPED_TRACE(product);
    SimulatedEmHead head(EmHeadOptions{product});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    CameraLinkWrites();
    const bool type17 = product == 18;
    EXPECT_EQ(kvsys_SetCameraLinkSettings(9, 0, 1), type17 ? RC_P1_INVALID : RC_NOT_SUPPORTED);
    EXPECT_EQ(kvsys_SetCameraLinkSettings(1, 2, 3), type17 ? RC_SUCCESS : RC_NOT_SUPPORTED);
    const std::vector<Bytes> expected = type17 ? std::vector<Bytes>{{188, 1}, {189, 2}, {191, 2, 0}} : std::vector<Bytes>{};
    EXPECT_EQ(CameraLinkWrites(), expected);
  }
}

}  // namespace
}  // namespace qpcam
