// EM gain: both calibration models in both directions, calibrations that give no value, the gain
// range and mode changes, and what SetEMCCDGain, the offset writers and the MCP gain leave in the
// simulated head's DACs by product. The range, the mode changes and the gain DAC's words run on
// heads brought up through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "api/host_usb_head.h"
#include "controller/afe.h"
#include "controller/analog_head_fixture.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

using testing::AnalogHead;

// Double-exponential model: real = exp(7 exp(-1000 / (dac + 500))), 1 to 279 over 12 bits.
void DoubleExponential(TCameraState &s) {
  s.EMCalculationMode = 0;
  const float c[5] = {7.0f, -1000.0f, 500.0f, 0.0f, 0.0f};
  std::memcpy(s.EMCalibrationCoefficients, c, sizeof c);
  s.NumberHSSpeeds = 4;
  s.HSSpeedIndex = 0;
  s.EMGainDACBits = 12;
}

// Exponential-of-cubic model: real = exp(5e-11 y^3 + 5e-4 y), 1 to 240 over 12 bits.
void Cubic(TCameraState &s) {
  s.EMCalculationMode = 1;
  const float c[5] = {0.0f, 5e-4f, 0.0f, 5e-11f, 0.0f};
  std::memcpy(s.EMCalibrationCoefficients, c, sizeof c);
  s.NumberHSSpeeds = 4;
  s.HSSpeedIndex = 0;
  s.EMGainDACBits = 12;
}

TEST(MicroEMGain, DacToRealToDacRoundTripsOverTheRangeInBothModels) {
  for (void (*model)(TCameraState &) : {&DoubleExponential, &Cubic}) {
    AnalogHead head(5);
    model(head.state);
    SCOPED_TRACE(head.state.EMCalculationMode);
    int32_t previous = 0;
    for (int32_t dac = 0; dac <= 4095; dac += 13) {
      int32_t real = 0, back = 0, again = 0;
      ASSERT_EQ(head.micro().ConvertEMGainDACToReal(head.state, dac, real), 1) << dac;
      EXPECT_GE(real, previous) << "the gain rises with the DAC value";
      previous = real;
      const int32_t result = head.micro().ConvertRealEMGainToDAC(head.state, static_cast<float>(real), back);
      ASSERT_GE(result, 0) << dac;
      if (real == 1) {
        EXPECT_EQ(back, 0);
        continue;
      }
      head.micro().ConvertEMGainDACToReal(head.state, back, again);
      EXPECT_LE(std::abs(again - real), 1) << "dac " << dac << " real " << real << " back " << back;
    }
    EXPECT_GT(previous, 200);
  }
}

