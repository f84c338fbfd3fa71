// The capability predicates that ask the camera's controller: its FPGA version as the rules compare
// it, its card flags and its read-out word.
#include "head/head_capabilities.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "transport/device_pci.h"

namespace qpcam {
namespace {

// Holds what a predicate may ask about a head: state, controller and type record. The record takes
// the addresses of micro and state, and members are built in declaration order, so it must stay
// last.
struct Camera {
  explicit Camera(uint32_t type) { record.CameraTypeCode = type; }
  TCameraState state;
  Micro micro{0, "", new DevicePCI(nullptr, 0, nullptr), false};
  TCameraTypeRecord record{TCameraTypeRecord::Blank{}, &micro, &state};
};

// With gate control 0 the FPGA version decides: 3 is enough, 2 is not. With gate control 1 the
// mode version replaces it, in both directions: 3 over FPGA 2 passes and 1 over FPGA 5 fails.
TEST(HeadCapabilitiesOfTheController, BaselineClampOnTypes5And12FollowsTheFpgaVersionTheRulesUse) {
  struct Case {
    const char *name;
    uint32_t type, version, gateControl, modeVersion;
    bool expected;
  };
  const Case cases[] = {
      {"type 5, FPGA 3", 5, 3, 0, 0, true},
      {"type 5, FPGA 2", 5, 2, 0, 0, false},
      {"type 12, mode version 3 over FPGA 2", 12, 2, 1, 3, true},
      {"type 5, mode version 1 over FPGA 5", 5, 5, 1, 1, false},
      {"type 2 whatever the FPGA", 2, 0, 0, 0, true},
      {"type 6", 6, 9, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(c.type);
    camera.micro.fpgaVersion = c.version;
    camera.micro.fpgaGateControl = c.gateControl;
    camera.micro.fpgaModeVersion = c.modeVersion;
    EXPECT_EQ(IsBaselineClampSupported(camera.record), c.expected);
  }
}

// A slow read-out gives 10 MHz even with both board flags set. In the fast cases the board type
// alone separates 35 MHz from 27 MHz.
TEST(HeadCapabilitiesOfTheController, FixedRateOfTheType2HeadFollowsTheReadoutWordAndTheBoardType) {
  struct Case {
    const char *name;
    uint32_t fastReadout;
    uint8_t boardType1, fastCard;
    int32_t expected;
  };
  const Case cases[] = {
      {"slow read-out", 0, 1, 1, 10000000},
      {"board type 1 or 2", 1, 1, 0, 35000000},
      {"other boards", 1, 0, 0, 27000000},
      {"the 35 MHz card flag is not the board type", 1, 0, 1, 27000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Camera camera(2);
    // The cases describe a type 2 head with this flag set; the rates below are not claimed for a
    // head without it.
    camera.record.TumaType2 = 1;
    camera.micro.fastReadout = c.fastReadout;
    camera.micro.pciBoardType1 = c.boardType1;
    camera.micro.fastCard = c.fastCard;
    EXPECT_EQ(GetMaxPixelReadoutRate(camera.record), c.expected);
  }
}

TEST(HeadCapabilitiesOfTheController, HighCapacityAmplifierOfTypes5And12ComesFromTheExposureHeadText) {
  struct Case {
    uint32_t type;
    const char *text;
    bool expected;
  };
  // "X364" passes and "X36" fails for the same type, so the whole text counts. Type 6 fails with
  // the very text that passes for type 5.
  for (const Case &c : {Case{5, "DU378", true}, Case{12, "X364", true}, Case{12, "X36", false},
                        Case{6, "DU378", false}}) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.text);
    Camera camera(c.type);
    std::snprintf(camera.state.ExposureHeadText, sizeof camera.state.ExposureHeadText, "%s", c.text);
    EXPECT_EQ(HasHighCapacityAmplifier(camera.record), c.expected);
  }
}

}  // namespace
}  // namespace qpcam
