// The sensor compensation coefficients of a ProductID 22 head over the controller's internal bus:
// the EEPROM layout read and written byte for byte, the look-ups and their bounds, and the
// coefficient file read and written.
#include "head/sensor_compensation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/nivra_exception.h"
#include "head/usb_head_rig.h"

namespace qpcam {
namespace {

using testing::UsbHeadRig;

// The one device number shared by laying an image, reading it back and silencing the head. The
// three uses must agree, or a test would exercise a device the class does not talk to.
constexpr uint8_t kDevice = 84;

// The EEPROM image: header, set count, temperature list, then the values v(i) of the table.
std::vector<uint8_t> Image(uint16_t type, uint16_t version, uint8_t sets, std::vector<int8_t> temperatures,
                           bool terminate = true, float (*value)(size_t) = nullptr) {
  // Both 16-bit header fields go low byte first. With the set count they take 5 bytes and the list
  // takes 10, so the coefficients start at address 15.
  std::vector<uint8_t> bytes = {uint8_t(type), uint8_t(type >> 8), uint8_t(version), uint8_t(version >> 8), sets};
  // Unused list entries hold the end byte 0x7F, so a list of one temperature is followed by nine
  // of them. Ten temperatures fill the list and leave no room for an end byte.
  std::vector<uint8_t> list(10, 0x7F);
  for (size_t i = 0; i < temperatures.size() && i < 10; ++i) list[i] = uint8_t(temperatures[i]);
  // Without padding the list is exactly as long as the temperatures given. Fewer than ten would
  // move the coefficients below address 15.
  if (!terminate) list.assign(temperatures.begin(), temperatures.end());
  bytes.insert(bytes.end(), list.begin(), list.end());
  // One set at one temperature is 2 amplifiers x 3 bit depths x 3 gains x 4 speeds x 8
  // coefficients = 576 floats. Four sets at one temperature give 2304 floats, or 9216 bytes.
  const size_t values = temperatures.size() * sets * 576;
  // A set count above 16 gets a header and list but no values, which is enough for a load that is
  // refused on the count.
  for (size_t i = 0; i < values && sets <= 16; ++i) {
    const float v = value ? value(i) : float(i) * 0.25f;
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

float Quarter(size_t i) { return float(i) * 0.25f; }

struct CompensationRig : UsbHeadRig {
  CompensationRig() : UsbHeadRig(22, "") {}
  void Lay(const std::vector<uint8_t> &image) { SetEeprom(kDevice, 0, image); }
};

TEST(SensorCompensation, NeedsAnI2CAccess) {
  try {
    TSensorCompensation compensation(nullptr);
    FAIL() << "constructed without an I2C access";
  } catch (const TNivraException &e) {
    EXPECT_STREQ(e.what(), "TSensorCompensation parameter (i2cInterface) is invalid");
    EXPECT_EQ(e.code(), 100u);
  }
}

TEST(SensorCompensation, LoadReadsTheEepromLayout) {
  // The rejected cases pin what is left behind as well as the code: a wrong type or version leaves
  // the set count at 0, while a count of 17 or an empty temperature list still leaves the count
  // from the header visible. The table stays empty in each of them.
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    uint32_t result;
    uint8_t sets;
    std::vector<int8_t> temperatures;
    size_t values;
  } cases[] = {
      {"one temperature, four sets: 9216 bytes from address 15", Image(2, 1, 4, {-75}), 0, 4, {-75}, 2304},
      {"a format type other than 2", Image(3, 1, 4, {-75}), 1, 0, {}, 0},
      {"a format version other than 1", Image(2, 2, 4, {-75}), 2, 0, {}, 0},
      {"set count 0", Image(2, 1, 0, {-75}), 5, 0, {}, 0},
      {"set count 17", Image(2, 1, 17, {-75}), 5, 17, {}, 0},
      {"no temperature before the end byte", Image(2, 1, 4, {}), 4, 4, {}, 0},
      {"ten temperatures without an end byte", Image(2, 1, 1, {-10, -20, -30, -40, -50, -60, -70, -80, -90, 5}, false),
       0, 1, {-10, -20, -30, -40, -50, -60, -70, -80, -90, 5}, 5760},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CompensationRig rig;
    rig.Lay(c.image);
    TSensorCompensation compensation(&rig.i2c());
    EXPECT_EQ(compensation.Load(), c.result);
    EXPECT_EQ(compensation.setCount(), c.sets);
    EXPECT_EQ(compensation.temperatures(), c.temperatures);
    // Must stop the test on a mismatch, since the loop below indexes the table up to the expected
    // size.
    ASSERT_EQ(compensation.table().size(), c.values);
    for (size_t i = 0; i < c.values; ++i) ASSERT_EQ(compensation.table()[i], Quarter(i)) << i;
  }
}

TEST(SensorCompensation, AHeadThatDoesNotAnswerLeavesTheTableEmpty) {
  CompensationRig rig;
  rig.Lay(Image(2, 1, 4, {-75}));
  // The image laid before this is valid, so the failed load can only come from the device not
  // answering.
  rig.Set("NakDevice", kDevice);
  TSensorCompensation compensation(&rig.i2c());
  EXPECT_NE(compensation.Load(), 0u);
  EXPECT_TRUE(compensation.table().empty());
  std::vector<float> out;
  EXPECT_EQ(compensation.GetCoefficients(-75, 0, 0, 0, 0, out), 6u);
}

TEST(SensorCompensation, LookUpsTakeTheNearestBlockAndStayInTheTable) {
  CompensationRig rig;
  rig.Lay(Image(2, 1, 2, {-70, -60}));
  TSensorCompensation compensation(&rig.i2c());
  // Stays unloaded on purpose, for the case where the empty table is reported (6) ahead of the bad
  // gain and speed indices (7).
  TSensorCompensation empty(&rig.i2c());
  ASSERT_EQ(compensation.Load(), 0u);
  // Index of the first value of (t, a, b, g, s) with two sets.
  auto first = [](size_t t, size_t a, size_t b, size_t g, size_t s) { return ((((t * 2 + a) * 3 + b) * 3 + g) * 4 + s) * 16; };
  // An index past its range would otherwise land on a valid neighbour: amplifier 2 at -70 computes
  // to the same place as amplifier 0 at -60, and bit depth 3 to bit depth 0 of the next amplifier.
  // Hence a size check on the table alone would not catch these. The last valid combination starts
  // at 143 x 16 = 2288, the final 16 of 2304 values.
  struct Case {
    const char *name;
    TSensorCompensation *object;
    int8_t temperature;
    uint8_t a, b, g, s;
    uint32_t result;
    long firstValue;  // index into the table; -1: nothing appended
  } cases[] = {
      {"equal distance takes the earlier entry", &compensation, -65, 0, 0, 0, 0, 0, long(first(0, 0, 0, 0, 0))},
      {"-64 is nearer -60", &compensation, -64, 0, 0, 0, 0, 0, long(first(1, 0, 0, 0, 0))},
      {"the last combination of the second block", &compensation, -60, 1, 2, 2, 3, 0, long(first(1, 1, 2, 2, 3))},
      {"the gain before the speed", &compensation, -70, 0, 1, 2, 1, 0, long(first(0, 0, 1, 2, 1))},
      {"gain index 3", &compensation, -70, 0, 0, 3, 0, 7, -1},
      {"speed index 4", &compensation, -70, 0, 0, 0, 4, 7, -1},
      {"amplifier 2 is outside the table", &compensation, -70, 2, 0, 0, 0, 7, -1},
      {"bit depth 3 is outside the table", &compensation, -70, 0, 3, 0, 0, 7, -1},
      {"an empty table answers 6 whatever the indices", &empty, -70, 0, 0, 3, 9, 6, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The leading -1 shows that results are appended: success gives 1 + 2 sets x 8 = 17 entries,
    // and a refused look-up leaves the one.
    std::vector<float> out = {-1.0f};  // appended to, never cleared
    EXPECT_EQ(c.object->GetCoefficients(c.temperature, c.a, c.b, c.g, c.s, out), c.result);
    if (c.firstValue < 0) {
      EXPECT_EQ(out.size(), 1u);
      continue;
    }
    ASSERT_EQ(out.size(), 17u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[1 + i], Quarter(size_t(c.firstValue) + i));
  }
}

TEST(SensorCompensation, WriteStoresTheTablesOwnCountAndFirstTemperature) {
  struct Case {
    const char *name;
    uint8_t sets;
    std::vector<int8_t> temperatures;
  } cases[] = {
      {"four sets at -75", 4, {-75}},
      {"two sets measured at -60", 2, {-60, -70}},
      {"sixteen sets", 16, {-20}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CompensationRig rig;
    rig.Lay(Image(2, 1, c.sets, c.temperatures));
    TSensorCompensation compensation(&rig.i2c());
    ASSERT_EQ(compensation.Load(), 0u);
    // Wipes the header and the temperature list, so the later comparison and reload depend on what
    // the write puts there.
    rig.Lay(std::vector<uint8_t>(16, 0));
    EXPECT_EQ(compensation.WriteToEEPROM(), 0u);
    EXPECT_EQ(rig.Get("WriteProtected"), 1) << "the protection is restored";
    // Only the first temperature's block is written. For two sets at {-60, -70} that is 1152 of
    // the 2304 loaded values, and since this block starts at index 0 the image's default fill
    // matches it.
    const std::vector<uint8_t> expected = Image(2, 1, c.sets, {c.temperatures[0]});
    EXPECT_EQ(rig.Eeprom(kDevice, 0, uint32_t(expected.size())), expected);
    TSensorCompensation again(&rig.i2c());
    ASSERT_EQ(again.Load(), 0u);
    EXPECT_EQ(again.setCount(), c.sets);
    EXPECT_EQ(again.temperatures(), std::vector<int8_t>{c.temperatures[0]});
    EXPECT_EQ(again.table(), std::vector<float>(compensation.table().begin(), compensation.table().begin() + c.sets * 576));
  }
}

TEST(SensorCompensation, AFailedOrRefusedWriteKeepsTheProtection) {
  struct Case {
    const char *name;
    uint32_t failWrite;  // the n-th EEPROM write is refused
    bool emptyTable;
    uint32_t result;
  } cases[] = {
      {"the header write fails", 1, false, 3},
      {"the coefficient write fails", 4, false, 3},
      {"a table that was never loaded", 0, true, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CompensationRig rig;
    rig.Lay(Image(2, 1, 4, {-75}));
    TSensorCompensation compensation(&rig.i2c());
    if (!c.emptyTable) {
      ASSERT_EQ(compensation.Load(), 0u);
    }
    const std::vector<uint8_t> before = rig.Eeprom(kDevice, 0, 16);
    if (c.failWrite) rig.Set("FailEepromWrite", c.failWrite);
    EXPECT_EQ(compensation.WriteToEEPROM(), c.result);
    // The flag reads 0 when protection was not touched and 1 once a write attempt has put it back,
    // so 0 here means the empty table was refused before any access.
    if (c.emptyTable) {
      EXPECT_EQ(rig.Get("WriteProtected"), 0) << "nothing was sent";
    } else {
      EXPECT_EQ(rig.Get("WriteProtected"), 1);
    }
    // Only a refused header write promises unchanged leading bytes; a failure at the coefficients
    // comes after earlier writes have gone through.
    if (c.failWrite == 1) {
      EXPECT_EQ(rig.Eeprom(kDevice, 0, 16), before);
    }
  }
}

std::string WriteText(const std::string &name, const std::string &text) {
  const std::string path = platform::TempFolder() + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller opens it.
  std::ofstream(path) << text;
  return path;
}

// The file puts speed before gain, the reverse of the getter's arguments, and numbers sets from 1.
// Swapping s and g here would still give lines that parse, but for another combination.
std::string Line(int t, int a, int b, int s, int g, int k, float first) {
  std::ostringstream line;
  line << t << "," << a << "," << b << "," << s << "," << g << "," << k;
  for (int j = 0; j < 8; ++j) line << "," << first + j;
  return line.str() + "\n";
}

TEST(SensorCompensation, ReadFromFileKeepsOnlyLinesInsideTheTable) {
  CompensationRig rig;
  rig.Lay(Image(2, 1, 1, {-70, -60}));
  TSensorCompensation compensation(&rig.i2c());
  ASSERT_EQ(compensation.Load(), 0u);
  const std::string file = WriteText("coefficients.txt",
                                     "/ comment,with,text,in,its,sixth,field\n" + Line(-60, 1, 2, 3, 0, 2, 100) +
                                         Line(-75, 0, 0, 0, 0, 1, 10) + Line(-75, 0, 0, 0, 0, 0, 900) +
                                         Line(-75, 2, 0, 0, 0, 1, 900) + Line(-75, 0, 3, 0, 0, 1, 900) +
                                         Line(-75, 0, 0, 4, 0, 1, 900) + Line(-75, 0, 0, 0, 3, 1, 900) +
                                         Line(-75, 0, 0, 0, 0, 255, 900) + "\n-75,0,0\n");
  // The count is the highest set number found, without a range check, so 255 comes back although
  // the read below ignores that set.
  EXPECT_EQ(TSensorCompensation::CountSetsInFile(file.c_str()), 255u);
  ASSERT_EQ(compensation.ReadFromFile(file.c_str()), 0u);
  EXPECT_EQ(compensation.setCount(), 2) << "set 255 is ignored";
  // The file's lines name -60 and -75, yet they share one block: 2 sets x 576 values. The
  // temperature list still has two entries, so a look-up at -60 must not go to a second block.
  EXPECT_EQ(compensation.table().size(), 2u * 576);
  EXPECT_EQ(compensation.temperatures(), (std::vector<int8_t>{-70, -60})) << "the list of the last load stays";
  struct Look {
    int8_t temperature;
    uint8_t a, b, g, s;
    std::vector<float> sets;
  } looks[] = {
      // Every temperature maps to the file's one block.
      {-60, 0, 0, 0, 0, {10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-70, 1, 2, 0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 100, 101, 102, 103, 104, 105, 106, 107}},
  };
  // Combinations or sets with no line in the file read as 0: the first look has only set 1 filled,
  // the second only set 2.
  for (const Look &l : looks) {
    std::vector<float> out;
    EXPECT_EQ(compensation.GetCoefficients(l.temperature, l.a, l.b, l.g, l.s, out), 0u);
    EXPECT_EQ(out, l.sets);
  }
  const std::vector<float> table = compensation.table();
  EXPECT_EQ(compensation.ReadFromFile((platform::TempFolder() + "missing.txt").c_str()), 6u);
  // A file whose sets are all out of range counts as success, unlike a missing file, but must not
  // replace the table with an empty one.
  EXPECT_EQ(compensation.ReadFromFile(WriteText("only_big_sets.txt", Line(-75, 0, 0, 0, 0, 200, 1)).c_str()), 0u);
  EXPECT_EQ(compensation.table(), table) << "neither file changes the table";
}

TEST(SensorCompensation, SaveToFileWritesEveryCombinationUnderItsBlocksTemperature) {
  CompensationRig rig;
  rig.Lay(Image(2, 1, 4, {-60, -75}));
  TSensorCompensation compensation(&rig.i2c());
  ASSERT_EQ(compensation.Load(), 0u);
  const std::string path = platform::TempFolder() + "saved.txt";
  compensation.SaveToFile(path.c_str());
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 2 x 3 x 3 x 4 combinations x 4 sets = 288, the lines of one temperature block, although two
  // are loaded.
  ASSERT_EQ(lines.size(), 288u);
  // Amplifier 1, bit depth 2, gain 0, speed 3, set 4 of the block of -75 (the second).
  const size_t index = ((((1 * 2 + 1) * 3 + 2) * 3 + 0) * 4 + 3) * 32 + 3 * 8;
  char expected[256];
  std::snprintf(expected, sizeof expected, "-75,1,2,3,0,4,%f,%f,%f,%f,%f,%f,%f,%f", Quarter(index), Quarter(index + 1),
                Quarter(index + 2), Quarter(index + 3), Quarter(index + 4), Quarter(index + 5), Quarter(index + 6),
                Quarter(index + 7));
  // The line number follows the same nesting with the set innermost: 63 x 4 + 3 = 255.
  EXPECT_EQ(lines[(((1 * 3 + 2) * 3 + 0) * 4 + 3) * 4 + 3], expected);
  // Has had no Load, so its set count and values come from the file alone.
  TSensorCompensation reread(&rig.i2c());
  ASSERT_EQ(reread.ReadFromFile(path.c_str()), 0u);
  std::vector<float> a, b;
  compensation.GetCoefficients(-75, 1, 2, 0, 3, a);
  reread.GetCoefficients(-75, 1, 2, 0, 3, b);
  EXPECT_EQ(a, b);
}

TEST(SensorCompensation, SetCoefficientsStoresWhereTheGetterReads) {
  CompensationRig rig;
  rig.Lay(Image(2, 1, 1, {-70, -60}));
  TSensorCompensation compensation(&rig.i2c());
  ASSERT_EQ(compensation.Load(), 0u);
  // With one set loaded, a combination is just these eight floats, and the getter returns nothing
  // more.
  const float mine[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // -61 is not in the list; the nearest entry is -60, so the values go into the second block.
  EXPECT_EQ(compensation.SetCoefficients(-61, 1, 1, 1, 1, mine), 0u);
  EXPECT_EQ(compensation.SetCoefficients(-61, 1, 1, 3, 1, mine), 7u);
  std::vector<float> out;
  compensation.GetCoefficients(-60, 1, 1, 1, 1, out);
  EXPECT_EQ(out, std::vector<float>(mine, mine + 8));
  // The getter appends, so without this the vector would still begin with the first result and the
  // comparison below would pass for the wrong reason.
  out.clear();
  compensation.GetCoefficients(-70, 1, 1, 1, 1, out);
  EXPECT_NE(out, std::vector<float>(mine, mine + 8)) << "the other block is untouched";
}

}  // namespace
}  // namespace qpcam
