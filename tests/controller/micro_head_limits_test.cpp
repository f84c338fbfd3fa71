// What the controller derives from a loaded head: the cooling range (the camera's CoolingRecords
// entry) by cooler type, product and head, the front-end start-up of the ProductID 7 and 8 heads,
// and the vertical clock amplitudes the head's reference allows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller/afe.h"
#include "controller/analog_head_fixture.h"
#include "controller/answering_card.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "head/head_controller.h"

namespace qpcam {
namespace {

using testing::AnalogHead;
using testing::SimControl;

// The camera-0 state record the limits read the head model and register flag from.
struct StateSlot {
  explicit StateSlot(TCameraState &state) : saved(CameraTable().CameraStates[0]) { CameraTable().CameraStates[0] = &state; }
  ~StateSlot() { CameraTable().CameraStates[0] = saved; }
  TCameraState *saved;
};

void SetModel(TCameraState &state, const char *model) {
  const size_t n = std::strlen(model) + 1;
  state.HeadModel = std::make_unique<char[]>(n);
  std::memcpy(state.HeadModel.get(), model, n);
}

TEST(MicroTemperatureLimits, TheRangeFollowsCoolerProductAndHead) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint32_t coolerType;
    int16_t headMinimum, headMaximum;
    int8_t offset;
    const char *model;
    const char *sensor;
    uint32_t extended;
    uint8_t mono;
    uint8_t reset;
    int32_t upper, lower, setPoint, defaultUpper, defaultLower;
  } cases[] = {
      {"type 0", 5, 0, -60, -20, 0, "DV420", "", 0, 0, 1, 28, -30, 0, 28, -30},
      {"type 1", 5, 1, -60, -20, 0, "DV420", "", 0, 0, 1, 20, -60, 0, 20, -60},
      {"type 4", 5, 4, -60, -20, 0, "DV420", "", 0, 0, 1, 20, -120, 0, 20, -120},
      {"type 5, offset 3", 5, 5, -60, -20, 3, "DV420", "", 0, 0, 1, 29, -50, 0, 29, -50},
      {"type 5, offset -3", 5, 5, -60, -20, -3, "DV420", "", 0, 0, 1, 23, -50, 0, 23, -50},
      {"other type", 5, 2, -60, -20, 0, "DV420", "", 0, 0, 1, 20, -100, 0, 20, -100},
      {"other type, KP4 head", 5, 2, -60, -20, 0, "KP4111", "", 0, 0, 1, 20, -120, 0, 20, -120},
      {"other type, QW4 head", 5, 2, -60, -20, 0, "QW4000", "", 0, 0, 1, 20, -120, 0, 20, -120},
      {"ProductID 7", 7, 2, -60, -20, 0, "DV420VAC", "", 0, 0, 1, 25, -20, 0, 25, -20},
      {"ProductID 7, mono VAC head", 7, 2, -60, -20, 0, "DV420VAC", "", 0, 1, 1, 20, -40, 0, 20, -40},
      {"ProductID 15 takes the head's limits", 15, 2, -30, 30, 0, "DH334", "", 0, 0, 1, 30, -30, 20, 30, -30},
      {"ProductID 15, a cold maximum", 15, 2, -30, 10, 0, "DH334", "", 0, 0, 1, 10, -30, 10, 10, -30},
      {"ProductID 17 takes the head's limits", 17, 2, -100, -20, 0, "DU888", "", 0, 0, 1, -20, -100, -20, 20, -120},
      {"extended registers", 5, 2, -60, -20, 0, "DV420", "", 1, 0, 1, -10, -120, -10, 20, -120},
      {"extended registers, QZ head", 5, 2, -60, -20, 0, "QZ887", "", 1, 0, 1, -40, -120, -40, 20, -120},
      {"extended registers, QX head with EXO", 5, 2, -60, -20, 0, "QX887", "EXO", 1, 0, 1, 20, -120, 20, 20, -120},
      {"extended registers, QX head without", 5, 2, -60, -20, 0, "QX887", "", 1, 0, 1, -10, -120, -10, 20, -120},
      {"extended registers, cooler type 5", 5, 5, -60, -20, 1, "DV420", "", 1, 0, 1, 27, -50, 0, 27, -50},
      {"no reset keeps the set point", 17, 2, -100, -20, 0, "DU888", "", 0, 0, 0, -20, -100, 7, 20, -120},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PciController pci;
    pci.card->productId = c.productId;
    pci.micro.monoSensor = c.mono;
    TCameraState state;
    SetModel(state, c.model);
    state.HeadConfigurationWord = c.extended;
    StateSlot slot(state);
    TCoolingRecord &range = CameraTable().CoolingRecords[0];
    range = TCoolingRecord{};
    range.SetPointWord = 7;
    pci.micro.SetTemperatureLimits(c.coolerType, c.headMinimum, c.headMaximum, c.offset, c.sensor, c.reset);
    EXPECT_EQ(range.RangeMaximum, c.upper);
    EXPECT_EQ(range.RangeMinimum, c.lower);
    EXPECT_EQ(range.SetPointWord, c.setPoint);
    EXPECT_EQ(range.ControllerMaximum, c.defaultUpper);
    EXPECT_EQ(range.ControllerMinimum, c.defaultLower);
    EXPECT_EQ(pci.micro.upperTemperatureLimit, c.defaultUpper);
    EXPECT_EQ(pci.micro.lowerTemperatureLimit, c.defaultLower);
    // ProductIDs 17 and 18 switch the cooler enable on (FPGA register 176).
    bool enable = false;
    for (const auto &sent : pci.card->sent)
      enable |= sent.opcode == kOpI2CWrite && sent.param1 == 112 && sent.param2 == 176 && sent.param3 == 1;
    EXPECT_EQ(enable, c.productId == 17);
    range = TCoolingRecord{};
  }
}

