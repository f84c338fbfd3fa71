// Paths kept in their portable and native forms.
#include <gtest/gtest.h>

#include "core/file_path.h"

namespace {

using qpcam::TFilePath;

// Each row is checked as constructed and again after AppendSeparator. A path that already ends in
// a separator gets no second one, and an empty or null path stays empty, since a lone separator
// would name the root.
TEST(FilePath, BothFormsAndAppendSeparator) {
  struct Row {
    const char *text;
    const char *portable;
    const char *native;
    const char *withSeparatorPortable;
    const char *withSeparatorNative;
  } rows[] = {
      {"", "", "", "", ""},
      {nullptr, "", "", "", ""},
      {"C:/dir", "C:/dir", "C:\\dir", "C:/dir/", "C:\\dir\\"},
      {"C:\\dir\\", "C:/dir/", "C:\\dir\\", "C:/dir/", "C:\\dir\\"},
      {"/usr/lib", "/usr/lib", "\\usr\\lib", "/usr/lib/", "\\usr\\lib\\"},
      {"a\\b/c", "a/b/c", "a\\b\\c", "a/b/c/", "a\\b\\c\\"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(null)");
    TFilePath path(row.text);
    EXPECT_EQ(path.portable(), row.portable);
    EXPECT_EQ(path.native(), row.native);
    path.AppendSeparator();
    EXPECT_EQ(path.portable(), row.withSeparatorPortable);
    EXPECT_EQ(path.native(), row.withSeparatorNative);
  }
}

TEST(FilePath, JoinAddsNoSeparatorAndSelfAssignmentKeepsThePath) {
  // The texts are joined as they stand, so a caller who wants a file inside the folder has to call
  // AppendSeparator first.
  const TFilePath joined = TFilePath("C:\\dir") + TFilePath("file.dll");
  EXPECT_EQ(joined.portable(), "C:/dirfile.dll");
  EXPECT_EQ(joined.native(), "C:\\dirfile.dll");

  TFilePath path("C:\\dir\\");
  TFilePath &alias = path;
  // Source and target are one object here: an assignment that cleared its target before copying
  // would lose both forms.
  path = alias;
  EXPECT_EQ(path.portable(), "C:/dir/");
  EXPECT_EQ(path.native(), "C:\\dir\\");
}

}  // namespace
