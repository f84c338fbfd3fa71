/*
 * Checks the rules that sort camera heads by ProductID, head-type letter and model text, and the
 * look-up that supplies the ProductID. The set tests walk kProductSets, finding entries by name,
 * and compare masks and membership with tables written out here. The remaining tests call the rule
 * functions directly with values on both sides of each boundary. Only the last one needs outside
 * state: two temporary ini files, a PCI and a USB device object, and a driver event record.
 */
#include "controller/product_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"

namespace qpcam::products {
namespace {

// Compares the text of the names and returns a pointer into kProductSets itself, or nullptr for an
// unknown name, so callers assert on the result before they use it.
const ProductSet *Find(const std::string &name) {
  for (const ProductSet &set : kProductSets)
    if (name == set.name) return &set;
  return nullptr;
}

// These strings are look-up keys and must match the table's names letter for letter.
const std::string kFpga = "IsProductIDIn5_12_13_14_15_17_18_21_22_26";
const std::string kAnyChannel = "IsProductIDIn13_17_18_21_26AnyChannel";
const std::string k17_18_22_26 = "IsProductIDIn17_18_22_26";
const std::string k14_17_18_22 = "IsProductIDIn14_17_18_22";
const std::string kEight = "IsProductIDIn13_14_15_17_18_21_22_26";
const std::string kSix = "IsProductIDIn13_14_15_21_22_26";
const std::string k17_18_21_22_26 = "IsProductIDIn17_18_21_22_26";

// Bit n of a mask stands for ProductID n: 17, 18, 22 and 26 give 131072 + 262144 + 4194304 +
// 67108864 = 71696384.
TEST(ProductRules, MasksAreTheOnesTheControllerHasAlwaysTested) {
  const std::pair<std::string, uint32_t> masks[] = {
      {k17_18_22_26, 71696384u}, {k14_17_18_22, 4603904u}, {kEight, 73850880u},
      {kSix, 73457664u},         {kFpga, 73855008u}, {k17_18_21_22_26, 73793536u},
  };
  for (const auto &[name, mask] : masks) {
    const ProductSet *set = Find(name);
    ASSERT_NE(set, nullptr) << name;
    EXPECT_EQ(set->mask, mask) << name;
  }
}

TEST(ProductRules, EachProductIDIsInExactlyItsSets) {
  const std::pair<uint32_t, std::set<std::string>> rows[] = {
      {0, {}},
      {1, {"IsProductID1"}},
      {5, {"IsProductID5", kFpga}},
      {7, {"IsProductID7or8"}},
      {8, {"IsProductID7or8"}},
      {9, {"IsProductID9"}},
      {12, {"IsProductID12", kFpga}},
      {13, {"IsProductID13", kAnyChannel, kEight, kSix, kFpga}},
      {14, {"IsProductID14", k14_17_18_22, kEight, kSix, kFpga}},
      {15, {"IsProductID15", kEight, kSix, kFpga}},
      {16, {}},
      {17,
       {"IsProductID17", "IsProductID17or18", "IsProductID17or18or26", kAnyChannel, k17_18_22_26, k14_17_18_22,
        kEight, kFpga, k17_18_21_22_26}},
      {18,
       {"IsProductID17or18", "IsProductID17or18or26", kAnyChannel, k17_18_22_26, k14_17_18_22, kEight, kFpga,
        k17_18_21_22_26}},
      {21, {"IsProductID21", kAnyChannel, kEight, kSix, kFpga, k17_18_21_22_26}},
      {22, {"IsProductID22", k17_18_22_26, k14_17_18_22, kEight, kSix, kFpga, k17_18_21_22_26}},
      {26, {"IsProductID26", "IsProductID17or18or26", kAnyChannel, k17_18_22_26, kEight, kSix, kFpga, k17_18_21_22_26}},
      {27, {}},
      {31, {}},
      {32, {}},  // past the width of the masks
      {243, {}},
      {kPciProductID, {}},
  };
  for (const auto &[productId, members] : rows) {
    // The loop below looks up only names the table has, so a misspelt or dropped set in a row
    // would go unnoticed without this check.
    for (const std::string &name : members) ASSERT_NE(Find(name), nullptr) << name;
    // Walking the whole table tests absence as well as membership: a set that wrongly takes in an
    // ID fails here too.
    for (const ProductSet &set : kProductSets)
      EXPECT_EQ(set.test(productId), members.count(set.name) == 1) << set.name << " for ProductID " << productId;
  }
}

// The table's AnyChannel set leaves 14 out, because its membership depends on the channel, which a
// mask of ProductIDs cannot express.
TEST(ProductRules, ProductID14JoinsThe13SetOnlyOnChannel0) {
  EXPECT_TRUE(IsProductIDIn13_17_18_21_26(14, 0));
  EXPECT_FALSE(IsProductIDIn13_17_18_21_26(14, 1));
  EXPECT_TRUE(IsProductIDIn13_17_18_21_26(13, 1));
  EXPECT_FALSE(IsProductIDIn13_17_18_21_26(12, 0));
}

TEST(ProductRules, HeadTypeLettersAndModelTexts) {
  for (char c : std::string("DZdz")) EXPECT_TRUE(IsLetterDToZ(c)) << c;
  // The characters next to the letter ranges catch an off-by-one: @ precedes A, [ follows Z, `
  // precedes a and { follows z. \x80 is negative where char is signed.
  for (char c : std::string("ACac[`{@\x80")) EXPECT_FALSE(IsLetterDToZ(c)) << c;
  for (char c : std::string("BZbz")) EXPECT_TRUE(IsLetterBToZ(c)) << c;
  for (char c : std::string("Aa[`{")) EXPECT_FALSE(IsLetterBToZ(c)) << c;

  // The digits count anywhere in the text but must be adjacent: 364-BV matches, 3-6-4 does not.
  // The first two rules overlap without either containing the other: 627X meets both, X-318 only
  // the first, X-361 only the second.
  const struct {
    const char *model;
    bool emccd;
    bool emccdB;
    bool third;
  } models[] = {{"X-318", true, false, false}, {"X-319", true, false, false}, {"627X", true, true, false},
                {"X-361", false, true, false},  {"X-697-B", true, true, false}, {"X-36", false, false, false},
                {"", false, false, false},      {"DU378", false, false, true}, {"364-BV", false, false, true},
                {"X-37", false, false, false},  {"3-6-4", false, false, false}};
  for (const auto &m : models) {
    EXPECT_EQ(IsEMCCDHeadModel(m.model), m.emccd) << m.model;
    EXPECT_EQ(IsEMCCDHeadModelB(m.model), m.emccdB) << m.model;
    EXPECT_EQ(IsHeadModel378Or364(m.model), m.third) << m.model;
  }
}

TEST(ProductRules, ProductIDComesFromTheDeviceOrInDemoModeFromTheIni) {
  const std::string ini = platform::TempFolder() + "product_rules_test.ini";
  {
    // The inner scope closes the stream, so the text is on disk before ReadProductID opens the
    // file.
    std::ofstream out(ini);
    out << "[System]\r\nDemoMode=1\r\nProductID=12\r\n";
  }
  const std::string empty = platform::TempFolder() + "product_rules_empty.ini";
  std::ofstream(empty) << "[System]\r\n";

  DevicePCI pci(nullptr, 1, nullptr);
  DeviceUSB usb(nullptr, 2, nullptr);
  // The record's number is the one the USB device was built with, which is how 17 reaches the
  // look-up below.
  DriverEventRecord(2).productId = 17;

  EXPECT_EQ(ReadProductID(1, ini.c_str(), &pci), 12u);
  // In demo mode a missing key or a null path gives 0, even though a device is passed.
  EXPECT_EQ(ReadProductID(1, empty.c_str(), &pci), 0u);
  EXPECT_EQ(ReadProductID(1, nullptr, &pci), 0u);
  // Outside demo mode the ini's 12 is ignored and the device decides; with no device the answer is
  // 0.
  EXPECT_EQ(ReadProductID(0, ini.c_str(), &pci), kPciProductID);
  EXPECT_EQ(ReadProductID(0, ini.c_str(), &usb), 17u);
  EXPECT_EQ(ReadProductID(0, ini.c_str(), nullptr), 0u);
  std::remove(ini.c_str());
  std::remove(empty.c_str());
}

}  // namespace
}  // namespace qpcam::products
