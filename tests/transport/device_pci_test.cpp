// The PCI transport against the simulated card and driver: the open and what it tells the
// controller, the card's location, DMA memory, frame memory, the driver's version rules, the
// transfer switches and the card's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "controller/micro.h"
#include "transport/device_pci.h"
#include "transport/pci_camera_records.h"
#include "transport/pci_ioctl.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

constexpr uint32_t kOk = RC_SUCCESS;

// Every test runs on the fixture's clock, installed for the time the fixture lives. clock_ must be
// declared before scoped_, which holds a pointer to it: members are destroyed in reverse order, so
// the clock outlasts its installation.
class DevicePciTest : public ::testing::Test {
 protected:
  testing::TickingClock clock_;
  platform::ScopedClock scoped_{&clock_};
};

TEST_F(DevicePciTest, CardsFollowTheUsbHeadsAndHaveOneHolderAtATime) {
  PciSimulator sim(CardSection(1) + CardSection(2), 2);
  {
    DevicePCI first(nullptr, 0, nullptr);
    DevicePCI second(nullptr, 1, nullptr);
    ASSERT_EQ(first.OpenDriver(), kOk);
    ASSERT_EQ(second.OpenDriver(), kOk);
    // The driver's device names count from 1, so card index 0 is QPCAM1 and index 1 is QPCAM2.
    EXPECT_EQ(first.devicePath(), "\\\\.\\QPCAM1");
    EXPECT_EQ(second.devicePath(), "\\\\.\\QPCAM2");
    EXPECT_EQ(sim.control().get(0, "Held"), 1);
    EXPECT_EQ(sim.control().get(1, "Held"), 1);
    EXPECT_EQ(sim.control().get(0, "DriverResets"), 1) << "the open resets the card";

    // A second object for card 0 is refused while the first one lives. The holder is the object
    // that opened the card, not the process.
    DevicePCI again(nullptr, 0, nullptr);
    EXPECT_EQ(again.OpenDriver(), kPciDriverNotOpened) << "the card is held";
    EXPECT_EQ(again.IsOpen21(), RC_DEVICE_NOT_OPEN);
    DevicePCI none(nullptr, 2, nullptr);
    EXPECT_EQ(none.OpenDriver(), kPciDriverNotOpened) << "there is no third card";
  }
  EXPECT_EQ(sim.control().get(0, "Held"), 0) << "destroying the device closes the card";
  EXPECT_EQ(sim.control().get(1, "Held"), 0);

  // The card is free again at this point, as checked above, so the refusal can only come from
  // Busy.
  sim.control().set(0, "Busy", 1);
  DevicePCI busy(nullptr, 0, nullptr);
  EXPECT_EQ(busy.OpenDriver(), kPciDriverNotOpened) << "a card another process holds";
}

