// The USB gate-mode writers and the DDG Lite writers against a simulated head: the bytes each
// sends, the codes it answers, the log lines it leaves, and the gate state that device threads and
// host threads share.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "api/intensified_usb_head.h"
#include "controller/analog_head_fixture.h"
#include "controller/answering_card.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

using testing::SimControl;
using Write = SimControl::I2CWriteRecord;

// Read before a call, the count is the index of the first record that call will add, so a test can
// hand it to WritesSince and see that call's writes alone without clearing the trace.
size_t TraceCount() { return static_cast<size_t>(SimControl::Get().get(0, "TraceCount")); }
std::vector<Write> WritesSince(size_t first) { return SimControl::Get().I2CWrites(0, static_cast<uint32_t>(first)); }
// Builds an expected record for the FPGA at device 112. The first byte is the register and the
// rest is its payload, so F({175, 0x81}) stands for 0x81 written to register 175.
Write F(std::vector<uint8_t> bytes) { return {testing::kFpga, std::move(bytes)}; }

// A head brought up through the C interface: ProductID 9 whose EEPROM's head type code gives it the
// DDG Lite (D to Z), or not, or another product. The trace starts after the bring-up.
class LiteHead {
 public:
  // The bring-up is checked with EXPECT because gtest's ASSERT macros return from the function,
  // which a constructor does not allow; a failed bring-up is reported but the test goes on.
  // Clearing the trace afterwards is what lets the tests read WritesSince(0) as the writes of the
  // call under test.
  explicit LiteHead(const char *code = "E", uint32_t productId = 9) : head_(Options(code, productId)) {
    EXPECT_EQ(head_.result(), RC_SUCCESS) << head_.log();
    SimControl::Get().clearTrace(0);
  }
  // Looked up again on each call through the camera table, so the reference belongs to whichever
  // camera is current at that moment, and is to be used only while this head is alive.
  Micro &micro() { return *CameraTable().Controllers[CurrentCamera()]; }
  TCameraState &state() { return *CameraTable().CameraStates[CurrentCamera()]; }
  // Reads the simulator's copy of one DDG Lite register: Lite(182) asks for the key "DdgLite182".
  // The tests compare it with the traced bytes, so both the burst and its effect on the head are
  // checked.
  int64_t Lite(int r) { return Get(("DdgLite" + std::to_string(r)).c_str()); }
  void Set(const char *key, int64_t value) { ASSERT_EQ(SimControl::Get().set(0, key, value), 0) << key; }
  int64_t Get(const char *key) { return SimControl::Get().get(0, key); }

 private:
  // Static because it runs in the constructor's initialiser list, before head_ exists. Only
  // ProductID 9 gets the head type text, for example "E1" for code "E"; an empty code leaves the
  // text empty, and for another product the code has no effect.
  static testing::HostUsbHeadOptions Options(const std::string &code, uint32_t productId) {
    testing::HostUsbHeadOptions o{productId};
    if (productId == 9) {
      // The head type code lives in the head board text of the EEPROM layouts before 24.
      o.boardKeys["Headboard"] = code.empty() ? "" : code + "1";
      o.headKeys.emplace("EPROMVersion", "23");
    }
    return o;
  }
  testing::HostUsbHead head_;
};

// One writer and the burst expected from it. The first byte is the register, and the test computes
// the expected register value from the bytes after it, so no row states the value twice.
struct Member {
  const char *name;
  std::function<uint32_t(Micro &)> call;
  std::vector<uint8_t> bytes;  // the burst to device 112
};

