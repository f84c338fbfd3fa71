// The DDG Lite exports through the C interface on simulated heads: the codes in the order the
// checks run, over the head kinds; what the head's DDG Lite registers hold after each write and
// after the preparation; the gate mode kept in step with channel A; and refusals that leave the
// stored record as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "api/intensified_usb_head.h"
#include "intensifier/ddg_control_interface.h"

namespace qpcam {
namespace {

using test::HeadKind;
using test::IntensifiedUsbHead;

constexpr uint32_t A = 0x40000000, B = 0x40000001, C = 0x40000002;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The stored DDG Lite record, byte for byte (it has no padding).
std::vector<uint8_t> Snapshot(const IntensifiedUsbHead &head) {
  static_assert(std::is_trivially_copyable_v<TDDGLiteState>);
  const auto *p = reinterpret_cast<const uint8_t *>(&head.state().DDGLite);
  return std::vector<uint8_t>(p, p + sizeof(TDDGLiteState));
}

// What the setters refuse, in the order the checks run, on every head kind: the selector first,
// then the value; each leaves the record and the head's registers as they were.
TEST(DDGLiteExports, RefusalsInCheckOrderChangeNothing) {
  struct Case {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t code;
  } cases[] = {
      {"control byte, selector 0", [] { return SetDDGLiteControlByte(0, 1); }, RC_P1_INVALID},
      {"control byte, selector 2", [] { return SetDDGLiteControlByte(2, 1); }, RC_P1_INVALID},
      {"control byte, selector C + 1", [] { return SetDDGLiteControlByte(C + 1, 1); }, RC_P1_INVALID},
      {"initial delay, selector 1 before the value", [] { return SetDDGLiteInitialDelay(1, -1.0f); }, RC_P1_INVALID},
      {"initial delay -1 s", [] { return SetDDGLiteInitialDelay(A, -1.0f); }, RC_P2_INVALID},
      {"initial delay 100.5 s", [] { return SetDDGLiteInitialDelay(B, 100.5f); }, RC_P2_INVALID},
      {"pulse width 100.5 s", [] { return SetDDGLitePulseWidth(A, 100.5f); }, RC_P2_INVALID},
      {"pulse width -1 s", [] { return SetDDGLitePulseWidth(C, -1.0f); }, RC_P2_INVALID},
      {"inter-pulse delay, selector 0", [] { return SetDDGLiteInterPulseDelay(0, 1e-6f); }, RC_P1_INVALID},
      {"inter-pulse delay 101 s", [] { return SetDDGLiteInterPulseDelay(A, 101.0f); }, RC_P2_INVALID},
      {"pulses, selector 2", [] { return SetDDGLitePulsesPerExposure(2, 5); }, RC_P1_INVALID},
  };
  for (HeadKind kind : {HeadKind::kDdgLite, HeadKind::kTypeC, HeadKind::kProduct15, HeadKind::kPlain}) {
    SCOPED_TRACE(test::KindName(kind));
    IntensifiedUsbHead head(kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> before = Snapshot(head);
      const int64_t writes = head.Get("DdgLiteWrites");
      const uint8_t changed = head.settingsChanged();
      EXPECT_EQ(c.call(), c.code);
      EXPECT_EQ(Snapshot(head), before);
      EXPECT_EQ(head.Get("DdgLiteWrites"), writes);
      EXPECT_EQ(head.settingsChanged(), changed);
    }
  }
}

// The getters: selector, then pointer; the same selectors as the setters.
TEST(DDGLiteExports, GettersCheckSelectorThenPointer) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  float f = 7.0f;
  uint8_t byte = 7;
  uint32_t pulses = 7;
  const struct Case {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t code;
  } cases[] = {
      {"global byte, null", [] { return GetDDGLiteGlobalControlByte(nullptr); }, RC_P1_INVALID},
      {"control byte, selector 1 with null", [] { return GetDDGLiteControlByte(1, nullptr); }, RC_P1_INVALID},
      {"control byte, null", [] { return GetDDGLiteControlByte(A, nullptr); }, RC_P2_INVALID},
      {"control byte, selector 0", [&] { return GetDDGLiteControlByte(0, &byte); }, RC_P1_INVALID},
      {"initial delay, selector C + 1", [&] { return GetDDGLiteInitialDelay(C + 1, &f); }, RC_P1_INVALID},
      {"initial delay, null", [] { return GetDDGLiteInitialDelay(B, nullptr); }, RC_P2_INVALID},
      {"width, selector 2", [&] { return GetDDGLitePulseWidth(2, &f); }, RC_P1_INVALID},
      {"width, null", [] { return GetDDGLitePulseWidth(C, nullptr); }, RC_P2_INVALID},
      {"inter-pulse, selector 0", [&] { return GetDDGLiteInterPulseDelay(0, &f); }, RC_P1_INVALID},
      {"inter-pulse, null", [] { return GetDDGLiteInterPulseDelay(A, nullptr); }, RC_P2_INVALID},
      {"pulses, selector 1", [&] { return GetDDGLitePulsesPerExposure(1, &pulses); }, RC_P1_INVALID},
      {"pulses, null", [] { return GetDDGLitePulsesPerExposure(A, nullptr); }, RC_P2_INVALID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(pulses, 7u);
}

// Stored ticks and what the getters give back: the offsets undone on the 25 ns grid, each store
// in its own channel's slot, channel A's period at least 800 ticks.
TEST(DDGLiteExports, TimesAreStoredAsTicksInTheirChannel) {
  IntensifiedUsbHead head(HeadKind::kTypeC);  // the stores work without a DDG Lite too
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const TDDGLiteState &s = head.state().DDGLite;
  ASSERT_EQ(SetDDGLiteInitialDelay(A, 0.0f), RC_SUCCESS);
  EXPECT_EQ(s.InitialDelay[0], 1u);
  float f = 0;
  ASSERT_EQ(GetDDGLiteInitialDelay(A, &f), RC_SUCCESS);
  EXPECT_EQ(f, 1e-7f);
  ASSERT_EQ(SetDDGLitePulseWidth(A, 0.0f), RC_SUCCESS);
  EXPECT_EQ(s.PulseWidth[0], 1u);
  ASSERT_EQ(GetDDGLitePulseWidth(A, &f), RC_SUCCESS);
  EXPECT_EQ(f, 2.5e-8f);
  EXPECT_GE(s.InterPulseDelay[0], 797u);

  const uint32_t a = s.InitialDelay[0], c = s.InitialDelay[2];
  ASSERT_EQ(SetDDGLiteInitialDelay(B, 5e-6f), RC_SUCCESS);
  EXPECT_EQ(s.InitialDelay[1], 197u) << "200 ticks, stored minus 3";
  EXPECT_EQ(s.InitialDelay[0], a);
  EXPECT_EQ(s.InitialDelay[2], c);
  ASSERT_EQ(GetDDGLiteInitialDelay(B, &f), RC_SUCCESS);
  EXPECT_FLOAT_EQ(f, 5e-6f);

  ASSERT_EQ(SetDDGLiteInterPulseDelay(C, 1e-6f), RC_SUCCESS);
  EXPECT_EQ(s.InterPulseDelay[2], 38u) << "40 ticks, stored minus 2";
  ASSERT_EQ(GetDDGLiteInterPulseDelay(C, &f), RC_SUCCESS);
  EXPECT_FLOAT_EQ(f, 1e-6f);
  EXPECT_EQ(SetDDGLiteInitialDelay(C, 100.0f), RC_SUCCESS) << "100 s is accepted";
  EXPECT_EQ(SetDDGLitePulsesPerExposure(C, 0), RC_SUCCESS);
  ASSERT_EQ(SetDDGLitePulsesPerExposure(B, 0xFFFFFFFFu), RC_SUCCESS);
  uint32_t pulses = 0;
  ASSERT_EQ(GetDDGLitePulsesPerExposure(B, &pulses), RC_SUCCESS);
  EXPECT_EQ(pulses, 0xFFFFFFFFu);
}

// The control bytes reach the head at once and are kept only when it took them; without a DDG
// Lite nothing is written or kept.
TEST(DDGLiteExports, ControlBytesByHeadKind) {
  struct Case {
    HeadKind kind;
    uint32_t code;
  } cases[] = {{HeadKind::kDdgLite, RC_SUCCESS},
               {HeadKind::kTypeC, RC_NOT_SUPPORTED},
               {HeadKind::kProduct15, RC_NOT_SUPPORTED},
               {HeadKind::kPlain, RC_NOT_SUPPORTED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(test::KindName(c.kind));
    IntensifiedUsbHead head(c.kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    uint8_t oldGlobal = 0xEE, oldB = 0xEE;
    ASSERT_EQ(GetDDGLiteGlobalControlByte(&oldGlobal), RC_SUCCESS);
    ASSERT_EQ(GetDDGLiteControlByte(B, &oldB), RC_SUCCESS);
    EXPECT_EQ(SetDDGLiteGlobalControlByte(0x5A), c.code);
    EXPECT_EQ(SetDDGLiteControlByte(B, 0x11), c.code);
    uint8_t global = 0, b = 0;
    ASSERT_EQ(GetDDGLiteGlobalControlByte(&global), RC_SUCCESS);
    ASSERT_EQ(GetDDGLiteControlByte(B, &b), RC_SUCCESS);
    EXPECT_EQ(SetDDGLitePulsesPerExposure(A, 3), RC_SUCCESS) << "the stores work on every head";
    if (c.code == RC_SUCCESS) {
      EXPECT_EQ(global, 0x5A);
      EXPECT_EQ(b, 0x11);
      EXPECT_EQ(head.Lite(169), 0x5A);
      EXPECT_EQ(head.Lite(175), 0x11);
    } else {
      EXPECT_EQ(global, oldGlobal);
      EXPECT_EQ(b, oldB);
    }
  }
}

// A control byte the head refuses: the code of the failed write, the old byte kept, the gate
// mode untouched.
TEST(DDGLiteExports, RefusedControlByteKeepsTheOldByte) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  ASSERT_EQ(SetDDGLiteControlByte(A, 0x01), RC_SUCCESS);
  const uint32_t mode = head.state().DDGSettings.GateMode;
  head.Set("FailRegister", 170);
  EXPECT_EQ(SetDDGLiteControlByte(A, 0x00), RC_USB_ERROR);
  uint8_t byte = 0;
  ASSERT_EQ(GetDDGLiteControlByte(A, &byte), RC_SUCCESS);
  EXPECT_EQ(byte, 0x01);
  EXPECT_EQ(head.Lite(170), 0x01);
  EXPECT_EQ(head.state().DDGSettings.GateMode, mode);
  head.Set("FailRegister", 169);
  EXPECT_EQ(SetDDGLiteGlobalControlByte(0x03), RC_USB_ERROR);
  ASSERT_EQ(GetDDGLiteGlobalControlByte(&byte), RC_SUCCESS);
  EXPECT_NE(byte, 0x03);
}

// Channel A's on bit and the gate mode move together: off turns gate mode 5 into 4, on turns it
// back to 5 and enables the generator; the gate controller (register 199 of the FPGA on these
// heads) gets each mode at once.
TEST(DDGLiteExports, ChannelAKeepsTheGateModeInStep) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const TDDGSettings &d = head.state().DDGSettings;
  ASSERT_EQ(SetDDGLiteGlobalControlByte(0), RC_SUCCESS);
  ASSERT_EQ(SetDDGLiteControlByte(A, 0), RC_SUCCESS);
  EXPECT_EQ(d.GateMode, 4u);
  EXPECT_EQ(head.sim().reg(0, 0x70, 199), 3) << "the gate-on code";
  ASSERT_EQ(SetDDGLiteControlByte(A, 1), RC_SUCCESS);
  EXPECT_EQ(d.GateMode, 5u);
  EXPECT_EQ(head.sim().reg(0, 0x70, 199), 2) << "the delay-generator code";
  uint8_t global = 0;
  ASSERT_EQ(GetDDGLiteGlobalControlByte(&global), RC_SUCCESS);
  EXPECT_EQ(global & 1, 1);
  EXPECT_EQ(head.Lite(169), 1);
  EXPECT_EQ(head.Lite(170), 1);
  ASSERT_EQ(SetDDGLiteControlByte(A, 0), RC_SUCCESS);
  EXPECT_EQ(d.GateMode, 4u);
  ASSERT_EQ(SetDDGLiteControlByte(B, 0), RC_SUCCESS);
  EXPECT_EQ(d.GateMode, 4u) << "only channel A moves the gate mode";
}

// The times and pulse counts wait for the preparation: the head's registers keep their values
// until PrepareAcquisition configures the camera, which it does because every store marks the
// settings changed, also when the value is the only change since the last preparation.
TEST(DDGLiteExports, TimesReachTheHeadAtThePreparation) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  IntensifiedUsbHead::SetSingleImage();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_EQ(head.settingsChanged(), 0);
  const struct Step {
    const char *name;
    std::function<uint32_t()> set;
    int reg;
    int64_t value;
  } steps[] = {
      {"initial delay of A", [] { return SetDDGLiteInitialDelay(A, 1e-6f); }, 171, 37},
      {"pulse width of B", [] { return SetDDGLitePulseWidth(B, 2e-6f); }, 177, 80},
      {"inter-pulse delay of C", [] { return SetDDGLiteInterPulseDelay(C, 1e-6f); }, 183, 38},
      {"pulses of C", [] { return SetDDGLitePulsesPerExposure(C, 9); }, 184, 9},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    const int64_t before = head.Lite(s.reg);
    ASSERT_EQ(s.set(), RC_SUCCESS);
    EXPECT_EQ(head.Lite(s.reg), before) << "stored only";
    EXPECT_EQ(head.settingsChanged(), 1);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    EXPECT_EQ(head.Lite(s.reg), s.value);
  }
}

// The DDG Lite delay-generator interface that Initialize installs on the simulated head: the
// gate's control bytes reach the head at once, its times at the preparation.
TEST(DDGLiteExports, InstalledInterfaceProgramsTheHead) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  IDDGControlInterface *ddg = DDGInterfaceAt(CurrentCamera());
  ASSERT_NE(ddg, nullptr);
  IntensifiedUsbHead::SetSingleImage();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_EQ(ddg->SetGateTime(1000000, 2000000), RC_SUCCESS);  // 1 us delay, 2 us wide
  EXPECT_EQ(head.Lite(169), 1) << "enabled again at the end";
  EXPECT_EQ(head.Lite(170) & 1, 1) << "channel A on";
  EXPECT_NE(head.Lite(171), 37) << "the times wait for the preparation";
  ASSERT_EQ(ddg->SetExternalOutputTime(0, 3000000, 0), RC_SUCCESS);
  EXPECT_EQ(head.Lite(175) & 1, 1) << "channel B on";
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(head.Lite(171), 37);
  EXPECT_EQ(head.Lite(172), 80);
  EXPECT_EQ(head.Lite(174), 1) << "one pulse per exposure";
  EXPECT_EQ(head.Lite(176), 117);
  EXPECT_EQ(head.Lite(169), 1);
  uint64_t delay = 0, width = 0;
  ASSERT_EQ(ddg->GetGateTime(&delay, &width), RC_SUCCESS);
  EXPECT_EQ(delay, 1000000u);
  EXPECT_EQ(width, 2000000u);
}

// The host's delay-generator exports on the DDG Lite head: SetDDGTimes stores T0 as channel B's
// delay and the gate as channel A's delay and width, switches both channels and the generator on
// (gate mode 5 with channel A) and leaves the times to the preparation; SetDDGGateTime goes through
// the installed interface. A step the head refuses gives its code, and the steps after it still run.
TEST(DDGLiteExports, TheHostsDelayGeneratorExportsProgramTheHead) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  IntensifiedUsbHead::SetSingleImage();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
  ASSERT_EQ(SetDDGTimes(100.0, 100000.0, 200000.0), RC_SUCCESS);  // 1 us, 1 us, 2 us
  EXPECT_EQ(head.settingsChanged(), 1);
  EXPECT_EQ(head.state().DDGSettings.GateMode, 5u);
  EXPECT_EQ(head.Lite(169), 1);
  EXPECT_EQ(head.Lite(170) & 1, 1);
  EXPECT_EQ(head.Lite(175) & 1, 1);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(head.Lite(171), 37);
  EXPECT_EQ(head.Lite(172), 80);
  EXPECT_EQ(head.Lite(176), 37);

