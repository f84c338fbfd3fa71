// The camera configuration: the head brought into line with the state record in one fixed order
// of register writes (FPGA register file, device 112, unless another device is named), the timing
// program compiled for the settings and downloaded. Single writes are not checked; only the
// register-47 write decides whether the read-out registers are written. Values read from the head's
// tables are looked up only inside their tables: an index outside one writes nothing.
#include "controller/micro_configure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "api/timing_query_work.h"
#include "controller/afe.h"
#include "controller/ccd_voltage_adjust.h"
#include "controller/head_feature_flags.h"
#include "controller/micro.h"
#include "controller/product_rules.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/log.h"
#include "datapath/photon_counting.h"
#include "head/hs_speed_tables.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Drives one head through its complete set-up. ConfigureControllerCamera finds the state record,
// writes the voltage DACs and calls ConfigureCamera, whose numbered steps call the Apply and Write
// helpers. Settings flow from TCameraState into the registers and the pattern set, while derived
// values such as usable amplitudes and exposure ranges flow back into the state. CurrentEntry
// supplies the speed entry that several steps and helpers depend on. NumberKinetics may be
// overridden early on, and stays so until the timing program has been compiled and downloaded.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kAmplitudeDevice = 44;
constexpr uint8_t kGainDevice = 46;
constexpr uint8_t kReferenceDevice = 47;
constexpr uint8_t kVoltageDac = 13;
constexpr uint8_t kAmplitudeDac = 12;
constexpr uint8_t kProduct15GateDevice = 65;
constexpr uint8_t kIntensifierMcpDac = 97;

constexpr uint8_t kRegFpgaVersion = 0;
constexpr uint8_t kRegFpgaRevision = 255;
constexpr uint8_t kRegReadoutOption43 = 43;
constexpr uint8_t kRegReadoutOption44 = 44;
constexpr uint8_t kRegOutputAmplifier = 46;
constexpr uint8_t kRegEdgeChange = 47;
constexpr uint8_t kRegShutter = 54;
constexpr uint8_t kRegExposureSource = 60;
constexpr uint8_t kRegTriggerSource = 61;
constexpr uint8_t kRegVernierFirst = 64;
constexpr uint8_t kRegTestPatternLow = 107;
constexpr uint8_t kRegTestPatternHigh = 108;
constexpr uint8_t kRegTestPatternPhotonCounting = 109;
constexpr uint8_t kRegStatus = 128;
constexpr uint8_t kRegSensorHighCapacity = 196;
constexpr uint8_t kRegVernierExtraFirst = 228;
constexpr uint8_t kRegCdsCapacitor = 248;
constexpr uint8_t kRegExposureTableControl = 249;
constexpr uint8_t kRegTestPattern = 250;
constexpr uint8_t kRegRateCode = 254;
constexpr uint8_t kExposureTableTags[4] = {244, 245, 246, 247};

constexpr uint8_t kAmplitudeReference = 35;
constexpr uint8_t kAmplitudeWrite = 3;
constexpr uint8_t kAmplitudeOff = 16;
constexpr uint8_t kAmplitudeJK = 160;  // 160 to 163
constexpr uint8_t kTestPatternRestart = 0x08;

constexpr uint32_t kHeadVoltageRow = 20;
constexpr uint32_t kAmplitudePauseMs = 10;
constexpr uint32_t kSpeedTablePauseMs = 50;
constexpr uint32_t kAuxRatePort = 8;

// The vertical clock amplitude codes of the heads outside the FPGA group (device 12).
constexpr uint8_t kAmplitudeCodes[5][3] = {
    {2, 0x20, 0x00}, {2, 0x24, 0x00}, {2, 0x27, 0xF0}, {2, 0x2B, 0xF0}, {2, 0x2F, 0xF0}};

// The head voltage rows: I2C device and channel of entry i (device 0: no DAC).
struct THeadVoltageRow {
  uint8_t device;
  uint8_t channel;
};
// Entries 15 to 19 have no DAC but still take up their places in the 20-byte voltage row. Entries
// 9 and 10 go to channels 3 and 2, in that order, so the position in the row is not the channel
// order.
constexpr THeadVoltageRow kHeadVoltageRows[kHeadVoltageRow] = {
    {44, 0}, {44, 1}, {44, 2}, {45, 0}, {45, 1}, {45, 2}, {45, 3}, {46, 0}, {46, 1}, {46, 3},
    {46, 2}, {47, 0}, {47, 1}, {47, 2}, {47, 3}, {0, 0},  {0, 0},  {0, 0},  {0, 0},  {0, 0}};

constexpr bool In(uint32_t id, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == id) return true;
  return false;
}
bool Group(uint32_t id) { return products::IsProductIDIn5_12_13_14_15_17_18_21_22_26(id); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
std::string_view Text(const char *text) { return text ? std::string_view(text) : std::string_view(); }
// For fixed-size fields: the length stops at the field's end even when no terminator is stored.
std::string_view Text(const char *text, size_t size) { return std::string_view(text, strnlen(text, size)); }
// Rates are floats, so they are matched within 0.001 instead of by equality.
bool Near(float value, float target) { return std::fabs(value - target) < 1e-3f; }
// Saturates where a plain cast would wrap: -5 becomes 0 and 300 becomes 255.
uint8_t Clamp8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The current speed entry e, its AD channel c and its rate (MHz); false when there is none.
struct TSpeedEntry {
  int32_t e = -1;
  int32_t c = -1;
  // Stays 0 without a current entry, and the pattern variables then receive a rate of 0.
  float rate = 0.0f;
  char letter = '\0';  // the second character of the channel's name
};
// Assigns nothing until both the speed index and its channel have passed their range checks, so on
// false the caller's entry keeps its defaults. However many speeds the state reports, indexes from
// 64 up are refused.
bool CurrentEntry(const TCameraState &state, TSpeedEntry &entry) {
  const int32_t count = static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, 64));
  if (state.HSSpeedIndex < 0 || state.HSSpeedIndex >= count) return false;
  const int32_t c = state.HSSpeedChannel[state.HSSpeedIndex];
  if (c < 0 || c >= static_cast<int32_t>(kNumberADChannelRecords)) return false;
  entry.e = state.HSSpeedIndex;
  entry.c = c;
  entry.rate = state.HSSpeedTable[entry.e];
  entry.letter = state.ADChannels[c].ChannelName[1];
  return true;
}

