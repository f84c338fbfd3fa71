// The gate-mode, intensifier-status, integrate-on-chip and gate-step exports through the C
// interface, as tables of calls over the head kinds (ProductID 15, ProductID 9 with and without a
// DDG Lite, heads without an intensifier), each refusal leaving the state record as it was; and the
// faults they once had: a refused gate mode that rewrote the controller's gating byte, a pulse
// query that changed the settings, and NaN passing the range tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/host_acquisition.h"
#include "api/setting_fixture.h"
#include "api/simulated_pci_camera.h"
#include "intensifier/ddg_control_interface.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using test::DemoHead;

// NaN compares false with both ends of a range, so a test of the form "below the minimum or above
// the maximum" lets it through. The tables pass it to setters that take a double to show that they
// refuse it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Also used negated, as the first coefficient of the exponential law.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The first set of keys names the product; EEPROM keys such as EPROMVersion go in the second,
// which stays empty here.
DemoHead Product15Head() { return {"pid15", {{"ProductID", "15"}}, {}}; }
// The demo ProductID 9 head's board code starts with a letter D to Z: it carries a DDG Lite.
// (An EEPROM structure below 24 keeps the board code.)
DemoHead DDGLiteHead() { return {"pid9lite", {{"ProductID", "9"}}, {{"EPROMVersion", "20"}}}; }
// A ProductID 9 head whose EEPROM structure keeps no board code: no DDG Lite.
DemoHead Product9Head() { return {"pid9", {{"ProductID", "9"}}, {}}; }

// A reference into the live state record, not a copy: a check that reads it after a call sees what
// that call changed. It is valid only as long as the camera is.
const TDDGSettings &Ddg(const DemoCamera &c) { return c.state().DDGSettings; }

// The getter's type fixes T, so an export that writes a uint32_t cannot be read as an int32_t by
// mistake.
template <typename T>
T Read(uint32_t (*getter)(T *)) {
  // Starts at zero, so a getter that fails without writing gives 0 besides the reported failure.
  // The check below is an EXPECT because a fatal ASSERT cannot be used in a function that returns
  // a value.
  T value{};
  EXPECT_EQ(getter(&value), RC_SUCCESS);
  return value;
}

int32_t GateMode() { return Read<int32_t>(&GetGateMode); }

// A camera whose settings a preparation has taken up, so that a call's own change shows. A demo
// camera's device takes no acquisition: the preparation says so after it took the settings up.
void Prepared(DemoCamera &c) {
  EXPECT_EQ(PrepareAcquisition(), RC_DEVICE_NOT_OPEN);
  // A fatal failure here leaves only this helper, not the code that called it.
  ASSERT_EQ(c.settingsChanged(), 0);
}

TEST(GateModeExports, CallsOverTheHeadKinds) {
  // The rows run in order on one camera, so a row may build on an earlier one: the fresh mode has
  // to be read before a row sets another. The valid modes are 0 to 5; -1 becomes 4294967295 when
  // compared unsigned, so the upper bound alone refuses it.
  const std::vector<Call> intensified = {
      {"a fresh camera is in mode 5", [] { return GateMode() == 5 ? RC_SUCCESS : RC_ERROR; }, RC_SUCCESS},
      {"mode 6", [] { return SetGateMode(6); }, RC_P1_INVALID},
      {"mode -1, compared unsigned", [] { return SetGateMode(-1); }, RC_P1_INVALID},
      {"mode 0", [] { return SetGateMode(0); }, RC_SUCCESS,
       [](const DemoCamera &c) {
         EXPECT_EQ(GateMode(), 0);
         // This shows the call's own mark only because the preparation brought the flag to 0
         // first.
         EXPECT_EQ(c.settingsChanged(), 1);
       }},
      {"mode 5", [] { return SetGateMode(5); }, RC_SUCCESS, [](const DemoCamera &) { EXPECT_EQ(GateMode(), 5); }},
      {"null mode pointer", [] { return GetGateMode(nullptr); }, RC_P1_INVALID},
  };
  // The three heads share one table, so it holds only what is the same with and without a DDG
  // Lite; channel A has a test of its own.
  for (const DemoHead &head : {Product15Head(), DDGLiteHead(), Product9Head()})
    test::RunCalls(head, intensified, Prepared);

  // 7 is no gate mode and no flag value, so a refused getter that wrote its result would show. The
  // lambdas below capture it by reference, so it must outlive the table.
  int32_t untouched = 7;
  // A null pointer answers "not supported" here but "first parameter invalid" on an intensified
  // head: the head's capability is tested before the pointer.
  const std::vector<Call> none = {
      {"SetGateMode", [] { return SetGateMode(5); }, RC_NOT_SUPPORTED},
      {"GetGateMode", [&] { return GetGateMode(&untouched); }, RC_NOT_SUPPORTED,
       [&](const DemoCamera &) { EXPECT_EQ(untouched, 7); }},
      {"GetGateMode null", [] { return GetGateMode(nullptr); }, RC_NOT_SUPPORTED},
      {"GetPhosphorStatus", [&] { return GetPhosphorStatus(&untouched); }, RC_NOT_SUPPORTED},
      {"GetHVflag", [&] { return GetHVflag(&untouched); }, RC_NOT_SUPPORTED},
      {"GetTECStatus", [&] { return GetTECStatus(&untouched); }, RC_NOT_SUPPORTED},
      {"GetFrontEndStatus", [&] { return GetFrontEndStatus(&untouched); }, RC_NOT_SUPPORTED,
       [&](const DemoCamera &) { EXPECT_EQ(untouched, 7); }},
  };
  for (const DemoHead &head : {test::PlainHead(), test::TumaUsbHead()}) test::RunCalls(head, none);
}