TEST(MicroEMGain, CalibrationsThatGiveNoValueAnswerTheirCode) {
  struct Case {
    const char *name;
    void (*model)(TCameraState &);
    void (*spoil)(TCameraState &);
    int32_t dac;
    float real;
    int32_t toReal, toDac;
  };
  const Case cases[] = {
      {"speed index outside the list", DoubleExponential, [](TCameraState &s) { s.HSSpeedIndex = 4; }, 100, 10, -1, -1},
      {"cubic model beyond its five speeds", Cubic,
       [](TCameraState &s) { s.NumberHSSpeeds = 8, s.HSSpeedIndex = 5; }, 100, 10, -1, -1},
      {"calibration temperature not below zero", DoubleExponential, [](TCameraState &s) { s.EMFitTemperature = 0; },
       100, 10, -3, -3},
      {"first coefficient not positive", DoubleExponential,
       [](TCameraState &s) { s.EMCalibrationCoefficients[0] = 0.0f; }, 100, 10, -3, -3},
      {"cubic term not positive", Cubic, [](TCameraState &s) { s.EMCalibrationCoefficients[3] = 0.0f; }, 100, 10, 1,
       -3},
      {"real gain below 1", DoubleExponential, [](TCameraState &) {}, 100, 0.5f, 1, -2},
      {"real gain 1 is DAC 0", DoubleExponential, [](TCameraState &) {}, 100, 1.0f, 1, 0},
      {"the double exponential's ceiling", DoubleExponential, [](TCameraState &) {}, 100, std::exp(7.0f), 1, -3},
      {"the pole of the double exponential", DoubleExponential, [](TCameraState &) {}, -500, 10, 0, 1},
      {"a gain that overflows", Cubic, [](TCameraState &s) { s.EMCalibrationCoefficients[3] = 1e-3f; }, 4095, 10, -3,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(5);
    c.model(head.state);
    c.spoil(head.state);
    int32_t real = -7, dac = -7;
    EXPECT_EQ(head.micro().ConvertEMGainDACToReal(head.state, c.dac, real), c.toReal);
    EXPECT_EQ(head.micro().ConvertRealEMGainToDAC(head.state, c.real, dac), c.toDac);
    EXPECT_GE(real, 0) << "an output is always a defined value";
    if (c.toDac < 0) {
      EXPECT_EQ(dac, 0);
    }
  }
}

// A head of one channel at 5 MHz (position 1 of its list) with the gain tables' entries.
void GainHead(AnalogHead &head, uint32_t gain, uint32_t mode) {
  head.Speeds({{0, 1.0f}, {0, 5.0f}}, 1);
  head.state.HeadVersion = 20;
  head.state.EMGainMode = mode;
  head.state.EMCCDGain = gain;
  head.state.EMGainOn = 1;
  auto &tables = head.state.ADChannels[0].GainTables;
  tables[kGainChMin][0][1] = 1000;
  tables[kGainChMax][0][1] = 3000;
}

// A USB head without an FPGA (ProductID 3) takes the gain on the EM DAC itself, inverted.
TEST(MicroEMGain, SetEMCCDGainOnAHeadWithoutFpga) {
  AnalogHead head(3);
  head.micro().fpgaHead = 0;
  GainHead(head, 100, 1);
  head.state.EMGainDACBits = 12;
  EXPECT_EQ(head.micro().SetEMCCDGain(head.state), RC_SUCCESS);
  EXPECT_EQ(head.Dac(12, 1), ((((4095 - 100) >> 8) | 32) << 8) | ((4095 - 100) & 0xFF));
}

TEST(MicroEMGain, ClampLowersAGainAboveTheRangeAndAppliesIt) {
  for (uint8_t emSensor : {1, 0}) {
    SCOPED_TRACE(int(emSensor));
    AnalogHead head(5);
    GainHead(head, 3000, 1);
    DoubleExponential(head.state);
    head.state.NumberHSSpeeds = 2;
    head.state.HSSpeedIndex = 1;
    std::memcpy(head.state.EMCalibrationCoefficients + 5, head.state.EMCalibrationCoefficients, 5 * sizeof(float));
    head.state.MaxEMGain = 150;
    head.state.EMSensor = emSensor;
    head.micro().ClampEMGainToRange(head.state);
    // The range's top in mode 1 is the DAC value of 150, 2491.
    EXPECT_EQ(head.state.EMCCDGain, emSensor ? 2491u : 3000u);
    EXPECT_EQ(head.Dac(12, 1), emSensor ? (0x2000 | 3000) : -1) << "the lowered gain is applied";
  }
}

TEST(MicroEMGain, EMDacSwitchesItsOutputOnOnceAndOffEveryTime) {
  AnalogHead head(5);
  head.micro().fpgaHead = 1;
  EXPECT_EQ(head.micro().WriteEMGainDACByProduct(100, 12), RC_SUCCESS);
  EXPECT_EQ(head.Dac(12, 12), 0x2FFF);
  EXPECT_EQ(head.micro().emDacEnabled, 1);
  head.Nak(12, 0);
  EXPECT_EQ(head.micro().WriteEMGainDACByProduct(0, 12), RC_SUCCESS);
  EXPECT_EQ(head.Dac(12, 12), 0x2000);
  EXPECT_EQ(head.micro().WriteEMGainDACByProduct(0, 12), RC_SUCCESS);
  EXPECT_EQ(head.micro().emDacEnabled, 0);

  // A switch-on the DAC refused (twice) is made again with the next gain.
  head.Nak(12, 2);
  head.micro().WriteEMGainDACByProduct(50, 12);
  EXPECT_EQ(head.Dac(12, 12), 0x2000) << "the refused switch-on did not reach the DAC";
  EXPECT_EQ(head.micro().emDacEnabled, 0);
  head.micro().WriteEMGainDACByProduct(60, 12);
  EXPECT_EQ(head.Dac(12, 12), 0x2FFF);
  EXPECT_EQ(head.micro().emDacEnabled, 1);
}

TEST(MicroEMGain, Product7sFrontEndFollowsTheEMDac) {
  AnalogHead head(7);
  head.micro().SetAFE(std::make_unique<AFEPuvo285>(head.micro().microI2C()));
  EXPECT_EQ(head.micro().WriteEMGainDAC12(100, 8), RC_SUCCESS);
  EXPECT_EQ(head.Dac(12, 12), 0x2FF0) << "the 8-bit DAC's switch-on";
  EXPECT_EQ(head.FrontEnd(0, 1), 77);
  for (uint32_t r = 4; r < 8; ++r) EXPECT_EQ(head.FrontEnd(0, r), 58);
  EXPECT_EQ(head.micro().WriteEMGainDAC12(0, 8), RC_SUCCESS);
  EXPECT_EQ(head.Dac(12, 12), 0x2000);
  EXPECT_EQ(head.FrontEnd(0, 1), 124);
  for (uint32_t r = 4; r < 8; ++r) EXPECT_EQ(head.FrontEnd(0, r), 31);
}

TEST(MicroEMGain, OffsetDacOfProducts21To26ByBitDepthAndCapacity) {
  struct Case {
    const char *name;
    uint32_t productId, bitsPerPixel, amplifier, headVersion, highCapacity;
    uint8_t device, command;
    int32_t expected;
  };
  // Table t holds 0x100 x (t + 1) + 7 at the entry.
  const Case cases[] = {
      {"22 at 16 bits", 22, 16, 0, 20, 0, 64, 48, 0x107},
      {"22 at 16 bits, conventional", 22, 16, 1, 20, 0, 64, 48, 0x207},
      {"22 at 18 bits", 22, 18, 0, 20, 0, 64, 48, 0x307},
      {"22 at 20 bits, conventional", 22, 20, 1, 20, 0, 64, 48, 0x507},
      {"26", 26, 16, 0, 20, 0, 64, 48, 0x607},
      {"26 high capacity", 26, 16, 0, 42, 1, 64, 48, 0x507},
      {"21", 21, 16, 0, 20, 0, 65, 49, 0x607},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    GainHead(head, 0, 1);
    head.state.BitsPerPixel = c.bitsPerPixel;
    head.state.OutputAmplifier = c.amplifier;
    head.state.HeadVersion = c.headVersion;
    head.state.HighCapacity = c.highCapacity;
    for (uint32_t t = 0; t < 6; ++t) head.state.ADChannels[0].GainTables[t][0][1] = 0x100 * (t + 1) + 7;
    head.micro().SetEMCCDGain(head.state);
    EXPECT_EQ(head.Dac(c.device, c.command), c.expected);
  }
}

TEST(MicroEMGain, EveryCachedOffsetIsSentOnceAndAgainAfterARefusal) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint8_t device, command;
  };
  const Case cases[] = {{"offset DAC 64", 22, 64, 48}, {"offset DAC 65", 21, 65, 49}, {"EM register 4", 17, 12, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    GainHead(head, 0, 1);
    head.state.BitsPerPixel = 16;
    auto &tables = head.state.ADChannels[0].GainTables;
    // ProductID 17 takes table 0 at the speed index (1) for gain 0.
    tables[kGainChNormal][0][1] = tables[kGainChHROffset][0][1] = 0x111;
    head.micro().SetEMCCDGain(head.state);
    EXPECT_EQ(head.Dac(c.device, c.command) & 0xFFF, 0x111);

    // The same value again: nothing is sent (the DAC keeps what it was given behind the writer's back).
    const uint8_t poke[3] = {c.command, 0, 0};
    head.micro().I2CBurstWrite(c.device, 3, poke);
    head.micro().SetEMCCDGain(head.state);
    EXPECT_EQ(head.Dac(c.device, c.command), 0);

    tables[kGainChNormal][0][1] = tables[kGainChHROffset][0][1] = 0x222;
    // The EM register takes two blocks, the value in the second.
    head.Nak(c.device, c.productId == 17 ? 2 : 1);
    head.micro().SetEMCCDGain(head.state);
    EXPECT_EQ(head.Dac(c.device, c.command), 0) << "the DAC refused the new value";
    head.Nak(c.device, 0);
    head.micro().SetEMCCDGain(head.state);
    EXPECT_EQ(head.Dac(c.device, c.command) & 0xFFF, 0x222) << "the refused value is sent again";
  }
}

