// The equation-based readers and writers and the temperature device built from them: the raw
// values they move, what they refuse, and the failures they turn into 1 instead of throwing.
#include "controller/i2c_equation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "controller/micro_i2c.h"
#include "controller/temperature_device.h"
#include "controller/value_converter.h"
#include "core/nivra_exception.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

// A bus whose reads answer queued bytes and whose writes are recorded; either can be made to fail.
class ScriptedBus : public TI2CInterface {
 public:
  ScriptedBus() : TI2CInterface(nullptr) {}
  uint32_t Write(uint8_t, uint8_t, uint8_t) override { return RC_SUCCESS; }
  uint32_t Read(uint8_t, uint8_t, uint8_t *) override { return RC_SUCCESS; }
  uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) override {
    if (failWrites) return RC_I2C_TRANSFER_ERROR;
    writes.emplace_back(buffer, buffer + length);
    devices.push_back(device);
    return RC_SUCCESS;
  }
  // An exhausted queue answers 0 instead of failing, so a test has to queue the bytes of both
  // reads if it cares about the second. A refused transfer takes nothing from the queue and is not
  // recorded.
  uint32_t BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) override {
    if (failReads) return RC_I2C_TRANSFER_ERROR;
    devices.push_back(device);
    for (uint32_t i = 0; i < length; ++i) {
      buffer[i] = reads.empty() ? 0 : reads.front();
      if (!reads.empty()) reads.pop_front();
    }
    return RC_SUCCESS;
  }
  std::deque<uint8_t> reads;
  std::vector<std::vector<uint8_t>> writes;
  // Reads and writes share this list, so its length also shows whether a transfer happened that
  // the test did not expect.
  std::vector<uint8_t> devices;
  bool failReads = false, failWrites = false;
};