// The first byte is the register or command and the rest is its data. The list must fit the
// eight-byte block, as its length is not checked.
uint32_t Burst(Micro &micro, uint8_t device, std::initializer_list<uint8_t> bytes) {
  uint8_t block[8] = {};
  uint32_t n = 0;
  for (uint8_t b : bytes) block[n++] = b;
  return micro.I2CBurstWrite(device, n, block);
}

// The shutter byte's code of one shutter for the acquisition type: mode m, TTL level h, read mode r.
uint8_t ShutterCode(uint32_t type, uint32_t m, bool h, uint32_t r) {
  if (type == 0 || type == 2) {
    if (m == 3 || m == 4 || m == 5) return h ? 1 : 2;
    // Read mode 0 counts as opening with the read whatever the remaining shutter mode is. Mode 0
    // in read mode 4 does not, and gives 0 at high TTL and 4 at low.
    const bool openWithRead = m == 1 || m == 2 || r == 0;
    if (h) return openWithRead ? 2 : 0;
    return openWithRead ? 1 : 4;
  }
  // Modes 0, 1 and 3 give code 1 at high TTL and 2 at low; the other modes give the reverse.
  if (type == 1) {
    const bool low = m == 0 || m == 1 || m == 3;
    if (h) return low ? 1 : 2;
    return low ? 2 : 1;
  }
  return 0;
}

}  // namespace

// Built on the first call and shared from then on. The reference is writable, so a replaced entry
// affects every later user of the table.
ConfigurationSeamTable &ConfigurationSeams() {
  static ConfigurationSeamTable *seams = [] {
    auto *made = new ConfigurationSeamTable();  // never destroyed: exit may still call
    made->startUpTime = [](Micro &c, float &seconds) {
      // The sign test comes before the cast, which would otherwise turn -1 into a huge camera
      // number.
      return c.cameraIndex >= 0 &&
             timing::StartUpTime(static_cast<uint32_t>(c.cameraIndex), seconds) == RC_SUCCESS;
    };
    return made;
  }();
  return *seams;
}

void LimitVerticalClockAmplitudes(TCameraState &state, int32_t reference) {
  const int32_t step = static_cast<int32_t>(state.VSAmplitudeLimits[1]);
  // Without a step every amplitude is usable.
  if (step == 0) {
    state.VSAmplitudeLimits[2] = state.VSAmplitudeLimits[0];
    return;
  }
  // Counts the amplitudes, from 0 up, that can be subtracted from the reference without going
  // below zero. With reference 65, step 20 and 5 amplitudes, 65 / 20 + 1 = 4 are usable. The
  // result stays between 0 and VSAmplitudeLimits[0].
  const int64_t usable = std::max<int64_t>(0, int64_t{reference} / step + 1);
  state.VSAmplitudeLimits[2] = static_cast<uint32_t>(std::min<int64_t>(state.VSAmplitudeLimits[0], usable));
}

uint32_t ConfigureControllerCamera(Micro &controller) {
  // A camera index of -1 becomes a very large unsigned value and fails the range test below.
  const uint32_t index = static_cast<uint32_t>(controller.cameraIndex);
  TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state) {
    LOG_ERROR("ConfigureControllerCamera - camera %u has no state record", index);
    return 3;
  }
  controller.WriteVoltageDACs(*state);
  controller.ConfigureCamera(*state);
  // ConfigureCamera returns nothing itself; its outcome is read from configurationState, which it
  // zeroes on entry.
  return controller.configurationState;
}

namespace {

// A state without a photon counting record counts as off.
bool PhotonCountingOn(const TCameraState &state) { return state.PhotonCounting && state.PhotonCounting->on != 0; }

}  // namespace

// Register 250 and the photon counting register 109 are alternatives: whichever is not in use is
// written 0, so a pattern from an earlier configuration does not stay on. The range limits go out
// low byte first, 0x1234 as 0x34, 0x12.
void Micro::WriteFPGAHeadRegisters(TCameraState &state) {
  if (PhotonCountingOn(state)) {
    I2CWrite(kFpga, kRegTestPattern, 0);
    I2CWrite(kFpga, kRegTestPatternPhotonCounting, static_cast<uint8_t>(state.TestPatternPhotonCounting));
    const uint32_t low = state.TestPatternPhotonCountingRange[0], high = state.TestPatternPhotonCountingRange[1];
    Burst(*this, kFpga, {kRegTestPatternLow, static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8)});
    Burst(*this, kFpga, {kRegTestPatternHigh, static_cast<uint8_t>(high), static_cast<uint8_t>(high >> 8)});
  } else {
    I2CWrite(kFpga, kRegTestPattern, static_cast<uint8_t>(state.TestPattern));
    I2CWrite(kFpga, kRegTestPatternPhotonCounting, 0);
  }
  // The lock covers just the two shared addresses; the register writes above run without it.
  NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
  mcpGainDacAddress = kIntensifierMcpDac;
  gateControlAddress = kProduct15GateDevice;
}

