// The MCP gain, insertion delay and Morvalucent exports through the C interface on simulated heads:
// codes in check order over the head kinds, the DAC writes each gain makes (at once), the gate
// controller's bytes, and refusals that leave the settings as they were.
#include <gtest/gtest.h>

#include <functional>

#include "api/intensified_usb_head.h"

namespace qpcam {
namespace {

using test::HeadKind;
using test::IntensifiedUsbHead;
using Bytes = std::vector<uint8_t>;

// The device number under which the simulator records a head's gain writes. The default also takes
// the plain head, which has no gain: the tests leave its row before they look at a DAC.
uint8_t DacOf(HeadKind kind) {
  switch (kind) {
    case HeadKind::kDdgLite: return IntensifiedUsbHead::kDdgLiteDac;
    case HeadKind::kProduct15: return IntensifiedUsbHead::kProduct15Dac;
    default: return IntensifiedUsbHead::kTypeCDac;
  }
}

// What the gain and gate-control settings hold, read back without changing them.
struct Settings {
  int32_t gain = -1, insertion = -1, morvalucent = -1;
  uint8_t mcpGating = 0, insertionByte = 0, changed = 0;
  // A count, not the last bytes: a refused gain that was still sent makes two readings differ even
  // if it repeats the previous write.
  size_t dacWrites = 0;
  // Compares every field, so one EXPECT_EQ after a refused call covers the state, the controller's
  // bytes, the changed flag and the DAC. A new field counts only once Read fills it.
  bool operator==(const Settings &) const = default;
};
// Goes to the camera state, the controller and the simulator directly, not through the exported
// getters, so a faulty getter cannot hide a change that a refused call made.
Settings Read(const IntensifiedUsbHead &head, uint8_t dac) {
  Settings s;
  s.gain = static_cast<int32_t>(head.state().EMCCDGain);
  s.insertion = head.state().DDGInsertionDelay;
  s.morvalucent = head.state().DDGSettings.MorvalucentEnabled;
  s.mcpGating = head.controller().mcpGating;
  s.insertionByte = head.controller().insertionDelay;
  s.changed = head.settingsChanged();
  s.dacWrites = IntensifiedUsbHead::DacWrites(dac).size();
  return s;
}

TEST(MCPGainExports, RangeAndGainByHeadKind) {
  struct Case {
    HeadKind kind;
    uint32_t rangeCode;
    int32_t maximum;
    // For 1000 the DDG Lite head gets 4095 - 1000 = 3095 = 12 * 256 + 23, and ProductID 15 gets
    // 1000 = 3 * 256 + 232. For 200 they get 3895 = 15 * 256 + 55 and plain 200. The C head ends
    // at 255, so 1000 has no bytes there and 200 fits whole in the second byte.
    Bytes gain1000, gain200;  // what the DAC receives (empty: refused before the write)
  } cases[] = {
      {HeadKind::kDdgLite, RC_SUCCESS, 4095, {12, 23}, {15, 55}},  // 4095 - gain, upper four bits first
      {HeadKind::kProduct15, RC_SUCCESS, 4095, {3, 232}, {0, 200}},
      {HeadKind::kTypeC, RC_SUCCESS, 255, {}, {64, 200}},
      {HeadKind::kPlain, RC_NOT_SUPPORTED, 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(test::KindName(c.kind));
    IntensifiedUsbHead head(c.kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    const uint8_t dac = DacOf(c.kind);
    int32_t lo = -5, hi = -5, gain = -5;
    ASSERT_EQ(GetMCPGainRange(&lo, &hi), c.rangeCode);
    if (c.rangeCode != RC_SUCCESS) {
      EXPECT_EQ(SetGain(10), RC_NOT_SUPPORTED);
      EXPECT_EQ(GetMCPGain(&gain), RC_NOT_SUPPORTED);
      EXPECT_EQ(gain, -5);
      continue;
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, c.maximum);
    ASSERT_EQ(GetMCPGain(&gain), RC_SUCCESS);
    EXPECT_EQ(gain, 0) << "never given";
    const Settings before = Read(head, dac);
    // The third value matters for the C head, which is asked for 256 and also for 1000; with a
    // maximum of 4095 it only repeats 4096.
    for (int32_t refused : {-1, c.maximum + 1, 1000 > c.maximum ? 1000 : c.maximum + 1}) {
      EXPECT_EQ(SetGain(refused), RC_P1_INVALID) << refused;
      EXPECT_EQ(Read(head, dac), before) << refused;
    }
    if (!c.gain1000.empty()) {
      ASSERT_EQ(SetGain(1000), RC_SUCCESS);
      EXPECT_EQ(IntensifiedUsbHead::DacWrites(dac).back(), c.gain1000);
    }
    ASSERT_EQ(SetMCPGain(200), RC_SUCCESS);
    EXPECT_EQ(IntensifiedUsbHead::DacWrites(dac).back(), c.gain200) << "the second name";
    ASSERT_EQ(GetMCPGain(&gain), RC_SUCCESS);
    EXPECT_EQ(gain, 200);
    // The three setters share one stored gain, which GetMCPGain reads back whichever name set it.
    // The maximum itself is still in range; one more is refused.
    EXPECT_EQ(SetDDGGain(c.maximum), RC_SUCCESS);
    ASSERT_EQ(GetMCPGain(&gain), RC_SUCCESS);
    EXPECT_EQ(gain, c.maximum);
    EXPECT_EQ(SetDDGGain(c.maximum + 1), RC_P1_INVALID);
    EXPECT_EQ(GetMCPGainRange(nullptr, &hi), RC_P1_INVALID);
    EXPECT_EQ(GetMCPGainRange(&lo, nullptr), RC_P2_INVALID);
    EXPECT_EQ(GetMCPGain(nullptr), RC_P1_INVALID);
  }
}

// A DAC that does not take the gain: the write's failure is the answer, and the gain is kept for
// the next preparation all the same.
TEST(MCPGainExports, RefusedDacWriteKeepsTheGain) {
  IntensifiedUsbHead head(HeadKind::kDdgLite);
  ASSERT_EQ(head.result(), RC_SUCCESS);
  head.Set("NakDevice", IntensifiedUsbHead::kDdgLiteDac);
  const size_t writes = IntensifiedUsbHead::DacWrites(IntensifiedUsbHead::kDdgLiteDac).size();
  const uint32_t code = SetGain(1000);
  // The failed transfer's own code is left open. RC_P1_INVALID is ruled out because 1000 is a
  // valid gain here, and that code would tell the host that its value was wrong.
  EXPECT_NE(code, RC_SUCCESS);
  EXPECT_NE(code, RC_P1_INVALID);
  EXPECT_EQ(IntensifiedUsbHead::DacWrites(IntensifiedUsbHead::kDdgLiteDac).size(), writes);
  int32_t gain = 0;
  ASSERT_EQ(GetMCPGain(&gain), RC_SUCCESS);
  EXPECT_EQ(gain, 1000);
  // -1 matches no device, so the DAC answers again before the head closes.
  head.Set("NakDevice", -1);
}

TEST(MCPGainExports, GainTable) {
  const std::string table = "[USBDravo]\nGain0=5\nGain1=100\nGain2=200\nGain3=300\nGain4=400\nGain5=500\n"
                            "Gain6=600\nGain7=700\nGain8=800\nGain9=900\nPhotoElectrons0=0.5\nPhotoElectrons9=9.5\n";
  struct Case {
    HeadKind kind;
    std::string sections;
    uint32_t code;
    // Without a table of its own ProductID 15 gets steps of 400, entry 8 being 3200, but entry 9
    // is the maximum, 4095, and not 3600.
    int32_t gains[10];
    float first, last;
  } cases[] = {
      {HeadKind::kProduct15, "", RC_SUCCESS, {0, 400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 4095}, 0.0f, 0.0f},
      {HeadKind::kDdgLite, table, RC_SUCCESS, {5, 100, 200, 300, 400, 500, 600, 700, 800, 900}, 0.5f, 9.5f},
      {HeadKind::kPlain, "", RC_NOT_SUPPORTED, {}, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(test::KindName(c.kind));
    IntensifiedUsbHead head(c.kind, {}, c.sections);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    // One entry more than the table holds, filled with -7 like the rest, so a write past the tenth
    // shows.
    int32_t gains[11];
    float photons[11];
    std::fill(std::begin(gains), std::end(gains), -7);
    std::fill(std::begin(photons), std::end(photons), -7.0f);
    // Only a size of 10 is accepted. A head without an intensifier answers RC_NOT_SUPPORTED
    // whatever it is given, so the support check must stay ahead of the size and null checks.
    EXPECT_EQ(GetMCPGainTable(9, gains, photons), c.code == RC_SUCCESS ? RC_P1_INVALID : c.code);
    EXPECT_EQ(GetMCPGainTable(11, gains, photons), c.code == RC_SUCCESS ? RC_P1_INVALID : c.code);
    EXPECT_EQ(gains[0], -7) << "a refused call writes nothing";
    EXPECT_EQ(GetMCPGainTable(10, nullptr, photons), c.code == RC_SUCCESS ? RC_P2_INVALID : c.code);
    EXPECT_EQ(GetMCPGainTable(10, gains, nullptr), c.code == RC_SUCCESS ? RC_P3_INVALID : c.code);
    ASSERT_EQ(GetMCPGainTable(10, gains, photons), c.code);
    if (c.code != RC_SUCCESS) continue;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gains[i], c.gains[i]) << i;
    EXPECT_EQ(photons[0], c.first);
    EXPECT_EQ(photons[9], c.last);
    EXPECT_EQ(gains[10], -7) << "exactly ten";
    EXPECT_EQ(photons[10], -7.0f);
  }
}

TEST(MCPGainExports, InsertionDelayAndMorvalucent) {
  struct Case {
    HeadKind kind;
    test::Keys head;
    uint32_t insertion, morvalucent;
    // The two switches run opposite ways on ProductID 15: insertion state 1 is sent as 0 and state
    // 0 as 4, while Morvalucent on is 4 and off is 0.
    uint8_t insertionOff, gatingOn;  // the controller's bytes for state 0 and for Morvalucent on
  } cases[] = {
      {HeadKind::kProduct15, {}, RC_SUCCESS, RC_SUCCESS, 4, 4},
      {HeadKind::kDdgLite, {}, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 0, 0},
      {HeadKind::kTypeC, {}, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 0, 0},
      {HeadKind::kPlain, {}, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(test::KindName(c.kind));
    IntensifiedUsbHead head(c.kind, c.head);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    IntensifiedUsbHead::SetSingleImage();
    int32_t state = -3;
    EXPECT_EQ(SetDDGInsertionDelay(1), c.insertion);
    EXPECT_EQ(GetDDGInsertionDelay(&state), c.insertion);
    EXPECT_EQ(SetDDGMorvalucent(1), c.morvalucent);
    if (c.insertion == RC_SUCCESS) {
      EXPECT_EQ(state, 1);
      EXPECT_EQ(head.controller().insertionDelay, 0);
      // Taken while the delay is 1, so a refused value that was stored, or cut down to 0, would
      // show.
      const Settings before = Read(head, DacOf(c.kind));
      EXPECT_EQ(SetDDGInsertionDelay(2), RC_P1_INVALID);
      EXPECT_EQ(SetDDGInsertionDelay(-1), RC_P1_INVALID);
      EXPECT_EQ(Read(head, DacOf(c.kind)), before);
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS) << head.log();
      // The flag has to be down first, or the 1 expected after the next set could be left over
      // from the calls above.
      ASSERT_EQ(head.settingsChanged(), 0);
      ASSERT_EQ(SetDDGInsertionDelay(0), RC_SUCCESS);
      EXPECT_EQ(head.controller().insertionDelay, c.insertionOff);
      EXPECT_EQ(head.settingsChanged(), 1);
      ASSERT_EQ(GetDDGInsertionDelay(&state), RC_SUCCESS);
      EXPECT_EQ(state, 0);
      EXPECT_EQ(GetDDGInsertionDelay(nullptr), RC_P1_INVALID);
    } else {
      EXPECT_EQ(state, -3);
    }
    state = -3;
    if (c.morvalucent == RC_SUCCESS) {
      // Morvalucent was switched on before the delay was changed and the acquisition prepared, so
      // this also shows that neither disturbs the gating byte.
      EXPECT_EQ(head.controller().mcpGating, c.gatingOn);
      ASSERT_EQ(GetDDGMorvalucent(&state), RC_SUCCESS);
      EXPECT_EQ(state, 1);
      const Settings before = Read(head, DacOf(c.kind));
      EXPECT_EQ(SetDDGMorvalucent(3), RC_P1_INVALID);
      EXPECT_EQ(Read(head, DacOf(c.kind)), before);
      // Lowers the flag that the delay change raised, so the 1 below comes from switching
      // Morvalucent off.
      ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
      ASSERT_EQ(SetDDGMorvalucent(0), RC_SUCCESS);
      EXPECT_EQ(head.controller().mcpGating, 0);
      EXPECT_EQ(head.settingsChanged(), 1);
      ASSERT_EQ(GetDDGMorvalucent(&state), RC_SUCCESS);
      EXPECT_EQ(state, 0);
      EXPECT_EQ(GetDDGMorvalucent(nullptr), RC_P1_INVALID);
    } else {
      EXPECT_EQ(GetDDGMorvalucent(&state), RC_NOT_SUPPORTED);
      EXPECT_EQ(state, -3);
    }
  }
}

TEST(MCPGainExports, NotInitialised) {
  { IntensifiedUsbHead head(HeadKind::kProduct15); }
  // The head above is already closed, so each call must refuse before it touches its outputs. The
  // table call passes the single int a for ten entries, which holds only while nothing is written
  // before the refusal.
  int32_t a = 4, b = 4;
  float p[10];
  EXPECT_EQ(SetGain(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetMCPGain(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGGain(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetMCPGain(&a), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetMCPGainRange(&a, &b), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetMCPGainTable(10, &a, p), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGInsertionDelay(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGInsertionDelay(&a), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetDDGMorvalucent(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetDDGMorvalucent(&a), RC_NOT_INITIALIZED);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 4);
}

}  // namespace
}  // namespace qpcam

namespace qpcam {
namespace {

// During an acquisition a USB head takes setting changes (the gain and the DDG Lite values pass
// their acquisition check), but the gate-control switches refuse with 20072; the voltage read-back
// still works.
TEST(IntensifierExports, DuringAnAcquisition) {
  for (HeadKind kind : {test::HeadKind::kProduct15, test::HeadKind::kDdgLite}) {
    SCOPED_TRACE(test::KindName(kind));
    IntensifiedUsbHead head(kind);
    ASSERT_EQ(head.result(), RC_SUCCESS);
    IntensifiedUsbHead::SetSingleImage();
    // Five seconds outlast the calls below, so they meet a running acquisition; the abort at the
    // end saves waiting for it.
    ASSERT_EQ(SetExposureTime(5.0f), RC_SUCCESS);
    ASSERT_EQ(StartAcquisition(), RC_SUCCESS) << head.log();
    const bool p15 = kind == HeadKind::kProduct15;
    float f = 0;
    int32_t v = 0;
    EXPECT_EQ(SetGain(10), RC_SUCCESS);
    EXPECT_EQ(SetDDGLitePulsesPerExposure(0x40000000, 1), RC_SUCCESS);
    EXPECT_EQ(GetDDGLiteInitialDelay(0x40000000, &f), RC_SUCCESS);
    EXPECT_EQ(SetDDGLiteGlobalControlByte(1), p15 ? RC_NOT_SUPPORTED : RC_SUCCESS);
    // Support is checked before the acquisition: the DDG Lite head, which has neither switch,
    // answers RC_NOT_SUPPORTED even now, and only ProductID 15 gets as far as RC_ACQUIRING.
    EXPECT_EQ(SetDDGInsertionDelay(1), p15 ? RC_ACQUIRING : RC_NOT_SUPPORTED);
    EXPECT_EQ(SetDDGMorvalucent(1), p15 ? RC_ACQUIRING : RC_NOT_SUPPORTED);
    int32_t state = -1;
    if (p15) EXPECT_EQ(GetDDGInsertionDelay(&state), RC_SUCCESS) << "the getters make no acquisition check";
    EXPECT_EQ(GetMCPVoltage(&v), RC_SUCCESS);
    EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  }
}

}  // namespace
}  // namespace qpcam
