// Gate sequence and IOC timing checks on a simulated ProductID 15 head in gate mode 5: the settings
// go through the exports, PrepareAcquisition runs the gate checks and the IOC check, and the record
// they leave is read back.
#include <gtest/gtest.h>

#include <functional>

#include "api/host_usb_head.h"
#include "core/camera_state.h"
#include "patterns/gate_timing.h"

namespace qpcam {
namespace {

// The ProductID 15 head with the delay generator that takes command text.
class GatedHead : public testing::HostUsbHead {
 public:
  GatedHead() : HostUsbHead(testing::HostUsbHeadOptions{15, "", {}, "", "[USBDravo]\nDDGType = 1\n"}) {}
  const TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }
};

// A single 1 ms scan of the whole sensor in image mode, internal trigger.
void Base() {
  ASSERT_EQ(SetGateMode(5), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
}

// A delay step of `step` ps per image over a kinetic series of `frames`.
void DelaySteps(double step, int32_t frames) {
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(frames), RC_SUCCESS);
  ASSERT_EQ(SetDDGGateStep(step), RC_SUCCESS);
}

struct GateCase {
  const char *name;
  std::function<void()> settings;
  std::function<void(const TCameraState &)> expect;
};

TEST(GateTiming, OutputsDelaysExposureAndIOC) {
  const GateCase cases[] = {
      {"with the delay sequence reaching -3000 a gate-relative output's delay becomes 3000",
       [] {
         DelaySteps(-3000, 2);
         ASSERT_EQ(SetDDGGateTime(10000, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(0, 0, 5000), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 3000); }},
      {"an absolute output keeps its delay of 0",
       [] {
         DelaySteps(-3000, 2);
         ASSERT_EQ(SetDDGGateTime(10000, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputStepEnabled(1, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(1, 0, 5000), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[1].Delay, 0); }},
      {"relative widths that a width step would take below 2000 ps",
       [] {
         ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
         ASSERT_EQ(SetDDGWidthStepCoefficients(0, -1000, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGWidthStepMode(0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(0, 0, 2000), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(1, 0, 3000), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputStepEnabled(2, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(2, 0, 2000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         // wmin = -2000 over three images: relative outputs keep 2000 ps at the narrowest.
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Width, 4000);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[1].Width, 4000);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[2].Width, 2000);
       }},
      {"a gate delay that a step would take below 0",
       [] {
         DelaySteps(-4000, 3);
         ASSERT_EQ(SetDDGGateTime(1000, 0), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.GateDelay, 8000u); }},
      {"an exposure of 1 ms is raised to a gate of 2 ms", [] { ASSERT_EQ(SetDDGGateTime(0, 2000000000), RC_SUCCESS); },
       [](const TCameraState &s) {
         EXPECT_FLOAT_EQ(s.ExposureTime, 2e-3f);
         EXPECT_FLOAT_EQ(s.ExposureTimeActual, 2e-3f);
       }},
      {"in full vertical binning with an internal trigger the vertical read of all rows is added",
       [] {
         ASSERT_EQ(SetReadMode(0), RC_SUCCESS);
         ASSERT_EQ(SetDDGGateTime(0, 2000000000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         EXPECT_FLOAT_EQ(s.ExposureTime, static_cast<float>(2e-3 + s.DetectorHeight * double{s.VSSpeed}));
       }},
      {"in fast kinetics the fast-kinetics exposure is raised",
       [] {
         ASSERT_EQ(SetAcquisitionMode(4), RC_SUCCESS);
         ASSERT_EQ(SetFastKinetics(16, 1, 1e-6f, 4, 1, 1), RC_SUCCESS);
         ASSERT_EQ(SetDDGGateTime(0, 5000000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         EXPECT_FLOAT_EQ(s.FKTime, 5e-6f);
         EXPECT_FLOAT_EQ(s.ExposureTime, 1e-3f);
       }},
      {"IOC pulses: delays of at least 20000 ps",
       [] {
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCNumber(2), RC_SUCCESS);
         ASSERT_EQ(SetDDGGateTime(1000, 0), RC_SUCCESS);
         ASSERT_EQ(SetDDGExternalOutputTime(0, 1000, 5000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.GateDelay, 20000u);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 20000);
       }},
      {"the IOC trigger is in force with an external trigger",
       [] {
         ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCMode, 1u); }},
      {"and not with an internal one, after a preparation with an external one",
       [] {
         ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
         ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
         ASSERT_EQ(CameraTable().CameraStates[CurrentCamera()]->DDGSettings.IOCMode, 1u);
         ASSERT_EQ(SetTriggerMode(0), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCMode, 0u); }},
      {"IOC at 250 kHz, as many pulses as fit: a period of 4e6 ps, pulses for the whole exposure",
       [] {
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCNumber(0), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCPeriod(4000000), RC_SUCCESS);
         int32_t estimate = 0;
         EXPECT_EQ(GetDDGIOCPulses(&estimate), RC_SUCCESS);
         EXPECT_EQ(estimate, 250) << "the query's estimate is the count the preparation fits";
       },
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.IOCPeriod, 4000000u);
         // Several pulses hold the gate to a delay of 20000 ps: (1e9 - 20000) ps / 4e6 + 1, and the
         // preparation's own gate check finds them within the exposure.
         EXPECT_EQ(s.DDGSettings.IOCPulses, 250u);
         EXPECT_EQ(s.DDGSettings.GateDelay, 20000u);
       }},
      {"a period between steps is rounded up to a whole 20000 ps",
       [] {
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCNumber(5), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCPeriod(2010000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.IOCPeriod, 2020000u);
         EXPECT_EQ(s.DDGSettings.IOCPulses, 5u);
       }},
      {"a frequency above what the sequence span allows is lowered to it",
       [] {
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGGateTime(0, 3000000), RC_SUCCESS);  // a span of 3.08e6 ps: 325 kHz at most
         ASSERT_EQ(SetDDGIOCPeriod(2000000), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCPeriod, 3080000u); }},
      {"a frequency above the gater's maximum is lowered to it",
       [] {
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGMorvalucent(1), RC_SUCCESS);  // 5 kHz at most
         ASSERT_EQ(SetDDGIOCPeriod(2000000), RC_SUCCESS);
       },
       [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCPeriod, 200000000u); }},
      {"a zero exposure sets no lower bound",
       [] {
         ASSERT_EQ(SetExposureTime(0.0f), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCNumber(0), RC_SUCCESS);
         ASSERT_EQ(SetDDGIOCPeriod(4000000), RC_SUCCESS);
       },
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.IOCPeriod, 4000000u);
         EXPECT_GE(s.DDGSettings.IOCPulses, 1u);
       }},
  };
  for (const GateCase &c : cases) {
    SCOPED_TRACE(c.name);
    GatedHead head;
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    Base();
    c.settings();
    EXPECT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
    c.expect(head.state());
  }
}

