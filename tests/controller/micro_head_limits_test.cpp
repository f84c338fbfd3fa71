// What the controller derives from a loaded head, on simulated heads brought up through the C
// interface from their keys: the cooling range (the camera's CoolingRecords entry) by cooler type,
// product and head, the front-end start-up of the ProductID 7 and 8 heads, and the vertical clock
// amplitudes the head's reference allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controller/afe.h"
#include "controller/analog_head_fixture.h"
#include "controller/micro_configure.h"
#include "controller/readout_head_fixture.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "head/head_controller.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using testing::HostUsbHead;
using testing::HostUsbHeadOptions;
using testing::ReadoutHead;
using testing::SimControl;

// The library's waits run on a virtual clock while a test's heads are up.
struct VirtualTime {
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
};

const char *const kOlderFpga = "FpgaVersion = 20\nFpgaRevision = 0\n";

// The head EEPROM's special-features text: the identity page (block 0 of the 256-byte-block image
// that starts at byte 8) holds it at offset 64.
constexpr uint32_t kFeaturesAddress = 8 + 64;

// The library's configuration folder of a HostUsbHead of the ProductID, for a second Initialize.
std::string LibraryFolder(uint32_t productId) {
  return platform::TempFolder() + "host_" + std::to_string(productId) + "_library";
}

TEST(MicroTemperatureLimits, TheRangeFollowsCoolerProductAndHead) {
  VirtualTime time;
  struct Case {
    const char *name;
    uint32_t productId;
    const char *cooling;  // the head's cooler: types 0 Single, 1 Three, 2 Vacuum, 4 Four, 5 Unlimited
    int headMinimum, headMaximum;
    int offset;
    // The head section's name: the prefix's three letters, then "head" (which names the shipped
    // pattern files) and a suffix after "_"; "DV4head_VAC" is the model DV4HEAD_VAC.
    const char *model;
    const char *features;  // in the EEPROM's case; Initialize hands it on upper-cased
    bool extended;
    int32_t upper, lower, setPoint, defaultUpper, defaultLower;
  } cases[] = {
      {"type 0", 5, "Single", -60, -20, 0, "DV4head", "", false, 28, -30, 0, 28, -30},
      {"type 1", 5, "Three", -60, -20, 0, "DV4head", "", false, 20, -60, 0, 20, -60},
      {"type 4", 5, "Four", -60, -20, 0, "DV4head", "", false, 20, -120, 0, 20, -120},
      {"type 5, offset 3", 5, "Unlimited", -60, -20, 3, "DV4head", "", false, 29, -50, 0, 29, -50},
      {"type 5, offset -3", 5, "Unlimited", -60, -20, -3, "DV4head", "", false, 23, -50, 0, 23, -50},
      {"other type", 5, "Vacuum", -60, -20, 0, "DV4head", "", false, 20, -100, 0, 20, -100},
      {"other type, KP4 head", 5, "Vacuum", -60, -20, 0, "KP4head", "", false, 20, -120, 0, 20, -120},
      {"other type, QW4 head", 5, "Vacuum", -60, -20, 0, "QW4head", "", false, 20, -120, 0, 20, -120},
      {"ProductID 7", 7, "Vacuum", -60, -20, 0, "DV4head_VAC", "", false, 25, -20, 0, 25, -20},
      // A model with "04" has the mono sensor's front end.
      {"ProductID 7, mono VAC head", 7, "Vacuum", -60, -20, 0, "DV4head_04VAC", "", false, 20, -40, 0, 20, -40},
      {"ProductID 15 takes the head's limits", 15, "Vacuum", -30, 30, 0, "DH3head", "", false, 30, -30, 20, 30, -30},
      {"ProductID 15, a cold maximum", 15, "Vacuum", -30, 10, 0, "DH3head", "", false, 10, -30, 10, 10, -30},
      {"ProductID 17 takes the head's limits", 17, "Vacuum", -100, -20, 0, "DU8head", "", false, -20, -100, -20, 20,
       -120},
      {"extended registers", 5, "Vacuum", -60, -20, 0, "DV4head", "", true, -10, -120, -10, 20, -120},
      {"extended registers, QZ head", 5, "Vacuum", -60, -20, 0, "QZ8head", "", true, -40, -120, -40, 20, -120},
      {"extended registers, QX head with EXO", 5, "Vacuum", -60, -20, 0, "QX8head", "exo", true, 20, -120, 20, 20,
       -120},
      {"extended registers, QX head without", 5, "Vacuum", -60, -20, 0, "QX8head", "", true, -10, -120, -10, 20, -120},
      {"extended registers, cooler type 5", 5, "Unlimited", -60, -20, 1, "DV4head", "", true, 27, -50, 0, 27, -50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostUsbHeadOptions o{c.productId, c.extended ? "" : kOlderFpga,
                         {{"Cooling", c.cooling}, {"TemperatureOffset1", std::to_string(c.offset)}}, c.model,
                         "[General10]\nMinTemp=" + std::to_string(c.headMinimum) +
                             "\nMaxTemp=" + std::to_string(c.headMaximum) + "\n"};
    HostUsbHead head(o);
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    if (*c.features) {
      // The head's EEPROM carries the features text; the host initialises the camera again.
      ASSERT_EQ(ShutDown(), RC_SUCCESS);
      char text[10] = {};
      std::strncpy(text, c.features, sizeof text - 1);
      ASSERT_EQ(SimControl::Get().eeprom(0, 0x51, kFeaturesAddress, reinterpret_cast<uint8_t *>(text), sizeof text, 1),
                0);
      ASSERT_EQ(Initialize(LibraryFolder(c.productId).c_str()), RC_SUCCESS) << head.log();
    }
    const TCoolingRecord &range = CameraTable().CoolingRecords[CurrentCamera()];
    EXPECT_EQ(range.RangeMaximum, c.upper);
    EXPECT_EQ(range.RangeMinimum, c.lower);
    EXPECT_EQ(range.SetPointWord, c.setPoint);
    EXPECT_EQ(range.ControllerMaximum, c.defaultUpper);
    EXPECT_EQ(range.ControllerMinimum, c.defaultLower);
    EXPECT_EQ(ReadoutHead::controller().upperTemperatureLimit, c.defaultUpper);
    EXPECT_EQ(ReadoutHead::controller().lowerTemperatureLimit, c.defaultLower);
    int32_t lowest = 0, highest = 0;
    ASSERT_EQ(GetTemperatureRange(&lowest, &highest), RC_SUCCESS);
    EXPECT_EQ(lowest, c.lower);
    EXPECT_EQ(highest, c.upper);
    // A reload of the head record takes the limits again: ProductIDs 17 and 18 switch the cooler
    // enable on (FPGA register 176).
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS) << head.log();
    const std::vector<uint8_t> enables = ReadoutHead::History(176);
    EXPECT_EQ(std::count(enables.begin(), enables.end(), uint8_t{1}) > 0, c.productId == 17);
  }
}