TEST(MicroEMGain, RegisterValueAndDynamicOffsetOfFlatTables) {
  struct Case {
    const char *name;
    uint32_t gain;
    int32_t a, b, c, d;
    int32_t expected;
  };
  const Case cases[] = {
      {"gain 0", 0, 10, 20, 30, 5, 10},          {"gain 1", 1, 10, 20, 30, 5, 30},
      {"slope", 3, 10, 130, 30, 5, 80},          {"one step", 3, 10, 130, 30, 1, 30},
      {"no step", 3, 10, 130, 30, 0, 30},        {"at most 4095", 200, 10, 5000, 30, 5, 4095},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(17);
    head.state.EMGainMode = 1;
    head.state.EMCCDGain = c.gain;
    int32_t out = -1;
    head.micro().ComputeEMRegisterValue(head.state, c.a, c.b, c.c, c.d, out);
    EXPECT_EQ(out, c.expected);
  }

  struct Dynamic {
    const char *name;
    uint32_t gain;
    int16_t count;
    int32_t hbin;
    uint16_t expected;
  };
  // base 100, top 200; the value table holds 7, the binning table 1000.
  const Dynamic dynamic[] = {{"no gain: the value", 0, 11, 1, 7},   {"gain 3 of 11 steps", 3, 11, 1, 120},
                             {"one step: the base", 3, 1, 1, 100},   {"no step: the base", 3, 0, 1, 100},
                             {"binned", 3, 11, 2, 1120}};
  for (const Dynamic &c : dynamic) {
    SCOPED_TRACE(c.name);
    AnalogHead head(26);
    head.Speeds({{0, 1.0f}}, 0);
    head.state.EMGainMode = 1;
    head.state.EMGainOn = 1;
    head.state.EMCCDGain = c.gain;
    const TReadoutRegion region{1, 1, 1, 1, 1, c.hbin};
    head.state.ReadoutRegions.assign(&region, 1);
    uint16_t value[64] = {}, binning[64] = {};
    int16_t base[64] = {}, top[64] = {}, count[64] = {};
    value[0] = 7, binning[0] = 1000, base[0] = 100, top[0] = 200, count[0] = c.count;
    head.micro().AdjustDigitalPAGDynamicOffset(value, base, top, count, binning, head.state);
    const std::vector<uint8_t> block = head.FpgaBlock(139);
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[0] | block[1] << 8, c.expected);
  }
}

