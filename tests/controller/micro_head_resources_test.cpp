// What the controller prepares from the head at initialisation, against the simulated heads: the
// detector size and frame buffer from the head EEPROM, the frame's extra words, the FPGA set-up
// records, the temperature device of the head's temperature circuit, and the thermistor formula.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "api/setting_fixture.h"
#include "blackbox/host_fixture.h"
#include "controller/bringup_fixture.h"
#include "core/camera_state.h"
#include "platform/paths.h"
#include "transport/device.h"

namespace qpcam {
namespace {

using testing::BringUpHead;
using testing::HostUsbHead;
using testing::SimControl;
using testing::Transport;

// The head EEPROM's geometry page (block 1 of a 256-byte-block image that starts at byte 8).
constexpr uint32_t kWidthAddress = 8 + 256 + 8;
constexpr uint32_t kHeightAddress = 8 + 256 + 12;

void PutU32(uint32_t address, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  ASSERT_EQ(SimControl::Get().eeprom(0, 0x51, address, bytes, 4, 1), 0);
}

// A simulated ProductID 5 head of the sensor format given, initialised through the C interface;
// pixels above 0 take the place of the head's width at that Initialize.
struct SizedHead {
  explicit SizedHead(const std::string &format, uint32_t pixels = 0)
      : override_(kvsys_AdjustHorizontalPixels(pixels != 0, pixels)), head_({5, "", {{"Format", format}}}) {}
  ~SizedHead() {
    ShutDown();
    kvsys_AdjustHorizontalPixels(0, 0);
  }
  uint32_t result() const { return head_.result(); }
  std::string log() const { return head_.log(); }

