/*
 * Carries a head's EEPROM record over into the camera state and the controller. UpdateAcqData runs
 * the whole sequence and calls the helpers for temperature control, channels, register tables and
 * vertical speeds. The order matters: model text, detector size and speed limits must be in the
 * state before the steps that read them, and the pattern files are loaded before the vertical
 * speeds are built. The record is changed too, as some fields are normalised in place and its
 * message buffer receives error text. A null controller is replaced by a plain IHeadController, so
 * the steps need no null checks.
 */
#include "head/update_acq_data.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "controller/ccd_voltage_adjust.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/config_file.h"
#include "core/log.h"
#include "head/ee_tuma_data.h"
#include "head/head_controller.h"
#include "head/head_object_hooks.h"
#include "head/hs_speed_tables.h"
#include "patterns/pattern_set.h"
#include "platform/ascii_case.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

constexpr const char *kLogName = "EETumaData::UpdateAcqData";
constexpr uint8_t kFpgaDevice = 112;

// A text field of the record, never read past its array even when it is full.
template <size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Cuts text to N - 1 characters and terminates it. The source must not overlap the field, since
// memcpy does the copying.
template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::unique_ptr<char[]> NewText(std::string_view text) {
  auto out = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(out.get(), text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The vertical speed loop's debug lines, without their line feeds.
void DebugLine(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void DebugLine(int line, const char *format, ...) {
  // Checked before formatting, so a disabled debug log costs no vsnprintf for each candidate
  // speed.
  if (!log::Enabled(log::kDebug)) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message(text);
  std::erase(message, '\n');
  log::Write(log::kDebug, kLogName, line, message);
}

// Both arrays must have the same length N; a mismatch fails to compile instead of copying part of
// a table.
template <class To, class From, size_t N>
void CopyArray(To (&to)[N], const From (&from)[N]) {
  for (size_t i = 0; i < N; ++i) to[i] = static_cast<To>(from[i]);
}

bool InSet(uint32_t product, std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids)
    if (id == product) return true;
  return false;
}

// Start and end of one direction of the image area, fitted to the detector and the binning.
void FitImageRange(uint32_t &start, uint32_t &end, uint32_t bin, uint32_t size) {
  if (bin < 1) bin = 1;
  // An out-of-range start goes to 1, and the end is raised until at least one whole bin fits,
  // which also keeps end - start from wrapping below zero.
  if (start < 1 || start > size) start = 1;
  if (end < start + bin - 1) end = start + bin - 1;
  if (end > size) end = size;
  const uint32_t length = end - start + 1;
  if (length % bin != 0) {
    // Rounds the length up to whole bins and steps back one bin if that passes the edge. Range
    // 1..10 with bin 4 becomes 1..12 on a large detector, but 1..8 when the size is 11.
    end = start + (length / bin + 1) * bin - 1;
    if (end > size) end -= bin;
  }
}

void InternalShutterFlag(const EETumaData &record, TCameraState &state, std::string_view model, uint8_t reg0,
                         uint8_t reg255) {
  // Cleared first, so a head read again cannot keep an old flag when the record reports no
  // internal shutter.
  state.HeadCapabilityFlags[3] = 0;
  if (record.InternalShutter != 1) return;
  const char board = record.Headboard[0];
  bool shutter = Contains(model, "285") && (reg0 > 1 || (reg0 == 1 && reg255 >= 6));
  // Below version 24 the board letter decides as well: a "697" counts from board D on. An empty
  // board field is '\0', below every letter, and so does not qualify. From version 24 the model
  // text is enough.
  if (record.EPROMVersion < 24) {
    shutter = shutter || (Contains(model, "697") && board >= 'D') || (Contains(model, "671") && board >= 'S') ||
              ((Contains(model, "688") || Contains(model, "201")) && board >= 'B');
  } else {
    shutter = shutter || Contains(model, "697") || Contains(model, "201") || Contains(model, "688");
  }
  if (shutter) state.HeadCapabilityFlags[3] = 1;
}

void ReadFpgaRevision(IHeadController &controller, uint8_t &reg0, uint8_t &reg255) {
  // A failed read counts as revision 0, which fails the minimum-revision tests made with these
  // values.
  if (!controller.I2CRead(kFpgaDevice, 0, reg0)) reg0 = 0;
  if (!controller.I2CRead(kFpgaDevice, 255, reg255)) reg255 = 0;
}

void FillChannel(const EETumaData &record, TCameraState &state, TADChannelInfo &ch, int n, const char *directory,
                 uint32_t product) {
  // Channels are numbered from 1 in names but from 0 in the record's arrays. The name field may
  // lack a terminator, hence the explicit length: channel 2 with name "AB" becomes "2AB".
  const int r = n - 1;
  std::snprintf(ch.ChannelName, sizeof ch.ChannelName, "%d%.*s", n,
                static_cast<int>(Text(record.ADChannelName[r]).size()), record.ADChannelName[r]);
  ch.PipelineDepth = record.ADPipeLine[r];
  ch.LSSensitivity = record.ChLSSensitivity[r];
  // Unpacks eight 2-bit fields, highest pair first: 0xC001 gives 3 in field 0 and 1 in field 7.
  for (int i = 0; i < 8; ++i) ch.FilterFields[i] = (record.ADFilter[r] >> (14 - 2 * i)) & 3u;
  const std::string prefix(Text(record.PatternPrefix[r]));
  const std::string model(Text(record.HeadModelNumber));
  // With HellLoopMaster set, the file name leaves out the channel name, so channels with the same
  // prefix share one pattern file.
  if (record.HellLoopMaster != 0)
    std::snprintf(ch.PatternFileName.get(), kPatternFileNameSize, "%s%s%s.txt", directory, prefix.c_str(),
                  model.c_str());
  else
    std::snprintf(ch.PatternFileName.get(), kPatternFileNameSize, "%s%s%s_%s.txt", directory, prefix.c_str(),
                  model.c_str(), ch.ChannelName);

  int32_t count = 0, bits = 0;
  // Decoding uses the speed limits held in the state, so the caller stores them before filling any
  // channel. It fills the first speed row; the other two rows are copies of it.
  DecodePatternSpeeds(state, ch.PatternFileName.get(), count, ch.HSSpeeds[0], bits);
  if (count < 0) count = 0;
  for (int t = 1; t < 3; ++t) std::memcpy(ch.HSSpeeds[t], ch.HSSpeeds[0], sizeof ch.HSSpeeds[0]);
  for (int32_t &c : ch.SpeedCounts) c = count;
  ch.BitDepth = bits;

  // The gain tables have room for kGainTableSpeeds speeds; further speeds remain in HSSpeeds
  // without gain entries.
  const int32_t speeds =
      count < static_cast<int32_t>(kGainTableSpeeds) ? count : static_cast<int32_t>(kGainTableSpeeds);
  const bool adc2 = product == 17 || product == 18;
  for (int32_t s = 0; s < speeds; ++s)
    for (uint32_t g = 0; g < kGainTablePreAmpGains; ++g) {
      auto &t = ch.GainTables;
      t[kGainChNormal][g][s] = static_cast<int32_t>(record.ChNormal[g][r][s]);
      t[kGainChMin][g][s] = static_cast<int32_t>(record.ChMin[g][r][s]);
      t[kGainChMax][g][s] = static_cast<int32_t>(record.ChMax[g][r][s]);
      t[kGainChRange][g][s] = static_cast<int32_t>(record.ChRange[g][r][s]);
      // The high-resolution range and offset are narrowed to signed 16 bits before widening, so a
      // stored 0xFFFF ends up as -1.
      t[kGainChHRRange][g][s] = static_cast<int16_t>(record.ChHRRange[g][r][s]);
      t[kGainChHROffset][g][s] = static_cast<int16_t>(record.ChHROffset[g][r][s]);
      if (!adc2) continue;
      t[kGainGainTable7][g][s] = static_cast<int32_t>(record.ChNormalADC2[g][r][s]);
      t[kGainGainTable8][g][s] = static_cast<int32_t>(record.ChMinADC2[g][r][s]);
      t[kGainGainTable9][g][s] = static_cast<int32_t>(record.ChMaxADC2[g][r][s]);
      t[kGainGainTable11][g][s] = static_cast<int16_t>(record.ChHROffsetADC2[g][r][s]);
    }
  // Flattens two groups of four into eight entries: group 1, item 2 lands at index 6.
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 4; ++j) {
      ch.ChVGA[h * 4 + j] = record.ChVGA[h][r][j];
      ch.ChPxGA[h * 4 + j] = record.ChPxGA[h][r][j];
      ch.ChClamp[h * 4 + j] = record.ChClamp[h][r][j];
    }
}

void CopyRegisterTables(const EETumaData &record, TRegisterTables &tables) {
  // Each group of tables exists from a certain record version on. For an older record the enable
  // flag is cleared and the table contents stay as they were, so readers must look at the flag
  // first.
  if (record.EPROMVersion >= 35) {
    std::memcpy(tables.TimingChipRegister, record.TimingChipRegister, sizeof tables.TimingChipRegister);
    std::memcpy(tables.TimingChipShortenConfig, record.TimingChipShortenConfig, sizeof tables.TimingChipShortenConfig);
    std::memcpy(tables.R2HVConfig, record.R2HVConfig, sizeof tables.R2HVConfig);
    tables.TimingChipEnabled = record.TimingChipEnabled;
    tables.R2HVEnabled = record.R2HVEnabled;
  } else {
    tables.TimingChipEnabled = 0;
    tables.R2HVEnabled = 0;
  }
  if (record.EPROMVersion >= 37) {
    std::memcpy(tables.PreHClockConfig, record.PreHClockConfig, sizeof tables.PreHClockConfig);
    tables.PreHClockEnabled = record.PreHClockEnabled;
  } else {
    tables.PreHClockEnabled = 0;
  }
  if (record.EPROMVersion >= 40) {
    std::memcpy(tables.VClockConfig, record.VClockConfig, sizeof tables.VClockConfig);
    std::memcpy(tables.HClockConfig, record.HClockConfig, sizeof tables.HClockConfig);
    tables.ClockConfigsEnabled = record.ClockConfigsEnabled;
  } else {
    tables.ClockConfigsEnabled = 0;
  }
}

}  // namespace

