// EM gain: both calibration models in both directions, calibrations that give no value, the gain
// range and mode changes, and what SetEMCCDGain, the offset writers and the MCP gain leave in the
// simulated head's DACs by product, on heads brought up through the C interface (the heads without
// an FPGA on a controller of their own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/intensified_usb_head.h"
#include "api/readout_fixture.h"
#include "core/camera_table.h"
#include "transport/device_pci.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

// Heads brought up through the C interface whose record gives the double-exponential calibration
// above ("Speed%dPar%d" for every speed, the fit temperature), the EM DAC's width, the gain cap and
// a gain DAC range (ChMin 1000 to ChMax 3000) in every gain table entry; the test's keys win, and
// its sections are more of the head's description.
class EMHeadUp {
 public:
  EMHeadUp(uint32_t productId, uint32_t bits, uint16_t maxGain, const char *model = "SIMhead_697",
           const test::Keys &more = {}, const std::string &sections = "")
      : head_(Options(productId, bits, maxGain, model, more, sections)) {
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
  static const TCameraState &State() { return *CameraTable().CameraStates[CurrentCamera()]; }
  static Micro &Controller() { return *CameraTable().Controllers[CurrentCamera()]; }
  // What the controller wrote to a DAC since the head came up, in order.
  static std::vector<std::vector<uint8_t>> Writes(uint8_t device) {
    return testing::SimControl::Get().DeviceWrites(0, device);
  }

 private:
  static testing::HostUsbHeadOptions Options(uint32_t productId, uint32_t bits, uint16_t maxGain, const char *model,
                                             const test::Keys &more, const std::string &sections) {
    testing::HostUsbHeadOptions o;
    o.iniSections = sections;
    o.productId = productId;
    o.model = model;
    o.headKeys = more;
    o.headKeys.insert({{"EMFitTemp", "-50"}, {"GainDAC", std::to_string(bits)}, {"MaxGain", std::to_string(maxGain)}});
    const char *c[4] = {"7", "-1000", "500", "0"};
    for (int speed = 1; speed <= 16; ++speed)
      for (int k = 1; k <= 4; ++k)
        o.headKeys.emplace("Speed" + std::to_string(speed) + "Par" + std::to_string(k), c[k - 1]);
    for (int g = 1; g <= 4; ++g)
      for (int i = 1; i <= 4; ++i) {
        o.headKeys.emplace("ChMin" + std::to_string(g) + std::to_string(i), "1000");
        o.headKeys.emplace("ChMax" + std::to_string(g) + std::to_string(i), "3000");
      }
    return o;
  }
  testing::HostUsbHead head_;
};

// Every gain table entry (all channels and speed positions of pre-amp gain 0) of table t holds v.
void AllEntries(test::Keys &keys, const char *table, int32_t v) {
  for (int c = 1; c <= 4; ++c)
    for (int i = 1; i <= 4; ++i) keys[std::string(table) + std::to_string(c) + std::to_string(i)] = std::to_string(v);
}

// Channel 0's speed of mhz through SetHSSpeed, at its index in the list the exports give.
void SelectSpeed(float mhz) {
  int32_t n = 0;
  ASSERT_EQ(GetNumberHSSpeeds(0, 0, &n), RC_SUCCESS);
  for (int32_t i = 0; i < n; ++i) {
    float speed = 0;
    ASSERT_EQ(GetHSSpeed(0, 0, i, &speed), RC_SUCCESS);
    if (speed == mhz) {
      ASSERT_EQ(SetHSSpeed(0, i), RC_SUCCESS);
      return;
    }
  }
  FAIL() << "no speed of " << mhz << " MHz";
}

// The cubic model of the service exports at the current speed: real = exp(5e-11 y^3 + 5e-4 y), 1 to
// 240 over 12 bits.
void Cubic() {
  ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
  const float c[5] = {0.0f, 5e-4f, 0.0f, 5e-11f, 0.0f};
  ASSERT_EQ(kvsys_SetEMCoefficients(c, 5), RC_SUCCESS);
}

TEST(MicroEMGain, DacToRealToDacRoundTripsOverTheRangeInBothModels) {
  for (bool cubic : {false, true}) {
    SCOPED_TRACE(cubic ? "cubic" : "double exponential");
    EMHeadUp head(5, 12, 150);
    if (cubic) Cubic();
    const TCameraState &state = EMHeadUp::State();
    const Micro &m = EMHeadUp::Controller();
    int32_t previous = 0;
    for (int32_t dac = 0; dac <= 4095; dac += 13) {
      int32_t real = 0, back = 0, again = 0;
      ASSERT_EQ(m.ConvertEMGainDACToReal(state, dac, real), 1) << dac;
      EXPECT_GE(real, previous) << "the gain rises with the DAC value";
      previous = real;
      const int32_t result = m.ConvertRealEMGainToDAC(state, static_cast<float>(real), back);
      ASSERT_GE(result, 0) << dac;
      if (real == 1) {
        EXPECT_EQ(back, 0);
        continue;
      }
      m.ConvertEMGainDACToReal(state, back, again);
      EXPECT_LE(std::abs(again - real), 1) << "dac " << dac << " real " << real << " back " << back;
    }
    EXPECT_GT(previous, 200);
  }
}

TEST(MicroEMGain, CalibrationsThatGiveNoValueAnswerTheirCode) {
  struct Case {
    const char *name;
    test::Keys keys;               // the head record's calibration, over the double exponential's
    std::vector<float> cubic;      // the cubic model's coefficients at the speed in use, when given
    int32_t dac;
    float real;
    int32_t toReal, toDac;
  };
  const std::vector<Case> cases = {
      {"calibration temperature not below zero", {{"EMFitTemp", "0"}}, {}, 100, 10, -3, -3},
      {"first coefficient not positive", {{"Speed1Par1", "0"}, {"Speed2Par1", "0"}, {"Speed3Par1", "0"}}, {}, 100, 10,
       -3, -3},
      {"cubic term not positive", {}, {0.0f, 5e-4f, 0.0f, 0.0f, 0.0f}, 100, 10, 1, -3},
      {"real gain below 1", {}, {}, 100, 0.5f, 1, -2},
      {"real gain 1 is DAC 0", {}, {}, 100, 1.0f, 1, 0},
      {"the double exponential's ceiling", {}, {}, 100, std::exp(7.0f), 1, -3},
      {"the pole of the double exponential", {}, {}, -500, 10, 0, 1},
      {"a gain that overflows", {}, {0.0f, 5e-4f, 0.0f, 1e-3f, 0.0f}, 4095, 10, -3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EMHeadUp head(5, 12, 150, "SIMhead_697", c.keys);
    if (!c.cubic.empty()) {
      ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
      ASSERT_EQ(kvsys_SetEMCoefficients(c.cubic.data(), 5), RC_SUCCESS);
    }
    int32_t real = -7, dac = -7;
    EXPECT_EQ(EMHeadUp::Controller().ConvertEMGainDACToReal(EMHeadUp::State(), c.dac, real), c.toReal);
    EXPECT_EQ(EMHeadUp::Controller().ConvertRealEMGainToDAC(EMHeadUp::State(), c.real, dac), c.toDac);
    EXPECT_GE(real, 0) << "an output is always a defined value";
    if (c.toDac < 0) {
      EXPECT_EQ(dac, 0);
    }
  }

  {
    // The cubic model holds five speeds: the sixth of a head's list has no calibration.
    test::DemoCamera camera(test::SpeedHead("em_six", 5, {{1, 16, {10.0f, 5.0f, 3.0f, 2.0f, 1.0f, 0.5f}}}, 1));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(SetHSSpeed(0, 0), RC_SUCCESS);
    ASSERT_EQ(camera.state().HSSpeedIndex, 5) << "the slowest speed is the list's last";
    ASSERT_EQ(kvsys_SetEMCalculationMode(1), RC_SUCCESS);
    const float c[5] = {0.0f, 5e-4f, 0.0f, 5e-11f, 0.0f};
    ASSERT_EQ(kvsys_SetEMCoefficients(c, 5), RC_SUCCESS);
    int32_t real = -7, dac = -7;
    EXPECT_EQ(camera.controller().ConvertEMGainDACToReal(camera.state(), 100, real), -1);
    EXPECT_EQ(camera.controller().ConvertRealEMGainToDAC(camera.state(), 10, dac), -1);
    EXPECT_EQ(real, 0);
    EXPECT_EQ(dac, 0);
  }

  // A speed index outside the list is one no export stores: a record of the test's own, not the
  // library's, holds it (the conversion reads nothing else).
  TCameraState outside;
  const float c[5] = {7.0f, -1000.0f, 500.0f, 0.0f, 0.0f};
  std::memcpy(outside.EMCalibrationCoefficients, c, sizeof c);
  outside.EMFitTemperature = static_cast<uint8_t>(-50);
  outside.NumberHSSpeeds = 4;
  outside.HSSpeedIndex = 4;
  EMHeadUp head(5, 12, 150);
  int32_t real = -7, dac = -7;
  EXPECT_EQ(EMHeadUp::Controller().ConvertEMGainDACToReal(outside, 100, real), -1);
  EXPECT_EQ(EMHeadUp::Controller().ConvertRealEMGainToDAC(outside, 10, dac), -1);
  EXPECT_EQ(real, 0);
  EXPECT_EQ(dac, 0);
}

// A gain above the range that the cooler's new set-point leaves is lowered to the range's top and
// applied (the calibration at the sensor's temperature moves the range).
TEST(MicroEMGain, ClampLowersAGainAboveTheRangeAndAppliesIt) {
  EMHeadUp head(5, 12, 150);
  ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
  ASSERT_EQ(SetEMCCDGain(3000), RC_SUCCESS);
  ASSERT_EQ(EMHeadUp::Gain(), 3000);
  ASSERT_EQ(kvsys_DisableFullEMRange(), RC_SUCCESS);
  EXPECT_EQ(EMHeadUp::Gain(), 3000) << "the range alone moves no gain";
  ASSERT_EQ(CoolerON(), RC_SUCCESS);
  // The range's top in mode 1 is the DAC value of 150, 2491; the gain DAC takes it (at most 255
  // counts: ChMax).
  EXPECT_EQ(EMHeadUp::Gain(), 2491);
  const std::vector<std::vector<uint8_t>> writes = EMHeadUp::Writes(12);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), (std::vector<uint8_t>{1, 0x20 | (3000 >> 8), 3000 & 0xFF})) << "the lowered gain is applied";

