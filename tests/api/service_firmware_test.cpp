// The firmware, FPGA, driver and identity service exports through the C interface on simulated
// heads initialised as shipped: firmware and FPGA loads on the test's clock with the head's faults,
// the configuration memory's programming and verification, and the identity queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/simulated_em_head.h"
#include "api/simulated_pci_camera.h"
#include "controller/micro.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;
using Bytes = std::vector<uint8_t>;

EmHeadOptions Head(uint32_t productId) { return EmHeadOptions{productId, {{"Fortify", "1"}}, "SIMhead_SIMQE", ""}; }

// The test thread's waits return at once and are added up (the first realMs of them pass in real
// time as well); other threads (the temperature thread) wait in real time.
class CountingClock : public platform::IClock {
 public:
  explicit CountingClock(uint64_t realMs = 0) : realMs_(realMs) { platform::SetClockForTesting(this); }
  ~CountingClock() override { platform::SetClockForTesting(nullptr); }
  uint64_t NowMicroseconds() override { return real_.NowMicroseconds(); }
  void SleepMilliseconds(uint32_t ms) override {
    if (std::this_thread::get_id() == owner_) {
      slept_ += ms;
      if (realMs_ > 0) {
        const uint32_t real = uint32_t(std::min<uint64_t>(ms, realMs_));
        realMs_ -= real;
        real_.SleepMilliseconds(real);
      }
      return;
    }
    real_.SleepMilliseconds(ms);
  }
  uint64_t TakeSlept() { return slept_.exchange(0); }

 private:
  struct Real : platform::IClock {
    uint64_t NowMicroseconds() override {
      timespec t{};
      clock_gettime(CLOCK_MONOTONIC, &t);
      return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_nsec) / 1000;
    }
    void SleepMilliseconds(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  } real_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<uint64_t> slept_{0};
  uint64_t realMs_;  // the test thread's
};

int64_t Get(const char *key) { return SimulatedEmHead::sim().get(0, key); }

std::string WriteImage(const std::string &name, const Bytes &bytes) {
  const std::string path = platform::TempFolder() + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A raw programming image of n bytes.
Bytes Image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
  return b;
}

TEST(FirmwareLoad, TheHeadComesBackWithItsPipesOrTheLoadFails) {
  // The download's own waits: 1,000 ms after the restart, 100 ms more for a two-stage image, and
  // 10 ms for each device count the restarting head is missing from (two); then 50 ms for each
  // look for the head's pipes that found none.
  struct Case {
    const char *name;
    const char *file;
    bool staysAway;
    uint32_t result;
    bool restarted;  // the head re-enumerated
    uint64_t slept;  // ms the load waited
  };
  const Case cases[] = {
      {"the camera firmware", "NivraCam.hex", false, RC_SUCCESS, true, 1120},
      {"a head that stays away", "NivraCam.hex", true, RC_FIRMWARE_LOAD_ERROR, true, 1120 + 50 * 50},
      {"vendax.hex: one look, no wait", "vendax.hex", false, RC_SUCCESS, false, 0},
      {"the programming firmware: no look for the head", "temp_prog.hex", false, RC_SUCCESS, true, 1020},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedEmHead head(Head(17));
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    CountingClock clock;
    EXPECT_EQ(kvsys_LoadUSBFirmware(nullptr), RC_P1_INVALID);
    const int64_t generation = Get("Generation");
    if (c.staysAway) SimulatedEmHead::Set("StaysAway", 1);
    EXPECT_EQ(kvsys_LoadUSBFirmware(c.file), c.result);
    SimulatedEmHead::Set("StaysAway", 0);
    EXPECT_EQ(Get("Generation") != generation, c.restarted);
    EXPECT_EQ(clock.TakeSlept(), c.slept);
    // The type record was built again from the head.
    EXPECT_EQ(CameraTable().CameraTypeRecords[0]->CameraTypeCode, 17u);
  }
}