// A DDG Lite follows the gate mode at once through its channel A: mode 5 sets channel A's enable
// and the generator's global enable, another mode clears channel A's and leaves the global one.
TEST(GateModeExports, ADDGLitesChannelAFollowsTheMode) {
  DemoCamera camera(DDGLiteHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // Without the DDG Lite the channel checks below would say nothing, so the test stops here if the
  // head's board code was not taken up.
  ASSERT_TRUE(camera.controller().HasDDGLite());
  // Bound once and read again after both mode changes; it refers to the live record, so it needs
  // no refreshing.
  const TDDGLiteState &lite = camera.state().DDGLite;
  ASSERT_EQ(SetGateMode(5), RC_SUCCESS);
  EXPECT_EQ(lite.ChannelControl[0] & 1, 1);
  EXPECT_EQ(lite.GlobalControl & 1, 1);
  ASSERT_EQ(SetGateMode(4), RC_SUCCESS);
  // Mode 4 comes after mode 5 on purpose: the bit must have been set for its clearing to show.
  EXPECT_EQ(lite.ChannelControl[0] & 1, 0);
  EXPECT_EQ(lite.GlobalControl & 1, 1) << "the generator stays enabled";
}

// The gating byte SetMCPGating hands the controller is its own until the next valid gate mode: a
// refused mode changed it once (the bytes went before the mode was looked at).
TEST(GateModeExports, ARefusedModeLeavesTheControllersGateBytes) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(camera.state().MorvalucentSupported, 1u) << "ProductID 15 has the Morvalucent gating";
  // 255 differs from the 0 that a valid mode hands over at the end, so an overwritten gating byte
  // is noticed.
  ASSERT_EQ(SetMCPGating(255), RC_SUCCESS);
  // Taken by value, so they keep the bytes as they were before the refused calls.
  const uint8_t gating = camera.controller().mcpGating, insertion = camera.controller().insertionDelay;
  ASSERT_EQ(gating, 255);
  // One past the highest mode, a negative one that is huge when unsigned, and one far outside the
  // range.
  for (int32_t mode : {6, -1, 1000}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(SetGateMode(mode), RC_P1_INVALID);
    EXPECT_EQ(camera.controller().mcpGating, gating);
    EXPECT_EQ(camera.controller().insertionDelay, insertion);
  }
  // The counterpart of the loop: a valid mode does replace the gating byte, 255 becoming 0, so the
  // unchanged byte above is due to the refusal and not to a path that does not reach the
  // controller.
  ASSERT_EQ(SetGateMode(3), RC_SUCCESS);
  EXPECT_EQ(camera.controller().mcpGating, 0) << "a valid mode hands over the Morvalucent state (off)";
  EXPECT_EQ(camera.controller().insertionDelay, 4) << "insertion delay off: 4";
}

TEST(IntensifierStatusExports, DemoHeadsAnswerWithoutWritingOnRefusal) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // The four exports share one signature, which lets a plain list of pointers deduce its type.
  // This head supports them, so the null pointer itself is the reason for the refusal.
  for (auto getter : {&GetPhosphorStatus, &GetHVflag, &GetTECStatus, &GetFrontEndStatus})
    EXPECT_EQ(getter(nullptr), RC_P1_INVALID);
  // Without a head the demo camera has no latched flag: the phosphor reads as raised (its bit is
  // kept inverted), the other two as clear.
  EXPECT_EQ(Read<int32_t>(&GetPhosphorStatus), 1);
  // The HV flag gives the same answer as the phosphor status, here and on the simulated heads
  // below.
  EXPECT_EQ(Read<int32_t>(&GetHVflag), 1);
  EXPECT_EQ(Read<int32_t>(&GetTECStatus), 0);
  EXPECT_EQ(Read<int32_t>(&GetFrontEndStatus), 0);
}