  // A sensor without EM gain keeps its gain: no export stores a gain on such a head, so a record of
  // the test's own, not the library's, holds one.
  TCameraState plain;
  plain.EMSensor = 0;
  plain.EMGainMode = 1;
  plain.EMCCDGain = 3000;
  const size_t sent = EMHeadUp::Writes(12).size();
  EMHeadUp::Controller().ClampEMGainToRange(plain);
  EXPECT_EQ(plain.EMCCDGain, 3000u);
  EXPECT_EQ(EMHeadUp::Writes(12).size(), sent) << "nothing applied";
}

TEST(MicroEMGain, EMDacSwitchesItsOutputOnOnceAndOffEveryTime) {
  EMHeadUp head(5, 12, 150);
  Micro &m = EMHeadUp::Controller();
  auto dac = [](uint8_t command) { return testing::SimControl::Get().dac(0, 12, command); };
  auto nak = [](int n) {
    testing::SimControl::Get().set(0, "NakNextDevice", 12);
    testing::SimControl::Get().set(0, "NakNext", n);
  };
  ASSERT_EQ(m.emDacEnabled, 0) << "the head came up with its EM output off";
  EXPECT_EQ(m.WriteEMGainDACByProduct(100, 12), RC_SUCCESS);
  EXPECT_EQ(dac(12), 0x2FFF);
  EXPECT_EQ(m.emDacEnabled, 1);
  EXPECT_EQ(m.WriteEMGainDACByProduct(0, 12), RC_SUCCESS);
  EXPECT_EQ(dac(12), 0x2000);
  EXPECT_EQ(m.WriteEMGainDACByProduct(0, 12), RC_SUCCESS);
  EXPECT_EQ(m.emDacEnabled, 0);

  // A switch-on the DAC refused (twice) is made again with the next gain.
  nak(2);
  m.WriteEMGainDACByProduct(50, 12);
  EXPECT_EQ(dac(12), 0x2000) << "the refused switch-on did not reach the DAC";
  EXPECT_EQ(m.emDacEnabled, 0);
  m.WriteEMGainDACByProduct(60, 12);
  EXPECT_EQ(dac(12), 0x2FFF);
  EXPECT_EQ(m.emDacEnabled, 1);
}

