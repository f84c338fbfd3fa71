// The gate and external-output exports through the C interface on the simulated heads: a
// ProductID 15 head's generator, the classic interface of the intensified PCI heads (camera types
// 11 and 4) and a head without an intensifier; codes in each export's check order, what each
// stores, refusals that leave the settings byte for byte as they were, and what the head's FPGA and
// gate control hold when an acquisition starts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/intensified_pci_head.h"
#include "core/camera_state.h"
#include "core/camera_table.h"

namespace qpcam {
namespace {

// The highest delay and width the gate and output setters accept, equal to 10 s. The tests try
// both this value and the one just above it, so the limit itself is inclusive.
constexpr uint64_t kTop = 10'000'000'000'000ull;  // 1e13 ps
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What these exports may change, byte for byte.
struct TSnapshot {
  // The terms follow the order in which Snapshot copies the fields, and the two must be changed
  // together: with too small a sum the copying would run past the end of the array, while spare
  // bytes stay zero and compare equal.
  uint8_t bytes[sizeof(double) * 3 + sizeof(float) * 3 + sizeof(uint64_t) * 2 + sizeof(TDDGExternalOutputs) +
                sizeof(uint32_t) + 1 + sizeof(TDDGLiteState) + 1] = {};
  // A bitwise comparison, stricter than comparing numbers: 0.0 and -0.0 count as different, and a
  // NaN that was there before and after counts as unchanged.
  bool operator==(const TSnapshot &o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

// Reads the state of whichever camera is current, so two snapshots can be compared only if the
// same camera was current for both.
TSnapshot Snapshot() {
  TSnapshot out;
  const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
  uint8_t *p = out.bytes;
  // Appends n raw bytes and moves the write position on, so the order of the calls below fixes the
  // layout.
  auto put = [&](const void *v, size_t n) {
    std::memcpy(p, v, n);
    p += n;
  };
  put(s.DDGTimes, sizeof s.DDGTimes);
  put(&s.GateDelay, sizeof(float));
  put(&s.GateWidth, sizeof(float));
  put(&s.GateStep, sizeof(float));
  {
    // The lock covers just the DDGSettings fields and is released at the closing brace, so no
    // snapshot still holds it when the call under test runs.
    NivraUtility::TAutoNivraCriticalSection lock(s.DDGSettings.Lock.Section);
    put(&s.DDGSettings.GateDelay, sizeof(uint64_t));
    put(&s.DDGSettings.GateWidth, sizeof(uint64_t));
    put(&s.DDGSettings.ExternalOutputs, sizeof(TDDGExternalOutputs));
    put(&s.DDGSettings.ExternalTriggerTermination, sizeof(uint32_t));
    put(&s.DDGSettings.OpticalWidthEnabled, 1);
  }
  put(&s.DDGLite, sizeof(TDDGLiteState));
  // The flag is loaded into a plain byte first, because put copies from an address. Having it in
  // the snapshot means that a refused call which only marked the settings as changed is caught
  // too.
  const uint8_t changed = CameraTable().SettingsChanged[CurrentCamera()].load();
  put(&changed, 1);
  return out;
}

// True once a setter has marked the settings as changed and until a preparation takes them up;
// RunCalls checks that PrepareAcquisition clears it.
bool Changed() { return CameraTable().SettingsChanged[CurrentCamera()].load() != 0; }

// The functions run when RunCalls reaches their row, not when the list is built. Lambdas that
// capture by reference therefore see what earlier rows wrote, and the captured variables must live
// until RunCalls returns.
struct Call {
  const char *name;
  std::function<uint32_t()> call;
  uint32_t code;
  std::function<void()> check = nullptr;  // after a success
};

// Each call in turn, after a preparation has taken up the settings so far; a refusal leaves the
// settings as they were.
void RunCalls(const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    // The preparation clears the changed flag, so a check that finds it set afterwards knows that
    // this row's call set it. It has to come before the snapshot, or its own clearing of the flag
    // would look like an effect of the call.
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    ASSERT_FALSE(Changed());
    const TSnapshot before = Snapshot();
    EXPECT_EQ(c.call(), c.code);
    // The branch goes by the expected code, not the returned one: a call that should be refused
    // but succeeds fails on its code and, if it stored something, on the snapshot as well.
    if (c.code != RC_SUCCESS) {
      EXPECT_TRUE(Snapshot() == before) << "a refusal changes nothing";
    } else if (c.check) {
      c.check();
    }
  }
}

// ProductID 15 with DDGType = 1 in the last text; the test of a head without a delay generator
// uses ProductID 5 and leaves that text empty.
testing::HostUsbHeadOptions CommandTextHead() {
  return testing::HostUsbHeadOptions{15, "", {}, "", "[USBDravo]\nDDGType = 1\n"};
}

TEST(GateOutputExports, TheProductID15HeadsGeneratorByCheckOrder) {
  testing::HostUsbHead head(CommandTextHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // A reference to the live settings, so each check reads what the call just stored without going
  // through a getter.
  const TDDGSettings &d = CameraTable().CameraStates[CurrentCamera()]->DDGSettings;
  uint64_t delay = 0, width = 0;
  // No row expects 7, so the first read back into it, the enabled state of 1, shows that the
  // getter wrote.
  uint32_t value = 7;
  // Times are in ps, so 1000000 by 2500 is 1 us by 2.5 ns. The rows build on each other: a read
  // back finds what the last accepted setter stored, with the refusals in between leaving no
  // trace. A gate width may be as low as 0, but an output width starts at 2000. Output 3 has a
  // valid delay and width, so its refusal is for the index alone, the outputs being 0 to 2.
  RunCalls({
      {"a gate at the top of the range", [] { return SetDDGGateTime(kTop, kTop); }, RC_SUCCESS,
       [&] { EXPECT_EQ(d.GateDelay, kTop); }},
      {"a delay above 1e13", [] { return SetDDGGateTime(kTop + 1, 0); }, RC_P1_INVALID},
      {"a width above 1e13", [] { return SetDDGGateTime(0, kTop + 1); }, RC_P2_INVALID},
      {"a gate of 1 us by 2.5 ns", [] { return SetDDGGateTime(1000000, 2500); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(d.GateDelay, 1000000u);
         EXPECT_EQ(d.GateWidth, 2500u);
       }},
      {"the gate read back", [&] { return GetDDGGateTime(&delay, &width); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(delay, 1000000u);
         EXPECT_EQ(width, 2500u);
       }},
      {"no delay pointer", [&] { return GetDDGGateTime(nullptr, &width); }, RC_P1_INVALID},
      {"no width pointer", [&] { return GetDDGGateTime(&delay, nullptr); }, RC_P2_INVALID},
      {"an output delay above 1e13", [] { return SetDDGExternalOutputTime(0, kTop + 1, 2000); }, RC_P2_INVALID},
      {"an output width of 1999", [] { return SetDDGExternalOutputTime(0, 0, 1999); }, RC_P3_INVALID},
      {"an output width above 1e13", [] { return SetDDGExternalOutputTime(0, 0, kTop + 1); }, RC_P3_INVALID},
      {"an output width of 2000", [] { return SetDDGExternalOutputTime(1, 5000, 2000); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(d.ExternalOutputs.Times[1].Delay, 5000);
         EXPECT_EQ(d.ExternalOutputs.Times[1].Width, 2000);
       }},
      {"output 3 of three: the generator's answer", [] { return SetDDGExternalOutputTime(3, 0, 2000); }, RC_P1_INVALID},
      {"the output read back", [&] { return GetDDGExternalOutputTime(1, &delay, &width); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(delay, 5000u);
         EXPECT_EQ(width, 2000u);
       }},
      {"no output delay pointer", [&] { return GetDDGExternalOutputTime(1, nullptr, &width); }, RC_P2_INVALID},
      {"no output width pointer", [&] { return GetDDGExternalOutputTime(1, &delay, nullptr); }, RC_P3_INVALID},
      {"enabled 2", [] { return SetDDGExternalOutputEnabled(0, 2); }, RC_P2_INVALID},
      {"enabled 1", [] { return SetDDGExternalOutputEnabled(2, 1); }, RC_SUCCESS,
       [&] { EXPECT_EQ(d.ExternalOutputs.Enabled[2], 1); }},
      {"enabled read back", [&] { return GetDDGExternalOutputEnabled(2, &value); }, RC_SUCCESS,
       [&] { EXPECT_EQ(value, 1u); }},
      {"no enabled pointer", [] { return GetDDGExternalOutputEnabled(2, nullptr); }, RC_P2_INVALID},
      {"polarity 2", [] { return SetDDGExternalOutputPolarity(0, 2); }, RC_P2_INVALID},
      {"polarity 1", [] { return SetDDGExternalOutputPolarity(0, 1); }, RC_SUCCESS,
       [&] { EXPECT_EQ(d.ExternalOutputs.Polarity[0], 1u); }},
      {"polarity read back", [&] { return GetDDGExternalOutputPolarity(0, &value); }, RC_SUCCESS,
       [&] { EXPECT_EQ(value, 1u); }},
      {"no polarity pointer", [] { return GetDDGExternalOutputPolarity(0, nullptr); }, RC_P2_INVALID},
      {"termination 2", [] { return SetExternalTriggerTermination(2); }, RC_P1_INVALID},
      {"termination 1", [] { return SetExternalTriggerTermination(1); }, RC_SUCCESS,
       [&] { EXPECT_EQ(d.ExternalTriggerTermination, 1u); }},
      {"termination read back", [&] { return GetExternalTriggerTermination(&value); }, RC_SUCCESS,
       [&] { EXPECT_EQ(value, 1u); }},
      {"no termination pointer", [] { return GetExternalTriggerTermination(nullptr); }, RC_P1_INVALID},
      {"three outputs", [&] { return GetNumberDDGExternalOutputs(&value); }, RC_SUCCESS, [&] { EXPECT_EQ(value, 3u); }},
      {"no count pointer", [] { return GetNumberDDGExternalOutputs(nullptr); }, RC_P1_INVALID},
      {"SetGate is for camera type 4", [] { return SetGate(100, 50, 0); }, RC_NOT_SUPPORTED},
  });
}

TEST(GateOutputExports, TheClassicInterfaceOfAnIntensifiedPciHead) {
  test::IntensifiedPciHead head(true);  // camera type 11
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // Confirms the camera type before the calls, because the expected codes and the place where the
  // gate is stored depend on it.
  ASSERT_EQ(CameraTable().CameraTypeRecords[CurrentCamera()]->CameraTypeCode, 11u);
  const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
  uint64_t delay = 0, width = 0;
  uint32_t value = 7;
  // Here the gate goes into DDGTimes as doubles, the delay at index 1 and the width at index 2,
  // and index 0 belongs to the single output. The order of checks differs between exports:
  // enabling with 2 gives the argument's code and with 1 "not supported", whereas the trigger
  // termination answers "not supported" even for 2 or a null pointer. A check order shared by both
  // would change one of these codes.
  RunCalls({
      {"the gate into the classic times", [] { return SetDDGGateTime(300000, 40000); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(s.DDGTimes[1], 300000.0);
         EXPECT_EQ(s.DDGTimes[2], 40000.0);
         EXPECT_TRUE(Changed());
       }},
      {"read back", [&] { return GetDDGGateTime(&delay, &width); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(delay, 300000u);
         EXPECT_EQ(width, 40000u);
       }},
      {"output 0 is the t0 time", [] { return SetDDGExternalOutputTime(0, 64, 2000); }, RC_SUCCESS,
       [&] { EXPECT_EQ(s.DDGTimes[0], 64.0); }},
      {"no output 1", [] { return SetDDGExternalOutputTime(1, 64, 2000); }, RC_P1_INVALID},
      {"no enable: after the argument check", [] { return SetDDGExternalOutputEnabled(0, 2); }, RC_P2_INVALID},
      {"no enable", [] { return SetDDGExternalOutputEnabled(0, 1); }, RC_NOT_SUPPORTED},
      {"no polarity", [&] { return GetDDGExternalOutputPolarity(0, &value); }, RC_NOT_SUPPORTED},
      {"termination: ProductID 15 only, before the argument", [] { return SetExternalTriggerTermination(2); },
       RC_NOT_SUPPORTED},
      {"termination read", [] { return GetExternalTriggerTermination(nullptr); }, RC_NOT_SUPPORTED},
      {"one output", [&] { return GetNumberDDGExternalOutputs(&value); }, RC_SUCCESS, [&] { EXPECT_EQ(value, 1u); }},
      {"SetGate is for camera type 4", [] { return SetGate(100, 50, 0); }, RC_NOT_SUPPORTED},
  });
}

TEST(GateOutputExports, WithoutADelayGeneratorEveryInterfaceExportAnswers20991First) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{5, "", {}, "", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // Most rows pass arguments that a head with a generator would refuse, such as null pointers, 9
  // for a switch or a time above the limit. Getting "not supported" for them shows that the
  // generator is asked for before the arguments are looked at.
  RunCalls({
      {"SetDDGGateTime", [] { return SetDDGGateTime(kTop + 1, kTop + 1); }, RC_NOT_SUPPORTED},
      {"SetDDGExternalOutputTime", [] { return SetDDGExternalOutputTime(0, 0, 0); }, RC_NOT_SUPPORTED},
      {"GetDDGGateTime", [] { return GetDDGGateTime(nullptr, nullptr); }, RC_NOT_SUPPORTED},
      {"GetDDGExternalOutputTime", [] { return GetDDGExternalOutputTime(0, nullptr, nullptr); }, RC_NOT_SUPPORTED},
      {"SetDDGExternalOutputEnabled", [] { return SetDDGExternalOutputEnabled(0, 9); }, RC_NOT_SUPPORTED},
      {"GetDDGExternalOutputEnabled", [] { return GetDDGExternalOutputEnabled(0, nullptr); }, RC_NOT_SUPPORTED},
      {"SetDDGExternalOutputPolarity", [] { return SetDDGExternalOutputPolarity(0, 9); }, RC_NOT_SUPPORTED},
      {"GetDDGExternalOutputPolarity", [] { return GetDDGExternalOutputPolarity(0, nullptr); }, RC_NOT_SUPPORTED},
      {"SetExternalTriggerTermination", [] { return SetExternalTriggerTermination(9); }, RC_NOT_SUPPORTED},
      {"GetExternalTriggerTermination", [] { return GetExternalTriggerTermination(nullptr); }, RC_NOT_SUPPORTED},
      {"GetNumberDDGExternalOutputs", [] { return GetNumberDDGExternalOutputs(nullptr); }, RC_NOT_SUPPORTED},
      {"SetDDGOpticalWidthEnabled", [] { return SetDDGOpticalWidthEnabled(9); }, RC_NOT_SUPPORTED},
      {"GetDDGOpticalWidthEnabled", [] { return GetDDGOpticalWidthEnabled(nullptr); }, RC_NOT_SUPPORTED},
      {"GetDDGTTLGateWidth", [] { return GetDDGTTLGateWidth(1000, nullptr); }, RC_NOT_SUPPORTED},
      {"UpdateDDGTimings", [] { return UpdateDDGTimings(); }, RC_NOT_SUPPORTED},
      {"SetGate", [] { return SetGate(1, 2, 3); }, RC_NOT_SUPPORTED},
  });
  // SetDDGTimes stores on any camera without a DDG Lite.
  EXPECT_EQ(SetDDGTimes(1, 2, 3), RC_SUCCESS);
  // The return code alone would not show a store, so the third time is read from the camera's
  // state.
  EXPECT_EQ(CameraTable().CameraStates[CurrentCamera()]->DDGTimes[2], 3.0);
}

// No head is made here, and the heads of the other tests are destroyed when those tests end. The
// getters receive real pointers, so a null check cannot be what answers.
TEST(GateOutputExports, BeforeInitializeEveryExportAnswers20075) {
  uint64_t t = 0;
  uint32_t v = 0;
  double d = 0, w = 0;
  EXPECT_EQ(SetDDGGateTime(0, 0), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGGateTime(&t, &t), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetNumberDDGExternalOutputs(&v), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetExternalTriggerTermination(0), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetGate(1, 2, 3), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGTimes(1, 2, 3), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGOpticalWidthEnabled(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGTTLGateWidth(1, &t), RC_NOT_INITIALIZED);
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGPulse(1, 1, &d, &w), RC_NOT_INITIALIZED);
}

// SetGate and SetDDGTimes: ranges in their order, values that are not numbers refused by position
// (they would reach integer conversions at the set-up), and what each stores.
TEST(GateOutputExports, SetGateAndSetDDGTimesRefuseWhatIsNotANumber) {
  {
    // The block ends this head before the one of camera type 11 is made below.
    test::IntensifiedPciHead head(false);  // camera type 4
    ASSERT_EQ(head.result(), RC_SUCCESS);
    ASSERT_EQ(CameraTable().CameraTypeRecords[CurrentCamera()]->CameraTypeCode, 4u);
    const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // SetGate takes ns and stores seconds as floats. The finite values have no range, so -5 is
    // accepted, and each refused row has one bad value among ones, which ties the code to its
    // position.
    RunCalls({
        {"100, 50, 0 ns", [] { return SetGate(100, 50, 0); }, RC_SUCCESS,
         [&] {
           // An exact comparison: 100 ns becomes 1e-7 s, and the expected value is multiplied in
           // float just as a float conversion would be. A product formed in double and then
           // rounded could differ in the last bit.
           EXPECT_EQ(s.GateDelay, 100.0f * 1e-9f);
           EXPECT_EQ(s.GateWidth, 50.0f * 1e-9f);
           EXPECT_EQ(s.GateStep, 0.0f);
           EXPECT_TRUE(Changed());
         }},
        {"no range: a negative delay is kept", [] { return SetGate(-5, 1e9f, 2); }, RC_SUCCESS,
         [&] { EXPECT_EQ(s.GateDelay, -5.0f * 1e-9f); }},
        {"a delay that is not a number", [&] { return SetGate(nan, 1, 1); }, RC_P1_INVALID},
        {"an infinite width", [&] { return SetGate(1, inf, 1); }, RC_P2_INVALID},
        {"a step that is not a number", [&] { return SetGate(1, 1, nan); }, RC_P3_INVALID},
    });
    // During an acquisition, whatever a change during one would allow.
    ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    // The same gate was accepted while the camera was idle, so the acquisition is what refuses it
    // now. SetDDGTimes is refused likewise, although its values are in range.
    EXPECT_EQ(SetGate(100, 50, 0), RC_ACQUIRING);
    EXPECT_EQ(SetDDGTimes(1, 2, 3), RC_ACQUIRING);
    EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  const TCameraState &s = *CameraTable().CameraStates[CurrentCamera()];
  // The first row has three bad times and must answer for t0. The limits are 0 to 1e10 for t0 and
  // up to 1e13 for t2, and both limits plus 1 are exact in a double, so those rows really lie just
  // outside. NaN needs a check of its own, since it is neither below 0 nor above a limit; the last
  // row shows that the limits themselves are accepted.
  RunCalls({
      {"t0 -1 before t1 and t2", [] { return SetDDGTimes(-1, kNaN, kNaN); }, RC_P1_INVALID},
      {"t0 above 1e10", [] { return SetDDGTimes(1e10 + 1, 0, 0); }, RC_P1_INVALID},
      {"t0 not a number", [] { return SetDDGTimes(kNaN, 0, 0); }, RC_P1_INVALID},
      {"t1 not a number", [] { return SetDDGTimes(0, kNaN, 0); }, RC_P2_INVALID},
      {"t1 infinite", [] { return SetDDGTimes(0, kInf, 0); }, RC_P2_INVALID},
      {"t2 above 1e13", [] { return SetDDGTimes(0, 0, 1e13 + 1); }, RC_P3_INVALID},
      {"t2 not a number", [] { return SetDDGTimes(0, 0, kNaN); }, RC_P3_INVALID},
      {"the tops of the ranges", [] { return SetDDGTimes(1e10, 1e13, 1e13); }, RC_SUCCESS,
       [&] {
         EXPECT_EQ(s.DDGTimes[0], 1e10);
         EXPECT_EQ(s.DDGTimes[1], 1e13);
         EXPECT_EQ(s.DDGTimes[2], 1e13);
         EXPECT_TRUE(Changed());
       }},
  });
}

// The intensified PCI head's FPGA gets the classic times when the acquisition starts: the start
// offset in 25 ps (t0 x 40), the gate's start and end, the end from the TTL width when the width is
// optical; the gate control is in the delay generator's mode 5.
TEST(GateOutputExports, TheHeadHasTheGateWhenTheAcquisitionStarts) {
  // The second case runs on the same head as the first, so the switch from electrical to optical
  // width also has to reach a head that has already acquired once.
  test::IntensifiedPciHead head(true);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  struct Case {
    const char *name;
    uint32_t optical;
    // In steps of 25 ps. Electrically the gate ends at (100000 + 20000) / 25 = 4800; for an
    // optical width of 20000 ps the TTL gate is 25000 ps long, which moves the end to 5000.
    int64_t end;
  } cases[] = {{"electrical width", 0, (100000 + 20000) / 25}, {"optical width", 1, (100000 + 25000) / 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetDDGTimes(64, 100000, 20000), RC_SUCCESS);
    ASSERT_EQ(SetDDGOpticalWidthEnabled(c.optical), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(1), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
    // A t0 of 64 ns is 2560 steps of 25 ps, and the gate's start of 100000 ps is 4000 steps. Both
    // are read only after StartAcquisition, which is what passes the times to the head.
    EXPECT_EQ(head.Get("GateT0"), 64 * 40);
    EXPECT_EQ(head.Get("GateStart"), 100000 / 25);
    // One step of tolerance is 25 ps, far less than the 200 steps between the two cases, so a
    // mix-up of the widths still fails.
    EXPECT_NEAR(head.Get("GateEnd"), c.end, 1) << "the calibration's fit";
    const uint8_t mode5[] = {255, 0, 0, 0};  // registers 3, 4, 6, 7
    const uint8_t regs[] = {3, 4, 6, 7};
    // The two arrays run in parallel: 255 is expected in register 3 and 0 in registers 4, 6 and 7.
    // The cast makes a failure print the register's number, as a uint8_t would be streamed as a
    // character.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(head.sim().headRegister(0, 0x2B, regs[i]), mode5[i]) << int(regs[i]);
    // Without the abort the next case's SetDDGTimes would be refused with RC_ACQUIRING if the
    // acquisition were still running.
    AbortAcquisition();
  }
}

}  // namespace
}  // namespace qpcam
