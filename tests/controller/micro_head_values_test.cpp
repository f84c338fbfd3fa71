// What the head description hands the controller through its head-controller view: the analogue
// calibration tables by product, the temperature values, and the pre-amp gain pairs that the
// controller's own tables give.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "controller/answering_card.h"
#include "controller/micro_head_controller.h"
#include "head/head_controller.h"
#include "head/pre_amp_gain_pairs.h"

namespace qpcam {
namespace {

// Each source table is filled with a run of consecutive numbers, so a value found in the
// controller shows which table and which index it came from. The controller is new for each
// ProductID, so an expected 0 means that product's tables were left unfilled, not overwritten.
TEST(MicroHeadValues, AnalogueCalibrationTablesByProduct) {
  struct Case {
    uint32_t productId;
    bool dividers;  // the standard dividers are the head's
    bool extended;  // 16 CDS words, 64 dividers and the offset tables
  };
  // The two flags vary independently: 22 takes the extended tables but not the 16 standard
  // dividers, while 13 and 14 take those dividers without the extended set.
  const Case cases[] = {{5, false, false}, {13, true, false}, {14, true, false}, {21, true, true}, {22, false, true},
                        {17, true, true}};
  uint8_t control[16], offsets[16], binned[16];
  uint16_t samples[16], dividers[64];
  int16_t tables[4][64];
  std::iota(control, control + 16, 1);
  std::iota(offsets, offsets + 16, 20);
  std::iota(binned, binned + 16, 40);
  std::iota(samples, samples + 16, 100);
  std::iota(dividers, dividers + 64, 200);
  // Table t starts at -1000 * (t + 1) and rises by one, so the four signed tables never share a
  // value: they start at -1000, -2000, -3000 and -4000.
  for (int t = 0; t < 4; ++t) std::iota(tables[t], tables[t] + 64, static_cast<int16_t>(-1000 * (t + 1)));
  TAnalogCalibrationTables given{control, samples, dividers, offsets, binned, tables[0], tables[1], tables[2], tables[3]};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    PciController pc;
    // The product rules ask the card for its ProductID, so it has to be in place before the tables
    // are handed over.
    pc.card->productId = c.productId;
    TMicroHeadController head(pc.micro);
    head.SetAnalogCalibrationTables(given);
    const Micro &m = pc.micro;
    EXPECT_EQ(std::memcmp(m.registerBits, control, 16), 0);
    EXPECT_EQ(m.cdsSettings[3], 103);
    EXPECT_EQ(m.cdsSettingsCopy[0], 100);
    EXPECT_EQ(m.pagOffsets[15], 35);
    EXPECT_EQ(m.binnedPagOffsets[0], 40);
    EXPECT_EQ(m.pagDividers[15], c.dividers ? 215 : 0);
    EXPECT_EQ(m.cdsSettings16[15], c.extended ? 115 : 0);
    EXPECT_EQ(m.pagDividers64[63], c.extended ? 263 : 0);
    // Entry 1 of the third table is -3000 + 1 = -2999. The controller keeps it as an unsigned
    // word, so the comparison uses the same 16 bits, 62537.
    EXPECT_EQ(m.dynamicOffsetTables[2][1], c.extended ? static_cast<uint16_t>(-2999) : 0);
  }
}

TEST(MicroHeadValues, TemperatureValuesAndRampReachTheController) {
  PciController pc;
  TMicroHeadController head(pc.micro);
  head.SetSecondTemperatureOffset(-3);
  head.SetTemperatureConversion(0.5f, -10.0f, 2.0f, 5.0f, 1);
  const uint8_t control[16] = {9};
  // Just two offsets exist here, so the zero expected at index 2 below shows that the copy stops
  // after the second.
  const uint8_t offsets[2] = {7, 8};
  const uint8_t samples[4] = {1, 2, 3, 4};
  const uint16_t samples16[4] = {500, 600, 700, 800};
  head.SetSensorFamilyTables(control, offsets, samples, samples16);
  EXPECT_EQ(pc.micro.temperatureOffset, -3);
  EXPECT_EQ(pc.micro.rawTemperatureScale, 0.5f);
  EXPECT_EQ(pc.micro.rawTemperatureOffset, -10.0f);
  EXPECT_EQ(pc.micro.temperatureDacScale, 2.0f);
  EXPECT_EQ(pc.micro.temperatureDacOffset, 5.0f);
  EXPECT_EQ(pc.micro.temperatureDecimals, 1);
  EXPECT_EQ(pc.micro.registerBits[0], 9);
  EXPECT_EQ(pc.micro.referenceOffsets[1], 8);
  EXPECT_EQ(pc.micro.referenceOffsets[2], 0) << "one offset per speed";
  // 800 is from the 16-bit sample table; the 8-bit one passed beside it holds 4 at that index.
  EXPECT_EQ(pc.micro.cdsSampleWords[3], 800);

  // A head without the FPGA register file is given the ramp by its controller command.
  head.SetTemperatureControl(5.0f, -20, 1);
  EXPECT_EQ(pc.micro.temperatureRampStep, 5.0f);
  EXPECT_EQ(pc.micro.rampTemperature, -20);
  // Stops the test when nothing was sent, because the next lines index the first command.
  ASSERT_EQ(pc.card->sent.size(), 1u);
  EXPECT_EQ(pc.card->sent[0].opcode, 33u);
  EXPECT_EQ(pc.card->sent[0].param1, 4'000'000u);
  pc.micro.fpgaHead = 1;
  head.SetTemperatureControl(2.0f, -30, 1);
  // The count stays at the one command of the first call, while the target still moves to -30.
  EXPECT_EQ(pc.card->sent.size(), 1u) << "FPGA heads keep the ramp in the controller";
  EXPECT_EQ(pc.micro.rampTemperature, -30);
}

TEST(MicroHeadValues, PreAmpGainPairsComeFromTheControllersTables) {
  struct Case {
    uint32_t productId;
    int32_t pairs;
  };
  // Row values 100 and 200, dividers 50, 100, 25 per row: factors 2, 1, 4 and 4, 2, 8 -> distinct 1, 2, 4, 8.
  const Case cases[] = {{5, 4}, {17, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    PciController pc;
    pc.card->productId = c.productId;
    Micro &m = pc.micro;
    // ProductID 17 works from the 16-word and 64-divider tables and 5 from the smaller ones, so
    // the same numbers must go where that product's calculation reads them.
    uint16_t *rows = c.productId == 17 ? m.cdsSettings16 : m.cdsSettings;
    uint16_t *dividers = c.productId == 17 ? m.pagDividers64 : m.pagDividers;
    rows[0] = 100, rows[1] = 200;
    const uint16_t row[3] = {50, 100, 25};
    // Rows are four dividers apart but three are filled. The fourth stays 0 and must add no
    // factor, or the count would not be 4.
    for (int r = 0; r < 2; ++r) std::copy(row, row + 3, dividers + 4 * r);
    TMicroHeadController head(m);
    // Compares addresses: the view hands out the controller's own object, not a second one.
    ASSERT_EQ(head.GetPreAmpGainPairs(), m.preAmpGainPairs());
    ASSERT_NE(m.preAmpGainPairs(), nullptr);
    EXPECT_EQ(m.preAmpGainPairs()->GetNumberPreAmpGainPairs(), c.pairs);
    // Index 3 holds the largest factor, 200 / 25 = 8.
    EXPECT_FLOAT_EQ(m.preAmpGainPairs()->GetPreAmpGainFactor(3), 8.0f);
  }
}

}  // namespace
}  // namespace qpcam
