/*
 * Decides how many ring exposures a head supports by combining two sources: an echo test on the
 * FPGA registers with a version check, and labels in the master file. The constructor does all the
 * work once and leaves the results in the public fields. A count above 0 needs both the hardware
 * side and the "SEHSRN" label.
 */
#include "controller/head_feature_flags.h"

#include <istream>
#include <memory>
#include <utility>
#include <vector>

#include "controller/micro_i2c.h"
#include "patterns/pattern_file.h"

namespace qpcam {

namespace {
constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kEchoRegisterShort = 246;
constexpr uint8_t kEchoRegisterLong = 247;
// Older PCI FPGAs answer the echo but cannot run the scan mode.
constexpr uint16_t kFirstPciScanFpgaVersion = 283;
constexpr uint8_t kEchoByte = 'c';
}  // namespace

// The one-byte write selects the register for the read that follows, so it is repeated before the
// read-back. Any failed transfer ends the test at once.
bool THeadFeatureFlags::EchoTest(TI2CInterface &bus, uint8_t reg, uint32_t length) {
  std::vector<uint8_t> saved(length + 1), readBack(length);
  // The register number sits in front of the saved bytes so that this buffer can be sent back
  // unchanged as the restoring write.
  saved[0] = reg;
  const uint8_t address[1] = {reg};
  if (bus.BurstWrite(kFpgaRegisterFile, 1, address) != RC_SUCCESS) return false;
  if (bus.BurstRead(kFpgaRegisterFile, length, saved.data() + 1) != RC_SUCCESS) return false;
  const uint8_t echo[2] = {reg, kEchoByte};
  if (bus.BurstWrite(kFpgaRegisterFile, 2, echo) != RC_SUCCESS) return false;
  if (bus.BurstWrite(kFpgaRegisterFile, 1, address) != RC_SUCCESS) return false;
  if (bus.BurstRead(kFpgaRegisterFile, length, readBack.data()) != RC_SUCCESS) return false;
  // Only the first byte is compared. The length test comes first because an empty buffer has no
  // first byte.
  if (length == 0 || readBack[0] != kEchoByte) return false;
  return bus.BurstWrite(kFpgaRegisterFile, length + 1, saved.data()) == RC_SUCCESS;
}

THeadFeatureFlags::THeadFeatureFlags(TI2CInterface *bus, bool probe, uint16_t fpgaVersion, bool onPci,
                                     const std::string &masterFileName, const std::string &configDirectory,
                                     const TTextOpener &opener)
    : i2c(bus) {
  // The long register is tried only after the short one has echoed. Without a probe or a bus
  // nothing is sent and the flag stays 0.
  if (probe && bus && EchoTest(*bus, kEchoRegisterShort, 4) && EchoTest(*bus, kEchoRegisterLong, 16)) fpgaAnswered = 1;
  // Version 282 on PCI is refused and 283 accepted; other connections skip this check.
  if (probe && onPci && fpgaVersion < kFirstPciScanFpgaVersion) versionAcceptable = 0;
  featureAvailable = fpgaAnswered && versionAcceptable;

  // The head's own stored files count too: the master file may live on the camera.
  std::unique_ptr<std::istream> text =
      opener ? opener(masterFileName, configDirectory, true) : OpenConfigText(masterFileName, configDirectory, true);
  TPatternFile master(std::move(text), true);
  if (master.isOpen() && master.indexStatus() == 0) {
    singleLabelPresent = master.FindLabel("SEHSRN") == 0;
    fourLabelPresent = master.FindLabel("FEHSRN") == 0;
  }
  // Both labels give 4, "SEHSRN" alone gives 1, and "FEHSRN" alone leaves 0.
  if (singleLabelPresent && featureAvailable) ringExposureCount = fourLabelPresent ? 4 : 1;
}

}  // namespace qpcam
