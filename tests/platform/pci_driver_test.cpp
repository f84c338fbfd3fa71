// Finding the driver module, and what the library passes on from the driver.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/pci_driver.h"

namespace {

// Points QPCAM_PCIDRV somewhere for one test and forgets the module found before and after it.
class DriverPath {
 public:
  explicit DriverPath(const std::string &path) {
    if (const char *saved = std::getenv("QPCAM_PCIDRV")) {
      saved_ = saved;
      hadSaved_ = true;
    }
    setenv("QPCAM_PCIDRV", path.c_str(), 1);
    platform::ReloadPciDriverForTesting();
  }
  ~DriverPath() {
    if (hadSaved_) setenv("QPCAM_PCIDRV", saved_.c_str(), 1); else unsetenv("QPCAM_PCIDRV");
    platform::ReloadPciDriverForTesting();
  }

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

std::string ZlibPath() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void *>(&zlibVersion), &info) && info.dli_fname ? info.dli_fname : "";
}

TEST(PciDriver, WithoutAUsableModuleThereIsNoCard) {
  for (const std::string &path : {std::string("/nonexistent/libqpcam-pcidrv.so"), ZlibPath()}) {
    SCOPED_TRACE(path);
    DriverPath driver(path);
    EXPECT_EQ(platform::PciDriver(), nullptr) << "a library without the entry points is no driver";
    int reason = 0;
    EXPECT_EQ(platform::OpenDevice("\\\\.\\QPCAM1", reason), nullptr);
    EXPECT_EQ(reason, ENOENT);
    uint32_t returned = 99;
    EXPECT_FALSE(platform::DeviceIoControl(reinterpret_cast<void *>(1), 1, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(returned, 0u);
  }
}

// A module's answer about bytes returned is never taken beyond the caller's buffer, and its errno
// tells a missing card from one that is busy.
TEST(PciDriver, DriverAnswersAreCheckedBeforeTheyReachTheCaller) {
  static int openErrno;
  platform::PciDriverApi fake;
  fake.open = [](const char *) -> void * {
    errno = openErrno;
    return nullptr;
  };
  fake.ioctl = [](void *, uint32_t, const void *, uint32_t, void *, uint32_t outLen, uint32_t *returned) -> int {
    *returned = outLen + 100;
    return 1;
  };
  fake.close = [](void *) {};
  platform::SetPciDriverForTesting(&fake);

  struct Row {
    int moduleErrno;
    int reason;
  } rows[] = {{ENOENT, ENOENT}, {0, ENOENT}, {EBUSY, EBUSY}, {EACCES, EACCES}};
  for (const Row &row : rows) {
    openErrno = row.moduleErrno;
    int reason = -1;
    EXPECT_EQ(platform::OpenDevice("\\\\.\\QPCAM1", reason), nullptr);
    EXPECT_EQ(reason, row.reason) << "module errno " << row.moduleErrno;
  }

  unsigned char out[8];
  uint32_t returned = 0;
  EXPECT_TRUE(platform::DeviceIoControl(reinterpret_cast<void *>(1), 7, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(returned, sizeof out);
  platform::SetPciDriverForTesting(nullptr);
}

}  // namespace
