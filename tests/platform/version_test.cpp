// The version block comes from the project version.
#include <gtest/gtest.h>

#include <string>

#include "platform/version.h"
#include "version_info.h"

namespace {

// Compares the module's version numbers and text with the project's build macros, and checks that
// version strings are looked up by name, with null for "Comments".
TEST(Version, NumbersAndTextFollowTheProjectVersion) {
  const platform::TModuleVersion &version = platform::ModuleVersion();
  EXPECT_EQ(version.major, unsigned(QPCAM_BUILD_VERSION_MAJOR));
  EXPECT_EQ(version.minor, unsigned(QPCAM_BUILD_VERSION_MINOR));
  EXPECT_EQ(version.patch, unsigned(QPCAM_BUILD_VERSION_PATCH));
  EXPECT_EQ(version.build, 0u);
  // The build number is the fixed fourth part: 1.2.3 would read 1.2.3.0.
  EXPECT_EQ(std::string(version.text), std::string(QPCAM_BUILD_VERSION_STRING) + ".0");
  EXPECT_STREQ(platform::VersionString("productversion"), version.text);
  EXPECT_STREQ(platform::VersionString("FileVersion"), version.text);
  EXPECT_EQ(platform::VersionString("Comments"), nullptr);
}

}  // namespace