TEST_F(DevicePciTest, TheOpenTellsTheControllerItsCard) {
  // Byte69 decides only for board type 0: 0x40 means an FPGA head and 0x42, with one more bit set,
  // the older card. Board type 1 reports an FPGA head even with Byte69 at 0. Board type 2 sets the
  // flags of both types, so boardType1 alone does not tell the two apart.
  struct Row {
    const char *name;
    const char *keys;
    uint8_t fpgaHead, legacyCard, boardType1, boardType2;
  } rows[] = {
      {"board type 0 with an FPGA head", "BoardType = 0\nByte69 = 0x40\n", 1, 0, 0, 0},
      {"board type 0, the older card", "BoardType = 0\nByte69 = 0x42\n", 0, 1, 0, 0},
      {"board type 1", "BoardType = 1\nByte69 = 0\n", 1, 0, 1, 0},
      {"board type 2", "BoardType = 2\n", 1, 0, 1, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The simulator is declared before the controller and is therefore destroyed after it, so that
    // the card still exists while the controller goes.
    PciSimulator sim(CardSection(1, row.keys), 1);
    std::unique_ptr<Micro> controller = testing::PciController(0);
    Micro &micro = *controller;
    micro.fpgaHead = 7;  // the open sets it either way
    ASSERT_EQ(micro.device()->OpenDriver(), kOk);
    EXPECT_EQ(micro.fpgaHead, row.fpgaHead);
    EXPECT_EQ(micro.legacyCard, row.legacyCard);
    EXPECT_EQ(micro.pciBoardType1, row.boardType1);
    EXPECT_EQ(micro.pciBoardType2, row.boardType2);
  }
}

TEST_F(DevicePciTest, ConfigureReadsTheCardsLocationAndCopiesItIntoTheController) {
  // Four different numbers are used so that two swapped fields would show. They come back in the
  // order slot, bus, device, function: 9, 3, 4, 1.
  PciSimulator sim(CardSection(1, "Bus = 3\nSlot = 9\nDevice = 4\nFunction = 1\n") + CardSection(2, "NoLocation = 1\n"), 2);
  Micro located(0, "", new DevicePCI(nullptr, 0, nullptr), false);
  ASSERT_EQ(located.device()->OpenDriver(), kOk);
  ASSERT_EQ(located.InitialiseDevice(0), kOk);
  EXPECT_EQ(located.cardInitialised, 1u);
  EXPECT_EQ(sim.control().get(0, "Configured"), 1);
  const uint32_t expected[4] = {9, 3, 4, 1};  // slot, bus, device, function
  for (int i = 0; i < 4; ++i) EXPECT_EQ(located.cardResources[i], expected[i]) << i;
  EXPECT_EQ(located.pciDevice()->eventsOwned(), 0) << "so that the DMA memory comes from the driver";
  // The second call succeeds without doing the work again: the card's count of configurations
  // stays at 1.
  EXPECT_EQ(located.InitialiseDevice(0), kOk);
  EXPECT_EQ(sim.control().get(0, "Configured"), 1) << "a card is configured once per controller";

  // A card without a location is not an error. The controller is initialised, and each of the four
  // fields holds 0xFFFF.
  Micro unknown(1, "", new DevicePCI(nullptr, 1, nullptr), false);
  ASSERT_EQ(unknown.device()->OpenDriver(), kOk);
  ASSERT_EQ(unknown.InitialiseDevice(0), kOk);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(unknown.cardResources[i], 0xFFFFu) << i;

  // There is no third card and the device was never opened, so the call fails and leaves the
  // controller marked as not initialised.
  Micro closed(2, "", new DevicePCI(nullptr, 2, nullptr), false);
  EXPECT_EQ(closed.InitialiseDevice(0), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(closed.cardInitialised, 0u);
}

TEST_F(DevicePciTest, DmaMemoryIsAskedForIn64BitsAndFreedWithTheCard) {
  // A pixel takes four bytes. 1000 pixels and 4 images give 4000 bytes with the older driver,
  // which counts one image, and 1000 * 4 * 4 = 16000 from build 1024 on. In 32 bits, 2^30 pixels *
  // 4 would become 0, and so would 2^20 * 4 * 2^12 = 2^34. Such requests must fail before the
  // driver is asked, which the size 0 proves.
  struct Row {
    const char *name;
    const char *keys;
    uint8_t eventsOwned;
    uint32_t pixels, images;
    uint32_t result;
    int64_t size;  // what the driver allocated (0: not asked)
  } rows[] = {
      {"an older driver gives one image", "DriverVersion = 1000\n", 0, 1000, 4, kOk, 4000},
      {"from build 1024 a whole series", "DriverVersion = 1024\n", 0, 1000, 4, kOk, 16000},
      {"2^30 pixels would wrap", "DriverVersion = 1000\n", 0, 1u << 30, 1, kPciDmaRequestFailed, 0},
      {"a series beyond 4 GiB would wrap", "DriverVersion = 1060\n", 0, 1u << 20, 1u << 12, kPciDmaRequestFailed, 0},
      {"events owned: no request", "", 1, 1000, 1, kPciDmaRequestFailed, 0},
      {"the driver refuses", "RefuseDma = 1\n", 0, 1000, 1, kPciDmaRequestFailed, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    PciSimulator sim(CardSection(1, row.keys), 1);
    DevicePCI device(nullptr, 0, nullptr);
    ASSERT_EQ(device.OpenDriver(), kOk);
    // The events flag has to be set before the allocation, because a device that owns its events
    // makes no DMA request.
    device.OpenEvents(row.eventsOwned);
    EXPECT_EQ(device.AllocateDMAMemory(row.pixels, row.images), row.result);
    EXPECT_EQ(sim.control().get(0, "DmaSize"), row.size);
    // After a failure the device must report the size 0 too, so that no caller takes the refused
    // size for usable memory.
    EXPECT_EQ(device.dmaSize(), uint32_t(row.size));
    if (row.result == kOk) {
      EXPECT_EQ(device.dmaAddress(0), uint32_t(sim.control().get(0, "DmaAddress0")));
      EXPECT_EQ(device.dmaAddress(1), uint32_t(sim.control().get(0, "DmaAddress1")));
      // The card is closed with its DMA memory still allocated, and must come free all the same.
      device.CloseDeviceHandle();
      EXPECT_EQ(sim.control().get(0, "Held"), 0);
    }
  }
}

// The size test holds in both modes (storage mode only skips the mapping), in 64 bits.
TEST_F(DevicePciTest, FramesAreHandedOutOnlyWhenTheyFitInBothModes) {
  PciSimulator sim(CardSection(1), 1);
  Micro micro;  // no USB head: the controller takes the card
  ASSERT_NE(micro.pciDevice(), nullptr);
  DevicePCI &device = *micro.pciDevice();
  ASSERT_EQ(device.OpenDriver(), kOk);
  // 12 Mi pixels of four bytes fill the 48 MiB block exactly, and one more pixel needs four bytes
  // too many. For 16-bit frames twice as many pixels fit. 0xFFFFFFFF pixels need 0x1FFFFFFFE bytes
  // at 16 bits, more than a 32-bit size can hold.
  const uint32_t fits = 12 * kMiB;  // the 48 MiB default block of 32-bit pixels
  struct Row {
    const char *name;
    uint32_t storageMode;
    uint32_t pixels;
    bool wide;
    bool handedOut;
    int64_t mapped;
  } rows[] = {
      {"fits", 0, fits, true, true, int64_t{fits} * 4},
      {"one pixel too many", 0, fits + 1, true, false, 0},
      {"bytes beyond 32 bits", 0, 0xFFFFFFFFu, false, false, 0},
      {"storage mode, fits: not mapped", 1, fits, true, true, 0},
      {"storage mode, one pixel too many", 1, fits + 1, true, false, 0},
      {"storage mode, bytes beyond 32 bits", 1, 0xFFFFFFFFu, true, false, 0},
      {"16-bit frames that fit", 0, 2 * fits, false, true, int64_t{fits} * 4},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(micro.SetStorageMode(row.storageMode), kOk);
    ASSERT_EQ(sim.control().get(0, "StorageMode"), row.storageMode) << "the card is told the mode";
    // The mapping of the row before is removed first. Otherwise its 48 MiB would still be counted
    // in rows that expect nothing to be mapped.
    device.UnMapPhysicalAddress();
    void *block = reinterpret_cast<void *>(1);
    if (row.wide) {
      uint32_t *frames = nullptr;
      device.AllocateFrames32(&frames, row.pixels);
      block = frames;
    } else {
      uint16_t *frames = nullptr;
      device.AllocateFrames16(&frames, row.pixels);
      block = frames;
    }
    // Frames that fit are not a new allocation: the caller gets the device's own circular buffer.
    // When they do not fit, the pointer is null.
    EXPECT_EQ(block, row.handedOut ? device.circularBuffer() : nullptr);
    EXPECT_EQ(sim.control().get(0, "MappedBytes"), row.mapped);
  }
  // Storage mode must be off again here, since it skips the mapping and the driver's refusal would
  // never be met.
  ASSERT_EQ(micro.SetStorageMode(0), kOk);
  sim.control().set(0, "RefuseMapping", 1);
  // The pointer starts with a value other than null, so the check proves that the call itself
  // clears it.
  uint32_t *frames = reinterpret_cast<uint32_t *>(1);
  device.AllocateFrames32(&frames, 1000);
  EXPECT_EQ(frames, nullptr) << "memory the driver refused to map would never get a frame";
}

TEST_F(DevicePciTest, DriverVersionDecidesFeatureZero) {
  // The build is compared first, and the minor number counts only for build 1041, where it must be
  // at least 58. That makes 1042.0 new enough and 1040.99 too old.
  struct Row {
    uint32_t build, minor;
    bool supported;
  } rows[] = {{1041, 57, false}, {1041, 58, true}, {1042, 0, true}, {1040, 99, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << row.build << "." << row.minor);
    PciSimulator sim(CardSection(1, "DriverVersion = " + std::to_string(row.build) + "\nDriverMinor = " +
                                        std::to_string(row.minor) + "\n"),
                     1);
    DevicePCI device(nullptr, 0, nullptr);
    ASSERT_EQ(device.OpenDriver(), kOk);
    EXPECT_EQ(device.SupportsDriverFeature(0), row.supported);
    EXPECT_FALSE(device.SupportsDriverFeature(1));
    uint32_t word = 0;
    ASSERT_EQ(device.GetDriverWord(&word), kOk);
    // The word holds the minor number in its upper half and the build in its lower half: 1041.58
    // is 0x003A0411. Comparing whole words would not give the order of the versions, as 1042.0 is
    // only 0x00000412.
    EXPECT_EQ(word, row.minor << 16 | row.build);
  }
}

TEST_F(DevicePciTest, TransferSwitchesAndResetsSetTheirControlBits) {
  PciSimulator sim(CardSection(1), 1);
  DevicePCI device(nullptr, 0, nullptr);
  ASSERT_EQ(device.OpenDriver(), kOk);
  testing::PciSimControl &c = sim.control();
  // The starting values have bits set that the switches must not touch, so a write that replaced
  // the whole register would show.
  c.SetRegister(0, pci::kRegMasterControl, 0x12345FFFu);
  c.SetRegister(0, pci::kRegInterruptControl, 0xFFFFFFFFu);
  ASSERT_EQ(device.DisableTransfer(), kOk);
  // DisableTransfer() clears 0x400 in the master control and the bits 0xD010 in the interrupt
  // control.
  EXPECT_EQ(c.Register(0, pci::kRegMasterControl), 0x12345BFFu);
  EXPECT_EQ(c.Register(0, pci::kRegInterruptControl), 0xFFFF2FEFu);
  EXPECT_EQ(c.get(0, "InterruptsMasked"), 1);
  // EnableTransfer() is not an exact undo. It sets 0x400 again, but of the interrupt bits only
  // 0x1000 returns, and 0xC010 stays clear.
  ASSERT_EQ(device.EnableTransfer(), kOk);
  EXPECT_EQ(c.Register(0, pci::kRegMasterControl), 0x12345FFFu);
  EXPECT_EQ(c.Register(0, pci::kRegInterruptControl), 0xFFFF3FEFu);
  EXPECT_EQ(c.get(0, "InterruptsMasked"), 0);

  // The count is compared with its value before the call, so that resets made earlier, such as
  // during the open, do not matter.
  const int64_t resets = c.get(0, "Resets");
  c.SetRegister(0, pci::kRegMasterControl, 0x00000400u);
  ASSERT_EQ(device.Reset(), kOk);
  EXPECT_EQ(c.get(0, "Resets"), resets + 1);
  EXPECT_EQ(c.Register(0, pci::kRegMasterControl), 0u) << "v AND 0xF0FFFBFF clears the transfer bit";
}

TEST_F(DevicePciTest, HardwareStatusShowsTheAcquisitionAndASpoolError) {
  PciSimulator sim(CardSection(1), 1);
  DevicePCI device(nullptr, 0, nullptr);
  // The preset -1 shows that a failed query leaves the caller's variable alone.
  int32_t status = -1;
  EXPECT_EQ(device.GetHardwareStatus(&status), RC_DEVICE_NOT_OPEN);
  EXPECT_EQ(status, -1);
  ASSERT_EQ(device.OpenDriver(), kOk);
  ASSERT_EQ(device.GetHardwareStatus(&status), kOk);
  EXPECT_EQ(status, 1);
  // The acquisition flag and the spool record live outside the device object, in tables indexed by
  // camera. The device only reads them, so the next query sees the change at once.
  PciCameraRecords(0).CardAcquiring = 1;
  ASSERT_EQ(device.GetHardwareStatus(&status), kOk);
  EXPECT_EQ(status, 3);
  DriverSpoolRecord &spool = DriverSpoolRecords(0);
  spool.active = 1;
  spool.error = 1;
  ASSERT_EQ(device.GetHardwareStatus(&status), kOk);
  EXPECT_EQ(status, 4) << "the spool error wins";
  // These records outlive the test and belong to camera index 0, which other tests use too. They
  // must be cleared for the later tests to start from an idle card.
  spool.active = 0;
  spool.error = 0;
  PciCameraRecords(0).CardAcquiring = 0;
}

// A driver table of the test's own, for answers the simulated card does not give.
struct HalfDriver {
  static inline int error = 0;
  static inline uint32_t half = 0;
  // Any pointer other than null will do as a handle, because the other functions ignore it.
  static void *Open(const char *) { return &half; }
  static int Ioctl(void *, uint32_t code, const void *, uint32_t, void *out, uint32_t outLen, uint32_t *returned) {
    // Every other request succeeds with a zeroed reply of full length, which is enough for
    // OpenDriver() to work.
    if (code != pci::IOCTL_CAM_GET_ACTIVE_DMA_HALF) {
      if (out) std::memset(out, 0, outLen);
      *returned = outLen;
      return 1;
    }
    if (error) {
      errno = error;
      return 0;
    }
    // The reply is two words, a status and then the half. At most 8 bytes are copied, and fewer if
    // the caller's buffer is smaller.
    const uint32_t words[2] = {RC_SUCCESS, half};
    std::memcpy(out, words, std::min<uint32_t>(outLen, 8));
    *returned = 8;
    return 1;
  }
  static void Close(void *) {}
};

TEST_F(DevicePciTest, ActiveDmaHalfTellsAnUnsupportedFunctionFromAFailure) {
  platform::PciDriverApi api{&HalfDriver::Open, &HalfDriver::Ioctl, &HalfDriver::Close};
  // The table has to be in place before OpenDriver(), which must get its handle from HalfDriver.
  platform::SetPciDriverForTesting(&api);
  DevicePCI device(nullptr, 0, nullptr);
  ASSERT_EQ(device.OpenDriver(), kOk);
  // ENOSYS means that the driver lacks the function, while EIO is an ordinary failure. A half of 2
  // is rejected although the driver reported success.
  struct Row {
    int error;
    uint32_t half;
    uint32_t result;
    uint32_t reported;
  } rows[] = {{ENOSYS, 0, RC_DRIVER_FUNCTION_UNSUPPORTED, 0}, {EIO, 0, kPciRegisterFailed, 0},
              {0, 2, kPciRegisterFailed, 0}, {0, 1, kOk, 1}};
  for (const Row &row : rows) {
    HalfDriver::error = row.error;
    HalfDriver::half = row.half;
    // The preset 9 shows that the output is written on failure too: it becomes 0 there and 1 in
    // the row that succeeds.
    uint32_t half = 9;
    EXPECT_EQ(device.QueryDriverFlag(&half), row.result) << row.error << "/" << row.half;
    EXPECT_EQ(half, row.reported);
  }
  // The device is closed while the test's table is still installed, so the handle goes back to the
  // driver it came from. Only then is the table removed, before the local variable it lives in
  // disappears.
  device.CloseDeviceHandle();
  platform::SetPciDriverForTesting(nullptr);
}

}  // namespace
}  // namespace qpcam