// The reader reads the device twice with a delay between and uses only the second answer. The raw
// value passes the converter first and the equation after it.
TEST(I2CEquation, ReaderTakesTheSecondReadThroughConverterAndEquation) {
  struct Case {
    const char *name;
    uint8_t bytes;
    std::vector<uint8_t> answers;  // first read, then second
    double gain, offset;
    double expected;
  };
  // The first case discards 0, 0 and joins 18 and 52, high byte first, to 0x1234 = 4660; shifted
  // right by 4 that is 291. The second discards 9 and gives 40 * 0.5 - 3 = 17.
  const Case cases[] = {
      {"two bytes, shifted by 4", 2, {0, 0, 18, 52}, 1.0, 0.0, 291.0},
      {"one byte through a line", 1, {9, 40}, 0.5, -3.0, 17.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform::VirtualClock clock;
    // The virtual clock must be in place before the read, so that the delay of 35 ms advances it
    // instead of holding up the test and can be measured below.
    platform::ScopedClock scoped(&clock);
    ScriptedBus bus;
    bus.reads.assign(c.answers.begin(), c.answers.end());
    TEquationLinear line(c.gain, c.offset);
    TConverterShiftRight shift(c.bytes == 2 ? 4 : 0);
    TI2CEquationReader reader(&bus, &line, &shift, 24, 35, c.bytes);
    const uint64_t before = clock.NowMicroseconds();
    double value = 0;
    ASSERT_EQ(reader.Read(value), 0);
    EXPECT_DOUBLE_EQ(value, c.expected);
    // Two entries for device 24 mean two reads and no write, as the bus lists both kinds here.
    EXPECT_EQ(bus.devices, (std::vector<uint8_t>{24, 24}));
    EXPECT_GE(clock.NowMicroseconds() - before, 35'000u) << "the delay lies between the two reads";
  }
}

// The writer solves the equation for the raw value, has the converter check it and sends it high
// byte first, after the command byte if the flag is set.
TEST(I2CEquation, WriterSendsCommandAndDataBytes) {
  struct Case {
    const char *name;
    uint8_t flag, bytes;
    double value;
    int status;
    std::vector<uint8_t> block;
  };
  // With a single data byte only the low byte goes out, so 0x1234 is sent as 0x34 without an
  // error. Values outside 0 to 65535 are refused with status 1.
  const Case cases[] = {
      {"command and two bytes", 1, 2, 0x1234, 0, {48, 0x12, 0x34}},
      {"one byte without a command", 0, 1, 0x1234, 0, {0x34}},
      {"one byte with its command", 1, 1, 7, 0, {48, 7}},
      {"below 0", 1, 2, -1, 1, {}},
      {"above 65535", 1, 2, 65536, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus bus;
    TEquationLinear identity(1.0, 0.0);
    TConverterRangeCheck range(65535);
    TI2CEquationWriter writer(&bus, &identity, &range, 65, c.flag, 48, c.bytes);
    EXPECT_EQ(writer.Write(c.value), c.status);
    if (c.status == 0) {
      ASSERT_EQ(bus.writes.size(), 1u);
      EXPECT_EQ(bus.writes[0], c.block);
    } else {
      // A refused value must not reach the device even in part, so no transfer may be recorded.
      EXPECT_TRUE(bus.writes.empty());
    }
  }
  ScriptedBus bus;
  TEquationLinear identity(1.0, 0.0);
  TConverterRangeCheck range(1000);
  TI2CEquationWriter writer(&bus, &identity, &range, 65, 1, 48, 2);
  EXPECT_EQ(writer.Write(1001), 1) << "the converter's refusal";
  bus.failWrites = true;
  EXPECT_EQ(writer.Write(10), 1) << "a refused transfer";
  // Finding the raw value means dividing by the gain. With a gain of 0 no raw value gives 10, and
  // the writer has to report that as 1.
  TEquationLinear flat(0.0, 0.0);
  TI2CEquationWriter noSlope(&bus, &flat, &range, 65, 1, 48, 2);
  EXPECT_EQ(noSlope.Write(10), 1) << "an equation without slope gives no raw value";
}

// Both constructors throw for a null bus, equation or converter with code 100, and for three data
// bytes with code 101. The message names the class and the parameter, so the texts are compared in
// full.
TEST(I2CEquation, ConstructionRefusesMissingPartsAndMoreThanTwoBytes) {
  ScriptedBus bus;
  TEquationLinear line(1, 0);
  TConverterShiftRight shift(4);
  struct Case {
    const char *text;
    uint32_t code;
    TI2CInterface *bus;
    IEquation *equation;
    IConverter *converter;
    uint8_t bytes;
  };
  const Case readers[] = {
      {"TI2CEquationReader parameter mp_i2cInterface is NULL", 100, nullptr, &line, &shift, 2},
      {"TI2CEquationReader parameter mp_equation is NULL", 100, &bus, nullptr, &shift, 2},
      {"TI2CEquationReader parameter mp_converter is NULL", 100, &bus, &line, nullptr, 2},
      {"TI2CEquationReader parameter muc_numberOfDataBytes is invalid", 101, &bus, &line, &shift, 3},
  };
  for (const Case &c : readers) {
    SCOPED_TRACE(c.text);
    try {
      TI2CEquationReader reader(c.bus, c.equation, c.converter, 24, 0, c.bytes);
      // Reached only when the constructor did not throw; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "constructed";
    } catch (const TNivraException &e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.code(), c.code);
    }
  }
  const Case writers[] = {
      {"TI2CEquationWriter parameter mp_i2cInterface is NULL", 100, nullptr, &line, &shift, 2},
      {"TI2CEquationWriter parameter mp_equation is NULL", 100, &bus, nullptr, &shift, 2},
      {"TI2CEquationWriter parameter mp_converter is NULL", 100, &bus, &line, nullptr, 2},
      {"TI2CEquationWriter parameter muc_numberOfDataBytes is invalid", 101, &bus, &line, &shift, 3},
  };
  for (const Case &c : writers) {
    SCOPED_TRACE(c.text);
    try {
      TI2CEquationWriter writer(c.bus, c.equation, c.converter, 65, 1, 48, c.bytes);
      ADD_FAILURE() << "constructed";
    } catch (const TNivraException &e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST(I2CEquation, ConvertersShiftAndCheckTheirRange) {
  // Dropping the low four bits of 0x1230 leaves 0x123. The next line asks for 36, which is 4 in
  // its low five bits, and so gets the same result.
  EXPECT_EQ(TConverterShiftRight(4).ConvertValue(0x1230), 0x123);
  EXPECT_EQ(TConverterShiftRight(36).ConvertValue(0x1230), 0x123) << "only the low 5 bits of the shift count";
  // The limit itself is accepted; the first value above it throws, as 101 does for a limit of 100
  // below.
  EXPECT_EQ(TConverterRangeCheck(65535).ConvertValue(65535), 65535);
  try {
    TConverterRangeCheck(100).ConvertValue(101);
    ADD_FAILURE() << "accepted";
  } catch (const TNivraException &e) {
    EXPECT_STREQ(e.what(), "TConverterRangeCheck::ConvertValue parameter (_u16_value) is invalid");
    EXPECT_EQ(e.code(), 101u);
  }
}

// The device may be built without any of its parts. A missing part and a failed transfer both come
// back as status 1, so a caller cannot tell them apart by the status.
TEST(I2CEquation, TemperatureDeviceAnswersOneForWhatItLacksOrCannotRead) {
  ScriptedBus bus;
  TEquationLinear line(1, 0);
  TConverterShiftRight shift(4);
  TConverterRangeCheck range(100);
  TI2CEquationReader reader(&bus, &line, &shift, 24, 0, 2);
  TI2CEquationWriter writer(&bus, &line, &range, 65, 1, 48, 2);
  TTemperatureIndependentReaderWriter device(&reader, &writer, nullptr);
  double value = 0;
  EXPECT_EQ(device.ReadAuxiliary(value), 1) << "no auxiliary reader";
  // The first two bytes serve the discarded read. The second pair is 0x0140 = 320, which the shift
  // by 4 turns into 20.
  bus.reads = {0, 0, 0x01, 0x40};
  EXPECT_EQ(device.ReadTemperature(value), 0);
  EXPECT_DOUBLE_EQ(value, 20.0);
  bus.failReads = true;
  EXPECT_EQ(device.ReadTemperature(value), 1);
  // Reads still fail at this point but writes do not, so this 1 comes from the range check, and
  // the set point of 20 on the next line goes through.
  EXPECT_EQ(device.WriteSetPoint(101), 1) << "beyond the range check";
  EXPECT_EQ(device.WriteSetPoint(20), 0);
  TTemperatureIndependentReaderWriter empty(nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.ReadTemperature(value), 1);
  EXPECT_EQ(empty.WriteSetPoint(1), 1);
}

}  // namespace
}  // namespace qpcam
