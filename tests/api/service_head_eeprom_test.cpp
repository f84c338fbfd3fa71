// The head EEPROM service commands through the C interface on simulated heads initialised as
// shipped: the codes, what the head's EEPROM holds afterwards and the camera state that follows it,
// with the head refusing each step in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/simulated_em_head.h"
#include "api/simulated_pci_camera.h"
#include "head/dravo_calibration.h"
#include "platform/profile.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

// The head parameter of the normal vertical shift speed: the camera state follows it as its
// fastest recommended speed.
constexpr uint32_t kNormalVSSpeedId = 35;
// Read here as the head's own slowest shift time; kvsys_SetSlowestVSSpeed must leave it unchanged
// in the camera's record.
constexpr uint32_t kDataVSSpeedId = 36;
// Device number of the EEPROM on the simulated head's bus, 0x51 in hexadecimal. It addresses the
// direct reads below and, as the value of NakDevice, makes this one device refuse.
constexpr uint8_t kHeadEeprom = 81;

// Reads the library's record in memory, not the EEPROM, so kvsys_EEPUP has to come first when a
// test wants the stored value. The -1 keeps a failed read from passing for a speed.
float ReadSpeed(uint32_t id = kNormalVSSpeedId) {
  float value = -1.0f;
  EXPECT_EQ(kvsys_EEPRD(id, &value), RC_SUCCESS);
  return value;
}

// Changes the record in memory only; kvsys_EEPFL carries it to the EEPROM. The code is returned
// unchecked so that each test can judge it.
uint32_t WriteSpeed(float value) { return kvsys_EEPWR(kNormalVSSpeedId, &value); }

// Goes to the simulated EEPROM directly, past the library's record, so a test sees what was really
// stored. The last argument 0 asks for a read; 1 would write the buffer.
std::vector<uint8_t> EepromBytes(uint32_t count = 512) {
  std::vector<uint8_t> bytes(count);
  EXPECT_EQ(SimulatedEmHead::sim().eeprom(0, kHeadEeprom, 0, bytes.data(), count, 0), 0);
  return bytes;
}

TEST(HeadEepromCommands, WithoutAnInitialisedCameraEveryCommandAnswersNotInitialised) {
  uint32_t a = 7, b = 7;
  float f = 0;
  // The arguments are usable ones, so the missing camera is the reason for each refusal. The calls
  // are wrapped so that each runs inside the loop, under its own trace.
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return kvsys_EEPRD(1, &f); }, [&] { return kvsys_EEPWR(1, &f); }, [] { return kvsys_EEPUP(); },
      [] { return kvsys_EEPFL(); }, [] { return kvsys_EEPCL(); }, [&] { return kvsys_EEPVR(&a, &b); },
      [] { return kvsys_EEPPR(1); }, [] { return kvsys_EEPLD("x.ini"); }, [] { return kvsys_EEPSV("x.ini"); },
      [] { return kvsys_DRAVOEEPUP(); }, [&] { return kvsys_DRAVOEEPRD(2, &f); },
      [&] { return kvsys_DRAVOEEPWR(2, &f); }, [&] { return kvsys_DRAVOEEPVR(&a, &b); },
      [] { return kvsys_DRAVOEEPFL(); }, [] { return kvsys_DRAVOEEPLD("x.ini"); },
      [] { return kvsys_DRAVOEEPSV("x.ini"); }, [] { return kvsys_EEReset(); },
      [] { return kvsys_SetSlowestVSSpeed(1.0f); }, [] { return kvsys_UpdatePotsVoltages(); },
      [] { return kvsys_SetCameraFileSource(1); }};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i](), RC_NOT_INITIALIZED);
  }
  // Both version queries were given this variable, and neither may write to it when it refuses.
  EXPECT_EQ(a, 7u);
}