// The registers follow 170 + 5 * channel for the control byte, then +1 initial delay, +2 pulse
// width, +3 inter-pulse delay and +4 pulses, with the global byte at 169. The pulse width of
// channel C is thus 170 + 10 + 2 = 182. The four-byte values go out low byte first: 1000 is 0x3E8,
// sent as 232, 3, 0, 0.
TEST(MicroDdgLite, EveryMemberWritesItsRegisterWithItsPayload) {
  const Member members[] = {
      {"pulse width of channel C", [](Micro &m) { return m.SetDDGLitePulseWidthDAC(2, 1000); }, {182, 232, 3, 0, 0}},
      {"initial delay of channel A", [](Micro &m) { return m.SetDDGLiteInitialDelayDAC(0, 0x01020304); },
       {171, 4, 3, 2, 1}},
      {"inter-pulse delay of channel B", [](Micro &m) { return m.SetDDGLiteInterPulseDelayDAC(1, 7); }, {178, 7, 0, 0, 0}},
      {"pulses of channel C", [](Micro &m) { return m.SetDDGLitePulsesPerExposure(2, 65536); }, {184, 0, 0, 1, 0}},
      {"control byte of channel B", [](Micro &m) { return m.SetDDGLiteControlByte(1, 0x81); }, {175, 0x81}},
      {"global control byte", [](Micro &m) { return m.SetDDGLiteGlobalControlByte(0x5A); }, {169, 0x5A}},
  };
  // Each row gets a newly brought-up head, so no register still holds what an earlier row wrote.
  for (const Member &member : members) {
    SCOPED_TRACE(member.name);
    LiteHead head;
    int64_t value = 0;
    // Puts the payload back together low byte first: 232, 3, 0, 0 gives 232 + 3 * 256 = 1000. A
    // one-byte payload such as 0x81 is its own value.
    for (size_t i = 1; i < member.bytes.size(); ++i) value |= int64_t{member.bytes[i]} << (8 * (i - 1));
    // Without this the later comparison could pass on a register that already held the value
    // before the call.
    ASSERT_NE(head.Lite(member.bytes[0]), value) << "the head came up holding another value";
    // Registers lie one apart although most hold four bytes, so the neighbour is remembered to
    // show that the burst fills one register instead of running on into the next.
    const int64_t next = head.Lite(member.bytes[0] + 1);
    EXPECT_EQ(member.call(head.micro()), RC_SUCCESS);
    EXPECT_EQ(WritesSince(0), (std::vector<Write>{F(member.bytes)}));
    EXPECT_EQ(head.Lite(member.bytes[0]), value) << "the register holds the value whole";
    EXPECT_EQ(head.Lite(member.bytes[0] + 1), next) << "and nothing spills into the next";
  }
}