// The simulated heads' alarms: ProductID 15's latched flags from its intensifier status (bit 0 the
// phosphor, kept inverted; bits 1 and 2 clear: TEC and front-end alarms), ProductID 9's phosphor
// bit in FPGA register 200, and a read that fails.
TEST(IntensifierStatusExports, TheSimulatedHeadsFlags) {
  {
    // The block ends this head's life before the next one is built, so the two simulated heads do
    // not exist together.
    testing::HostUsbHead head(testing::HostUsbHeadOptions{15, "", {}, "", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // Status 6 is binary 110: bit 0 clear reads as phosphor 1, and bits 1 and 2 set mean no alarm.
    // Status 1 turns all three round. Status 2 is binary 010: bit 1 set keeps the TEC flag at 0
    // while the clear bit 2 raises the front-end flag, which tells those two bits apart.
    struct Case {
      int64_t status;
      int32_t phosphor, tec, frontEnd;
    } cases[] = {{6, 1, 0, 0}, {1, 0, 1, 1}, {7, 0, 0, 0}, {2, 1, 0, 1}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.status);
      testing::SimSet("IntensifierStatus", c.status);
      // The getters answer from latched flags, which may lag behind the status just set, so the
      // test polls until the expected value appears instead of reading once.
      ASSERT_TRUE(testing::WaitFor([&] { return Read<int32_t>(&GetTECStatus) == c.tec; }));
      ASSERT_TRUE(testing::WaitFor([&] { return Read<int32_t>(&GetFrontEndStatus) == c.frontEnd; }));
      ASSERT_TRUE(testing::WaitFor([&] { return Read<int32_t>(&GetPhosphorStatus) == c.phosphor; }));
      // Read once without polling: the wait for the phosphor flag, whose value it shares, has just
      // ended.
      EXPECT_EQ(Read<int32_t>(&GetHVflag), c.phosphor);
    }
  }
  {
    testing::HostUsbHead head(testing::HostUsbHeadOptions{9, "", {}, "", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    // 5 is neither a flag value nor the -1 of a failed read, so it tells "not written" from both.
    int32_t flag = 5;
    // A ProductID 9 head answers for its phosphor and HV flags but has no TEC flag; the refusal
    // leaves the caller's variable alone.
    EXPECT_EQ(GetTECStatus(&flag), RC_NOT_SUPPORTED);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(Read<int32_t>(&GetPhosphorStatus), 0);
    // 0x10 is bit 4 of the status. Unlike on ProductID 15, a set bit reads as 1, and no waiting is
    // needed before the new value is seen.
    testing::SimSet("StatusAlarm", 0x10);
    EXPECT_EQ(Read<int32_t>(&GetPhosphorStatus), 1);
    EXPECT_EQ(Read<int32_t>(&GetHVflag), 1);
    // From here the phosphor read fails. A failed read differs from a refusal in what it leaves
    // behind: -1 in the caller's variable instead of the old value.
    testing::SimSet("NakDevice", 112);
    flag = 5;
    EXPECT_EQ(GetPhosphorStatus(&flag), RC_I2C_DEVICE_ERROR);
    EXPECT_EQ(flag, -1) << "-1 is left after a failed read";
    // Set back to 5, since the -1 of the previous call would otherwise pass for this one's.
    flag = 5;
    EXPECT_EQ(GetHVflag(&flag), RC_I2C_DEVICE_ERROR);
    EXPECT_EQ(flag, -1);
    // Takes the simulated failure away again before the head is shut down.
    testing::SimSet("NakDevice", -1);
  }
}

TEST(IntegrateOnChipExports, CallsOverTheHeadKinds) {
  // Periods are in picoseconds, 1e12 / Hz, rounded up: 30000 Hz gives 33333333.3, stored as
  // 33333334. 500000 Hz gives 2000000, the shortest period, so 1999999 is refused. 1e-14 Hz would
  // give 1e26, beyond the 1.8e19 of 64 bits, and is held at the longest period, 1e14 ps or 100 s,
  // as is 0 Hz. The period setter does not clamp: one above the longest is refused.
  const std::vector<Call> calls = {
      {"IOC on with any non-zero state", [] { return SetDDGIOC(7); }, RC_SUCCESS,
       [](const DemoCamera &c) {
         // The state is kept as a plain on or off, so the 7 passed in reads back as 1.
         EXPECT_EQ(Read<int32_t>(&GetDDGIOC), 1);
         EXPECT_EQ(c.settingsChanged(), 1);
       }},
      {"any pulse count", [] { return SetDDGIOCNumber(0); }, RC_SUCCESS,
       [](const DemoCamera &c) {
         // Left out on a DDG Lite, where this getter reports channel A's pulses and not the number
         // asked for.
         if (!c.controller().HasDDGLite()) EXPECT_EQ(Read<uint32_t>(&GetDDGIOCNumberRequested), 0u);
       }},
      {"30 kHz", [] { return SetDDGIOCFrequency(30000); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCPeriodRequested, 33333334u); }},
      {"above the highest frequency", [] { return SetDDGIOCFrequency(500001); }, RC_P1_INVALID},
      {"below the lowest", [] { return SetDDGIOCFrequency(-1); }, RC_P1_INVALID},
      {"NaN", [] { return SetDDGIOCFrequency(kNaN); }, RC_P1_INVALID},
      {"infinity", [] { return SetDDGIOCFrequency(kInfinity); }, RC_P1_INVALID},
      {"0 Hz: the longest period", [] { return SetDDGIOCFrequency(0); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCPeriodRequested, Ddg(c).IOCPeriodMax); }},
      {"1e-14 Hz: beyond 64 bits, the longest period", [] { return SetDDGIOCFrequency(1e-14); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCPeriodRequested, Ddg(c).IOCPeriodMax); }},
      {"the highest frequency: the shortest period", [] { return SetDDGIOCFrequency(500000); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCPeriodRequested, Ddg(c).IOCMinPeriodPs); }},
      {"a period below the shortest", [] { return SetDDGIOCPeriod(1999999); }, RC_P1_INVALID},
      {"a period above the longest", [] { return SetDDGIOCPeriod(100000000000001ull); }, RC_P1_INVALID},
      {"the longest period", [] { return SetDDGIOCPeriod(100000000000000ull); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCPeriodRequested, 100000000000000ull); }},
      {"trigger 2", [] { return SetDDGIOCTrigger(2); }, RC_P1_INVALID},
      {"trigger 0", [] { return SetDDGIOCTrigger(0); }, RC_SUCCESS,
       [](const DemoCamera &c) { EXPECT_EQ(Ddg(c).IOCTrigger, 0u); }},
      {"null state", [] { return GetDDGIOC(nullptr); }, RC_P1_INVALID},
      {"null requested", [] { return GetDDGIOCNumberRequested(nullptr); }, RC_P1_INVALID},
      {"null number", [] { return GetDDGIOCNumber(nullptr); }, RC_P1_INVALID},
      {"null pulses", [] { return GetDDGIOCPulses(nullptr); }, RC_P1_INVALID},
      {"null frequency", [] { return GetDDGIOCFrequency(nullptr); }, RC_P1_INVALID},
      {"null period", [] { return GetDDGIOCPeriod(nullptr); }, RC_P1_INVALID},
      {"null trigger", [] { return GetDDGIOCTrigger(nullptr); }, RC_P1_INVALID},
      {"the frequency in force", [] { return SetDDGIOC(0); }, RC_SUCCESS,
       [](const DemoCamera &) {
         // Starts at -1 so that the 0.0 expected with IOC off is known to have been written.
         double f = -1;
         EXPECT_EQ(GetDDGIOCFrequency(&f), RC_SUCCESS);
         EXPECT_EQ(f, 0.0) << "IOC off";
         ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
         EXPECT_EQ(GetDDGIOCFrequency(&f), RC_SUCCESS);
         // The period last requested is the longest, 1e14 ps, yet the answer is 1e12 / 2000000: a
         // request does not reach the period in force until a preparation or timing check takes it
         // up.
         EXPECT_EQ(f, 500000.0) << "1e12 / the period in force";
       }},
  };
  for (const DemoHead &head : {Product15Head(), DDGLiteHead(), Product9Head()})
    test::RunCalls(head, calls, Prepared);

  // Start values that tell a written result from an untouched one.
  double frequency = -1;
  uint32_t pulses = 9;
  const std::vector<Call> none = {
      {"SetDDGIOC", [] { return SetDDGIOC(1); }, RC_NOT_SUPPORTED},
      {"SetDDGIOCFrequency", [] { return SetDDGIOCFrequency(1000); }, RC_NOT_SUPPORTED},
      {"GetDDGIOCNumber", [&] { return GetDDGIOCNumber(&pulses); }, RC_NOT_SUPPORTED},
      {"GetDDGIOCFrequency writes 0.0", [&] { return GetDDGIOCFrequency(&frequency); }, RC_NOT_SUPPORTED,
       [&](const DemoCamera &) {
         // The frequency getter clears its result even when it refuses, while the count getter
         // leaves its own alone; both are checked after the last row so that one check covers the
         // two.
         EXPECT_EQ(frequency, 0.0);
         EXPECT_EQ(pulses, 9u);
       }},
  };
  test::RunCalls(test::PlainHead(), none);
}

