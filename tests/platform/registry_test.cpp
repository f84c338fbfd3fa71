// The in-memory registry: absent until written, typed values, names without case, subkeys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

// Exercises the registry held in memory through its single shared instance. Because that instance
// outlives a test, each test clears it before writing its own values. One test follows a value
// through writing, change of type and deletion, the other derives subkeys from the paths of
// written values.
TEST(Registry, ValuesAreAbsentUntilWrittenAndKeepTheirType) {
  platform::Registry &registry = platform::Registry::Instance();
  registry.Clear();
  const char *key = "SYSTEM\\CurrentControlSet\\Services\\qpcam\\Parameters";
  EXPECT_FALSE(registry.GetDword(key, "DmaSize"));
  EXPECT_FALSE(registry.GetString(key, "DmaSize"));

  registry.SetDword(key, "DmaSize", 4096);
  // Case is ignored in both key and value name, and so is the closing backslash.
  EXPECT_EQ(registry.GetDword("system\\currentcontrolset\\services\\QPCAM\\parameters\\", "dmasize"), 4096u);
  EXPECT_FALSE(registry.GetString(key, "DmaSize"));  // a number is not a text
  registry.SetString(key, "DmaSize", "big");
  EXPECT_FALSE(registry.GetDword(key, "DmaSize"));
  EXPECT_EQ(registry.GetString(key, "DmaSize"), "big");

  EXPECT_TRUE(registry.DeleteValue(key, "DMASIZE"));
  EXPECT_FALSE(registry.DeleteValue(key, "DmaSize"));
  EXPECT_FALSE(registry.GetString(key, "DmaSize"));
}

TEST(Registry, SubKeysAreTheNamesBelowAKey) {
  platform::Registry &registry = platform::Registry::Instance();
  registry.Clear();
  const std::string pci = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";
  registry.SetDword(pci + "VEN_1912&DEV_0015\\unit1\\Device Parameters", "DisableSSLinkPM", 1);
  registry.SetDword(pci + "VEN_1912&DEV_0015\\Unit2\\Device Parameters", "DisableSSLinkPM", 0);
  registry.SetDword(pci + "VEN_8086&DEV_0001\\x", "v", 0);
  registry.SetDword("SYSTEM\\CurrentControlSet\\Enum\\PCIX\\y", "v", 0);  // not below PCI
  // The parent keys were never written themselves; they exist through the paths below them. Two
  // paths share VEN_1912&DEV_0015, yet it is listed once, and the name comes back in the spelling
  // used when writing.
  EXPECT_EQ(registry.SubKeyNames(pci), (std::vector<std::string>{"VEN_1912&DEV_0015", "VEN_8086&DEV_0001"}));
  EXPECT_EQ(registry.SubKeyNames(pci + "ven_1912&dev_0015"), (std::vector<std::string>{"unit1", "Unit2"}));
  // This key holds a value, but values don't count as subkeys.
  EXPECT_TRUE(registry.SubKeyNames(pci + "VEN_8086&DEV_0001\\x").empty());
  EXPECT_TRUE(registry.SubKeyNames("SOFTWARE").empty());
}

}  // namespace
