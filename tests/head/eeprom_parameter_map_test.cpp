// The head parameter map through the service exports on demo heads: which ids it knows, the width
// of each id's value, where a written value lands in the camera's record and state, and what it
// refuses.
#include "head/eeprom_parameter_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "acq_data_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "qpcam/qpcam.h"

namespace qpcam {
namespace {

// The camera's own head record and state, read only.
EETumaData &Record() { return *CameraTable().HeadRecords[CurrentCamera()]->Record; }
const TCameraState &State() { return test::State(); }

test::DemoHead MapHead(const char *name, int productId = 5, test::Keys head = {}) {
  return test::Head(name, productId, std::move(head));
}

bool Known(uint32_t id) {
  // Every id the table lists; the others are unknown.
  return (id >= 1 && id <= 547) || (id >= 560 && id <= 599) || id == 601 || id == 602 || (id >= 604 && id <= 623) ||
         (id >= 625 && id <= 1110);
}

// The table knows exactly the ids of the map, and a read or write of any other id changes nothing.
TEST(EepromParameterMap, KnowsExactlyItsIds) {
  test::DemoCamera camera(MapHead("mapids"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  for (uint32_t id = 0; id <= 1200; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindEepromParameter(id, false) != nullptr, Known(id));
    if (Known(id)) continue;
    std::vector<uint8_t> buffer(2048, 0x5C);
    EXPECT_EQ(kvsys_EEPRD(id, buffer.data()), RC_P1_INVALID);
    EXPECT_EQ(buffer[0], 0x5C);
    EXPECT_EQ(kvsys_EEPWR(id, buffer.data()), RC_P1_INVALID);
  }
  EXPECT_EQ(FindEepromParameter(1067, true), nullptr) << "the last state byte cannot be written";
  EXPECT_NE(FindEepromParameter(1066, true), nullptr);
}

// The bytes a read of the id writes: those that differ from a buffer of zeros or from one of 0xFF.
size_t BytesRead(uint32_t id) {
  std::vector<uint8_t> zeros(4096, 0x00), ones(4096, 0xFF);
  EXPECT_EQ(kvsys_EEPRD(id, zeros.data()), RC_SUCCESS) << id;
  EXPECT_EQ(kvsys_EEPRD(id, ones.data()), RC_SUCCESS) << id;
  size_t extent = 0;
  for (size_t i = 0; i < zeros.size(); ++i)
    if (zeros[i] != 0x00 || ones[i] != 0xFF) extent = i + 1;
  return extent;
}

// Sizes of the map's forms, as the map lists them; a gate column holds the record's points.
TEST(EepromParameterMap, ValuesHaveTheirFormsSizes) {
  test::DemoCamera camera(MapHead("mapsizes"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const uint8_t points = 7;
  ASSERT_EQ(kvsys_EEPWR(604, &points), RC_SUCCESS);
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
  for (const auto &c : cases) {
    EXPECT_EQ(EepromParameterSize(Record(), c.id), c.bytes) << c.id;
    // A read writes no more than the width; a text writes up to its terminator.
    EXPECT_LE(BytesRead(c.id), c.bytes) << c.id;
  }
  EXPECT_EQ(BytesRead(50), 384u) << "a whole table";
  EXPECT_EQ(BytesRead(605), 28u) << "a gate column of seven points";
}

// A value written by id reads back, lands in its field, and leaves the neighbouring ids alone.
TEST(EepromParameterMap, WritesLandInTheirFieldAndReadBack) {
  test::DemoCamera camera(MapHead("mapwrites"));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const uint8_t points = 5;
  ASSERT_EQ(kvsys_EEPWR(604, &points), RC_SUCCESS);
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
    ASSERT_EQ(kvsys_EEPWR(c.id, c.value.data()), RC_SUCCESS);
    EXPECT_TRUE(c.landed(Record(), State()));
    std::vector<uint8_t> back(c.value.size() + 8, 0xEE);
    ASSERT_EQ(kvsys_EEPRD(c.id, back.data()), RC_SUCCESS);
    EXPECT_EQ(std::memcmp(back.data(), c.value.data(), c.value.size()), 0);
    EXPECT_EQ(back[c.value.size()], 0xEE) << "nothing past the value";
  }
}

TEST(EepromParameterMap, EdgeIds) {
  // The head's EM calibration count without its marker.
  test::DemoCamera camera(MapHead("mapedges", 5, {{"EMCalWrites", "0512"}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(Record().EMCalWrites, 0x0512);
  uint8_t byte = 0;
  // 539 and 638 reach the same state byte; 1067 reads byte 858.
  const uint8_t marked = 0x6D;
  ASSERT_EQ(kvsys_EEPWR(539, &marked), RC_SUCCESS);
  ASSERT_EQ(kvsys_EEPRD(539, &byte), RC_SUCCESS);
  uint8_t other = 0;
  ASSERT_EQ(kvsys_EEPRD(638, &other), RC_SUCCESS);
  EXPECT_EQ(byte, other);
  EXPECT_EQ(byte, State().EepromParameterBytes[429]);
  EXPECT_EQ(byte, marked);
  ASSERT_EQ(kvsys_EEPRD(1067, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, State().EepromParameterBytes[858]);
  EXPECT_EQ(kvsys_EEPWR(1067, &byte), RC_P1_INVALID);

  // The EM calibration count behind its marker.
  ASSERT_EQ(kvsys_EEPRD(542, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(Record().EMCalWrites, 0x00EB);
  const uint8_t count = 7;
  ASSERT_EQ(kvsys_EEPWR(542, &count), RC_SUCCESS);
  EXPECT_EQ(Record().EMCalWrites, 0x07EB);
  ASSERT_EQ(kvsys_EEPRD(542, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 7);

  // The ProductID 5 head's voltage-adjust object, through the record.
  const uint8_t enable = 1;
  ASSERT_EQ(kvsys_EEPWR(572, &enable), RC_SUCCESS);
  byte = 0;
  ASSERT_EQ(kvsys_EEPRD(572, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 1);

  for (uint32_t id : {600u, 603u, 624u}) EXPECT_EQ(kvsys_EEPRD(id, &byte), RC_P1_INVALID) << id;

  // No gate points: a column copies nothing.
  const uint8_t none = 0;
  ASSERT_EQ(kvsys_EEPWR(604, &none), RC_SUCCESS);
  std::vector<uint8_t> column(8, 0x11);
  EXPECT_EQ(kvsys_EEPRD(605, column.data()), RC_SUCCESS);
  EXPECT_EQ(column[0], 0x11);

  // The loop master as a 32-bit flag.
  const int32_t negative = -3, positive = 2;
  ASSERT_EQ(kvsys_EEPWR(80, &positive), RC_SUCCESS);
  EXPECT_EQ(Record().HellLoopMaster, 1);
  int32_t flag = 9;
  ASSERT_EQ(kvsys_EEPRD(80, &flag), RC_SUCCESS);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(kvsys_EEPWR(80, &negative), RC_SUCCESS);
  EXPECT_EQ(Record().HellLoopMaster, 0);
}

// A head without a voltage-adjust object (ProductID 14): its ids succeed and read or change nothing.
TEST(EepromParameterMap, VoltageIdsWithoutTheObject) {
  test::DemoCamera camera(MapHead("mapnovoltage", 14));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(Record().VoltageAdjust, nullptr);
  uint8_t byte = 0x66;
  EXPECT_EQ(kvsys_EEPRD(570, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 0x66);
  EXPECT_EQ(kvsys_EEPWR(572, &byte), RC_SUCCESS);
}

// What would overrun a field is refused, and the field keeps its value.
TEST(EepromParameterMap, RefusesWhatDoesNotFit) {
  // A count of more gate points than a column holds, as an EEPROM may give it.
  test::DemoCamera camera(MapHead("maprefusals", 5, {{"NumberGatePoints", "200"}}));
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(Record().NumberGatePoints, 200u);
  std::vector<uint8_t> column(1000, 0);
  EXPECT_EQ(kvsys_EEPRD(609, column.data()), RC_P1_INVALID);
  EXPECT_EQ(kvsys_EEPWR(1076, column.data()), RC_P1_INVALID);

  ASSERT_EQ(kvsys_EEPWR(10, "AB"), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPWR(10, "ABCD"), RC_P1_INVALID) << "Grade holds three characters";
  EXPECT_STREQ(Record().Grade, "AB");
  EXPECT_EQ(kvsys_EEPWR(10, "XYZ"), RC_SUCCESS);
  EXPECT_STREQ(Record().Grade, "XYZ");

  const uint8_t four = 4, tooMany = 26, most = 25;
  ASSERT_EQ(kvsys_EEPWR(604, &four), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPWR(604, &tooMany), RC_P1_INVALID);
  EXPECT_EQ(Record().NumberGatePoints, 4u);
  EXPECT_EQ(kvsys_EEPWR(604, &most), RC_SUCCESS);
  EXPECT_EQ(Record().NumberGatePoints, 25u);
}

}  // namespace
}  // namespace qpcam