TEST(FpgaLoad, ProgramsThroughTheProgrammingFirmwareAndAlwaysRestartsTheCamera) {
  SimulatedEmHead head(Head(17));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  CountingClock clock;
  const std::string ini = head.library() + "/detector.ini";
  EXPECT_EQ(LoadUSBFPGA("fpga.rpd"), RC_NOT_PERMITTED_OR_FAILED) << "without [System] Debug";
  platform::WritePrivateProfileStringA("System", "Debug", "1", ini.c_str());
  const Bytes image = Image(5000);
  WriteImage("fpga.rpd", image);
  WriteImage("empty.rpd", {});
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  struct Case {
    const char *name;
    const char *file;
    const char *fault;  // a fault key of the head set to 1 for this load (none: null)
    uint32_t result;
    bool configured;
  };
  const Case cases[] = {
      {"an image in the current folder", "fpga.rpd", nullptr, RC_SUCCESS, true},
      {"no such image", "missing.rpd", nullptr, RC_FPGA_FILE_ERROR, true},
      {"an empty image", "empty.rpd", nullptr, RC_FPGA_FILE_ERROR, true},
      {"the configuration pin never rises", "fpga.rpd", "FpgaBootFails", RC_FPGA_PROGRAMMING_ERROR, false},
      // Nothing is sent; the memory boots the image it kept.
      {"the head refuses the erase", "fpga.rpd", "EraseFails", RC_FPGA_PROGRAMMING_ERROR, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t generation = Get("Generation");
    if (c.fault) SimulatedEmHead::Set(c.fault, 1);
    EXPECT_EQ(LoadUSBFPGA(c.file), c.result);
    if (c.fault) SimulatedEmHead::Set(c.fault, 0);
    EXPECT_EQ(Get("FpgaConfigured"), c.configured ? 1 : 0);
    // Two restarts: the programming firmware and the camera's own again.
    EXPECT_GE(Get("Generation") - generation, 2);
    uint32_t version = 0;
    EXPECT_EQ(kvsys_GetFPGAVersion(&version), RC_SUCCESS) << "the camera answers again";
  }
  Bytes flash(image.size() + 16);
  flash.resize(SimulatedEmHead::sim().flash(0, flash.data(), uint32_t(flash.size())));
  EXPECT_EQ(flash, image) << "what the last program sent";
  // The programming firmware's head stays away: fifty more looks a second apart, nothing programmed.
  SimulatedEmHead::Set("StaysAway", 1);
  const int64_t erased = Get("FpgaEraseCount");
  clock.TakeSlept();
  EXPECT_EQ(LoadUSBFPGA("fpga.rpd"), RC_FIRMWARE_LOAD_ERROR);
  EXPECT_GE(clock.TakeSlept(), 50u * 1000);
  EXPECT_EQ(Get("FpgaEraseCount"), erased);
  SimulatedEmHead::Set("StaysAway", 0);
}

TEST(FpgaLoad, TheLinkWatchLeavesTheRestartingHeadToTheLoad) {
  // The first restart's waits pass in real time, longer than the link watch's second between
  // looks: the watch looks while the head is away on purpose.
  SimulatedEmHead head(Head(17));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  CountingClock clock(1500);
  platform::WritePrivateProfileStringA("System", "Debug", "1", (head.library() + "/detector.ini").c_str());
  WriteImage("fpga.rpd", Image(5000));
  ASSERT_EQ(chdir(platform::TempFolder().c_str()), 0);
  const int64_t generation = Get("Generation");
  const int64_t erased = Get("FpgaEraseCount");
  EXPECT_EQ(LoadUSBFPGA("fpga.rpd"), RC_SUCCESS);
  EXPECT_EQ(Get("FpgaEraseCount"), erased + 1) << "the image reached the head";
  const int64_t restarts = Get("Generation") - generation;
  EXPECT_GE(restarts, 2);
  // A link taken for lost would be reloaded, the head restarted once more, at the watch's next look.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Get("Generation") - generation, restarts);
  EXPECT_EQ(Get("FpgaConfigured"), 1);
  const std::string log = blackbox::ReadFile(head.log());
  EXPECT_EQ(log.find("Communications Lost"), std::string::npos) << log;
}

struct Progress {
  std::vector<std::string> texts;  // each text once, in the order first reported
  int32_t lastPercent = -1;
  static void Report(void *context, int32_t percent, const char *text) {
    auto *p = static_cast<Progress *>(context);
    if (p->texts.empty() || p->texts.back() != text) p->texts.emplace_back(text);
    p->lastPercent = percent;
  }
};

TEST(RpdImage, ProgramsWithItsProgressAndVerifiesByteForByte) {
  SimulatedEmHead head(Head(17));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  CountingClock clock;
  const Bytes image = Image(524288);
  const std::string path = WriteImage("memory.rpd", image);
  Progress progress;
  ASSERT_EQ(kvsys_USBLoadRPDFile(&Progress::Report, path.c_str(), &progress), RC_SUCCESS);
  EXPECT_EQ(progress.texts, (std::vector<std::string>{"Erasing FPGA ...", "Programming FPGA ...", "Booting EEPROM ...",
                                                      "Checking Configuration Pin ...", ""}));
  EXPECT_EQ(progress.lastPercent, 0);
  Bytes flash(image.size() + 16);
  flash.resize(SimulatedEmHead::sim().flash(0, flash.data(), uint32_t(flash.size())));
  EXPECT_TRUE(flash == image) << flash.size();
  Bytes offByOne = image;
  offByOne[300000] ^= 1;
  const struct {
    const char *name;
    Bytes file;
    uint32_t result;
  } cases[] = {{"the image itself", image, RC_SUCCESS},
               {"one byte changed", offByOne, RC_NOT_PERMITTED_OR_FAILED},
               {"a shorter image", Bytes(image.begin(), image.begin() + 1000), RC_NOT_PERMITTED_OR_FAILED}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kvsys_VerifyRPDFile(WriteImage("verify.rpd", c.file).c_str()), c.result);
  }
  EXPECT_EQ(kvsys_VerifyRPDFile(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_USBLoadRPDFile(nullptr, "missing.rpd", nullptr), RC_FPGA_FILE_ERROR);
  // The head refuses the erase: nothing is sent.
  SimulatedEmHead::Set("EraseFails", 1);
  EXPECT_EQ(kvsys_USBLoadRPDFile(nullptr, path.c_str(), nullptr), RC_FPGA_PROGRAMMING_ERROR);
  SimulatedEmHead::Set("EraseFails", 0);
}

TEST(HeadIdentity, TheQueriesAnswerFromTheHead) {
  uint32_t words[3] = {7, 7, 7};
  uint8_t fx3 = 7;
  uint16_t version16 = 7;
  const uint32_t none[] = {kvsys_GetEEPROMID(words), kvsys_GetFirmwareDetails(words, words + 1, words + 2),
                           kvsys_GetFPGAVersion(words), kvsys_IsDeprecatedUSBDriver(words), kvsys_IsUSBanFX3Device(&fx3),
                           kvsys_GetUSBEEPROMStatus(words, words + 1), kvsys_SetAppVersion(1, 2, 3, 4),
                           kvsys_GetMetaDataVersion(&version16), kvsys_LoadUSBFirmware("NivraCam.hex"),
                           kvsys_USBLoadRPDFile(nullptr, "x.rpd", nullptr), kvsys_VerifyRPDFile("x.rpd")};
  for (uint32_t r : none) EXPECT_EQ(r, RC_NOT_INITIALIZED);
  EXPECT_EQ(kvsys_ReinitUSB(), RC_SUCCESS) << "no state check";

  SimulatedEmHead head(Head(17));
  ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
  SimulatedEmHead::Set("BandwidthByte", 0x2A);
  uint32_t id = 0, a = 0, b = 0, c = 0, vendor = 7, product = 7, fpga = 0, deprecated = 7;
  EXPECT_EQ(kvsys_GetEEPROMID(&id), RC_SUCCESS);
  EXPECT_EQ(id, 0x2Au);
  SimulatedEmHead::Set("Timeouts", 1);
  EXPECT_EQ(kvsys_GetEEPROMID(&id), RC_NOT_PERMITTED_OR_FAILED);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(kvsys_GetEEPROMID(nullptr), RC_P1_INVALID);
  EXPECT_EQ(kvsys_GetFirmwareDetails(&a, &b, &c), RC_SUCCESS);
  EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{1, 2, 3}));
  SimulatedEmHead::Set("Timeouts", 1);
  EXPECT_EQ(kvsys_GetFirmwareDetails(&a, &b, &c), RC_NOT_PERMITTED_OR_FAILED);
  EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(kvsys_GetFirmwareDetails(&a, &b, nullptr), RC_P3_INVALID);
  EXPECT_EQ(kvsys_GetFPGAVersion(&fpga), RC_SUCCESS);
  EXPECT_EQ(fpga, 21u);
  EXPECT_EQ(kvsys_IsDeprecatedUSBDriver(&deprecated), RC_SUCCESS);
  EXPECT_EQ(deprecated, 0u) << "the user library's 1.6.1400";
  EXPECT_EQ(kvsys_IsUSBanFX3Device(&fx3), RC_SUCCESS);
  EXPECT_EQ(fx3, 0) << "ProductID 17 has no FX3 controller";
  EXPECT_EQ(kvsys_GetUSBEEPROMStatus(&vendor, &product), RC_SUCCESS);
  EXPECT_EQ(vendor, 1u);
  EXPECT_EQ(product, 1u);
  EXPECT_EQ(kvsys_GetUSBEEPROMStatus(&vendor, nullptr), RC_P2_INVALID);
  EXPECT_EQ(kvsys_SetAppVersion(4, 3, 2, 1), RC_SUCCESS);
  EXPECT_EQ((std::vector<uint32_t>(head.controller().appVersion, head.controller().appVersion + 4)),
            (std::vector<uint32_t>{4, 3, 2, 1}));
  EXPECT_EQ(kvsys_GetMetaDataVersion(&version16), RC_SUCCESS);
  // The driver's text fills at most the 80 bytes the header names, terminated.
  char text[100];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(kvsys_GetDriverVersion(text), RC_SUCCESS);
  EXPECT_STREQ(text, "1.6.1400.0");
  EXPECT_EQ(text[80], 'x');
  EXPECT_EQ(kvsys_GetDriverVersion(nullptr), RC_P1_INVALID);
}