// Runs each test once per ProductID, on a newly initialised head, so EEPROM changes and faults of
// one test do not reach the next.
class HeadEeprom : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    head_.emplace(EmHeadOptions{GetParam(), {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
    ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
  }
  void TearDown() override { head_.reset(); }
  TCameraState &state() { return head_->state(); }
  // The head's fault keys for one step; cleared by the next call.
  static void Refuse(const char *key, int64_t value) { SimulatedEmHead::Set(key, value); }
  // The head's protection control refuses: the vendor requests, or device 47 on ProductIDs 17 and 18.
  void RefuseProtection(bool on) {
    if (GetParam() == 17 || GetParam() == 18) {
      // Device -1 matches nothing and so ends the refusal. Refuse uses the same NakDevice key, and
      // it holds one value: on these products a later call of either helper replaces what the
      // earlier one set.
      SimulatedEmHead::Set("NakDevice", on ? 47 : -1);
    } else {
      SimulatedEmHead::Set("ProtectFails", on ? 1 : 0);
    }
  }
  std::optional<SimulatedEmHead> head_;
};

TEST_P(HeadEeprom, WrittenParametersReachTheEepromAndTheStateFollows) {
  const float original = ReadSpeed();
  ASSERT_GT(original, 0.5f);
  // Halving a float is exact, so the comparisons below can ask for equality without a tolerance.
  const float changed = original / 2;
  uint32_t version = 7, spare = 7;
  EXPECT_EQ(kvsys_EEPVR(&version, &spare), RC_SUCCESS);
  EXPECT_GT(version, 0u);
  EXPECT_EQ(spare, 0u);
  EXPECT_EQ(kvsys_EEPVR(nullptr, &spare), RC_P1_INVALID);
  EXPECT_EQ(kvsys_EEPVR(&version, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_EEPRD(kNormalVSSpeedId, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_EEPWR(kNormalVSSpeedId, nullptr), RC_P2_INVALID);
  float any = 0;
  EXPECT_EQ(kvsys_EEPRD(99999, &any), RC_P1_INVALID);
  EXPECT_EQ(kvsys_EEPWR(99999, &any), RC_P1_INVALID);

  // Preparing clears the changed mark; without this the mark could already be 1 and the check
  // after the write would prove nothing.
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().SettingsChanged[0], 0);
  EXPECT_EQ(WriteSpeed(changed), RC_SUCCESS);
  EXPECT_EQ(CameraTable().SettingsChanged[0], 1);
  EXPECT_EQ(state().FastestRecommendedVSSpeed, original) << "WR changes only the record in memory";
  // The argument 1 permits writing, which is why the head's WriteProtected reads 0 afterwards; 0
  // protects it again.
  EXPECT_EQ(kvsys_EEPPR(1), RC_SUCCESS);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "WriteProtected"), 0);
  EXPECT_EQ(kvsys_EEPFL(), RC_SUCCESS);
  EXPECT_EQ(state().FastestRecommendedVSSpeed, changed) << "the reload follows the EEPROM";
  EXPECT_EQ(kvsys_EEPPR(0), RC_SUCCESS);
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "WriteProtected"), 1);
  // A value only in memory is replaced by the EEPROM's.
  EXPECT_EQ(WriteSpeed(original), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPUP(), RC_SUCCESS);
  EXPECT_EQ(ReadSpeed(), changed);
}

