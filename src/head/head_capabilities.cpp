/*
 * Answers yes-or-no questions about a head, and a few values, from its type code, product flags,
 * model text and state. The tests build on small helpers that tolerate a missing state or
 * controller, so a partly filled record gives an answer instead of a null access. They change
 * nothing in the record. Most look at memory alone, but HasVSimHBlockInAllPatterns reads the
 * pattern file of each channel, and some ask the controller.
 */
#include "head/head_capabilities.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <string>

#include "controller/micro.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "patterns/pattern_label_list.h"

namespace qpcam {

namespace {

// A missing state or model still gives a C string, not null, which strstr and std::string require.
// The pointer belongs to the state.
const char *HeadModel(const TCameraTypeRecord &r) { return r.State && r.State->HeadModel ? r.State->HeadModel.get() : ""; }
// Matches case-sensitively anywhere in the model, so a 6285 model also passes a test for 285.
bool ModelHas(const TCameraTypeRecord &r, const char *text) { return std::strstr(HeadModel(r), text) != nullptr; }
bool TypeIn(const TCameraTypeRecord &r, std::initializer_list<uint32_t> types) {
  for (uint32_t t : types) {
    if (r.CameraTypeCode == t) return true;
  }
  return false;
}
// Without a controller the id is 0, which matches none of the products tested below.
uint32_t ProductIdOf(const TCameraTypeRecord &r) { return r.Controller ? r.Controller->GetProductID() : 0; }

}  // namespace

// A status other than 1 gives 0.0, so a caller cannot tell a failed conversion from a gain of 0.
double ConvertEMGainDACToReal(const Micro *controller, const TCameraState *state, int32_t dacValue) {
  if (!controller || !state) return 0.0;
  int32_t real = 0;
  return controller->ConvertEMGainDACToReal(*state, dacValue, real) == 1 ? static_cast<double>(real) : 0.0;
}

std::string ConfigDirectoryOf(const TCameraTypeRecord &record) {
  if (!record.State) return {};
  std::string path = record.State->DetectorIniPath;
  size_t cut = path.find_last_of("/\\");
  // Keeps the separator, so a file name can be appended directly: conf/det.ini gives conf/. A path
  // without a separator gives an empty result.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool IsFVBHBinSupported(const TCameraTypeRecord &r) {
  // Type 2 additionally needs MasterVerticalLabels.
  return !ModelHas(r, "4240") && !TypeIn(r, {7, 8}) && (r.CameraTypeCode != 2 || r.MasterVerticalLabels);
}

bool IsTrackHBinSupported(const TCameraTypeRecord &r) {
  // Types 7 and 8 pass here if the model has 285 or RV913; 4240 rules out every type.
  return !ModelHas(r, "4240") && (ModelHas(r, "285") || ModelHas(r, "RV913") || !TypeIn(r, {7, 8}));
}

bool IsTriggerMode7Supported(const TCameraTypeRecord &r) {
  return (r.State && r.State->MaxRingExposureTimes != 0) || ModelHas(r, "285") || ModelHas(r, "RV913") ||
         ModelHas(r, "247") || ModelHas(r, "RV947");
}

bool IsTriggerMode11Supported(const TCameraTypeRecord &r) {
  // The ring exposure count is required here, whereas trigger mode 7 accepts it as one of several
  // alternatives.
  return r.State && r.State->MaxRingExposureTimes != 0 &&
         (r.CameraTypeCode == 14 || ModelHas(r, "285") || ModelHas(r, "RV913"));
}

bool IsCoolerControlSupported(const TCameraTypeRecord &r) { return !r.ControllerFlag || !ModelHas(r, "MONO"); }

bool IsDDGStepSupported(const TCameraTypeRecord &r) { return (r.DravoHead && ModelHas(r, "QJ7")) || r.Product15; }

// The DDG step test with Product9 added; a change to the shared conditions belongs in both.
bool IsDDGIOCSupported(const TCameraTypeRecord &r) {
  return (r.DravoHead && ModelHas(r, "QJ7")) || r.Product15 || r.Product9;
}

bool IsBaselineClampSupported(const TCameraTypeRecord &r) {
  if (TypeIn(r, {2, 17, 22, 23})) return true;
  // Types 5 and 12 depend on the FPGA version, so they fail without a controller; the types above
  // pass without one.
  return TypeIn(r, {5, 12}) && r.Controller && r.Controller->GetFPGAVersion() >= 3;
}

bool IsVSAmplitudeSupported(const TCameraTypeRecord &r) {
  // The 4240 exclusion applies to type 2 alone.
  return (r.CameraTypeCode == 2 && !ModelHas(r, "4240")) || TypeIn(r, {5, 12, 15, 17});
}

bool HasHighCapacityAmplifier(const TCameraTypeRecord &r) {
  const char *exposureText = r.State ? r.State->ExposureHeadText : "";
  if (TypeIn(r, {5, 12}) && products::IsHeadModel378Or364(exposureText)) return true;
  if (ModelHas(r, "4240") || r.CameraTypeCode == 23) return true;
  return r.CameraTypeCode == 22 && r.State && r.State->NumberAmplifiers >= 2;
}

bool IsEMGainMode2Supported(const TCameraTypeRecord &r) {
  // DAC value 0 must convert to a gain above 0, so a failed conversion also refuses the mode.
  return r.EMSensor && r.State && r.State->EMGainDACBits == 12 && ConvertEMGainDACToReal(r.Controller, r.State, 0) > 0.0;
}

bool HasVSimHBlockInAllPatterns(const TCameraTypeRecord &r) {
  if (!r.State) return true;
  const std::string directory = ConfigDirectoryOf(r);
  bool all = true;
  // Limited to the number of channel records, so a larger count cannot index past ADChannels.
  const uint32_t channels = std::min<uint32_t>(r.State->NumberADChannels, kNumberADChannelRecords);
  // Every channel is opened and examined, also after a failing one.
  for (uint32_t i = 0; i < channels; ++i) {
    const char *name = r.State->ADChannels[i].PatternFileName ? r.State->ADChannels[i].PatternFileName.get() : "";
    TPatternLabelList list(name, directory);
    int status = list.ReadLabels();
    // Runs only after a successful read: 4 means no labels, 2 means labels without VS-imH. Both
    // clear the result.
    if (status == 0) status = list.names().empty() ? 4 : (list.Has("VS-imH") ? 0 : 2);
    if (status != 0) all = false;
  }
  return all;
}

bool IsPhotonCountingSupported(const TCameraTypeRecord &r) {
  if (!r.State) return false;
  if (r.State->Operation == 5) return true;
  if (!r.State->TumaHead) return false;
  // Type 17 is decided by Channel1L and ignores InGaAs; other types do the reverse.
  return r.CameraTypeCode == 17 ? !r.Channel1L : !r.State->InGaAs;
}

bool IsTemperatureAvailableDuringAcquisition(const TCameraTypeRecord &r) {
  return r.Controller && r.Controller->usbController && ProductIdOf(r) != 1;
}

bool IsType2Or17NonQWHead(const TCameraTypeRecord &r) {
  if (!TypeIn(r, {2, 17}) || !r.State || !r.State->HeadModel) return false;
  std::string upper = HeadModel(r);
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A model with QW fails unless it also contains 6285.
  return upper.find("QW") == std::string::npos || upper.find("6285") != std::string::npos;
}

bool IsPreAmpGainTextProduct(const TCameraTypeRecord &r) {
  uint32_t id = ProductIdOf(r);
  return id == 17 || id == 18 || id == 22 || id == 26;
}

bool IsEMRealGainModeSupported(const TCameraTypeRecord &r) {
  // Also guarantees that State is set, which the next line dereferences.
  if (!IsEMGainMode2Supported(r)) return false;
  const char *master = r.State->MasterFileName ? r.State->MasterFileName.get() : nullptr;
  if (!master || !*master) return false;
  std::string lower = master;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Product17to18 accepts any master file name, but the name must still be present.
  return (r.TumaType2 && lower.find("mstr+.txt") != std::string::npos) || r.Product17to18;
}

// In the first group amplifier 0 of an EM sensor is flipped; in the remaining types it is
// amplifier 1, and type 18 is flipped for either.
bool IsReadoutFlipped(const TCameraTypeRecord &r, int32_t amplifier) {
  if (TypeIn(r, {5, 12, 13, 21, 22})) return r.EMSensor && amplifier == 0;
  if (TypeIn(r, {1, 14})) return false;
  return amplifier == 1 || r.CameraTypeCode == 18;
}

int32_t GetMaxPixelReadoutRate(const TCameraTypeRecord &r) {
  if (TypeIn(r, {1, 5, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 23})) return 0;
  if (r.TumaType2) {
    // Without a controller, or with fastReadout 0, the slow rate applies.
    if (!r.Controller || r.Controller->fastReadout == 0) return 10000000;
    // The cards of board types 1 and 2 run the faster pixel clock.
    return r.Controller->pciBoardType1 ? 35000000 : 27000000;
  }
  if (!r.State) return 0;
  float fastest = 0.0f;
  const uint32_t count = std::min<uint32_t>(r.State->NumberHSSpeeds, 64);
  for (uint32_t i = 0; i < count; ++i) fastest = std::max(fastest, r.State->HSSpeedTable[i]);
  // Scales the fastest table entry to Hz and drops the fraction: 2.5 gives 2500000, and an empty
  // table gives 0.
  return static_cast<int32_t>(static_cast<double>(fastest) * 1000000.0);
}

}  // namespace qpcam
