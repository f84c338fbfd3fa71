// The host-event, temperature, shutter, fan and I/O exports through the C interface on simulated
// USB heads that a non-demo Initialize set up: what each call answers, what it stores and what
// the head received (vendor requests, FPGA register writes, and the writes of the fan controller,
// DAC and port expanders), over ProductIDs 5, 14 and 17.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/simulated_em_head.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "transport/driver_event_record.h"

namespace qpcam {
namespace {

using test::EmHeadExtras;
using test::EmHeadOptions;
using test::SimulatedEmHead;
using Bytes = std::vector<uint8_t>;
using Writes = std::vector<Bytes>;

constexpr uint8_t kFpga = 112;

// Owns one event descriptor and closes it when the test ends. The tests declare it ahead of the
// simulated head, so the head is destroyed first and the descriptor stays open as long as the
// library may hold the handle.
class HostEvent {
 public:
  HostEvent() : fd_(eventfd(0, EFD_NONBLOCK)) {}
  ~HostEvent() { close(fd_); }
  // The descriptor's number itself becomes the pointer value, widened through intptr_t first. It
  // points at no memory: the tests just compare it with what the library stored.
  void *handle() const { return reinterpret_cast<void *>(static_cast<intptr_t>(fd_)); }

 private:
  int fd_;
};

EmHeadOptions Head(uint32_t productId, std::map<std::string, std::string> keys = {}) {
  // emplace adds the key just when it is absent, so a test that passes its own "Fortify" value
  // keeps it.
  keys.emplace("Fortify", "1");
  return EmHeadOptions{productId, keys, "SIMhead", ""};
}

testing::SimControl &Sim() { return testing::SimControl::Get(); }
// Unlike the FPGA log that TakeWrites empties, this list keeps growing while the head lives. A
// test that wants one call's writes must remember the length before it or look at the last entry.
Writes DeviceWrites(uint8_t device) { return Sim().DeviceWrites(0, device); }
// The vendor requests 198 (the status-event switches among them) with their values, in order.
std::vector<uint16_t> StatusSwitches() {
  std::vector<uint16_t> values;
  // The whole trace is scanned, not just what came since an earlier look. Called straight after a
  // head is constructed, it therefore yields what Initialize sent.
  for (const QpSimTrace &t : Sim().Trace())
    if (t.request == 198 && (t.value == 161 || t.value == 162 || t.value == 177 || t.value == 178)) values.push_back(t.value);
  return values;
}
// The FPGA's writes of registers 41 and 42 since the log was cleared.
Writes FanRegisterWrites() {
  Writes out;
  // TakeWrites drains the log, so the writes of other registers are dropped here too and a second
  // call starts from nothing.
  for (const Bytes &w : SimulatedEmHead::TakeWrites())
    if (w.size() == 2 && (w[0] == 41 || w[0] == 42)) out.push_back(w);
  return out;
}

// One call, its code, and what the head and the state show afterwards.
struct Row {
  const char *name;
  // A std::function, so that a row can capture the test's locals and prepare the simulator inside
  // the call itself.
  std::function<uint32_t()> call;
  uint32_t code;
  // Left null where the code is the whole answer. Otherwise it runs straight after the call,
  // before the next row can change the state.
  std::function<void(SimulatedEmHead &)> check = nullptr;
};

// Runs the rows in table order on one head without resetting anything between them, so a row may
// build on what an earlier one stored. Moving or removing a row can change what later ones see.
void RunRows(SimulatedEmHead &head, const std::vector<Row> &rows) {
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // An expectation rather than an assertion: after a wrong code the row's check and the
    // remaining rows still run, and the trace names the row that failed.
    EXPECT_EQ(r.call(), r.code);
    if (r.check) r.check(head);
  }
}

// Stores one handle through the event setters on three camera types and reads it back from the
// driver's event record. Where a setter is refused and the row has a check, the record must still
// hold null.
TEST(HostEventExports, SettersStoreThroughTheDeviceByCameraType) {
  HostEvent event;
  void *h = event.handle();
  struct Case {
    uint32_t productId;
    // The answers that differ by type: SetAcqStatusEvent, then SetCameraStatusEnable with 1 and
    // with 2. The other rows answer alike on all three heads.
    uint32_t acqStatus, statusEnable1, statusEnable2;
    std::vector<uint16_t> initSwitches;  // what Initialize's SetCameraStatusEnable sent
  };
  // The switches go with the answers: 161 replaces 162 where SetCameraStatusEnable(1) is accepted,
  // and 177 replaces 178 where 2 is accepted. ProductID 14 accepts 1 but not 2, hence 161 and 178.
  const Case cases[] = {
      {5, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, {162, 178}},
      {14, RC_SUCCESS, RC_SUCCESS, RC_NOT_SUPPORTED, {161, 178}},
      {17, RC_SUCCESS, RC_SUCCESS, RC_SUCCESS, {161, 177}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("ProductID " + std::to_string(c.productId));
    SimulatedEmHead head(Head(c.productId));
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // Read before the rows, because the last three call SetCameraStatusEnable themselves and the
    // trace would no longer show Initialize alone.
    EXPECT_EQ(StatusSwitches(), c.initSwitches);
    // The camera's slot in the tables; the event record and the table's own copy of the driver
    // event are both looked up by it.
    const uint32_t index = CurrentCamera();
    TDriverEventRecord &record = DriverEventRecord(index);
    RunRows(head, {
        {"driver event", [&] { return SetDriverEvent(h); }, RC_SUCCESS,
         [&](SimulatedEmHead &) {
           EXPECT_EQ(record.driverEvent.load(), h);
           EXPECT_EQ(CameraTable().HostDriverEvents[index].load(), h);
         }},
        {"ESD event", [&] { return SetESDEvent(h); }, RC_SUCCESS,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.esdEvent.load(), h); }},
        {"over-temperature event without the alarm", [&] { return SetOverTempEvent(h); }, RC_NOT_AVAILABLE,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.overTempEvent.load(), nullptr); }},
        {"acquisition status event", [&] { return SetAcqStatusEvent(h); }, c.acqStatus,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.acqStatusEvent.load(), c.acqStatus == RC_SUCCESS ? h : nullptr); }},
        {"saturation event", [&] { return SetSaturationEvent(h); }, RC_SUCCESS,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.saturationEvent.load(), h); }},
        {"phosphor event of a head that is not intensified", [&] { return SetPhosphorEvent(h); }, RC_NOT_AVAILABLE},
        {"TEC event", [&] { return SetTECEvent(h); }, RC_NOT_AVAILABLE},
        {"front-end event", [&] { return SetFrontEndEvent(h); }, RC_NOT_AVAILABLE},
        {"temperature event", [&] { return SetTemperatureEvent(h); }, RC_NOT_AVAILABLE},
        {"user event (kept by PCI drivers only)", [&] { return SetUserEvent(h); }, RC_SUCCESS},
        {"window", [&] { return SetMessageWindow(h); }, RC_SUCCESS,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.MessageWindow.load(), h); }},
        {"null window", [&] { return SetMessageWindow(nullptr); }, RC_SUCCESS,
         [&](SimulatedEmHead &) { EXPECT_EQ(record.MessageWindow.load(), nullptr); }},
        {"status enable 0", [&] { return SetCameraStatusEnable(0); }, RC_SUCCESS},
        {"status enable 1", [&] { return SetCameraStatusEnable(1); }, c.statusEnable1},
        {"status enable 2", [&] { return SetCameraStatusEnable(2); }, c.statusEnable2},
    });
    // Judged after the last row, the enable with 2. ProductID 17 accepts it and shows 1; ProductID
    // 14 accepted 1 just before but refuses 2, and the flag is 0 there as on ProductID 5.
    EXPECT_EQ(record.statusEnable1.load(), c.statusEnable2 == RC_SUCCESS ? 1u : 0u);
  }
}