void Micro::ConfigureCamera(TCameraState &state) {
  configurationState = 0;
  const uint32_t id = GetProductID();
  // The set may be null. The shutter waits and the compilation are then skipped, and the register
  // writes still go ahead.
  TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex));
  const auto compensation = [&] { WriteSensorCompensationCoefficients(state); };

  // 1-2. Intensifier test patterns; heads without the FPGA register file stop here.
  if (In(id, {15, 17, 18, 22, 26})) WriteFPGAHeadRegisters(state);
  // The compensation coefficients are the last step on both paths, so they are written here too
  // before leaving.
  if (!fpgaHead) {
    compensation();
    return;
  }

  // 3. Head facts.
  engineVersionCopy = static_cast<uint8_t>(state.HeadEngineVersion[0] & 0xFF);
  engineRevisionCopy = static_cast<uint8_t>(state.HeadEngineVersion[1] & 0xFF);
  headVersion = static_cast<int32_t>(state.HeadVersion);
  const std::string_view model = Text(state.HeadModel.get());
  headModelCopy.assign(model);
  // The copy stops at the first zero byte and leaves the last character zero, so the code stays
  // terminated. From version 24 on, headTypeCode is left as it was.
  if (headVersion < 24) {
    std::memset(headTypeCode, 0, sizeof headTypeCode);
    for (size_t i = 0; i + 1 < sizeof headTypeCode && state.HeadOptionBytes[i] != 0; ++i)
      headTypeCode[i] = static_cast<char>(state.HeadOptionBytes[i]);
  }
  std::snprintf(state.ProductName, sizeof state.ProductName, "%s", productName.c_str());

  // 4-5.
  SetupDDGLiteDefaults(state);
  // Step 6 may set the count to 1 for the timing program; the caller's value is put back after the
  // download.
  const uint32_t savedKinetics = state.NumberKinetics;

  // 6. The shutter byte, from the shutter settings the controller holds.
  {
    uint8_t mode = 0, ttl = 0, externalMode = 0, externalTtl = 0, external = 0;
    float opening = 0.0f, closing = 0.0f;
    {
      // The shutter settings are copied under the lock and used after it is released, so the lock
      // is not held across the I2C write.
      NivraUtility::TAutoNivraCriticalSection lock(gateLock_);
      mode = shutterMode;
      ttl = shutterTtlHigh;
      externalMode = externalShutterMode;
      externalTtl = externalShutterTtlHigh;
      external = externalShutterPresent;
      opening = shutterOpeningTime;
      closing = shutterClosingTime;
    }
    const uint32_t type = state.AcquisitionType, r = state.ReadMode;
    const bool waitTypes = type == 0 || type == 2;
    // ExpWaitTime and ExpWaitTime2 live in the pattern set, so they must be settled here, before
    // step 11 compiles it.
    const auto waits = [&](bool store) {
      if (!set) return;
      set->settings.ExpWaitTime = store ? opening : 0.0f;
      set->vars.ExpWaitTime2 = store ? closing : 0.0f;
    };
    const auto opensWithRead = [&](uint32_t m) { return !(m >= 1 && m <= 5) && r != 0; };
    uint8_t byte = ShutterCode(type, mode, ttl != 0, r);
    if (waitTypes) {
      // Both waits are cleared first because the set keeps its values between configurations. Mode
      // 0 in read mode 4 then stores the opening and closing times; in read mode 0 they stay 0.
      waits(false);
      if (opensWithRead(mode)) waits(true);
    } else if (type == 1) {
      state.NumberKinetics = 1;
    }
    if (external) {
      byte |= 0x80;
      // The external code sits above the internal one, with bit 7 marking the external shutter.
      // Internal code 1 and external code 2 give 0x01 | 0x80 | 0x20 = 0xA1. The largest code, 4,
      // shifts to 0x40 and so cannot reach bit 7.
      if (type <= 2) byte = static_cast<uint8_t>(byte | (ShutterCode(type, externalMode, externalTtl != 0, r) << 4));
      if (waitTypes) {
        // External modes 4 and 5 cancel waits the internal shutter has set. Modes 1 to 3, like
        // read mode 0, leave the internal choice standing.
        if (externalMode == 4 || externalMode == 5) waits(false);
        else if (opensWithRead(externalMode)) waits(true);
      }
    }
    I2CWrite(kFpga, kRegShutter, byte);
  }

  // 7-8.
  if (set) set->settings.AcquisitionMode = state.AcquisitionMode;
  TSpeedEntry speed;
  const bool haveSpeed = CurrentEntry(state, speed);
  // Without a current speed this is false, so the J and K steps below can use speed.rate without
  // another check.
  const bool jkPci = haveSpeed && !isUSB && (speed.letter == 'J' || speed.letter == 'K' || speed.letter == 'j' ||
                                             speed.letter == 'k');
  const bool puvo = id == 7 || id == 8;
  const bool group = Group(id);
  state.InitializeWords[0] = GetFPGAVersion();
  state.InitializeWords[1] = GetFPGARevision();
  if (group) {
    state.HeadModelCopied = 1;
    std::snprintf(state.ExposureHeadText, sizeof state.ExposureHeadText, "%.*s", static_cast<int>(model.size()),
                  model.data());
  }
  UpdateCropArea(state);

  // 9. The head's feature probe, once.
  if (!headFeatureFlags) {
    MicroFirmwareVersion firmware;
    GetFirmwareVersion(firmware);
    // The trailing separator is kept: cfg/det.ini gives cfg/. A path without a separator gives an
    // empty folder.
    const std::string folder = [&] {
      const std::string path = state.DetectorIniPath;
      const size_t cut = path.find_last_of("/\\");
      return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    }();
    // Created on the first configuration and kept, so the state fields derived from it in this
    // block are not worked out again on later runs.
    headFeatureFlags = Own(new THeadFeatureFlags(microI2C(), state.TumaHead != 0, firmware.minor, !isUSB,
                                                 state.MasterFileName ? state.MasterFileName.get() : "", folder));
    state.MaxRingExposureTimes = headFeatureFlags->ringExposureCount;
    state.RingExposureFlag2 = headFeatureFlags->fpgaAnswered;
    uint8_t v = 0, rev = 0;
    I2CRead(kFpga, kRegFpgaVersion, &v);
    I2CRead(kFpga, kRegFpgaRevision, &rev);
    // Version and revision compare as a pair: 2.7 passes and 2.6 does not. A ring exposure count
    // of 0 rules it out whatever the version.
    state.BrixAvailable = (state.MaxRingExposureTimes != 0 && (v > 2 || (v == 2 && rev > 6))) ? 1 : 0;
    state.LaterFirmware = 0;
    // The same pairwise comparison, with a threshold for each product: 9.128 for 17 and 10.128 for
    // 18. Other products keep 0.
    if (id == 17 && (v > 9 || (v == 9 && rev >= 128))) state.LaterFirmware = 1;
    if (id == 18 && (v > 10 || (v == 10 && rev >= 128))) state.LaterFirmware = 1;
  }

  // 10. What the head's exposure sequencer runs.
  uint32_t modeCode = state.AcquisitionMode;
  // Only the local code changes; the state keeps its acquisition mode. With BrixAvailable set,
  // modes 2 and 3 run as 5, and mode 6 runs as 7 unless the trigger mode is 1.
  if ((modeCode == 2 || modeCode == 3) && state.BrixAvailable == 1) modeCode = 5;
  if (modeCode == 6 && state.TriggerMode != 1) modeCode = 7;
  const TAcquisitionParameterSet parameters(state.BrixAvailable, state.MaxRingExposureTimes, modeCode,
                                            state.TriggerMode, state.ReadMode, state.AdvancedTriggerModeState,
                                            state.LaterFirmware, IsAcqMode6To7ReadMode0Or4(state) ? 1 : 0);
  // Ring exposures take precedence, so sequence and ring are never both true.
  const bool sequence = parameters.BrixExternal && !parameters.RingVideo;
  const bool ring = parameters.RingVideo != 0;
  const uint8_t videoExternal =
      (parameters.TriggerMode == 11 || parameters.AcquisitionMode == 6 || parameters.AcquisitionMode == 7) ? 1 : 0;
  const uint32_t trigger = state.TriggerMode;
  const uint32_t ringKind = (trigger == 1 || trigger == 10) ? 1 : (trigger == 7 || trigger == 11) ? 2 : 0;
  // Cleared before the branches below, some of which never write this register, so that a source
  // from the previous configuration does not remain.
  I2CWrite(kFpga, kRegTriggerSource, 0);

  // 11-12. The timing program for these settings.
  if (set) {
    TPatternSettings &settings = set->settings;
    if (state.GainTextDisabled == 0) {
      settings.GainText = TimingSpeedText(state);
      settings.AmpSuffix = state.OutputAmplifier != 0 ? "-HR" : "";
    } else {
      settings.GainText.clear();
      settings.AmpSuffix.clear();
    }
    // The order matters from here on: SetVariables and Compile work on the settings filled in
    // above, and the cycle time can be asked for only once the program is compiled.
    set->vars.ReadoutRate = speed.rate;
    settings.VSRepeat = static_cast<int32_t>(state.VSSpeedIndexHead + state.VSSpeedIndex);
    set->SetVariables(state);
    set->Compile();
    programCycleTime = set->GetBlockTime(0, "");
  }

  // 13. Exposure control.
  ExposureTableOutcome outcome = ExposureTableOutcome::kNotSent;
  if (!ring) {
    // With neither ring nor sequence in use, the exposure tables of an earlier run are dropped:
    // the buffers are freed, the control register is zeroed and a 0 is sent under each of the four
    // tags.
    if (!sequence) {
      FreeTableBuffers();
      I2CWrite(kFpga, kRegExposureTableControl, 0);
      for (uint8_t tag : kExposureTableTags) Burst(*this, kFpga, {tag, 0});
    }
    // Tested before sequence, so triggers 7 and 11 win when both hold.
    if (trigger == 7 || trigger == 11) {
      I2CWrite(kFpga, kRegExposureSource, 2);
      I2CWrite(kFpga, kRegExposureTableControl, 1);
    } else if (sequence) {
      TTimingContext context;
      // The context must be filled before the timings are calculated from it.
      InitialiseTimingContext(context, state, static_cast<uint32_t>(cameraIndex));
      if (!acquisitionTimings) acquisitionTimings = std::make_unique<TAcquisitionTimings>();
      CalculateAcquisitionTimings(context, *acquisitionTimings);
      I2CWrite(kFpga, kRegExposureSource, 1);
      // A single exposure travels as a table of one entry, using the state's own fields as
      // one-element arrays for the requested and the actual time.
      WriteExposureTimes(3, 1, &state.ExposureTime, &state.ExposureTimeActual, &state.RingExposureRange[0],
                         &state.RingExposureRange[1], state.CrystalSpeed, 0, videoExternal, state.MaxRingExposureTimes,
                         state.RingExposureFlag2, outcome);
    } else {
      if (trigger == 0) {
        I2CWrite(kFpga, kRegExposureSource, 0);
        I2CWrite(kFpga, kRegTriggerSource, id == 15 ? 2 : 1);
      } else {
        // Product 15 uses source 3 when IOCMode is 1. Other triggered set-ups use source 1, and
        // the trigger source stays at the 0 written earlier unless this is product 15 with trigger
        // 6.
        I2CWrite(kFpga, kRegExposureSource, (id == 15 && state.DDGSettings.IOCMode == 1) ? 3 : 1);
        if (id == 15 && trigger == 6) I2CWrite(kFpga, kRegTriggerSource, 2);
      }
      if (jkPci || puvo) I2CWrite(kFpga, kRegExposureTableControl, 0);
    }
  } else {
    // ringKind is 1 for triggers 1 and 10, 2 for 7 and 11, and 0 otherwise. The adjusted times and
    // the usable range come back through the state's own buffers.
    I2CWrite(kFpga, kRegExposureSource, 1);
    WriteExposureTimes(ringKind, state.NumberRingExposureTimes, state.RingExposureTimes.get(),
                       state.RingExposureTimesAdjusted.get(), &state.RingExposureRange[0], &state.RingExposureRange[1],
                       state.CrystalSpeed, 0, videoExternal, state.MaxRingExposureTimes, state.RingExposureFlag2,
                       outcome);
  }

  // 14. The register-47 write decides step 17.
  const uint8_t edge = (static_cast<double>(state.VSSpeed) * 1e6 + 0.01 < static_cast<double>(state.EdgeChange)) ? 1 : 0;
  // The edge byte is 1 while VSSpeed times a million lies below EdgeChange. The added 0.01 stops
  // float rounding from making equal values look smaller: 0.0005 against 500 gives 0, while 0.0004
  // gives 1.
  const uint32_t s = Burst(*this, kFpga, {kRegEdgeChange, edge});

  // 15. The read-out rate of J and K channels on PCI cards.
  if (jkPci) {
    // Thresholds are tested from the top, so 40 MHz gives 3 and anything below 27 gives 0. The
    // card's auxiliary port and the head's register must carry the same code.
    const uint8_t code = speed.rate >= 54.0f ? 5 : speed.rate >= 35.0f ? 3 : speed.rate >= 27.0f ? 1 : 0;
    OutAuxPort(kAuxRatePort, code);
    I2CWrite(kFpga, kRegRateCode, code);
  }

  // 16. The vertical clock amplitude.
  if (id != 22) {
    // All amplitudes count as usable again before the branches; of these, only products 5 and 12
    // narrow the number afterwards.
    state.VSAmplitudeLimits[2] = state.VSAmplitudeLimits[0];
    const int64_t a = state.VSAmplitude;
    const bool writesOn = state.VertClockI2CDisabled == 0;
    if (jkPci) {
      if (a != 0) {
        // Amplitude 1 gives 100 and 4 gives 250. The value wraps at 256, so 5 gives 44. Amplitude
        // 0 does not use this formula and takes the other branch.
        const uint8_t v = static_cast<uint8_t>(((a + 1) * 50) % 256);
        for (uint8_t r = 0; r < 4; ++r) {
          I2CWrite(kAmplitudeDevice, static_cast<uint8_t>(kAmplitudeJK + r), v);
          DelayMilliseconds(kAmplitudePauseMs);
        }
      } else {
        I2CWrite(kAmplitudeDevice, kAmplitudeOff, 0);
        DelayMilliseconds(kAmplitudePauseMs);
      }
    } else if (group && In(id, {17, 18, 26})) {
      uint8_t x = 0;
      // A failed read counts as reference 0, which the clamp turns into 0 for any positive
      // amplitude. With reference 100 and amplitude 2, the byte is 100 - 54 = 46.
      if (I2CRead(kAmplitudeDevice, kAmplitudeReference, &x) != RC_SUCCESS) x = 0;
      if (writesOn) I2CWrite(kAmplitudeDevice, kAmplitudeWrite, Clamp8(int64_t{x} - a * 27));
    } else if (group) {
      const int32_t x = VerticalClockReference(*this, state);
      // The usable amplitudes are worked out even when the vertical clock writes are disabled,
      // since the limit is part of the state and not of the write.
      if (id == 5 || id == 12) LimitVerticalClockAmplitudes(state, x);
      const int64_t step = static_cast<int32_t>(state.VSAmplitudeLimits[1]);
      // With reference 120, step 20 and amplitude 3, the byte is 60. The clamp holds it at 0 once
      // the steps exceed the reference.
      if (writesOn) Burst(*this, kReferenceDevice, {0, Clamp8(int64_t{x} - a * step)});
    } else if (!Contains(model, "4240") && writesOn) {
      // An amplitude outside the five codes uses the first one.
      const uint8_t(&code)[3] = kAmplitudeCodes[a >= 0 && a < 5 ? a : 0];
      I2CBurstWrite(kAmplitudeDac, 3, code);
    }
  }

  // 17. The read-out registers, when register 47 took its write.
  if (s == RC_SUCCESS && state.GainTextDisabled == 0) {
    ApplyVerticalClockSettings(state);
    ApplyReadoutTables(state);
    // A single-amplifier head of the FPGA group has no choice to pass on, so it gets a fixed value
    // by model. Elsewhere the low byte of the selected amplifier goes out as it is.
    if (state.HeadModelCopied == 0 || state.NumberAmplifiers == 2) {
      I2CWrite(kFpga, kRegOutputAmplifier, static_cast<uint8_t>(state.OutputAmplifier & 0xFF));
    } else {
      I2CWrite(kFpga, kRegOutputAmplifier, products::IsEMCCDHeadModel(model) ? 0 : 1);
    }
    // These heads are left out of the device 12 amplitude codes in step 16; here device 13 gets a
    // word chosen by the high-capacity setting.
    if (Contains(model, "4240")) {
      if (state.HighCapacity == 1) Burst(*this, kVoltageDac, {0x04, 0x2F, 0xE1});
      else Burst(*this, kVoltageDac, {0x04, 0x20, 0x0F});
    }
    const std::string_view inlineModel = Text(state.ExposureHeadText, sizeof state.ExposureHeadText);
    if ((id == 5 || id == 12) && (Contains(inlineModel, "378") || Contains(inlineModel, "364")) &&
        autoHighCapacityGain) {
      // Below head version 14 one gain byte is enough; from 14 on, the whole voltage row for the
      // capacity setting is written.
      if (headVersion < 14) Burst(*this, kGainDevice, {3, state.HighCapacity == 1 ? state.KestelHCGHigh : state.KestelHCGLow});
      else WriteHeadVoltages(state);
    }
    WriteOutputAmplifierSelect(state);
    // Without a current speed, speed.c is -1, so product 14 still makes the call; ApplyPreAmpGain
    // then returns without writing.
    if (!(id == 13 || id == 21 || (id == 14 && speed.c == 0))) ApplyPreAmpGain(state);
  }

  // 18. The sensor's high-capacity configuration.
  if (id == 22) {
    // Product 22 goes by the output amplifier, product 26 by the high-capacity setting. When the
    // condition is off, 0 is written so that the earlier byte does not stay.
    I2CWrite(kFpga, kRegSensorHighCapacity, state.OutputAmplifier > 0 ? state.FanBytes[4] : 0);
  } else if (id == 26 && headVersion > 41) {
    I2CWrite(kFpga, kRegSensorHighCapacity, state.HighCapacity > 0 ? state.FanBytes[4] : 0);
  }

  // 19. The amplifier reset and CDS bias DACs of J and K channels on PCI cards.
  if (jkPci && headVersion > 7) {
    // The low eight bits of each word straddle the two data bytes: 0xAB goes out as 0x2A, 0xB0.
    // Higher bits are dropped.
    for (const auto &[command, word] : {std::pair<uint8_t, uint32_t>{0x04, state.VoltageDACs[0]},
                                        std::pair<uint8_t, uint32_t>{0x08, state.VoltageDACs[1]}}) {
      Burst(*this, kVoltageDac, {command, static_cast<uint8_t>(0x20 | ((word >> 4) & 0x0F)),
                                 static_cast<uint8_t>((word << 4) & 0xFF)});
    }
  }

  // 20-23.
  WriteFPGAModeForProduct(state.BaselineClamp, state.BaselineLevel);
  SetEMCCDGain(state);
  // A failed download is logged and the remaining steps still run; configurationState is not
  // changed here.
  if (const uint32_t status = DownloadTimingProgram(true); status != RC_SUCCESS)
    LOG_WARN("Micro::ConfigureCamera - the timing program download of camera %d answered %u", cameraIndex, status);
  // Must follow the download, so that compilation and download both see the overridden count.
  state.NumberKinetics = savedKinetics;

  // 24. The analogue chain of the FPGA group.
  if (group) {
    if (id == 5 || id == 12) {
      CheckHeadVersion(state, 0);
    } else {
      if (!PhotonCountingOn(state) && state.TestPattern == 3 && state.TestPatternReset == 1) {
        uint8_t x = 0;
        // The register is read first so that the two writes, which raise and then drop one bit,
        // keep its other bits. Clearing TestPatternReset makes this happen once per request.
        I2CRead(kFpga, kRegStatus, &x);
        I2CWrite(kFpga, kRegStatus, static_cast<uint8_t>(x | kTestPatternRestart));
        I2CWrite(kFpga, kRegStatus, static_cast<uint8_t>(x & ~kTestPatternRestart));
        state.TestPatternReset = 0;
      }
    }
    SetRegisterBits(registerBits, state);
    // An empty region list counts as unbinned. Only the first region is looked at.
    const bool binned = !state.ReadoutRegions.empty() && state.ReadoutRegions[0].HBin >= 2;
    if (id == 5 || id == 12) {
      SetReferenceOffset(referenceOffsets, state);
      SetCDSSamples(cdsSampleBytes, state, cdsSampleWords);
    } else if (In(id, {13, 14, 15})) {
      AdjustCDSSamples(cdsSettings, state);
      AdjustPAGDivider(pagDividers, state);
      if (binned && (id == 13 || id == 15) && headVersion >= 25) AdjustBinPAGOffset(binnedPagOffsets, state);
      else AdjustPAGOffset(pagOffsets, state);
    } else if (In(id, {17, 18, 21, 22, 26})) {
      AdjustCDSSamples(cdsSettings16, state);
      AdjustPAGDivider(pagDividers64, state);
      // The four offset tables form two pairs, the second for high capacity. Within a pair the
      // binned table comes second, so high capacity with binning uses table 3.
      const size_t pair = state.HighCapacity == 1 ? 2 : 0;
      if (state.DynamicCDSOffsetEnabled == 0) {
        int16_t table[64];
        const uint16_t(&chosen)[64] = dynamicOffsetTables[pair + (binned ? 1 : 0)];
        for (size_t i = 0; i < 64; ++i) table[i] = static_cast<int16_t>(chosen[i]);
        AdjustDigitalPAGOffset(table, state);
      } else {
        // The dynamic adjustment takes both tables of the pair, so binning plays no part in the
        // choice here.
        AdjustDigitalPAGDynamicOffset(dynamicOffsetTables[pair], state.XDigitalPAGDynamicOffsetMin,
                                      state.XDigitalPAGDynamicOffsetMax, state.XDigitalPAGDynamicOffsetRange,
                                      dynamicOffsetTables[pair + 1], state);
      }
    }
    // For this group the voltage DACs are written again here, after the analogue adjustments,
    // although ConfigureControllerCamera has already written them once.
    WriteVoltageDACs(state);
  }

  // 25. The speed-dependent tables.
  WriteSpeedSettings(state);
  WriteSpeedDependentFPGARegisters(state);
  WriteSpeedDependentBlock(state);
  WriteSensorPortFPGARegisters(state);
  WriteAmplifierRegisterTable(state);
  // One bit per speed entry: entry 3 is on when bit 3 is set. Entries from 8 up are off.
  if (headVersion > 41 && haveSpeed) AdjustLowFreqNoiseSuppression(speed.e < 8 && ((state.LowFreqNoiseSuppression >> speed.e) & 1));
  DelayMilliseconds(kSpeedTablePauseMs);

  // 26.
  compensation();
}

