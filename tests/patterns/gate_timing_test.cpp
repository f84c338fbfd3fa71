// Gate sequence and IOC timing checks, as one table of settings and what the checks make of them.
#include <gtest/gtest.h>

#include <functional>

#include "core/camera_state.h"
#include "patterns/gate_timing.h"

namespace qpcam {
namespace {

void Base(TCameraState &s) {
  s.AcquisitionMode = 1;
  s.ReadMode = 4;
  s.TriggerMode = 0;
  s.ExposureTime = s.ExposureTimeActual = 0.001f;
  s.DetectorHeight = 256;
  s.VSSpeed = 1e-6f;
}

// A delay step of `step` ps per image over a kinetic series of `frames`.
void DelaySteps(TCameraState &s, double step, uint32_t frames) {
  s.AcquisitionMode = 3;
  s.NumberKinetics = frames;
  s.DDGSettings.GateDelayStep.Kind = 0;
  s.DDGSettings.GateDelayStep.P1[0] = step;
}

struct GateCase {
  const char *name;
  std::function<void(TCameraState &)> settings;
  double maxFrequency;  // 0: the gate timings only; else the IOC check with this maximum
  std::function<void(const TCameraState &)> expect;
};

TEST(GateTiming, OutputsDelaysExposureAndIOC) {
  const GateCase cases[] = {
      {"a negative delay of a gate-relative output becomes 0",
       [](TCameraState &s) {
         s.DDGSettings.ExternalOutputs.Enabled[0] = 1;
         s.DDGSettings.ExternalOutputs.Times[0] = {5000, -5000};
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 0); }},
      {"with the delay sequence reaching -3000 it becomes 3000",
       [](TCameraState &s) {
         DelaySteps(s, -3000, 2);
         s.DDGSettings.GateDelay = 10000;
         s.DDGSettings.ExternalOutputs.Times[0] = {5000, -5000};
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 3000); }},
      {"an absolute output only loses its negative delay",
       [](TCameraState &s) {
         DelaySteps(s, -3000, 2);
         s.DDGSettings.OutputStepEnabled[1] = 0;
         s.DDGSettings.ExternalOutputs.Times[1] = {5000, -5000};
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[1].Delay, 0); }},
      {"widths below 2000 ps, and relative ones that a width step would take below it",
       [](TCameraState &s) {
         s.AcquisitionMode = 3;
         s.NumberKinetics = 3;
         s.DDGSettings.GateWidthStep.Kind = 0;
         s.DDGSettings.GateWidthStep.P1[0] = -1000;
         s.DDGSettings.ExternalOutputs.Times[0] = {100, 0};
         s.DDGSettings.ExternalOutputs.Times[1] = {3000, 0};
         s.DDGSettings.OutputStepEnabled[2] = 0;
         s.DDGSettings.ExternalOutputs.Times[2] = {100, 0};
       },
       0,
       [](const TCameraState &s) {
         // wmin = -2000 over three images: relative outputs keep 2000 ps at the narrowest.
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Width, 4000);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[1].Width, 4000);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[2].Width, 2000);
       }},
      {"a gate delay that a step would take below 0",
       [](TCameraState &s) {
         DelaySteps(s, -4000, 3);
         s.DDGSettings.GateDelay = 1000;
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.GateDelay, 8000u); }},
      {"IOC pulses: delays of at least 20000 ps",
       [](TCameraState &s) {
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCPulses = 2;
         s.DDGSettings.GateDelay = 1000;
         s.DDGSettings.ExternalOutputs.Times[0] = {5000, 1000};
       },
       0,
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.GateDelay, 20000u);
         EXPECT_EQ(s.DDGSettings.ExternalOutputs.Times[0].Delay, 20000);
       }},
      {"an exposure of 1 ms is raised to a gate of 2 ms",
       [](TCameraState &s) { s.DDGSettings.GateWidth = 2000000000; }, 0,
       [](const TCameraState &s) {
         EXPECT_FLOAT_EQ(s.ExposureTime, 2e-3f);
         EXPECT_FLOAT_EQ(s.ExposureTimeActual, 2e-3f);
       }},
      {"in full vertical binning with an internal trigger the vertical read of all rows is added",
       [](TCameraState &s) {
         s.ReadMode = 0;
         s.DDGSettings.GateWidth = 2000000000;
       },
       0, [](const TCameraState &s) { EXPECT_FLOAT_EQ(s.ExposureTime, 2.256e-3f); }},
      {"in fast kinetics the fast-kinetics exposure is raised",
       [](TCameraState &s) {
         s.AcquisitionMode = 4;
         s.FKSeriesLength = 1;
         s.FKTime = 1e-6f;
         s.DDGSettings.GateWidth = 5000000;
       },
       0,
       [](const TCameraState &s) {
         EXPECT_FLOAT_EQ(s.FKTime, 5e-6f);
         EXPECT_FLOAT_EQ(s.ExposureTime, 1e-3f);
       }},
      {"the IOC trigger is in force with an external trigger",
       [](TCameraState &s) {
         s.TriggerMode = 1;
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCTrigger = 1;
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCMode, 1u); }},
      {"and not with an internal one", [](TCameraState &s) {
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCTrigger = 1;
         s.DDGSettings.IOCMode = 1;
       },
       0, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCMode, 0u); }},
      {"IOC at 1 MHz: a period of 1e6 ps, pulses for the whole exposure",
       [](TCameraState &s) {
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCRequestedPulses = 0;
         s.DDGSettings.IOCPeriodRequested = 1000000;
       },
       100e6,
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.IOCPeriod, 1000000u);
         EXPECT_EQ(s.DDGSettings.IOCPulses, 1001u);  // 1e9 ps of slack / 1e6 + 1
       }},
      {"11 MHz: the period is rounded up to a whole 20000 ps",
       [](TCameraState &s) {
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCRequestedPulses = 5;
         s.DDGSettings.IOCPeriodRequested = 90909;
       },
       100e6,
       [](const TCameraState &s) {
         EXPECT_EQ(s.DDGSettings.IOCPeriod, 100000u);
         EXPECT_EQ(s.DDGSettings.IOCPulses, 5u);
       }},
      {"a frequency above what the sequence span allows is lowered to it",
       [](TCameraState &s) {
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCPeriodRequested = 50000;  // 20 MHz; the span of 80000 ps allows 12.5 MHz
       },
       100e6, [](const TCameraState &s) { EXPECT_EQ(s.DDGSettings.IOCPeriod, 80000u); }},
      {"a zero exposure sets no lower bound",
       [](TCameraState &s) {
         s.ExposureTime = 0.0f;
         s.DDGSettings.IOCEnabled = 1;
         s.DDGSettings.IOCPeriodRequested = 1000000;
       },
       100e6, [](const TCameraState &s) { EXPECT_GE(s.DDGSettings.IOCPulses, 1u); }},
  };
  for (const GateCase &c : cases) {
    SCOPED_TRACE(c.name);
    TCameraState s;
    Base(s);
    c.settings(s);
    if (c.maxFrequency > 0) {
      CheckIOCTimingsImpl(s, c.maxFrequency);
    } else {
      int64_t slack = 0, earliest = 0, span = 0;
      ComputeDDGGateTimings(s, slack, earliest, span);
      EXPECT_GE(span, kSequenceMarginPs);
    }
    c.expect(s);
  }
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

// Without an initialised camera of type 15 there is no head gate table to convert by: an optical
// width is used as the TTL width, and the sequence spans it (the conversion by a head's table is
// tested on such a camera with the intensifier preparation).
TEST(GateTiming, OpticalWidthsStayAsGivenWithoutTheHeadsConversion) {
  TCameraState s;
  Base(s);
  s.DDGSettings.GateWidth = 1000000;
  for (uint8_t optical : {1, 0}) {
    SCOPED_TRACE(int(optical));
    s.DDGSettings.OpticalWidthEnabled = optical;
    EXPECT_EQ(ConvertGateWidth(s, 1000000), 1000000);
    EXPECT_EQ(ComputeDDGSequenceSpan(s), 1000000 + kSequenceMarginPs);
    EXPECT_EQ(ConvertGateWidth(s, -5), -5) << "a negative width is left to the checks";
  }
}

}  // namespace
}  // namespace qpcam