// WR, PR(1), FL, PR(0), UP, RD with the head refusing one step at a time.
TEST_P(HeadEeprom, EachStepThatTheHeadRefusesReportsItself) {
  const float original = ReadSpeed();
  const float changed = original / 2;
  struct Step {
    const char *name;
    std::function<uint32_t()> call;
  };
  // Filled by the RD step through its reference capture and compared after each round, once all
  // six steps have run.
  float read = 0;
  const Step steps[] = {
      {"WR", [&] { return WriteSpeed(changed); }},
      {"PR(1)", [] { return kvsys_EEPPR(1); }},
      {"FL", [] { return kvsys_EEPFL(); }},
      {"PR(0)", [] { return kvsys_EEPPR(0); }},
      {"UP", [] { return kvsys_EEPUP(); }},
      {"RD", [&] { return kvsys_EEPRD(kNormalVSSpeedId, &read); }},
  };
  for (size_t refused = 0; refused < std::size(steps); ++refused) {
    SCOPED_TRACE(steps[refused].name);
    // Back to the original in the EEPROM, protected.
    RefuseProtection(false);
    // The faults must be gone before the write and flash below, or the baseline of this round
    // could not be restored.
    Refuse("NakDevice", -1);
    ASSERT_EQ(WriteSpeed(original), RC_SUCCESS);
    ASSERT_EQ(kvsys_EEPFL(), RC_SUCCESS);
    // The flash reloads the state from the EEPROM, so this shows that the original value really is
    // back before the next step is refused.
    ASSERT_EQ(state().FastestRecommendedVSSpeed, original);
    for (size_t s = 0; s < std::size(steps); ++s) {
      const bool refusing = s == refused;
      // Steps 1 and 3 need the protection control, steps 2 and 4 the EEPROM. Steps 0 and 5 touch
      // only the record in memory, so the rounds that pick them set no fault and expect success
      // throughout.
      const bool protection = s == 1 || s == 3;
      const bool eeprom = s == 2 || s == 4;
      if (refusing && protection) RefuseProtection(true);
      if (refusing && eeprom) Refuse("NakDevice", kHeadEeprom);
      const uint32_t result = steps[s].call();
      // Cleared straight after the call, so the steps that follow meet a head that answers and
      // show how the sequence recovers.
      RefuseProtection(false);
      Refuse("NakDevice", -1);
      uint32_t expected = RC_SUCCESS;
      if (refusing && protection && GetParam() != 7 && GetParam() != 8) expected = RC_LOAD_ERROR;
      if (refusing && s == 2) expected = RC_LOAD_ERROR;
      // A failed read of the EEPROM reports RC_NOT_INITIALIZED although the camera is initialised,
      // unlike the failed flash with its RC_LOAD_ERROR.
      if (refusing && s == 4) expected = RC_NOT_INITIALIZED;
      EXPECT_EQ(result, expected) << steps[s].name;
    }
    // FL lifts and restores the protection itself: whatever was refused, the EEPROM is protected.
    EXPECT_EQ(SimulatedEmHead::sim().get(0, "WriteProtected"), 1);
    // Only a refused FL keeps the new value out: UP then reads the original back over the changed
    // record. With PR(1) refused, FL still writes because it lifts the protection itself. With UP
    // refused, the record still holds what WR put there, so RD answers the changed value.
    const bool written = refused != 2;
    EXPECT_EQ(read, written ? changed : original);
    EXPECT_EQ(state().FastestRecommendedVSSpeed, written ? changed : original);
  }
}

TEST_P(HeadEeprom, AClearErasesTheEepromAndAFailedOneKeepsIt) {
  const std::vector<uint8_t> before = EepromBytes();
  Refuse("NakDevice", kHeadEeprom);
  EXPECT_EQ(kvsys_EEPCL(), RC_LOAD_ERROR);
  Refuse("NakDevice", -1);
  EXPECT_EQ(EepromBytes(), before);
  EXPECT_EQ(kvsys_EEPCL(), RC_SUCCESS);
  const std::vector<uint8_t> after = EepromBytes();
  // The first eight bytes are left out of the comparison; the other 504 of the 512 must be zero.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 8, after.end()), std::vector<uint8_t>(after.size() - 8, 0));
  // No kvsys_EEPPR(1) came before the clear, and the EEPROM is protected when it returns.
  EXPECT_EQ(SimulatedEmHead::sim().get(0, "WriteProtected"), 1);
  EXPECT_EQ(kvsys_EEPUP(), RC_NOT_INITIALIZED) << "nothing readable is left";
}