void Micro::ApplyVerticalClockSettings(TCameraState &state) {
  TSpeedEntry speed;
  if (!CurrentEntry(state, speed)) {
    LOG_WARN("Micro::ApplyVerticalClockSettings - camera %d has no current speed; no vernier written", cameraIndex);
    return;
  }
  const bool jkPci = !isUSB && (speed.letter == 'J' || speed.letter == 'K' || speed.letter == 'j' || speed.letter == 'k');
  // ExtCdsCap also holds one bit per speed entry, and entries from 8 up write 0.
  if (jkPci && headVersion > 9)
    I2CWrite(kFpga, kRegCdsCapacitor, static_cast<uint8_t>(speed.e < 8 ? (state.ExtCdsCap >> speed.e) & 1 : 0));
  // Set before the table checks, so the channel index follows the current speed even when no
  // vernier is written.
  adChannelTableIndex = static_cast<uint32_t>(speed.c);
  uint32_t n = 0, stride = 0;
  uint8_t perSettingBlocks = 0;
  GetNumberVerniers(speed.letter, headVersion, n, perSettingBlocks);
  GetTotalNumberVerniers(headVersion, &stride);
  // The rows of amplifier 1 follow those of amplifier 0. With 4 speeds, entry 1 on amplifier 1 is
  // row 5.
  const int64_t row = speed.e + (state.OutputAmplifier == 1 ? int64_t{state.NumberHSSpeeds} : 0);
  int64_t offset = row * stride;
  if (perSettingBlocks) {
    const int32_t gain = GetSpeedTableGainIndex(state, speed.c);
    // Each row then holds one block of n verniers per gain. Row 5 with stride 72, n = 24 and gain
    // 2 starts at 360 + 48 = 408. A negative gain index becomes offset -1, which the range check
    // below refuses.
    offset = gain >= 0 ? offset + int64_t{gain} * n : -1;
  }
  constexpr int64_t kTable = sizeof state.EepromParameterBytes;
  // The verniers must lie inside the head's table; a row beyond it is not the head's data.
  if (n == 0 || offset < 0 || offset + n > kTable) {
    if (n != 0)
      LOG_WARN("Micro::ApplyVerticalClockSettings - verniers %lld to %lld of camera %d lie outside the table",
               static_cast<long long>(offset), static_cast<long long>(offset + n), cameraIndex);
    return;
  }
  uint8_t bytes[64] = {};
  const uint32_t count = std::min<uint32_t>(n, sizeof bytes);
  std::memcpy(bytes, state.EepromParameterBytes + offset, count);
  // PCI cards with 16-bit transfer and an engine version below 100 take vernier 24 from byte 38 of
  // the row position. The copy happens only if both places exist.
  if (!isUSB && sixteenBitTransfer && engineVersionCopy < 100 && count > 24 && offset + 38 < kTable)
    bytes[24] = state.EepromParameterBytes[offset + 38];
  if (GetProductID() == 22) {
    // The register range is split: verniers 0 to 20 go to registers 64 to 84 and 21 to 26 to 228
    // to 233. Anything beyond 27 is not sent.
    for (uint32_t i = 0; i < count && i < 27; ++i)
      I2CWrite(kFpga, static_cast<uint8_t>(i < 21 ? kRegVernierFirst + i : kRegVernierExtraFirst + (i - 21)), bytes[i]);
  } else {
    for (uint32_t i = 0; i < count; ++i) I2CWrite(kFpga, static_cast<uint8_t>(kRegVernierFirst + i), bytes[i]);
  }
}

