// The camera pots over the camera's I2C object on a simulated head whose pots and rail monitors sit
// where the pots file says: the file read and written again, pot writes with the +32 copy, the
// limits and the settling wait, rail reads, observers, and hostile files.
#include "head/camera_pots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/nivra_observer.h"
#include "head/usb_head_rig.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

using testing::SimControl;
using testing::UsbHeadRig;

// The device addresses of the pots file below, where they are written in hexadecimal with or
// without "0x". Changing one means changing the file as well.
constexpr uint8_t kClockPots = 0x28;
constexpr uint8_t kVideoPots = 0x29;
constexpr uint8_t kRailMonitor = 0x22;

// Two groups, Clocks with two pots and Video with three: Pot0 of Clocks (address written "28") has
// a rail monitor and no limits; Pot1 ("0x28") is limited to 0x10 .. 0xC0 and its default is outside.
const char *kPotsFile =
    "[Clocks]\nNoPots=2\n"
    "Pot0_Name=Vertical high\nPot0_I2CAddress=28\nPot0_I2CInternalAddress=0\nPot0_Max=5.5\nPot0_Min=0.5\n"
    "Pot0_Default=17\nPot0_RailVoltageMax=12.25\nPot0_RailVoltageMin=-3\nPot0_RailI2CAddressHex=0x22\n"
    "Pot0_RailI2CInternalAddressHex=05\n"
    "Pot1_Name=Vertical low\nPot1_I2CAddress=0x28\nPot1_I2CInternalAddress=1\nPot1_Default=200\n"
    "Pot1_MaxAllowedValue=0xC0\nPot1_MinAllowedValue=10\n"
    "[Video]\nNoPots=3\n"
    "Pot0_I2CAddress=29\nPot0_I2CInternalAddress=0\nPot0_Default=3\n"
    "Pot1_I2CAddress=29\nPot1_I2CInternalAddress=1\nPot1_Default=4\n"
    "Pot2_I2CAddress=29\nPot2_I2CInternalAddress=2\nPot2_Default=5\n";

// An existing file is replaced, and the path is returned so that the call can stand inside the
// constructor's settings string.
std::string WriteFile(const std::string &name, const std::string &text) {
  const std::string path = platform::TempFolder() + name;
  std::ofstream(path) << text;
  return path;
}

// The file is written while the base class's argument is built, so it exists before the simulated
// head is told of it. The tests then load the same "pots.ini" from the temporary folder, and each
// new rig overwrites it. The pots come after the base because they need its cameraI2c.
struct PotsRig : UsbHeadRig {
  explicit PotsRig(const std::string &file = kPotsFile)
      : UsbHeadRig(5, "PotsIni = " + WriteFile("pots.ini", file) + "\n"), pots(&cameraI2c) {}
  // Each entry is one write to the device. For a pot write that is the internal address and then
  // the value; a read shows up as its address byte alone.
  std::vector<std::vector<uint8_t>> Writes(uint8_t device) { return SimControl::Get().DeviceWrites(0, device); }
  CameraPots pots;
};

// The observer's context is an int that counts the notifications, so the counter must live as long
// as its observer can be told.
int Count(void *context) { return ++*static_cast<int *>(context); }

