// The camera-type record's type code and the head capability predicates over it.
#include "core/camera_type_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/readout_fixture.h"
#include "api/setting_fixture.h"
#include "core/camera_table.h"
#include "core/camera_state.h"
#include "platform/paths.h"
#include "head/head_capabilities.h"

namespace qpcam {
namespace {

// A type record over a state record of the test's own (no camera's), for the predicates' rules of
// camera types, model texts and flags that the demo and simulated heads do not all have; the
// cases that follow from a head's description run on heads Initialize described.
struct Head {
  TCameraState state;
  TCameraTypeRecord record{TCameraTypeRecord::Blank{}, nullptr, &state};
  Head(uint32_t type, const char *model) {
    record.CameraTypeCode = type;
    state.HeadModel = std::make_unique<char[]>(260);
    std::snprintf(state.HeadModel.get(), 260, "%s", model);
  }
};

TEST(CameraTypeRecord, TypeCodeIsTheFirstRuleThatApplies) {
  struct Case {
    const char *name;
    uint32_t productId;
    uint8_t operation1, inGaAs, dravo, operation5, tuma, em;
    const char *firstChannel;
    uint32_t expected;
    uint8_t tumaType2, channel1L;
  };
  const Case cases[] = {
      {"operation 1 over any product", 17, 1, 1, 1, 0, 1, 1, "1L", 0, 0, 0},
      {"InGaAs", 5, 0, 1, 0, 0, 1, 0, "", 18, 0, 0},
      {"ProductID 0", 0, 0, 0, 1, 0, 1, 0, "", 16, 0, 0},
      {"ProductID 26", 26, 0, 0, 0, 0, 1, 0, "", 23, 0, 0},
      {"ProductID 22", 22, 0, 0, 0, 0, 1, 0, "", 22, 0, 0},
      {"ProductID 3", 3, 0, 0, 0, 0, 1, 0, "", 3, 0, 0},
      {"intensified older head", 40, 0, 0, 1, 1, 1, 0, "", 11, 0, 0},
      {"operation 5", 40, 0, 0, 0, 1, 1, 0, "", 4, 0, 0},
      {"ProductID 18 with channel 1l", 18, 0, 0, 0, 0, 1, 0, "1l", 17, 0, 1},
      {"ProductID 17 with channel 2A", 17, 0, 0, 0, 0, 1, 0, "2A", 17, 0, 0},
      {"Tuma head of no product", 40, 0, 0, 0, 0, 1, 1, "", 2, 1, 0},
      {"EM sensor", 40, 0, 0, 0, 0, 0, 1, "", 19, 0, 0},
      {"anything else", 40, 0, 0, 0, 0, 0, 0, "", 6, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraTypeRecord r(TCameraTypeRecord::Blank{}, nullptr, nullptr);
    r.Operation1 = c.operation1;
    r.InGaAs = c.inGaAs;
    r.DravoHead = c.dravo;
    r.Operation5 = c.operation5;
    r.TumaHead = c.tuma;
    r.EMSensor = c.em;
    EXPECT_EQ(TCameraTypeRecord::ChooseTypeCode(r, c.productId, c.firstChannel), c.expected);
    EXPECT_EQ(r.TumaType2, c.tumaType2);
    EXPECT_EQ(r.Channel1L, c.channel1L);
  }
}

TEST(HeadCapabilities, ModelTextsDecideTheBinningAndAmplifierTests) {
  struct Case {
    uint32_t type;
    const char *model;
    uint8_t verticalLabels;
    bool fvbHBin, trackHBin, highCapacity;
  };
  const Case cases[] = {
      {2, "DU4240", 1, false, false, true},  // 4240 overrules the type
      {5, "X4240Y", 0, false, false, true},
      {6, "DV887", 0, true, true, false},
      {7, "DV887", 0, false, false, false},
      {7, "DV285", 0, false, true, false},   // 285 keeps track binning on types 7 and 8
      {8, "RV913", 0, false, true, false},
      {2, "QW687", 0, false, true, false},   // type 2 needs the vertical labels for FVB binning
      {2, "QW687", 1, true, true, false},
      {23, "DV887", 0, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.model);
    Head h(c.type, c.model);
    h.record.MasterVerticalLabels = c.verticalLabels;
    EXPECT_EQ(IsFVBHBinSupported(h.record), c.fvbHBin);
    EXPECT_EQ(IsTrackHBinSupported(h.record), c.trackHBin);
    EXPECT_EQ(HasHighCapacityAmplifier(h.record), c.highCapacity);
  }
}

TEST(HeadCapabilities, TriggerModesHeadTextsAndFlips) {
  {
    Head h(6, "DV247");
    EXPECT_TRUE(IsTriggerMode7Supported(h.record)) << "247 without ring exposures";
    EXPECT_FALSE(IsTriggerMode11Supported(h.record)) << "mode 11 needs ring exposures";
  }
  // Camera type 14 has mode 11 where the head has ring exposures: the simulated head's exposure
  // sequencer, which the demo camera has not.
  {
    testing::HostUsbHead head({14, "", {}});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    const TCameraTypeRecord &type = *CameraTable().CameraTypeRecords[CurrentCamera()];
    ASSERT_EQ(type.CameraTypeCode, 14u);
    ASSERT_NE(CameraTable().CameraStates[CurrentCamera()]->MaxRingExposureTimes, 0u);
    EXPECT_TRUE(IsTriggerMode11Supported(type));
  }
  {
    test::DemoCamera demo(test::Product14Head());
    ASSERT_EQ(demo.result(), RC_SUCCESS);
    ASSERT_EQ(demo.type().CameraTypeCode, 14u);
    EXPECT_FALSE(IsTriggerMode11Supported(demo.type())) << "no ring exposures";
  }
  struct QwCase {
    uint32_t type;
    const char *model;
    bool expected;
  };
  for (const QwCase &c : {QwCase{2, "qw687", false}, QwCase{2, "QW6285", true}, QwCase{17, "DV887", true},
                          QwCase{5, "DV887", false}}) {
    SCOPED_TRACE(c.model);
    Head h(c.type, c.model);
    EXPECT_EQ(IsType2Or17NonQWHead(h.record), c.expected);
  }
  struct FlipCase {
    uint32_t type;
    uint8_t em;
    bool amp0, amp1;
  };
  for (const FlipCase &c : {FlipCase{18, 0, true, true}, FlipCase{5, 0, false, false}, FlipCase{5, 1, true, false},
                            FlipCase{1, 1, false, false}, FlipCase{6, 0, false, true}}) {
    SCOPED_TRACE(c.type);
    Head h(c.type, "DV887");
    h.record.EMSensor = c.em;
    EXPECT_EQ(IsReadoutFlipped(h.record, 0), c.amp0);
    EXPECT_EQ(IsReadoutFlipped(h.record, 1), c.amp1);
  }
}

TEST(HeadCapabilities, IntensifierCoolerAndPhotonCountingTests) {
  Head qj7(11, "DH-QJ7");
  qj7.record.DravoHead = 1;
  EXPECT_TRUE(IsDDGStepSupported(qj7.record));
  EXPECT_TRUE(IsDDGIOCSupported(qj7.record));
  Head ivir(9, "DV887");
  ivir.record.Product9 = 1;
  EXPECT_FALSE(IsDDGStepSupported(ivir.record));
  EXPECT_TRUE(IsDDGIOCSupported(ivir.record));

  Head mono(7, "MONO285");
  EXPECT_TRUE(IsCoolerControlSupported(mono.record)) << "only the controller's mono flag turns it off";
  mono.record.ControllerFlag = 1;
  EXPECT_FALSE(IsCoolerControlSupported(mono.record));

}

// Photon counting on ProductID 17 heads that Initialize described: a Tuma head can count photons
// unless its first channel is a "1L" one; an intensified head (operation 5) always can.
TEST(HeadCapabilities, PhotonCountingFollowsTheFirstChannelAndTheOperation) {
  // The "1L" channel's timing file under the head's pattern name, beside the configuration, which
  // the library reads from there.
  const test::Keys channel1L = {{"ADChannels", "1,1L,2B"}, {"HellAD1L", "simhead_1L.txt"}, {"AD1LPipeLine", "3,3,0"},
                                {"AD1LFilter", "0"}};
  const struct {
    test::DemoHead head;
    uint32_t type;
    uint8_t channel1L;
    bool supported;
  } cases[] = {
      {{"pc17", {{"ProductID", "17"}, {"TryDir", "1"}}, {}, "SIMhead_697"}, 17, 0, true},
      {{"pc17_1l", {{"ProductID", "17"}, {"TryDir", "1"}}, channel1L, "SIMhead_697"}, 17, 1, false},
      // A "QJ5" model prefix names an intensified head: camera type 4, no "1L" flag whatever its channels.
      {{"pc17_1l_qj5", {{"ProductID", "17"}, {"TryDir", "1"}}, channel1L, "QJ5head_697"}, 4, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.head.name);
    const std::string folder = platform::TempFolder() + "settings_" + c.head.name;
    mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/simhead_1L.txt", std::ios::binary)
        << blackbox::ReadFile(std::string(QPCAM_SOURCE_DIR) + "/config/simkp97_1L.txt");
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.type().CameraTypeCode, c.type);
    ASSERT_EQ(camera.type().Channel1L, c.channel1L);
    ASSERT_EQ(camera.state().Operation, c.type == 4 ? 5u : 4u);
    EXPECT_EQ(IsPhotonCountingSupported(camera.type()), c.supported);
  }
}

TEST(HeadCapabilities, MaxPixelReadoutRate) {
  struct Case {
    const char *name;
    uint32_t type;
    uint8_t tumaType2;
    std::vector<float> speeds;
    int32_t expected;
  };
  const Case cases[] = {
      {"empty list", 6, 0, {}, 0},
      {"fastest speed in MHz", 6, 0, {0.05f, 1.0f, 3.0f}, 3000000},
      {"types whose rate is elsewhere", 5, 0, {0.05f, 1.0f, 3.0f}, 0},
      {"type 2 without a controller: the slow card's rate", 2, 1, {3.0f}, 10000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Head h(c.type, "DV887");
    h.record.TumaType2 = c.tumaType2;
    h.state.NumberHSSpeeds = static_cast<uint32_t>(c.speeds.size());
    for (size_t i = 0; i < c.speeds.size(); ++i) h.state.HSSpeedTable[i] = c.speeds[i];
    EXPECT_EQ(GetMaxPixelReadoutRate(h.record), c.expected);
  }
}

// The rate GetCapabilities reports for heads Initialize described: none for a ProductID 5 head;
// for a head outside the Tuma family behind the older card its fastest shift (1 us a pixel: 1 MHz
// against 20 us).
TEST(HeadCapabilities, MaxPixelReadoutRateOfDescribedHeads) {
  const auto rate = [] {
    Capabilities caps{};
    caps.Size = sizeof caps;
    EXPECT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    return caps.MaxPixelReadoutRate;
  };
  {
    test::DemoCamera camera(test::TumaUsbHead());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    ASSERT_EQ(camera.type().CameraTypeCode, 5u);
    EXPECT_EQ(rate(), 0u);
  }
  {
    test::LegacyCardHead head(test::Keys{{"DataHShiftSpeed", "20,20,1"}});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    const TCameraTypeRecord &type = *CameraTable().CameraTypeRecords[CurrentCamera()];
    ASSERT_EQ(type.TumaType2, 0u);
    EXPECT_EQ(rate(), 1000000u);
    EXPECT_EQ(GetMaxPixelReadoutRate(type), 1000000);
  }
}

}  // namespace
}  // namespace qpcam