// The values in force come from the preparation: the IOC trigger only in external trigger.
TEST(IntegrateOnChipExports, TheTriggerInForceComesFromThePreparation) {
  DemoCamera camera(Product15Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
  ASSERT_EQ(SetDDGIOCTrigger(1), RC_SUCCESS);
  // IOC and its trigger are both asked for by now, yet the getter reports the value in force,
  // which a setter does not touch.
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCTrigger), 0u) << "nothing prepared yet";
  // Called directly because PrepareAcquisition on a demo camera ends with "device not open", while
  // this step alone can succeed.
  ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCTrigger), 0u) << "internal trigger";
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  // The change of trigger mode needs a new preparation to count; the IOC trigger asked for earlier
  // is still held and now takes effect.
  ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCTrigger), 1u);
  // A count of 0 takes the IOC trigger out of force at the next preparation, although the camera
  // is still in external trigger and the request for it still stands.
  ASSERT_EQ(SetDDGIOCNumber(0), RC_SUCCESS);
  ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCTrigger), 0u) << "no pulses asked for";
}

// GetDDGIOCPulses on ProductID 15 gives the count the preparation would fit, and changes nothing:
// it once raised the exposure to the gate's end and rewrote the IOC trigger in force.
TEST(IntegrateOnChipExports, ThePulseQueryChangesNoSetting) {
  // The first gate ends at 1 us + 20 ms = 20.001 ms, far past the 1 ms exposure, so only one pulse
  // is expected. The second ends at 2 us in a 10 ms exposure; at 100 kHz a pulse comes every 10
  // us, which leaves room for many.
  const struct {
    const char *name;
    uint64_t width;   // ps, after a delay of 1 us
    float exposure;   // s
    bool many;
  } cases[] = {
      {"a gate longer than the exposure (which the query once raised)", 20000000000ull, 0.001f, false},
      {"room for a train of pulses", 1000000, 0.01f, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new camera for each case, so that the first one's exposure and gate cannot influence the
    // second.
    DemoCamera camera(Product15Head());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(Read<int32_t>(&GetDDGIOCPulses), 1) << "IOC off";
    IDDGControlInterface *ddg = DDGInterfaceAt(camera.index());
    ASSERT_NE(ddg, nullptr);
    // Delay and width in picoseconds, set through the delay generator's interface before the
    // query, which weighs the gate against the exposure.
    ASSERT_EQ(ddg->SetGateTime(1000000, c.width), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(c.exposure), RC_SUCCESS);
    ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOC(1), RC_SUCCESS);
    // 0 does not limit the train: the second case still has to give more than one pulse.
    ASSERT_EQ(SetDDGIOCNumber(0), RC_SUCCESS);
    ASSERT_EQ(SetDDGIOCFrequency(100000), RC_SUCCESS);
    // Taken after the last setter and just before the query, so that a difference can come only
    // from the query.
    const test::StateSnapshot before(camera.state());
    const int32_t pulses = Read<int32_t>(&GetDDGIOCPulses);
    // Difference answers -1 when the two records are equal.
    EXPECT_EQ(before.Difference(camera.state()), -1) << "the query changed the state";
    EXPECT_EQ(Read<uint32_t>(&GetDDGIOCTrigger), 0u) << "the trigger in force is the preparation's";
    // This check does write the count in force, so it has to come after the comparison with the
    // snapshot. It fits the count the query only predicted, and the two must agree.
    ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
    EXPECT_EQ(static_cast<int32_t>(Read<uint32_t>(&GetDDGIOCNumber)), pulses) << "the count the check fits";
    EXPECT_EQ(pulses > 1, c.many) << pulses;
  }
}