TEST(MicroEMGain, OffsetDacOfOtherHeadsFromTheChannelTables) {
  struct Case {
    const char *name;
    uint32_t headVersion;
    int32_t a, d;
    int32_t cmd1, cmd2;
  };
  // Offset = 1000 (the baseline); B = C = 1000, gain 0: x = F - (A - 1000) F / D.
  const Case cases[] = {
      {"on the offset", 20, 1000, 1000, 0x2FFF, 0x2000},
      {"positive", 20, 1500, 2000, 0x2000 | 3071, 0x2000},
      {"negative", 20, 4000, 1000, 0x2000, 0x2FFF},
      {"an unusable table writes nothing", 20, 0, 1000, -1, -1},
      {"8-bit offset DAC of old heads", 5, 1000, 1000, ((255 >> 4 | 32) << 8) | ((255 << 4) & 0xFF), (32 << 8) | 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(3);
    head.micro().fpgaHead = 0;
    GainHead(head, 0, 1);
    head.state.HeadVersion = c.headVersion;
    auto &tables = head.state.ADChannels[0].GainTables;
    tables[kGainChNormal][0][1] = c.a;
    tables[kGainChMin][0][1] = tables[kGainChMax][0][1] = 1000;
    tables[kGainChRange][0][1] = c.d;
    head.micro().WriteEMGainWithTable(head.state);
    EXPECT_EQ(head.Dac(13, 1), c.cmd1);
    EXPECT_EQ(head.Dac(13, 2), c.cmd2);
  }
}

TEST(MicroEMGain, McpGainByDacWidthAndTransport) {
  struct Case {
    const char *name;
    uint32_t productId;
    char headLetter;
    uint8_t address;
    uint32_t gain;
    uint32_t status;
    uint8_t reg;
    int expected;
  };
  const Case cases[] = {
      {"12-bit", 15, 0, 43, 0x234, RC_SUCCESS, 0x02, 0x34},
      {"12-bit, 4096", 15, 0, 43, 4096, RC_P1_INVALID, 0x01, 0},
      {"ProductID 9's inverted 12-bit DAC", 9, 'E', 97, 0x234, RC_SUCCESS, 0x0D, 0xCB},
      {"8-bit at 43: register 0", 9, 'A', 43, 200, RC_SUCCESS, 0, 200},
      {"8-bit at 97: register 64", 9, 'A', 97, 200, RC_SUCCESS, 64, 200},
      {"8-bit, 256", 9, 'A', 43, 256, RC_P1_INVALID, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.micro().headTypeCode[0] = c.headLetter;
    head.micro().mcpGainDacAddress = c.address;
    EXPECT_EQ(head.micro().SetMCPGain(c.gain), c.status);
    EXPECT_EQ(head.Register(c.address, c.reg), c.expected);
  }

  {
    // An 8-bit DAC that does not take the value is no success.
    AnalogHead head(9);
    head.Nak(43, 1);
    EXPECT_NE(head.micro().SetMCPGain(10), RC_SUCCESS);
  }
  {
    // Without the USB library there is no MCP DAC to reach.
    Micro pci(0, "", new DevicePCI(nullptr, 0, nullptr), false);
    EXPECT_EQ(pci.SetMCPGain(10), RC_DEVICE_NOT_OPEN);
  }
  // A USB head without an MCP DAC refuses the gain.
  AnalogHead usb(15);
  usb.micro().mcpDacPresent = 0;
  EXPECT_EQ(usb.micro().WriteEMGainByProduct(usb.state, 10), RC_NOT_USB_INTENSIFIED);
}

// Heads brought up through the C interface whose record gives the double-exponential calibration
// above ("Speed%dPar%d" for every speed, the fit temperature), the EM DAC's width, the gain cap and
// a gain DAC range (ChMin 1000 to ChMax 3000) in every gain table entry.
class EMHeadUp {
 public:
  EMHeadUp(uint32_t productId, uint32_t bits, uint16_t maxGain, const char *model = "SIMhead_697",
           const test::Keys &more = {})
      : head_(Options(productId, bits, maxGain, model, more)) {
    EXPECT_EQ(head_.result(), RC_SUCCESS) << head_.log();
  }
  static int32_t Gain() {
    int32_t g = -1;
    return GetEMCCDGain(&g) == RC_SUCCESS ? g : -1;
  }
  static std::pair<int32_t, int32_t> Range() {
    int32_t low = -1, high = -1;
    return GetEMGainRange(&low, &high) == RC_SUCCESS ? std::pair{low, high} : std::pair{-1, -1};
  }
  // What the controller wrote to a DAC since the head came up, in order.
  static std::vector<std::vector<uint8_t>> Writes(uint8_t device) {
    return testing::SimControl::Get().DeviceWrites(0, device);
  }

 private:
  static testing::HostUsbHeadOptions Options(uint32_t productId, uint32_t bits, uint16_t maxGain, const char *model,
                                             const test::Keys &more) {
    testing::HostUsbHeadOptions o;
    o.productId = productId;
    o.model = model;
    o.headKeys = more;
    o.headKeys.insert({{"EMFitTemp", "-50"}, {"GainDAC", std::to_string(bits)}, {"MaxGain", std::to_string(maxGain)}});
    const char *c[4] = {"7", "-1000", "500", "0"};
    for (int speed = 1; speed <= 16; ++speed)
      for (int k = 1; k <= 4; ++k) o.headKeys["Speed" + std::to_string(speed) + "Par" + std::to_string(k)] = c[k - 1];
    for (int g = 1; g <= 4; ++g)
      for (int i = 1; i <= 4; ++i) {
        o.headKeys["ChMin" + std::to_string(g) + std::to_string(i)] = "1000";
        o.headKeys["ChMax" + std::to_string(g) + std::to_string(i)] = "3000";
      }
    return o;
  }
  testing::HostUsbHead head_;
};

TEST(MicroEMGain, RangeByModeAndLimits) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint16_t maxGain;
    int32_t mode;
    bool fullRange, advanced;
    int32_t low, high;
  };
  // DAC values of real gains: 150 -> 2491, 200 -> 3090, 300 -> 4383 (beyond 12 bits, where the
  // gain is 279); gain 3 is the first with a positive DAC value. Mode 3 needs ProductID 17.
  const Case cases[] = {
      {"mode 0 by the calibration", 5, 150, 0, false, false, 1, 155},
      {"mode 0, full range", 5, 150, 0, true, false, 1, 255},
      {"mode 1 by the calibration", 5, 150, 1, false, false, 1, 2491},
      {"mode 1, full range", 5, 150, 1, true, false, 1, 4095},
      {"mode 2 beyond the DAC", 5, 1000, 2, false, false, 3, 279},
      {"mode 3 within the DAC", 17, 150, 3, false, true, 3, 150},
      {"mode 2 on a mono sensor", 7, 1000, 2, false, false, 3, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EMHeadUp head(c.productId, 12, c.maxGain, c.productId == 7 ? "SIMhead_285" : "SIMhead_697");
    ASSERT_EQ(SetEMGainMode(c.mode), RC_SUCCESS);
    if (c.fullRange) {
      ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
    }
    if (c.advanced) {
      ASSERT_EQ(SetEMAdvanced(1), RC_SUCCESS);
    }
    EXPECT_EQ(EMHeadUp::Range(), std::pair(c.low, c.high));
  }
}

TEST(MicroEMGain, SetEMCCDGainWritesTheGainDacOfTheProduct) {
  struct Case {
    const char *name;
    uint32_t productId, bits;
    int32_t mode, gain;
    uint32_t status;
    int32_t stored;
    uint8_t device, command;
    int32_t word;
  };
  // The interpolated gain DAC between the head's ChMin (1000) and ChMax (3000): 1000 + (g - 1) /
  // 254 x 2000. The 8-bit EM DAC: [(v >> 4) | 32, v x 16] of the inverted value.
  const Case cases[] = {
      {"5: gain 100", 5, 12, 1, 100, RC_SUCCESS, 100, 12, 1, 0x2000 | 1779},
      {"12: gain 300 counts as 255", 12, 12, 1, 300, RC_SUCCESS, 300, 12, 1, 0x2000 | 3000},
      {"13: gain 0", 13, 12, 1, 0, RC_SUCCESS, 0, 12, 1, 0x2000},
      {"7: 8-bit EM DAC", 7, 8, 0, 100, RC_SUCCESS, 100, 12, 4, (((155 >> 4) | 32) << 8) | ((155 * 16) & 0xFF)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EMHeadUp head(c.productId, c.bits, 150, c.productId == 7 ? "SIMhead_285" : "SIMhead_697");
    ASSERT_EQ(SetEMGainMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
    EXPECT_EQ(SetEMCCDGain(c.gain), c.status);
    EXPECT_EQ(EMHeadUp::Gain(), c.stored);
    const std::vector<std::vector<uint8_t>> writes = EMHeadUp::Writes(c.device);
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(writes.back().size(), 3u);
    EXPECT_EQ(writes.back()[0], c.command) << "the gain is the last word the DAC took";
    EXPECT_EQ(writes.back()[1] << 8 | writes.back()[2], c.word);
  }

  // A 16-bit EM DAC (ProductID 17's, device 13) has no full-scale mode: a gain above mode 0's top
  // is refused and stored at the top, which the DAC then takes (shifted to 16 bits, inverted) in the
  // 12-bit form. (Initialize leaves a calibrated head in the real-gain mode.)
  EMHeadUp head(17, 16, 150);
  EXPECT_EQ(SetEMGainMode(1), RC_NOT_SUPPORTED);
  ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
  EXPECT_EQ(SetEMCCDGain(1000), RC_P1_INVALID);
  const int32_t top = EMHeadUp::Range().second;
  EXPECT_EQ(EMHeadUp::Gain(), top);
  const std::vector<std::vector<uint8_t>> writes = EMHeadUp::Writes(13);
  ASSERT_FALSE(writes.empty());
  const uint32_t v = 0xFFFF - (uint32_t(top) << 8);
  EXPECT_EQ(writes.back(), (std::vector<uint8_t>{4, uint8_t(((v >> 8) & 15) | 32), uint8_t(v & 0xFF)}));
}

// SetEMGainMode re-expresses the stored gain in the new mode: shifted between the DAC modes,
// converted between DAC values and real gains by the calibration.
TEST(MicroEMGain, ModeChangesReExpressTheGain) {
  struct Step {
    const char *name;
    uint32_t (*call)();
    uint32_t status;
    int32_t mode, gain;
  };
  const Step steps[] = {
      {"mode 1", [] { return SetEMGainMode(1); }, RC_SUCCESS, 1, 0},
      {"the full range", [] { return kvsys_EnableFullEMRange(); }, RC_SUCCESS, 1, 0},
      {"the DAC's top", [] { return SetEMCCDGain(4095); }, RC_SUCCESS, 1, 4095},
      {"1 to 0 on 12 bits", [] { return SetEMGainMode(0); }, RC_SUCCESS, 0, 255},
      {"0 to 1 on 12 bits", [] { return SetEMGainMode(1); }, RC_SUCCESS, 1, 4080},
      {"the DAC's top again", [] { return SetEMCCDGain(4095); }, RC_SUCCESS, 1, 4095},
      {"1 to 2: the DAC value's real gain", [] { return SetEMGainMode(2); }, RC_SUCCESS, 2, 279},
      {"2 to 3", [] { return SetEMGainMode(3); }, RC_SUCCESS, 3, 279},
      {"real gain 200", [] { return SetEMCCDGain(200); }, RC_SUCCESS, 3, 200},
      {"3 to 1: the real gain's DAC value", [] { return SetEMGainMode(1); }, RC_SUCCESS, 1, 3090},
      {"mode 4", [] { return SetEMGainMode(4); }, RC_P1_INVALID, 1, 3090},
      {"back to mode 2", [] { return SetEMGainMode(2); }, RC_SUCCESS, 2, 200},
      // Real gain 2 has no positive DAC value: the gain is raised to the range's low end, 3.
      {"real gain 2", [] { return SetEMCCDGain(2); }, RC_SUCCESS, 2, 3},
      {"2 to 0: the low end's DAC value", [] { return SetEMGainMode(0); }, RC_SUCCESS, 0, 40},
  };
  {
    EMHeadUp head(17, 12, 1000);
    for (const Step &step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(step.call(), step.status);
      int32_t mode = -1;
      EXPECT_EQ(GetEMGainMode(&mode), RC_SUCCESS);
      EXPECT_EQ(mode, step.mode);
      EXPECT_EQ(EMHeadUp::Gain(), step.gain);
    }
  }

  struct Refusal {
    const char *name;
    uint32_t bits;
    test::Keys keys;
    int32_t to;
  };
  // An 8-bit EM DAC has no full-scale mode; a head record of version 8 or older no real-gain mode.
  const Refusal refusals[] = {{"to 1 on 8 bits", 8, {}, 1}, {"to 2 on an old head", 12, {{"EPROMVersion", "8"}}, 2}};
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    EMHeadUp head(17, r.bits, 1000, "SIMhead_697", r.keys);
    ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
    ASSERT_EQ(SetEMCCDGain(100), RC_SUCCESS);
    EXPECT_EQ(SetEMGainMode(r.to), RC_NOT_SUPPORTED);
    int32_t mode = -1;
    EXPECT_EQ(GetEMGainMode(&mode), RC_SUCCESS);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(EMHeadUp::Gain(), 100);
  }
}

}  // namespace
}  // namespace qpcam