TEST(MicroFrontEnd, TheStartUpRunsOnceAfterTheFirmwareAndClearsTheConfigurationBytes) {
  struct Case {
    const char *name;
    uint8_t firmwareLoaded, mono, register201;
    int64_t bytesBefore, bytesAfter;
    int64_t configurationWrites;
    int register201After;  // -1: not written
    bool frontEnd;
  } cases[] = {
      {"before the firmware nothing runs", 0, 0, 0, 0x0403020201, 0x0403020201, 0, -1, false},
      {"colour sensor: bytes 0 and 1 cleared, register 201 enabled", 1, 0, 0x21, 0x0403020201, 0x0403020000, 1, 0x29,
       false},
      {"colour sensor with clear bytes: nothing written back", 1, 0, 0x08, 0x0403020000, 0x0403020000, 0, -1, false},
      {"mono sensor: its front end, no configuration bytes", 1, 1, 0x08, 0x0403020201, 0x0403020201, 0, -1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(7, "ConfigurationBytes = " + std::to_string(c.bytesBefore) + "\n");
    head.Poke(201, 0xEE);
    head.micro().firmwareLoaded = c.firmwareLoaded;
    head.micro().HeadInterface().InitialiseAFE(c.mono != 0, c.register201);
    EXPECT_EQ(head.Get("ConfigurationBytes"), c.bytesAfter);
    EXPECT_EQ(head.Get("ConfigurationWrites"), c.configurationWrites);
    EXPECT_EQ(head.Fpga(201), c.register201After < 0 ? 0xEE : c.register201After);
    EXPECT_EQ(head.micro().afe() != nullptr, c.frontEnd);
    EXPECT_EQ(head.micro().afeInitialised, c.firmwareLoaded);
    if (c.frontEnd) {
      const auto *puvo = dynamic_cast<const AFEPuvo285 *>(head.micro().afe());
      ASSERT_NE(puvo, nullptr);
      EXPECT_EQ(puvo->cachedGain(), 2048u);
    }
    // A second start-up does nothing.
    const int64_t requests = head.Get("TraceCount");
    head.micro().InitialiseAFE(0, 0);
    EXPECT_EQ(head.Get("TraceCount"), requests);
  }
}

TEST(MicroAmplitudeLimit, TheReferenceGivesTheUsableAmplitudes) {
  struct Case {
    const char *name;
    uint32_t productId;
    const char *inlineModel;
    uint32_t headVersion;
    uint32_t highCapacity;
    int reference;      // device 47's byte
    uint32_t step;
    uint32_t limit;
    bool asked;         // request 177 to device 47 was sent
  } cases[] = {
      {"reference 100, step 25", 5, "DU897", 20, 0, 100, 25, 5, true},
      {"reference 60", 5, "DU897", 20, 0, 60, 25, 3, true},
      {"reference 0", 12, "DU897", 20, 0, 0, 25, 1, true},
      {"a 378 head from version 14 reads its table", 5, "DU378", 14, 0, 100, 25, 3, false},
      {"its high-capacity row", 12, "DU364", 14, 1, 100, 25, 1, false},
      {"a 378 head before version 14 asks the head", 5, "DU378", 13, 0, 100, 25, 5, true},
      {"no step", 5, "DU897", 20, 0, 100, 0, 5, true},
      {"another product keeps the limit", 13, "DU897", 20, 0, 0, 25, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnalogHead head(c.productId, "VoltageReference = " + std::to_string(c.reference) + "\n");
    std::snprintf(head.state.ExposureHeadText, sizeof head.state.ExposureHeadText, "%s", c.inlineModel);
    head.state.HeadVersion = c.headVersion;
    head.state.HighCapacity = c.highCapacity;
    head.state.KestelVoltages[11] = 50;
    head.state.KestelVoltages[20 + 11] = 24;
    head.state.VSAmplitudeLimits[0] = 5;
    head.state.VSAmplitudeLimits[1] = c.step;
    head.state.VSAmplitudeLimits[2] = 4;
    head.micro().HeadInterface().ComputeIndexLimit(head.state);
    EXPECT_EQ(head.state.VSAmplitudeLimits[2], c.limit);
    bool asked = false;
    for (const auto &w : SimControl::Get().I2CWrites())
      asked |= w.device == 47 && w.bytes == std::vector<uint8_t>{0x20};
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace qpcam