// Elsewhere the estimate is the period's rate times the exposure left after the read-out, saturated
// where it leaves the int range.
TEST(IntegrateOnChipExports, TheEstimateOfOtherHeadsSaturates) {
  DemoCamera camera(Product9Head());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // With a DDG Lite the getter would answer with channel A's count, and the formula below would
  // not apply.
  ASSERT_FALSE(camera.controller().HasDDGLite());
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(1.01f), RC_SUCCESS);
  // Puts the IOC period in force, from which the rate below is worked out.
  ASSERT_EQ(kvsys_CheckIOCTimings(), RC_SUCCESS);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
  // Narrowed to float, and multiplied as float below, because the expected value is compared
  // exactly: the same formula in double could differ by a pulse or more after truncation. A period
  // of 2000000 ps would give a rate of 500000 per second.
  const float rate = static_cast<float>(1e12 / static_cast<double>(Ddg(camera).IOCPeriod));
  EXPECT_EQ(Read<int32_t>(&GetDDGIOCPulses),
            static_cast<int32_t>(rate * (exposure - camera.state().ShutterClosingTime)));
  // At 500000 pulses per second this exposure of 100000 s would give 5e10 pulses, well above the
  // int limit of 2147483647.
  ASSERT_EQ(SetExposureTime(1e5f), RC_SUCCESS);
  ASSERT_EQ(GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
  // Makes sure that the case really overflows; otherwise the saturation check below could not tell
  // clamping from an ordinary result.
  ASSERT_GT(static_cast<double>(rate) * exposure, 2147483647.0) << "a product beyond the int range";
  // Converting a float beyond the int range is undefined in C++, so the limit must be applied
  // before the conversion.
  EXPECT_EQ(Read<int32_t>(&GetDDGIOCPulses), std::numeric_limits<int32_t>::max());
}

// On a DDG Lite camera the counts are channel A's pulses per exposure, whatever was asked for.
TEST(IntegrateOnChipExports, ADDGLitesCountsAreItsChannelAs) {
  DemoCamera camera(DDGLiteHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const uint32_t channelA = camera.state().DDGLite.PulsesPerExposure[0];
  // Five more than channel A's count, so that the two numbers cannot be confused in the checks
  // below.
  ASSERT_EQ(SetDDGIOCNumber(channelA + 5), RC_SUCCESS);
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCNumber), channelA);
  EXPECT_EQ(Read<uint32_t>(&GetDDGIOCNumberRequested), channelA);
  EXPECT_EQ(static_cast<uint32_t>(Read<int32_t>(&GetDDGIOCPulses)), channelA);
  // The request is still stored in the settings; it is the getters that answer with channel A's
  // count instead.
  EXPECT_EQ(Ddg(camera).IOCRequestedPulses, channelA + 5);
}

