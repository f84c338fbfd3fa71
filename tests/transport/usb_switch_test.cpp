/*
 * Checks which USB library the switch settles on, libusb or the user library, and what it answers
 * with either or with none. Where the simulator is used it is loaded before the SimSwitch is
 * built, so the choice meets the heads just described. A library stays loaded after its switch is
 * gone, so two cases depend on what ran earlier and are skipped when their premise no longer
 * holds.
 */
#include "usb_sim_fixture.h"

#include "transport/cypress_combo.h"

namespace qpcam {
namespace {

using testing::Libraries;
using testing::LoadSimulator;
using testing::SimSwitch;

constexpr char kOneHead[] = "[Camera1]\nTransport = USB\nProductID = 5\n";

TEST(UsbLibrarySwitch, ChoosesTheBackendOnce) {
  using Backend = CypressCombo::Backend;
  // libusb keeps the job when it finds a head. When it finds none, a complete user library takes
  // over, but one lacking an entry point does not. With neither library the backend still reads
  // kLibUsb, so LibraryLoaded is what tells the two apart.
  const struct {
    const char *name;
    Libraries libraries;
    bool headAttached;
    Backend backend;
    bool loaded;
    uint32_t devices;
  } cases[] = {
      // First: once loaded, the user library stays loaded and the loader's search would find it.
      {"neither library", Libraries::kNone, true, Backend::kLibUsb, false, 0},
      {"the user library lacks an entry point", Libraries::kPartialCyUser, false, Backend::kLibUsb, true, 0},
      {"libusb finds a head: the user library is never loaded", Libraries::kBoth, true, Backend::kLibUsb, true, 1},
      {"libusb finds none, the user library is there", Libraries::kBoth, false, Backend::kCypress, true, 0},
      {"the user library alone", Libraries::kCyUserOnly, true, Backend::kCypress, true, 1},
  };
  const bool userLibraryLoaded = testing::UserLibraryAlreadyLoaded();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.libraries == Libraries::kNone && userLibraryLoaded) continue;
    LoadSimulator(std::string(kOneHead) + (c.headAttached ? "" : "Plugged = 0\n"), 1);
    SimSwitch sim(c.libraries);
    EXPECT_EQ(sim.combo().backend(), c.backend);
    EXPECT_EQ(sim.combo().LibraryLoaded(), c.loaded);
    // The 99 shows that the count is set to 0 even when the call fails for want of a library.
    uint32_t count = 99;
    uint32_t result = sim.combo().GetNumberDevices(&count);
    EXPECT_EQ(count, c.devices);
    EXPECT_EQ(result, c.loaded ? RC_SUCCESS : RC_DEVICE_NOT_OPEN);
  }
}

TEST(UsbLibrarySwitch, DriverVersionWordAsText) {
  char text[32];
  // The top byte is the first number, the next byte the second and the low sixteen bits the third,
  // which is why 1400 fits below.
  CypressCombo::FormatDriverVersion((1u << 24) | (2u << 16) | 10u, text, sizeof text);
  EXPECT_STREQ(text, "1.2.10.0");
  LoadSimulator(kOneHead, 1);
  SimSwitch user(Libraries::kCyUserOnly);
  ASSERT_EQ(user.combo().GetDriverVersion(text, sizeof text), RC_SUCCESS);
  EXPECT_STREQ(text, "1.6.1400.0");
}

TEST(UsbLibrarySwitch, LibUsbWithoutVersionEntryAnswersFailure) {
  LoadSimulator(kOneHead, 1);
  SimSwitch sim(Libraries::kLibUsbOnly);
  char text[32] = "x";
  EXPECT_EQ(sim.combo().GetDriverVersion(text, sizeof text), RC_DEVICE_NOT_OPEN);
  EXPECT_STREQ(text, "");
}

TEST(UsbSimulator, DefaultHeadShipsInConfig) {
  // Earlier tests leave this variable set for the whole process; without it the reload falls back
  // to the shipped configuration.
  unsetenv("QPCAM_SIM_CONFIG");
  ASSERT_EQ(testing::SimControl::Get().reload(), 1);
  EXPECT_EQ(testing::SimControl::Get().get(0, "ProductID"), 5);
  EXPECT_EQ(testing::SimControl::Get().get(0, "VendorID"), kDefaultMakerVendorId);
  SimSwitch sim(Libraries::kCyUserOnly);
  uint32_t productId = 0;
  EXPECT_EQ(sim.combo().GetProductID(0, &productId), RC_SUCCESS);
  EXPECT_EQ(productId, 5u);
}

// On a machine with the system's libusb 0.1 and no camera, nothing is found and it says so.
TEST(UsbLibrarySwitch, SystemLibUsbWithoutCameraFindsNone) {
  UsbLibraryLocations where;
  where.libusbName = "libusb-0.1.so.4";
  where.cyuserFolder = "/nonexistent/";
  where.vendorId = kDefaultMakerVendorId;
  // A loaded user library would be found by name despite the folder that does not exist, and could
  // take over when libusb finds no head.
  if (testing::UserLibraryAlreadyLoaded()) GTEST_SKIP() << "the simulator's user library is loaded";
  CypressCombo combo(where);
  if (!combo.LibraryLoaded()) GTEST_SKIP() << "libusb 0.1 is not installed";
  uint32_t count = 99;
  combo.GetNumberDevices(&count);
  EXPECT_EQ(count, 0u);
  uint32_t handle = 0;
  EXPECT_EQ(combo.Open(0, &handle), RC_DEVICE_NOT_OPEN);
}

// The process-wide switch is made before any test loads the simulator, as in a process of its own,
// so the tests that use it see the machine's own libraries.
class ProcessSwitchFirst : public ::testing::Environment {
 public:
  void SetUp() override { GetCypressCombo(); }
};
// The initializer registers the environment before main runs; GoogleTest then owns the object and
// deletes it.
const auto *const kProcessSwitchFirst = ::testing::AddGlobalTestEnvironment(new ProcessSwitchFirst);

}  // namespace
}  // namespace qpcam
