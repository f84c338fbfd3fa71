/*
 * Works out a camera's type code and its 0/1 facts in one pass through the constructor. Order
 * matters: product facts come first because the type code is chosen from them, the files then
 * confirm or clear facts seeded earlier, and the FPGA registers come last because the type code
 * decides how they are judged. Construction also writes back to the state record (vertical labels,
 * baseline clamp, two master-file functions) and, for type 2, to the shared driver version table.
 */
#include "core/camera_type_record.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <string>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "head/head_capabilities.h"
#include "patterns/pattern_file.h"
#include "patterns/pattern_label_list.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpgaRegisterFile = 112;
constexpr uint8_t kFpgaVersionRegister = 0;
constexpr uint8_t kFpgaRevisionRegister = 255;

// The loop stops at the shorter text, so the last comparison is what rejects a mere prefix: "1l"
// equals "1L", but "1L" against "1LX" ends on NUL against X and fails. Neither pointer may be
// null.
bool EqualsIgnoringCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

std::string Lower(const char *text) {
  std::string out = text ? text : "";
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

TCameraTypeRecord::TCameraTypeRecord(Blank, Micro *controller, TCameraState *state) : Controller(controller), State(state) {}

// A null controller counts as product id 0, so Product0 is set. A null state ends the work after
// the product facts, with the type code still 0 and no file or register read.
TCameraTypeRecord::TCameraTypeRecord(Micro *controller, TCameraState *state) : Controller(controller), State(state) {
  const uint32_t productId = controller ? controller->GetProductID() : 0;
  SetProductFacts(productId);
  if (!state) return;
  // Must follow SetProductFacts, whose flags it tests. It also sets TumaType2 or Channel1L on the
  // record as a side effect, and TumaType2 is needed a few lines below.
  CameraTypeCode = ChooseTypeCode(*this, productId, state->ADChannels[0].ChannelName);

  // VSimInAllPatterns is only a candidate at this point: ReadMasterAndPatternFiles clears it when
  // a channel's pattern file lacks the label, so it has to be seeded before that call.
  Product17or18 = Product17to18;
  VSimInAllPatterns = Product17or18 && FrameTransfer;
  if (TumaType2 && state->MasterFileName && Lower(state->MasterFileName.get()).find("mstr+.txt") != std::string::npos) {
    VSimInAllPatterns = 1;
  }
  ReadMasterAndPatternFiles();
  state->MasterVerticalLabels = MasterVerticalLabels;
  // Types 5 and 12 have the baseline clamp only from FPGA version 3; the other listed types have
  // it whatever the version.
  state->BaselineClampAvailable =
      (CameraTypeCode == 2 || CameraTypeCode == 17 || CameraTypeCode == 22 || CameraTypeCode == 23 ||
       ((CameraTypeCode == 5 || CameraTypeCode == 12) && controller && controller->GetFPGAVersion() >= 3))
          ? 1
          : 0;
  ControllerFlag = controller ? controller->monoSensor : 0;
  ReadFpgaFacts();
}

void TCameraTypeRecord::SetProductFacts(uint32_t id) {
  if (State) {
    FrameTransfer = State->HeadType == 1;
    DravoHead = State->DravoHead == 1;
    Operation5 = State->Operation == 5;
    Operation1 = State->Operation == 1;
    GainKind1 = State->GainKind == 1;
    TumaHead = State->TumaHead != 0;
    InGaAs = State->InGaAs != 0;
    EMSensor = State->EMSensor != 0;
  }
  Product0 = id == 0;
  Product1 = id == 1;
  Product3 = id == 3;
  Product5 = id == 5;
  Product7 = id == 7;
  Product8 = id == 8;
  Product9 = id == 9;
  Product12 = id == 12;
  Product13 = id == 13;
  Product14 = id == 14;
  Product15 = id == 15;
  Product21 = id == 21;
  Product22 = id == 22;
  Product26 = id == 26;
  Product17to18 = id == 17 || id == 18;
  Product18or21or22 = id == 18 || id == 21 || id == 22;
  Product18or22or26 = id == 18 || id == 22 || id == 26;
}

// The first matching rule wins, so Operation1 and InGaAs override the product id, and the id
// overrides the head flags. Product 26 on an InGaAs head therefore gives 18, not 23, while product
// 17 on a DravoHead gives 11 and never reaches the 17/18 rule.
uint32_t TCameraTypeRecord::ChooseTypeCode(TCameraTypeRecord &r, uint32_t id, const char *firstChannelName) {
  if (r.Operation1) return 0;
  if (r.InGaAs) return 18;
  // ProductIDs that are their own type code, and 26 and 0 that are not.
  switch (id) {
    case 0: return 16;
    case 26: return 23;
    case 1: case 3: case 5: case 7: case 8: case 9: case 12: case 13: case 14: case 15: case 21: case 22:
      return id;
    default:
      break;
  }
  if (r.DravoHead) return 11;
  if (r.Operation5) return 4;
  if (id == 17 || id == 18) {
    r.Channel1L = firstChannelName && EqualsIgnoringCase(firstChannelName, "1L");
    return 17;
  }
  if (r.TumaHead) {
    r.TumaType2 = 1;
    return 2;
  }
  return r.EMSensor ? 19 : 6;
}

void TCameraTypeRecord::ReadMasterAndPatternFiles() {
  TCameraState &state = *State;
  const std::string directory = ConfigDirectoryOf(*this);
  {
    TPatternFile master(state.MasterFileName ? state.MasterFileName.get() : "", directory, true);
    state.SupportsGetKeepCleanTimeFunction = master.SupportsGetKeepCleanTimeFunction;
    state.SupportsStartUpTimeFunction = master.SupportsStartUpTimeFunction;
    if (master.isOpen()) {
      // FindLabel returns 0 when the label is found, so the result is turned round here to make 1
      // mean present.
      auto has = [&](const char *key) -> uint8_t { return master.FindLabel(key) == 0 ? 1 : 0; };
      MasterVerticalLabels = has("VIHSIN") && has("VIHVIN") && has("VSHSIN") && has("VSHVIN") && has("VEHSIN");
      MasterFIHMIN = has("FIHMIN");
      MasterFIHCIN = has("FIHCIN");
      MasterCIHCDN = has("CIHCDN");
      MasterSEHPVN = has("SEHPVN");
      MasterSEHPSN = has("SEHPSN");
      MasterFIHSSN = has("FIHSSN");
      MasterKIHLIN = has("KIHLIN");
      MasterSEHTDI = has("SEHTDI");
      AcceleratedCropModeSupported = master.SupportsAcceleratedCropMode && HasVSimHBlockInAllPatterns(*this);
    }
  }
  const uint32_t channels = std::min<uint32_t>(state.NumberADChannels, kNumberADChannelRecords);
  for (uint32_t i = 0; i < channels; ++i) {
    const char *name = state.ADChannels[i].PatternFileName ? state.ADChannels[i].PatternFileName.get() : "";
    TPatternLabelList list(name, directory);
    const bool read = list.ReadLabels() == 0 && !list.names().empty();
    // The flags can only be cleared in this loop, never set, so one unreadable or empty pattern
    // file is enough to drop both for the whole camera. With no channels they keep their earlier
    // values.
    if (!read || !list.Has("VS-allup")) MasterSEHPSN = 0;
    if (!read || !list.Has("VS-im")) VSimInAllPatterns = 0;
  }
  // From here MasterFIHMIN means that either label exists, while MasterFIHCIN still means its own
  // label alone.
  if (!MasterFIHMIN) MasterFIHMIN = MasterFIHCIN;
}

void TCameraTypeRecord::ReadFpgaFacts() {
  Micro *controller = Controller;
  if (!controller) return;
  if (CameraTypeCode == 2 && controller->device()) {
    uint32_t word = 0;
    controller->device()->GetDriverWord(&word);
    const uint32_t index = static_cast<uint32_t>(controller->cameraIndex);
    const uint32_t usb = CameraTable().UsbHeadCount.load();
    // Driver versions are kept by PCI card, and USB heads take the lowest camera indexes: with 2
    // USB heads, camera 3 is card 1. The added constant leaves the low 16 bits alone, so they can
    // still be compared as the driver's build number.
    if (index >= usb && index - usb < MaxCameras) CameraTable().DriverVersions[index - usb] = word + 0x3020000u;
    DriverVersionAbove1047 = (word & 0xFFFF) > 1047;
  }
  // A failed read leaves 0, and the features follow from 0.
  uint8_t version = 0, revision = 0;
  controller->I2CRead(kFpgaRegisterFile, kFpgaVersionRegister, &version);
  controller->I2CRead(kFpgaRegisterFile, kFpgaRevisionRegister, &revision);
  switch (CameraTypeCode) {
    case 14: FPGAFeature = version >= 3 && version <= 99; break;
    case 17: case 21: case 22: case 23: FPGAFeature = 1; break;
    case 5: FPGAFeature = version == 20 && revision >= 25; break;
    case 13: FPGAFeature = version == 24 && revision >= 2; break;
    default: break;
  }
  // The heads whose FPGA appends a metadata block to each frame; a PCI card's head has none.
  MetadataCapable = FPGAFeature && State && State->USBCamera;
  // The newer heads' trailer carries the IRIG time code among its records; the older FPGAs' shorter
  // trailer has no room for it.
  IRIGCapable = MetadataCapable && CameraTypeCode != 5 && CameraTypeCode != 13 && CameraTypeCode != 14;
  // Version and revision are compared as a pair for type 23: 14 with revision 137 passes, 14 with
  // 136 does not, and 15 passes with any revision.
  FPGAFeature2 = CameraTypeCode == 22 || (CameraTypeCode == 23 && (version >= 15 || (version == 14 && revision >= 137)));
}

}  // namespace qpcam
