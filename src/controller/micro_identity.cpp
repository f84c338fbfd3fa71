// The controller's product identity rules: DAC widths, FPGA version bookkeeping and feature tests,
// vertical-clock vernier counts, the legacy-firmware and combined-finish flags, and the controller
// version commands. Every rule asks for the ProductID afresh (see product_rules.h).
#include <string>

#include "controller/micro.h"
#include "controller/product_rules.h"
#include "patterns/pattern_file.h"
#include "platform/ascii_case.h"

namespace qpcam {

namespace {

using products::InSet;
using products::MaskOf;

constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kFpgaVersionRegister = 0;
constexpr uint8_t kFpgaRevisionRegister = 255;
// An FPGA that was never programmed answers this for its version.
constexpr uint8_t kUnprogrammedFpgaVersion = 238;
// Being below 3, this fails every minimum-version test in this code, whereas 238 taken literally
// would pass them all.
constexpr uint32_t kUnprogrammedFpgaVersionStored = 2;

constexpr uint32_t kOpReadHardwareVersion = 2;
constexpr uint32_t kOpReadFirmwareVersion = 3;

// Vertical-clock verniers per speed by ProductID; any product not listed takes kOtherVerniers.
struct TVernierRow {
  uint32_t productId;
  uint32_t count;
};
constexpr TVernierRow kVernierCounts[] = {
    {7, 14}, {8, 14}, {5, 12}, {12, 12}, {13, 12}, {15, 16}, {14, 18},
    {17, 21}, {18, 21}, {21, 21}, {22, 27}, {26, 27},
};
constexpr uint32_t kOtherVerniers = 43;
constexpr uint32_t kPciJKVerniers = 14;
// ProductID 26 from this head version keeps 21 verniers per amplifier-reset setting.
constexpr int32_t kProduct26SettingBlocksVersion = 42;
constexpr uint32_t kProduct26SettingBlockVerniers = 21;
// Products whose vernier table always holds one block per amplifier-reset setting.
constexpr uint32_t kPerSettingBlockProducts = MaskOf({5, 7, 8, 12, 17, 18});

constexpr uint32_t kLongVernierStride = 63;
constexpr uint32_t kShortVernierStride = 43;

// The four finish sections a master file needs for a combined finish.
constexpr const char *kFinishSections[] = {"VIHFIN", "VEHFIN", "SIHFIN", "SEHFIN"};

bool IsLetterJOrK(char c) { return c == 'J' || c == 'K' || c == 'j' || c == 'k'; }
bool IsLetterA(char c) { return c == 'A' || c == 'a'; }

// Keeps the trailing separator, so "/data/a.ini" gives "/data/"; a bare file name gives an empty
// string.
std::string FolderOf(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

uint32_t Micro::GetMCPGainDACBits() const {
  const uint32_t id = GetProductID();
  if (id == 15) return 12;
  // An empty type code is ruled out before the letter test and so ends at 8 bits.
  if (id == 9 && headTypeCode[0] != '\0' && products::IsLetterDToZ(headTypeCode[0])) return 12;
  return 8;
}

uint32_t Micro::GetTemperatureDACBits() const {
  const uint32_t id = GetProductID();
  if (id == 15) return IsLetterA(headCode[0]) && IsLetterA(headCode[1]) ? 12 : 0;
  if (products::IsProductID17or18or26(id)) return 16;
  return fpgaHead ? 8 : 0;
}

// The version tests below go through here, so a change of fpgaGateControl can change their answers
// without a new register read. ProductID 9 keeps the version read from the register whatever the
// gate control says.
uint32_t Micro::GetFPGAVersion() const {
  return (fpgaGateControl == 0 || GetProductID() == 9) ? fpgaVersion : fpgaModeVersion;
}

// The mode version has no revision of its own, so 0 is given with it; a mode version of 6
// therefore fails the revision test in HasExtendedFPGA.
uint32_t Micro::GetFPGARevision() const {
  return (fpgaGateControl == 0 || GetProductID() == 9) ? fpgaRevision : 0;
}

bool Micro::HasExtendedFPGA() const {
  if (!isUSB) return true;
  const uint32_t id = GetProductID();
  if (id == 21 || id == 22 || id == 26) return true;
  if (!products::IsProductID17or18(id)) return false;
  const uint32_t version = GetFPGAVersion();
  // Version 6 needs revision 16 or later: 6 with 15 fails, 6 with 16 passes, and 7 passes with any
  // revision.
  return version >= 7 || (version == 6 && GetFPGARevision() >= 16);
}

bool Micro::HasFPGATimingEngine() const {
  if (!isUSB) return GetFPGAVersion() >= 3;
  const uint32_t id = GetProductID();
  if (!products::IsProductIDIn5_12_13_14_15_17_18_21_22_26(id) && !products::IsProductID7or8(id)) return false;
  // A mono sensor passes whatever the FPGA version, but only for the USB products admitted above.
  return GetFPGAVersion() >= 3 || monoSensor != 0;
}

void Micro::GetNumberVerniers(char headLetter, int32_t headVersion, uint32_t &count, uint8_t &perSettingBlocks) const {
  count = 0;
  perSettingBlocks = 0;
  // Leaving here keeps both outputs at zero, even for products in kPerSettingBlockProducts.
  if (!fpgaHead) return;
  const uint32_t id = GetProductID();
  // A J or K head on a PCI card takes its count from here and skips the product table. Its version
  // decides only the blocks: 9 has none, 10 has them.
  if (IsLetterJOrK(headLetter) && !isUSB) {
    count = kPciJKVerniers;
    if (headVersion > 9) perSettingBlocks = 1;
  } else {
    count = kOtherVerniers;
    for (const TVernierRow &row : kVernierCounts)
      if (row.productId == id) count = row.count;
    // Overrides the table's 27 for newer heads: version 41 keeps 27 verniers without setting
    // blocks, version 42 gets 21 with them.
    if (id == 26 && headVersion >= kProduct26SettingBlocksVersion) {
      count = kProduct26SettingBlockVerniers;
      perSettingBlocks = 1;
    }
  }
  // Tested after both branches, so it can only add the flag, never clear one set above.
  if (InSet(id, kPerSettingBlockProducts, 27)) perSettingBlocks = 1;
}

// Gives the stride between table blocks, not the number of verniers in use. It does not look at
// fpgaHead, so it is nonzero even where GetNumberVerniers reports none.
void Micro::GetTotalNumberVerniers(int32_t headVersion, uint32_t *count) const {
  if (!count) return;
  const uint32_t id = GetProductID();
  *count = (products::IsProductID17or18(id) || (id == 26 && headVersion >= kProduct26SettingBlocksVersion))
               ? kLongVernierStride
               : kShortVernierStride;
}

// The two registers are read independently, and a failed read leaves that field's earlier value in
// place. Callers get no status.
void Micro::ReadFPGAVersion() {
  uint8_t value = 0;
  if (I2CRead(kFpgaRegisterFile, kFpgaVersionRegister, &value) == RC_SUCCESS)
    fpgaVersion = value == kUnprogrammedFpgaVersion ? kUnprogrammedFpgaVersionStored : value;
  if (I2CRead(kFpgaRegisterFile, kFpgaRevisionRegister, &value) == RC_SUCCESS) fpgaRevision = value;
}

// Starts from legacy and clears the flag on the first rule that fits. The PCI board test comes
// first and shuts out the product rules, so such a board stays legacy unless both its FPGA and its
// firmware are new enough.
uint8_t Micro::UpdateLegacyFirmwareFlag() {
  legacyFirmware = 1;
  if (pciBoardType2) {
    if (GetFPGAVersion() >= 7) {
      MicroFirmwareVersion firmware;
      // Asked only once the FPGA version has passed, which spares older boards the command. A
      // failed command leaves the flag at 1, as does minor version 436.
      if (GetFirmwareVersion(firmware) == RC_SUCCESS && firmware.minor >= 437) legacyFirmware = 0;
    }
  } else if (IsProductID17or18or26() || IsProductID14()) {
    legacyFirmware = 0;
  } else if (IsProductIDIn5_12_13_14_15_17_18_21_22_26() && GetFPGAVersion() >= 7) {
    legacyFirmware = 0;
  } else if (IsProductID1() && GetFPGAVersion() >= 8) {
    legacyFirmware = 0;
  } else if (nonTumaHead) {
    legacyFirmware = 0;
  }
  return legacyFirmware;
}

// The answer is also kept in combinedFinish, which UpdateCropArea reads, so this has to run before
// the crop is worked out.
uint8_t Micro::CheckFinishSections(const char *masterFileName, const TTextOpener &opener) {
  combinedFinish = 0;
  // The name tests are made without case. The name itself is opened as given: folders on this
  // platform keep their case, so a lowered path would not open.
  const std::string name = masterFileName ? masterFileName : "";
  const std::string lower = platform::ToLowerAscii(name);
  const uint32_t id = GetProductID();
  const bool fpgaFinish = (id == 5 || id == 12 || id == 13 || id == 21) && (demoMode >= 1 || GetFPGAVersion() >= 3);
  // Product, FPGA version and file name can settle the matter without touching the disk. ProductID
  // 1 with "ingaas" in the name is not settled here and goes on to the section search.
  if (fpgaFinish || id == 14 || id == 15 || id == 26 || (id == 1 && lower.find("ingaas") == std::string::npos) ||
      lower.find("master4240tdi") != std::string::npos) {
    combinedFinish = 1;
    return combinedFinish;
  }
  if (name.empty()) return combinedFinish;
  TPatternFile master(name, FolderOf(iniPath), true, opener);
  if (!master.isOpen() || master.indexStatus() != 0) return combinedFinish;
  bool all = true;
  // One missing section is enough to refuse; after it the remaining labels are no longer looked
  // up.
  for (const char *section : kFinishSections) all = all && master.FindLabel(section) == 0;
  combinedFinish = all ? 1 : 0;
  return combinedFinish;
}

// A USB controller gets zeros and RC_SUCCESS without a command being sent. On failure the caller's
// struct is zeroed but the firmwareVersion field keeps its earlier values.
uint32_t Micro::GetFirmwareVersion(MicroFirmwareVersion &version) {
  version = {};
  if (isUSB) return RC_SUCCESS;
  MicroReply reply;
  const uint32_t status = SendCommand(MicroCommand{kOpReadFirmwareVersion, 0, 0, 0}, reply);
  if (status != RC_SUCCESS) return status;
  // One word carries both halves: 0x000301B5 gives major 3 and minor 437.
  version.major = static_cast<uint16_t>(reply.value1 >> 16);
  version.minor = static_cast<uint16_t>(reply.value1 & 0xFFFF);
  firmwareVersion[0] = version.major;
  firmwareVersion[1] = version.minor;
  return RC_SUCCESS;
}

// Works like GetFirmwareVersion, but only the board and decode versions are kept in the
// controller; the firmware and build numbers reach the caller alone.
uint32_t Micro::GetHardwareVersion(MicroHardwareVersion &version) {
  version = {};
  if (isUSB) return RC_SUCCESS;
  MicroReply reply;
  const uint32_t status = SendCommand(MicroCommand{kOpReadHardwareVersion, 0, 0, 0}, reply);
  if (status != RC_SUCCESS) return status;
  version.pcbVersion = static_cast<uint16_t>(reply.value1 >> 16);
  version.decodeVersion = static_cast<uint16_t>(reply.value1 & 0xFFFF);
  version.firmware1 = static_cast<uint16_t>(reply.value2 >> 16);
  version.firmware2 = static_cast<uint16_t>(reply.value2 & 0xFFFF);
  version.build = reply.word3;
  hardwareVersion[0] = version.pcbVersion;
  hardwareVersion[1] = version.decodeVersion;
  return RC_SUCCESS;
}

}  // namespace qpcam