TEST(MicroTemperatureLimits, AReloadOfTheHeadRecordKeepsTheSetPoint) {
  VirtualTime time;
  HostUsbHead head({17, "", {}, "DU8head", "[General10]\nMinTemp=-100\nMaxTemp=-20\n"});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  const TCoolingRecord &range = CameraTable().CoolingRecords[CurrentCamera()];
  EXPECT_EQ(range.SetPointWord, -20) << "Initialize starts at the head's maximum";
  ASSERT_EQ(SetTemperature(-50), RC_SUCCESS);
  ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS) << head.log();
  EXPECT_EQ(range.RangeMaximum, -20);
  EXPECT_EQ(range.RangeMinimum, -100);
  EXPECT_EQ(range.SetPointWord, -50) << "no reset keeps the set point";
  EXPECT_EQ(range.ControllerMaximum, 20);
  EXPECT_EQ(range.ControllerMinimum, -120);
}

TEST(MicroFrontEnd, TheStartUpRunsOnceAfterTheFirmwareAndClearsTheConfigurationBytes) {
  VirtualTime time;
  struct Case {
    const char *name;
    const char *model;  // "04" in it: the mono sensor's
    int register201;    // the head's front-end options
    int64_t bytesBefore, bytesAfter;
    int64_t configurationWrites;
    int register201After;  // -1: not written
    bool frontEnd;
  } cases[] = {
      {"colour sensor: bytes 0 and 1 cleared, register 201 enabled", "DV4head", 0x21, 0x0403020201, 0x0403020000, 1,
       0x29, false},
      {"colour sensor with clear bytes: nothing written back", "DV4head", 0x08, 0x0403020000, 0x0403020000, 0, -1, false},
      {"mono sensor: its front end, no configuration bytes", "DV4head_04", 0x08, 0x0403020201, 0x0403020201, 0, -1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string options = "[AFE]\nOptions=" + std::to_string(c.register201) + "\n";
    // Initialize loads the firmware, then reads the head.
    HostUsbHead head({7, "ConfigurationBytes = " + std::to_string(c.bytesBefore) + "\n", {}, c.model, options});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    Micro &controller = ReadoutHead::controller();
    EXPECT_EQ(controller.firmwareLoaded, 1);
    EXPECT_EQ(ReadoutHead::Get("ConfigurationBytes"), c.bytesAfter);
    EXPECT_EQ(ReadoutHead::Get("ConfigurationWrites"), c.configurationWrites);
    if (c.register201After >= 0) {
      const std::vector<uint8_t> h = ReadoutHead::History(201);
      ASSERT_FALSE(h.empty());
      EXPECT_EQ(h.front(), c.register201After);
    }
    EXPECT_EQ(controller.afe() != nullptr, c.frontEnd);
    EXPECT_EQ(controller.afeInitialised, 1);
    if (c.frontEnd) {
      EXPECT_NE(dynamic_cast<const AFEPuvo285 *>(controller.afe()), nullptr);
    }
    // The head record read again does not start it again.
    const int64_t writes = ReadoutHead::Get("ConfigurationWrites");
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_EEPUP(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::Get("ConfigurationWrites"), writes);
    EXPECT_TRUE(ReadoutHead::History(201).empty());
  }
}

TEST(MicroFrontEnd, BeforeTheFirmwareNothingRuns) {
  // Initialize always loads the firmware before it reads the head, so the start-up before it is
  // seen on a controller of the head that has not loaded it.
  testing::AnalogHead head(7, "ConfigurationBytes = " + std::to_string(0x0403020201) + "\n");
  head.micro().HeadInterface().InitialiseAFE(false, 0x21);
  EXPECT_EQ(head.Get("ConfigurationBytes"), 0x0403020201);
  EXPECT_EQ(head.Get("ConfigurationWrites"), 0);
  EXPECT_TRUE(SimControl::Get().History(0, 201).empty());
  EXPECT_EQ(head.micro().afe(), nullptr);
  EXPECT_EQ(head.micro().afeInitialised, 0);
}

TEST(MicroAmplitudeLimit, TheReferenceGivesTheUsableAmplitudes) {
  VirtualTime time;
  struct Case {
    const char *name;
    uint32_t productId;
    const char *model;
    int headVersion;
    int32_t highCapacity;
    int reference;  // device 47's byte
    uint32_t limit;
    bool asked;  // request 177 to device 47 was sent
  } cases[] = {
      {"reference 100, step 25", 5, "DU8head", 20, 0, 100, 5, true},
      {"reference 60", 5, "DU8head", 20, 0, 60, 3, true},
      {"reference 0", 12, "DU8head", 20, 0, 0, 1, true},
      {"a 378 head from version 14 reads its table", 5, "DU3head_378", 14, 0, 100, 3, false},
      {"its high-capacity row", 12, "DU3head_364", 14, 1, 100, 1, false},
      {"a 378 head before version 14 asks the head", 5, "DU3head_378", 13, 0, 100, 5, true},
      {"another product keeps the limit", 13, "DU8head", 20, 0, 0, 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The head's reference table: 50 in the high-sensitivity row, 24 in the high-capacity one.
    HostUsbHead head({c.productId, "VoltageReference = " + std::to_string(c.reference) + "\n",
                      {{"EPROMVersion", std::to_string(c.headVersion)}, {"KestelVoltages11", "50"},
                       {"KestelVoltages31", "24"}},
                      c.model});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    if (c.highCapacity) {
      ASSERT_EQ(SetHighCapacity(1), RC_SUCCESS);
    }
    // The head record read again works the limit out again, with the settings taken.
    ReadoutHead::Clear();
    ASSERT_EQ(kvsys_EEPUP(), RC_SUCCESS) << head.log();
    EXPECT_EQ(ReadoutHead::state().VSAmplitudeLimits[2], c.limit);
    bool asked = false;
    for (const auto &w : SimControl::Get().I2CWrites()) asked |= w.device == 47 && w.bytes == std::vector<uint8_t>{0x20};
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(MicroAmplitudeLimit, WithoutAStepEveryAmplitudeIsUsable) {
  // The head set-up always gives a step (25, or -50 on ProductID 15): a record of the test's own
  // (not a camera's) has none.
  TCameraState record;
  record.VSAmplitudeLimits[0] = 5;
  record.VSAmplitudeLimits[1] = 0;
  record.VSAmplitudeLimits[2] = 4;
  LimitVerticalClockAmplitudes(record, 100);
  EXPECT_EQ(record.VSAmplitudeLimits[2], 5u);
}

}  // namespace
}  // namespace qpcam