void PatternDirectory(const char *detectorIniPath, char (&directory)[260]) {
  directory[0] = '\0';
  if (detectorIniPath == nullptr) return;
  const platform::PathParts parts = platform::SplitPath(detectorIniPath);
  const std::string folder = parts.drive + parts.dir;
  // Without a folder, or with one that leaves no room for a file name, the files are looked up
  // by name alone.
  if (folder.empty() || folder.size() >= sizeof directory - 1) return;
  // At most 258 characters get here, so SetText does not shorten the folder.
  SetText(directory, folder);
}

void ApplyTemperatureRateControl(const EETumaData &record, TCameraState &state, IHeadController *controller) {
  IHeadController fallback;
  IHeadController &c = controller != nullptr ? *controller : fallback;
  // Takes the record's values first; the fallback and the limits below work on the state's copies.
  state.TemperatureRateControl = record.TempRateControlEnable;
  state.TemperatureRate = static_cast<int32_t>(record.TemperatureRate);
  state.TemperatureShutdown = record.TemperatureShutdown;
  state.TemperatureRatePeriod = static_cast<int32_t>(record.TemperatureCheckInterval);
  if (state.TumaHead != 0 && record.TempRateControlEnable == 0 &&
      (c.FirmwareVersionLow() > 53 || state.USBCamera != 0 || c.IsUsbCamera())) {
    // The fallback for heads whose record leaves rate control off looks for "df" in the model
    // text, so state.HeadModel must be set before this call. The comparison is made in lower case
    // because the model text is built in upper case.
    const std::string model = platform::ToLowerAscii(state.HeadModel ? state.HeadModel.get() : "");
    if (Contains(model, "df")) {
      state.TemperatureRateControl = 1;
      state.TemperatureRate = 4;
      state.TemperatureShutdown = 10;
      state.TemperatureRatePeriod = 60;
    }
  }
  // Clamped after the fallback, so recorded and default values obey the same limits: rate 1..40,
  // shutdown -100..100, period 5..300.
  if (state.TemperatureRate > 40) state.TemperatureRate = 40;
  if (state.TemperatureRate < 1) state.TemperatureRate = 1;
  if (state.TemperatureShutdown < -100) state.TemperatureShutdown = -100;
  if (state.TemperatureShutdown > 100) state.TemperatureShutdown = 100;
  if (state.TemperatureRatePeriod < 5) state.TemperatureRatePeriod = 5;
  if (state.TemperatureRatePeriod > 300) state.TemperatureRatePeriod = 300;
  // Scales the rate to the check period: rate 4 with period 60 gives 4.0, with period 30 it gives
  // 2.0.
  const float ramp =
      static_cast<float>(state.TemperatureRatePeriod) / 60.0f * static_cast<float>(state.TemperatureRate);
  c.SetTemperatureControl(ramp, state.TemperatureShutdown, state.TemperatureRateControl);
}

