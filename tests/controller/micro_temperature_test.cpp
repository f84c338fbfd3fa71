// Cooling on every path against the simulated head's thermal model on its own clock: the readings
// follow the sensor to the set point and back, the ramp steps, over-temperature switches the cooler
// off and signals the host, a refused set point changes nothing; and the command heads' mapping of
// temperatures onto the card's 0..255 scale.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "controller/analog_head_fixture.h"
#include "controller/answering_card.h"
#include "controller/temperature_device.h"

namespace qpcam {
namespace {

using testing::AnalogHead;

constexpr int32_t kOff = -999;

// The cooler of one path: the head the simulator describes and what the controller knows of it.
struct TCoolerPath {
  const char *name;
  uint32_t productId;
  const char *keys;
  int32_t target;
  bool independent;
  bool alwaysOn;  // IsCoolerOn answers on whatever the cooler does
};

void Describe(AnalogHead &head, const TCoolerPath &path) {
  Micro &m = head.micro();
  // The same lines as the simulated 16-bit heads, and the independent device's own (whole degrees
  // from 0); the 12-bit controller of ProductID 15 comes with the head code "AA".
  if (path.independent)
    m.SetTemperatureConversion(1.0f, 0.0f, 1.0f, 0.0f, 2);
  else
    m.SetTemperatureConversion(0.01f, -100.0f, 0.01f, -100.0f, 2);
  if (path.productId == 15) m.headCode[0] = m.headCode[1] = 'A';
  if (path.independent) {
    ASSERT_EQ(m.CreateIndependentTemperatureDevice(), RC_SUCCESS);
  }
}

const TCoolerPath kPaths[] = {
    {"8-bit DAC on device 76", 5, "", -10, false, false},
    {"8-bit DAC of ProductID 7", 7, "", -10, false, false},
    {"8-bit DAC at register 200, enable register", 14, "", -10, false, false},
    {"8-bit DAC of ProductID 22", 22, "", -10, false, false},
    {"thermistor of ProductID 13", 13, "Thermistor = 1\n", -10, false, false},
    {"12-bit controller of ProductID 15", 15, "Cooler12Bit = 1\n", -10, false, false},
    {"16-bit DAC of ProductID 17", 17, "", -10, false, true},
    {"16-bit DAC of ProductID 26", 26, "", -10, false, false},
    // Switched off, the device is given the upper limit (20): below it the head warms to ambient.
    {"independent temperature device", 5, "TemperatureCircuit = 1\nAmbient = 15\n", 5, true, false},
};

TEST(MicroTemperature, ReadingsFollowTheSensorToTheSetPointAndBack) {
  for (const TCoolerPath &path : kPaths) {
    SCOPED_TRACE(path.name);
    AnalogHead head(path.productId, path.keys);
    Describe(head, path);
    Micro &m = head.micro();
    if (path.productId == 13) m.headVersion = 24;
    const double ambient = head.Sensor();

    ASSERT_EQ(m.SetTemperature(path.target), RC_SUCCESS);
    EXPECT_EQ(m.coolerSetPoint, path.target);
    head.Set("AdvanceMs", 10'000);
    EXPECT_NEAR(head.Sensor(), ambient - 10.0, 0.01) << "one degree a second";
    head.Set("AdvanceMs", 60'000);
    EXPECT_NEAR(head.Sensor(), path.target, 1.0);
    float reading = 0.0f;
    m.GetTemperature(reading);
    EXPECT_NEAR(reading, path.target, 1.0);
    uint32_t on = 0;
    if (path.independent) {
      EXPECT_EQ(m.IsCoolerOn(on), RC_I2C_TRANSFER_ERROR) << "the device has no auxiliary reading";
    } else {
      EXPECT_EQ(m.IsCoolerOn(on), RC_SUCCESS);
      EXPECT_EQ(on, 1u);
    }

    ASSERT_EQ(m.SetTemperature(kOff), RC_SUCCESS);
    head.Set("AdvanceMs", 60'000);
    EXPECT_NEAR(head.Sensor(), ambient, 0.01);
    m.GetTemperature(reading);
    EXPECT_NEAR(reading, ambient, 1.0);
    if (!path.independent) {
      EXPECT_EQ(m.IsCoolerOn(on), RC_SUCCESS);
      EXPECT_EQ(on, path.alwaysOn ? 1u : 0u);
    }
  }
}

TEST(MicroTemperature, StatusReadingsByPath) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *keys;
    bool aa;
    uint32_t status;
    float second;
  };
  // The sensors at 20 degrees: the 8-bit ADC's cooler drive reads 0 with the cooler off (26.54
  // degrees on its line), the 16-bit ADC's second channel the heat sink at ambient, a head without
  // a DAC the top of a zero-width line.
  const Case cases[] = {
      {"8-bit", 5, "", false, RC_SUCCESS, 26.54f},
      {"16-bit", 26, "", false, 20034, 20.0f},
      {"12-bit", 15, "Cooler12Bit = 1\n", true, RC_I2C_TRANSFER_ERROR, 0.0f},
      {"no cooler DAC", 15, "", false, 20034, 27.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId, c.keys);
    head.micro().SetTemperatureConversion(0.01f, -100.0f, 0.01f, -100.0f, 2);
    if (c.aa) head.micro().headCode[0] = head.micro().headCode[1] = 'A';
    float sensor = 0, second = 0, third = 0, fourth = 0;
    EXPECT_EQ(head.micro().GetTemperatureStatus(sensor, second, third, fourth), c.status);
    EXPECT_NEAR(sensor, 20.0f, 1.0f);
    EXPECT_NEAR(second, c.second, 0.01f);
    if (c.productId == 5) {
      EXPECT_NEAR(third, (100 * 0.0098 - 0.395) / 0.0062, 0.01);
      EXPECT_NEAR(fourth, 167 * 0.03, 0.01);
    }
  }
}

TEST(MicroTemperature, RampMovesTheSetPointOneStepPerCall) {
  struct Case {
    const char *name;
    int32_t rampTemperature;
    int32_t target;
    std::vector<int32_t> setPoints;
  };
  // From 20 degrees in steps of 10, each call after the sensor reached the last set point.
  const Case cases[] = {
      {"cooling below the ramp temperature", -100, -40, {9, -1, -11, -21, -31, -40}},
      {"cooling across it goes to it at once", 5, -40, {5, -5, -15, -25, -35, -40}},
      {"warming", -100, 15, {15}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(17);
    Micro &m = head.micro();
    m.SetTemperatureConversion(0.01f, -100.0f, 0.01f, -100.0f, 2);
    ASSERT_EQ(m.SetTemperatureControl(10.0f, c.rampTemperature, 1), RC_SUCCESS);
    std::vector<int32_t> seen;
    for (size_t i = 0; i < c.setPoints.size(); ++i) {
      ASSERT_EQ(m.SetTemperature(c.target), RC_SUCCESS);
      seen.push_back(static_cast<int32_t>(std::lround(head.Get("SetPointMilliC") / 1000.0)));
      head.Set("AdvanceMs", 30'000);
    }
    EXPECT_EQ(seen, c.setPoints);
  }
}

TEST(MicroTemperature, SwitchingOffWithTheRampWarmsInStepsUntilTheRampTemperature) {
  struct Case {
    int ambient;
    bool off;
    int32_t setPoint;
  };
  // Step 10 and ramp temperature 5: at 0 degrees the next step reaches 5, the cooler goes off; at
  // -30 the head is warmed to -20 with the cooler on.
  const Case cases[] = {{0, true, 0}, {-30, false, -20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ambient);
    AnalogHead head(17);
    Micro &m = head.micro();
    m.SetTemperatureConversion(0.01f, -100.0f, 0.01f, -100.0f, 2);
    head.Set("Ambient", c.ambient);
    head.Set("AdvanceMs", 100'000);
    ASSERT_EQ(m.SetTemperatureControl(10.0f, 5, 1), RC_SUCCESS);
    ASSERT_EQ(m.SetTemperature(kOff), RC_SUCCESS);
    // ProductID 17 turns the cooler off with DAC word 0.
    EXPECT_EQ(head.Dac(65, 48) == 0, c.off);
    if (!c.off) {
      EXPECT_NEAR(head.Get("SetPointMilliC") / 1000.0, c.setPoint, 0.01);
    }
  }
}

TEST(MicroTemperature, OverTemperatureSwitchesTheCoolerOffAndSignalsTheHost) {
  for (bool ramp : {false, true}) {
    SCOPED_TRACE(ramp);
    AnalogHead head(22);
    Micro &m = head.micro();
    const int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    m.overTemperatureEvent = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
    if (ramp) m.SetTemperatureControl(10.0f, -100, 1);
    ASSERT_EQ(m.SetTemperature(-10), RC_SUCCESS);
    EXPECT_EQ(head.Fpga(176) & 1, 1);
    head.Set("AdvanceMs", 5'000);

    head.Set("OverTemperature", 1);
    float reading = 0.0f;
    m.temperatureStatus = 20037;
    EXPECT_EQ(m.GetTemperature(reading), 20037u) << "the kept status";
    EXPECT_EQ(reading, -999.0f);
    EXPECT_EQ(head.Fpga(176) & 1, 0) << "the cooler is off";
    EXPECT_EQ(m.coolerSetPoint, kOff);
    uint64_t signalled = 0;
    EXPECT_EQ(read(fd, &signalled, sizeof signalled), static_cast<ssize_t>(sizeof signalled));
    EXPECT_EQ(signalled, 1u);

    // A new set point cannot turn it on again while the fault stands (with the ramp it reads the
    // sensor, meets the fault and stops).
    if (ramp) {
      EXPECT_EQ(m.SetTemperature(-20), RC_TEMP_COOLER_OFF);
      EXPECT_EQ(head.Fpga(176) & 1, 0);
    }
    head.Set("AdvanceMs", 60'000);
    EXPECT_NEAR(head.Sensor(), 20.0, 0.01);
    close(fd);
  }
}

TEST(MicroTemperature, ARefusedSetPointChangesNothing) {
  struct Case {
    const char *name;
    int32_t before;
    int32_t refused;
    int enable;
  };
  const Case cases[] = {{"above the limits with the cooler on", -10, 30, 1},
                        {"below the limits with the cooler off", kOff, -90, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(13);
    Micro &m = head.micro();
    ASSERT_EQ(m.SetTemperature(c.before), RC_SUCCESS);
    ASSERT_EQ(head.Fpga(176) & 1, c.enable);
    const int64_t setPoint = head.Get("SetPointMilliC");
    EXPECT_EQ(m.SetTemperature(c.refused), RC_TEMP_OUT_OF_RANGE);
    EXPECT_EQ(head.Fpga(176) & 1, c.enable);
    EXPECT_EQ(m.coolerSetPoint, c.before);
    EXPECT_EQ(head.Get("SetPointMilliC"), setPoint) << "the cooler's DAC kept its code";
  }
}

TEST(MicroTemperature, EightBitCoolerCodesKeepToTheDac) {
  // ProductID 7 at -30 degrees asks for code 256: the coldest code, 255, not the warmest, 0.
  AnalogHead head(7);
  head.micro().lowerTemperatureLimit = -30;
  ASSERT_EQ(head.micro().SetTemperature(-30), RC_SUCCESS);
  EXPECT_NEAR(head.Get("SetPointMilliC") / 1000.0, (153.56 - 255) / 3.4222, 0.01);
}

TEST(MicroTemperature, CoolerWithoutItsEnableRegisterOrOnTheWrongProduct) {
  // The status is register 176's bit 0; a status that cannot be read is reported, the cooler off.
  AnalogHead head(14);
  EXPECT_EQ(head.micro().SetTemperature(-10), RC_SUCCESS);
  uint32_t on = 7;
  EXPECT_EQ(head.micro().IsCoolerOn(on), RC_SUCCESS);
  EXPECT_EQ(on, static_cast<uint32_t>(head.Fpga(176) & 1));
  head.Nak(testing::kFpga, 1);
  on = 7;
  EXPECT_EQ(head.micro().IsCoolerOn(on), RC_I2C_DEVICE_ERROR);
  EXPECT_EQ(on, 0u);
  uint16_t value = 0;
  EXPECT_EQ(head.micro().TransferCoolerData12Bit(0, true, value), RC_I2C_TRANSFER_ERROR);
  EXPECT_EQ(head.micro().TransferCoolerData16Bit(0, false, value), RC_I2C_TRANSFER_ERROR);
}

TEST(MicroTemperature, DestructionLeavesTheCoolerAsTheSetPointsPathsDo) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *keys;
    int32_t setPoint;
    int32_t word;  // DAC 65, command 48, after the controller is gone
  };
  // The 16-bit head is sent its set point's DAC value again; the independent device the upper limit.
  const Case cases[] = {{"16-bit DAC", 17, "", -10, 9000}, {"independent device", 5, "TemperatureCircuit = 1\n", 10, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId, c.keys);
    Micro &m = head.micro();
    if (c.keys[0])
      m.SetTemperatureConversion(1.0f, 0.0f, 1.0f, 0.0f, 2);
    else
      m.SetTemperatureConversion(0.01f, -100.0f, 0.01f, -100.0f, 2);
    if (c.keys[0]) {
      ASSERT_EQ(m.CreateIndependentTemperatureDevice(), RC_SUCCESS);
    }
    ASSERT_EQ(m.SetTemperature(c.setPoint), RC_SUCCESS);
    const uint8_t poke[3] = {48, 0x04, 0xD2};
    m.I2CBurstWrite(65, 3, poke);
    head.Destroy();
    EXPECT_EQ(head.Dac(65, 48), c.word);
  }
}

TEST(MicroTemperature, ConversionsOfTheSensorLines) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint8_t mono;
    const char *model;
    int32_t headVersion;
    uint32_t raw;
    float expected;
  };
  const Case cases[] = {
      {"MONO head above 88", 7, 1, "MONO 285", 0, 89, -20.0f},
      {"MONO head at 0", 7, 1, "MONO 285", 0, 0, 119.19544f},
      {"thermistor 64", 13, 0, "", 24, 64, -13.89f},
      {"thermistor 128", 13, 0, "", 24, 128, -31.35f},
      {"thermistor 0", 13, 0, "", 24, 0, -273.0f},
      {"thermistor 255", 13, 0, "", 24, 255, -273.0f},
      {"ProductID 14", 14, 0, "", 0, 46, 0.0f},
      {"ProductID 7", 7, 0, "", 0, 0, 153.56f / 3.4222f},
      {"other heads", 5, 0, "", 0, 10, 26.54f - 6.49f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId);
    head.micro().monoSensor = c.mono;
    head.micro().headModel = c.model;
    head.micro().headVersion = c.headVersion;
    EXPECT_NEAR(head.micro().ConvertRawToTemperature(c.raw), c.expected, 0.1f);
  }
  AnalogHead head(26);
  head.micro().SetTemperatureConversion(0.01f, -100.0f, 0.01f, 0.0f, 2);
  EXPECT_EQ(head.micro().ConvertTemperatureToDAC(-10.0f), 0u) << "a negative DAC value is 0";
  EXPECT_EQ(head.micro().ConvertTemperatureToDAC(1000.0f), 65535u) << "at most the DAC's top";
  EXPECT_FLOAT_EQ(head.micro().RoundTemperature(-12.3456), -12.35f);
  EXPECT_NEAR(head.micro().ConvertRawToTemperature(12345), 23.45f, 1e-4f);
}

TEST(MicroTemperature, CommandHeadsMapTheSetPointOntoTheCardsScale) {
  struct Case {
    const char *name;
    int32_t upper, lower;
    int32_t t;
    uint32_t status;
    int64_t parameter;  // of command 16; -1: not sent
  };
  const Case cases[] = {
      {"the upper limit", 20, -80, 20, RC_SUCCESS, 0},     {"the lower limit", 20, -80, -80, RC_SUCCESS, 255},
      {"off", 20, -80, kOff, RC_SUCCESS, 999},             {"outside", 20, -80, 21, RC_TEMP_OUT_OF_RANGE, -1},
      {"equal limits", -50, -50, -50, RC_TEMP_OUT_OF_RANGE, -1}, {"equal limits, off", -50, -50, kOff, RC_SUCCESS, 999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciController pc;
    pc.micro.upperTemperatureLimit = c.upper;
    pc.micro.lowerTemperatureLimit = c.lower;
    pc.micro.coolerSetPoint = 5;
    EXPECT_EQ(pc.micro.SetTemperature(c.t), c.status);
    if (c.parameter < 0) {
      EXPECT_TRUE(pc.card->sent.empty());
      EXPECT_EQ(pc.micro.coolerSetPoint, 5) << "a refused set point is not kept";
    } else {
      ASSERT_EQ(pc.card->sent.size(), 1u);
      EXPECT_EQ(pc.card->sent[0].opcode, 16u);
      EXPECT_EQ(pc.card->sent[0].param1, static_cast<uint32_t>(c.parameter));
      EXPECT_EQ(pc.micro.coolerSetPoint, c.t);
    }
  }
}

TEST(MicroTemperature, CommandHeadsRampAndReadings) {
  {
    PciController pc;
    EXPECT_EQ(pc.micro.SetTemperatureControl(0.5f, -30, 1), RC_SUCCESS);
    EXPECT_EQ(pc.micro.temperatureRampStep, 10.0f) << "a step outside 1 to 100";
    ASSERT_EQ(pc.card->sent.size(), 1u);
    EXPECT_EQ(pc.card->sent[0].opcode, 33u);
    EXPECT_EQ(pc.card->sent[0].param1, 2'000'000u);
    EXPECT_EQ(pc.card->sent[0].param2, 127u);
    pc.micro.SetTemperatureControl(20.0f, 50, 1);
    EXPECT_EQ(pc.card->sent[1].param1, 1'000'000u);
    EXPECT_EQ(pc.card->sent[1].param2, 0u) << "a ramp temperature outside the limits";
    pc.micro.upperTemperatureLimit = pc.micro.lowerTemperatureLimit = -50;
    EXPECT_EQ(pc.micro.SetTemperatureControl(20.0f, -50, 1), RC_TEMP_OUT_OF_RANGE);
    EXPECT_EQ(pc.card->sent.size(), 2u);
  }
  struct Reading {
    uint32_t word;
    uint32_t error;
    float expected;
    uint32_t status;
  };
  // Limits 20 and -235: reading = 20 - word; the set point is -10.
  const Reading readings[] = {{32, 0, -12, RC_TEMP_STABILIZED}, {33, 0, -13, RC_TEMP_NOT_REACHED},
                              {27, 0, -7, RC_TEMP_STABILIZED},  {26, 0, -6, RC_TEMP_NOT_REACHED},
                              {256, 0, -999, RC_TEMP_COOLER_OFF}, {30, 7, -999, RC_TEMP_COOLER_OFF}};
  for (const Reading &r : readings) {
    SCOPED_TRACE(r.word);
    PciController pc;
    pc.micro.upperTemperatureLimit = 20;
    pc.micro.lowerTemperatureLimit = -235;
    pc.micro.coolerSetPoint = -10;
    pc.card->replyWord1[17] = r.word;
    pc.card->errorCode = r.error;
    float reading = 0.0f;
    EXPECT_EQ(pc.micro.GetTemperature(reading), r.status);
    EXPECT_FLOAT_EQ(reading, r.expected);
  }
}

}  // namespace
}  // namespace qpcam