TEST(HeadIdentity, TheSerialNumberIsReadFromTheHeadBeforeInitialize) {
  struct Case {
    const char *name;
    std::string eeprom;  // the nine bytes at the serial number's place, and what follows
    bool fails;
    uint32_t number;
  };
  const Case cases[] = {
      {"nine digits", "123456789", false, 123456789},
      {"the digits end within the nine", std::string("4711\0\0\0\0\0", 9), false, 4711},
      {"digits after the nine are not read", "98765432155", false, 987654321},
      {"a failed request leaves the number", "123456789", true, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SimulatedEmHead> head;
    head.emplace(Head(17));
    ASSERT_EQ(head->result(), RC_SUCCESS);
    ShutDown();
    Bytes bytes(c.eeprom.begin(), c.eeprom.end());
    ASSERT_EQ(SimulatedEmHead::sim().eeprom(0, 0x51, 19, bytes.data(), uint32_t(bytes.size()), 1), 0);
    if (c.fails) SimulatedEmHead::Set("Timeouts", 1000);
    uint32_t number = 5;
    EXPECT_EQ(kvsys_GetCameraSerialNumberEx(&number), RC_SUCCESS);
    SimulatedEmHead::Set("Timeouts", 0);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(kvsys_GetCameraSerialNumberEx(nullptr), RC_P1_INVALID);
  }
}


// A PCI camera: the driver's word as its version text and the camera table's entry; the USB
// queries answer zeros with the card's own result.
TEST(HeadIdentity, APciCardAnswersFromItsDriver) {
  test::SimulatedPciCamera card("DriverVersion = 1042\n");  // high byte 4, low byte 18
  ASSERT_EQ(card.result(), RC_SUCCESS) << blackbox::ReadFile(platform::TempFolder() + QPCAM_LOG_FILE_NAME);
  char text[80] = {};
  EXPECT_EQ(kvsys_GetDriverVersion(text), RC_SUCCESS);
  EXPECT_STREQ(text, "4.18.0.0");
  EXPECT_EQ(CameraTable().DriverVersions[0] & 0xFFFF, 1042u);
  uint32_t id = 7, a = 7, b = 7, c = 7, vendor = 7, product = 7;
  EXPECT_EQ(kvsys_GetEEPROMID(&id), 0u);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(kvsys_GetFirmwareDetails(&a, &b, &c), 0u);
  EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(kvsys_VerifyRPDFile("any.rpd"), 0u);
  EXPECT_EQ(kvsys_GetUSBEEPROMStatus(&vendor, &product), RC_NOT_SUPPORTED);
  EXPECT_EQ(LoadUSBFPGA("any.rpd"), RC_NOT_PERMITTED_OR_FAILED) << "without [System] Debug";
}


TEST(HeadIdentity, TheProductDecidesTheControllerAndMetadataAnswers) {
  struct Case {
    uint32_t productId;
    uint8_t fx3;
    uint32_t metadata;  // kvsys_GetMetaDataVersion's code
  };
  // ProductID 5 with FPGA version 21 appends no metadata; ProductID 18 heads have an FX3.
  for (const Case &c : {Case{5, 0, RC_NOT_SUPPORTED}, Case{17, 0, RC_SUCCESS}, Case{18, 1, RC_SUCCESS}}) {
    SCOPED_TRACE(c.productId);
    SimulatedEmHead head(Head(c.productId));
    ASSERT_EQ(head.result(), RC_SUCCESS) << blackbox::ReadFile(head.log());
    uint8_t fx3 = 7;
    uint16_t version = 7;
    EXPECT_EQ(kvsys_IsUSBanFX3Device(&fx3), RC_SUCCESS);
    EXPECT_EQ(fx3, c.fx3);
    EXPECT_EQ(kvsys_GetMetaDataVersion(&version), c.metadata);
    if (c.metadata != RC_SUCCESS) {
      EXPECT_EQ(version, 7) << "left as it was";
    }
    EXPECT_EQ(kvsys_GetMetaDataVersion(nullptr), RC_P1_INVALID);
  }
}

}  // namespace
}  // namespace qpcam