TEST(MicroEMGain, Product7sFrontEndFollowsTheEMDac) {
  // The head of model 285 brings its front end up with it.
  EMHeadUp head(7, 8, 150, "SIMhead_285");
  Micro &m = EMHeadUp::Controller();
  ASSERT_NE(m.afe(), nullptr);
  auto frontEnd = [](uint32_t r) { return testing::SimControl::Get().frontEnd(0, 0, r); };
  auto dac = [] { return testing::SimControl::Get().dac(0, 12, 12); };
  EXPECT_EQ(m.WriteEMGainDAC12(100, 8), RC_SUCCESS);
  EXPECT_EQ(dac(), 0x2FF0) << "the 8-bit DAC's switch-on";
  EXPECT_EQ(frontEnd(1), 77);
  for (uint32_t r = 4; r < 8; ++r) EXPECT_EQ(frontEnd(r), 58);
  EXPECT_EQ(m.WriteEMGainDAC12(0, 8), RC_SUCCESS);
  EXPECT_EQ(dac(), 0x2000);
  EXPECT_EQ(frontEnd(1), 124);
  for (uint32_t r = 4; r < 8; ++r) EXPECT_EQ(frontEnd(r), 31);
}

TEST(MicroEMGain, OffsetDacOfProducts21To26ByBitDepthAndCapacity) {
  struct Case {
    const char *name;
    uint32_t productId;
    int32_t bitsPerPixel, amplifier;
    const char *headVersion;
    bool highCapacity;
    uint8_t device, command;
    int32_t expected;
  };
  // Table t holds 0x100 x (t + 1) + 7 in every entry.
  const Case cases[] = {
      {"22 at 16 bits", 22, 16, 0, "41", false, 64, 48, 0x107},
      {"22 at 16 bits, conventional", 22, 16, 1, "41", false, 64, 48, 0x207},
      {"22 at 18 bits", 22, 18, 0, "41", false, 64, 48, 0x307},
      {"22 at 20 bits, conventional", 22, 20, 1, "41", false, 64, 48, 0x507},
      {"26", 26, 16, 0, "36", false, 64, 48, 0x607},
      {"26 high capacity before version 42", 26, 16, 0, "36", true, 64, 48, 0x607},
      {"26 high capacity", 26, 16, 0, "42", true, 64, 48, 0x507},
      {"21", 21, 16, 0, "36", false, 65, 49, 0x607},
  };
  const char *tables[6] = {"ChNormal", "ChMin", "ChMax", "ChRange", "ChHRRange", "ChHROffset"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::Keys keys{{"EPROMVersion", c.headVersion}, {"NoSensorOutputs", "2"}};
    for (int t = 0; t < 6; ++t) AllEntries(keys, tables[t], 0x100 * (t + 1) + 7);
    if (c.highCapacity) keys["Fortify"] = "1";
    // Every speed entry offers 16, 18, 20 and 22 bits.
    std::string sections = "[General17]\n";
    for (int k = 0; k < 64; ++k) sections += "XDigitalPAGDivider[" + std::to_string(k) + "]=1\n";
    EMHeadUp head(c.productId, 12, 150, "SIMhead_697", keys, sections);
    ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
    if (c.amplifier) {
      ASSERT_EQ(SetOutputAmplifier(c.amplifier), RC_SUCCESS);
    }
    if (c.bitsPerPixel != 16) {
      ASSERT_EQ(SetBitsPerPixel(c.bitsPerPixel), RC_SUCCESS);
    }
    if (c.highCapacity) {
      ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS);
    }
    SetEMCCDGain(0);
    EXPECT_EQ(testing::SimControl::Get().dac(0, c.device, c.command), c.expected);
  }
}