 private:
  uint32_t override_;
  HostUsbHead head_;
};

// The library's configuration folder of a simulated ProductID 5 head, for a second Initialize.
std::string LibraryFolder() { return platform::TempFolder() + "host_5_library"; }

TEST(HeadResources, DetectorSizeFromTheEepromOnlyWithinTheImageSizeRegisters) {
  struct Case {
    const char *name;
    const char *format;            // the head EEPROM's sensor format
    uint32_t overrideWidth;        // the pixels override (0: off)
    uint32_t result;
    int32_t detectorWidth, detectorHeight;
  };
  const Case cases[] = {
      {"the EEPROM's size", "640,480", 0, RC_SUCCESS, 640, 480},
      {"the override replaces the width only", "640,480", 1024, RC_SUCCESS, 1024, 480},
      {"65535 is the largest side", "65535,2", 0, RC_SUCCESS, 65535, 2},
      {"a width beyond 16 bits", "65536,480", 0, RC_HEAD_SETUP_ERROR, 0, 0},
      {"a height beyond 16 bits", "640,65536", 0, RC_HEAD_SETUP_ERROR, 0, 0},
      {"no width", "0,480", 0, RC_HEAD_SETUP_ERROR, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SizedHead head(c.format, c.overrideWidth);
    EXPECT_EQ(head.result(), c.result) << head.log();
    if (c.result != RC_SUCCESS) continue;
    int32_t width = 0, height = 0;
    ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
    EXPECT_EQ(width, c.detectorWidth);
    EXPECT_EQ(height, c.detectorHeight);
    EXPECT_GT(CameraTable().Controllers[CurrentCamera()]->device()->circularBufferSize(), 0u) << "a frame buffer for it";
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The process's data limit lowered to what it uses now plus some room, for a scope.
class DataLimit {
 public:
  explicit DataLimit(uint64_t roomBytes) {
    ok_ = getrlimit(RLIMIT_DATA, &saved_) == 0;
    std::ifstream status("/proc/self/status");
    uint64_t kib = 0;
    for (std::string line; ok_ && std::getline(status, line);)
      if (line.rfind("VmData:", 0) == 0) kib = std::stoull(line.substr(7));
    rlimit lower = saved_;
    lower.rlim_cur = kib * 1024 + roomBytes;
    ok_ = ok_ && kib > 0 && setrlimit(RLIMIT_DATA, &lower) == 0;
  }
  ~DataLimit() {
    if (ok_) setrlimit(RLIMIT_DATA, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(HeadResources, ARefusedFrameBufferFailsInitializeAndRoomAgainTakesTheHeadsSize) {
  // The sanitizers' allocators stop the process on a refused allocation instead of answering it.
  if (kSanitized) GTEST_SKIP() << "a refused allocation ends a sanitized process";
  SizedHead head("640,480");
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  // The head's EEPROM now describes 65535 x 65535 pixels, a frame buffer of gigabytes, and the host
  // initialises the camera again.
  ASSERT_EQ(ShutDown(), RC_SUCCESS);
  PutU32(kWidthAddress, 65535);
  PutU32(kHeightAddress, 65535);
  uint32_t result = 0;
  {
    DataLimit limit(256u << 20);
    ASSERT_TRUE(limit.ok());
    result = Initialize(LibraryFolder().c_str());
  }
  EXPECT_EQ(result, RC_HEAD_SETUP_ERROR) << head.log();
  int32_t width = 0, height = 0;
  EXPECT_EQ(GetDetector(&width, &height), RC_NOT_INITIALIZED) << "no camera of a size without its buffer";
  // With room again the head's size is taken.
  PutU32(kWidthAddress, 800);
  PutU32(kHeightAddress, 600);
  ASSERT_EQ(Initialize(LibraryFolder().c_str()), RC_SUCCESS) << head.log();
  ASSERT_EQ(GetDetector(&width, &height), RC_SUCCESS);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

TEST(HeadResources, ExtraWordsOfEachFrameByHeadAndFpgaVersion) {
  struct Case {
    uint32_t productId, version, revision, words;
  };
  const Case cases[] = {{14, 0, 0, 40},  {13, 24, 2, 82}, {13, 24, 1, 0},  {13, 23, 9, 0},  {5, 20, 27, 82},
                        {5, 20, 26, 72}, {5, 20, 25, 72}, {5, 20, 24, 0},  {5, 19, 30, 0},
                        // The other heads: these two have IRIG time codes, whose words come too.
                        {17, 7, 0, 96},  {22, 0, 0, 96}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.productId) + " " + std::to_string(c.version) + "." + std::to_string(c.revision));
    // The head's FPGA reports its version and revision; Initialize sizes the device's frames by them.
    HostUsbHead head({c.productId, "FpgaVersion = " + std::to_string(c.version) +
                                       "\nFpgaRevision = " + std::to_string(c.revision) + "\n"});
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->device()->GetFrameExtraSize(), c.words);
  }
}

TEST(HeadResources, FpgaSetupRecordsGoAsTheirTaggedBlocks) {
  for (Transport transport : {Transport::kUsb, Transport::kPci}) {
    SCOPED_TRACE(Name(transport));
    BringUpHead head(transport, 17);
    // No head record gives the library these records: a record of the test's own, not the
    // library's, holds them.
    TCameraState state;
    for (uint8_t i = 0; i < 17; ++i) state.FpgaSetupRecordA[i] = uint8_t(i + 1);
    for (uint8_t i = 0; i < 8; ++i) state.FpgaSetupRecordB[i] = uint8_t(0x40 + i);
    state.FpgaSetupRecordBValue = 0x1234;
    head.Poke(170, 0xAA);
    head.Poke(171, 0xAA);
    head.micro().WriteFPGASetupRecords(state);
    EXPECT_EQ(head.FpgaBlock(170), std::vector<uint8_t>{0xAA}) << "the head does not supply them";
    state.FpgaSetupRecordsPresent = 1;
    head.micro().WriteFPGASetupRecords(state);
    // 18 bytes with the tag: record A and its extra byte, nothing read past them.
    EXPECT_EQ(head.FpgaBlock(170), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(head.FpgaBlock(171), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x34, 0x12}));
  }
}

TEST(HeadResources, TemperatureDeviceByCircuitVersionAndKeptWhenOneExists) {
  struct Case {
    int circuit;
    uint32_t result;
    bool device;
  };
  const Case cases[] = {{0, RC_SUCCESS, false}, {1, RC_SUCCESS, true}, {2, RC_NOT_SUPPORTED, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.circuit);
    // The interface page with the circuit's version is on the bigger EEPROMs.
    testing::HostUsbHeadOptions o{21, "TemperatureCircuit = 1\n"};
    o.iniSections = "[General16]\nTemperatureCircuitVersion=" + std::to_string(c.circuit) + "\n";
    HostUsbHead head(o);
    EXPECT_EQ(head.result(), c.result) << head.log();
    if (c.result != RC_SUCCESS) continue;
    const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
    Micro &controller = *CameraTable().Controllers[CurrentCamera()];
    EXPECT_EQ(state.HeadU16Flags[2], c.circuit);
    EXPECT_EQ(state.HeadU16Flags[3], 1) << "the newest circuit this build knows";
    ITemperatureDevice *made = controller.temperatureDevice();
    EXPECT_EQ(made != nullptr, c.device);
    // A second Initialize keeps the controller, and the device made first.
    ASSERT_EQ(Initialize((platform::TempFolder() + "host_21_library").c_str()), RC_SUCCESS) << head.log();
    EXPECT_EQ(CameraTable().Controllers[CurrentCamera()], &controller);
    EXPECT_EQ(controller.temperatureDevice(), made) << "the device made first is kept";
  }
}

TEST(HeadResources, HeadsWithoutAnInterfacePageHaveNoTemperatureCircuit) {
  // The 10-block images of ProductIDs 1 and 4 end before the block the circuit's word would be
  // in; the EEPROM past the image is erased, and an erased word is not a circuit version.
  for (uint32_t productId : {1u, 4u}) {
    for (const char *version : {"33", "43"}) {
      SCOPED_TRACE(std::to_string(productId) + " version " + version);
      HostUsbHead head({productId, "", {{"EPROMVersion", version}}});
      ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
      const TCameraState &state = *CameraTable().CameraStates[CurrentCamera()];
      EXPECT_EQ(state.HeadU16Flags[2], 0);
      EXPECT_EQ(CameraTable().Controllers[CurrentCamera()]->temperatureDevice(), nullptr);
    }
  }
}

TEST(HeadResources, ThermistorReadings) {
  struct Case {
    uint32_t raw;
    float celsius;
  };
  const Case cases[] = {{64, -13.9f}, {128, -31.3f}, {0, -273.0f}, {255, -273.0f}, {256, -273.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_NEAR(Micro::ConvertThermistorReading(c.raw), c.celsius, 0.05f);
  }
}

TEST(HeadResources, ModesFiveAndSevenOnTheNewerHeads) {
  struct Case {
    uint32_t productId;
    bool frameTransfer;
    int32_t mode;  // what the host asks for: with frame transfer 3 is mode 6 and 5 is mode 7
    bool expected;
  };
  const Case cases[] = {{21, false, 5, true}, {17, true, 5, true},  {26, false, 5, true}, {22, true, 5, true},
                        {21, false, 1, false}, {13, false, 5, false}, {18, true, 3, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.productId) + " mode " + std::to_string(c.mode) + (c.frameTransfer ? " FT" : ""));
    // A frame-transfer sensor: an EM model with a storage area.
    test::DemoCamera camera({"modes", {{"ProductID", std::to_string(c.productId)}}, {{"FTStorageRows", "256"}},
                             "SIMhead_697"});
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    if (c.frameTransfer) {
      ASSERT_EQ(SetFrameTransferMode(1), RC_SUCCESS);
    }
    ASSERT_EQ(SetAcquisitionMode(c.mode), RC_SUCCESS);
    EXPECT_EQ(camera.controller().IsMode5or7OnNewHeads(camera.state()), c.expected);
  }
}

}  // namespace
}  // namespace qpcam
