// The capability bits of the crop modes and of count conversion, as a host reads them from the demo
// camera of each product.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "qpcam/qpcam.h"

namespace {

// A folder of the test's own holding the shipped detector ini with another ProductID.
std::string DemoFolder(const std::string &productId) {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  folder += "bits" + productId;
  mkdir(folder.c_str(), 0700);
  std::ifstream in(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string ini = text.str();
  const size_t at = ini.find("\nProductID=");
  const size_t end = ini.find('\n', at + 1);
  if (at != std::string::npos && end != std::string::npos) ini.replace(at, end - at, "\nProductID=" + productId);
  std::ofstream(folder + "/detector.ini", std::ios::binary) << ini;
  return folder;
}

TEST(CapabilityBitsBlackBox, CropModesFollowTheProductAndTheMasterFilesFinishSections) {
  struct Case {
    const char *productId;
    bool crop;
  };
  // The shipped master file has no finish sections, so only the product rules give a combined
  // finish: 5 and 12 in demo mode, 14 and 26 always, 1 with a master file not for InGaAs.
  const Case cases[] = {{"0", false},  {"1", true},   {"3", false},  {"5", true},  {"7", false},  {"12", true},
                        {"14", true},  {"17", false}, {"18", false}, {"22", false}, {"26", true}, {"40", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.productId);
    const std::string dir = DemoFolder(c.productId);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    ASSERT_EQ(GetCapabilities(&caps), RC_SUCCESS);
    EXPECT_EQ((caps.SetFunctions & 0x400u) != 0, c.crop);
    EXPECT_EQ(caps.Features & 0x40000u, 0u) << "the demo camera has no count converter";
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
  }
}

}  // namespace