  ASSERT_EQ(SetDDGGateTime(2000000, 2000000), RC_SUCCESS);  // ps
  EXPECT_EQ(head.settingsChanged(), 1);
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  EXPECT_EQ(head.Lite(171), 77);
  EXPECT_EQ(head.Lite(172), 80);

  head.Set("FailRegister", 170);
  EXPECT_EQ(SetDDGTimes(100.0, 100000.0, 300000.0), RC_USB_ERROR);
  EXPECT_EQ(head.Lite(169), 1) << "the generator is switched on again after the failed step";
  EXPECT_EQ(head.Lite(175) & 1, 1);
  head.Set("FailRegister", -1);
}

// Faults mended: non-finite times are refused with the value's code, and the stores mark the
// settings changed (the preparation reconfigures the camera only then).
TEST(DDGLiteExports, FaultTable) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const struct Case {
    const char *name;
    std::function<uint32_t(float)> set;
  } setters[] = {
      {"initial delay", [](float t) { return SetDDGLiteInitialDelay(A, t); }},
      {"pulse width", [](float t) { return SetDDGLitePulseWidth(B, t); }},
      {"inter-pulse delay", [](float t) { return SetDDGLiteInterPulseDelay(C, t); }},
  };
  for (const Case &c : setters) {
    for (float t : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(t));
      const std::vector<uint8_t> before = Snapshot(head);
      EXPECT_EQ(c.set(t), RC_P2_INVALID);
      EXPECT_EQ(Snapshot(head), before);
    }
  }
  IntensifiedUsbHead::SetSingleImage();
  for (const Case &c : setters) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    ASSERT_EQ(c.set(2e-6f), RC_SUCCESS);
    EXPECT_EQ(head.settingsChanged(), 1);
  }
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(SetDDGLitePulsesPerExposure(A, 4), RC_SUCCESS);
  EXPECT_EQ(head.settingsChanged(), 1);
}

// Before Initialize every export answers 20075; nothing is written through the pointers.
TEST(DDGLiteExports, NotInitialised) {
  { IntensifiedUsbHead head(HeadKind::kDdgLite); }
  uint8_t byte = 9;
  float f = 9.0f;
  uint32_t u = 9;
  EXPECT_EQ(SetDDGLiteGlobalControlByte(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGLiteControlByte(A, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLiteGlobalControlByte(&byte), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLiteControlByte(0, nullptr), RC_NOT_INITIALIZED) << "before the selector";
  EXPECT_EQ(SetDDGLiteInitialDelay(A, kNaN), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLiteInitialDelay(A, &f), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGLitePulseWidth(A, 1.0f), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLitePulseWidth(A, &f), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGLiteInterPulseDelay(A, 1.0f), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLiteInterPulseDelay(A, &f), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGLitePulsesPerExposure(A, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGLitePulsesPerExposure(A, &u), RC_NOT_INITIALIZED);
  EXPECT_EQ(byte, 9);
  EXPECT_EQ(f, 9.0f);
  EXPECT_EQ(u, 9u);
}

}  // namespace
}  // namespace qpcam