TEST_P(HeadEeprom, ARecordRoundTripsThroughAnIniInTheCurrentFolder) {
  const float original = ReadSpeed();
  // File names without a folder are looked up in the current folder, so it has to be the temporary
  // one before the first save.
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  EXPECT_EQ(kvsys_EEPLD(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_EEPSV(nullptr), RC_P1_INVALID);
  EXPECT_EQ(WriteSpeed(original / 4), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPSV("record.ini"), RC_SUCCESS);
  EXPECT_TRUE(platform::FileExists(platform::TempFolder() + "record.ini"));
  // A file that cannot be created counts as a bad parameter, while a missing file on loading,
  // further down, is RC_LOAD_ERROR.
  EXPECT_EQ(kvsys_EEPSV("/no/such/folder/record.ini"), RC_P1_INVALID);
  // Puts a different value in the record, so that the quarter read after the load can only have
  // come from the file.
  EXPECT_EQ(WriteSpeed(original), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPLD("record.ini"), RC_SUCCESS);
  EXPECT_EQ(ReadSpeed(), original / 4);
  EXPECT_EQ(WriteSpeed(original), RC_SUCCESS);
  const std::string full = platform::TempFolder() + "record.ini";
  EXPECT_EQ(kvsys_EEPLD(full.c_str()), RC_SUCCESS) << "a path with a folder is used as written";
  EXPECT_EQ(ReadSpeed(), original / 4);
  EXPECT_EQ(kvsys_EEPLD("missing.ini"), RC_LOAD_ERROR);
  // None of it reached the head.
  EXPECT_EQ(kvsys_EEPUP(), RC_SUCCESS);
  // Saving and loading worked on the record alone, so reading the EEPROM again brings back the
  // original speed.
  EXPECT_EQ(ReadSpeed(), original);
}

TEST_P(HeadEeprom, TheStateIsDerivedAfreshOnlyFromAReadableEeprom) {
  const float slowest = ReadSpeed(kDataVSSpeedId);
  const uint32_t speeds = state().NumberVSSpeeds;
  // With a single speed the list could not get shorter, and the comparison below could not hold.
  ASSERT_GT(speeds, 1u);
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(-0.5f), RC_P1_INVALID);
  // NaN needs its own case because every ordered comparison with it is false, so a check for
  // values below zero alone would let it through.
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(std::numeric_limits<float>::quiet_NaN()), RC_P1_INVALID);
  EXPECT_EQ(state().NumberVSSpeeds, speeds);
  // The slowest time of a shorter list: the derived speeds stop at it.
  const float shorter = state().VSSpeedTable[0] * 1.01f;  // microseconds, as the table
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(shorter), RC_SUCCESS);
  EXPECT_LT(state().NumberVSSpeeds, speeds);
  EXPECT_EQ(ReadSpeed(kDataVSSpeedId), slowest) << "the camera's record keeps the head's time";
  // Zero is accepted where a negative value is not; after it and a reset the full list is back.
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(0.0f), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEReset(), RC_SUCCESS);
  EXPECT_EQ(state().NumberVSSpeeds, speeds);

  // A head that does not answer leaves the state as it was.
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(shorter), RC_SUCCESS);
  const uint32_t shortened = state().NumberVSSpeeds;
  Refuse("NakDevice", kHeadEeprom);
  EXPECT_EQ(kvsys_EEReset(), RC_NOT_INITIALIZED);
  EXPECT_EQ(state().NumberVSSpeeds, shortened);
  // Setting the limit also derives the speeds from the EEPROM, so it fails with the reset's code
  // and must leave the shortened list alone.
  EXPECT_EQ(kvsys_SetSlowestVSSpeed(0.0f), RC_NOT_INITIALIZED);
  EXPECT_EQ(state().NumberVSSpeeds, shortened);
  Refuse("NakDevice", -1);
  EXPECT_EQ(kvsys_EEReset(), RC_SUCCESS);
  EXPECT_EQ(state().NumberVSSpeeds, speeds);
}

