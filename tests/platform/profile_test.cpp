// The profile-string calls: lookups, listings, integers and writes on real files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"

namespace {

using namespace std::string_view_literals;

// Runs the profile-string calls against real files, mainly from one table. Each row describes a
// file, a call and the expected answer, and a single loop puts the file into a fresh folder, makes
// the call through the path asked for, and then compares buffer, return value, file bytes and
// folder contents. Op selects the call and thereby which fields of a row count. A second test lets
// several threads write one file while another reads it.
enum class Op { kString, kNames, kInt, kWrite };

// Rows fill these fields by position, so a field added anywhere but at the end shifts the values
// of the rows that reach past it. The trailing fields have defaults so that short rows can stop
// early.
struct Case {
  const char *name;
  const char *content;  // the file before the call; null: no file
  Op op;
  const char *section = nullptr;
  const char *key = nullptr;
  const char *text = nullptr;  // the default of a lookup, the value of a write
  // Must stay within the test's 80-byte buffer; the bytes from size up to 80 are checked for
  // overruns.
  uint32_t size = 64;          // buffer size of string calls
  // The count leaves out the last terminator: "3\0" counts 1, and "System\0Other\0\0" counts 6 + 1
  // + 5 + 1 = 13.
  int64_t result = 0;          // count, integer, or 1/0 for a write
  // A view with a length, because listings contain zero bytes at which a plain C string would end.
  std::string_view out = {};   // the buffer's expected bytes, terminators included
  const char *after = nullptr;  // the file after a write; null: as before (or still absent)
  // Chosen to differ from the result where the file must answer: the row "text gives 0" passes 9
  // and expects 0.
  int32_t intDefault = 0;
  const char *onDisk = "test.ini";  // where content is put
  const char *asked = nullptr;      // the path passed, relative to the case folder; null: onDisk
};

// LF and CRLF lines mixed on purpose: both must read alike.
constexpr const char *kFile =
    "; leading comment\r\n"
    "[System]\r\n"
    "  Debug = 3 \r\n"
    "Name=\"  quoted  \"\r\n"
    "Semi=a;b\r\n"
    ";Hidden=1\r\n"
    "Bare\r\n"
    "\r\n"
    "[Other]\n"
    "Key='x'\n"
    "Num=-5\n"
    "Hex=0x10\n"
    "Empty=\n"
    "Plus=+7junk\n"
    "Quoted=\"12\"\n"
    "Wrap=4294967297\n";

// Some rows are easier to follow with their numbers. A string needs one terminator, so size 5
// leaves 4 characters of "  quoted  "; a listing needs two, so size 10 leaves 8 bytes. 4294967297
// is 2^32 + 1 and wraps to 1. "Bare" shows up in the key list although looking it up gives the
// default. A successful write turns the line ends of the whole file into CRLF, while a refused one
// leaves every byte alone. Lookups use the first of two equal sections, but deleting a section
// removes both [A] and [a].
const Case kCases[] = {
    // Lookups.
    {"names without case, blanks trimmed", kFile, Op::kString, "system", " DEBUG ", "d", 64, 1, "3\0"sv},
    {"one pair of double quotes removed", kFile, Op::kString, "System", "Name", "", 64, 10, "  quoted  \0"sv},
    {"single quotes removed", kFile, Op::kString, "Other", "Key", "", 64, 1, "x\0"sv},
    {"';' after a value is data", kFile, Op::kString, "System", "Semi", "", 64, 3, "a;b\0"sv},
    {"comment line is no key", kFile, Op::kString, "System", ";Hidden", "def", 64, 3, "def\0"sv},
    {"key without '=' gives the default", kFile, Op::kString, "System", "Bare", "def", 64, 3, "def\0"sv},
    {"empty value is a value", kFile, Op::kString, "Other", "Empty", "def", 64, 0, "\0"sv},
    {"missing key: default cut of trailing blanks", kFile, Op::kString, "System", "Nope", "  dflt \t", 64, 6,
     "  dflt\0"sv},
    {"missing section: default", kFile, Op::kString, "Nope", "Debug", "def", 64, 3, "def\0"sv},
    {"missing file: default", nullptr, Op::kString, "System", "Debug", "def", 64, 3, "def\0"sv},
    {"null default: empty", kFile, Op::kString, "System", "Nope", nullptr, 64, 0, "\0"sv},
    {"value cut at size - 1", kFile, Op::kString, "System", "Name", "", 5, 4, "  qu\0"sv},
    {"keys before any section belong to none", "x=1\n[A]\n", Op::kString, "A", "x", "def", 64, 3, "def\0"sv},
    {"first section and first key win", "[A]\nx=1\nx=2\n[a]\nx=3\n", Op::kString, "A", "x", "", 64, 1, "1\0"sv},
    {"byte-order mark skipped", "\xEF\xBB\xBF[A]\nx=1\n", Op::kString, "A", "x", "", 64, 1, "1\0"sv},
    {"file found without case, '\\' for '/'", "[A]\nx=1\n", Op::kString, "A", "x", "", 64, 1, "1\0"sv, nullptr, 0,
     "sub/Cam.INI", "sub\\cam.ini"},

    // Listings.
    {"null section lists sections", kFile, Op::kString, nullptr, nullptr, nullptr, 64, 13, "System\0Other\0\0"sv},
    {"section list cut at size - 2", kFile, Op::kString, nullptr, nullptr, nullptr, 10, 8, "System\0O\0\0"sv},
    {"section names call", kFile, Op::kNames, nullptr, nullptr, nullptr, 64, 13, "System\0Other\0\0"sv},
    {"null key lists keys, not comments", kFile, Op::kString, "SYSTEM", nullptr, nullptr, 64, 21,
     "Debug\0Name\0Semi\0Bare\0\0"sv},
    {"keys of a missing section", kFile, Op::kString, "Nope", nullptr, nullptr, 64, 0, "\0\0"sv},
    {"sections of a missing file", nullptr, Op::kNames, nullptr, nullptr, nullptr, 64, 0, "\0\0"sv},

    // Integers.
    {"int: digits", kFile, Op::kInt, "System", "Debug", nullptr, 0, 3},
    {"int: sign", kFile, Op::kInt, "Other", "Num", nullptr, 0, -5},
    {"int: 0x10 stops at x", kFile, Op::kInt, "Other", "Hex", nullptr, 0, 0},
    {"int: plus sign, trailing text", kFile, Op::kInt, "Other", "Plus", nullptr, 0, 7},
    {"int: quotes removed first", kFile, Op::kInt, "Other", "Quoted", nullptr, 0, 12},
    {"int: text gives 0", kFile, Op::kInt, "System", "Semi", nullptr, 0, 0, {}, nullptr, 9},
    {"int: empty value gives the default", kFile, Op::kInt, "Other", "Empty", nullptr, 0, 9, {}, nullptr, 9},
    {"int: missing key gives the default", kFile, Op::kInt, "Other", "Nope", nullptr, 0, 42, {}, nullptr, 42},
    {"int: 32-bit wrap", kFile, Op::kInt, "Other", "Wrap", nullptr, 0, 1},

    // Writes.
    {"replace in place, key keeps its spelling", "[A]\nKey = 1\nOther=2\n", Op::kWrite, "a", "KEY", "9", 0, 1, {},
     "[A]\r\nKey=9\r\nOther=2\r\n"},
    {"new key after the section's last key", "[A]\nx=1\n\n; about B\n[B]\ny=2\n", Op::kWrite, "A", "z", "3", 0, 1,
     {}, "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
    {"new key in a section without keys", "[A]\n[B]\ny=2\n", Op::kWrite, "A", "z", "3", 0, 1, {},
     "[A]\r\nz=3\r\n[B]\r\ny=2\r\n"},
    {"new section at the end", "[A]\nx=1", Op::kWrite, "B", "y", "2", 0, 1, {}, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"file created", nullptr, Op::kWrite, "S", "k", "v", 0, 1, {}, "[S]\r\nk=v\r\n"},
    {"null value deletes the key", "[A]\nx=1\ny=2\n", Op::kWrite, "A", "X", nullptr, 0, 1, {}, "[A]\r\ny=2\r\n"},
    {"null key deletes the section", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", Op::kWrite, "A", nullptr, nullptr, 0, 1, {},
     "[B]\r\ny=2\r\n"},
    {"deleting in a missing file creates none", nullptr, Op::kWrite, "A", "x", nullptr, 0, 1},
    {"byte-order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", Op::kWrite, "A", "x", "2", 0, 1, {},
     "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
    {"write goes to the file found without case", "[A]\nx=1\n", Op::kWrite, "A", "x", "2", 0, 1, {},
     "[A]\r\nx=2\r\n", 0, "sub/Cam.INI", "sub\\CAM.ini"},
    {"line break in a value refused", "[A]\nx=1\n", Op::kWrite, "A", "x", "1\r\n[Evil]\r\ny=2", 0, 0},
    {"'=' in a key refused", "[A]\nx=1\n", Op::kWrite, "A", "x=y", "1", 0, 0},
    // "[x]=1" would read back as a section that takes over the keys after it, ";x=1" as a comment.
    {"key beginning with '[' refused", "[A]\nx=1\n", Op::kWrite, "A", "[B]", "1", 0, 0},
    {"key beginning with ';' refused", "[A]\nx=1\n", Op::kWrite, "A", ";x", "1", 0, 0},
    {"key beginning with '[' after blanks refused", "[A]\nx=1\n", Op::kWrite, "A", " \t[B", "1", 0, 0},
    {"deleting a key beginning with ';' refused", "[A]\nx=1\n;y=2\n", Op::kWrite, "A", ";y", nullptr, 0, 0},
    {"'[' and ';' inside a key are data", "[A]\nx=1\n", Op::kWrite, "A", "k[1];2", "v", 0, 1, {},
     "[A]\r\nx=1\r\nk[1];2=v\r\n"},
    {"missing folder fails", nullptr, Op::kWrite, "A", "x", "1", 0, 0, {}, nullptr, 0, "test.ini",
     "nowhere/test.ini"},
};

// Binary mode keeps CR and LF apart for the comparison. A file that can't be opened reads as an
// empty text.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, std::string_view content) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the call under test opens it.
  std::ofstream(path, std::ios::binary) << content;
}

// Lists files and folders alike in no particular order. A folder that can't be opened gives an
// empty list.
std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// A fresh folder of its own for each case.
std::string NewFolder() {
  std::string pattern = platform::TempFolder() + "profileXXXXXX";
  // An empty result reports the failure; callers assert on it before they build paths, which would
  // otherwise start at the root.
  if (!mkdtemp(pattern.data())) return {};
  return pattern + "/";
}

TEST(Profile, BehavesAsTheWindowsCalls) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = NewFolder();
    ASSERT_FALSE(folder.empty());
    // Made for every row, because some keep their file in it and the check for leftovers looks
    // there too.
    ASSERT_EQ(mkdir((folder + "sub").c_str(), 0755), 0);
    const std::string disk = folder + c.onDisk;
    // Null means that no file exists, which differs from an empty file: the rows without content
    // check defaults, creation and failure.
    if (c.content) WriteFile(disk, c.content);
    const std::string asked = folder + (c.asked ? c.asked : c.onDisk);

    char buffer[80];
    // A known filler makes a byte written past size visible, and a missing terminator as well.
    std::memset(buffer, 'x', sizeof buffer);
    switch (c.op) {
      case Op::kString:
      case Op::kNames: {
        const uint32_t n = c.op == Op::kNames
                               ? platform::GetPrivateProfileSectionNamesA(buffer, c.size, asked.c_str())
                               : platform::GetPrivateProfileStringA(c.section, c.key, c.text, buffer, c.size,
                                                                    asked.c_str());
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(std::string_view(buffer, c.out.size()), c.out);
        // With size 5, for example, bytes 5 to 79 must still hold the filler.
        for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << "written past size at " << i;
        break;
      }
      case Op::kInt:
        EXPECT_EQ(platform::GetPrivateProfileIntA(c.section, c.key, c.intDefault, asked.c_str()), c.result);
        break;
      case Op::kWrite:
        EXPECT_EQ(platform::WritePrivateProfileStringA(c.section, c.key, c.text, asked.c_str()), c.result == 1);
        break;
    }

    // Covers three outcomes: the write changed the file, the call left it exactly as it was, or
    // there was no file and none may appear.
    if (c.after) {
      EXPECT_EQ(ReadFile(disk), c.after);
    } else if (c.content) {
      EXPECT_EQ(ReadFile(disk), c.content);
    } else {
      EXPECT_FALSE(platform::FileExists(disk));
    }
    // Nothing but the file itself is left behind (no temporary files).
    std::vector<std::string> files = Entries(folder + "sub");
    for (const std::string &name : Entries(folder))
      if (name != "sub") files.push_back(name);
    // Counts both folders together, so a temporary file left beside the target fails the row even
    // when the target itself is right.
    EXPECT_EQ(files.size(), c.content || c.after ? 1u : 0u);
  }
}