void Micro::ApplyReadoutTables(TCameraState &state) {
  const uint32_t id = GetProductID();
  // The product decides the route: a table over I2C, a table sent as a command, nothing at all for
  // 15, or the two option registers for the remaining products.
  if (In(id, {5, 12, 13, 21, 22})) {
    WriteReadoutTableI2C(state);
    return;
  }
  if (id == 14) {
    WriteReadoutTableCommand(state);
    return;
  }
  if (id == 15) return;
  TSpeedEntry speed;
  if (!CurrentEntry(state, speed)) return;
  uint8_t r43 = 0, r44 = 0;
  // These early heads go by channel name and rate. A known name with an unlisted rate still writes
  // 0 to both registers, whereas an unknown name writes nothing.
  if (headVersion < 2) {
    const std::string_view name = Text(state.ADChannels[speed.c].ChannelName, sizeof state.ADChannels[0].ChannelName);
    if (name == "2C") {
      if (Near(speed.rate, 3.0f)) r43 = 1;
      else if (Near(speed.rate, 1.0f)) r43 = r44 = 1;
    } else if (name == "2D" || name == "2E") {
      if (Near(speed.rate, 5.0f)) r43 = 1;
      else if (Near(speed.rate, 3.0f)) r44 = 1;
      else if (Near(speed.rate, 1.0f)) r43 = r44 = 1;
    } else {
      return;
    }
  } else {
    int32_t position = 0, count = 0;
    CurrentChannelSpeedPosition(state, position, count);
    // The words of the second amplifier follow those of the first. With 4 speeds on the channel,
    // position 1 becomes word 5.
    const int32_t k = (state.OutputAmplifier != 0 ? count : 0) + position;
    const auto &words = state.ADChannels[speed.c].FilterFields;
    // A position outside the table reads as 0, which turns both options off.
    const uint32_t w = k >= 0 && k < static_cast<int32_t>(std::size(words)) ? words[k] : 0;
    r43 = static_cast<uint8_t>(w & 1);
    r44 = static_cast<uint8_t>((w >> 1) & 1);
  }
  I2CWrite(kFpga, kRegReadoutOption43, r43);
  I2CWrite(kFpga, kRegReadoutOption44, r44);
}

