/*
 * Checks how the feature flags of a head are derived from a register echo test on its FPGA, the
 * FPGA version and the labels in the pattern master file. A fake register file stands in for the
 * bus and can hold one register stuck or fail one chosen transfer, while a generated text stands
 * in for the master file. Each test builds the flags over both fakes, and the probing is done by
 * the time the constructor returns. The results are then read from the flags' fields.
 */
#include "controller/head_feature_flags.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "controller/micro_i2c.h"

namespace qpcam {
namespace {

// The head's FPGA register file on the internal bus: a one-byte write sets the register pointer, a
// longer write stores from its first byte on, a read reads from the pointer. A register may be
// stuck (ignores writes) and any transfer may be made to fail.
class RegisterFile : public TI2CInterface {
 public:
  RegisterFile() : TI2CInterface(nullptr) {
    // Each register starts with a value derived from its index, wrapped to a byte: 246 holds 186
    // and 247 holds 193. A register that was not restored therefore shows up in a comparison.
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint8_t>(i * 7);
  }
  // The pointer comes from one byte and reaches 255 at most. The extra entries let a block that
  // starts near the top run on without leaving the array.
  std::array<uint8_t, 300> regs{};
  int stuckRegister = -1;
  int failTransfer = -1;  // 0-based count of the transfer that fails
  int transfers = 0;

  uint32_t Write(uint8_t, uint8_t, uint8_t) override { return RC_SUCCESS; }
  uint32_t Read(uint8_t, uint8_t, uint8_t *) override { return RC_SUCCESS; }
  uint32_t BurstWrite(uint8_t device, uint32_t length, const uint8_t *buffer) override {
    if (Fails() || device != 112 || length == 0) return RC_I2C_TRANSFER_ERROR;
    pointer_ = buffer[0];
    for (uint32_t i = 1; i < length; ++i) {
      // Byte 0 of the buffer is the address, so byte i lands at pointer + i - 1. A write to the
      // stuck register is dropped but still reports success, so only reading back reveals it. The
      // default of -1 converts to the largest size_t and matches no register.
      if (pointer_ + i - 1 != size_t(stuckRegister)) regs[pointer_ + i - 1] = buffer[i];
    }
    return RC_SUCCESS;
  }
  uint32_t BurstRead(uint8_t device, uint32_t length, uint8_t *buffer) override {
    if (Fails() || device != 112) return RC_I2C_TRANSFER_ERROR;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = regs[pointer_ + i];
    return RC_SUCCESS;
  }

 private:
  // Counts each burst transfer, failed ones included, so exactly one transfer fails and the next
  // ones work again. The default of -1 never matches.
  bool Fails() { return transfers++ == failTransfer; }
  size_t pointer_ = 0;
};

// Builds an opener that ignores the file name and returns a master text with one mode for each
// space-separated label, each holding an empty level block.
TTextOpener Master(const std::string &labels) {
  return [labels](const std::string &, const std::string &, bool) -> std::unique_ptr<std::istream> {
    std::string text = "FileVersion = 2\nStructureVersion = 1\nVersion = 1\nCCD = test\n";
    std::istringstream names(labels);
    std::string key;
    while (names >> key) text += "<" + key + "><mode>\n<LB1>\n<\\LB1>\n<\\" + key + ">\n";
    return std::make_unique<std::istringstream>(text);
  };
}

TEST(HeadFeatureFlags, RingExposureCountFollowsTheProbeTheFpgaAndTheMasterLabels) {
  struct Case {
    const char *name;
    bool probe;
    uint16_t fpgaVersion;
    bool onPci;
    const char *labels;
    int stuckRegister;
    int failTransfer;
    uint32_t expectedCount;
    uint8_t expectedAnswered;
  };
  // The count is 4 with both labels, 1 with only SEHSRN and 0 without it. On PCI the version must
  // be at least 283, but a lower one leaves the answered flag at 1, since the echo itself worked.
  // An echo test takes six transfers, so failing number 5, counted from 0, hits the last of the
  // first test.
  const Case cases[] = {
      {"no probe: 0 even with both labels", false, 300, false, "SEHSRN FEHSRN", -1, -1, 0, 0},
      {"probe, FPGA answers, both labels", true, 300, false, "SEHSRN FEHSRN", -1, -1, 4, 1},
      {"single label", true, 300, false, "SEHSRN SIHSIN", -1, -1, 1, 1},
      {"four-label key alone is not enough", true, 300, false, "FEHSRN", -1, -1, 0, 1},
      {"PCI FPGA 282", true, 282, true, "SEHSRN FEHSRN", -1, -1, 0, 1},
      {"PCI FPGA 283", true, 283, true, "SEHSRN FEHSRN", -1, -1, 4, 1},
      {"USB head ignores the version", true, 10, false, "SEHSRN FEHSRN", -1, -1, 4, 1},
      {"register 246 does not echo", true, 300, false, "SEHSRN FEHSRN", 246, -1, 0, 0},
      {"register 247 does not echo", true, 300, false, "SEHSRN FEHSRN", 247, -1, 0, 0},
      {"a failed restore fails the test", true, 300, false, "SEHSRN FEHSRN", -1, 5, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RegisterFile bus;
    bus.stuckRegister = c.stuckRegister;
    bus.failTransfer = c.failTransfer;
    THeadFeatureFlags flags(&bus, c.probe, c.fpgaVersion, c.onPci, "master.txt", "", Master(c.labels));
    EXPECT_EQ(flags.ringExposureCount, c.expectedCount);
    EXPECT_EQ(flags.fpgaAnswered, c.expectedAnswered);
  }
}

TEST(HeadFeatureFlags, EchoTestLeavesTheRegistersAsTheyWere) {
  RegisterFile bus;
  const auto before = bus.regs;
  EXPECT_TRUE(THeadFeatureFlags::EchoTest(bus, 246, 4));
  EXPECT_TRUE(THeadFeatureFlags::EchoTest(bus, 247, 16));
  // The comparison covers the whole register file, so it also catches a write that strayed to a
  // neighbouring register.
  EXPECT_EQ(bus.regs, before);
  EXPECT_EQ(bus.transfers, 12);  // six transfers each
}

TEST(HeadFeatureFlags, MasterFileMayComeFromTheCamerasOwnFiles) {
  RegisterFile bus;
  std::vector<bool> allowed;
  const TTextOpener master = Master("SEHSRN FEHSRN");
  THeadFeatureFlags flags(&bus, true, 300, false, "master.txt", "dir/",
                          [&](const std::string &name, const std::string &directory, bool allowCamera) {
                            EXPECT_EQ(name, "master.txt");
                            EXPECT_EQ(directory, "dir/");
                            allowed.push_back(allowCamera);
                            return master(name, directory, allowCamera);
                          });
  // One entry means the file was opened once, and its value that the camera's own files were
  // allowed as a source.
  EXPECT_EQ(allowed, std::vector<bool>{true});
  EXPECT_EQ(flags.ringExposureCount, 4u);
}

// An opener that returns a null stream must not upset the probe: the FPGA still counts as
// answering, but no label is found and the count stays 0.
TEST(HeadFeatureFlags, UnreadableMasterFileGivesNoRingExposures) {
  RegisterFile bus;
  THeadFeatureFlags flags(&bus, true, 300, false, "master.txt", "",
                          [](const std::string &, const std::string &, bool) { return std::unique_ptr<std::istream>(); });
  EXPECT_EQ(flags.fpgaAnswered, 1);
  EXPECT_EQ(flags.singleLabelPresent, 0);
  EXPECT_EQ(flags.ringExposureCount, 0u);
}

}  // namespace
}  // namespace qpcam
