// Libraries loaded at run time: from a folder first, through the loader's search unless folder-only,
// never from the current directory, and with the loader's reason kept on failure.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/dynamic_library.h"

namespace {

using qpcam::TDynamicLibrary;
using qpcam::TFilePath;

// The system's zlib, which the test program links: its folder and file name.
std::filesystem::path ZlibPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&zlibVersion), &info) || !info.dli_fname) return {};
  return std::filesystem::canonical(info.dli_fname);
}

TEST(DynamicLibrary, SecondLoadReturnsAtOnceWithTheSameModule) {
  TDynamicLibrary library(TFilePath("libz.so.1"), nullptr, false);
  EXPECT_STREQ(library.ErrorText(), "No Error");
  ASSERT_EQ(library.Load(), TDynamicLibrary::kLoaded);
  void *first = library.handle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(library.Load(), TDynamicLibrary::kLoaded);
  EXPECT_EQ(library.handle(), first);
  EXPECT_NE(library.Symbol("zlibVersion"), nullptr);
  EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);
  EXPECT_STREQ(library.ErrorText(), "No Error");
}

TEST(DynamicLibrary, FolderFirstAndFolderOnly) {
  const std::filesystem::path zlib = ZlibPath();
  ASSERT_FALSE(zlib.empty());
  const std::string folder = zlib.parent_path().string();  // no trailing separator: the library adds it
  const std::string file = zlib.filename().string();
  struct Row {
    const char *folder;
    bool folderOnly;
    int32_t result;
  } rows[] = {
      {folder.c_str(), true, TDynamicLibrary::kLoaded},
      {"/nonexistent/folder", true, TDynamicLibrary::kNotInFolder},
      {"/nonexistent/folder", false, TDynamicLibrary::kLoaded},  // falls back to the loader's search
      {nullptr, true, TDynamicLibrary::kNotInFolder},
      {"", true, TDynamicLibrary::kNotInFolder},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << (row.folder ? row.folder : "(null)") << " folder-only " << row.folderOnly);
    TDynamicLibrary library(TFilePath(file.c_str()), row.folder, row.folderOnly);
    EXPECT_EQ(library.Load(), row.result);
    EXPECT_EQ(library.handle() != nullptr, row.result == TDynamicLibrary::kLoaded);
  }
}

// With no folder given, a library that only the current directory has is not loaded.
TEST(DynamicLibrary, CurrentDirectoryIsNotAFolder) {
  const char *tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "planted";
  std::filesystem::create_directories(dir);
  // Never rewritten once there: a repeated run may still have the copy loaded.
  std::filesystem::copy_file(ZlibPath(), dir / "libqpcamplanted.so", std::filesystem::copy_options::skip_existing);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  TDynamicLibrary fromCurrent(TFilePath("libqpcamplanted.so"), nullptr, false);
  EXPECT_EQ(fromCurrent.Load(), TDynamicLibrary::kLoadFailed);
  TDynamicLibrary fromFolder(TFilePath("libqpcamplanted.so"), dir.c_str(), true);
  EXPECT_EQ(fromFolder.Load(), TDynamicLibrary::kLoaded);
  std::filesystem::current_path(previous);
}

TEST(DynamicLibrary, FailureKeepsTheLoadersReasonWithinTheTextSize) {
  for (const std::string &name : {std::string("libqpcam-no-such-library.so"), std::string(400, 'n') + ".so"}) {
    TDynamicLibrary library(TFilePath(name.c_str()), nullptr, false);
    EXPECT_EQ(library.Load(), TDynamicLibrary::kLoadFailed);
    EXPECT_EQ(library.handle(), nullptr);
    const std::string text = library.ErrorText();
    EXPECT_EQ(text.rfind("Error ", 0), 0u) << text;
    EXPECT_NE(text.find(name.substr(0, 20)), std::string::npos) << "the loader's own text: " << text;
    EXPECT_LE(text.size(), TDynamicLibrary::kErrorTextSize - 1);
    // The loader's reason and nothing else: errno after a failed dlopen is no code of it.
    dlerror();
    ASSERT_EQ(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string expected = std::string("Error - ") + dlerror();
    EXPECT_EQ(text, expected.substr(0, TDynamicLibrary::kErrorTextSize - 1));
  }
}

}  // namespace
