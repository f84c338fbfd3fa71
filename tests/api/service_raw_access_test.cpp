// The raw device access service exports through the C interface on simulated heads initialised as
// shipped: each call's code and what the head's devices received.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/simulated_em_head.h"
#include "sim/sim_control.h"
#include "api/simulated_pci_camera.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;
using test::SimulatedPciCamera;
using Bytes = std::vector<uint8_t>;

// The FPGA writes since the last call that reach the Camera Link registers.
std::vector<Bytes> CameraLinkWrites() {
  std::vector<Bytes> link;
  for (const Bytes &w : SimulatedEmHead::TakeWrites())
    if (w[0] >= 188 && w[0] <= 192) link.push_back(w);
  return link;
}

// One head serves the whole table, so register contents carry over from row to row, and the checks
// after the loop rely on that.
TEST(CameraLinkSettings, TheArgumentsAreCheckedInOrderAndTheRegistersWrittenInOrder) {
  struct Case {
    const char *name;
    uint32_t mode, setting;
    int32_t count;
    int32_t failRegister;  // an FPGA register whose writes fail (-1: none)
    uint32_t result;
    std::vector<Bytes> writes;
  };
  // The count goes out less one, low byte first: 4096 becomes 4095, or 0x0FFF, sent as 255 and 15.
  // A count of 0 wraps to 0xFFFF, while 1 is sent as two zero bytes. Rows with two bad arguments
  // pin which one is reported.
  const Case cases[] = {
      {"the largest of each", 3, 255, 4096, -1, RC_SUCCESS, {{188, 3}, {189, 255}, {191, 255, 15}}},
      {"a count of 0 sends 0xFFFF", 0, 0, 0, -1, RC_SUCCESS, {{188, 0}, {189, 0}, {191, 255, 255}}},
      {"one pixel", 1, 16, 1, -1, RC_SUCCESS, {{188, 1}, {189, 16}, {191, 0, 0}}},
      {"mode 4", 4, 0, 1, -1, RC_P1_INVALID, {}},
      {"mode before setting", 4, 256, 1, -1, RC_P1_INVALID, {}},
      {"setting 256", 0, 256, 1, -1, RC_P2_INVALID, {}},
      {"a negative count", 0, 0, -1, -1, RC_P3_INVALID, {}},
      {"count 4097", 0, 0, 4097, -1, RC_P3_INVALID, {}},
      {"the mode's write fails: nothing after it", 2, 7, 100, 188, RC_I2C_TRANSFER_ERROR, {}},
      {"the setting's write fails: the mode stays written", 2, 7, 100, 189, RC_I2C_TRANSFER_ERROR, {{188, 2}}},
      {"the count's write fails", 2, 7, 100, 191, RC_I2C_TRANSFER_ERROR, {{188, 2}, {189, 7}}},
  };
  SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops writes from initialisation or the previous row, so the comparison below sees this call
    // alone.
    CameraLinkWrites();
    SimulatedEmHead::Set("FailRegister", c.failRegister);
    EXPECT_EQ(kvsys_SetCameraLinkSettings(c.mode, c.setting, c.count), c.result);
    // Cleared straight after the call, so the failure does not reach the next row. A write that
    // failed is absent from the record, which is why the failing rows list only the registers
    // before it.
    SimulatedEmHead::Set("FailRegister", -1);
    EXPECT_EQ(CameraLinkWrites(), c.writes);
  }
  // The interface holds what the last complete call sent; the failed ones left their first writes.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkMode"), 2);
  // Both 2 and 7 come from the last row, whose first two writes went through before register 191
  // failed.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkSetting"), 7);
  // The three failing rows did not get a count through, so this is still the one from the "one
  // pixel" row, whose two zero bytes stand for 1.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CameraLinkCount"), 1);
}