TEST(GateStepExports, CallsOverTheHeadKinds) {
  // Both results start at -1, and a refusal is reported by the EXPECT while the pair is still
  // returned, so the comparison at the call shows what was written.
  auto pair = [](uint32_t (*getter)(uint32_t, double *, double *), uint32_t mode) {
    double p1 = -1, p2 = -1;
    EXPECT_EQ(getter(mode, &p1, &p2), RC_SUCCESS);
    return std::make_pair(p1, p2);
  };
  // A target for getters that are expected to refuse; its value is not looked at.
  double p = 0;
  // The order of the rows matters, since later ones read what earlier ones stored. The
  // constant-step and variable-step setters choose the law and its coefficients together;
  // SetDDGStepCoefficients stores only coefficients. Mode 100 means "off": it can be chosen as a
  // mode but has no coefficients. The getter refuses mode 100 first, then null pointers, then
  // other bad modes, so mode 4 with a null p1 blames the second parameter and with good pointers
  // the first.
  const std::vector<Call> delay = {
      {"a constant step", [] { return SetDDGGateStep(1000); }, RC_SUCCESS,
       [&](const DemoCamera &c) {
         EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 0u);
         // The single step is kept as the first coefficient of law 0 with a second of 0, which is
         // why a NaN step is reported as an invalid second parameter.
         EXPECT_EQ(pair(&GetDDGStepCoefficients, 0), std::make_pair(1000.0, 0.0));
         EXPECT_EQ(c.settingsChanged(), 1);
       }},
      {"a logarithmic law without a scale", [] { return SetDDGVariableGateStep(2, 5, 0); }, RC_P3_INVALID,
       [](const DemoCamera &) { EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 0u); }},
      {"a linear law", [] { return SetDDGVariableGateStep(3, 100, 10); }, RC_SUCCESS,
       [&](const DemoCamera &) {
         EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 3u);
         EXPECT_EQ(pair(&GetDDGStepCoefficients, 3), std::make_pair(100.0, 10.0));
       }},
      {"exponential coefficients", [] { return SetDDGStepCoefficients(1, 2, 0.5); }, RC_SUCCESS},
      {"linear coefficients keep the exponential ones", [] { return SetDDGStepCoefficients(3, 7, 8); }, RC_SUCCESS,
       [&](const DemoCamera &) {
         // The laws keep separate coefficients: storing 7 and 8 for law 3 must not disturb the 2
         // and 0.5 that the row before stored for law 1.
         EXPECT_EQ(pair(&GetDDGStepCoefficients, 1), std::make_pair(2.0, 0.5));
         EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 3u) << "the mode stays";
       }},
      {"mode 4 coefficients", [] { return SetDDGStepCoefficients(4, 1, 1); }, RC_P1_INVALID},
      {"mode 100 coefficients", [] { return SetDDGVariableGateStep(100, 1, 1); }, RC_P1_INVALID},
      {"NaN p1", [] { return SetDDGStepCoefficients(0, kNaN, 0); }, RC_P2_INVALID},
      {"infinite p1", [] { return SetDDGStepCoefficients(1, -kInfinity, 0); }, RC_P2_INVALID},
      {"NaN p2 of the logarithmic law", [] { return SetDDGStepCoefficients(2, 1, kNaN); }, RC_P3_INVALID},
      {"NaN p2 of the linear law", [] { return SetDDGStepCoefficients(3, 1, kNaN); }, RC_P3_INVALID},
      {"NaN step", [] { return SetDDGGateStep(kNaN); }, RC_P2_INVALID},
      {"step off", [] { return SetDDGStepMode(100); }, RC_SUCCESS,
       [](const DemoCamera &) { EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 100u); }},
      {"step mode 4", [] { return SetDDGStepMode(4); }, RC_P1_INVALID},
      {"step mode 99", [] { return SetDDGStepMode(99); }, RC_P1_INVALID},
      {"read mode 100 before the pointers", [] { return GetDDGStepCoefficients(100, nullptr, nullptr); }, RC_P1_INVALID},
      {"read mode 4 with a null p1", [] { return GetDDGStepCoefficients(4, nullptr, nullptr); }, RC_P2_INVALID},
      {"read a null p2", [&] { return GetDDGStepCoefficients(0, &p, nullptr); }, RC_P3_INVALID},
      {"read mode 4", [&] { return GetDDGStepCoefficients(4, &p, &p); }, RC_P1_INVALID},
      {"null mode", [] { return GetDDGStepMode(nullptr); }, RC_P1_INVALID},
  };
  // The width has its own mode and coefficients with the same rules for modes. Its first
  // coefficient may be negative, and a NaN second one is refused even for law 0.
  const std::vector<Call> width = {
      {"width law", [] { return SetDDGWidthStepCoefficients(3, -50, 2); }, RC_SUCCESS},
      {"width mode", [] { return SetDDGWidthStepMode(3); }, RC_SUCCESS,
       [&](const DemoCamera &c) {
         EXPECT_EQ(Read<uint32_t>(&GetDDGWidthStepMode), 3u);
         // Taken between the mode check and the read, so that it frames the coefficient getter
         // alone.
         const test::StateSnapshot before(c.state());
         EXPECT_EQ(pair(&GetDDGWidthStepCoefficients, 3), std::make_pair(-50.0, 2.0));
         EXPECT_EQ(before.Difference(c.state()), -1) << "reading changes nothing";
         // No row of this table sets the delay's mode, so 100 is what the camera started with, and
         // choosing width mode 3 has left it alone.
         EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 100u) << "the delay's law is its own";
       }},
      {"width NaN p2", [] { return SetDDGWidthStepCoefficients(0, 1, kNaN); }, RC_P3_INVALID},
      {"width mode 4", [] { return SetDDGWidthStepMode(4); }, RC_P1_INVALID},
      {"width read mode 100", [] { return GetDDGWidthStepCoefficients(100, nullptr, nullptr); }, RC_P1_INVALID},
  };
  test::RunCalls(Product15Head(), delay, Prepared);
  test::RunCalls(Product15Head(), width);

  // 7 is no step mode; the last row checks it, after the refused GetDDGStepMode has had its chance
  // to write.
  uint32_t mode = 7;
  const std::vector<Call> refused = {
      {"SetDDGStepMode", [] { return SetDDGStepMode(0); }, RC_NOT_SUPPORTED},
      {"SetDDGGateStep", [] { return SetDDGGateStep(1000); }, RC_NOT_SUPPORTED},
      {"GetDDGStepMode", [&] { return GetDDGStepMode(&mode); }, RC_NOT_SUPPORTED},
      {"SetDDGWidthStepMode", [] { return SetDDGWidthStepMode(0); }, RC_NOT_SUPPORTED},
      {"GetDDGWidthStepCoefficients", [&] { return GetDDGWidthStepCoefficients(0, &p, &p); }, RC_NOT_SUPPORTED,
       [&](const DemoCamera &) { EXPECT_EQ(mode, 7u); }},
  };
  // Two of these heads are intensified, so an intensifier alone is not enough for the gate-step
  // exports.
  for (const DemoHead &head : {DDGLiteHead(), Product9Head(), test::PlainHead()}) test::RunCalls(head, refused);
}

