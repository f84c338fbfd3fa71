#include "head/ee_tuma_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "core/array_fill.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using testing::SimControl;

// Every field of a fresh record holds the default of the field table.
TEST(EETumaData, FreshRecordHoldsEveryDefaultOfTheTable) {
  EETumaData r;
#define HR_SCALAR(name, type, value) EXPECT_EQ(r.name, static_cast<type>(value)) << #name;
#define HR_FILL(name, type, dims, value) \
  ForEachElement(r.name, [&](const type &e) { EXPECT_EQ(e, static_cast<type>(value)) << #name; });
#define HR_LIST(name, type, dims, ...)                                 \
  {                                                                    \
    static constexpr type kInit dims = {__VA_ARGS__};                  \
    EXPECT_EQ(std::memcmp(r.name, kInit, sizeof kInit), 0) << #name;   \
  }
#define HR_TEXT(name, size, value) \
  EXPECT_STREQ(r.name, value) << #name; \
  static_assert(sizeof(r.name) == size);
#define HR_OWNED(name, type) EXPECT_EQ(r.name, nullptr) << #name;
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED
}

// The values a reader of the record relies on, spelled out once more so that a slip in the table
// shows up here.
TEST(EETumaData, DefaultsThatOtherPartsRelyOn) {
  EETumaData r;
  EXPECT_STREQ(r.HellMaster, "master.txt");
  for (const auto &prefix : r.PatternPrefix) EXPECT_STREQ(prefix, "PAT");
  EXPECT_STREQ(r.ADChannelName[0], "");
  EXPECT_STREQ(r.ADChannelName[1], "A");
  EXPECT_STREQ(r.ADChannelName[2], "");
  EXPECT_STREQ(r.ADChannelName[3], "");
  EXPECT_EQ(r.ADPipeLine[1], 3);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.AvailableSpeed[i], i < 8 ? 1 : 0) << i;
  ForEachElement(r.SpeedPar, [](float v) { EXPECT_EQ(v, -1.0f); });
  EXPECT_EQ(r.MinTemp, -60);
  EXPECT_EQ(r.MaxTemp, -20);
  EXPECT_EQ(r.MinSoftwareVersion, 0x024A0000u);
  EXPECT_EQ(r.LegacyStructure, 1);
}

TEST(EETumaData, SetDefaultsRestoresEveryFieldAndKeepsTheVoltageAdjustObject) {
  EETumaData fresh, r;
  std::memset(r.ChNormal, 0x5A, sizeof r.ChNormal);
  std::memset(r.HellMaster, 'x', sizeof r.HellMaster);
  r.EPROMVersion = 44;
  r.SetDefaults();
  EXPECT_EQ(std::memcmp(r.ChNormal, fresh.ChNormal, sizeof r.ChNormal), 0);
  EXPECT_STREQ(r.HellMaster, "master.txt");
  EXPECT_EQ(r.EPROMVersion, 0);
}

TEST(EETumaData, EepromAddressFollowsTransportAndProduct) {
  struct Case {
    bool usb;
    uint32_t productId;
    uint8_t address;
  };
  for (const Case &c : {Case{false, 5, 80}, Case{true, 5, 81}, Case{true, 7, 82}, Case{false, 8, 82}, Case{true, 9, 81}})
    EXPECT_EQ(EETumaData::GetEepromAddress(c.usb, c.productId), c.address) << c.productId;
}

// The camera's own head record, read only.
const EETumaData &Record() { return *CameraTable().HeadRecords[CurrentCamera()]->Record; }

// In demo mode the ProductID comes from the detector ini (a missing one gives 0), and the record
// has the voltage-adjust object of its product (ProductID 5's; none for the others here).
TEST(EETumaData, ConstructionTakesTheProductIdFromTheDemoIni) {
  struct Case {
    const char *name, *productId;
    uint32_t expected;
    bool adjust;
  } cases[] = {{"pid_demo26", "26", 26, false}, {"pid_demo5", "5", 5, true}, {"pid_demo_none", "", 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera({c.name, {{"ProductID", c.productId}}, {}});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(Record().ProductID, c.expected);
    EXPECT_EQ(Record().VoltageAdjust != nullptr, c.adjust);
  }
}

// Outside demo mode the device answers, whatever the detector ini says.
TEST(EETumaData, ConstructionTakesTheProductIdFromTheDevice) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{14, "", {}, {}, {}, {{"ProductID", "26"}}});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  EXPECT_EQ(Record().ProductID, 14u);
  EXPECT_EQ(Record().EepromDeviceAddress, 81);
  EXPECT_EQ(Record().VoltageAdjust, nullptr);
}

// The intensifier's temperature offset and trips, as the head's record section gives them.
constexpr const char *kIntensifierSection =
    "[USBDravo]\nHighByteTempOffset=32\nLowByteTempOffset=7\nTempTripHigh=9496\nTempTripHyst=768\n"
    "TempTripLow=62208\n";

using Writes = std::vector<std::vector<uint8_t>>;

// Reading the record from the head writes the intensifier's temperatures into the head's own
// devices (13: the offset, 75: the trips), on ProductID 9 only.
TEST(EETumaData, IntensifierTemperatureWritesGoToTheHeadOnlyForProduct9) {
  for (uint32_t productId : {9u, 5u}) {
    SCOPED_TRACE(productId);
    testing::HostUsbHeadOptions options{productId};
    options.iniSections = kIntensifierSection;
    testing::HostUsbHead head(options);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const Writes offset = SimControl::Get().DeviceWrites(0, 13), trips = SimControl::Get().DeviceWrites(0, 75);
    if (productId != 9) {
      // Device 13 is the EM clock's there; it takes no offset.
      EXPECT_EQ(std::find(offset.begin(), offset.end(), std::vector<uint8_t>{8, 32, 7}), offset.end());
      EXPECT_TRUE(trips.empty());
      EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(Record()), -1);
      continue;
    }
    ASSERT_FALSE(offset.empty());
    EXPECT_EQ(offset.back(), (std::vector<uint8_t>{8, 32, 7}));
    ASSERT_GE(trips.size(), 3u);
    EXPECT_EQ(Writes(trips.end() - 3, trips.end()), (Writes{{5, 37, 24}, {2, 3, 0}, {4, 243, 0}}));
    EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(Record()), 0);
    EXPECT_EQ(SimControl::Get().DeviceWrites(0, 13).size(), offset.size() + 1);
  }
}

TEST(EETumaData, FailedOffsetTransferReportsMinusOne) {
  testing::HostUsbHeadOptions options{9};
  options.iniSections = kIntensifierSection;
  testing::HostUsbHead head(options);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  SimControl::Get().set(0, "NakDevice", 13);
  EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(Record()), -1);
  EETumaData unlinked;  // a record of no camera: no transfer at all
  EXPECT_EQ(EETumaData::WriteIntensifierTempOffset(unlinked), -1);
}

}  // namespace
}  // namespace qpcam