TEST(MicroEMGain, EveryCachedOffsetIsSentOnceAndAgainAfterARefusal) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint8_t device, command;
    int first;  // the table entry (from 1) of channel 0's 1 MHz speed
  };
  // ProductIDs 21 and 22 take the entry at the speed's position in its channel (fastest first), 17
  // at its index in the merged list (slowest first).
  const Case cases[] = {
      {"offset DAC 64", 22, 64, 48, 2}, {"offset DAC 65", 21, 65, 49, 2}, {"EM register 4", 17, 12, 4, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Channel 0's 1 MHz speed holds 0x111, its 3 MHz speed 0x222, in the tables that ProductIDs 21
    // and 22 (HROffset) and 17 (Normal, at gain 0) take.
    test::Keys keys;
    for (const char *table : {"ChNormal", "ChHROffset"})
      for (int ch = 1; ch <= 4; ++ch)
        for (int i = 1; i <= 4; ++i)
          keys[table + std::to_string(ch) + std::to_string(i)] = i == c.first ? "273" : "546";
    EMHeadUp head(c.productId, 12, 150, "SIMhead_697", keys);
    auto dac = [&] { return testing::SimControl::Get().dac(0, c.device, c.command); };
    auto nak = [&](int n) {
      testing::SimControl::Get().set(0, "NakNextDevice", c.device);
      testing::SimControl::Get().set(0, "NakNext", n);
    };
    ASSERT_EQ(SetADChannel(0), RC_SUCCESS);
    SelectSpeed(1.0f);
    ASSERT_EQ(SetEMCCDGain(0), RC_SUCCESS);
    EXPECT_EQ(dac() & 0xFFF, 0x111);

    // The same value again: nothing is sent (the DAC keeps what it was given behind the writer's back).
    const uint8_t poke[3] = {c.command, 0, 0};
    EMHeadUp::Controller().I2CBurstWrite(c.device, 3, poke);
    ASSERT_EQ(SetEMCCDGain(0), RC_SUCCESS);
    EXPECT_EQ(dac(), 0);

    SelectSpeed(3.0f);
    // The EM register takes two blocks, the value in the second.
    nak(c.productId == 17 ? 2 : 1);
    SetEMCCDGain(0);
    EXPECT_EQ(dac(), 0) << "the DAC refused the new value";
    nak(0);
    ASSERT_EQ(SetEMCCDGain(0), RC_SUCCESS);
    EXPECT_EQ(dac() & 0xFFF, 0x222) << "the refused value is sent again";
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
  {
    // The gain of the register's slope is the stored DAC gain of mode 1.
    EMHeadUp head(17, 12, 150);
    ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS);
    ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(SetEMCCDGain(static_cast<int32_t>(c.gain)), RC_SUCCESS);
      int32_t out = -1;
      EMHeadUp::Controller().ComputeEMRegisterValue(EMHeadUp::State(), c.a, c.b, c.c, c.d, out);
      EXPECT_EQ(out, c.expected);
    }
  }

  struct Dynamic {
    const char *name;
    int32_t gain;
    int16_t count;
    int32_t hbin;
    uint16_t expected;
  };
  // base 100, top 200; the value table holds 7, the binning table 1000 (in every entry).
  const Dynamic dynamic[] = {{"no gain: the value", 0, 11, 1, 7},   {"gain 3 of 11 steps", 3, 11, 1, 120},
                             {"one step: the base", 3, 1, 1, 100},   {"no step: the base", 3, 0, 1, 100},
                             {"binned", 3, 11, 2, 1120}};
  EMHeadUp head(26, 12, 150);
  ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  for (const Dynamic &c : dynamic) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetImage(c.hbin, 1, 1, 32, 1, 16), RC_SUCCESS);
    ASSERT_EQ(SetEMCCDGain(c.gain), RC_SUCCESS);
    uint16_t value[64], binning[64];
    int16_t base[64], top[64], count[64];
    std::fill_n(value, 64, 7), std::fill_n(binning, 64, 1000), std::fill_n(base, 64, 100), std::fill_n(top, 64, 200);
    std::fill_n(count, 64, c.count);
    EMHeadUp::Controller().AdjustDigitalPAGDynamicOffset(value, base, top, count, binning,
                                                         *CameraTable().CameraStates[CurrentCamera()]);
    uint8_t block[64] = {};
    ASSERT_EQ(testing::SimControl::Get().fpgaBlock(0, 139, block, sizeof block), 2u);
    EXPECT_EQ(block[0] | block[1] << 8, c.expected);
  }
}

