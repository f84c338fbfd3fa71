// Counting PCI driver devices through a stand-in driver table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/driver_devices.h"
#include "platform/pci_driver.h"

namespace {

// What the stand-in driver answers for devices 1..8: a card, none, or one another process holds.
enum class Card { Present, Missing, Busy, MissingNoErrno };

// State is static because the functions are installed by address, with no object to carry it. It
// therefore lives on between rows: opened holds the paths asked for, open the handles not yet
// closed.
struct FakeDriver {
  static inline Card cards[8];
  static inline std::vector<std::string> opened;
  static inline int open = 0;

  static void *Open(const char *path) {
    opened.emplace_back(path);
    int n = 0;
    // Numbers outside 1 to 8 answer ENOENT, which also keeps cards[n - 1] inside the array.
    if (std::sscanf(path, "\\\\.\\QPCAM%d", &n) != 1 || n < 1 || n > 8) {
      errno = ENOENT;
      return nullptr;
    }
    switch (cards[n - 1]) {
      case Card::Present:
        ++open;
        return &cards[n - 1];
      case Card::Busy:
        errno = EBUSY;
        return nullptr;
      // errno stays as it was: an EBUSY left over from an earlier row must not turn this device
      // into a counted card.
      case Card::MissingNoErrno:
        return nullptr;
      case Card::Missing:
        break;
    }
    errno = ENOENT;
    return nullptr;
  }
  static int Ioctl(void *, uint32_t, const void *, uint32_t, void *, uint32_t, uint32_t *) { return 0; }
  static void Close(void *) { --open; }
};

TEST(DriverDevices, CountStopsAtTheFirstMissingNumber) {
  constexpr Card P = Card::Present, M = Card::Missing, B = Card::Busy, Z = Card::MissingNoErrno;
  struct Row {
    const char *what;
    Card cards[8];
    int32_t count;
  } rows[] = {
      {"1 and 3 present", {P, M, P, M, M, M, M, M}, 1},
      {"all eight", {P, P, P, P, P, P, P, P}, 8},
      {"none", {M, M, M, M, M, M, M, M}, 0},
      {"busy counts as present", {P, B, P, M, P, P, P, P}, 3},
      {"all busy", {B, B, B, B, B, B, B, B}, 8},
      {"no reason given means missing", {P, Z, P, P, P, P, P, P}, 1},
  };
  platform::PciDriverApi api;
  api.open = &FakeDriver::Open;
  api.ioctl = &FakeDriver::Ioctl;
  api.close = &FakeDriver::Close;
  platform::SetPciDriverForTesting(&api);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The cards and the paths start afresh for each row, but open does not, so a handle leaked in
    // one row also fails the rows after it.
    std::copy(std::begin(row.cards), std::end(row.cards), FakeDriver::cards);
    FakeDriver::opened.clear();
    EXPECT_EQ(qpcam::CountDriverDevices(), row.count);
    EXPECT_EQ(FakeDriver::open, 0) << "every device opened is closed again";
    // Below eight, one more open finds the gap: a count of 3 asks for devices 1 to 4, while a
    // count of 8 ends without trying a ninth.
    const size_t asked = row.count == 8 ? 8 : size_t(row.count) + 1;
    ASSERT_EQ(FakeDriver::opened.size(), asked);
    for (size_t i = 0; i < asked; ++i) EXPECT_EQ(FakeDriver::opened[i], "\\\\.\\QPCAM" + std::to_string(i + 1));
  }
  platform::SetPciDriverForTesting(nullptr);
}

TEST(DriverDevices, NoCardWithoutADriverModule) {
  setenv("QPCAM_PCIDRV", "/nonexistent/libqpcam-pcidrv.so", 1);
  platform::ReloadPciDriverForTesting();
  EXPECT_EQ(qpcam::CountDriverDevices(), 0);
  unsetenv("QPCAM_PCIDRV");
  // Reloading again after the variable is gone keeps the nonexistent module from carrying over
  // into later tests.
  platform::ReloadPciDriverForTesting();
}

}  // namespace
