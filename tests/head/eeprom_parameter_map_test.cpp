#include "head/eeprom_parameter_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "core/camera_state.h"
#include "head/ee_tuma_data.h"

namespace qpcam {
namespace {

struct MapFixture {
  EETumaData record;
  TCameraState state;
  MapFixture() {
    for (uint32_t i = 0; i < sizeof state.EepromParameterBytes; ++i)
      state.EepromParameterBytes[i] = static_cast<uint8_t>(i * 13 + 5);
  }
};

bool Known(uint32_t id) {
  // Every id the table lists; the others are unknown.
  return (id >= 1 && id <= 547) || (id >= 560 && id <= 599) || id == 601 || id == 602 || (id >= 604 && id <= 623) ||
         (id >= 625 && id <= 1110);
}

// The table knows exactly the ids of the map, and a read or write of any other id changes nothing.
TEST(EepromParameterMap, KnowsExactlyItsIds) {
  MapFixture f;
  for (uint32_t id = 0; id <= 1200; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindEepromParameter(id, false) != nullptr, Known(id));
    if (Known(id)) continue;
    std::vector<uint8_t> buffer(2048, 0x5C);
    EXPECT_EQ(ReadEepromParameter(f.record, f.state, id, buffer.data()), 1);
    EXPECT_EQ(buffer[0], 0x5C);
    EXPECT_EQ(WriteEepromParameter(f.record, f.state, id, buffer.data()), 1);
  }
  EXPECT_EQ(FindEepromParameter(1067, true), nullptr) << "the last state byte cannot be written";
  EXPECT_NE(FindEepromParameter(1066, true), nullptr);
}

// Sizes of the map's forms, as the map lists them.
TEST(EepromParameterMap, ValuesHaveTheirFormsSizes) {
  MapFixture f;
  f.record.NumberGatePoints = 7;
  const struct {
    uint32_t id;
    size_t bytes;
  } cases[] = {{2, 4},    {14, 4},    {17, 1},    {21, 8},    {22, 320},  {24, 8},    {33, 4},   {39, 2},
               {44, 2},   {48, 4},    {49, 16},   {50, 384},  {54, 192},  {61, 2},    {75, 16},  {78, 28},
               {80, 4},   {89, 4},    {90, 80},   {101, 40},  {102, 40},  {109, 96},  {110, 1},  {542, 1},
               {543, 8},  {544, 32},  {545, 16},  {564, 8},   {567, 4},   {573, 16},  {574, 64}, {595, 16},
               {604, 1},  {605, 28},  {610, 4},   {611, 1},   {626, 128}, {629, 4},   {635, 32}, {637, 128},
               {1068, 16}, {1069, 48}, {1070, 384}, {1073, 192}, {1078, 28}, {1087, 128}, {1091, 1728},
               {1092, 240}, {1094, 192}, {1097, 384}, {1104, 18}, {1105, 10}, {1106, 96}, {1110, 128}};
  for (const auto &c : cases) EXPECT_EQ(EepromParameterSize(f.record, c.id), c.bytes) << c.id;
}

// A value written by id reads back, lands in its field, and leaves the neighbouring ids alone.
TEST(EepromParameterMap, WritesLandInTheirFieldAndReadBack) {
  MapFixture f;
  f.record.NumberGatePoints = 5;
  struct Case {
    uint32_t id;
    std::vector<uint8_t> value;
    bool (*landed)(const EETumaData &, const TCameraState &);
  } cases[] = {
      {3, {'1', '2', '3', 0}, [](const EETumaData &r, const TCameraState &) { return std::strcmp(r.InstrumentVersionInfo, "123") == 0; }},
      {21, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40},
       [](const EETumaData &r, const TCameraState &) { return r.PixelWidth == 1.0f && r.PixelHeight == 2.0f; }},
      {40, {1}, [](const EETumaData &r, const TCameraState &) { return r.NoSensorOutputs == 1; }},
      {46, {'C', 0}, [](const EETumaData &r, const TCameraState &) { return r.ADChannelName[2][0] == 'C'; }},
      {110, {0x99}, [](const EETumaData &, const TCameraState &s) { return s.EepromParameterBytes[0] == 0x99; }},
      {539, {0x98}, [](const EETumaData &, const TCameraState &s) { return s.EepromParameterBytes[429] == 0x98; }},
      {1066, {0x97}, [](const EETumaData &, const TCameraState &s) { return s.EepromParameterBytes[857] == 0x97; }},
      {606, std::vector<uint8_t>(20, 0x41),
       [](const EETumaData &r, const TCameraState &) {
         float v;
         std::memcpy(&v, std::vector<uint8_t>(4, 0x41).data(), 4);
         return r.GateParams[1][4] == v && r.GateParams[1][5] == 0.0f;
       }},
      {607, std::vector<uint8_t>(20, 0x42), [](const EETumaData &r, const TCameraState &) { return r.GateParams[3][0] != 0.0f; }},
      {1077, std::vector<uint8_t>(20, 0x43), [](const EETumaData &r, const TCameraState &) { return r.GateParams[6][0] != 0.0f; }},
      {615, {9}, [](const EETumaData &r, const TCameraState &) { return r.PAGAmpRst[4] == 9; }},
      {1106, std::vector<uint8_t>(96, 3),
       [](const EETumaData &r, const TCameraState &) { return r.HighSensitivity[15][2] == 3 && r.HighCapacity[15][2] == 3; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(WriteEepromParameter(f.record, f.state, c.id, c.value.data()), 0);
    EXPECT_TRUE(c.landed(f.record, f.state));
    std::vector<uint8_t> back(c.value.size() + 8, 0xEE);
    ASSERT_EQ(ReadEepromParameter(f.record, f.state, c.id, back.data()), 0);
    EXPECT_EQ(std::memcmp(back.data(), c.value.data(), c.value.size()), 0);
    EXPECT_EQ(back[c.value.size()], 0xEE) << "nothing past the value";
  }
}

TEST(EepromParameterMap, EdgeIds) {
  MapFixture f;
  uint8_t byte = 0;
  // 539 and 638 reach the same state byte; 1067 reads byte 858.
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 539, &byte), 0);
  uint8_t other = 0;
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 638, &other), 0);
  EXPECT_EQ(byte, other);
  EXPECT_EQ(byte, f.state.EepromParameterBytes[429]);
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 1067, &byte), 0);
  EXPECT_EQ(byte, f.state.EepromParameterBytes[858]);
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 1067, &byte), 1);

  // The EM calibration count behind its marker.
  f.record.EMCalWrites = 0x0512;
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 542, &byte), 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(f.record.EMCalWrites, 0x00EB);
  const uint8_t count = 7;
  ASSERT_EQ(WriteEepromParameter(f.record, f.state, 542, &count), 0);
  EXPECT_EQ(f.record.EMCalWrites, 0x07EB);
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 542, &byte), 0);
  EXPECT_EQ(byte, 7);

  // No voltage-adjust object: success, nothing read or changed.
  byte = 0x66;
  EXPECT_EQ(ReadEepromParameter(f.record, f.state, 570, &byte), 0);
  EXPECT_EQ(byte, 0x66);
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 572, &byte), 0);
  // With one, through the record's links.
  uint8_t adjust[3] = {0, 0, 0};  // the object's two channel values and its enable
  f.record.VoltageAdjust = TOwned<TCCDVoltageAdjust>(reinterpret_cast<TCCDVoltageAdjust *>(adjust));
  f.record.Links.GetVoltageAdjust = [&](const TCCDVoltageAdjust &, int which) { return adjust[which]; };
  f.record.Links.SetVoltageAdjust = [&](TCCDVoltageAdjust &, int which, uint8_t value) { adjust[which] = value; };
  const uint8_t enable = 1;
  ASSERT_EQ(WriteEepromParameter(f.record, f.state, 572, &enable), 0);
  EXPECT_EQ(adjust[2], 1);
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 572, &byte), 0);
  EXPECT_EQ(byte, 1);

  for (uint32_t id : {600u, 603u, 624u}) EXPECT_EQ(ReadEepromParameter(f.record, f.state, id, &byte), 1) << id;

  // No gate points: a column copies nothing.
  f.record.NumberGatePoints = 0;
  std::vector<uint8_t> column(8, 0x11);
  EXPECT_EQ(ReadEepromParameter(f.record, f.state, 605, column.data()), 0);
  EXPECT_EQ(column[0], 0x11);

  // The loop master as a 32-bit flag.
  const int32_t negative = -3, positive = 2;
  ASSERT_EQ(WriteEepromParameter(f.record, f.state, 80, &positive), 0);
  EXPECT_EQ(f.record.HellLoopMaster, 1);
  int32_t flag = 9;
  ASSERT_EQ(ReadEepromParameter(f.record, f.state, 80, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(WriteEepromParameter(f.record, f.state, 80, &negative), 0);
  EXPECT_EQ(f.record.HellLoopMaster, 0);
}

// What would overrun a field is refused, and the field keeps its value.
TEST(EepromParameterMap, RefusesWhatDoesNotFit) {
  MapFixture f;
  std::snprintf(f.record.Grade, sizeof f.record.Grade, "AB");
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 10, "ABCD"), 1) << "Grade holds three characters";
  EXPECT_STREQ(f.record.Grade, "AB");
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 10, "XYZ"), 0);
  EXPECT_STREQ(f.record.Grade, "XYZ");

  f.record.NumberGatePoints = 4;
  const uint8_t tooMany = 26, most = 25;
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 604, &tooMany), 1);
  EXPECT_EQ(f.record.NumberGatePoints, 4u);
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 604, &most), 0);
  EXPECT_EQ(f.record.NumberGatePoints, 25u);
  // A count of more than a column holds (from an EEPROM) makes the columns refuse.
  f.record.NumberGatePoints = 200;
  std::vector<uint8_t> column(1000, 0);
  EXPECT_EQ(ReadEepromParameter(f.record, f.state, 609, column.data()), 1);
  EXPECT_EQ(WriteEepromParameter(f.record, f.state, 1076, column.data()), 1);
}

}  // namespace
}  // namespace qpcam