TEST(MicroEMGain, McpGainByDacWidthAndTransport) {
  struct Case {
    const char *name;
    test::HeadKind kind;
    uint32_t gain;
    uint32_t status;
    std::vector<uint8_t> written;  // the DAC's last block (none: nothing reached it)
  };
  // A ProductID 9 head of type A keeps its 8-bit DAC at 43 (the kind stands for it there).
  const Case cases[] = {
      {"12-bit", test::HeadKind::kProduct15, 0x234, RC_SUCCESS, {0x02, 0x34}},
      {"12-bit, 4096", test::HeadKind::kProduct15, 4096, RC_P1_INVALID, {}},
      {"ProductID 9's inverted 12-bit DAC", test::HeadKind::kDdgLite, 0x234, RC_SUCCESS, {0x0D, 0xCB}},
      {"8-bit at 43: register 0", test::HeadKind::kPlain, 200, RC_SUCCESS, {0, 200}},
      {"8-bit away from 43: register 64", test::HeadKind::kTypeC, 200, RC_SUCCESS, {64, 200}},
      {"8-bit, 256", test::HeadKind::kTypeC, 256, RC_P1_INVALID, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostUsbHeadOptions o = test::IntensifiedHeadOptions(c.kind, {}, "", "");
    if (c.kind == test::HeadKind::kPlain) {
      o.productId = 9;
      o.boardKeys["Headboard"] = "A1";
      o.headKeys.emplace("EPROMVersion", "23");
    }
    testing::HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    Micro &m = *CameraTable().Controllers[CurrentCamera()];
    const uint8_t address = m.mcpGainDacAddress;
    if (c.kind == test::HeadKind::kPlain) {
      ASSERT_EQ(address, 43);
    }
    const size_t before = EMHeadUp::Writes(address).size();
    EXPECT_EQ(m.SetMCPGain(c.gain), c.status);
    if (c.kind == test::HeadKind::kPlain) {
      // The DAC at 43 holds its registers.
      EXPECT_EQ(testing::SimControl::Get().reg(0, address, c.written[0]), c.written[1]);
      continue;
    }
    const std::vector<std::vector<uint8_t>> writes = EMHeadUp::Writes(address);
    if (c.written.empty()) {
      EXPECT_EQ(writes.size(), before);
    } else {
      ASSERT_EQ(writes.size(), before + 1);
      EXPECT_EQ(writes.back(), c.written);
    }
  }

  {
    // An 8-bit DAC that does not take the value is no success.
    test::IntensifiedUsbHead head(test::HeadKind::kTypeC);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    head.Set("NakNextDevice", head.controller().mcpGainDacAddress);
    head.Set("NakNext", 1);
    EXPECT_NE(head.controller().SetMCPGain(10), RC_SUCCESS);
  }
  {
    // Without the USB library there is no MCP DAC to reach.
    Micro pci(0, "", new DevicePCI(nullptr, 0, nullptr), false);
    EXPECT_EQ(pci.SetMCPGain(10), RC_DEVICE_NOT_OPEN);
  }
  // A USB head whose MCP DAC does not answer (at its address before the head's set-up) refuses the
  // gain.
  test::IntensifiedUsbHead usb(test::HeadKind::kProduct15, {}, "", "NakDevice = 43\n");
  ASSERT_EQ(usb.result(), RC_SUCCESS) << usb.log();
  EXPECT_EQ(usb.controller().mcpDacPresent, 0);
  EXPECT_EQ(usb.controller().WriteEMGainByProduct(usb.state(), 10), RC_NOT_USB_INTENSIFIED);
}

// A head without an FPGA register file (behind an older PCI card, with no head record: an 8-bit
// EM DAC) takes the gain on the EM DAC itself, inverted, by the commands of such heads.
TEST(MicroEMGain, SetEMCCDGainOnAHeadWithoutFpga) {
  test::Keys keys{{"PhotonCountingCCD", "1"}};
  test::LegacyCardHead head(keys);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().Controllers[CurrentCamera()]->fpgaHead, 0u);
  EXPECT_EQ(SetEMGainMode(1), RC_NOT_SUPPORTED) << "no full-scale mode on 8 bits";
  ASSERT_EQ(SetEMCCDGain(100), RC_SUCCESS);
  const std::vector<std::vector<uint8_t>> writes = testing::PciSimControl::Get().DeviceWrites(0, 12);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2], (std::vector<uint8_t>{3, 47, 255})) << "the output's switch-on";
  EXPECT_EQ(writes.back(), (std::vector<uint8_t>{1, ((255 - 100) >> 4) | 32, ((255 - 100) * 16) & 0xFF}));
  ASSERT_EQ(SetEMCCDGain(0), RC_SUCCESS);
  EXPECT_EQ(testing::PciSimControl::Get().DeviceWrites(0, 12).back(), (std::vector<uint8_t>{3, 32, 0}));
}