// The two rows with channel 3 and SetDDGLiteControlByte fix the order of the tests: a type E head
// answers that the channel is invalid, while a type C head answers that the function is not
// supported, although the channel is just as wrong. Swapping the two tests in the writer would
// break the type C row.
TEST(MicroDdgLite, RefusalsComeBeforeAnyWrite) {
  struct Case {
    const char *name;
    const char *code;
    uint32_t productId;
    std::function<uint32_t(Micro &)> call;
    uint32_t result;
  } cases[] = {
      {"channel 3", "E", 9, [](Micro &m) { return m.SetDDGLiteControlByte(3, 1); }, RC_P1_INVALID},
      {"channel -1", "E", 9, [](Micro &m) { return m.SetDDGLiteControlByte(-1, 1); }, RC_P1_INVALID},
      {"delay channel 3", "E", 9, [](Micro &m) { return m.SetDDGLiteInitialDelayDAC(3, 1); }, RC_P1_INVALID},
      {"width channel 7", "E", 9, [](Micro &m) { return m.SetDDGLitePulseWidthDAC(7, 1); }, RC_P1_INVALID},
      {"inter-pulse channel 3", "E", 9, [](Micro &m) { return m.SetDDGLiteInterPulseDelayDAC(3, 1); }, RC_P1_INVALID},
      {"pulses channel 3", "E", 9, [](Micro &m) { return m.SetDDGLitePulsesPerExposure(3, 1); }, RC_P1_INVALID},
      {"type C has no DDG Lite, before the channel test", "C", 9,
       [](Micro &m) { return m.SetDDGLiteControlByte(3, 1); }, RC_NOT_SUPPORTED},
      {"type C, global byte", "C", 9, [](Micro &m) { return m.SetDDGLiteGlobalControlByte(1); }, RC_NOT_SUPPORTED},
      {"another product", "E", 15, [](Micro &m) { return m.SetDDGLitePulseWidthDAC(0, 1); }, RC_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LiteHead head(c.code, c.productId);
    EXPECT_EQ(c.call(head.micro()), c.result);
    // The trace is not filtered by device here, so a refused call may not write to the FPGA or to
    // anything else on the bus.
    EXPECT_TRUE(WritesSince(0).empty());
  }
}

TEST(MicroDdgLite, AFailedWriteAnswers20089AndLogsTheWritesStatus) {
  LiteHead head;
  const std::string path = platform::TempFolder() + "ddg_lite.log";
  // The log has to be open, and its severity raised to debug, before the writes are made;
  // otherwise their lines would not be in the file that is searched below.
  ASSERT_TRUE(log::Init(path));
  log::SetMaxSeverity(log::kDebug);
  const int64_t before = head.Lite(182);
  // The width must start as something other than 1000, or the check after the failed call could
  // not tell a refused write from one that went through.
  ASSERT_NE(before, 1000) << "the head came up holding another width";
  // The simulator fails writes to register 182 until the key is set back to -1. The same call is
  // then repeated and succeeds, which shows that the failure came from the device and leaves
  // nothing behind that blocks a retry.
  head.Set("FailRegister", 182);
  EXPECT_EQ(head.micro().SetDDGLitePulseWidthDAC(2, 1000), RC_USB_ERROR);
  EXPECT_EQ(head.Lite(182), before);
  head.Set("FailRegister", -1);
  EXPECT_EQ(head.micro().SetDDGLitePulseWidthDAC(2, 1000), RC_SUCCESS);
  // The flush has to come before the file is read, so that lines still buffered are in it. The log
  // is closed before the checks, so a failed check does not leave it open for the tests that
  // follow.
  log::Flush();
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  log::Shutdown();
  const std::string logged = text.str();
  // The text holds the lines of both calls, the failed one and the successful one, and each
  // fragment is looked for anywhere in it.
  for (const char *line : {"[SetDDGLitePulseWidthDAC@", "Params: channel[ 2 ]  width[ 1000 ]",
                           "Setting Pulse Width[ 1000 ]", "I2C Fail[ ", "Result: ui ret[ 20002 ]"})
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
}

// The DDG Lite's settings come from the host through the exports, on a head brought up through the
// C interface.
TEST(MicroDdgLite, TheResetClearsTheControlBytesThenLoadsEveryChannelAndTheGlobalByteLast) {
  test::IntensifiedUsbHead head(test::HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // Inside a channel the three times stand as 1 to 2 to 3, and the pulse counts and control bytes
  // differ from channel to channel, so a setting sent to the wrong register changes the expected
  // list.
  for (uint8_t c = 0; c < 3; ++c) {
    const uint32_t channel = 0x40000000u + c;  // the exports' channel selector
    ASSERT_EQ(SetDDGLiteInitialDelay(channel, 1e-6f * float(1 + c)), RC_SUCCESS);
    ASSERT_EQ(SetDDGLitePulseWidth(channel, 2e-6f * float(1 + c)), RC_SUCCESS);
    ASSERT_EQ(SetDDGLiteInterPulseDelay(channel, 3e-6f * float(1 + c)), RC_SUCCESS);
    ASSERT_EQ(SetDDGLitePulsesPerExposure(channel, 400u + c), RC_SUCCESS);
    ASSERT_EQ(SetDDGLiteControlByte(channel, static_cast<uint8_t>(0x10 + c)), RC_SUCCESS);
  }
  ASSERT_EQ(SetDDGLiteGlobalControlByte(3), RC_SUCCESS);
  // A reference to the live state, from which the expected payloads of the three times are taken.
  // The test therefore does not depend on how the exports turn seconds into register values, only
  // on the reset sending what the state holds.
  const TDDGLiteState &lite = head.state().DDGLite;
  SimControl::Get().clearTrace(0);
  EXPECT_EQ(head.controller().ResetDDGLite(head.state()), 0u);
  // The global byte is cleared first and then the control bytes of channels A, B and C at 170, 175
  // and 180, so they are all zero before any delay, width or count is loaded.
  std::vector<Write> expected = {F({169, 0}), F({170, 0}), F({175, 0}), F({180, 0})};
  const auto u32 = [](uint8_t r, uint32_t v) {
    return F({r, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)});
  };
  for (uint8_t c = 0; c < 3; ++c) {
    ASSERT_NE(lite.InitialDelay[c], lite.PulseWidth[c]) << "the settings are told apart";
    // The bases are 170, 175 and 180. A channel's four settings go out before its own control
    // byte, so the byte is set again only when the values it works with are in place. For channel
    // B that is 176, 177, 178, 179 and then 175.
    const uint8_t base = static_cast<uint8_t>(170 + 5 * c);
    for (const Write &w : {u32(base + 1, lite.InitialDelay[c]), u32(base + 2, lite.PulseWidth[c]),
                           u32(base + 3, lite.InterPulseDelay[c]), u32(base + 4, 400u + c),
                           F({base, static_cast<uint8_t>(0x10 + c)})})
      expected.push_back(w);
  }
  // The global byte comes back only after the last channel, so it is the final FPGA write of the
  // reset.
  expected.push_back(F({169, 3}));
  // Only writes to the FPGA are compared, in their order; what the reset sends to other devices
  // does not count here.
  std::vector<Write> fpga;
  for (const Write &w : WritesSince(0))
    if (w.device == testing::kFpga) fpga.push_back(w);
  EXPECT_EQ(fpga, expected);
}

TEST(MicroDdgLite, ACameraWithoutTheDdgLiteResetsNothing) {
  test::IntensifiedUsbHead none(test::HeadKind::kTypeC);
  ASSERT_EQ(none.result(), RC_SUCCESS) << none.log();
  SimControl::Get().clearTrace(0);
  // The answer is 0 here just as for a head that has the DDG Lite, so the return value does not
  // tell the two apart; the empty trace does.
  EXPECT_EQ(none.controller().ResetDDGLite(none.state()), 0u);
  EXPECT_TRUE(WritesSince(0).empty()) << "a camera without the DDG Lite";
}

// Upper and lower case count the same: "c" gives the addresses of "C", and "z" falls in the D to Z
// range. A code below C, or none, leaves both the MCP DAC and the gate control at 43.
TEST(MicroDdgLite, TheDefaultsMoveTheIntensifierAddressesByTheHeadType) {
  struct Case {
    const char *code;
    uint8_t mcp, gate;
  } cases[] = {{"C", 72, 112}, {"c", 72, 112}, {"D", 96, 112}, {"z", 96, 112}, {"B", 43, 43}, {"", 43, 43}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    LiteHead head(c.code);
    EXPECT_EQ(head.micro().SetupDDGLiteDefaults(head.state()), 0u);
    EXPECT_EQ(head.micro().mcpGainDacAddress, c.mcp);
    EXPECT_EQ(head.micro().gateControlAddress, c.gate);
  }
}

// The host's gate mode (SetGateMode) and channel A's control byte (SetDDGLiteControlByte) on a DDG
// Lite head brought up through the C interface, with or without an MCP DAC that answers.
TEST(MicroDdgLite, SyncKeepsChannelAsEnableAndTheGateModeTogether) {
  constexpr uint32_t kChannelA = 0x40000000u;
  struct Case {
    const char *name;
    bool gateModeChanged;  // the host sets the gate mode (else channel A's byte)
    uint32_t gateMode;
    uint8_t channelA, global;
    bool mcpDac;
    std::vector<std::vector<uint8_t>> writes;  // to the control bytes, 169 and 170
    uint32_t gateModeAfter;
    uint8_t channelAAfter, globalAfter;
  } cases[] = {
      {"gate mode 5 set: channel A on, then the global byte", true, 5, 0, 0, false, {{170, 1}, {169, 1}}, 5, 1, 1},
      {"gate mode 5 set with the global byte on", true, 5, 0, 1, false, {{170, 1}}, 5, 1, 1},
      {"gate mode 5 set, channel A on already", true, 5, 1, 0, false, {}, 5, 1, 0},
      {"another gate mode: channel A off", true, 2, 0x81, 1, false, {{170, 0x80}}, 2, 0x80, 1},
      {"another gate mode, channel A off already", true, 2, 0, 0, false, {}, 2, 0, 0},
      // The host's own byte goes first.
      {"channel A off without the MCP DAC changes nothing", false, 5, 0, 0, false, {{170, 0}}, 5, 0, 0},
      {"channel A off: gate mode 5 becomes 4", false, 5, 0, 0, true, {{170, 0}}, 4, 0, 0},
      {"channel A on: gate mode 5, then the global byte", false, 3, 1, 0, true, {{170, 1}, {169, 1}}, 5, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without the MCP DAC: none answers where the head's set-up looks for it.
    test::IntensifiedUsbHead head(test::HeadKind::kDdgLite, {}, "", c.mcpDac ? "" : "NakDevice = 43\n");
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    ASSERT_EQ(head.controller().mcpDacPresent, c.mcpDac ? 1 : 0);
    // The gate mode goes first because setting it can itself write channel A and the global byte:
    // mode 5 switches both on. The global byte set next then overrides that, and each row starts
    // from the values it names.
    if (!c.gateModeChanged) {
      ASSERT_EQ(SetGateMode(static_cast<int32_t>(c.gateMode)), RC_SUCCESS);
    }
    ASSERT_EQ(SetDDGLiteGlobalControlByte(c.global), RC_SUCCESS);
    // These rows run without the MCP DAC, so setting channel A's byte does not move the gate mode
    // or switch on the global byte set just before.
    if (c.gateModeChanged) {
      ASSERT_EQ(SetDDGLiteControlByte(kChannelA, c.channelA), RC_SUCCESS);
    }
    SimControl::Get().clearTrace(0);
    if (c.gateModeChanged) {
      ASSERT_EQ(SetGateMode(static_cast<int32_t>(c.gateMode)), RC_SUCCESS);
    } else {
      ASSERT_EQ(SetDDGLiteControlByte(kChannelA, c.channelA), RC_SUCCESS);
    }
    // SetGateMode also writes the gate controller's register 199 at the same device, so the list
    // is narrowed to registers 169 and 170. The test for an empty record guards the look at its
    // first byte.
    std::vector<Write> control;
    for (Write &w : WritesSince(0))
      if (w.device == testing::kFpga && !w.bytes.empty() && (w.bytes[0] == 169 || w.bytes[0] == 170))
        control.push_back(w);
    std::vector<Write> expected;
    for (const auto &bytes : c.writes) expected.push_back(F(bytes));
    EXPECT_EQ(control, expected);
    // No row expects -1 or 0xEE, so a getter that answered success without filling in its result
    // would be caught.
    int32_t gateMode = -1;
    uint8_t channelA = 0xEE, global = 0xEE;
    ASSERT_EQ(GetGateMode(&gateMode), RC_SUCCESS);
    ASSERT_EQ(GetDDGLiteControlByte(kChannelA, &channelA), RC_SUCCESS);
    ASSERT_EQ(GetDDGLiteGlobalControlByte(&global), RC_SUCCESS);
    EXPECT_EQ(gateMode, static_cast<int32_t>(c.gateModeAfter));
    EXPECT_EQ(channelA, c.channelAAfter);
    EXPECT_EQ(global, c.globalAfter);
    // Checked only where the channel byte moved the mode by itself: there the new mode must have
    // reached the head as well as the state that GetGateMode reads.
    if (!c.gateModeChanged && c.gateModeAfter != c.gateMode) {
      // The DDG Lite head's gate controller is register 199 of the FPGA: code 3 is mode 4, 2 mode 5.
      EXPECT_EQ(SimControl::Get().reg(0, testing::kFpga, 199), c.gateModeAfter == 4 ? 3 : 2)
          << "the head took the new mode";
    }
  }
}

// This controller gets one write to each of registers 2 to 7 on every call, without comparing with
// the last mode. Mode 6 is answered with RC_P1_INVALID but is still written, as mode 4, so an
// error answer does not mean that the head was left alone.
TEST(MicroUsbGateMode, TheDefaultControllerTakesAllSixBytesOfEveryMode) {
  LiteHead head("");
  for (uint32_t mode = 0; mode <= 6; ++mode) {
    SCOPED_TRACE(mode);
    const size_t first = TraceCount();
    EXPECT_EQ(head.micro().SetUSBGateMode(mode), mode > 5 ? RC_P1_INVALID : RC_SUCCESS);
    const std::vector<Write> writes = WritesSince(first);
    // An ASSERT, because the loop below indexes six records and would read past the end of a
    // shorter list.
    ASSERT_EQ(writes.size(), 6u) << "every register, changed or not";
    for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(writes[i].bytes[0], 2 + i);
    EXPECT_EQ(head.Get("GateMode"), mode > 5 ? 4 : static_cast<int64_t>(mode)) << "a mode above 5 falls back to 4";
  }
}

// The gate controllers of heads brought up through the C interface: ProductID 17's register 199 at
// 65 (where its FPGA set-up puts the gate controller), the DDG Lite's at 112, ProductID 15's own.
enum class GateHead { kProduct17, kDdgLite, kProduct15 };

// The caller owns the head and has to keep it alive while it uses the controller found through the
// camera table.
std::unique_ptr<testing::HostUsbHead> BringUp(GateHead kind) {
  if (kind == GateHead::kProduct17) return std::make_unique<testing::HostUsbHead>(testing::HostUsbHeadOptions{17});
  return std::make_unique<test::IntensifiedUsbHead>(kind == GateHead::kDdgLite ? test::HeadKind::kDdgLite
                                                                                : test::HeadKind::kProduct15);
}

// Register 199 takes codes 8, 9, 6, 4, 3 and 2 for modes 0 to 5, and a code equal to the last one
// is not sent again. Mode 6 writes 3, the code of mode 4, so a following mode 4 succeeds without a
// write. ProductID 15 takes a pair of writes, register 1 and then register 3; modes 1, 1, 3 give
// two pairs, since the repeat adds none.
TEST(MicroUsbGateMode, TheCodeControllersWriteOnlyANewCode) {
  struct Case {
    const char *name;
    GateHead head;
    uint8_t address;
    uint8_t insertion, gating;
    std::vector<uint32_t> modes;
    std::vector<Write> writes;
    std::vector<uint32_t> results;
  } cases[] = {
      {"register 199 at 65, mode 3 twice", GateHead::kProduct17, 65, 0, 0, {3, 3}, {{65, {199, 4}}},
       {RC_SUCCESS, RC_SUCCESS}},
      {"register 199 at 112, every mode", GateHead::kDdgLite, 112, 0, 0, {0, 1, 2, 3, 4, 5},
       {F({199, 8}), F({199, 9}), F({199, 6}), F({199, 4}), F({199, 3}), F({199, 2})},
       std::vector<uint32_t>(6, RC_SUCCESS)},
      {"register 199, a mode above 5 writes 3", GateHead::kProduct17, 65, 0, 0, {6, 4}, {{65, {199, 3}}},
       {RC_P1_INVALID, RC_SUCCESS}},
      {"ProductID 15, settings 0, mode 0", GateHead::kProduct15, 65, 0, 0, {0}, {{65, {1, 4}}, {65, {3, 0}}},
       {RC_SUCCESS}},
      {"ProductID 15 sums in 8 bits", GateHead::kProduct15, 65, 200, 60, {1, 1, 3},
       {{65, {1, 7}}, {65, {3, 0}}, {65, {1, 0}}, {65, {3, 0}}}, {RC_SUCCESS, RC_SUCCESS, RC_SUCCESS}},
      {"ProductID 15, mode 7", GateHead::kProduct15, 65, 0, 0, {7}, {{65, {1, 15}}, {65, {3, 0}}}, {RC_P1_INVALID}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::HostUsbHead> head = BringUp(c.head);
    ASSERT_EQ(head->result(), RC_SUCCESS) << head->log();
    Micro &m = *CameraTable().Controllers[CurrentCamera()];
    // The writes are filtered by this address below, so a wrong one has to stop the test here
    // instead of showing up as an empty list.
    ASSERT_EQ(m.gateControlAddress, c.address);
    // Both settings are made before the trace is cleared, so any write they cause is not counted
    // among those of the gate modes.
    m.SetInsertionDelay(c.insertion);
    m.SetMCPGating(c.gating);
    SimControl::Get().clearTrace(0);
    std::vector<uint32_t> results;
    for (uint32_t mode : c.modes) results.push_back(m.SetUSBGateMode(mode));
    EXPECT_EQ(results, c.results);
    std::vector<Write> gate;
    for (const Write &w : WritesSince(0))
      if (w.device == c.address) gate.push_back(w);
    EXPECT_EQ(gate, c.writes);
  }
}

// A refused write leaves the last code at -1, which matches no real code, so the next call with
// the same mode is sent and not skipped as a repeat. Had the code 6 of mode 2 been remembered
// despite the refusal, the head would never receive it from the second call.
TEST(MicroUsbGateMode, ACodeTheDeviceRefusedIsWrittenAgain) {
  testing::HostUsbHead head(testing::HostUsbHeadOptions{17});
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  Micro &m = *CameraTable().Controllers[CurrentCamera()];
  ASSERT_EQ(m.gateControlAddress, 65);
  SimControl::Get().set(0, "NakDevice", 65);
  m.SetUSBGateMode(2);
  SimControl::Get().set(0, "NakDevice", -1);
  EXPECT_EQ(m.LastGateCode(), -1);
  const size_t first = TraceCount();
  m.SetUSBGateMode(2);
  EXPECT_EQ(WritesSince(first), (std::vector<Write>{{65, {199, 6}}}));
  EXPECT_EQ(m.LastGateCode(), 6);
  EXPECT_EQ(SimControl::Get().reg(0, 65, 199), 6);
}

TEST(MicroUsbGateMode, ACameraWithoutTheUsbLibraryAnswers20003) {
  PciController pci;
  // Mode 1 is valid, so the answer comes from the missing USB library and not from the argument;
  // the card's own channel must stay unused too.
  EXPECT_EQ(pci.micro.SetUSBGateMode(1), RC_DEVICE_NOT_OPEN);
  EXPECT_TRUE(pci.card->sent.empty());
}

// A device thread sets the gate mode (the abort paths) while a host thread changes the gate
// settings and the shutter: the shadows, the last code and the addresses stay consistent (the
// thread sanitizer sees any access outside the gate lock).
TEST(MicroUsbGateMode, DeviceThreadsAndHostThreadsShareTheGateState) {
  // From the start of the device thread to its join only EXPECT is used: an ASSERT would return
  // early, and destroying a std::thread that is still joinable ends the process.
  test::IntensifiedUsbHead head(test::HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  Micro &m = head.controller();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> deviceCalls{0};
  std::thread device([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      m.SetUSBGateMode(i % 6);
      m.DriveShutter(i % 2);
      ++deviceCalls;
    }
  });
  // Runs on until both threads have done at least 200 rounds, so the two overlap even when the
  // device thread is slow to start.
  for (int i = 0; i < 200 || deviceCalls.load() < 200; ++i) {
    m.SetMCPGating(static_cast<uint32_t>(i % 2));
    m.SetInsertionDelay(static_cast<uint32_t>(i % 3));
    EXPECT_EQ(SetShutter(1, i % 6, 0, 0), RC_SUCCESS) << i % 6;
    // Sets the gate and MCP addresses again while the device thread is using them; the values are
    // the same each time, so 112 is still expected at the end.
    m.SetupDDGLiteDefaults(head.state());
  }
  // The flag has to be set before the join, since the device thread leaves its loop only when it
  // sees it.
  done = true;
  device.join();
  EXPECT_EQ(m.gateControlAddress, 112);
  // The threads may have left any mode behind, perhaps 3 itself. Going to mode 0 first (code 8)
  // makes mode 3 (code 4) a new code, so the last call must write and the register can be compared
  // with LastGateCode.
  m.SetUSBGateMode(0);
  m.SetUSBGateMode(3);
  EXPECT_EQ(m.LastGateCode(), 4);
  EXPECT_EQ(SimControl::Get().reg(0, testing::kFpga, 199), 4);
}

}  // namespace
}  // namespace qpcam