uint32_t Micro::WriteOutputAmplifierSelect(TCameraState &state) {
  // Nothing is written unless the adjustment exists, is enabled, and the head is an EMCCD model of
  // version 22 or later. The return value is 0 either way.
  const TCCDVoltageAdjust *adjust = state.VoltageAdjust.get();
  if (adjust && products::IsEMCCDHeadModel(Text(state.HeadModel.get())) && headVersion >= 22 && adjust->GetEnable())
    Burst(*this, kGainDevice, {2, adjust->GetValue(state.OutputAmplifier != 0 ? 1 : 0)});
  return 0;
}

void Micro::ApplyPreAmpGain(TCameraState &state) {
  const uint32_t id = GetProductID();
  TSpeedEntry speed;
  const bool haveSpeed = CurrentEntry(state, speed);
  const int64_t g = state.PreAmpGainIndex;
  if (id == 14) {
    if (!haveSpeed) return;
    int32_t position = 0, count = 0;
    CurrentChannelSpeedPosition(state, position, count);
    // Eight values per channel: four speed positions for each of the two pre-amp gains.
    const int64_t entry = g * 4 + position;
    const TADChannelInfo &channel = state.ADChannels[speed.c];
    // Gain 1 at position 2 is entry 6. Both parts are checked as well as the sum, since a position
    // of 4 with gain 0 would otherwise read the first value of gain 1.
    if (g < 2 && position >= 0 && position < 4 && entry < static_cast<int64_t>(std::size(channel.ChVGA))) {
      SetVimboAFE(channel.ChVGA[entry], channel.ChPxGA[entry], channel.ChClamp[entry]);
    } else {
      LOG_WARN("Micro::ApplyPreAmpGain - no front-end entry for gain %lld and speed %d of camera %d",
               static_cast<long long>(g), position, cameraIndex);
    }
    // An active test pattern overrides the channel choice. The register is written even when no
    // front-end entry was found.
    I2CWrite(kFpga, kRegTestPattern, state.TestPattern >= 1 ? 2 : speed.c >= 1 ? 3 : 0);
    return;
  }
  WritePreAmpGainBits(state);
  if (id != 15 || !haveSpeed) return;
  // Skips the write when neither gain nor speed entry has changed since the last successful one.
  if (g == pagCache && speed.e == pagEntryCache) return;
  // Three gain bytes per speed entry: entry 2 with gain 1 is byte 7.
  const int64_t index = int64_t{speed.e} * 3 + g;
  if (index >= static_cast<int64_t>(std::size(state.PAGAmpRst))) {
    LOG_WARN("Micro::ApplyPreAmpGain - pre-amp gain byte %lld of camera %d lies outside its table",
             static_cast<long long>(index), cameraIndex);
    return;
  }
  // The cache moves only after a successful write, so a failed byte is tried again on the next
  // call.
  if (I2CWrite(kGainDevice, 3, state.PAGAmpRst[index]) == RC_SUCCESS) {
    pagCache = static_cast<int32_t>(g);
    pagEntryCache = speed.e;
  }
}