TEST(MicroEMGain, OffsetDacOfOtherHeadsFromTheChannelTables) {
  struct Case {
    const char *name;
    const char *headVersion;
    int32_t a, d;
    int32_t cmd1, cmd2;
  };
  // Offset = 1000 (the head's baseline); B = C = 1000, gain 0: x = F - (A - 1000) F / D.
  const Case cases[] = {
      {"on the offset", "20", 1000, 1000, 0x2FFF, 0x2000},
      {"positive", "20", 1500, 2000, 0x2000 | 3071, 0x2000},
      {"negative", "20", 4000, 1000, 0x2000, 0x2FFF},
      {"an unusable table writes nothing", "20", 0, 1000, -1, -1},
      {"8-bit offset DAC of old heads", "5", 1000, 1000, ((255 >> 4 | 32) << 8) | ((255 << 4) & 0xFF), (32 << 8) | 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // ProductID 4 is none of the products with an offset writer of their own.
    test::Keys keys{{"EPROMVersion", c.headVersion}};
    AllEntries(keys, "ChNormal", c.a);
    AllEntries(keys, "ChMin", 1000);
    AllEntries(keys, "ChMax", 1000);
    AllEntries(keys, "ChRange", c.d);
    EMHeadUp head(4, 12, 150, "SIMhead_697", keys);
    const size_t before = EMHeadUp::Writes(13).size();
    ASSERT_EQ(SetEMCCDGain(0), RC_SUCCESS);
    if (c.cmd1 < 0) {
      EXPECT_EQ(EMHeadUp::Writes(13).size(), before);
      continue;
    }
    EXPECT_EQ(testing::SimControl::Get().dac(0, 13, 1), c.cmd1);
    EXPECT_EQ(testing::SimControl::Get().dac(0, 13, 2), c.cmd2);
  }
}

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

// A gain that the new mode re-expresses outside its range is brought into it and applied: mode 1's
// full range reaches past the real-gain cap (150, DAC value 2491), a real gain's DAC value past mode
// 0's 8 bits, and mode 0's full 8 bits past mode 1's top without the full range.
TEST(MicroEMGain, ModeChangesKeepTheGainWithinTheNewRange) {
  EMHeadUp head(17, 12, 150);
  // ProductID 17's EM DAC (device 13) takes the gain inverted, in the 12-bit form.
  auto applied = [](uint32_t dac) {
    const uint32_t v = 4095 - dac;
    return std::vector<uint8_t>{4, uint8_t(((v >> 8) & 15) | 32), uint8_t(v & 0xFF)};
  };
  ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS);
  ASSERT_EQ(kvsys_EnableFullEMRange(), RC_SUCCESS);
  ASSERT_EQ(SetEMCCDGain(4095), RC_SUCCESS);
  ASSERT_EQ(SetEMGainMode(2), RC_SUCCESS);
  EXPECT_EQ(EMHeadUp::Gain(), 150) << "the real gain of DAC 4095 (279) is above the cap";
  ASSERT_FALSE(EMHeadUp::Writes(13).empty());
  EXPECT_EQ(EMHeadUp::Writes(13).back(), applied(2491));
  ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
  EXPECT_EQ(EMHeadUp::Gain(), 255) << "the DAC value 2491 is above mode 0's 255";
  EXPECT_EQ(EMHeadUp::Writes(13).back(), applied(255 << 4));
  ASSERT_EQ(kvsys_DisableFullEMRange(), RC_SUCCESS);
  ASSERT_EQ(SetEMGainMode(1), RC_SUCCESS);
  EXPECT_EQ(EMHeadUp::Gain(), 2491) << "255 x 16 is above mode 1's top";
  EXPECT_EQ(EMHeadUp::Writes(13).back(), applied(2491));
  EXPECT_EQ(EMHeadUp::Range(), std::pair(1, 2491));
  const size_t writes = EMHeadUp::Writes(13).size();
  ASSERT_EQ(SetEMGainMode(0), RC_SUCCESS);
  EXPECT_EQ(EMHeadUp::Gain(), 155) << "mode 0's top: re-expressed only";
  EXPECT_EQ(EMHeadUp::Writes(13).size(), writes);
}

}  // namespace
}  // namespace qpcam
