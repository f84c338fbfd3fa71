// The camera potentiometer service exports through the C interface on a simulated head whose pots
// a pots ini describes: browsing, the writes the pots received, and the observers told of them,
// also with other host threads writing, registering and shutting the camera down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/simulated_em_head.h"
#include "head/camera_pots.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;
using Bytes = std::vector<uint8_t>;

// These match the addresses written by PotsFile(): pot 0 at 2C with its rail at 48, and pot 1 at
// 2D. Changing one place without the other would make the tests look at a silent device.
constexpr uint8_t kPot = 0x2C, kRail = 0x48, kSecondPot = 0x2D;

// Writes the same file on every call and returns its path, so it can serve both as the head's
// setting and as the argument of a load. Addresses are given without a prefix and still read as
// hexadecimal. The second group has a 600-character name and no pots, for the limits of the
// browsing exports.
std::string PotsFile() {
  const std::string file = platform::TempFolder() + "service_pots.ini";
  std::ofstream(file) << "[Bias]\nNoPots=2\n"
                         "Pot0_Name=Output gate\nPot0_I2CAddress=2C\nPot0_I2CInternalAddress=3\nPot0_Max=5.5\n"
                         "Pot0_Min=-1.25\nPot0_Default=42\nPot0_MinAllowedValue=0x10\nPot0_MaxAllowedValue=0xF0\n"
                         "Pot0_RailVoltageMax=12.5\nPot0_RailVoltageMin=2\nPot0_RailI2CAddressHex=48\n"
                         "Pot0_RailI2CInternalAddressHex=05\n"
                         "Pot1_Name=Reset drain\nPot1_I2CAddress=2D\nPot1_I2CInternalAddress=1\nPot1_Default=7\n"
                         "[" + std::string(600, 'G') + "]\nNoPots=0\n";
  return file;
}

// The file is written while the constructor's arguments are evaluated, so it exists before the
// head initialises. Naming it in PotsIni doesn't load any groups for these exports; each test
// still has to call kvsys_CameraPotsLoadFile.
struct PotsHead {
  PotsHead() : head(EmHeadOptions{17, {{"Fortify", "1"}}, "SIMhead_SIMQE", "PotsIni = " + PotsFile() + "\n"}) {}
  SimulatedEmHead head;
};

// Voltages come out of the export as the bits of a float in a uint32_t, so 5.5 arrives as
// 0x40B00000. Copying the bytes recovers it, where a cast would convert that integer into a huge
// number.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The context pointer serves as the observer's identity and as its counter. The counter is atomic
// because a write on another thread may be the one that calls this.
int Count(void *context) {
  ++*static_cast<std::atomic<int> *>(context);
  return 0;
}

TEST(CameraPotsExports, WithoutAnInitialisedCameraEveryExportAnswersNotInitialised) {
  // All the getters below share this variable, so the 7 checked at the end proves that none of
  // them touched its output.
  uint32_t v = 7;
  char name[512];
  EXPECT_EQ(kvsys_CameraPotsLoadFile("x.ini"), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsCommitValuesFromFile(), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsSaveFile("x.ini"), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetNumberGroups(&v), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(0, name), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetNumberPotsInGroup(0, &v), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 0, 1, &v), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetPotValue(0, 0, &v), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 0, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsSetPotDefaultEnable(1), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetPotDefaultEnable(&v), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsGetRailValue(0, 0, &v), RC_NOT_INITIALIZED);
  std::atomic<int> told{0};
  EXPECT_EQ(kvsys_CameraPotsRegisterObserver(Count, &told), RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&told), RC_NOT_INITIALIZED);
  EXPECT_EQ(v, 7u);
}

