/*
 * Exercises the PCI and USB devices through the same calls, with no controller behind nearly all
 * of them, so what is tested is their fixed answers, the records they fill and their buffer
 * arithmetic. A device is built from a controller, a camera index and an ini path. The index
 * selects the global event and spool records, which outlive the device; the tests that read them
 * therefore use indices 3 to 7 without sharing one. The buffer tests work on index 0 and compare
 * the block each device holds with the sizes asked for.
 */
#include "transport/device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "transport/device_pci.h"
#include "transport/device_usb.h"

namespace qpcam {
namespace {

constexpr uint32_t kOk = RC_SUCCESS;
// A 32-bit pixel takes 4 bytes, so 24 times this count is a frame of exactly 24 MiB.
constexpr uint32_t kPixelsPerMiBOf32Bit = kMiB / 4;

// An ini of the test's own, with or without "CircularBufferSize".
class TempIni {
 public:
  // The stream is a temporary, so the file is closed and flushed before a device can read it. The
  // file name is fixed: two of these alive at once would overwrite each other.
  explicit TempIni(const std::string &system) : path_(platform::TempFolder() + "device_test.ini") {
    std::ofstream(path_) << "[System]\r\n" << system;
  }
  ~TempIni() { std::remove(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// One row of the table: a call that runs on either transport and the answer expected from each.
// Booleans, bytes and output values are all widened to uint32_t so that one comparison serves
// every row.
struct FixedAnswer {
  const char *operation;
  std::function<uint32_t(Device &)> call;
  uint32_t pci;
  uint32_t usb;
};

// Operations one transport has no use for answer the same fixed value whatever the device's state;
// on the closed PCI device (no card) the driver operations answer that it is not open.
TEST(Device, OperationsAnswerTheirTransportsFixedResults) {
  const uint32_t kNotOpen = RC_DEVICE_NOT_OPEN;
  // Where the output matters more than the status, the lambda returns the output. Product ID and
  // USB device count start at 7 and 9, values neither transport is expected to give, so a call
  // that left them untouched would fail its row.
  const FixedAnswer answers[] = {
      {"ReadDataBlock", [](Device &d) { uint32_t w[2] = {}; return d.ReadDataBlock(w, 2); }, kNotOpen, kOk},
      {"WriteByteAt", [](Device &d) { return d.WriteByteAt(69, 1); }, kNotOpen, kOk},
      {"AllocateDMAMemory", [](Device &d) { return d.AllocateDMAMemory(100, 2); }, 303, kOk},
      {"InitialiseCard", [](Device &d) { return d.InitialiseCard(); }, kOk, kOk},
      {"IsOpen21", [](Device &d) { return d.IsOpen21(); }, kNotOpen, kOk},
      {"IsOpen23", [](Device &d) { return d.IsOpen23(); }, kNotOpen, kOk},
      {"ReConnect", [](Device &d) { return d.ReConnect(); }, kOk, kOk},
      {"ResetMailbox", [](Device &d) { return d.ResetMailbox(); }, kNotOpen, kOk},
      {"Outportb", [](Device &d) { return d.Outportb(0x378, 1); }, kNotOpen, kOk},
      {"TestMailboxStatusHigh", [](Device &d) { return d.TestMailboxStatusHigh(0); }, kNotOpen, kOk},
      {"WriteMailbox", [](Device &d) { return d.WriteMailbox(1, 5); }, kNotOpen, kOk},
      {"MailboxHandshakeIn", [](Device &d) { return d.MailboxHandshakeIn(); }, kNotOpen, kOk},
      {"OpenDriver", [](Device &d) { return d.OpenDriver(); }, 302, kOk},
      // The USB head is told through FPGA register 100, which a device without a head cannot write.
      {"SetMetaData", [](Device &d) { return d.SetMetaData(0); }, 0, RC_I2C_TRANSFER_ERROR},
      {"SetHeadType", [](Device &d) { return d.SetHeadType(5); }, kNotOpen, kOk},
      {"SetTimestampTickLength", [](Device &d) { return d.SetTimestampTickLength(12.5f); }, kOk, kOk},
      {"GetVirtualDMAAddress", [](Device &d) { void *a = nullptr; return d.GetVirtualDMAAddress(&a); },
       RC_DRIVER_FUNCTION_UNSUPPORTED, RC_DRIVER_FUNCTION_UNSUPPORTED},
      {"GetIRQ", [](Device &d) { uint32_t irq = 0; return d.GetIRQ(&irq); }, RC_DRIVER_FUNCTION_UNSUPPORTED,
       RC_DRIVER_FUNCTION_UNSUPPORTED},
      {"GetDriverWord", [](Device &d) { uint32_t v = 0; return d.GetDriverWord(&v) == RC_SUCCESS ? v : 0; }, 0,
       0x03020000u},
      {"GetProductID", [](Device &d) { uint32_t p = 7; d.GetProductID(&p); return p; }, 0xFFFFFFFFu, 0},
      {"GetIntensifierStatus", [](Device &d) { uint8_t s = 0; d.GetIntensifierStatus(&s); return uint32_t{s}; },
       6, 6},
      {"IsFX3Device(243)", [](Device &d) { return uint32_t{d.IsFX3Device(243)}; }, 0, 1},
      {"IsFX3Device(14)", [](Device &d) { return uint32_t{d.IsFX3Device(14)}; }, 0, 0},
      {"SupportsDriverFeature(0)", [](Device &d) { return uint32_t{d.SupportsDriverFeature(0)}; }, 0, 1},
      {"SupportsDriverFeature(1)", [](Device &d) { return uint32_t{d.SupportsDriverFeature(1)}; }, 0, 0},
      {"IsAvailable", [](Device &d) { return uint32_t{d.IsAvailable()}; }, 1, 1},
      {"GetMSTimingsData", [](Device &d) { float t[2]; SYSTEMTIME s; return d.GetMSTimingsData(&s, t, 2); }, 3, 1},
      {"GetMetaDataRange (metadata off)", [](Device &d) { uint32_t f, l; return d.GetMetaDataRange(&f, &l); }, 1,
       1},
      {"GetMetaData (metadata off)",
       [](Device &d) { std::array<uint8_t, 128> r; return d.GetMetaData(r, 0); }, 1, 1},
      {"GetNumberUSBdevices", [](Device &d) { uint32_t n = 9; d.GetNumberUSBdevices(&n); return n; }, 0, 0},
      {"GetDriverStatus", [](Device &d) { uint32_t s = 0; d.GetDriverStatus(&s); return s; }, kOk, kOk},
      {"SetInternalEvent", [](Device &d) { return d.SetInternalEvent(nullptr); }, 1, 1},
      {"I2CRead", [](Device &d) { uint8_t v = 0; return uint32_t{d.I2CRead(112, 0, &v)}; }, 0, 0},
      {"WaitFrameReader", [](Device &d) { return d.WaitFrameReader(); }, kOk, kOk},
  };
  // Both devices live through the whole table, so a state change made by one row is still there
  // for the rows below it.
  DevicePCI pci(nullptr, 0, nullptr);
  DeviceUSB usb(nullptr, 1, nullptr);
  for (const FixedAnswer &a : answers) {
    EXPECT_EQ(a.call(pci), a.pci) << "PCI " << a.operation;
    EXPECT_EQ(a.call(usb), a.usb) << "USB " << a.operation;
  }
}

// The record is filled with leftovers first, because a fresh record could hold the expected values
// without the constructor doing anything.
TEST(Device, ConstructionResetsTheEventRecordsDeviceFields) {
  TDriverEventRecord &record = DriverEventRecord(3);
  record.GPIBBoard = 4;
  record.StepCoefficientA = 7.0;
  record.KeepSeriesIndex = 1;
  record.ProgressEventCounter = 9;
  record.MessageWindow = reinterpret_cast<void *>(intptr_t{42});
  // No object lives at this address. It serves only for comparison, so constructing and destroying
  // the device must not follow the pointer.
  auto *controller = reinterpret_cast<Micro *>(intptr_t{0x1000});
  DeviceUSB usb(controller, 3, nullptr);
  EXPECT_EQ(record.GPIBBoard, -1);
  EXPECT_EQ(record.StepCoefficientA, 1.0);
  EXPECT_EQ(record.StepCoefficientB, 1.0);
  EXPECT_EQ(record.KeepSeriesIndex, 0u);
  EXPECT_EQ(record.ProgressEventCounter, 0u);
  EXPECT_EQ(record.Controller, controller);
  EXPECT_EQ(record.MessageWindow, reinterpret_cast<void *>(intptr_t{42}));  // the host's, kept
  EXPECT_EQ(usb.value48(), 1u);
  EXPECT_EQ(usb.value49(), 1u);
}

TEST(Device, HostEventsAreKeptOnlyWhereTheTransportServesThem) {
  void *const host = reinterpret_cast<void *>(intptr_t{7});
  using Setter = uint32_t (Device::*)(Device::HANDLE);
  // Pairs each setter with the record field it should fill. Pointers to members let one loop call
  // the setter on either device and read the field in either record.
  const struct {
    const char *name;
    Setter set;
    std::atomic<void *> TDriverEventRecord::*field;
    bool pciServes;
  } setters[] = {
      {"driver", &Device::SetDriverEvent, &TDriverEventRecord::driverEvent, true},
      {"acquisition status", &Device::SetAcqStatusEvent, &TDriverEventRecord::acqStatusEvent, true},
      {"saturation", &Device::SetSaturationEvent, &TDriverEventRecord::saturationEvent, true},
      {"ESD", &Device::SetESDEvent, &TDriverEventRecord::esdEvent, false},
      {"over-temperature", &Device::SetOverTempEvent, &TDriverEventRecord::overTempEvent, false},
      {"phosphor", &Device::SetPhosphorEvent, &TDriverEventRecord::phosphorEvent, false},
      {"TEC", &Device::SetTECEvent, &TDriverEventRecord::tecEvent, false},
      {"front end", &Device::SetFrontEndEvent, &TDriverEventRecord::frontEndEvent, false},
  };
  // Separate indices keep the records apart; with a shared one, the handle stored by the USB
  // device would show up in the PCI check.
  DevicePCI pci(nullptr, 4, nullptr);
  DeviceUSB usb(nullptr, 5, nullptr);
  for (const auto &s : setters) {
    SCOPED_TRACE(s.name);
    // The closed PCI device refuses the events it serves and ignores the others; nothing is kept.
    EXPECT_EQ((pci.*s.set)(host), s.pciServes ? RC_DEVICE_NOT_OPEN : kOk);
    // The field stays null for refused and ignored events alike, so only the returned status tells
    // the two cases apart.
    EXPECT_EQ((DriverEventRecord(4).*s.field).load(), nullptr);
    EXPECT_EQ((usb.*s.set)(host), kOk);
    EXPECT_EQ((DriverEventRecord(5).*s.field).load(), host);
  }
}

// Checks the values in the global record rather than in the device, since that record is where the
// setters leave them.
TEST(Device, GateTimesAndAcquisitionParametersGoToTheEventRecord) {
  DeviceUSB usb(nullptr, 6, nullptr);
  TDriverEventRecord &record = DriverEventRecord(6);
  usb.SetDDGTimes(1500.0, 250.0, 1, 1);
  EXPECT_EQ(record.StepTimesInPs, 1);
  EXPECT_EQ(record.StepGateDelay, 1500.0);
  EXPECT_EQ(record.OpticalWidth, 1);
  // The two setters share one unit flag and the later call decides it: the picosecond call set
  // StepTimesInPs to 1, this one puts it back to 0.
  usb.SetDDGParameters(10, 2, 30);
  EXPECT_EQ(record.StepTimesInPs, 0);
  EXPECT_EQ(record.StepIncrementNs, 2u);
  usb.SetDelayGenerator(0, 12, 3);
  EXPECT_EQ(record.GPIBAddress, 12);
  EXPECT_EQ(record.ExternalDDGKind, 3u);

  // Members are given by position: 4 accumulations, 10 images, mode 3, then 16 in fifth place for
  // the frame slots and 2 in seventh place for the frames per transfer. Reordering the struct
  // would silently move them.
  ASSERT_EQ(usb.SetAcquisitionParameters({4, 10, 3, 0, 16, 0, 2, 0}), kOk);
  EXPECT_EQ(record.AccumulationsPerImage, 4u);
  EXPECT_EQ(record.ImagesPerSeries, 10u);
  EXPECT_EQ(record.AcquisitionModeWord, 3u);
  EXPECT_EQ(record.FramesPerTransfer, 2u);
  EXPECT_EQ(usb.frameSlotCount(), 16u);

  // The progress is written by hand here. LastSeriesIndex comes back as the accumulations and
  // LastImagesAcquired as the series, so the distinct values 3 and 8 would reveal a swap.
  record.LastSeriesIndex = 3;
  record.LastImagesAcquired = 8;
  int32_t accumulations = 0, series = 0;
  usb.GetAcquisitionProgress(&accumulations, &series);
  EXPECT_EQ(accumulations, 3);
  EXPECT_EQ(series, 8);

  // A set point of -999 leaves the valid flag off, while an ordinary negative temperature such as
  // -20 turns it on.
  usb.SetTemperatureSetPoint(-999, 5);
  EXPECT_FALSE(usb.temperatureSetPointValid());
  usb.SetTemperatureSetPoint(-20, 5);
  EXPECT_TRUE(usb.temperatureSetPointValid());
}

TEST(Device, DriverSpoolPathIsCutToItsRecord) {
  DevicePCI pci(nullptr, 7, nullptr);
  DriverEventRecord(7).AccumulationsPerImage = 2;
  const std::string longPath(1000, 'p');
  pci.SetDriverSpool(1, 1, 0, 0, longPath.c_str());
  const DriverSpoolRecord &spool = DriverSpoolRecords(7);
  // Building a string from the array stops at the first NUL, so this holds only if the cut path
  // keeps its terminator in the last of the kPathSize bytes.
  EXPECT_EQ(std::string(spool.path), longPath.substr(0, DriverSpoolRecord::kPathSize - 1));
  EXPECT_EQ(spool.flag32, 1u);
  // A null path must empty the stored one; otherwise the long path of the first call would remain
  // in the record.
  pci.SetDriverSpool(1, 2, 0, 0, nullptr);
  EXPECT_EQ(spool.path[0], '\0');
  EXPECT_EQ(spool.flag32, 0u);
}

// Sizes are whole MiB and are multiplied by kMiB when compared with the limits in bytes. The first
// three describe the limits for a frame size, the last the block really allocated once the ini has
// had its say.
struct BufferCase {
  const char *name;
  std::string system;      // ini lines of "System"
  uint32_t pixelsPerFrame;
  uint32_t minimumMiB;
  uint32_t defaultMiB;
  uint32_t allocatedMiB;
};

// The expected numbers follow one pattern: the minimum is two 32-bit frames but at least 5 MiB,
// and the default is 48 MiB or the minimum if that is larger. Frames of 25 MiB thus give 50 for
// both.
template <class D>
void CheckBufferCases(const BufferCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const BufferCase &c = cases[i];
    SCOPED_TRACE(c.name);
    // Declared before the device, so the file exists when the path is handed over and is removed
    // only after the device is gone.
    TempIni ini(c.system);
    D device(nullptr, 0, ini.path());
    uint32_t minimum = 0, maximum = 0, defaultSize = 0;
    device.GetBufferSizeLimits(c.pixelsPerFrame, &minimum, &maximum, &defaultSize);
    EXPECT_EQ(minimum, c.minimumMiB * kMiB);
    EXPECT_EQ(maximum, 300 * kMiB);
    // The ini key does not move the default: with CircularBufferSize=500 it is still 48 MiB, and
    // only the allocation changes.
    EXPECT_EQ(defaultSize, c.defaultMiB * kMiB);
    // A fatal assertion returns from this helper only, and is allowed here because the function
    // returns void.
    ASSERT_TRUE(device.AllocateCircularBuffer(c.pixelsPerFrame));
    uint32_t mib = 0;
    EXPECT_EQ(device.GetBufferSizeMB(&mib), kOk);
    EXPECT_EQ(mib, c.allocatedMiB);
  }
}

TEST(Device, PciCircularBufferKeepsToItsLimits) {
  // 4096 MiB is 2^32 bytes, which becomes 0 in 32 bits and would then be raised to 5 MiB; the
  // expected 300 shows the size is compared before it can wrap.
  const BufferCase cases[] = {
      {"no key, small frames", "", 1000, 5, 48, 48},
      {"24 MiB frames keep the default", "", 24 * kPixelsPerMiBOf32Bit, 48, 48, 48},
      {"25 MiB frames", "", 25 * kPixelsPerMiBOf32Bit, 50, 50, 50},
      {"500 MiB is cut to the maximum", "CircularBufferSize=500\r\n", 1000, 5, 48, 300},
      {"1 MiB is raised to the minimum", "CircularBufferSize=1\r\n", 1000, 5, 48, 5},
      {"4096 MiB does not wrap", "CircularBufferSize=4096\r\n", 1000, 5, 48, 300},
  };
  CheckBufferCases<DevicePCI>(cases, std::size(cases));
}

TEST(Device, UsbCircularBufferKeepsToItsLimits) {
  // 2048 MiB is 2^31 bytes, negative in a signed 32-bit integer, and would look smaller than the
  // minimum instead of being cut to 300.
  const BufferCase cases[] = {
      {"3 MiB image", "", 3 * kPixelsPerMiBOf32Bit, 6, 48, 48},
      {"25 MiB image", "", 25 * kPixelsPerMiBOf32Bit, 50, 50, 50},
      {"1 MiB is raised to the minimum", "CircularBufferSize=1\r\n", 1000, 5, 48, 5},
      {"1000 MiB is cut to the maximum", "CircularBufferSize=1000\r\n", 1000, 5, 48, 300},
      {"2048 MiB does not wrap", "CircularBufferSize=2048\r\n", 1000, 5, 48, 300},
  };
  CheckBufferCases<DeviceUSB>(cases, std::size(cases));
}

// For 1000 pixels the limits are 5 and 300 MiB, so 301 and 4 lie just outside. The size must be
// judged before the old block is released, or a refusal would leave the device without its buffer.
TEST(Device, SetBufferSizeKeepsTheOldBlockWhenRefused) {
  DeviceUSB usb(nullptr, 0, nullptr);
  ASSERT_EQ(usb.SetBufferSizeMB(1000, 20), kBufferSizeDone);
  const void *block = usb.circularBuffer();
  EXPECT_EQ(usb.SetBufferSizeMB(1000, 301), kBufferSizeAboveMaximum);
  EXPECT_EQ(usb.SetBufferSizeMB(1000, 4), kBufferSizeBelowMinimum);
  EXPECT_EQ(usb.circularBuffer(), block);
  EXPECT_EQ(usb.circularBufferSize(), 20 * kMiB);
}

TEST(Device, FramesAreHandedOutOnlyWhenTheyFit) {
  DeviceUSB usb(nullptr, 0, nullptr);
  ASSERT_EQ(usb.SetBufferSizeMB(1000, 8), kBufferSizeDone);
  // The pointer starts at a non-null dummy value, so the checks show that the call really wrote
  // it.
  uint16_t *frames16 = reinterpret_cast<uint16_t *>(1);
  // 4 Mi pixels of 2 bytes fill the 8 MiB block to the last byte.
  usb.AllocateFrames16(&frames16, 4 * kMiB);  // exactly the block
  EXPECT_EQ(static_cast<const void *>(frames16), usb.circularBuffer());
  EXPECT_EQ(usb.framePixelType(), DeviceUSB::kPixels16);
  uint32_t *frames32 = reinterpret_cast<uint32_t *>(1);
  // One pixel too many: (2 Mi + 1) times 4 bytes is 8 MiB plus 4. A refusal hands back null rather
  // than leaving the caller's old pointer.
  usb.AllocateFrames32(&frames32, 2 * kMiB + 1);
  EXPECT_EQ(frames32, nullptr);
  EXPECT_EQ(usb.framePixelType(), DeviceUSB::kPixels16);  // unchanged by the refusal
  usb.AllocateFrames16(&frames16, 0xFFFFFFFFu);  // a count whose byte size needs 33 bits
  EXPECT_EQ(frames16, nullptr);

  DevicePCI pci(nullptr, 0, nullptr);
  // No size was set on this device. 12 Mi pixels of 4 bytes are exactly 48 MiB, so this request is
  // 4 bytes too long and the next one, a pixel shorter, gets the block.
  pci.AllocateFrames32(&frames32, 12 * kMiB + 1);  // 48 MiB default block
  EXPECT_EQ(frames32, nullptr);
  pci.AllocateFrames32(&frames32, 12 * kMiB);
  EXPECT_EQ(static_cast<const void *>(frames32), pci.circularBuffer());
}

}  // namespace
}  // namespace qpcam