uint32_t Micro::WriteHeadVoltages(TCameraState &state) {
  // The table holds two rows of 20 bytes, the second for high capacity, where entry 3 is byte 23.
  // The results of the single writes do not reach the return value.
  const uint32_t row = state.HighCapacity == 1 ? 1 : 0;
  for (uint32_t i = 0; i < kHeadVoltageRow; ++i) {
    const THeadVoltageRow &dac = kHeadVoltageRows[i];
    if (dac.device == 0) continue;
    Burst(*this, dac.device, {dac.channel, state.KestelVoltages[row * kHeadVoltageRow + i]});
  }
  return RC_SUCCESS;
}

void Micro::SetVimboAFE(uint16_t gain, uint16_t channelGain, uint16_t clampLevel) {
  if (GetProductID() != 14) return;
  AFEVimbo &afe = vimboAFE();
  // The front end is initialised once, ahead of the first values sent to it.
  if (!vimboAfeInitialised) {
    afe.Initialise();
    vimboAfeInitialised = 1;
  }
  // A gain of 1024 or more, or a clamp level of 256 or more, is skipped and leaves the earlier
  // setting in place. The channel gains are passed on without a range check here.
  if (gain < 1024) afe.SetGain(gain);
  afe.SetChannelGains(channelGain);
  if (clampLevel < 256) afe.SetClampLevel(clampLevel);
}

}  // namespace qpcam
