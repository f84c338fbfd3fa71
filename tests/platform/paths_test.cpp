// Windows path splitting and joining, and the file lookup without case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/paths.h"

namespace {

// Checks path handling that accepts both '\\' and '/'. Splitting and joining work on text alone
// and must be each other's inverse, while the lookup tests build a real folder with one mixed-case
// file. The last test asks for the path of the running module.
TEST(Paths, SplitAsWindowsAndJoinBack) {
  struct Case {
    const char *path, *drive, *dir, *fname, *ext;
  } cases[] = {
      {"C:\\data\\my.ini", "C:", "\\data\\", "my", ".ini"},
      {"/home/u/cfg.v2", "/", "home/u/", "cfg", ".v2"},  // the root plays the drive
      {"sub\\my.ini", "", "sub\\", "my", ".ini"},
      {"cfg", "", "", "cfg", ""},
      {"a.b/c", "", "a.b/", "c", ""},  // a full stop in a folder is no extension
      {"C:\\data\\", "C:", "\\data\\", "", ""},
      {"x.tar.gz", "", "", "x.tar", ".gz"},
      {"mixed/sep\\name.TXT", "", "mixed/sep\\", "name", ".TXT"},
      {"", "", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const platform::PathParts parts = platform::SplitPath(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.fname, c.fname);
    EXPECT_EQ(parts.ext, c.ext);
    // Joining must give the input back byte for byte, so the parts keep their own separators,
    // colon and full stop.
    EXPECT_EQ(platform::MakePath(parts.drive, parts.dir, parts.fname, parts.ext), c.path);
  }
}

// The parts may come without their punctuation: "C" gains a colon, "ini" a full stop and "home/u"
// a closing separator. With the root as drive that separator is '/', in the other rows '\\'.
TEST(Paths, MakeAddsSeparatorsInThePathsOwnStyle) {
  struct Case {
    const char *drive, *dir, *fname, *ext, *path;
  } cases[] = {
      {"C:", "\\data", "detector", ".ini", "C:\\data\\detector.ini"},
      {"/", "home/u", "detector", "ini", "/home/u/detector.ini"},
      {"", "cfg", "detector", ".ini", "cfg\\detector.ini"},
      {"/", "", "x", "", "/x"},
      {"/", "/abs/", "x", "", "/abs/x"},  // never a doubled root
      {"C", "", "x", ".y", "C:x.y"},
  };
  for (const Case &c : cases) EXPECT_EQ(platform::MakePath(c.drive, c.dir, c.fname, c.ext), c.path);
}

TEST(Paths, FindFileNoCaseLooksUpOnlyTheName) {
  ASSERT_EQ(platform::TempFolder().back(), '/');
  // mkdtemp overwrites the six X's in place, so the string needs them at its end and holds the
  // folder's name afterwards.
  std::string pattern = platform::TempFolder() + "pathsXXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string tmp = pattern + "/";
  ASSERT_EQ(mkdir((tmp + "sub").c_str(), 0755), 0);
  std::ofstream(tmp + "sub/Master.TXT") << "x";
  struct Case {
    std::string asked, found;
  } cases[] = {
      {tmp + "sub/master.txt", tmp + "sub/Master.TXT"},
      {tmp + "sub\\MASTER.txt", tmp + "sub/Master.TXT"},
      {tmp + "sub/Master.TXT", tmp + "sub/Master.TXT"},
      {tmp + "sub/missing.txt", tmp + "sub/missing.txt"},
      {tmp + "SUB/master.txt", tmp + "SUB/master.txt"},  // folders are taken as written
  };
  // A lookup without a match hands back the path as asked, not an empty string.
  for (const Case &c : cases) EXPECT_EQ(platform::FindFileNoCase(c.asked), c.found) << c.asked;
  EXPECT_TRUE(platform::FileExists(tmp + "sub\\Master.TXT"));
  EXPECT_FALSE(platform::FileExists(tmp + "sub"));
  // FileExists converts '\\' but compares case, so this needs a file system that tells case apart.
  EXPECT_FALSE(platform::FileExists(tmp + "sub/master.txt"));
}

TEST(Paths, ModulePathIsAbsoluteAndExists) {
  const std::string module = platform::ModulePath();
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.front(), '/');
  EXPECT_TRUE(platform::FileExists(module));
}

}  // namespace