TEST(GateStepExports, TheOutputStepsGoThroughTheDelayGeneratorsInterface) {
  uint32_t enable = 9;
  // The first row turns output 0 on and the third turns output 1 off; the refused value 2 in
  // between must not undo the first.
  const std::vector<Call> usb = {
      {"output 0 on", [] { return SetDDGExternalOutputStepEnabled(0, 1); }, RC_SUCCESS},
      {"enable 2", [] { return SetDDGExternalOutputStepEnabled(0, 2); }, RC_P2_INVALID},
      {"output 1 off", [] { return SetDDGExternalOutputStepEnabled(1, 0); }, RC_SUCCESS,
       [&](const DemoCamera &) {
         // One variable serves both reads, going from 9 to 0 and then to 1, so neither check can
         // pass on a value left over from before.
         EXPECT_EQ(GetDDGExternalOutputStepEnabled(1, &enable), RC_SUCCESS);
         EXPECT_EQ(enable, 0u);
         EXPECT_EQ(GetDDGExternalOutputStepEnabled(0, &enable), RC_SUCCESS);
         EXPECT_EQ(enable, 1u);
       }},
      {"null enable", [] { return GetDDGExternalOutputStepEnabled(0, nullptr); }, RC_P2_INVALID},
  };
  test::RunCalls(Product15Head(), usb);
  // This head has a delay generator, yet its answer is the same as that of a head without one.
  const std::vector<Call> lite = {
      {"the DDG Lite has no output steps", [] { return SetDDGExternalOutputStepEnabled(0, 1); }, RC_NOT_SUPPORTED},
  };
  test::RunCalls(DDGLiteHead(), lite);
  const std::vector<Call> none = {
      {"set", [] { return SetDDGExternalOutputStepEnabled(0, 1); }, RC_NOT_SUPPORTED},
      {"get", [&] { return GetDDGExternalOutputStepEnabled(0, &enable); }, RC_NOT_SUPPORTED},
  };
  test::RunCalls(test::PlainHead(), none);
}

// Without an initialised camera every export answers 20075, and GetDDGIOCFrequency still writes 0.0.
TEST(IntensifierExports, WithoutACamera) {
  // The results share a few variables, so one look at them after the loop shows whether a refused
  // getter wrote through its pointer.
  int32_t i = 3;
  uint32_t u = 3;
  uint64_t period = 3;
  double d = 3, d2 = 3;
  const std::function<uint32_t()> calls[] = {
      [] { return SetGateMode(5); }, [&] { return GetGateMode(&i); }, [&] { return GetPhosphorStatus(&i); },
      [&] { return GetHVflag(&i); }, [&] { return GetTECStatus(&i); }, [&] { return GetFrontEndStatus(&i); },
      [] { return SetDDGIOC(1); }, [] { return SetDDGIOCNumber(1); }, [] { return SetDDGIOCFrequency(1); },
      [] { return SetDDGIOCPeriod(1); }, [] { return SetDDGIOCTrigger(1); }, [&] { return GetDDGIOC(&i); },
      [&] { return GetDDGIOCNumberRequested(&u); }, [&] { return GetDDGIOCNumber(&u); },
      [&] { return GetDDGIOCPulses(&i); }, [&] { return GetDDGIOCPeriod(&period); },
      [&] { return GetDDGIOCTrigger(&u); }, [] { return SetDDGStepMode(0); },
      [] { return SetDDGStepCoefficients(0, 1, 1); }, [&] { return GetDDGStepMode(&u); },
      [&] { return GetDDGStepCoefficients(0, &d, &d2); }, [] { return SetDDGWidthStepMode(0); },
      [] { return SetDDGWidthStepCoefficients(0, 1, 1); }, [&] { return GetDDGWidthStepMode(&u); },
      [&] { return GetDDGWidthStepCoefficients(0, &d, &d2); }, [] { return SetDDGGateStep(1); },
      [] { return SetDDGVariableGateStep(0, 1, 1); }, [] { return SetDDGExternalOutputStepEnabled(0, 1); },
      [&] { return GetDDGExternalOutputStepEnabled(0, &u); },
  };
  for (const auto &call : calls) EXPECT_EQ(call(), RC_NOT_INITIALIZED);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(u, 3u);
  // Kept out of the list because it is the one that writes on refusal: d goes from 3 to 0.0.
  EXPECT_EQ(GetDDGIOCFrequency(&d), RC_NOT_INITIALIZED);
  EXPECT_EQ(d, 0.0);
}