TEST(CameraPotsExports, APotsIniLoadsBrowsesAndWritesTheHeadsPots) {
  PotsHead p;
  ASSERT_EQ(p.head.result(), RC_SUCCESS) << blackbox::ReadFile(p.head.log());
  uint32_t count = 99, value = 99;
  // Success is compared with a plain 0 and a bad index with 1: the browsing and value exports use
  // these answers here, while loading, saving and the observer calls use the RC_ codes.
  EXPECT_EQ(kvsys_CameraPotsGetNumberGroups(&count), 0);
  EXPECT_EQ(count, 0u);
  char name[512];
  // Filled with a known letter so that the failed call can be seen to leave the buffer alone,
  // without even ending it with a zero.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(0, name), 1) << "no groups yet";
  EXPECT_EQ(name[0], 'x');
  EXPECT_EQ(kvsys_CameraPotsLoadFile("no_such_pots.ini"), RC_LOAD_ERROR);
  ASSERT_EQ(kvsys_CameraPotsLoadFile(PotsFile().c_str()), RC_SUCCESS);

  EXPECT_EQ(kvsys_CameraPotsGetNumberGroups(&count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(0, name), 0);
  EXPECT_STREQ(name, "Bias");
  // A long group name fills its 512 bytes and no more.
  std::vector<char> room(600, 'x');
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(1, room.data()), 0);
  // The 600-letter name is cut to 511 characters, leaving the last of the 512 bytes for the
  // terminator. The byte after that must still hold its x.
  EXPECT_EQ(strnlen(room.data(), 512), 511u);
  EXPECT_EQ(room[512], 'x');
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(2, name), 1);
  EXPECT_EQ(kvsys_CameraPotsGetGroupName(-1, name), 1);
  EXPECT_EQ(kvsys_CameraPotsGetNumberPotsInGroup(0, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(kvsys_CameraPotsGetNumberPotsInGroup(2, &count), 1);

  struct Item {
    uint32_t item;
    uint32_t expected;
  };
  // The whole-number items of pot 0 as its section of the file gives them, for example item 1 for
  // the address 2C and items 7 and 8 for the allowed limits 0x10 and 0xF0.
  const Item items[] = {{1, 0x2C}, {2, 3},    {5, 0xFFFFFFFFu}, {7, 0x10}, {8, 0xF0}, {11, 1}};
  for (const Item &i : items) {
    SCOPED_TRACE(i.item);
    value = 12345;
    EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 0, i.item, &value), 0);
    EXPECT_EQ(value, i.expected);
  }
  // These four values have exact binary forms, so they can be compared for equality after the trip
  // through text and raw bits.
  const std::pair<uint32_t, float> voltages[] = {{3, 5.5f}, {4, -1.25f}, {9, 12.5f}, {10, 2.0f}};
  for (const auto &[item, volts] : voltages) {
    EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 0, item, &value), 0);
    EXPECT_EQ(AsFloat(value), volts) << item;
  }
  for (uint32_t item : {6u, 12u}) {
    value = 12345;
    EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 0, item, &value), 0);
    EXPECT_EQ(value, 12345u) << "item " << item << " leaves the output";
  }
  // Item 0 is the pot's name, written as characters through the same uint32_t pointer as the
  // numbers. It needs a text buffer, here 128 x 4 = 512 bytes; a single uint32_t would be overrun.
  uint32_t text[128] = {};
  EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 1, 0, text), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(text), "Reset drain");
  EXPECT_EQ(kvsys_CameraPotsGetPotInfo(0, 2, 1, &value), 1) << "a pot outside the group";
  EXPECT_EQ(kvsys_CameraPotsGetPotInfo(1, 0, 1, &value), 1) << "a group without pots";

  // Writes: the pot's address and the low byte, then in default mode the copy at +32.
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 0, 0x155), 0);
  // 0x155 keeps its low byte, 0x55, which follows the internal address 3. The full number is above
  // the allowed 0xF0 and yet was accepted, so the limits apply to the byte that is sent.
  EXPECT_EQ(SimulatedEmHead::sim().DeviceWrites(0, kPot).back(), (Bytes{3, 0x55}));
  EXPECT_EQ(kvsys_CameraPotsGetPotValue(0, 0, &value), 0);
  EXPECT_EQ(value, 0x55u);
  EXPECT_EQ(kvsys_CameraPotsGetRailValue(0, 0, &value), 0);
  EXPECT_EQ(value, 0x55u) << "the rail follows its pot";
  uint32_t enabled = 9;
  EXPECT_EQ(kvsys_CameraPotsGetPotDefaultEnable(&enabled), 0);
  EXPECT_EQ(enabled, 0u);
  // Remembers how many writes the pot had, so that the ones caused by switching the default mode
  // on can be cut out of the full history.
  const size_t before = SimulatedEmHead::sim().DeviceWrites(0, kPot).size();
  EXPECT_EQ(kvsys_CameraPotsSetPotDefaultEnable(1), 0);
  EXPECT_EQ(kvsys_CameraPotsGetPotDefaultEnable(&enabled), 0);
  EXPECT_EQ(enabled, 1u);
  // The known value goes again, also as its default; the other pot's value is unknown yet.
  const std::vector<Bytes> all = SimulatedEmHead::sim().DeviceWrites(0, kPot);
  const std::vector<Bytes> again(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // The plain write to address 3 comes first and the default copy goes to 3 + 32 = 35. Pot 1 stays
  // silent because no value for it has been set so far.
  EXPECT_EQ(again, (std::vector<Bytes>{{3, 0x55}, {35, 0x55}}));
  EXPECT_TRUE(SimulatedEmHead::sim().DeviceWrites(0, kSecondPot).empty());
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 0, 0x60), 0);
  EXPECT_EQ(SimulatedEmHead::sim().DeviceWrites(0, kPot).back(), (Bytes{35, 0x60}));
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 0, 0xFF), 1) << "above the pot's allowed values: not sent";
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 5, 1), 1);
  EXPECT_EQ(kvsys_CameraPotsGetPotValue(3, 0, &value), 1);
  EXPECT_EQ(kvsys_CameraPotsGetRailValue(0, 9, &value), 1);

  // A pot that does not acknowledge: not reported, the rail reads 0.
  SimulatedEmHead::Set("NakDevice", kPot);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 0, 0x20), 0);
  SimulatedEmHead::Set("NakDevice", kRail);
  EXPECT_EQ(kvsys_CameraPotsGetRailValue(0, 0, &value), 0);
  EXPECT_EQ(value, 0u);
  SimulatedEmHead::Set("NakDevice", -1);
  EXPECT_EQ(kvsys_CameraPotsGetPotValue(0, 0, &value), 0);
  // The 0x20 sent to the silent pot was answered with 0, so this read is the only way to see that
  // it failed: the last value the pot took is still the one reported.
  EXPECT_EQ(value, 0x60u) << "the refused write changed nothing";

  EXPECT_EQ(kvsys_CameraPotsCommitValuesFromFile(), RC_SUCCESS);
  // Default mode is still on, so the last write is the copy: internal address 1 + 32 = 33, with
  // the 7 from Pot1_Default.
  EXPECT_EQ(SimulatedEmHead::sim().DeviceWrites(0, kSecondPot).back(), (Bytes{33, 7}));
  const std::string saved = platform::TempFolder() + "saved_pots.ini";
  EXPECT_EQ(kvsys_CameraPotsSaveFile(saved.c_str()), RC_SUCCESS);
  EXPECT_EQ(kvsys_CameraPotsSaveFile("/no/such/folder/pots.ini"), RC_FILE_SAVE_ERROR);
  // Loads back the file that was just saved, which shows that the saved form can be read again and
  // still has both pots of the first group.
  EXPECT_EQ(kvsys_CameraPotsLoadFile(saved.c_str()), RC_SUCCESS);
  EXPECT_EQ(kvsys_CameraPotsGetNumberPotsInGroup(0, &count), 0);
  EXPECT_EQ(count, 2u);
}