TEST_P(HeadEeprom, AFileSourceRereadsTheRecordAndPotsVoltagesNeedANewHead) {
  // A marker held only in memory: if it is gone after the change of source, the record was read
  // again.
  EXPECT_EQ(WriteSpeed(0.25f), RC_SUCCESS);
  EXPECT_EQ(kvsys_SetCameraFileSource(0), RC_SUCCESS);
  EXPECT_EQ(state().CameraFileSource, 0u);
  EXPECT_NE(ReadSpeed(), 0.25f) << "the record was read again";
  // The simulated heads keep no pots voltages.
  EXPECT_EQ(kvsys_UpdatePotsVoltages(), RC_NOT_SUPPORTED);
}

TEST_P(HeadEeprom, LoadEepromNeedsTheDebugSwitchAndWritesOnlyWhatLoaded) {
  const float original = ReadSpeed();
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  ASSERT_EQ(WriteSpeed(original / 2), RC_SUCCESS);
  ASSERT_EQ(kvsys_EEPSV("to_load.ini"), RC_SUCCESS);
  // Drops the halved speed from the record once the file has it, so that the last read of this
  // test depends on the load and not on this write.
  ASSERT_EQ(kvsys_EEPUP(), RC_SUCCESS);
  const std::string ini = head_->library() + "/detector.ini";
  EXPECT_EQ(LoadEEPROM("to_load.ini"), RC_NOT_PERMITTED_OR_FAILED);
  ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", "1", ini.c_str()));
  const std::vector<uint8_t> before = EepromBytes();
  EXPECT_EQ(LoadEEPROM(nullptr), RC_P1_INVALID);
  EXPECT_EQ(LoadEEPROM("unreadable.ini"), RC_LOAD_ERROR);
  EXPECT_EQ(EepromBytes(), before) << "a file that did not load is not written";
  // Here the file itself is readable and the write to the head is what fails; the code is the same
  // as for an unreadable file.
  Refuse("NakDevice", kHeadEeprom);
  EXPECT_EQ(LoadEEPROM("to_load.ini"), RC_LOAD_ERROR);
  Refuse("NakDevice", -1);
  EXPECT_EQ(EepromBytes(), before);
  EXPECT_EQ(LoadEEPROM("to_load.ini"), RC_SUCCESS);
  // Replaces the record by what the EEPROM holds, so the next line proves that the load reached
  // the head.
  EXPECT_EQ(kvsys_EEPUP(), RC_SUCCESS);
  EXPECT_EQ(ReadSpeed(), original / 2);
  ASSERT_TRUE(platform::WritePrivateProfileStringA("System", "Debug", "0", ini.c_str()));
  EXPECT_EQ(LoadEEPROM("to_load.ini"), RC_NOT_PERMITTED_OR_FAILED) << "the switch is read afresh";
}

// Covers both ways of refusing the protection: ProductID 17 through device 47, 5 and 22 through
// the vendor requests.
INSTANTIATE_TEST_SUITE_P(Products, HeadEeprom, ::testing::Values(5u, 17u, 22u));

