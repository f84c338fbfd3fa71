// Section names of an ini file for the pots reader: order, missing files, the list limit and names
// longer than the caller's buffers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "imagefiles/ini_sections.h"
#include "imagefiles/save_fixture.h"

namespace qpcam::test {
namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path reaches a reader. Binary mode keeps each line feed as the single byte given.
std::string Ini(const std::string &name, const std::string &text) {
  const std::string path = SavePath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The pointers lead into the strings of store, so store must be filled first and must not grow or
// be copied apart from them. The # filling shows which buffers a call left alone.
struct Names {
  explicit Names(size_t count, size_t size) : store(count, std::string(size, '#')) {
    for (std::string &s : store) pointers.push_back(s.data());
  }
  std::vector<std::string> store;
  std::vector<char *> pointers;
};

TEST(IniSections, NamesInFileOrder) {
  // [Pot] and [pot] count as one section, under the spelling met first, and the bracketed text
  // after a semicolon is no section, which leaves three.
  const std::string path = Ini("pots.ini", "[A]\nx=1\n[Pot]\n; [not a section]\n[B]\n[pot]\ny=2\n");
  EXPECT_EQ(CountIniSections(path.c_str()), 3);
  Names names(4, 512);
  EXPECT_EQ(GetIniSectionNames(path.c_str(), names.pointers.data(), 4, 512), 3);
  EXPECT_STREQ(names.pointers[0], "A");
  EXPECT_STREQ(names.pointers[1], "Pot");
  EXPECT_STREQ(names.pointers[2], "B");
  EXPECT_EQ(names.store[3], std::string(512, '#'));
}

TEST(IniSections, MissingFileAndNoSections) {
  Names names(1, 16);
  for (const std::string &path : {SavePath("absent.ini"), Ini("empty.ini", "; nothing\nkey=1\n")}) {
    EXPECT_EQ(CountIniSections(path.c_str()), 0);
    EXPECT_EQ(GetIniSectionNames(path.c_str(), names.pointers.data(), 1, 16), 0);
    EXPECT_EQ(names.store[0], std::string(16, '#')) << "untouched";
  }
  EXPECT_EQ(CountIniSections(nullptr), 0);
}

TEST(IniSections, LongNamesAreCutToTheBuffers) {
  const std::string long600(600, 'L');
  const std::string path = Ini("long.ini", "[" + long600 + "]\n[Short]\n");
  Names names(2, 512);
  EXPECT_EQ(GetIniSectionNames(path.c_str(), names.pointers.data(), 2, 512), 2);
  // The size of 512 includes the terminator, so 511 of the 600 characters remain.
  EXPECT_EQ(std::string(names.pointers[0]), std::string(511, 'L'));
  EXPECT_STREQ(names.pointers[1], "Short");
  // Fewer buffers than sections: only those are filled.
  Names one(1, 512);
  EXPECT_EQ(GetIniSectionNames(path.c_str(), one.pointers.data(), 1, 512), 2);
  EXPECT_EQ(one.store[0].size(), 512u);
}

TEST(IniSections, TheListLimitCountsOnlyWholeNames) {
  // 300 names of 255 characters: 76,800 characters with terminators, beyond the 65,536 of a list.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    std::string name = std::to_string(1000 + i);
    name.resize(255, 'n');
    text += "[" + name + "]\n";
  }
  const std::string path = Ini("many.ini", text);
  const int32_t count = CountIniSections(path.c_str());
  // Each name takes 255 characters and a terminator, 256 in all. 65534 / 256 gives 255 whole
  // names; a 256th would need 65,536 characters, and it is dropped rather than cut.
  EXPECT_EQ(count, 65534 / 256);
  // Buffers of 300 hold a whole name, so a shorter one could come only from the list limit.
  Names names(300, 300);
  EXPECT_EQ(GetIniSectionNames(path.c_str(), names.pointers.data(), 300, 300), count);
  EXPECT_EQ(std::string(names.pointers[count - 1]).size(), 255u);
  EXPECT_EQ(names.store[count], std::string(300, '#'));
}

}  // namespace
}  // namespace qpcam::test