TEST(CameraPotsExports, ObserversAreToldUpToTheirCapacityAndRemovedByContext) {
  PotsHead p;
  ASSERT_EQ(p.head.result(), RC_SUCCESS) << blackbox::ReadFile(p.head.log());
  ASSERT_EQ(kvsys_CameraPotsLoadFile(PotsFile().c_str()), RC_SUCCESS);
  // The vector gets its full size at once because an atomic can't be moved and its address is the
  // observer's context. Growing the vector later would leave registered pointers to freed memory.
  std::vector<std::atomic<int>> told(65);
  for (auto &t : told) ASSERT_EQ(kvsys_CameraPotsRegisterObserver(Count, &t), RC_SUCCESS);
  EXPECT_NE(CameraTable().PotsObserverLists[0], nullptr);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(told[i].load(), 1) << i;
  EXPECT_EQ(told[64].load(), 0) << "the 65th is kept but never told";

  std::atomic<int> stranger{0};
  // Removing a context that was never registered succeeds and changes nothing, so a host needn't
  // track whether an observer is still there.
  EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&stranger), RC_SUCCESS);
  // The same context twice: both go.
  EXPECT_EQ(kvsys_CameraPotsRegisterObserver(Count, &told[0]), RC_SUCCESS);
  EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&told[0]), RC_SUCCESS);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), 0);
  EXPECT_EQ(told[0].load(), 1);
  // The second write reaches told[1] but no longer told[0], whose two registrations went with one
  // call. That leaves 64 observers in the list, yet told[64] still isn't counted: a freed place
  // doesn't pass to it.
  EXPECT_EQ(told[1].load(), 2);
  EXPECT_EQ(told[64].load(), 0) << "the 65th stays in the list only";
  // told[0] is already gone and is removed once more without an error. The list must be freed only
  // after the last remaining context leaves.
  for (auto &t : told) EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&t), RC_SUCCESS);
  EXPECT_EQ(CameraTable().PotsObserverLists[0], nullptr) << "the list goes with its last observer";
  // Registering after the list was freed has to build a new one, and an observer in it is told at
  // once.
  EXPECT_EQ(kvsys_CameraPotsRegisterObserver(Count, &stranger), RC_SUCCESS);
  EXPECT_NE(CameraTable().PotsObserverLists[0], nullptr);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), 0);
  EXPECT_EQ(stranger.load(), 1);
}