// During an acquisition of the simulated ProductID 15 head: the setters and the period and trigger
// getters refuse, the counts and the frequency still answer.
TEST(IntensifierExports, DuringAnAcquisition) {
  testing::AcquiringHead head(16, 8, testing::HostUsbHeadOptions{15, "", {}, "", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // Keeps the camera acquiring while the calls below are made.
  head.StartTriggeredSeries(5);
  int32_t i = 0;
  uint32_t u = 0;
  uint64_t period = 0;
  double f = -1;
  const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
  // Some rows pass arguments that would be refused anyway, gate mode 6 and a NaN frequency, and
  // still expect "acquiring": that test comes before the one of the arguments.
  const struct {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t code;
  } calls[] = {
      {"SetGateMode", [] { return SetGateMode(5); }, RC_ACQUIRING},
      {"SetGateMode 6", [] { return SetGateMode(6); }, RC_ACQUIRING},
      {"GetGateMode", [&] { return GetGateMode(&i); }, RC_SUCCESS},
      {"SetDDGIOC", [] { return SetDDGIOC(1); }, RC_ACQUIRING},
      {"SetDDGIOCFrequency", [] { return SetDDGIOCFrequency(kNaN); }, RC_ACQUIRING},
      {"GetDDGIOCNumber", [&] { return GetDDGIOCNumber(&u); }, RC_SUCCESS},
      {"GetDDGIOCFrequency", [&] { return GetDDGIOCFrequency(&f); }, RC_SUCCESS},
      {"GetDDGIOCPeriod", [&] { return GetDDGIOCPeriod(&period); }, RC_ACQUIRING},
      {"GetDDGIOCTrigger", [&] { return GetDDGIOCTrigger(&u); }, RC_ACQUIRING},
      {"SetDDGStepMode", [] { return SetDDGStepMode(0); }, RC_ACQUIRING},
      {"SetDDGWidthStepCoefficients", [] { return SetDDGWidthStepCoefficients(0, 1, 1); }, RC_ACQUIRING},
      {"GetDDGStepMode", [&] { return GetDDGStepMode(&u); }, RC_SUCCESS},
      {"SetDDGExternalOutputStepEnabled", [] { return SetDDGExternalOutputStepEnabled(0, 1); }, RC_ACQUIRING},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    // A new snapshot for each call, so that a change is charged to the call that made it.
    const test::StateSnapshot before(state);
    EXPECT_EQ(c.call(), c.code);
    // Only refused calls are held to an unchanged record.
    if (c.code != RC_SUCCESS) EXPECT_EQ(before.Difference(state), -1);
  }
  // i began at 0 and only GetGateMode writes it, so 5 shows that the getter answered during the
  // acquisition and that the refused setters left the mode alone.
  EXPECT_EQ(i, 5);
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
}

// An intensified "QJ7" head behind a simulated PCI card (camera type 11): Initialize narrows its
// IOC limits to 50 kHz; it steps the gate delay but not the width, and has no latched flags.
TEST(IntensifierExports, ADravoQJ7HeadOfThePciCard) {
  test::SimulatedPciCamera camera(
      "BoardType = 0\nByte69 = 0x41\n",
      {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"}, {"FlexFile", "pciifpga.rbf"}, {"Dravo", "1"}}, "DH-QJ7");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  const TCameraTypeRecord *type = CameraTable().CameraTypeRecords[CurrentCamera()];
  ASSERT_NE(type, nullptr);
  // The narrower limits below belong to this camera type, so the test stops if the card and head
  // keys led to another one.
  ASSERT_EQ(type->CameraTypeCode, 11u);
  // Refers to the live settings, so the checks below see the result of the call just before them.
  const TDDGSettings &d = CameraTable().CameraStates[CurrentCamera()]->DDGSettings;
  EXPECT_EQ(GateMode(), 5) << "a Dravo head starts in mode 5";
  // 1e12 / 50000 Hz = 20000000 ps: the request already starts at this head's shortest period.
  EXPECT_EQ(d.IOCPeriodRequested, 20000000u);
  // 50001 Hz would need about 19999600 ps, just under the shortest period. The ProductID heads
  // accept this frequency, as their limit is 500000 Hz.
  EXPECT_EQ(SetDDGIOCFrequency(50001), RC_P1_INVALID);
  EXPECT_EQ(SetDDGIOCFrequency(30000), RC_SUCCESS);
  EXPECT_EQ(d.IOCPeriodRequested, 33333334u);
  EXPECT_EQ(SetDDGIOCFrequency(50000), RC_SUCCESS);
  EXPECT_EQ(d.IOCPeriodRequested, 20000000u);
  // One picosecond under the limit: the period setter keeps the same bound as the frequency
  // setter.
  EXPECT_EQ(SetDDGIOCPeriod(19999999), RC_P1_INVALID);
  EXPECT_EQ(SetDDGGateStep(500), RC_SUCCESS);
  EXPECT_EQ(Read<uint32_t>(&GetDDGStepMode), 0u);
  EXPECT_EQ(SetDDGWidthStepMode(0), RC_NOT_SUPPORTED);
  // 4 is no flag value, so it shows that neither of the two refused getters wrote.
  int32_t flag = 4;
  EXPECT_EQ(GetPhosphorStatus(&flag), RC_NOT_SUPPORTED);
  EXPECT_EQ(GetTECStatus(&flag), RC_NOT_SUPPORTED);
  EXPECT_EQ(flag, 4);
  EXPECT_EQ(SetGateMode(2), RC_SUCCESS);
  EXPECT_EQ(GateMode(), 2);
}

}  // namespace
}  // namespace qpcam