// Negative output delays and widths below 2000 ps are refused by the exports (their times are
// unsigned and their widths have that floor), so the clamps of such times are shown on a record of
// the test's own, not the library's state.
TEST(GateTiming, OutputTimesTheExportsRefuseAreClamped) {
  TCameraState s;
  s.AcquisitionMode = 3;
  s.NumberKinetics = 2;
  s.ExposureTime = 0.001f;
  s.DDGSettings.GateDelayStep.Kind = 0;
  s.DDGSettings.GateDelayStep.P1[0] = -3000;
  s.DDGSettings.OutputStepEnabled[1] = 0;
  s.DDGSettings.ExternalOutputs.Times[0] = {5000, -5000};
  s.DDGSettings.ExternalOutputs.Times[1] = {5000, -5000};
  s.DDGSettings.ExternalOutputs.Times[2] = {100, 0};
  ClampExternalOutputTimes(s, GateStepRange(s).dmin, GateStepRange(s).wmin);
  EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 3000) << "relative: 0, then the delay sequence's -3000";
  EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[1].Delay, 0) << "absolute: only the negative delay goes";
  EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[2].Width, 2000);
  s.AcquisitionMode = 1;
  s.DDGSettings.ExternalOutputs.Times[0] = {5000, -5000};
  ClampExternalOutputTimes(s, GateStepRange(s).dmin, GateStepRange(s).wmin);
  EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 0) << "a relative output without steps";
}

TEST(GateTiming, StepSequences) {
  TDDGStepSequence constant;
  constant.Kind = 0;
  constant.P1[0] = 1000;
  EXPECT_EQ(constant.TotalIncrement(4), 3000);
  EXPECT_EQ(constant.TotalIncrement(1), 0);
  EXPECT_TRUE(constant.IsActive());
  TDDGStepSequence off;
  EXPECT_EQ(off.TotalIncrement(5), 0);
  EXPECT_FALSE(off.IsActive());
  TDDGStepSequence exponential;
  exponential.Kind = 1;
  exponential.P1[1] = 1e18;
  exponential.P2[1] = 1.0;
  EXPECT_EQ(exponential.TotalIncrement(10), INT64_MAX);
  TDDGStepSequence linear;
  linear.Kind = 3;
  linear.P2[3] = 10;
  EXPECT_TRUE(linear.IsActive());
  EXPECT_EQ(linear.TotalIncrement(3), 30);  // 10 x 1 + 10 x 2
}

// A ProductID 15 head without a gate table in its record has nothing to convert by: an optical
// width is used as the TTL width, and the sequence spans it (the conversion by a head's table is
// tested with the intensifier preparation).
TEST(GateTiming, OpticalWidthsStayAsGivenWithoutTheHeadsConversion) {
  GatedHead head;
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  Base();
  ASSERT_EQ(SetDDGGateTime(0, 1000000), RC_SUCCESS);
  const TCameraState &s = head.state();
  for (uint32_t optical : {1u, 0u}) {
    SCOPED_TRACE(optical);
    ASSERT_EQ(SetDDGOpticalWidthEnabled(optical), RC_SUCCESS);
    EXPECT_EQ(ConvertGateWidth(s, 1000000), 1000000);
    uint64_t ttl = 0;
    EXPECT_EQ(GetDDGTTLGateWidth(1000000, &ttl), RC_SUCCESS);
    EXPECT_EQ(ttl, 1000000u);
    EXPECT_EQ(ComputeDDGSequenceSpan(s), 1000000 + kSequenceMarginPs);
    EXPECT_EQ(ConvertGateWidth(s, -5), -5) << "a negative width is left to the checks";
  }
}

}  // namespace
}  // namespace qpcam