// An observer that removes itself, and the one after it, while it is told.
struct Leaving {
  std::atomic<int> told{0};
  // The context of a second observer to remove along with this one; null means that it removes
  // only itself.
  void *other = nullptr;
};
// Calls back into the unregister export from inside the notification. The export must therefore
// not wait on a lock its own thread holds, and the walk through the observers must survive losing
// the current entry and a later one.
int LeaveWithOther(void *context) {
  auto *self = static_cast<Leaving *>(context);
  ++self->told;
  kvsys_CameraPotsUnregisterObserver(self);
  if (self->other) kvsys_CameraPotsUnregisterObserver(self->other);
  return 0;
}

TEST(CameraPotsExports, AnObserverMayUnregisterItselfAndOthersWhileItIsTold) {
  PotsHead p;
  ASSERT_EQ(p.head.result(), RC_SUCCESS) << blackbox::ReadFile(p.head.log());
  ASSERT_EQ(kvsys_CameraPotsLoadFile(PotsFile().c_str()), RC_SUCCESS);
  std::atomic<int> before{0}, after{0}, last{0};
  Leaving leaving;
  // Set before the registrations, so that the first notification already finds the observer it has
  // to take out.
  leaving.other = &after;
  ASSERT_EQ(kvsys_CameraPotsRegisterObserver(Count, &before), RC_SUCCESS);
  ASSERT_EQ(kvsys_CameraPotsRegisterObserver(LeaveWithOther, &leaving), RC_SUCCESS);
  ASSERT_EQ(kvsys_CameraPotsRegisterObserver(Count, &after), RC_SUCCESS);
  ASSERT_EQ(kvsys_CameraPotsRegisterObserver(Count, &last), RC_SUCCESS);
  // Observers are told in the order they registered. The second one removes itself and the third,
  // so the third must be skipped although it was in the list when the round began, and the fourth
  // must still be reached.
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), 0);
  EXPECT_EQ(before.load(), 1);
  EXPECT_EQ(leaving.told.load(), 1);
  EXPECT_EQ(after.load(), 0) << "removed before its turn";
  EXPECT_EQ(last.load(), 1);
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), 0);
  EXPECT_EQ(leaving.told.load(), 1);
  EXPECT_EQ(before.load(), 2);
}