// The state resets rewrite the camera state record that an acquisition's timing query reads on
// another host thread: both hold ApiLock, so the query sees whole settings (the thread sanitizer
// build checks that nothing is read while it is written).
TEST(HeadEepromLocks, StateResetsBesideTimingQueries) {
  SimulatedEmHead head(EmHeadOptions{5, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""});
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  std::atomic<bool> stop{false};
  // The reader only counts its failures; they are judged on the test's thread after the join.
  std::atomic<int> queries{0}, failed{0};
  std::thread reader([&] {
    while (!stop) {
      float e = 0, a = 0, k = 0;
      if (GetAcquisitionTimings(&e, &a, &k) != RC_SUCCESS) ++failed;
      ++queries;
    }
  });
  while (queries.load() < 1) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    // Each round uses other values, limits of 5, 6 and 7 and then speeds of 2, 3 and 4, so the
    // resets have something to change every time.
    EXPECT_EQ(kvsys_SetSlowestVSSpeed(5.0f + static_cast<float>(i)), RC_SUCCESS);
    EXPECT_EQ(kvsys_EEReset(), RC_SUCCESS);
    EXPECT_EQ(WriteSpeed(2.0f + static_cast<float>(i)), RC_SUCCESS);
    EXPECT_EQ(kvsys_EEPUP(), RC_SUCCESS);
  }
  // The first query counted after this may have begun before the last reset ended; the second
  // cannot have, so two more ensure one full query on the final state.
  const int seen = queries.load();
  while (queries.load() < seen + 2) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
}

TEST(HeadEepromGate, LoadEepromAnswersNotInitialisedBehindTheSwitch) {
  // Without a camera the other commands answer RC_NOT_INITIALIZED; this one answers with the code
  // of its Debug switch, which is checked first.
  EXPECT_EQ(LoadEEPROM("x.ini"), RC_NOT_PERMITTED_OR_FAILED);
}

// The intensified head behind a PCI card, whose own record its EEPROM pages carry.
class DravoEeprom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitSemaphore()) InitSdkOnAttach();
    ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
    // The record the simulated head starts with: the version query splits SVERNO 2.7 into 2 and 7,
    // and parameter 7 reads OPERATOR.
    const std::string record = platform::TempFolder() + "dravo_record.ini";
    std::ofstream(record) << "[General]\nSVERNO=2.7\nOPERATOR=QA\n[CCD]\nHEAD=QJ7-X\n";
    sim_.emplace(testing::CardSection(1, "BoardType = 0\nByte69 = 0x41\nDravoIni = " + record + "\n"), 1);
    const std::string dir = blackbox::ConfigFolder("dravo_service", {{"DemoMode", "0"}, {"MeMeMe", "1"}},
                                                   {{"Tuma", "0"}, {"CodeFile", "pcii29k.cof"},
                                                    {"FlexFile", "pciifpga.rbf"}, {"Dravo", "1"}});
    // Has to follow the simulator's creation, so that the card is counted before its handle is
    // asked for.
    RefreshSystemCounts();
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    ASSERT_NE(CameraTable().DravoHeadEeproms[0], nullptr);
  }
  // The camera is shut down while its simulated card still exists; only then is the card removed
  // and the bus counted again.
  void TearDown() override {
    ShutDown();
    sim_.reset();
    RefreshSystemCounts();  // the bus as it is without the card
  }
  static void Nak(int64_t device) { ASSERT_EQ(testing::PciSimControl::Get().set(0, "NakDevice", device), 0); }
  static std::string Operator() {
    char text[20] = {};
    EXPECT_EQ(kvsys_DRAVOEEPRD(7, text), RC_SUCCESS);
    // The length is bounded by the buffer, so a text that fills all twenty bytes without a
    // terminator is still read within it.
    return std::string(text, strnlen(text, sizeof text));
  }
  static uint32_t SetOperator(const char *name) {
    // The command gets only a pointer, so a whole zero-filled field of twenty bytes is passed; a
    // longer name is cut to nineteen characters.
    char text[20] = {};
    std::snprintf(text, sizeof text, "%s", name);
    return kvsys_DRAVOEEPWR(7, text);
  }

  // Declared before scoped_, which takes its address: members are destroyed in reverse order, so
  // the clock outlives its user.
  testing::TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
  std::optional<testing::PciSimulator> sim_;
};