// Writers on several threads lose no update, and readers never see a file without a key that
// was there from the start.
TEST(Profile, ConcurrentWritesLoseNothing) {
  const std::string folder = NewFolder();
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "threads.ini";
  // The reader's key is in place before any thread starts, so there is no moment at which its
  // absence would be legitimate.
  WriteFile(path, "[Keep]\nFixed=1\n");
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 16;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The index w is copied because the loop changes it; the path is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int k = 0; k < kKeysEach; ++k) {
        // Each writer has its own keys, such as w2k15, so 4 * 16 = 64 keys must survive. One can
        // get lost only if a writer puts back a file that it read before another's update.
        const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        EXPECT_TRUE(platform::WritePrivateProfileStringA("Data", key.c_str(), std::to_string(k).c_str(), path.c_str()));
      }
    });
  }
  threads.emplace_back([&] {
    // The default 0 differs from the stored 1, so a read that meets a missing or half-written file
    // is noticed. A failed ASSERT returns from this lambda only, which ends the reader but not the
    // test.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(platform::GetPrivateProfileIntA("Keep", "Fixed", 0, path.c_str()), 1);
  });
  for (std::thread &t : threads) t.join();
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      // The default -1 is no stored value; with 0 a lost "w0k0" would pass unnoticed.
      EXPECT_EQ(platform::GetPrivateProfileIntA("Data", key.c_str(), -1, path.c_str()), k) << key;
    }
  }
}

}  // namespace