// Host threads at once: one writes pots, one registers and removes observers (one of which leaves
// inside its callback), and the camera is shut down at the end with observers still registered.
TEST(CameraPotsExports, WritersRegistrationsAndShutDownOnSeveralThreads) {
  PotsHead p;
  ASSERT_EQ(p.head.result(), RC_SUCCESS) << blackbox::ReadFile(p.head.log());
  ASSERT_EQ(kvsys_CameraPotsLoadFile(PotsFile().c_str()), RC_SUCCESS);
  std::atomic<int> told{0};
  Leaving leaving;
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0}, failures{0};
  // Only EXPECT is used while this thread runs. An ASSERT would return from the test with the
  // thread still joinable, and destroying such a thread ends the program.
  std::thread writer([&] {
    while (!stop) {
      // The mask keeps the value between 0 and 0x7F however long the test runs, so every write
      // stays in the low byte.
      const uint32_t r = kvsys_CameraPotsSetPotValue(0, 1, static_cast<uint32_t>(writes.load() & 0x7F));
      // The camera disappears under the writer at the end, so the code for a missing camera is a
      // normal answer and only other codes count as failures.
      if (r != 0 && r != RC_NOT_INITIALIZED) ++failures;
      ++writes;
      // The lock is not fair: a writer that took it again at once could keep the others out.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(kvsys_CameraPotsRegisterObserver(Count, &told), RC_SUCCESS);
    EXPECT_EQ(kvsys_CameraPotsRegisterObserver(LeaveWithOther, &leaving), RC_SUCCESS);
    // Waits for one more write to finish, so registrations and removals overlap real
    // notifications. The count also rises when a write fails, so the wait can't hang on errors.
    const int seen = writes.load();
    while (writes.load() < seen + 1) std::this_thread::yield();
    EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&told), RC_SUCCESS);
    // The observer has often removed itself in its callback by now, and the call must succeed
    // either way.
    EXPECT_EQ(kvsys_CameraPotsUnregisterObserver(&leaving), RC_SUCCESS);
  }
  EXPECT_EQ(kvsys_CameraPotsRegisterObserver(Count, &told), RC_SUCCESS);
  // Two writes are awaited because the first to finish may have begun before the registration. The
  // second began after it, so the count checked at the end can't be zero by bad luck.
  const int seen = writes.load();
  while (writes.load() < seen + 2) std::this_thread::yield();
  EXPECT_EQ(ShutDown(), RC_SUCCESS);
  // The writer keeps running through ShutDown() on purpose and is stopped and joined only
  // afterwards, before the counters it holds by reference go out of scope.
  stop = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0) << "each write succeeded, or found the camera shut down";
  EXPECT_GT(told.load(), 0);
  EXPECT_EQ(CameraTable().PotsObserverLists[0], nullptr) << "ShutDown freed the observers";
  EXPECT_EQ(kvsys_CameraPotsSetPotValue(0, 1, 9), RC_NOT_INITIALIZED);
}

}  // namespace
}  // namespace qpcam