TEST(CameraLinkSettings, OnlyAnIdleCameraOfTypeSeventeenTakesThem) {
  // Must come before any head is built: without a camera even valid arguments are answered with
  // RC_NOT_INITIALIZED.
  EXPECT_EQ(kvsys_SetCameraLinkSettings(0, 0, 1), RC_NOT_INITIALIZED);
  for (uint32_t product : {5u, 18u, 26u}) {
    SCOPED_TRACE(product);
    SimulatedEmHead head(EmHeadOptions{product, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    CameraLinkWrites();
    const bool type17 = product == 18;
    // Mode 9 is out of range, yet the products that refuse the call answer RC_NOT_SUPPORTED, so
    // support is decided before the arguments are looked at.
    EXPECT_EQ(kvsys_SetCameraLinkSettings(9, 0, 1), type17 ? RC_P1_INVALID : RC_NOT_SUPPORTED);
    EXPECT_EQ(kvsys_SetCameraLinkSettings(1, 2, 3), type17 ? RC_SUCCESS : RC_NOT_SUPPORTED);
    // Covers both calls above: the refused mode 9 must add nothing, and the count of 3 goes out as
    // 2 and 0.
    const std::vector<Bytes> expected = type17 ? std::vector<Bytes>{{188, 1}, {189, 2}, {191, 2, 0}} : std::vector<Bytes>{};
    EXPECT_EQ(CameraLinkWrites(), expected);
  }
}


enum class Transport { kUsb, kPci };

// One call on either transport: its code there, and what the card or head shows afterwards.
struct RawRow {
  const char *name;
  std::function<uint32_t()> call;
  uint32_t usb, pci;
  // May be left out, in which case only the returned code is compared.
  std::function<void(Transport)> check = nullptr;
};

// Rows run strictly in the order given and share the caller's variables, so a row that reads back
// depends on the row that wrote before it.
void RunRows(Transport t, const std::vector<RawRow> &rows) {
  for (const RawRow &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(), t == Transport::kUsb ? r.usb : r.pci);
    if (r.check) r.check(t);
  }
}

// The same rows run on both transports. The port and memory calls succeed on either, but only PCI
// keeps the value: the USB reads give 0.
TEST(RawDeviceAccess, PortsMemoryAndTheI2CBusOnBothTransports) {
  for (Transport t : {Transport::kUsb, Transport::kPci}) {
    SCOPED_TRACE(t == Transport::kUsb ? "USB" : "PCI");
    // Only one of the two is filled in each pass, and both are declared outside the branch so that
    // the chosen camera lives until the rows have run.
    std::optional<SimulatedEmHead> usb;
    std::optional<SimulatedPciCamera> pci;
    if (t == Transport::kUsb) {
      usb.emplace(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
      ASSERT_EQ(usb->result(), RC_SUCCESS) << blackbox::ReadFile(usb->log());
    } else {
      pci.emplace();
      ASSERT_EQ(pci->result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
    }
    const bool onPci = t == Transport::kPci;
    // The 7s here and below differ from the values the rows expect, so a read that reports success
    // without storing anything is caught.
    uint16_t word = 7;
    uint8_t byte = 7;
    // The first status row expects 1 although the only call before it was refused, so the external
    // bus is already selected once the camera is initialised.
    uint32_t flag = 7;
    // The first byte selects the register where the burst starts, 150, and the other two are data
    // for it and the next one.
    uint8_t block[3] = {150, 0x12, 0x34};
    // Two bytes only, as the burst above is three. The rows asking for 65,536 bytes pass these
    // same small arrays, so the length has to be refused before a buffer is touched.
    uint8_t back[2] = {};
    // The key is built with the port in decimal, so 0x300 is looked up as "IoPort768".
    auto ioPort = [](int port) { return SimulatedPciCamera::Get(("IoPort" + std::to_string(port)).c_str()); };
    // The lambdas capture the locals above by reference, so the rows must run before this pass
    // ends, and moving or removing one can change what a later row reads.
    const std::vector<RawRow> rows = {
        {"a word out", [] { return kvsys_Outport(0x300, 0xBEEF); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) {
           // There is no port value to look up on the USB head, so there only the code is checked
           // here, and the next row covers the read.
           if (onPci) { EXPECT_EQ(ioPort(0x300), 0xBEEF); }
         }},
        {"and back", [&] { return kvsys_Inport(0x300, &word); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) { EXPECT_EQ(word, onPci ? 0xBEEF : 0); }},
        {"a word read into nothing", [] { return kvsys_Inport(0x300, nullptr); }, RC_P2_INVALID, RC_P2_INVALID},
        {"a byte out", [] { return kvsys_Outportb(0x301, 0xAB); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) {
           if (onPci) { EXPECT_EQ(ioPort(0x301), 0xAB); }
         }},
        {"and back", [&] { return kvsys_Inportb(0x301, &byte); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) { EXPECT_EQ(byte, onPci ? 0xAB : 0); }},
        {"a byte read into nothing", [] { return kvsys_Inportb(0x301, nullptr); }, RC_P2_INVALID, RC_P2_INVALID},
        {"memory written", [] { return kvsys_NvramWrite(70, 0x5A); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) {
           if (onPci) { EXPECT_EQ(SimulatedPciCamera::Get("Memory70"), 0x5A); }
         }},
        {"and read", [&] { return kvsys_NvramRead(70, &byte); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) { EXPECT_EQ(byte, onPci ? 0x5A : 0); }},
        {"memory read into nothing", [] { return kvsys_NvramRead(70, nullptr); }, RC_P2_INVALID, RC_P2_INVALID},
        {"a burst to the FPGA", [&] { return kvsys_InternalI2CBurstWrite(0x70, 3, block); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) {
           // One burst fills consecutive registers: 0x12 lands in 150 and 0x34 in 151. Each
           // transport has its own simulator, so the registers are fetched through different
           // controls.
           const int r150 = onPci ? testing::PciSimControl::Get().headRegister(0, 0x70, 150)
                                  : SimulatedEmHead::sim().reg(0, 0x70, 150);
           const int r151 = onPci ? testing::PciSimControl::Get().headRegister(0, 0x70, 151)
                                  : SimulatedEmHead::sim().reg(0, 0x70, 151);
           EXPECT_EQ(r150, 0x12);
           EXPECT_EQ(r151, 0x34);
         }},
        {"and read from where it began", [&] { return kvsys_InternalI2CBurstRead(0x70, 2, back); }, RC_SUCCESS,
         RC_SUCCESS, [&](Transport) { EXPECT_EQ(Bytes(back, back + 2), (Bytes{0x12, 0x34})); }},
        {"a burst of 65,536 bytes", [&] { return kvsys_InternalI2CBurstWrite(0x70, 65536, block); }, RC_P2_INVALID,
         RC_P2_INVALID},
        {"a read of 65,536 bytes", [&] { return kvsys_InternalI2CBurstRead(0x70, 65536, back); }, RC_P2_INVALID,
         RC_P2_INVALID},
        {"a burst without its bytes", [] { return kvsys_InternalI2CBurstWrite(0x70, 1, nullptr); }, RC_P3_INVALID,
         RC_P3_INVALID},
        {"a read without a buffer", [] { return kvsys_InternalI2CBurstRead(0x70, 1, nullptr); }, RC_P3_INVALID,
         RC_P3_INVALID},
        {"an empty burst needs no bytes", [] { return kvsys_InternalI2CBurstWrite(0x70, 0, nullptr); }, RC_SUCCESS,
         RC_SUCCESS},
        {"the external bus: 2", [] { return kvsys_EnableExternalI2CBus(2); }, RC_P1_INVALID, RC_P1_INVALID},
        {"leaves the flag", [&] { return kvsys_GetExternalI2CBusStatus(&flag); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) { EXPECT_EQ(flag, 1u); }},
        {"the internal bus", [] { return kvsys_EnableExternalI2CBus(0); }, RC_SUCCESS, RC_SUCCESS},
        {"reads 0", [&] { return kvsys_GetExternalI2CBusStatus(&flag); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) { EXPECT_EQ(flag, 0u); }},
        {"the status into nothing", [] { return kvsys_GetExternalI2CBusStatus(nullptr); }, RC_P1_INVALID,
         RC_P1_INVALID},
        {"the external bus again", [] { return kvsys_EnableExternalI2CBus(1); }, RC_SUCCESS, RC_SUCCESS},
        {"an auxiliary port", [] { return kvsys_OutAuxPort(2, 1); }, RC_SUCCESS, RC_SUCCESS,
         [&](Transport) {
           if (onPci) { EXPECT_EQ(SimulatedPciCamera::Get("AuxOut2"), 1); }
         }},
        {"raw metadata of a PCI camera or before any series", [&] {
           // The USB camera has run no series and answers RC_ERROR, while PCI answers
           // RC_NOT_AVAILABLE.
           uint32_t count = 0;
           uint64_t tick = 0;
           return kvsys_GetRawMetaDataInfo(&count, &tick, 0);
         }, RC_ERROR, RC_NOT_AVAILABLE},
        {"raw metadata into nothing", [] {
           // The missing count pointer is reported on both transports in place of the two
           // different codes of the row before, so the argument check comes first.
           uint64_t tick = 0;
           return kvsys_GetRawMetaDataInfo(nullptr, &tick, 0);
         }, RC_P1_INVALID, RC_P1_INVALID},
        {"the cooler's automatic configuration read into nothing", [] {
           float value = 0;
           return kvsys_AutoCoolingConfig(0, nullptr, &value);
         }, RC_P2_INVALID, RC_P2_INVALID},
    };
    RunRows(t, rows);
  }
}


// The requests the head saw from trace entry first on.
std::vector<QpSimTrace> Requests(uint32_t first) {
  std::vector<QpSimTrace> seen;
  const int64_t n = SimulatedEmHead::sim().get(0, "TraceCount");
  for (uint32_t i = first; i < n; ++i) {
    QpSimTrace t{};
    SimulatedEmHead::sim().trace(0, i, &t);
    seen.push_back(t);
  }
  return seen;
}

// Checks both sides of each request: the code returned to the caller, and whether exactly one
// request or none reached the head.
TEST(RawDeviceAccess, AVendorRequestGoesOutWholeOrNotAtAll) {
  SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  // The head returns this byte for request 187, which shows that a read really fills the caller's
  // buffer.
  SimulatedEmHead::Set("BandwidthByte", 0x5C);
  uint8_t buffer[4] = {};
  struct Case {
    const char *name;
    uint32_t request, value, index;
    int32_t length;
    uint32_t direction;
    uint8_t *buffer;
    uint32_t result;
    bool sent;
  };
  // 449 is 256 + 193, so cutting it to a byte would send request 193; it must be refused instead.
  // Likewise 65,536 would become 0 in a 16-bit field. Request 300 with length -1 shows that the
  // request is judged first, and the last row that a null buffer is accepted when the length is 0.
  const Case cases[] = {
      {"a read of request 187", 187, 0, 0, 1, 1, buffer, RC_SUCCESS, true},
      {"request 449 is not request 193", 449, 0, 0, 0, 0, nullptr, RC_P1_INVALID, false},
      {"request 256", 256, 0, 0, 0, 0, nullptr, RC_P1_INVALID, false},
      {"value 65,536", 187, 65536, 0, 1, 1, buffer, RC_P2_INVALID, false},
      {"index 65,536", 187, 0, 65536, 1, 1, buffer, RC_P3_INVALID, false},
      {"a negative length", 187, 0, 0, -1, 1, buffer, RC_P4_INVALID, false},
      {"a length of 65,536", 187, 0, 0, 65536, 1, buffer, RC_P4_INVALID, false},
      {"the request before the length", 300, 0, 0, -1, 1, buffer, RC_P1_INVALID, false},
      {"a length without a buffer", 187, 0, 0, 1, 1, nullptr, RC_P6_INVALID, false},
      // The largest fields go out as they are; the head knows no request 255 and stalls it.
      {"the largest fields", 255, 65535, 65535, 0, 0, nullptr, RC_DEVICE_NOT_OPEN, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Wiped for every row so that a byte left by an earlier read cannot satisfy the check at the
    // end.
    buffer[0] = 0;
    const uint32_t first = static_cast<uint32_t>(SimulatedEmHead::sim().get(0, "TraceCount"));
    EXPECT_EQ(kvsys_NIVRAVENDORREQUEST(c.request, c.value, c.index, c.length, c.direction, c.buffer), c.result);
    const std::vector<QpSimTrace> seen = Requests(first);
    // A fatal assertion, because the checks below index the first element.
    ASSERT_EQ(seen.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(seen[0].request, c.request);
    EXPECT_EQ(seen[0].value, c.value);
    EXPECT_EQ(seen[0].index, c.index);
    EXPECT_EQ(seen[0].length, static_cast<uint32_t>(c.length));
    // In USB terms 0xC0 is a vendor request to the device with data coming in, and 0x40 is the
    // same with data going out.
    EXPECT_EQ(seen[0].requestType, c.direction == 1 ? 0xC0 : 0x40);
    if (c.request == 187) {
      EXPECT_EQ(buffer[0], 0x5C);
    }
  }
}

TEST(RawDeviceAccess, TheMetadataWindowKeepsTheNewestImages) {
  EmHeadOptions o;
  // Starting the frame count at 1,048,575 lets three images end at 1,048,577, just past the
  // window, without acquiring a million frames.
  o.simKeys = "MetadataFit = 1\nFirstFrameCount = 1048575\n";
  SimulatedEmHead head(o);
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  uint32_t count = 0;
  uint64_t tick = 0;
  EXPECT_EQ(kvsys_GetRawMetaDataInfo(&count, &tick, 0), RC_ERROR) << "no history before a series";
  ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(SetImage(1, 1, 1, 8, 1, 4), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(3), RC_SUCCESS);
  ASSERT_EQ(SetExposureTime(0.0001f), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  int32_t status = RC_ACQUIRING;
  // Bounded so that a stuck series fails the test instead of hanging it: 400 waits of 50 ms give
  // about 20 seconds. The result of the wait is ignored, since the status decides when the series
  // is over.
  for (int i = 0; i < 400 && status == static_cast<int32_t>(RC_ACQUIRING); ++i) {
    WaitForAcquisitionTimeOut(50);
    ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  }
  ASSERT_EQ(status, static_cast<int32_t>(RC_IDLE));
  // 1,048,577 images: the first one left the window.
  const struct {
    uint32_t index, result;
  } cases[] = {{0, RC_METADATA_UNAVAILABLE}, {1, RC_SUCCESS}, {1048576, RC_SUCCESS}, {1048577, RC_METADATA_UNAVAILABLE}};
  uint64_t previous = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    // Cleared each time because the total must be reported even when the requested index is
    // unavailable.
    count = 0;
    EXPECT_EQ(kvsys_GetRawMetaDataInfo(&count, &tick, c.index), c.result);
    EXPECT_EQ(count, 1048577u);
    if (c.result == RC_SUCCESS) {
      // Of the two indexes that succeed, the later image must not carry an earlier tick.
      EXPECT_GE(tick, previous);
      previous = tick;
    }
  }
  ASSERT_EQ(SetMetaData(0), RC_SUCCESS);
  // Index 1 was readable just before, so the refusal comes from switching metadata off and not
  // from the window.
  EXPECT_EQ(kvsys_GetRawMetaDataInfo(&count, &tick, 1), RC_NOT_AVAILABLE) << "metadata off";
}

TEST(RawDeviceAccess, TheCoolersAutomaticConfigurationBothWays) {
  SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  uint32_t enabled = 1;
  float value = -20.0f;
  const uint32_t first = static_cast<uint32_t>(SimulatedEmHead::sim().get(0, "TraceCount"));
  // A first argument of 1 sends the settings and 0 reads them back. The switch and the temperature
  // travel together in a single two-byte request.
  ASSERT_EQ(kvsys_AutoCoolingConfig(1, &enabled, &value), RC_SUCCESS);
  const std::vector<QpSimTrace> seen = Requests(first);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request, 198);
  EXPECT_EQ(seen[0].length, 2u);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CoolingOn"), 1);
  // The quotient is 71.7 and is cut, not rounded, so the code is 71.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CoolingCode"), 71) << "trunc((-20 - 26.54) / -0.649)";
  // Both are overwritten so that the values compared below must come from the head.
  enabled = 7;
  value = 0;
  ASSERT_EQ(kvsys_AutoCoolingConfig(0, &enabled, &value), RC_SUCCESS);
  EXPECT_EQ(enabled, 1u);
  // The cut code does not give back the requested -20: 26.54 - 71 * 0.649 is about -19.54.
  EXPECT_NEAR(value, 26.54 - 71 * 0.649, 1e-4);
  enabled = 0;
  ASSERT_EQ(kvsys_AutoCoolingConfig(1, &enabled, &value), RC_SUCCESS);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "CoolingOn"), 0);
  EXPECT_EQ(kvsys_AutoCoolingConfig(1, &enabled, nullptr), RC_P3_INVALID);
  // From here the simulated requests time out, and the call must report that as its own failure
  // code. It comes last because the setting is not undone in this test.
  SimulatedEmHead::Set("Timeouts", 1);
  EXPECT_EQ(kvsys_AutoCoolingConfig(0, &enabled, &value), RC_NOT_PERMITTED_OR_FAILED);
}


TEST(RawDeviceAccess, NothingWithoutACameraAndTwoRefuseWhileAcquiring) {
  uint16_t word = 0;
  uint8_t byte = 0, data[1] = {};
  uint32_t flag = 0, count = 0;
  uint64_t tick = 0;
  float value = 0;
  // The calls run while this array is being initialised, so it has to stand before the head is
  // built. Their arguments are valid, which leaves the missing camera as the only reason to
  // refuse.
  const uint32_t none[] = {
      kvsys_Inport(1, &word), kvsys_Inportb(1, &byte), kvsys_Outport(1, 1), kvsys_Outportb(1, 1),
      kvsys_NvramRead(1, &byte), kvsys_NvramWrite(1, 1), kvsys_InternalI2CBurstWrite(0x70, 1, data),
      kvsys_InternalI2CBurstRead(0x70, 1, data), kvsys_EnableExternalI2CBus(0), kvsys_GetExternalI2CBusStatus(&flag),
      kvsys_NIVRAVENDORREQUEST(187, 0, 0, 1, 1, data), kvsys_OutAuxPort(1, 1), kvsys_GetRawMetaDataInfo(&count, &tick, 0),
      kvsys_AutoCoolingConfig(0, &flag, &value), kvsys_SetCameraLinkSettings(0, 0, 1)};
  for (uint32_t result : none) EXPECT_EQ(result, RC_NOT_INITIALIZED);

  SimulatedEmHead head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  ASSERT_EQ(SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  // Discards what initialisation and the start wrote, so the final check covers only the calls
  // made while acquiring.
  CameraLinkWrites();
  EXPECT_EQ(kvsys_OutAuxPort(1, 1), RC_ACQUIRING);
  // Mode 9 would be refused on an idle camera too, so RC_ACQUIRING shows that the state is checked
  // before the arguments.
  EXPECT_EQ(kvsys_SetCameraLinkSettings(9, 0, 1), RC_ACQUIRING) << "before the arguments";
  EXPECT_EQ(kvsys_GetExternalI2CBusStatus(&flag), RC_SUCCESS) << "the others do not ask";
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  // The refusal must also be complete on the wire: no Camera Link register was written during the
  // acquisition or the abort.
  EXPECT_EQ(CameraLinkWrites(), std::vector<Bytes>{});
}

}  // namespace
}  // namespace qpcam
