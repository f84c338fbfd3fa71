// The camera state record's defaults: every field against the field table, and the values a
// fresh record is known by, written out independently of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "core/array_fill.h"
#include "core/camera_state.h"

namespace {

using namespace qpcam;

// Every element of an array field holds `value`.
template <class Field, class V>
void ExpectFilled(const Field &field, const V &value, const char *name) {
  // ForEachElement walks arrays of several dimensions as one sequence, so the index in a failure
  // message is the flat position, not a row and column.
  size_t index = 0;
  ForEachElement(field, [&](const auto &element) {
    using E = std::decay_t<decltype(element)>;
    // The expected value is converted to the element's own type first. A default such as 1.6e-5 is
    // a double in the source and would not equal the float it was stored as.
    EXPECT_EQ(element, static_cast<E>(value)) << name << " element " << index;
    ++index;
  });
}

template <class Field, class E, size_t N>
void ExpectListed(const Field &field, const E (&expected)[N], const char *name) {
  // Compares sizes in bytes, so a list that is too short or of a wider type stops the build
  // instead of leaving elements unchecked or reading past its end.
  static_assert(sizeof(Field) == sizeof(expected), "the list names every element");
  size_t index = 0;
  ForEachElement(field, [&](const auto &element) {
    EXPECT_EQ(element, expected[index]) << name << " element " << index;
    ++index;
  });
}

template <class T>
void ExpectZeroBytes(const T &record, const char *name) {
  // Looks at the raw bytes, padding included, so the record has to be cleared as a block; setting
  // its members to zero one by one might not be enough. The differing bytes are counted to give
  // one failure for the record and not one for each byte.
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&record);
  size_t nonZero = 0;
  for (size_t i = 0; i < sizeof record; ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(nonZero, 0u) << name;
}

void ExpectChannelDefaults(const TADChannelInfo &channel, uint32_t number) {
  SCOPED_TRACE("AD channel " + std::to_string(number));
// The field table is a list of macro calls. Defining the macros as checks and including the table
// turns each row into the check for its field, so a field added there is covered without a change
// here. The macros are undefined afterwards because the next test gives the same names other
// bodies.
#define CS_SCALAR(name, type, value) EXPECT_EQ(channel.name, static_cast<type>(value)) << #name;
#define CS_FILL(name, type, dims, value) ExpectFilled(channel.name, static_cast<type>(value), #name);
#define CS_TEXT(name, size, value)                 \
  EXPECT_EQ(sizeof channel.name, size_t(size)) << #name; \
  EXPECT_STREQ(channel.name, value) << #name;
#define CS_HEAP_TEXT_SIZED(name, size, value) \
  ASSERT_NE(channel.name, nullptr) << #name;   \
  EXPECT_STREQ(channel.name.get(), value) << #name;
#define CS_GAIN_TABLES
#include "core/ad_channel_fields.def"
#undef CS_SCALAR
#undef CS_FILL
#undef CS_TEXT
#undef CS_HEAP_TEXT_SIZED
#undef CS_GAIN_TABLES
// The prefix is joined to the table's name, so GainTable11 becomes the index kGainGainTable11.
#define CS_GAIN_TABLE(name, value) ExpectFilled(channel.GainTables[kGain##name], int32_t(value), #name);
#include "core/ad_gain_tables.def"
#undef CS_GAIN_TABLE
}

TEST(CameraState, EveryFieldHoldsItsTableDefault) {
  TCameraState state;
  // Counts the rows that were expanded. If the table came out empty, no check would run and the
  // test would still pass; the lower limit at the end rules that out.
  size_t fields = 0;
#define CS_SCALAR(name, type, value) \
  ++fields;                          \
  EXPECT_EQ(state.name, static_cast<type>(value)) << #name;
#define CS_FILL(name, type, dims, value) \
  ++fields;                              \
  ExpectFilled(state.name, static_cast<type>(value), #name);
// Takes the values as variable arguments because their commas would otherwise split them into
// separate macro parameters. The braces give each row a scope of its own, so the name "expected"
// can be used again.
#define CS_LIST(name, type, dims, ...)           \
  ++fields;                                      \
  {                                              \
    static constexpr type expected[] = {__VA_ARGS__}; \
    ExpectListed(state.name, expected, #name);   \
  }
#define CS_TEXT(name, size, value)                     \
  ++fields;                                            \
  EXPECT_EQ(sizeof state.name, size_t(size)) << #name; \
  EXPECT_STREQ(state.name, value) << #name;
#define CS_HEAP_TEXT(name) \
  ++fields;                \
  EXPECT_EQ(state.name, nullptr) << #name;
#define CS_HEAP_LIST(name, type) \
  ++fields;                      \
  EXPECT_EQ(state.name, nullptr) << #name;
// Unlike the other heap fields, these arrays exist from construction on and hold zero values. The
// null check stops the test before an element is read.
#define CS_HEAP_ARRAY(name, type, count)                                 \
  ++fields;                                                              \
  ASSERT_NE(state.name, nullptr) << #name;                               \
  for (size_t i = 0; i < size_t(count); ++i) EXPECT_EQ(state.name[i], type{}) << #name << " element " << i;
// Owned and borrowed pointers both start as null: a fresh record holds no object of its own and
// refers to none elsewhere.
#define CS_OWNED(name, type) \
  ++fields;                  \
  EXPECT_EQ(state.name, nullptr) << #name;
#define CS_BORROWED(name, type) \
  ++fields;                     \
  EXPECT_EQ(state.name, nullptr) << #name;
#define CS_RECORD(name, type, dims) \
  ++fields;                         \
  ExpectZeroBytes(state.name, #name);
// Objects are counted but not compared, since their rows carry no default value.
#define CS_OBJECT(name, type, dims) ++fields;
#include "core/camera_state_fields.def"
  EXPECT_GT(fields, 300u);
  // The channel records have a field table of their own and are checked apart from the camera's
  // fields.
  for (uint32_t n = 0; n < kNumberADChannelRecords; ++n) ExpectChannelDefaults(state.ADChannels[n], n);
}

// Values written out again from the description of a fresh record, so that a slip in the table
// shows up here and not on a camera.
TEST(CameraState, FreshRecordIsAnIdleFullFrameCamera) {
  TCameraState state;
  // Values of different types share one table as doubles. A float or a 32-bit integer converts to
  // double exactly, so comparing with == is sound, but a float default must be written as one:
  // double(1.6e-5f) is not 1.6e-5. Indices such as HSSpeedEnabled 7 and 8 stand on the two sides
  // of a change in the defaults.
  struct Case {
    const char *name;
    double actual;
    double expected;
  } cases[] = {
      {"AcquisitionMode", double(state.AcquisitionMode), 1},
      {"ReadMode", double(state.ReadMode), 4},
      {"TriggerMode", double(state.TriggerMode), 0},
      {"NumberAccumulations", double(state.NumberAccumulations), 1},
      {"NumberKinetics", double(state.NumberKinetics), 1},
      {"ExposureTime", double(state.ExposureTime), 0.0},
      {"HSSpeed", double(state.HSSpeed), double(1.6e-5f)},
      {"VSSpeed", double(state.VSSpeed), double(1.6e-5f)},
      {"HSSpeedCopy", double(state.HSSpeedCopy), double(state.HSSpeed)},
      {"VSSpeedCopy", double(state.VSSpeedCopy), double(state.VSSpeed)},
      {"VSSpeedHeadCopy", double(state.VSSpeedHeadCopy), double(state.VSSpeed)},
      {"DetectorWidth", double(state.DetectorWidth), 512},
      {"DetectorHeight", double(state.DetectorHeight), 512},
      {"ImageHBin", double(state.ImageHBin), 1},
      {"ImageVBin", double(state.ImageVBin), 1},
      {"ImageHEnd", double(state.ImageHEnd), double(state.DetectorWidth)},
      {"ImageVEnd", double(state.ImageVEnd), double(state.DetectorHeight)},
      {"MultiTrackScan[7]", double(state.MultiTrackScan[7]), double(state.DetectorWidth)},
      {"BitsPerPixel", double(state.BitsPerPixel), 16},
      {"EepromParameterBytes[1007]", double(state.EepromParameterBytes[1007]), 8},
      {"EMCalibrationCoefficients[79]", double(state.EMCalibrationCoefficients[79]), -1.0},
      {"PreAmpGains[15]", double(state.PreAmpGains[15]), 1.0},
      {"HSSpeedEnabled[7]", double(state.HSSpeedEnabled[7]), 1},
      {"HSSpeedEnabled[8]", double(state.HSSpeedEnabled[8]), 0},
      {"TestPatternPhotonCountingRange[1]", double(state.TestPatternPhotonCountingRange[1]), 65535},
      {"FKTimeScanMode", double(state.FKTimeScanMode), -1},
      {"SpoolBufferBytes", double(state.SpoolBufferBytes), 31457280},
      {"ReadoutTimingFlag", double(state.ReadoutTimingFlag), 1},
      {"ADChannels[3].GainTables[GainTable11][2][7]",
       double(state.ADChannels[3].GainTables[kGainGainTable11][2][7]), 1000},
      {"ADChannels[0].GainTables[GainTable8][0][0]", double(state.ADChannels[0].GainTables[kGainGainTable8][0][0]), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  EXPECT_STREQ(state.szCameraFriendlyName, "Not Available");
  for (const TADChannelInfo &channel : state.ADChannels) EXPECT_STREQ(channel.PatternFileName.get(), "ERROR");
  // Each channel owns its own pattern-file name.
  EXPECT_NE(state.ADChannels[0].PatternFileName.get(), state.ADChannels[1].PatternFileName.get());
}

TEST(InversionDelay, LookupTakesTheLastEqualKeyAndStaysInTheTable) {
  TInversionDelay table;
  // Clearing first matters for the case with count 1000: the search then goes beyond the three
  // pairs set here, and an old key of 1.0 further on would win over the 9.
  table.Clear();
  table.Pairs[0] = {1.0f, 5};
  table.Pairs[1] = {3.0f, 7};
  table.Pairs[2] = {1.0f, 9};
  table.Count = 3;
  struct Case {
    int32_t count;
    float key;
    int32_t expected;
  } cases[] = {{3, 1.0f, 9}, {3, 3.0f, 7}, {3, 2.0f, 0}, {2, 1.0f, 5}, {0, 1.0f, 0}, {-4, 1.0f, 0}, {1000, 1.0f, 9}};
  // The pairs stay the same and only Count changes. Key 1.0 gives 9 with three pairs in use and 5
  // with two, as the later match wins. A key not found gives 0, a negative count acts like an
  // empty table, and a count of 1000 is limited to the pairs the table has.
  for (const Case &c : cases) {
    table.Count = c.count;
    EXPECT_EQ(table.Lookup(c.key), c.expected) << "count " << c.count << " key " << c.key;
  }
}

}  // namespace
