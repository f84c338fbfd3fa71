// The shift-speed exports of the older interface and the EM clock compensation switch through the
// C interface: the demo heads' speed tables by index, the checks in each export's order, and the
// compensation blocks a simulated EM head and a PCI card's head receive.
#include <gtest/gtest.h>

#include <vector>

#include "api/host_acquisition.h"
#include "api/readout_fixture.h"
#include "api/simulated_em_head.h"
#include "api/simulated_pci_camera.h"
#include "core/config_file.h"
#include "platform/profile.h"
#include "transport/pci_sim_fixture.h"
#include "transport/usb_sim_fixture.h"

namespace qpcam {
namespace {

using test::Call;
using test::DemoCamera;
using Blocks = std::vector<std::vector<uint8_t>>;

// One channel of the four speeds of the examples, one amplifier.
test::DemoHead FourSpeeds(const char *name) {
  return test::SpeedHead(name, 5, {{1, 16, {10.0f, 5.0f, 3.0f, 1.0f}}}, 1);
}

// The index of a speed in the merged table the head set-up built.
int32_t Entry(float mhz) {
  // Tests look an index up by its speed, so they don't depend on the order the merged table has.
  // The comparison is exact, which holds for whole speeds such as 3.0f. A miss fails the test and
  // yields -1, an index the setter refuses.
  const TCameraState &s = test::State();
  for (uint32_t i = 0; i < s.NumberHSSpeeds; ++i)
    if (s.HSSpeedTable[i] == mhz) return static_cast<int32_t>(i);
  ADD_FAILURE() << mhz << " MHz is not in the table";
  return -1;
}

// Folds the code and the value into one number: a refusal of whatever kind gives -1, so a readable
// speed and a refused one can be told apart in a single comparison.
int32_t OlderHSSpeed(int32_t index) {
  int32_t v = -1;
  return GetHorizontalSpeed(index, &v) == RC_SUCCESS ? v : -1;
}

TEST(ShiftSpeeds, TheHorizontalSpeedGoesByIndexIntoTheMergedTable) {
  // The calls share one camera and run in order: the repeated call below relies on the 3 MHz entry
  // still being set by the one before it.
  test::RunCalls(FourSpeeds("hs5"),
                 {
                     {"the count", [] {
                        uint32_t n = 0;
                        return GetNumberHorizontalSpeeds(&n) == RC_SUCCESS && n == 4 ? RC_SUCCESS : RC_ERROR;
                      },
                      RC_SUCCESS},
                     {"the 3 MHz entry is a third of a microsecond", [] { return SetHorizontalSpeed(Entry(3.0f)); },
                      RC_SUCCESS,
                      [](const DemoCamera &c) {
                        // The comparison below is exact, so the expected value takes the same
                        // roundings: the quotient as a float, the scaling to seconds as a double,
                        // then back to float. Working in one type throughout could differ in the
                        // last bit.
                        const float third = static_cast<float>(static_cast<double>(1.0f / 3.0f) * 1e-6);
                        EXPECT_EQ(c.state().HSSpeed, third);
                        EXPECT_EQ(c.state().HSSpeedCopy, third);
                        EXPECT_EQ(c.settingsChanged(), 1);
                        // The older query gives whole microseconds, rounded: 1 MHz is 1.0 + 0.5 =
                        // 1.5, read as 1, and 10 MHz is 0.1 + 0.5 = 0.6, read as 0.
                        EXPECT_EQ(OlderHSSpeed(Entry(3.0f)), 0) << "0.333 + 0.5, truncated";
                        EXPECT_EQ(OlderHSSpeed(Entry(1.0f)), 1);
                        EXPECT_EQ(OlderHSSpeed(Entry(10.0f)), 0);
                        // Comes last because preparing clears the changed mark; the next call can
                        // then show that setting the same index leaves it at 0.
                        EXPECT_TRUE(test::Prepared());
                      }},
                     {"the same index again changes nothing", [] { return SetHorizontalSpeed(Entry(3.0f)); },
                      RC_SUCCESS, [](const DemoCamera &c) { EXPECT_EQ(c.settingsChanged(), 0); }},
                     {"index 4 is past the table", [] { return SetHorizontalSpeed(4); }, RC_P1_INVALID},
                     {"a negative index", [] { return SetHorizontalSpeed(-1); }, RC_P1_INVALID},
                     {"a query past the table", [] { return OlderHSSpeed(4) == -1 ? RC_P1_INVALID : RC_ERROR; },
                      RC_P1_INVALID},
                     {"a null speed before the index", [] { return GetHorizontalSpeed(99, nullptr); }, RC_P2_INVALID},
                     {"a null count", [] { return GetNumberHorizontalSpeeds(nullptr); }, RC_P1_INVALID},
                 });
  testing::RunCallsDuringAnAcquisition(
      {{"while acquiring", [] { return SetHorizontalSpeed(1); }, RC_ACQUIRING},
       {"a null speed comes before the acquisition", [] { return GetHorizontalSpeed(1, nullptr); }, RC_P2_INVALID}});
}

// An older card's head whose ini gives a shift time that is no speed: the entry is counted but no
// speed can be set or read from it (a zero would be a division by zero).
TEST(ShiftSpeeds, ATableEntryThatIsNoSpeedIsRefused) {
  // Two cases because NaN compares false with everything: a check that only rejects times of zero
  // or below would catch -2 and let NaN through.
  for (const char *time : {"-2", "nan"}) {
    SCOPED_TRACE(time);
    // Of the three values in the list two are counted as entries: index 0 reads 20 and index 1 is
    // the bad last value.
    test::LegacyCardHead head(test::Keys{{"DataHShiftSpeed", std::string("20,20,") + time}});
    ASSERT_EQ(head.result(), RC_SUCCESS);
    uint32_t n = 0;
    ASSERT_EQ(GetNumberHorizontalSpeeds(&n), RC_SUCCESS);
    ASSERT_EQ(n, 2u) << "the entry is counted";
    const float before = test::State().HSSpeed;
    EXPECT_EQ(SetHorizontalSpeed(1), RC_P1_INVALID);
    EXPECT_EQ(test::State().HSSpeed, before);
    EXPECT_EQ(OlderHSSpeed(1), -1);
    EXPECT_EQ(OlderHSSpeed(0), 20) << "the good entry";
    EXPECT_EQ(SetHorizontalSpeed(0), RC_SUCCESS);
  }
}

TEST(ShiftSpeeds, OneVerticalSpeedOnEveryCameraThatShiftsRows) {
  for (int product : {5, 17, 26}) {
    SCOPED_TRACE(product);
    DemoCamera camera(test::Head("vs", product));
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    // Start values no correct answer gives, so a call that returns success without writing is
    // noticed.
    uint32_t n = 7;
    int32_t speed = -1;
    EXPECT_EQ(GetNumberVerticalSpeeds(&n), RC_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(GetVerticalSpeed(1, &speed), RC_P1_INVALID);
    EXPECT_EQ(GetVerticalSpeed(-1, &speed), RC_P1_INVALID);
    EXPECT_EQ(GetVerticalSpeed(0, nullptr), RC_P2_INVALID);
    ASSERT_EQ(GetVerticalSpeed(0, &speed), RC_SUCCESS);
    // Here 0.1 is added before truncation, not the 0.5 of the horizontal query: 12.95 would read
    // as 13, but 12.5 as 12.
    EXPECT_EQ(speed, static_cast<int32_t>(camera.state().VSSpeedTable[0] + 0.1f));
    EXPECT_EQ(SetVerticalSpeed(1), RC_P1_INVALID);
    // Clears the mark left by the set-up, so that what is read after the setter comes from the
    // setter alone.
    ASSERT_TRUE(test::Prepared());
    const float t = static_cast<float>(static_cast<double>(camera.state().VSSpeedTable[0]) * 1e-6);
    // Must be taken before the setter runs, which overwrites the speed. The set-up may already
    // have chosen this very speed, and then the setter marks nothing.
    const bool differs = t != camera.state().VSSpeed;
    EXPECT_EQ(SetVerticalSpeed(0), RC_SUCCESS);
    EXPECT_EQ(camera.state().VSSpeed, t);
    EXPECT_EQ(camera.settingsChanged(), differs ? 1 : 0);
    ASSERT_TRUE(test::Prepared());
    EXPECT_EQ(SetVerticalSpeed(0), RC_SUCCESS);
    EXPECT_EQ(camera.settingsChanged(), 0) << "the same speed again";
  }
  // The non-zero start value is what makes the final check meaningful: the refused count call must
  // still have turned 7 into 0.
  uint32_t n = 7;
  int32_t speed = -1;
  testing::RunCallsDuringAnAcquisition({{"count", [&] { return GetNumberVerticalSpeeds(&n); }, RC_ACQUIRING},
                                        {"setter", [] { return SetVerticalSpeed(0); }, RC_ACQUIRING},
                                        {"speed", [&] { return GetVerticalSpeed(0, &speed); }, RC_ACQUIRING}});
  EXPECT_EQ(n, 0u) << "written before the acquisition check";
}

TEST(ShiftSpeeds, TheLeadingChecks) {
  // Runs with no camera initialised. The null pointers among the arguments show that this check
  // comes before those of the arguments.
  uint32_t n = 0;
  int32_t v = 0;
  EXPECT_EQ(GetNumberHorizontalSpeeds(&n), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetHorizontalSpeed(0), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetHorizontalSpeed(0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetNumberVerticalSpeeds(nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(GetVerticalSpeed(0, &v), RC_NOT_INITIALIZED);
  EXPECT_EQ(SetVerticalSpeed(0), RC_NOT_INITIALIZED);
}

// The switch is a service one: the "Debug" switch of the library's ini, read at each call.
void SetDebug(const char *value) {
  ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", value, DetectorIniPath));
}

// Shared by both transports: blocks returns everything the device has received so far, and state
// is the record of the current camera. The steps build on each other, starting from compensation
// on.
void CheckCompensation(const std::function<Blocks()> &blocks, TCameraState &state) {
  const size_t before = blocks().size();
  auto sent = [&] {
    Blocks all = blocks();
    // Drops what the set-up sent. The minimum keeps the start within the list should it have
    // become shorter than before.
    return Blocks(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  };
  SetDebug("0");
  EXPECT_EQ(SetEMClockCompensation(0), RC_NOT_PERMITTED_OR_FAILED);
  EXPECT_EQ(state.EMClockCompensation, 1);
  EXPECT_TRUE(sent().empty());
  SetDebug("4");
  EXPECT_EQ(SetEMClockCompensation(1), RC_SUCCESS);
  EXPECT_EQ(state.EMClockCompensation, 1);
  EXPECT_TRUE(sent().empty()) << "on sends nothing";
  EXPECT_EQ(SetEMClockCompensation(0), RC_SUCCESS);
  EXPECT_EQ(state.EMClockCompensation, 0);
  // The list covers every block since the start of this function, so exactly these two, in this
  // order, also proves that the calls before sent none.
  EXPECT_EQ(sent(), (Blocks{{0x01, 0x2F, 0xFF}, {0x02, 0x20, 0x00}}));
  // A value other than 0 or 1 counts as on and is stored as 1, not as given.
  EXPECT_EQ(SetEMClockCompensation(-3), RC_SUCCESS);
  EXPECT_EQ(state.EMClockCompensation, 1);
}

TEST(EMClockCompensation, OffResetsTheClockOnAUsbHead) {
  {
    // The inner scope shuts the head down at its end, which the last check of this test needs.
    test::SimulatedEmHead head(test::EmHeadOptions{});
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    CheckCompensation([] { return test::SimulatedEmHead::sim().DeviceWrites(0, 13); }, head.state());
  }
  // No camera: nothing to store into, even with the switch set.
  EXPECT_EQ(SetEMClockCompensation(0), RC_NOT_INITIALIZED);
}

TEST(EMClockCompensation, OffResetsTheClockThroughTheCardsMailbox) {
  test::SimulatedPciCamera card;
  ASSERT_EQ(card.result(), RC_SUCCESS);
  // The same two blocks are expected as on the USB head; only the place they are collected from
  // differs.
  CheckCompensation([] { return testing::PciSimControl::Get().DeviceWrites(0, 13); },
                    *CameraTable().CameraStates[CurrentCamera()]);
}

}  // namespace
}  // namespace qpcam