TEST(CameraPots, LoadFileReadsEveryPot) {
  PotsRig rig;
  ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
  ASSERT_EQ(rig.pots.groupCount(), 2);
  EXPECT_STREQ(rig.pots.groupName(0), "Clocks");
  EXPECT_STREQ(rig.pots.groupName(1), "Video");
  EXPECT_EQ(rig.pots.potsInGroup(0), 2);
  EXPECT_EQ(rig.pots.potsInGroup(1), 3);
  struct Item {
    int32_t group, pot, item;
    uint32_t expected;  // the four bytes written (a float's bits for the float items)
  };
  // GetPotInfo writes a float or an integer through the same pointer, depending on the item.
  // Comparing the four raw bytes lets one table hold both kinds.
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  // Items 6 and 12 return 0 but write nothing, which this pattern makes visible; a zero would look
  // like a real value.
  const uint32_t untouched = 0xA5A5A5A5;
  // Limits are hexadecimal with or without "0x", so "10" is 16. A pot without limits gets 0x00 to
  // 0xFF. Item 5, the current value, is unknown after a load because loading does not read the
  // pots, and item 11 tells whether a rail monitor is configured.
  const Item items[] = {
      {0, 0, 1, 0x28}, {0, 1, 1, 0x28},   // "28" and "0x28" are the same address
      {0, 0, 2, 0},    {0, 1, 2, 1},      {0, 0, 3, bits(5.5f)}, {0, 0, 4, bits(0.5f)},
      {0, 0, 5, CameraPots::kUnknownValue}, {1, 2, 5, CameraPots::kUnknownValue},
      {0, 0, 6, untouched},  // no value
      {0, 0, 7, 0x00}, {0, 0, 8, 0xFF}, {0, 1, 7, 0x10}, {0, 1, 8, 0xC0},
      {0, 0, 9, bits(12.25f)}, {0, 0, 10, bits(-3.0f)}, {0, 0, 11, 1}, {1, 0, 11, 0},
      {0, 0, 12, untouched},
  };
  for (const Item &i : items) {
    SCOPED_TRACE("group " + std::to_string(i.group) + " pot " + std::to_string(i.pot) + " item " + std::to_string(i.item));
    uint32_t out = untouched;
    EXPECT_EQ(rig.pots.GetPotInfo(i.group, i.pot, i.item, &out), 0);
    EXPECT_EQ(out, i.expected);
  }
  char name[512];
  rig.pots.GetPotInfo(0, 1, 0, name);
  EXPECT_STREQ(name, "Vertical low");
  rig.pots.GetPotInfo(1, 0, 0, name);
  EXPECT_STREQ(name, "0") << "a pot without a name";
  uint32_t out = untouched;
  EXPECT_EQ(rig.pots.GetPotInfo(0, 2, 1, &out), 1) << "a pot outside the group";
  EXPECT_EQ(rig.pots.GetPotInfo(2, 0, 1, &out), 1) << "a group outside the file";
  EXPECT_EQ(out, untouched);
}