TEST_F(DravoEeprom, TheSequenceRunsOnTheIntensifiedRecordAndReportsARefusingHead) {
  uint32_t major = 9, minor = 9;
  EXPECT_EQ(kvsys_DRAVOEEPVR(nullptr, &minor), RC_P1_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPVR(&major, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPVR(&major, &minor), RC_SUCCESS);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 7u);
  char text[20] = {};
  EXPECT_EQ(kvsys_DRAVOEEPRD(7, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPWR(7, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPRD(47, text), RC_P1_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPRD(0, text), RC_P1_INVALID);
  EXPECT_EQ(Operator(), "QA");
  // The camera has no head record of the other kind.
  EXPECT_EQ(kvsys_EEPRD(1, text), RC_NOT_SUPPORTED);
  EXPECT_EQ(kvsys_EEPFL(), RC_NOT_SUPPORTED);

  // WR, FL, then a value only in memory, UP, RD.
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().SettingsChanged[0], 0);
  EXPECT_EQ(SetOperator("BK"), RC_SUCCESS);
  EXPECT_EQ(CameraTable().SettingsChanged[0], 1);
  EXPECT_EQ(kvsys_DRAVOEEPFL(), RC_SUCCESS);
  EXPECT_EQ(SetOperator("ZZ"), RC_SUCCESS);
  EXPECT_EQ(kvsys_DRAVOEEPUP(), RC_SUCCESS);
  EXPECT_EQ(Operator(), "BK");

  // The head refuses the flash: reported, and the head keeps what it had.
  EXPECT_EQ(SetOperator("CX"), RC_SUCCESS);
  // This record's EEPROM answers as device 80, not as kHeadEeprom.
  Nak(80);
  EXPECT_EQ(kvsys_DRAVOEEPFL(), RC_LOAD_ERROR);
  EXPECT_EQ(kvsys_DRAVOEEPUP(), RC_ERROR) << "the refusing head cannot be read either";
  // After the failed UP there is no record left to save, until an UP succeeds again.
  EXPECT_EQ(kvsys_DRAVOEEPSV("dravo_saved.ini"), RC_NOT_INITIALIZED);
  Nak(-1);
  EXPECT_EQ(kvsys_DRAVOEEPUP(), RC_SUCCESS);
  EXPECT_EQ(Operator(), "BK");
}

TEST_F(DravoEeprom, TheRecordRoundTripsThroughItsIniAndTheHostsTextStaysAsGiven) {
  EXPECT_EQ(kvsys_DRAVOEEPSV(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPLD(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_DRAVOEEPSV("dravo_saved.ini"), RC_SUCCESS);
  EXPECT_TRUE(platform::FileExists(platform::TempFolder() + "dravo_saved.ini"));
  EXPECT_EQ(kvsys_DRAVOEEPSV("/no/such/folder/dravo.ini"), RC_P1_INVALID);
  EXPECT_EQ(SetOperator("ZZ"), RC_SUCCESS);
  // A named array rather than a literal in the call, so that the text can be compared after the
  // load has worked with it.
  const char name[] = "dravo_saved.ini";
  EXPECT_EQ(kvsys_DRAVOEEPLD(name), RC_SUCCESS);
  EXPECT_STREQ(name, "dravo_saved.ini");
  EXPECT_EQ(Operator(), "QA");
}

TEST(HeadEepromOnPci, AClearOrProtectionChangeHasNothingToDoOnAPciHead) {
  test::SimulatedPciCamera camera;
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  // The card does have a head record, so the successes below are not those of a camera without
  // one.
  ASSERT_NE(CameraTable().HeadRecords[0], nullptr);
  EXPECT_EQ(kvsys_EEPPR(1), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPCL(), RC_SUCCESS);
  EXPECT_EQ(kvsys_EEPPR(0), RC_SUCCESS);
  uint32_t version = 0, spare = 7;
  EXPECT_EQ(kvsys_EEPVR(&version, &spare), RC_SUCCESS);
  EXPECT_EQ(spare, 0u);
}

}  // namespace
}  // namespace qpcam
