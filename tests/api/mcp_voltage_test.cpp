// The MCP voltage read-back through the C interface on simulated heads: each head's converter and
// divider, the 8-bit heads' calibration line, the DDG Lite heads' combined read, and the markers
// that stay on every failure (faults from the simulator's keys).
#include <gtest/gtest.h>

#include <functional>

#include "api/intensified_usb_head.h"

namespace qpcam {
namespace {

using test::HeadKind;
using test::IntensifiedUsbHead;

constexpr uint32_t kAnyFailure = 0;  // a failure whose code the transport chooses

// The 8-bit heads' calibration in their EEPROM.
std::string Calibration(int minDac, int maxDac, int minPot, int maxPot) {
  // The four values are two points of a line from counts to volts, (minDac, minPot) and (maxDac,
  // maxPot). With (10, 210, 100, 900) the slope is 800 / 200 = 4, so a reading of 110 gives 100 +
  // 4 * 100 = 500.
  return "[USBDravo]\nMinMCPDAC=" + std::to_string(minDac) + "\nMaxMCPDAC=" + std::to_string(maxDac) +
         "\nMinMCPPot=" + std::to_string(minPot) + "\nMaxMCPPot=" + std::to_string(maxPot) + "\n";
}

TEST(MCPVoltage, ReadingsByHeadKind) {
  struct Case {
    const char *name;
    HeadKind kind;
    std::string sections;
    const char *key;  // the converter's reading
    int64_t reading;
    uint32_t code;
    // The calibration line is not cut off at its points: reading 0 gives 100 - 4 * 10 = 60, below
    // the lower point's 100. Equal DAC limits leave no slope to compute, so that row fails with
    // -1.
    int32_t volts;
  } cases[] = {
      {"ProductID 15, full scale", HeadKind::kProduct15, "", "Mcp12", 4095, RC_SUCCESS, 1297},
      {"ProductID 15, half scale", HeadKind::kProduct15, "", "Mcp12", 2048, RC_SUCCESS, 648},
      {"ProductID 15, zero", HeadKind::kProduct15, "", "Mcp12", 0, RC_SUCCESS, 0},
      {"DDG Lite head, its own divider", HeadKind::kDdgLite, "", "Mcp12", 2048, RC_SUCCESS, 984},
      {"DDG Lite head, full scale", HeadKind::kDdgLite, "", "Mcp12", 4095, RC_SUCCESS, 1967},
      {"C head, the default line (0, 0) to (255, 1)", HeadKind::kTypeC, "", "Mcp8", 255, RC_SUCCESS, 1},
      {"C head, through both calibration points", HeadKind::kTypeC, Calibration(10, 210, 100, 900), "Mcp8", 110,
       RC_SUCCESS, 500},
      {"C head, at the upper point", HeadKind::kTypeC, Calibration(10, 210, 100, 900), "Mcp8", 210, RC_SUCCESS, 900},
      {"C head, below the lower point", HeadKind::kTypeC, Calibration(10, 210, 100, 900), "Mcp8", 0, RC_SUCCESS, 60},
      {"C head, equal DAC limits", HeadKind::kTypeC, Calibration(0, 0, 0, 1), "Mcp8", 20, RC_NOT_PERMITTED_OR_FAILED,
       -1},
      {"no intensifier", HeadKind::kPlain, "", "Mcp12", 4095, RC_NOT_SUPPORTED, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IntensifiedUsbHead head(c.kind, {}, c.sections);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    head.Set(c.key, c.reading);
    // No row expects this value. The refused rows must replace it too, so the -1 marker is written
    // even where the head has no intensifier.
    int32_t volts = 12345;
    EXPECT_EQ(GetMCPVoltage(&volts), c.code);
    EXPECT_EQ(volts, c.volts);
  }
}

// The ratio follows the current camera: the same reading on two heads in turn.
TEST(MCPVoltage, EachHeadItsOwnDivider) {
  // ProductID 15 returns as the third head: a ratio kept from the first camera would fail on the
  // second, and one kept from the second would fail here.
  for (auto [kind, volts] : {std::pair{HeadKind::kProduct15, 648}, std::pair{HeadKind::kDdgLite, 984},
                             std::pair{HeadKind::kProduct15, 648}}) {
    SCOPED_TRACE(test::KindName(kind));
    IntensifiedUsbHead head(kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    head.Set("Mcp12", 2048);
    int32_t v = 0;
    ASSERT_EQ(GetMCPVoltage(&v), RC_SUCCESS);
    EXPECT_EQ(v, volts);
  }
}

TEST(MCPVoltage, CombinedReadOfTheDdgLiteHead) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  // 2048 is 8 * 256 + 0, and the combined read must turn it into the same 984 volts as the single
  // read.
  head.Set("Mcp12", 2048);  // the reply (t, 8, 0)
  head.Set("StatusTemperature", 120);
  float t = 0;
  int32_t v = 0;
  ASSERT_EQ(QRBCombinedRead1(&t, &v), RC_SUCCESS);
  EXPECT_EQ(v, 984);
  // The expected value comes from the controller's own conversion, so this checks that the raw 120
  // reaches it, not the formula.
  EXPECT_EQ(t, head.controller().ConvertRawToTemperature(120));
  const std::vector<QpSimTrace> trace = head.sim().Trace();
  ASSERT_FALSE(trace.empty());
  // The newest transfer must be the one three-byte request that brings both values; separate reads
  // would leave a different one here.
  const QpSimTrace &last = trace.back();
  EXPECT_EQ(last.request, 189);
  EXPECT_EQ(last.requestType & 0x80, 0x80) << "from the device";
  EXPECT_EQ(last.length, 3u);
  EXPECT_EQ(last.value, 0);
  EXPECT_EQ(last.index, 0);
}

// Every failure leaves the markers; the pointer checks come first and write nothing.
TEST(MCPVoltage, FailuresLeaveTheMarkers) {
  struct Case {
    const char *name;
    HeadKind kind;
    const char *key;
    int64_t value;
    std::function<uint32_t(float *, int32_t *)> call;
    uint32_t code;
    // 0 means that the row does not check the temperature, since it reads only the voltage or
    // passes null. 55 stands for a variable left untouched.
    float t;
    int32_t v;
  } cases[] = {
      {"12-bit converter does not answer", HeadKind::kProduct15, "NakDevice", 77,
       [](float *, int32_t *v) { return GetMCPVoltage(v); }, RC_I2C_DEVICE_ERROR, 0, -1},
      {"8-bit converter does not answer", HeadKind::kTypeC, "NakDevice", 72,
       [](float *, int32_t *v) { return GetMCPVoltage(v); }, kAnyFailure, 0, -1},
      {"status request refused", HeadKind::kDdgLite, "StatusFails", 1,
       [](float *t, int32_t *v) { return QRBCombinedRead1(t, v); }, kAnyFailure, -999.0f, -1},
      {"no DDG Lite", HeadKind::kProduct15, "Mcp12", 1,
       [](float *t, int32_t *v) { return QRBCombinedRead1(t, v); }, RC_NOT_SUPPORTED, -999.0f, -1},
      {"a C head has no DDG Lite", HeadKind::kTypeC, "Mcp8", 1,
       [](float *t, int32_t *v) { return QRBCombinedRead1(t, v); }, RC_NOT_SUPPORTED, -999.0f, -1},
      {"null temperature", HeadKind::kDdgLite, "Mcp12", 1,
       [](float *, int32_t *v) { return QRBCombinedRead1(nullptr, v); }, RC_P1_INVALID, 0, 55},
      {"null voltage leaves the temperature", HeadKind::kDdgLite, "Mcp12", 1,
       [](float *t, int32_t *) { return QRBCombinedRead1(t, nullptr); }, RC_P2_INVALID, 55.0f, 55},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IntensifiedUsbHead head(c.kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    head.Set(c.key, c.value);
    float t = c.t == 0 ? 0.0f : 55.0f;
    // The markers replace this even on heads without a DDG Lite, so they are written before the
    // support check. A null pointer is caught earlier still, and the 55 stays.
    int32_t v = 55;
    const uint32_t code = c.call(&t, &v);
    if (c.code == kAnyFailure) EXPECT_NE(code, RC_SUCCESS);
    else EXPECT_EQ(code, c.code);
    EXPECT_EQ(v, c.v);
    if (c.t != 0) EXPECT_EQ(t, c.t);
    head.Set("NakDevice", -1);
  }
}

// The mended fault: a null pointer is refused before anything is written through it.
TEST(MCPVoltage, FaultTable) {
  {
    IntensifiedUsbHead head(HeadKind::kProduct15);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    EXPECT_EQ(GetMCPVoltage(nullptr), RC_P1_INVALID);
  }
  // The head above is closed by now, and the null pointer still wins over RC_NOT_INITIALIZED, so
  // the pointer check has to stay first.
  EXPECT_EQ(GetMCPVoltage(nullptr), RC_P1_INVALID) << "also before Initialize";
  int32_t v = 7;
  float t = 7.0f;
  // With a valid pointer the marker is written even without a camera, so a host that ignores the
  // code finds -1 and not its old value. The combined read below does the same for both outputs.
  EXPECT_EQ(GetMCPVoltage(&v), RC_NOT_INITIALIZED);
  EXPECT_EQ(v, -1);
  v = 7;
  EXPECT_EQ(QRBCombinedRead1(&t, &v), RC_NOT_INITIALIZED);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(t, -999.0f);
}

}  // namespace
}  // namespace qpcam
