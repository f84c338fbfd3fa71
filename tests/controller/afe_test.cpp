// The analogue front ends: the bit-reversed register words, the range checks, the caches that skip
// an unchanged value but never a value the chip refused, and the start-up sequences as the
// simulated head's front end holds them.
#include "controller/afe.h"

#include <gtest/gtest.h>

#include <vector>

#include "controller/analog_head_fixture.h"
#include "controller/micro_i2c.h"

namespace qpcam {
namespace {

using testing::AnalogHead;

// The blocks a front end sends, and a bus that refuses the next n of them.
class RecordingBus : public TI2CInterface {
 public:
  RecordingBus() : TI2CInterface(nullptr) {}
  uint32_t Write(uint8_t, uint8_t, uint8_t) override { return RC_SUCCESS; }
  uint32_t Read(uint8_t, uint8_t, uint8_t *) override { return RC_SUCCESS; }
  uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) override {
    if (refuseAfter > 0) {
      --refuseAfter;
    } else if (refuse > 0) {
      --refuse;
      return RC_I2C_TRANSFER_ERROR;
    }
    blocks.emplace_back(buffer, buffer + length);
    devices.push_back(device);
    return RC_SUCCESS;
  }
  uint32_t BurstRead(uint8_t, uint32_t, uint8_t *) override { return RC_SUCCESS; }
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> devices;
  int refuseAfter = 0;  // transfers that go through before the refused ones
  int refuse = 0;
};

TEST(AFE, RegisterWordIsTheValueAndRegisterBitReversed) {
  RecordingBus bus;
  AFEPuvo285 puvo(&bus);
  AFEVimbo vimbo(&bus);
  EXPECT_EQ(puvo.WriteRegister(1, 124), RC_SUCCESS);
  EXPECT_EQ(vimbo.WriteRegister(1, 124), RC_SUCCESS);
  EXPECT_EQ(puvo.WriteRegister(0, 2048), RC_P2_INVALID);
  ASSERT_EQ(bus.blocks.size(), 2u);
  EXPECT_EQ(bus.blocks[0], (std::vector<uint8_t>{200, 65, 240}));
  EXPECT_EQ(bus.blocks[1], (std::vector<uint8_t>{210, 65, 240}));
  EXPECT_EQ(bus.devices[0], 112);
  // 2047 x 32 + 7 x 2 = 0xFFEE, reversed.
  EXPECT_EQ(AFERegisterWord(7, 2047), 0x77FF);
}

TEST(AFE, SettersCheckTheirRangeAndSkipTheValueTheChipHolds) {
  struct Case {
    const char *name;
    uint32_t (*set)(AFEPuvo285 &, uint32_t);
    uint32_t limit;
    size_t writes;  // blocks of one setting
  };
  const Case cases[] = {
      {"gain", [](AFEPuvo285 &a, uint32_t v) { return a.SetGain(v); }, 1023, 1},
      {"channel gains", [](AFEPuvo285 &a, uint32_t v) { return a.SetChannelGains(v); }, 63, 4},
      {"clamp level", [](AFEPuvo285 &a, uint32_t v) { return a.SetClampLevel(v); }, 255, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBus bus;
    AFEPuvo285 afe(&bus);
    EXPECT_EQ(c.set(afe, c.limit + 1), RC_P1_INVALID);
    EXPECT_TRUE(bus.blocks.empty());
    EXPECT_EQ(c.set(afe, 20), RC_SUCCESS);
    EXPECT_EQ(c.set(afe, 20), RC_SUCCESS);
    EXPECT_EQ(bus.blocks.size(), c.writes) << "the same value twice writes once";
    // A write the chip refused leaves the cache as it was: the same value is sent again.
    bus.refuse = 1;
    EXPECT_EQ(c.set(afe, 21), RC_I2C_TRANSFER_ERROR);
    EXPECT_EQ(c.set(afe, 21), RC_SUCCESS);
    EXPECT_EQ(bus.blocks.size(), 2 * c.writes);
  }
  RecordingBus bus;
  AFEVimbo vimbo(&bus);
  EXPECT_EQ(vimbo.SetChannelGains(64), RC_P1_INVALID);
  EXPECT_EQ(vimbo.cachedChannelGain(), 64u);
  bus.refuse = 1;
  EXPECT_EQ(vimbo.SetChannelGains(20), RC_I2C_TRANSFER_ERROR);
  EXPECT_EQ(vimbo.SetChannelGains(20), RC_SUCCESS) << "refused channel gains are sent again";
  EXPECT_EQ(bus.blocks.size(), 4u);
}

TEST(AFE, StartUpSequencesReachTheHeadsFrontEnd) {
  struct Case {
    const char *name;
    uint32_t frontEnd;
    int32_t expected[8];
  };
  const Case cases[] = {{"ProductID 7", 0, {128, 124, 125, 8, 31, 31, 31, 31}},
                        {"ProductID 14", 1, {128, 77, 255, 0, 31, 31, 31, 31}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.frontEnd == 0 ? 7 : 14);
    uint32_t status = 0;
    if (c.frontEnd == 0) {
      head.micro().SetAFE(std::make_unique<AFEPuvo285>(head.micro().microI2C()));
      status = head.micro().afe()->Initialise();
    } else {
      status = head.micro().vimboAFE().Initialise();
    }
    EXPECT_EQ(status, RC_SUCCESS);
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(head.FrontEnd(c.frontEnd, r), c.expected[r]) << r;
  }
}

TEST(AFE, VimboStartUpTakesItsValuesOnlyOnceWritten) {
  // The chip refuses the gain: the cache keeps its start value, so the next start-up writes it.
  RecordingBus bus;
  AFEVimbo vimbo(&bus);
  bus.refuseAfter = 1;
  bus.refuse = 1;
  EXPECT_EQ(vimbo.Initialise(), RC_I2C_TRANSFER_ERROR);
  EXPECT_EQ(vimbo.cachedGain(), 1024u);
  bus.blocks.clear();
  EXPECT_EQ(vimbo.Initialise(), RC_SUCCESS);
  const uint16_t gainWord = AFERegisterWord(1, 77);
  ASSERT_GE(bus.blocks.size(), 2u);
  EXPECT_EQ(bus.blocks[1], (std::vector<uint8_t>{210, uint8_t(gainWord >> 8), uint8_t(gainWord & 0xFF)}));
  EXPECT_EQ(vimbo.cachedGain(), 77u);
  EXPECT_EQ(vimbo.cachedClampLevel(), 255u);
  bus.blocks.clear();
  EXPECT_EQ(vimbo.Initialise(), RC_SUCCESS);
  EXPECT_EQ(bus.blocks.size(), 2u) << "only control and mode once gain, clamp and channel gains are held";
}

}  // namespace
}  // namespace qpcam