// Walks through candidate shift times and stores those between the record's two limits, in
// microseconds. UpdateAcqData passes the pattern set's setting, or 8 without a pattern set, and
// treats a result of 0 as an error. DetectorHeight must already hold the new head's value.
uint32_t BuildVSSpeedTable(const EETumaData &record, TCameraState &state, int32_t vsAllSetting,
                           IHeadController &controller) {
  state.EdgeChange = record.EdgeChange;
  state.FastestRecommendedVSSpeed = record.NormalVSSpeed;
  // Single precision throughout, as the head's limits are meant: with 25 ns and 8 periods the
  // candidates 1.8 and 13.0 microseconds lie inside limits of 1.8 and 13.0.
  const float p = record.CrystalSpeed;
  const int32_t n = vsAllSetting;
  // The record gives the limits in microseconds, while the candidates are compared in seconds.
  const float lo = record.DummyVSSpeed * 1e-6f;
  const float hi = record.DataVSSpeed * 1e-6f;
  uint32_t i = 0, j = 0;
  int32_t k = 1;
  float t = 0.0f;
  bool defaultSet = false;
  state.VSSpeedIndexHead = 0;
  state.NumberVSSpeeds = 0;
  while (j < 16) {
    // With a clock period below 13, the first divisor is followed by n - 1 extra candidates, each
    // one period longer. For n = 8 that is seven extra steps before the second divisor is used.
    if (p < 13 && i == 1 && k < n) {
      t = t + p * 1e-9f;
      ++k;
    } else {
      // A divisor of 8 with a 25 ns period and n = 8 gives 9 * 25 ns * 8 = 1.8 microseconds.
      t = static_cast<float>(kVSSpeedDivisors[i] + 1) * p * 1e-9f * static_cast<float>(n);
      ++i;
    }
    // The default is the first candidate above both the lower limit and 5 microseconds. Each pass
    // raises either VSSpeedIndexHead or j, so their sum is the candidate's number counted from the
    // first one tried: two skipped and j = 3 gives 5.
    if (!defaultSet && t > lo && t > 5e-6f) {
      controller.SetDefaultVSSpeedIndex(state.VSSpeedIndexHead + j);
      defaultSet = true;
    }
    if (t < lo) {
      // Candidates that are too short are counted here and take no place in the table, so the
      // stored speeds start at index 0.
      ++state.VSSpeedIndexHead;
      DebugLine(__LINE__, "(speed < minSpeed) ( %f < %f ) | min_v_readout_index = [ %d ]\n", static_cast<double>(t),
                static_cast<double>(lo), static_cast<int>(state.VSSpeedIndexHead));
    } else if (t <= hi) {
      DebugLine(__LINE__, "(speed <= maxSpeed) ( %f <= %f )\n", static_cast<double>(t), static_cast<double>(hi));
      state.VSSpeedTable[j] = t * 1e6f;
      DebugLine(__LINE__, "v_readout_speed[ %d ] = [ %f ]\n", static_cast<int>(j),
                static_cast<double>(state.VSSpeedTable[j]));
      ++j;
      state.NumberVSSpeeds = j;
      // A detector one row high gets a single speed, the first that fits.
      if (state.DetectorHeight == 1) {
        state.VSSpeedIndex = 0;
        break;
      }
    } else {
      // A candidate above the upper limit uses up one of the sixteen places, but NumberVSSpeeds is
      // not raised for it.
      ++j;
      DebugLine(__LINE__, "j incremented to [ %d ]\n", static_cast<int>(j));
    }
    // Sixteen divisors have been read by now; another pass would index past them.
    if (i >= 16) break;
  }
  return state.NumberVSSpeeds;
}