TEST(HostEventExports, CameraEventQueriesFollowTheHead) {
  {
    // The braces end this head's life before the second one is set up, so the two do not overlap.
    SimulatedEmHead head(Head(5));
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // Starting values that no expected answer uses: the 7 must turn into 0, while 11 and 12 must
    // survive the refused count query.
    uint32_t status = 7, sox = 11, eox = 12;
    EXPECT_EQ(GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(GetCameraEventCount(&sox, &eox), RC_NOT_INITIALIZED) << "a head without counters";
    EXPECT_EQ(sox, 11u);
    EXPECT_EQ(eox, 12u);
    EXPECT_EQ(GetESDEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(GetCameraEventStatus(nullptr), RC_P1_INVALID);
    // This head has no counters, yet a null pointer is answered with the parameter's own code: the
    // pointers are checked before the counters.
    EXPECT_EQ(GetCameraEventCount(&sox, nullptr), RC_P2_INVALID);
    EXPECT_EQ(GetCameraEventCount(nullptr, &eox), RC_P1_INVALID);
  }
  SimulatedEmHead head(Head(14));
  ASSERT_EQ(head.result(), RC_SUCCESS);
  uint32_t status = 7;
  EXPECT_EQ(GetCameraEventStatus(&status), RC_NOT_INITIALIZED) << "before the head's first event";
  // Events the head raises while no acquisition runs are reported too, each in its own code.
  const struct {
    // The byte the simulated head raises and the status the host then reads; the two are not the
    // same number, as 3 reads as 2 and 2 as 0. The order matters: each expected status differs
    // from the one before, so a leftover value cannot satisfy the wait.
    int64_t byte;
    uint32_t status;
  } events[] = {{1, 1}, {3, 2}, {2, 0}};
  for (const auto &e : events) {
    SCOPED_TRACE("event byte " + std::to_string(e.byte));
    SimulatedEmHead::Set("CameraEvent", e.byte);
    uint32_t code = 0;
    // The event reaches the library asynchronously, so the status is polled every 5 ms, up to 1000
    // times or about 5 seconds. Both the code and the value must fit, since the query may still
    // answer for the previous event. After a timeout the checks below report the last answer.
    for (int waited = 0; waited < 5000; waited += 5) {
      if ((code = GetCameraEventStatus(&status)) == RC_SUCCESS && status == e.status) break;
      usleep(5000);
    }
    EXPECT_EQ(code, RC_SUCCESS);
    EXPECT_EQ(status, e.status);
  }
  // Four different byte values, so that swapped bytes or swapped counters would show. The raised
  // count comes back through the second pointer and the read count through the first.
  SimulatedEmHead::Set("CameraEventsRaised", 0x0102);
  SimulatedEmHead::Set("CameraEventsRead", 0x0304);
  uint32_t sox = 0, eox = 0;
  EXPECT_EQ(GetCameraEventCount(&sox, &eox), RC_SUCCESS);
  EXPECT_EQ(eox, 0x0102u);
  EXPECT_EQ(sox, 0x0304u);
}

TEST(HostEventExports, TheNextInitializeForgetsTheDriverEvent) {
  HostEvent event;
  SimulatedEmHead head(Head(5));
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // Taken before ShutDown, so that the checks after the second Initialize look at the same slot
  // the event was stored in.
  const uint32_t index = CurrentCamera();
  ASSERT_EQ(SetDriverEvent(event.handle()), RC_SUCCESS);
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  // Initialize is called directly on the same library path; a new fixture object would not show
  // that the same slot was cleared.
  ASSERT_EQ(Initialize(head.library().c_str()), RC_SUCCESS);
  EXPECT_EQ(DriverEventRecord(index).driverEvent.load(), nullptr);
  EXPECT_EQ(CameraTable().HostDriverEvents[index].load(), nullptr) << "the temperature thread's copy goes too";
}

// Checks the bus traffic of SetFanMode as well as its answer. ProductID 5 carries the mode in the
// two FPGA registers, ProductID 17 in the fan controller, and a refused mode must write to
// neither.
TEST(FanExports, FanWritesByProduct) {
  struct Case {
    uint32_t productId;
    int32_t mode;
    uint32_t code;
    Writes registers;  // registers 41 and 42 of the FPGA
    Writes controller;  // the fan controller's writes (device 31) of this call
  };
  // Accepted modes first write 1 to both registers. ProductID 5 then writes the mode's own pair: 1
  // and 1 for mode 0, 1 and 0 for mode 1, 0 and 0 for mode 2. ProductID 17 stops after the first
  // pair and tells its fan controller instead; modes 0 and 1 differ there in the second write, 68
  // against 140, and mode 2 sends just one write.
  const Case cases[] = {
      {5, 0, RC_SUCCESS, {{41, 1}, {42, 1}, {41, 1}, {42, 1}}, {}},
      {5, 1, RC_SUCCESS, {{41, 1}, {42, 1}, {41, 1}, {42, 0}}, {}},
      {5, 2, RC_SUCCESS, {{41, 1}, {42, 1}, {41, 0}, {42, 0}}, {}},
      {17, 0, RC_SUCCESS, {{41, 1}, {42, 1}}, {{2, 0x2A}, {0, 68}}},
      {17, 1, RC_SUCCESS, {{41, 1}, {42, 1}}, {{2, 0x2A}, {0, 140}}},
      {17, 2, RC_SUCCESS, {{41, 1}, {42, 1}}, {{2, 0x1A}}},
      // The low mode is refused before anything is written.
      {14, 1, RC_NOT_SUPPORTED, {}, {}},
      {5, 3, RC_P1_INVALID, {}, {}},
      {5, -1, RC_P1_INVALID, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("ProductID " + std::to_string(c.productId) + " mode " + std::to_string(c.mode));
    SimulatedEmHead head(Head(c.productId));
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // Checked ahead of the test's own SetFanMode, while the device's list still holds nothing but
    // what Initialize wrote.
    if (c.productId == 17) {
      EXPECT_EQ(DeviceWrites(31), (Writes{{2, 0x2A}, {0, 68}})) << "Initialize's SetFanMode(0)";
    }
    // A mode of its own first, to show which mode a refusal keeps.
    const int32_t previous = c.mode == 2 ? 0 : 2;
    ASSERT_EQ(SetFanMode(previous), RC_SUCCESS);
    // The FPGA log is emptied and the device list's length is noted, so that the writes of the
    // preceding mode do not count as this call's.
    SimulatedEmHead::TakeWrites();
    const size_t before = DeviceWrites(31).size();
    EXPECT_EQ(SetFanMode(c.mode), c.code);
    EXPECT_EQ(FanRegisterWrites(), c.registers);
    const Writes all = DeviceWrites(31);
    // Just the tail added since the noted length; for a refused mode it must be empty.
    EXPECT_EQ(Writes(all.begin() + static_cast<long>(before), all.end()), c.controller);
    // For example, mode 3 on ProductID 5 is refused after mode 2 was set, so 2 must remain. An
    // accepted mode 2 follows mode 0 and must replace it.
    EXPECT_EQ(head.state().FanMode, static_cast<uint32_t>(c.code == RC_SUCCESS ? c.mode : previous));
  }
}

TEST(FanExports, TheFirstFailedWriteAnswersAndKeepsTheMode) {
  // Failing each register in turn shows that an error on either one reaches the caller, not just
  // that of the first or the last write.
  for (int failing : {41, 42}) {
    SCOPED_TRACE("register " + std::to_string(failing));
    SimulatedEmHead head(Head(5));
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // Mode 0 is stored first so that a mode 2 kept by mistake after the failed write would be
    // visible.
    ASSERT_EQ(SetFanMode(0), RC_SUCCESS);
    SimulatedEmHead::Set("FailRegister", failing);
    EXPECT_EQ(SetFanMode(2), RC_I2C_TRANSFER_ERROR);
    EXPECT_EQ(head.state().FanMode, 0u);
    // With the failure lifted the same call goes through, so the earlier error leaves nothing
    // behind that blocks a later mode change.
    SimulatedEmHead::Set("FailRegister", -1);
    EXPECT_EQ(SetFanMode(2), RC_SUCCESS);
    EXPECT_EQ(head.state().FanMode, 2u);
  }
  SimulatedEmHead noFan(Head(5, {{"InternalFan", "0"}}));
  ASSERT_EQ(noFan.result(), RC_SUCCESS);
  EXPECT_EQ(SetFanMode(0), RC_NOT_SUPPORTED);
}

// One head takes the calls in a fixed order, since several rows depend on what the row before
// stored. Refusals are expected to name the offending parameter, and the writes of register 54
// show when the head is told at all.
TEST(ShutterExports, ChecksStoresAndTheHeadsShutterByte) {
  SimulatedEmHead head(Head(17, {{"InternalShutter", "1"}}));
  ASSERT_EQ(head.result(), RC_SUCCESS);
  TCameraState &s = head.state();
  // Drains the log on each use, so the result covers what was written since the previous use or
  // the last TakeWrites.
  const auto shutterWrites = [] {
    Writes out;
    for (const Bytes &w : SimulatedEmHead::TakeWrites())
      if (w.size() == 2 && w[0] == 54) out.push_back(w);
    return out;
  };
  // Drops Initialize's writes. The next look at register 54 is in the row "first", so its count of
  // one also shows that the refused calls before it sent nothing there.
  SimulatedEmHead::TakeWrites();
  int32_t closing = 0, opening = 0;
  RunRows(head, {
      {"minimum times of ProductID 17", [&] { return GetShutterMinTimes(&closing, &opening); }, RC_SUCCESS,
       [&](SimulatedEmHead &) {
         // The limit behind the auto rows further down: a time of 30 passes it, a time of 0 does
         // not. The fully open mode accepts 0 for both times.
         EXPECT_EQ(closing, 27);
         EXPECT_EQ(opening, 27);
       }},
      {"minimum times without the second pointer", [&] { return GetShutterMinTimes(&closing, nullptr); }, RC_P2_INVALID},
      {"type 2", [] { return SetShutters(2, 3, 50, 50, 1, 0); }, RC_P1_INVALID,
       [](SimulatedEmHead &h) {
         EXPECT_EQ(h.state().ShutterState[1], 3) << "the header bytes of a refused call stay";
         EXPECT_EQ(h.state().ShutterState[2], 1);
       }},
      {"mode 6", [] { return SetShutters(1, 6, 50, 50, 1, 0); }, RC_P2_INVALID},
      {"external mode 6", [] { return SetShutters(1, 0, 50, 50, 1, 6); }, RC_P5_INVALID},
      {"first", [] { return SetShutters(1, 0, 50, 50, 1, 0); }, RC_SUCCESS,
       [&](SimulatedEmHead &) {
         EXPECT_EQ(s.ShutterType, 1);
         EXPECT_EQ(s.ShutterMode, 0);
         // The argument 50 is stored as 0.05, so the state keeps a thousandth of the number the
         // host passes.
         EXPECT_EQ(s.ShutterClosingTime, 0.05f);
         EXPECT_EQ(shutterWrites().size(), 1u) << "register 54";
       }},
      {"the same again sends nothing", [] { return SetShutters(1, 0, 50, 50, 1, 0); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_TRUE(shutterWrites().empty()); }},
      {"series mode names the header bytes", [] { return SetShutters(0, 3, 50, 50, 0, 3); }, RC_SUCCESS,
       [&](SimulatedEmHead &) {
         EXPECT_EQ(s.ShutterMode, 1) << "mode 3 is stored as code 1";
         EXPECT_EQ(s.ExternalShutterMode, 1);
         EXPECT_EQ(s.ShutterState[1], 3);
         EXPECT_EQ(s.ShutterState[2], 2);
       }},
      {"open needs no closing time", [] { return SetShutter(1, 1, 0, 0); }, RC_SUCCESS},
      {"auto below the minimum closing time", [] { return SetShutter(1, 0, 0, 30); }, RC_P3_INVALID},
      {"auto below the minimum opening time", [] { return SetShutter(1, 0, 30, 0); }, RC_P4_INVALID},
      {"extended, internal mode auto", [] { return SetShutterEx(1, 0, 30, 30, 2); }, RC_SUCCESS,
       [&](SimulatedEmHead &) {
         EXPECT_EQ(s.ShutterMode, 0);
         EXPECT_EQ(s.ExternalShutterMode, 0) << "without a separate output the internal mode drives both";
       }},
      {"port 0", [] { return OutAuxPort(0, 1); }, RC_P1_INVALID},
      {"port 5", [] { return OutAuxPort(5, 1); }, RC_P1_INVALID},
      {"port 1 on USB", [] { return OutAuxPort(1, 1); }, RC_SUCCESS},
      {"input without a pointer", [] { return InAuxPort(1, nullptr); }, RC_P2_INVALID},
      {"input on USB reads 0", [] {
         // Starts at 5 so that the 0 must have been written by the call. The check sits inside the
         // call because this variable ends with it.
         int32_t state = 5;
         const uint32_t code = InAuxPort(1, &state);
         EXPECT_EQ(state, 0);
         return code;
       }, RC_SUCCESS},
      {"FPDP on USB", [] { return SetFPDP(1); }, RC_SUCCESS},
  });
}

// Follows levels, directions and DAC values down to the bytes each device receives. DAC values are
// aligned to the top of 16 bits after an output byte, 0x30 or 0x31: 4095 at 12 bits becomes 0xFFF0
// and goes out as 0xFF, 0xF0; 128 at 8 bits becomes 0x8000 and goes out as 0x80, 0x00.
TEST(IOExports, PortBytesAndDACBytes) {
  {
    SimulatedEmHead other(Head(5));
    ASSERT_EQ(other.result(), RC_SUCCESS);
    // Set to 5 to show that the refused query still writes a count of 0.
    int32_t lines = 5;
    EXPECT_EQ(GetNumberIO(&lines), RC_NOT_SUPPORTED);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(SetDACOutput(1, 16, 0), RC_NOT_AVAILABLE);
  }
  SimulatedEmHead head(Head(14));
  ASSERT_EQ(head.result(), RC_SUCCESS);
  EXPECT_EQ(DeviceWrites(56), (Writes{{0xFF}})) << "Initialize writes the stored port";
  // An empty list gives empty bytes, which fail the comparison instead of reading past the list.
  // As the list is cumulative, a call that sends nothing leaves the previous write as the last.
  const auto last = [](uint8_t device) {
    const Writes w = DeviceWrites(device);
    return w.empty() ? Bytes{} : w.back();
  };
  int32_t value = -1;
  RunRows(head, {
      {"lines", [&] { return GetNumberIO(&value); }, RC_SUCCESS, [&](SimulatedEmHead &) { EXPECT_EQ(value, 8); }},
      {"line 8", [] { return SetIOLevel(8, 1); }, RC_P1_INVALID},
      {"level 2", [] { return SetIOLevel(3, 2); }, RC_P2_INVALID},
      {"line -1", [] { return SetIOLevel(-1, 0); }, RC_P1_INVALID},
      {"an input keeps its 1", [] { return SetIOLevel(2, 0); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(last(56), Bytes{0xFF}); }},
      {"as an output it carries its level", [] { return SetIODirection(2, 0); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(last(56), Bytes{0xFB}); }},
      {"direction read back without the head", [&] {
         const size_t writes = DeviceWrites(56).size();
         const uint32_t code = GetIODirection(2, &value);
         EXPECT_EQ(DeviceWrites(56).size(), writes);
         return code;
       }, RC_SUCCESS, [&](SimulatedEmHead &) { EXPECT_EQ(value, 0); }},
      {"an output line reads its level", [&] { return GetIOLevel(2, &value); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(value, 0); }},
      {"an input line reads the outside", [&] {
         SimulatedEmHead::Set("ExpanderInputs", 0xFD);
         return GetIOLevel(1, &value);
       }, RC_SUCCESS, [&](SimulatedEmHead &) { EXPECT_EQ(value, 0); }},
      {"a failed read leaves the level alone", [&] {
         value = 7;
         // The device stays unresponsive into the next row, whose write has to fail as well; that
         // row's check ends the condition.
         SimulatedEmHead::Set("NakDevice", 56);
         return GetIOLevel(0, &value);
       }, RC_I2C_DEVICE_ERROR, [&](SimulatedEmHead &) { EXPECT_EQ(value, 7); }},
      {"a refused write keeps the value", [] { return SetIOLevel(2, 1); }, RC_I2C_TRANSFER_ERROR,
       [](SimulatedEmHead &h) {
         // The stored level is 1 although the write failed, so after a transfer error the state
         // can differ from what the expander holds.
         EXPECT_EQ(h.state().IOLevels[2], 1u);
         SimulatedEmHead::Set("NakDevice", -1);
       }},
      {"12 bits", [] { return SetDACOutput(1, 12, 4095); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(last(48), (Bytes{0x30, 0xFF, 0xF0})); }},
      {"16 bits, output 2", [] { return SetDACOutput(2, 16, 0); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(last(48), (Bytes{0x31, 0x00, 0x00})); }},
      {"8 bits", [] { return SetDACOutput(1, 8, 128); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(last(48), (Bytes{0x30, 0x80, 0x00})); }},
      {"odd resolution", [] { return SetDACOutput(1, 15, 0); }, RC_P2_INVALID},
      {"value beyond the resolution", [] { return SetDACOutput(1, 8, 256); }, RC_P3_INVALID},
      {"output 3", [] { return SetDACOutput(3, 8, 0); }, RC_P1_INVALID},
      {"scale 2", [] {
         // Empties the log inside the call, so that the check finds this call's single register
         // write and none from earlier rows.
         SimulatedEmHead::TakeWrites();
         return SetDACOutputScale(2);
       }, RC_SUCCESS, [](SimulatedEmHead &) { EXPECT_EQ(SimulatedEmHead::TakeWrites(), (Writes{{42, 1}})); }},
      {"scale 3", [] { return SetDACOutputScale(3); }, RC_P1_INVALID},
  });
  // ShutDown leaves both outputs at 0 on the first scale.
  SimulatedEmHead::TakeWrites();
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  const Writes dac = DeviceWrites(48);
  // An assertion, because the next line counts back two entries from the end and must not run on a
  // shorter list.
  ASSERT_GE(dac.size(), 2u);
  // ShutDown's last two DAC writes, output 1 before output 2, both with the value 0.
  EXPECT_EQ(dac[dac.size() - 2], (Bytes{0x30, 0, 0}));
  EXPECT_EQ(dac.back(), (Bytes{0x31, 0, 0}));
}

TEST(TemperatureExports, RangeTargetModeAndPrecision) {
  int32_t minimum = 0, maximum = 0, precision = 0;
  {
    // A head without the precision export, ended before the main one is set up.
    SimulatedEmHead other(Head(5));
    ASSERT_EQ(other.result(), RC_SUCCESS);
    EXPECT_EQ(GetTemperaturePrecision(&precision), RC_NOT_SUPPORTED);
  }
  SimulatedEmHead head(Head(17));
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // Parameter 630 of the head's record.
  const uint8_t places = CameraTable().HeadRecords[CurrentCamera()]->Record->TemperatureNumDecimalPoints;
  // The limits are asked of the head instead of written into the test, so the rows below hold for
  // whatever range it reports. Both ends are allowed values; one step beyond either is refused.
  ASSERT_EQ(GetTemperatureRange(&minimum, &maximum), RC_SUCCESS);
  ASSERT_LT(minimum, maximum);
  RunRows(head, {
      {"precision", [&] { return GetTemperaturePrecision(&precision); }, RC_SUCCESS,
       [&](SimulatedEmHead &) { EXPECT_EQ(precision, places); }},
      {"range without its second pointer", [&] { return GetTemperatureRange(&minimum, nullptr); }, RC_P2_INVALID},
      {"the upper end", [&] { return SetTemperature(maximum); }, RC_SUCCESS},
      {"one above", [&] { return SetTemperature(maximum + 1); }, RC_P1_INVALID},
      {"the lower end", [&] { return SetTemperature(minimum); }, RC_SUCCESS,
       [&](SimulatedEmHead &) {
         // On this head the stored set point equals the requested temperature, with no scaling
         // between them.
         EXPECT_EQ(CameraTable().CoolingRecords[CurrentCamera()].SetPointWord, minimum);
       }},
      {"one below", [&] { return SetTemperature(minimum - 1); }, RC_P1_INVALID},
      {"mode 2", [] { return SetCoolerMode(2); }, RC_P1_INVALID},
      {"mode -1", [] { return SetCoolerMode(-1); }, RC_P1_INVALID},
      {"keep the cooler on", [] { return SetCoolerMode(1); }, RC_SUCCESS,
       [](SimulatedEmHead &h) { EXPECT_EQ(h.controller().coolerMode, 1u); }},
  });
}

// ShutDown may switch the cooler off or leave it on. The test runs the cooler, shuts down, and
// reads the outcome twice: from the cooling record's flag and from the message in the log.
TEST(TemperatureExports, CoolerAtShutDownFollowsTheCoolerMode) {
  struct Case {
    const char *name;
    // Given as text. "2" has bit 1 set, which alone acts like mode 1.
    const char *debug;  // the "System" switch "Debug"
    int32_t mode;       // SetCoolerMode's argument, -1: not called
    bool kept;
  };
  // The last case sets both: an explicit mode 0 wins over the Debug bit, so the cooler is switched
  // off.
  const Case cases[] = {
      {"mode 0", "0", 0, false},
      {"mode 1", "0", 1, true},
      {"Debug bit 1 alone", "2", -1, true},
      {"Debug bit 1, then mode 0", "2", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedEmHead head(EmHeadOptions{14, {{"Fortify", "1"}}, "SIMhead", ""},
                         EmHeadExtras{{{"Debug", c.debug}, {"plogSeverity", "5"}}, ""});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // The length of the log so far. Just the text after it is searched later, so messages from the
    // set-up cannot count.
    const size_t logged = blackbox::ReadFile(head.log()).size();
    int32_t minimum = 0, maximum = 0;
    ASSERT_EQ(GetTemperatureRange(&minimum, &maximum), RC_SUCCESS);
    // The middle of the reported range is an allowed set point on any head, whatever its limits
    // are.
    ASSERT_EQ(SetTemperature((minimum + maximum) / 2), RC_SUCCESS);
    ASSERT_EQ(CoolerON(), RC_SUCCESS);
    EXPECT_EQ(CoolerON(), RC_SUCCESS) << "already on";
    // With -1 no mode is set, so ShutDown acts on what Initialize derived from the Debug switch.
    if (c.mode >= 0) {
      ASSERT_EQ(SetCoolerMode(c.mode), RC_SUCCESS);
    }
    const uint32_t index = CurrentCamera();
    ASSERT_EQ(ShutDown(), RC_SUCCESS);
    // Mode 0: ShutDown ran CoolerOFF; mode 1: it left the cooler to the controller's own teardown.
    EXPECT_EQ(CameraTable().CoolingRecords[index].CoolerOn.load(), c.kept ? 1u : 0u);
    const std::string log = blackbox::ReadFile(head.log()).substr(logged);
    // Compared both ways: the message must appear when the cooler is kept and must be missing when
    // it is switched off.
    EXPECT_EQ(log.find("Cooler not switched off!") != std::string::npos, c.kept);
  }
}

// The simulated cooler is already enabled when Initialize runs, and the test does not call
// CoolerON. The export and the cooling record must both report it as on, so the state has to come
// from the head.
TEST(TemperatureExports, InitializeAdoptsARunningCooler) {
  SimulatedEmHead head(EmHeadOptions{14, {{"Fortify", "1"}}, "SIMhead", "CoolerEnabled = 1\n"});
  ASSERT_EQ(head.result(), RC_SUCCESS);
  int32_t on = 0;
  EXPECT_EQ(IsCoolerOn(&on), RC_SUCCESS);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(CameraTable().CoolingRecords[CurrentCamera()].CoolerOn.load(), 1u);
}

// Asks the simulated head, not the library, so a check through it shows what the hardware side
// received after conversion.
int64_t SimGet(const char *key) { return testing::SimControl::Get().get(0, key); }

// The 16-bit cooler of ProductID 26 and the independent temperature device (circuit version 1)
// through the cooler exports, each converting through the lines of the head's record: the reading,
// a set point below zero, the cooler running at it, and the switch-off; a head whose record lacks
// its line refuses the cooler instead of reporting success.
TEST(TemperatureExports, CoolerLinesOfTheHead) {
  // The head's lines as its record gives them, the same as its hardware's (the simulator's defaults).
  const std::string line = "[General16]\nTempDACGetM=0.01\nTempDACGetC=-100\nTempDACSetM=0.01\nTempDACSetC=-100\n";
  struct Case {
    const char *name;
    uint32_t productId;
    // Two separate inputs: these sections become part of the head's record, which the library
    // converts by, while simKeys sets how the simulated hardware behaves. They have to agree for a
    // set point to arrive unchanged.
    std::string headSections;
    std::string simKeys;
    uint32_t coolerOn;  // CoolerON's answer for a set point of -20
  };
  const Case cases[] = {
      {"ProductID 26 with its line", 26, line, "", RC_SUCCESS},
      {"ProductID 26 without a line", 26, "", "", RC_I2C_TRANSFER_ERROR},
      // Its sensor and set point count from -100 degrees, as its record says.
      {"independent temperature device", 21,
       "[General16]\nTemperatureCircuitVersion=1\nTempDACGetM=1\nTempDACGetC=-100\nTempDACSetM=1\nTempDACSetC=-100\n",
       "TemperatureCircuit = 1\nCircuitGetC = -100\nCircuitSetC = -100\n", RC_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedEmHead head(EmHeadOptions{c.productId, {{"Fortify", "1"}}, "SIMhead", c.simKeys},
                         EmHeadExtras{{}, c.headSections});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    float reading = 0.0f;
    int32_t minimum = 0, maximum = 0, on = -1;
    ASSERT_EQ(GetTemperatureRange(&minimum, &maximum), RC_SUCCESS);
    // Makes sure -20 is inside the range, so that a later refusal comes from the missing line and
    // not from the range check.
    ASSERT_LE(minimum, -20);
    ASSERT_GE(maximum, -20);
    // Without a line the record cannot turn the reading into degrees, so a value is expected just
    // of the heads whose cooler can be switched on.
    if (c.coolerOn == RC_SUCCESS) {
      GetTemperatureF(&reading);
      EXPECT_NEAR(reading, 20.0f, 1.0f) << "the sensor starts at the ambient temperature";
    }
    // For the head without a line, SetTemperature still succeeds and the refusal first shows at
    // CoolerON. The last two rows prove that the refusal leaves the cooler reported as off and
    // that CoolerOFF is still accepted.
    RunRows(head, {
        {"a set point below zero", [] { return SetTemperature(-20); }, RC_SUCCESS},
        {"the cooler on", [] { return CoolerON(); }, c.coolerOn,
         [&](SimulatedEmHead &) {
           // After the refusal there is no set point or running cooler to compare, so the row ends
           // with its code.
           if (c.coolerOn != RC_SUCCESS) return;
           // The simulator counts in thousandths of a degree: -20 arrives as -20000 just if the
           // library's line and the hardware's match.
           EXPECT_EQ(SimGet("SetPointMilliC"), -20000);
           EXPECT_EQ(SimGet("CoolerRunning"), 1);
         }},
        {"the cooler's state", [&] { return IsCoolerOn(&on); }, RC_SUCCESS,
         [&](SimulatedEmHead &) { EXPECT_EQ(on, c.coolerOn == RC_SUCCESS ? 1 : 0); }},
        {"the cooler off", [] { return CoolerOFF(); }, RC_SUCCESS,
         [&](SimulatedEmHead &) {
           EXPECT_EQ(SimGet("CoolerRunning"), 0);
           // With the line of 0.01 per count from -100, all ones would mean 65535 * 0.01 - 100,
           // about 555 degrees, far above the 20000 thousandths allowed here.
           EXPECT_LE(SimGet("SetPointMilliC"), 20000) << "parked at the controller's upper limit, not at all ones";
         }},
    });
  }
}

}  // namespace
}  // namespace qpcam