TEST(CameraPots, WritesGoToThePotWithinItsLimitsAndSettle) {
  // Pot1 accepts 0x10 to 0xC0 inclusive, so 0xC0 is sent while 0xC1 and 0x0F are not. Pot0 has no
  // limits of its own but is still held to one byte, which refuses 256. A refused write neither
  // waits nor tells the observers.
  struct Case {
    const char *name;
    bool defaultEnable;
    int32_t group, pot;
    uint32_t value;
    int result;
    std::vector<std::vector<uint8_t>> writes;
    uint64_t waitedMs;
  } cases[] = {
      {"one write", false, 0, 0, 17, 0, {{0, 17}}, 50},
      {"with default enable, the +32 copy as well", true, 0, 0, 17, 0, {{0, 17}, {32, 17}}, 50},
      {"the top of a limited pot", false, 0, 1, 0xC0, 0, {{1, 0xC0}}, 50},
      {"above the limit: nothing sent", false, 0, 1, 0xC1, 1, {}, 0},
      {"below the limit: nothing sent", false, 0, 1, 0x0F, 1, {}, 0},
      {"above a byte on an unlimited pot", false, 0, 0, 256, 1, {}, 0},
      {"a pot outside the group", false, 0, 2, 1, 1, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PotsRig rig;
    ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
    // Enabling sends the known values again, and after a load none is known. The exact list of
    // writes checked below would show any that slipped out here.
    rig.pots.SetPotDefaultEnable(c.defaultEnable);  // no value is known yet: nothing written
    // The observer is registered after the load, because a load notifies too and would add one to
    // the count.
    int told = 0;
    NivraUtility::TNivraObserverCallBack observer(&Count, &told);
    ASSERT_TRUE(rig.pots.RegisterObserver(&observer));
    // The settling wait runs on this virtual clock, so the test measures it exactly and does not
    // sleep. Both copies of a write share one wait: the case with the +32 copy also takes 50 ms.
    platform::VirtualClock clock;
    platform::ScopedClock scope(&clock);
    const uint64_t start = clock.NowMicroseconds();
    EXPECT_EQ(rig.pots.WritePotValue(c.group, c.pot, c.value), c.result);
    EXPECT_EQ(clock.NowMicroseconds() - start, c.waitedMs * 1000);
    EXPECT_EQ(rig.Writes(kClockPots), c.writes);
    EXPECT_EQ(told, c.result == 0 ? 1 : 0);
    const TPotEntry *entry = rig.pots.pot(0, 0);
    EXPECT_EQ(entry->Value, CameraPots::kUnknownValue) << "a write does not set the value";
  }
}

TEST(CameraPots, CommitAndDefaultEnableSkipValuesOutsideTheLimits) {
  PotsRig rig;
  ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
  platform::VirtualClock clock;
  platform::ScopedClock scope(&clock);
  // CommitValues sends the defaults from the file. Pot1 of Clocks has 200, above its limit of 192,
  // and is left out without turning the result into a failure.
  EXPECT_EQ(rig.pots.CommitValues(), 0);
  EXPECT_EQ(rig.Writes(kClockPots), (std::vector<std::vector<uint8_t>>{{0, 17}})) << "Pot1's 200 is above 0xC0";
  EXPECT_EQ(rig.Writes(kVideoPots), (std::vector<std::vector<uint8_t>>{{0, 3}, {1, 4}, {2, 5}}));
  uint32_t value = 0;
  EXPECT_EQ(rig.pots.ReadPotValue(1, 1, &value), 0);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(rig.pots.pot(1, 1)->Value, 4u);
  EXPECT_EQ(rig.pots.SetPotDefaultEnable(1), 0);
  // Only the pot read has a known value: it goes to its address and its +32 copy.
  const auto video = rig.Writes(kVideoPots);
  // Three writes come from the commit, one is the address byte of the read, and two are the pot at
  // internal address 1 and its copy at 1 + 32 = 33. The assertion also guards the indexes below.
  ASSERT_EQ(video.size(), 3u + 1 + 2);
  EXPECT_EQ(video[4], (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(video[5], (std::vector<uint8_t>{33, 4}));
  EXPECT_EQ(rig.pots.defaultEnable(), 1);
}

TEST(CameraPots, RailsFollowTheirPots) {
  PotsRig rig;
  ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
  platform::VirtualClock clock;
  platform::ScopedClock scope(&clock);
  // The simulated rail returns what was last written to its pot, so 99 comes back unscaled. The
  // monitor is asked at internal address 5, as the file says.
  rig.pots.WritePotValue(0, 0, 99);
  uint32_t rail = 7;
  EXPECT_EQ(rig.pots.GetRailValue(0, 0, &rail), 0);
  EXPECT_EQ(rail, 99u);
  EXPECT_EQ(rig.Writes(kRailMonitor), (std::vector<std::vector<uint8_t>>{{5}}));
  rail = 7;
  EXPECT_EQ(rig.pots.GetRailValue(1, 0, &rail), 0);
  EXPECT_EQ(rail, 0u) << "a pot without a rail monitor";
  // A silent monitor still gives result 0 with a value of 0, the same answer as for a pot that has
  // no monitor. Presetting 7 shows that the zero was really written.
  rig.Set("NakDevice", kRailMonitor);
  rail = 7;
  EXPECT_EQ(rig.pots.GetRailValue(0, 0, &rail), 0);
  EXPECT_EQ(rail, 0u) << "a monitor that does not answer";
}

TEST(CameraPots, SaveFileWritesWhatReloadsTheSame) {
  PotsRig rig;
  const std::string source = platform::TempFolder() + "pots.ini";
  ASSERT_EQ(rig.pots.LoadFile(source.c_str()), 0);
  platform::VirtualClock clock;
  platform::ScopedClock scope(&clock);
  // A write does not record the value in the pot's entry, so the defaults expected below, 17 and
  // 32, can only reach the file if SaveFile reads the pots.
  rig.pots.WritePotValue(0, 0, 17);
  rig.pots.WritePotValue(0, 1, 0x20);
  const std::string saved = platform::TempFolder() + "saved_pots.ini";
  EXPECT_EQ(rig.pots.SaveFile(saved.c_str()), 0);
  // A missing key comes back as "(none)", which no expected value equals, so a key that was not
  // saved cannot pass.
  auto key = [&](const char *section, const char *name) {
    char value[64] = {};
    platform::GetPrivateProfileStringA(section, name, "(none)", value, sizeof value, saved.c_str());
    return std::string(value);
  };
  // Addresses and limits are saved as two hexadecimal digits without "0x", defaults as three
  // decimal digits and voltages with four decimals. The limit FF is written out although the
  // source file had no such key.
  struct Key {
    const char *section, *name, *value;
  } keys[] = {
      {"Clocks", "NoPots", "2"},
      {"Clocks", "Pot0_Name", "Vertical high"},
      {"Clocks", "Pot0_I2CAddress", "28"},
      {"Clocks", "Pot0_I2CInternalAddress", "00"},
      {"Clocks", "Pot0_Max", "5.5000"},
      {"Clocks", "Pot0_Default", "017"},  // the value read from the pot
      {"Clocks", "Pot1_Default", "032"},
      {"Clocks", "Pot0_RailI2CAddressHex", "22"},
      {"Clocks", "Pot0_RailI2CInternalAddressHex", "05"},
      {"Clocks", "Pot0_RailVoltageMin", "-3.0000"},
      {"Clocks", "Pot1_MaxAllowedValue", "C0"},
      {"Clocks", "Pot1_MinAllowedValue", "10"},
      {"Clocks", "Pot0_MaxAllowedValue", "FF"},
      {"Video", "NoPots", "3"},
  };
  for (const Key &k : keys) EXPECT_EQ(key(k.section, k.name), k.value) << k.section << " " << k.name;
  std::ifstream in(saved);
  std::string first;
  std::getline(in, first);
  // Cuts a carriage return, if there is one, so the check holds for either line ending. The
  // section must be the very first line.
  EXPECT_EQ(first.substr(0, first.find('\r')), "[Clocks]");
  CameraPots again(&rig.cameraI2c);
  ASSERT_EQ(again.LoadFile(saved.c_str()), 0);
  ASSERT_EQ(again.groupCount(), 2);
  for (int32_t g = 0; g < 2; ++g) {
    for (int32_t p = 0; p < again.potsInGroup(g); ++p) {
      // Pot1 was loaded with the default 200 and is saved as 32. Equal defaults here therefore
      // mean that the entry in memory has taken the value read from the pot as well.
      const TPotEntry &a = *rig.pots.pot(g, p), &b = *again.pot(g, p);
      SCOPED_TRACE(std::to_string(g) + "/" + std::to_string(p));
      EXPECT_STREQ(a.Name, b.Name);
      EXPECT_EQ(a.I2CAddress, b.I2CAddress);
      EXPECT_EQ(a.InternalAddress, b.InternalAddress);
      EXPECT_EQ(a.Maximum, b.Maximum);
      EXPECT_EQ(a.Default, b.Default);
      EXPECT_EQ(a.MaxAllowedValue, b.MaxAllowedValue);
      EXPECT_EQ(a.MinAllowedValue, b.MinAllowedValue);
      EXPECT_EQ(a.RailI2CAddress, b.RailI2CAddress);
      EXPECT_EQ(a.RailVoltageMinimum, b.RailVoltageMinimum);
    }
  }
}

TEST(CameraPots, FailuresAreReportedAndNothingIsLost) {
  {
    SCOPED_TRACE("a pot that does not answer keeps the default it was loaded with");
    PotsRig rig;
    ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
    rig.Set("NakDevice", kVideoPots);
    uint32_t value = 0;
    // A silent pot is not reported as a failure: the result is 0 and the value is kUnknownValue.
    // Callers have to compare the value to notice it.
    EXPECT_EQ(rig.pots.ReadPotValue(1, 0, &value), 0);
    EXPECT_EQ(value, CameraPots::kUnknownValue);
    const std::string saved = platform::TempFolder() + "nak_pots.ini";
    EXPECT_EQ(rig.pots.SaveFile(saved.c_str()), 0);
    char text[16] = {};
    platform::GetPrivateProfileStringA("Video", "Pot0_Default", "", text, sizeof text, saved.c_str());
    // SaveFile keeps the loaded default, 3, where the pot gives no value, so a head that does not
    // answer does not spoil the saved file.
    EXPECT_STREQ(text, "003");
  }
  {
    SCOPED_TRACE("a file that cannot be written");
    PotsRig rig;
    ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
    // The path of a folder and a file in a folder that does not exist both fail to open, and
    // SaveFile reports either with 1.
    EXPECT_EQ(rig.pots.SaveFile(platform::TempFolder().c_str()), 1);
    EXPECT_EQ(rig.pots.SaveFile("/nonexistent/folder/pots.ini"), 1);
  }
}

TEST(CameraPots, HostileFilesAreRefusedOrBounded) {
  // A count from 0 to 256 is accepted, and a negative one leaves its group in place with no pots.
  // One count above 256 refuses the whole file, including the valid group before it.
  struct Case {
    const char *name;
    std::string text;  // empty: no file
    int result;
    std::vector<int32_t> pots;
  } cases[] = {
      {"no file", "", 1, {}},
      {"a file without sections", "NoPots=2\n", 1, {}},
      {"a negative count counts as none", "[A]\nNoPots=-5\n[B]\nNoPots=1\n", 0, {0, 1}},
      {"a count above 256 refuses the file", "[A]\nNoPots=1\n[B]\nNoPots=100000\n", 1, {}},
      {"256 pots are a file", "[A]\nNoPots=256\n", 0, {256}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PotsRig rig;
    // A good file is loaded first, so the group count of 0 expected after a refused file shows
    // that its groups are dropped and not kept.
    ASSERT_EQ(rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str()), 0);
    int told = 0;
    NivraUtility::TNivraObserverCallBack observer(&Count, &told);
    rig.pots.RegisterObserver(&observer);
    const std::string path = platform::TempFolder() + "hostile.ini";
    // The cases share one file name. Without the removal, a file left from an earlier run would be
    // found by the case that needs none.
    std::remove(path.c_str());
    if (!c.text.empty()) WriteFile("hostile.ini", c.text);
    EXPECT_EQ(rig.pots.LoadFile(path.c_str()), c.result);
    // A refused load notifies as well, so an observer cannot take the call as a sign of success
    // and has to look at the groups.
    EXPECT_EQ(told, 1) << "observers hear of every load";
    ASSERT_EQ(rig.pots.groupCount(), int32_t(c.pots.size()));
    for (size_t g = 0; g < c.pots.size(); ++g) EXPECT_EQ(rig.pots.potsInGroup(int32_t(g)), c.pots[g]);
  }
}

TEST(CameraPots, ObserversBeyondTheCapacityAreNotRegistered) {
  PotsRig rig;
  int told[65] = {};
  std::vector<NivraUtility::TNivraObserverCallBack> observers;
  observers.reserve(65);
  // All 65 observers are built before the first is registered, because registration takes their
  // addresses and a growing vector would move them.
  for (int i = 0; i < 65; ++i) observers.emplace_back(&Count, &told[i]);
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(rig.pots.RegisterObserver(&observers[i]));
  EXPECT_FALSE(rig.pots.RegisterObserver(&observers[64]));
  // Unregistering frees a place, but the observer refused before is not taken in later: its count
  // is still 0 after the load below.
  rig.pots.UnregisterObserver(&observers[0]);
  EXPECT_EQ(rig.pots.observerCount(), 63);
  rig.pots.LoadFile((platform::TempFolder() + "pots.ini").c_str());
  EXPECT_EQ(told[0], 0);
  EXPECT_EQ(told[1], 1);
  EXPECT_EQ(told[63], 1);
  EXPECT_EQ(told[64], 0);
}

}  // namespace
}  // namespace qpcam