// Only a wrong maker tag ends the call early, before the state is touched. Failures further down
// are recorded in result and the remaining steps still run, so the state is filled as far as
// possible. A later failure replaces an earlier code: a missing vertical speed wins over a pattern
// file error.
int UpdateAcqData(EETumaData &record, TCameraState &state, IHeadController *controller, TPatternSet *patterns) {
  IHeadController fallback;
  IHeadController &c = controller != nullptr ? *controller : fallback;

  // Maker tag.
  if (std::memcmp(record.MakerTag, "Nivra", 6) != 0) {
    // The comparison covers six bytes, so the tag's terminator has to match as well as its
    // letters.
    SetText(record.MessageBuffer, "Error in EEPROM");
    return kUpdateAcqDataBadMaker;
  }
  int result = kUpdateAcqDataOk;
  // Asked afresh; the pre-amp gain count and the EM sensor rule take the record's own ProductID.
  const uint32_t product = EETumaData::ResolveProductID(record.Links);
  const uint32_t recordProduct = record.ProductID;

  // Instrument version.
  {
    std::string_view info = Text(record.InstrumentVersionInfo);
    // Skips to the first digit, so "ver12" gives 12. Without a digit the rest is empty and atoi
    // returns 0.
    size_t at = 0;
    while (at < info.size() && !std::isdigit(static_cast<unsigned char>(info[at]))) ++at;
    c.SetInstrumentVersion(std::atoi(std::string(info.substr(at)).c_str()));
  }

  // Head kind.
  const std::string prefix(Text(record.HeadModelPrefix));
  {
    // The number is read from the third character of the prefix. "QJ5" gives 5 and Operation 5;
    // "QG70" gives 70, which matches no case, and so Operation 4.
    const int d = prefix.size() > 2 ? std::atoi(prefix.c_str() + 2) : 0;
    if (d == 2)
      state.Operation = 2;
    else if ((d == 3 || d == 5 || d == 7) && (Contains(prefix, "QJ") || Contains(prefix, "QG")))
      state.Operation = 5;
    else
      state.Operation = 4;
  }

  // InGaAs.
  for (char &ch : record.HellMaster) ch = platform::ToLowerAscii(ch);
  // The text was lowered in the record itself, so the master file name made from it further down
  // is in lower case too.
  state.InGaAs = Contains(Text(record.HellMaster), "ingaas") ? 1 : 0;
  // For InGaAs heads the number follows from the sensor: any pixel width other than 25 gives "92",
  // otherwise a width of 512 gives "90" and any other width "91".
  std::string modelNumber;
  if (state.InGaAs != 0)
    modelNumber = record.PixelWidth != 25.0f ? "92" : (record.FormatWidth == 512 ? "90" : "91");
  else
    modelNumber = std::string(Text(record.HeadModelNumber));

  // Head model text.
  std::string model = prefix;
  for (char ch : modelNumber) model.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  if (product == 15) {
    char tube[9];
    // Builds an ending such as "-18F-63" from diameter 18, gate width 'F' and option "63". The
    // buffer keeps eight characters, and a longer ending is cut.
    std::snprintf(tube, sizeof tube, "-%u%c-%.*s", static_cast<unsigned>(record.TubeDiameter),
                  static_cast<char>(record.GateWidth), static_cast<int>(Text(record.Tube_Option).size()),
                  record.Tube_Option);
    model += tube;
  } else if (Text(record.HeadModelSuffix).size() > 1) {
    // A suffix of a single character is not added.
    model += "_";
    model += Text(record.HeadModelSuffix);
  }
  // Set this early because ApplyTemperatureRateControl searches it.
  state.HeadModel = NewText(model);

  // Head board revision.
  uint8_t reg0 = 0, reg255 = 0;
  ReadFpgaRevision(c, reg0, reg255);

  // Shutter flag.
  state.InternalShutter = record.InternalShutter;
  state.InternalFan = record.InternalFan;
  state.HeadVersion = static_cast<uint32_t>(record.EPROMVersion);
  state.DualExposureSupported = product == 12 ? 1 : 0;
  // Older records fill option bytes 0..4 from the board text, newer ones bytes 6 and 7 from the
  // system configuration. The bytes of the other group keep their previous values.
  if (record.EPROMVersion < 24) {
    for (int i = 0; i < 5; ++i) state.HeadOptionBytes[i] = static_cast<uint8_t>(record.Headboard[i]);
  } else {
    state.HeadOptionBytes[6] = static_cast<uint8_t>(record.SystemConfig[0]);
    state.HeadOptionBytes[7] = static_cast<uint8_t>(record.SystemConfig[1]);
  }
  InternalShutterFlag(record, state, model, reg0, reg255);

  // Head type.
  state.HeadType = 1;
  // ProductID 0, 7 and 8 keep type 1. The listed products keep it if the record has storage rows
  // and the model passes the EMCCD check, and the remaining ones get 0. Model 4240 is set to 0
  // afterwards whatever was chosen here.
  if (product > 0) {
    state.VertClockI2CDisabled = 0;
    if (InSet(product, {5, 12, 13, 14, 15, 17, 18, 21, 22, 26})) {
      state.HeadModelCopied = 1;
      SetText(state.ExposureHeadText, model);
      state.HeadType = (record.FTStorageRows > 0 && products::IsEMCCDHeadModelB(model)) ? 1 : 0;
    } else if (product == 7 || product == 8) {
      state.EMClockCompensation = 0;
    } else {
      state.HeadType = 0;
    }
  }
  if (platform::EqualsNoCase(Text(record.HeadModelNumber), "4240")) state.HeadType = 0;
  ReadFpgaRevision(c, reg0, reg255);
  // Needs record version 15 and board revision 20.1 or later: registers 20 and 0 give 0, 20 and 1
  // give 1, 21 and 0 give 1.
  state.HeadConfigurationWord = (record.EPROMVersion >= 15 && (reg0 > 20 || (reg0 == 20 && reg255 >= 1))) ? 1 : 0;

  // Temperature.
  state.VSAmplitudeLimits[0] = product == 15 ? 3 : 5;
  // The controller reads the step as a signed number.
  state.VSAmplitudeLimits[1] = product == 15 ? static_cast<uint32_t>(-50) : 25;
  state.VSAmplitudeLimits[2] = state.VSAmplitudeLimits[0];
  state.CrystalSpeed = record.CrystalSpeed;
  state.MetadataTickInterval = record.MetadataTickInterval;
  state.HeadEngineVersion[0] = record.EngineVersion;
  state.HeadEngineVersion[1] = record.EngineRevision;
  CopyArray(state.TemperatureOffsets, record.TemperatureOffset);
  c.SetSecondTemperatureOffset(record.TemperatureOffset[1]);
  ApplyTemperatureRateControl(record, state, &c);

  // Limits and geometry.
  state.MaxHeatSink = record.MaxHeatSink;
  state.HighHeatSink = record.HighHeatSink;
  state.HystHeatSink = record.HystHeatSink;
  state.MaxFrontEnd = record.MaxFrontEnd;
  state.HighFrontEnd = record.HighFrontEnd;
  state.HystFrontEnd = record.HystFrontEnd;
  CopyArray(state.PAGAmpRst, record.PAGAmpRst);
  state.PixelWidth = record.PixelWidth;
  state.PixelHeight = record.PixelHeight;
  c.SetDefaultPixelSize(record.PixelWidth, record.PixelHeight);
  // A non-zero first entry of DetectorSizeInitial makes the preset width replace the record's. The
  // second entry does the same for the register size below.
  const uint32_t width = state.DetectorSizeInitial[0] != 0 ? state.DetectorSizeInitial[2] : record.FormatWidth;
  state.DetectorWidth = width;
  state.HeadDetectorSize[0] = width;
  state.DetectorSizeHead[0] = width;
  // BuildVSSpeedTable and the image range fitting read this height later in the call.
  state.DetectorHeight = record.FormatHeight;
  state.HeadDetectorSize[1] = record.FormatHeight;
  state.DetectorSizeHead[1] = record.FormatHeight;
  // The crop-area update takes the sensor's full size afresh: a head read again may be another size.
  state.CropFullWidth = 0;
  state.CropFullHeight = 0;
  // The order is right, left, top, bottom; readers of DummyPixels depend on it.
  const uint32_t dummy[4] = {record.NoDarkColumnsRight, record.NoDarkColumnsLeft, record.NoDarkRowsTop,
                             record.NoDarkRowsBottom};
  CopyArray(state.DummyPixels, dummy);
  CopyArray(state.DummyPixelsHead, dummy);
  state.NumberAmplifiers = record.NoSensorOutputs;
  state.RegisterSize = state.DetectorSizeInitial[1] != 0 ? state.DetectorSizeInitial[3] : record.EMCCDRegisterSize;
  state.FTStorageRows = record.FTStorageRows;
  state.BaselineCorrection = record.BaselineCorrection;
  state.NoDarkColumnsLeft = record.NoDarkColumnsLeft;
  state.NoDarkColumnsRight = record.NoDarkColumnsRight;
  state.NoDarkRowsTop = record.NoDarkRowsTop;
  state.NoDarkRowsBottom = record.NoDarkRowsBottom;
  state.NoOverScanLeft = record.NoOverScanLeft;
  state.NoOverScanRight = record.NoOverScanRight;
  state.BaselineOffsetBase = record.Baseline;
  state.BaselineLevel = record.BaselineClampLevel;
  state.VoltageDACs[0] = record.amp_rst_v;
  state.VoltageDACs[1] = record.cds_bias_v;
  // Going through int32_t keeps the bit pattern of a negative value in the unsigned slot: -1 is
  // held as 4294967295 and casts back to -1.
  state.VoltageDACs[2] = static_cast<uint32_t>(static_cast<int32_t>(record.r2hv_dr_v));
  state.VoltageDACs[3] = static_cast<uint32_t>(static_cast<int32_t>(record.TempCal));
  state.MaxEMGain = record.MaxGain;
  state.EMGainDACBits = record.GainDAC;
  state.ExtCdsCap = record.ext_cds_cap;
  state.byModelTypeMajor = record.byModelTypeMajor;
  state.byModelTypeMinor = record.byModelTypeMinor;
  state.byModelTypeRevision = record.byModelTypeRevision;
  SetText(state.szCameraFriendlyName, Text(record.szCameraFriendlyName));
  state.nSerialNumber = record.nSerialNumber;
  state.MCPDACLimits[0] = record.MinMCPDAC;
  state.MCPDACLimits[1] = record.MaxMCPDAC;
  state.MCPPotLimits[0] = record.MinMCPPot;
  state.MCPPotLimits[1] = record.MaxMCPPot;
  CopyArray(state.MCPGainTable.Gain, record.IntensifierGain);
  CopyArray(state.MCPGainTable.PhotoElectrons, record.IntensifierPhotoElectrons);
  state.CYMGShift[0] = record.DeltaX;
  state.CYMGShift[1] = record.DeltaY;
  state.KestelHCGLow = record.KestelHCGLow;
  state.KestelHCGHigh = record.KestelHCGHigh;

  // Sensor-family values.
  const bool extended = InSet(product, {17, 18, 21, 22, 26});
  // The other products pack the four controls into one value, lowest pair first: 0xE4 unpacks to
  // 0, 1, 2, 3. They are written into the record because the calls below take them from there.
  if (!extended)
    for (int n = 0; n < 4; ++n)
      record.XCDSControl[n] = static_cast<uint8_t>((record.KestelRegisterBits >> (2 * n)) & 3u);
  {
    const size_t offsets = state.NumberHSSpeeds < 4 ? state.NumberHSSpeeds : 4;
    c.SetSensorFamilyTables(record.XCDSControl, std::span<const uint8_t>(record.KestelReferenceOffset, offsets),
                            record.KestelCDSSamples, record.KestelCDSSamples16);
    for (size_t i = 0; i < offsets; ++i) state.KestelReferenceOffset[i] = record.KestelReferenceOffset[i];
  }
  CopyArray(state.KestelVoltages, record.KestelVoltages);
  CopyArray(state.KestelCDSSamples, record.KestelCDSSamples);
  CopyArray(state.KestelCDSSamples16, record.KestelCDSSamples16);
  if (record.VoltageAdjust && state.VoltageAdjust) CopyCCDVoltageAdjust(*record.VoltageAdjust, *state.VoltageAdjust);

  // Digital pre-amp gain tables.
  CopyArray(state.CDSSamples, record.CDSSamples);
  // Outside these products the sample counts double as dividers. The record is updated, not just
  // the state, so that the calibration tables handed over further down carry the same dividers.
  if (!InSet(product, {13, 14, 17, 18, 21, 26}))
    for (int n = 0; n < 4; ++n) record.DigitalPAGDivider[n] = record.CDSSamples[n];
  CopyArray(state.DigitalPAGDivider, record.DigitalPAGDivider);
  CopyArray(state.DigitalPAGOffset, record.DigitalPAGOffset);
  CopyArray(state.DigitalBinPAGOffset, record.DigitalBinPAGOffset);
  if (extended) {
    CopyArray(state.XCDSSamples, record.XCDSSamples);
    CopyArray(state.XDigitalPAGDivider, record.XDigitalPAGDivider);
    // The same table is the bit depths each speed offers (a non-zero entry offers that depth).
    CopyArray(state.BitDepthOptions, record.XDigitalPAGDivider);
    CopyArray(state.XDigitalPAGOffset, record.XDigitalPAGOffset);
    CopyArray(state.XDigitalBinPAGOffset, record.XDigitalBinPAGOffset);
    // ProductID 26 records from version 43 on carry separate high-capacity offsets, which then
    // replace the ordinary extended ones in the offset tables.
    const bool highCapacity = product == 26 && record.EPROMVersion >= 43;
    CopyArray(state.DigitalPAGOffsetTables[0],
              highCapacity ? record.HighCapacityPAGOffsetStandard : record.XDigitalPAGOffset);
    CopyArray(state.DigitalPAGOffsetTables[1],
              highCapacity ? record.HighCapacityPAGOffsetBin : record.XDigitalBinPAGOffset);
    // Older records lack these limits: the switch is turned off and the arrays keep their old
    // contents.
    if (record.EPROMVersion >= 34) {
      CopyArray(state.XDigitalPAGDynamicOffsetMin, record.XDigitalPAGDynamicOffsetMin);
      CopyArray(state.XDigitalPAGDynamicOffsetMax, record.XDigitalPAGDynamicOffsetMax);
      CopyArray(state.XDigitalPAGDynamicOffsetRange, record.XDigitalPAGDynamicOffsetRange);
      state.DynamicCDSOffsetEnabled = record.DynamicCDSOffsetEnabled;
    } else {
      state.DynamicCDSOffsetEnabled = 0;
    }
  }

  // Further head tables.
  if (InSet(product, {17, 18, 26})) {
    CopyArray(state.ColumnCorrection, record.ColumnCorrection);
    state.HeadU16Flags[0] = record.ColumnCorrectionEnabled;
  }
  state.HeadU16Flags[1] = record.AdditionalDataEnabled;
  c.SetupAdditionalDataObjects();
  state.HeadU16Flags[2] = record.TemperatureCircuitVersion;
  state.FanBytes[0] = record.FanSpeedLow;
  state.FanBytes[1] = record.FanSpeedHigh;
  state.FanBytes[2] = record.PortsAvailablePerSensorHalf;
  state.FanBytes[3] = record.PortsDirection;
  state.FanBytes[4] = record.SensorHighCapacityConfig;
  // Every head whose cooler converts through the record's lines: the 16-bit DAC heads and the
  // independent temperature device.
  if (InSet(product, {17, 18, 26}) || record.TemperatureCircuitVersion > 0)
    c.SetTemperatureConversion(record.TempDACGetM, record.TempDACGetC, record.TempDACSetM, record.TempDACSetC,
                               record.TemperatureNumDecimalPoints);
  {
    // Has to come after the control unpacking, the divider replacement and the choice of offset
    // tables above, because it hands over their results. Products with extended tables give their
    // own samples and dividers, the others the plain ones.
    TAnalogCalibrationTables tables{};
    tables.CDSControl = record.XCDSControl;
    tables.CDSSamples = extended ? record.XCDSSamples : record.CDSSamples;
    tables.Dividers = extended ? record.XDigitalPAGDivider : record.DigitalPAGDivider;
    tables.DigitalOffsets = record.DigitalPAGOffset;
    tables.BinnedDigitalOffsets = record.DigitalBinPAGOffset;
    tables.ExtendedOffsets = record.XDigitalPAGOffset;
    tables.ExtendedBinnedOffsets = record.XDigitalBinPAGOffset;
    tables.OffsetTable = state.DigitalPAGOffsetTables[0];
    tables.BinnedOffsetTable = state.DigitalPAGOffsetTables[1];
    c.SetAnalogCalibrationTables(tables);
  }
  if (product == 17 || product == 18) {
    state.TopoutValues[0] = record.TopoutValueEM;
    state.TopoutValues[1] = record.TopoutValueConventional;
  }
  CopyArray(state.HSSpeedEnabled, record.AvailableSpeed);

  // Files.
  char directory[260];
  // The camera's own ini path decides the folder; the library's is used when the camera has none.
  PatternDirectory(state.DetectorIniPath[0] != '\0' ? state.DetectorIniPath : DetectorIniPath, directory);
  state.MasterFileName = NewText(std::string(directory) + std::string(Text(record.HellMaster)));
  state.OffsetRangeAdjust = record.OffsetRangeAdjust;
  // Must precede the channel loop, whose pattern decoding reads these limits from the state.
  state.HSSpeedLimits[0] = record.MaxLSSpeed;
  state.HSSpeedLimits[1] = record.MaxHRSpeed;
  state.HSSpeedLimits[2] = record.MaxHSSpeed;

  // AD channels.
  state.NumberADChannels = 0;
  for (int n = 1; n <= 4; ++n) {
    // Channels without a name are skipped and the rest packed together. With slots 1 and 3 named,
    // the state's channels 0 and 1 hold them, but their names still begin with 1 and 3.
    if (record.ADChannelName[n - 1][0] == '\0') continue;
    FillChannel(record, state, state.ADChannels[state.NumberADChannels], n, directory, product);
    ++state.NumberADChannels;
  }
  // Runs once all channels are filled and counted.
  BuildHSSpeedList(state);

  // Speed tables.
  {
    // Reads the record's three-dimensional table as one run of floats, so the state's flat array
    // has the last index varying fastest.
    const float *pag = &record.SpeedPAGState[0][0][0];
    for (size_t i = 0; i < sizeof state.SpeedPAGState / sizeof state.SpeedPAGState[0]; ++i)
      state.SpeedPAGState[i] = pag[i];
  }
  state.BaselineTempCalibration = record.BaselineTempCalibration;
  // Equal first and second multipliers mean there is a single gain. Otherwise ProductIDs 1 and 14
  // have two, and the rest have three from record version 5 on, one before it.
  if (record.PreAmpMult[0] == record.PreAmpMult[1])
    state.NumberPreAmpGains = 1;
  else if (recordProduct == 1 || recordProduct == 14)
    state.NumberPreAmpGains = 2;
  else
    state.NumberPreAmpGains = record.EPROMVersion >= 5 ? 3 : 1;
  for (uint32_t i = 0; i < state.NumberPreAmpGains; ++i) state.PreAmpGains[i] = record.PreAmpMult[i];
  if (recordProduct == 7 || recordProduct == 8)
    c.InitialiseAFE(Contains(model, "285") || Contains(model, "04"), record.Options);

  // Timing files.
  if (patterns != nullptr) {
    // Drops the previous head's patterns before loading, so none of them remain when a file fails.
    patterns->Clear();
    patterns->EnsureLists();
    bool allLoaded = true;
    for (uint32_t i = 0; i < state.NumberADChannels; ++i) {
      const char *path = state.ADChannels[i].PatternFileName.get();
      // A result above 0 is a failure. The loop goes on to the other channels, so with several
      // failures the message holds the last path.
      if (patterns->LoadPatternFile(i, path, "") > 0) {
        allLoaded = false;
        result = kUpdateAcqDataPatternFile;
        SetText(record.MessageBuffer, path);
      }
    }
    // The master file is loaded only after every channel's file succeeded, which keeps the earlier
    // error code and message.
    if (allLoaded && patterns->LoadMasterFile(state.MasterFileName.get(), "") > 0) {
      result = kUpdateAcqDataMasterFile;
      SetText(record.MessageBuffer, state.MasterFileName.get());
    }
  }

  // Vertical shift speeds.
  if (BuildVSSpeedTable(record, state, patterns != nullptr ? patterns->GetVSAllSetting() : 8, c) == 0)
    result = kUpdateAcqDataNoVSSpeed;

  // EM calibration and the selected vertical speed.
  {
    // Flattens the record's coefficient table into 80 values in row order.
    const float *par = &record.SpeedPar[0][0];
    for (size_t i = 0; i < 80; ++i) state.EMCalibrationCoefficients[i] = par[i];
  }
  state.EMFitTemperature = static_cast<uint8_t>(record.EMFitTemp);
  // Caps the count at the sixteen table places before it is used to index them.
  const uint32_t vsCount = state.NumberVSSpeeds < 16 ? state.NumberVSSpeeds : 16;
  // An empty list has no entry to select: the index goes to 0 and the speeds keep their values.
  if (state.VSSpeedIndex >= vsCount) state.VSSpeedIndex = vsCount > 0 ? vsCount - 1 : 0;
  if (vsCount > 0) {
    // The table is in microseconds, the selected speed in seconds: 1.8 becomes 0.0000018.
    state.VSSpeed = static_cast<float>(state.VSSpeedTable[state.VSSpeedIndex] * 1e-6);
    state.VSSpeedCopy = state.VSSpeed;
  }
  std::memcpy(state.FKVShiftSpeedTable, state.VSSpeedTable, sizeof state.FKVShiftSpeedTable);
  state.NumberFKVShiftSpeeds = vsCount;
  // Takes the last entry of the list, whereas VSSpeed keeps the user's index where that is still
  // valid.
  if (vsCount > 0) state.FKVShiftSpeed = static_cast<float>(state.FKVShiftSpeedTable[vsCount - 1] * 1e-6);

  // Image defaults.
  state.HeadWords[0] = c.GetMaximumBinning(4, 0);
  state.HeadWords[1] = c.GetMaximumBinning(4, 1);
  // Binning is corrected before the ranges, since FitImageRange rounds to whole bins. The maxima
  // come from the controller, so a setting that the new head does not allow falls back to 1.
  if (state.ImageHBin < 1 || state.ImageHBin > state.HeadWords[0]) state.ImageHBin = 1;
  if (state.ImageVBin < 1 || state.ImageVBin > state.HeadWords[1]) state.ImageVBin = 1;
  FitImageRange(state.ImageVStart, state.ImageVEnd, state.ImageVBin, state.DetectorHeight);
  FitImageRange(state.ImageHStart, state.ImageHEnd, state.ImageHBin, state.DetectorWidth);

  // EM gain.
  state.HellLoopMaster = record.HellLoopMaster;
  // Mode 1 stands for a 12-bit gain DAC and 0 for other sizes; the test below can raise either to
  // 2.
  state.EMGainMode = record.GainDAC == 12 ? 1 : 0;
  if (record.EPROMVersion >= 9) {
    int32_t dac = 0;
    // Just the return value matters here: the converted DAC value is dropped, and a result above 0
    // selects mode 2.
    if (c.ConvertRealEMGainToDAC(state, static_cast<float>(record.MaxGain), dac) > 0) state.EMGainMode = 2;
  }
  c.CheckFinishSections(state.MasterFileName.get());
  c.ComputeIndexLimit(state);

  // EM sensor.
  {
    const std::string_view exposureText = Text(state.ExposureHeadText);
    // Listed products need a further check: 5, 12, 14, 22 and 26 must have an EMCCD model in
    // ExposureHeadText, while 1, 9 and 15 are ruled out. An unlisted product needs only
    // PhotonCountingCCD at 1 and a model other than 4240.
    const bool listed = InSet(recordProduct, {1, 5, 9, 12, 14, 15, 22, 26});
    const bool emListed = InSet(recordProduct, {5, 12, 14, 22, 26}) && products::IsEMCCDHeadModel(exposureText);
    state.EMSensor = (!Contains(model, "4240") && state.PhotonCountingCCD == 1 && (!listed || emListed)) ? 1 : 0;
    state.HeadTimingFlag = c.MasterFileHasFIHCDN(state) ? 1 : 0;
  }

  // Late tables.
  if (record.EPROMVersion >= 29 && state.CountConverter && HeadObjectHooks().SetCountConvertFortify != nullptr)
    HeadObjectHooks().SetCountConvertFortify(*state.CountConverter, record.Fortify > 0);
  state.CountConvertSupported = InSet(product, {17, 18, 22, 26}) ? 1 : 0;
  // Records before version 30 leave the mode bits as they were, even on products that support
  // count conversion.
  if (state.CountConvertSupported != 0 && record.EPROMVersion >= 30)
    CopyArray(state.PreAmpGainModeBits, record.AnaloguePreAmpSetting);
  CopyRegisterTables(record, state.RegisterTables);
  state.PotsVoltagesEnabled = record.PotsVoltagesEnabled;
  // Both conditions are needed. Otherwise the pots are zeroed, so values from an earlier head do
  // not linger, although PotsVoltagesEnabled itself is copied at any version.
  if (record.EPROMVersion >= 41 && record.PotsVoltagesEnabled != 0) {
    std::memcpy(state.HighSensitivityPots, record.HighSensitivity, sizeof state.HighSensitivityPots);
    std::memcpy(state.HighCapacityPots, record.HighCapacity, sizeof state.HighCapacityPots);
  } else {
    std::memset(state.HighSensitivityPots, 0, sizeof state.HighSensitivityPots);
    std::memset(state.HighCapacityPots, 0, sizeof state.HighCapacityPots);
  }
  // Below version 42 the state's previous setting stays.
  if (record.EPROMVersion >= 42) state.LowFreqNoiseSuppression = record.LowFreqNoiseSuppression;
  return result;
}

}  // namespace qpcam
