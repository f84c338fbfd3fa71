// Micro: the set-up of one acquisition from the camera state record (head geometry, acquisition
// record, delay-generator step flag, track list, the device's acquisition parameters) and the
// dud-column list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "controller/column_correct.h"
#include "controller/live_processing_setup.h"
#include "controller/micro.h"
#include "controller/product_rules.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "core/spool_file_name.h"
#include "datapath/camera_data_stores.h"
#include "datapath/count_convert.h"
#include "head/hs_speed_tables.h"
#include "patterns/acquisition_parameter_set.h"
#include "patterns/acquisition_timings.h"
#include "patterns/pattern_set.h"
#include "platform/profile.h"
#include "transport/device.h"
#include "transport/driver_event_record.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;
constexpr uint8_t kRegColumnCorrection = 239;
// Opcodes of the blocks this file sends. SetupAcquisition issues them as geometry (19),
// acquisition record (7), gate step (25) and track list (9), and a failure of any of the first
// three ends the set-up before the next is sent.
constexpr uint32_t kOpAcquisitionRecord = 7;
constexpr uint32_t kOpTrackList = 9;
constexpr uint32_t kOpHeadGeometry = 19;
constexpr uint32_t kOpGateStep = 25;
// Series length for modes 5 and 7. The host's seriesLength keeps this value even when legacy
// firmware is sent the smaller 65000 in record[10].
constexpr uint32_t kRunTillAbortSeries = 0x7FFFFFFF;
constexpr uint32_t kLegacyRunTillAbortSeries = 65000;
constexpr size_t kMaxDudColumns = 1024;
constexpr size_t kDudTextSize = 256;
constexpr uint32_t kNoStep = TDDGStepSequence::kOff;

// FlipRotateBytes: the accumulate-as-series switch, the image flips and turns, the flips of the
// other read modes, and the head's amplifier-flip switch.
enum FlipByte : size_t {
  kAccumulateAsKinetic = 0, kHFlip = 1, kVFlip = 2, kRotateOne = 3, kRotateTwo = 4,
  kFVBFlip = 5, kTrackFlip = 6, kSingleTrackFlip = 7, kAmplifierFlip = 8,
};

// Converts seconds to whole microseconds by truncation after adding round. With 0.5 the result is
// the nearest value; with 0.1 only a value just under the next whole one moves up, so 16.95 gives
// 17 but 16.85 gives 16. Both ends are clamped because converting an out-of-range double to an
// integer is undefined in C++.
uint32_t Micros(float seconds, double round) {
  const double us = double(seconds) * 1e6 + round;
  return us <= 0.0 ? 0u : us >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(us);
}

uint32_t Clamp32(int64_t v) { return v < 0 ? 0u : v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v); }

// Copies the words in host byte order and sends them as the data of one command. The reply is
// dropped and only the status comes back. The callers state the block's length in bytes themselves
// in p1, for example 24 for six words, so p1 and count must change together.
uint32_t SendBlock(Micro &m, uint32_t opcode, uint32_t p1, uint32_t p2, uint32_t p3, const uint32_t *words,
                   size_t count) {
  std::vector<uint8_t> bytes(count * 4);
  if (count) std::memcpy(bytes.data(), words, bytes.size());
  MicroReply reply;
  return m.SendCommand(MicroCommand{opcode, p1, p2, p3}, reply, bytes.empty() ? nullptr : bytes.data(),
                       bytes.size());
}

// The pixel period in whole microseconds, which selects the extra line's adjustments.
int32_t PixelPeriodUs(const TCameraState &state) {
  // The added 1e-7 s keeps a period stored slightly under a whole microsecond from truncating one
  // too low: 1.95 us becomes 2.05 and yields 2.
  return static_cast<int32_t>((double(state.HSSpeed) + 1e-7) * 1e6);
}

// The extra line's adjustment of the lead (third) and trail (fifth) counts in read mode 4; a count
// that falls below 1 becomes 1.
void AdjustForExtraLine(const TCameraState &state, int64_t &lead, int64_t &trail) {
  // Works on the counts in place and is called twice, for the geometry block and for the track
  // list, so that both describe the same line. With a 1 us period and ImageHBin 4, a lead of 20
  // becomes 12 and the trail stays; with ImageHBin 1 the lead drops by 5 and the trail by 1.
  // Periods not named here change nothing.
  const int32_t p = PixelPeriodUs(state);
  const int64_t hb = state.ImageHBin;
  if (p == 1) {
    lead += -4 - hb;
    if (hb == 1) trail -= 1;
  } else if (p == 2) {
    lead -= hb;
  } else if (p == 16 || p == 32) {
    trail -= hb;
  }
  lead = std::max<int64_t>(lead, 1);
  trail = std::max<int64_t>(trail, 1);
}

// The values the set-up changes in the state for its own duration, put back on every exit.
class StateRestore {
 public:
  explicit StateRestore(TCameraState &state) : state_(state) {}
  ~StateRestore() { Restore(); }
  StateRestore(const StateRestore &) = delete;
  StateRestore &operator=(const StateRestore &) = delete;

  // Must run before the first change to these three fields, since it copies whatever they hold at
  // that moment.
  void KeepUserValues() {
    kept_ = true;
    mode_ = state_.AcquisitionMode;
    accumulations_ = state_.NumberAccumulations;
    kinetics_ = state_.NumberKinetics;
  }
  // Only the kinetic cycle time needs a copy here. The conversion moves the accumulation count
  // into NumberKinetics and leaves the accumulation cycle time readable in KineticCycleTime, so
  // Restore can take both from there.
  void KeepConversion() {
    converted_ = true;
    kineticCycle_ = state_.KineticCycleTime;
  }
  // The conversion is undone before the kept values go back: undone after them, it would take the
  // user's series length for the accumulations.
  void Restore() {
    // Reverses the move: a run of 10 accumulations was turned into mode 3 with 10 kinetics and 1
    // accumulation, and here the 10 goes back to NumberAccumulations under mode 2.
    // NumberAccumulations must be read from NumberKinetics before that is set to 1.
    if (converted_) {
      state_.AcquisitionMode = 2;
      state_.NumberAccumulations = state_.NumberKinetics;
      state_.NumberKinetics = 1;
      state_.AccumulationCycleTime = state_.KineticCycleTime;
      state_.KineticCycleTime = kineticCycle_;
      converted_ = false;
    }
    if (kept_) {
      state_.AcquisitionMode = mode_;
      state_.NumberAccumulations = accumulations_;
      state_.NumberKinetics = kinetics_;
      kept_ = false;
    }
  }

 private:
  TCameraState &state_;
  bool kept_ = false, converted_ = false;
  uint8_t mode_ = 0;
  uint32_t accumulations_ = 0, kinetics_ = 0;
  float kineticCycle_ = 0.0f;
};

bool InSet(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

// Rebuilds the dud list from the ini file, first from the section named after the head model and
// then from "System". The list holds 1-based column numbers without duplicates, in the order of
// the text. It is read whether or not the DummyDud switch is on, and a missing key leaves it
// empty; the return value is 0 in either case.
uint32_t Micro::LoadDummyDudSettings(const TCameraState &state) {
  dudColumns.clear();
  dudCount = 0;
  const char *ini = iniPath.c_str();
  dudEnabled = platform::GetPrivateProfileIntA("System", "DummyDud", 0, ini) != 0 ? 1 : 0;
  dudCorrectionEnabled = dudEnabled;
  char text[kDudTextSize] = {};
  const char *section = state.HeadModel ? state.HeadModel.get() : "";
  platform::GetPrivateProfileStringA(section, "Dud", "ERROR", text, sizeof text, ini);
  // "ERROR" is the default handed back for a missing key. The first comparison therefore starts
  // the fallback to "System", and the second one, below, means that neither section has a list.
  if (std::strcmp(text, "ERROR") == 0) platform::GetPrivateProfileStringA("System", "Dud", "ERROR", text, sizeof text, ini);
  if (std::strcmp(text, "ERROR") != 0) {
    const int64_t width = state.DetectorWidth;
    const char *p = text;
    // Takes one comma-separated item per pass. The text "5,10-12,11" gives 5, 10, 11, 12, and the
    // second 11 is dropped as a duplicate.
    while (*p) {
      const char *end = std::strchr(p, ',');
      const std::string item(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
      int64_t a = 0, b = 0;
      const size_t dash = item.find('-');
      // atoll stops at the dash, so "10-12" reads as 10 here and as 12 from behind the dash; a
      // single number serves as both ends. Text that is not a number reads as 0 and fails the
      // range test below.
      a = std::atoll(item.c_str());
      b = dash == std::string::npos ? a : std::atoll(item.c_str() + dash + 1);
      // Sorting the ends lets "12-10" mean the same as "10-12".
      const int64_t first = std::min(a, b), last = std::max(a, b);
      // A range that crosses the sensor edge is dropped whole, not trimmed: with a width of 1024,
      // "1020-1030" adds no column.
      if (first >= 1 && last <= width) {
        // The size test ends the loop at 1024 entries, which also bounds the linear duplicate
        // search run for each column.
        for (int64_t c = first; c <= last && dudColumns.size() < kMaxDudColumns; ++c) {
          const uint32_t column = static_cast<uint32_t>(c);
          if (std::find(dudColumns.begin(), dudColumns.end(), column) == dudColumns.end()) dudColumns.push_back(column);
        }
      }
      dudCount = static_cast<int32_t>(dudColumns.size());
      dudColumnCount = dudCount;
      if (!end) break;
      p = end + 1;
    }
  }
  // Needed for the case without a list: the loop does not run then, and dudColumnCount would keep
  // the number from an earlier load.
  dudColumnCount = dudCount;
  dudSensorWidth = state.DetectorWidth;
  return 0;
}

// Runs the numbered steps in a fixed order, since later ones read members set by earlier ones. The
// state may be rewritten on the way and is put back by StateRestore. A failed geometry, record or
// gate-step command returns at once, while a failed track list is reported only after the image
// information is filled. settingsChanged forces the pattern set and the timings to be renewed.
uint32_t Micro::SetupAcquisition(TCameraState &state, uint8_t settingsChanged) {
  Device *dev = device();
  if (!dev) return RC_DEVICE_NOT_OPEN;
  // Row counts sent to the head are multiplied by this factor: 256 rows at factor 4 become 1024. A
  // zero or negative factor counts as 1.
  const int64_t k = std::max<int64_t>(1, state.SlowVerticalSpeedFactor);
  const uint32_t productId = GetProductID();

  // 1: the head geometry.
  {
    // The order is bottom dummy rows, height, top dummy rows, lead, width, trail. Only the row
    // counts are scaled. The products are formed in 64 bits so that Clamp32 sees the true value
    // instead of a wrapped one.
    int64_t g[6] = {int64_t{state.DummyPixels[3]} * k, int64_t{state.DetectorHeight} * k,
                    int64_t{state.DummyPixels[2]} * k, state.DummyPixels[1], state.DetectorWidth,
                    state.DummyPixels[0]};
    // Stays off for heads with an FPGA. The flag is read again for the pixel count in record[27]
    // and for the track list, and the adjustments there have to match the ones made here.
    extraLineFlag = fpgaHead ? 0 : state.PhotonCountingCCD;
    if (extraLineFlag) {
      if (state.ReadMode == 4) {
        AdjustForExtraLine(state, g[3], g[5]);
        if (state.FullImageFlag == 0) {
          // A sub-image needs more rows only when its extra binned row passes the sensor's edge.
          // At factor 1 with 512 rows, an ImageVEnd of 512 and bin 2 give 514, while an ImageVEnd
          // of 100 leaves the height alone.
          const int64_t top = int64_t{state.ImageVEnd} + state.ImageVBin;
          if (top > state.DetectorHeight) g[1] = top;
        } else {
          g[1] += 1;
        }
      } else {
        g[3] += state.RegisterSize;
      }
    }
    uint32_t words[6];
    for (int i = 0; i < 6; ++i) words[i] = Clamp32(g[i]);
    const uint32_t status = SendBlock(*this, kOpHeadGeometry, 24, 0, 0, words, 6);
    if (status != RC_SUCCESS) return status;
  }

  // The member keeps pointing at the caller's state and is not cleared at the end of this method,
  // so the state has to live as long as the pointer is used.
  setupState_ = &state;
  // 2: spooling. The composed name is only used here; its number advances when the acquisition
  // spooling under it starts.
  spoolNameComposed_ = false;
  if (!state.SpoolActive) {
    // Every spool member is reset, so a run without spooling does not inherit the path or method
    // of the run before.
    spoolCompress = 0;
    spoolMethod = 1;
    spoolEnabled = 0;
    spoolParameter = 0;
    spoolPath.clear();
    spoolPathSet = 0;
  } else {
    // The folder comes from SpoolPath2 and the file stem from SpoolPath. A folder "D:\data" and
    // the stem "run" give "D:\data\run"; null pointers count as empty text.
    std::string path = state.SpoolPath2 ? state.SpoolPath2.get() : "";
    // Without a folder the stem stands as it is: a separator in front would put it under the root.
    if (!path.empty() && path.back() != '\\') path += '\\';
    if (state.SpoolPath) path += state.SpoolPath.get();
    if ((state.SpoolMethod == 5 || state.SpoolMethod == 6) && state.SpoolComposeName) {
      path += ComposeFileNameFromParts(state);
      spoolNameComposed_ = true;
    }
    spoolCompress = state.SpoolMethodIs4;
    spoolEnabled = 1;
    spoolMethod = state.SpoolMethod;
    spoolParameter = state.SpoolMethodVariant;
    spoolPath = path;
    spoolPathSet = 1;
  }

  // 3: conversions, undone on every exit.
  StateRestore restore(state);
  operationMode = state.Operation;
  accumulateAsKinetic = 0;
  if (state.Operation == 99) {
    // The user's values are kept before the switch below can rewrite them. This happens for
    // Operation 99 even if no rewrite follows.
    restore.KeepUserValues();
    if (state.AcquisitionMode != 0) {
      accumulateAsKinetic = state.FlipRotateBytes[kAccumulateAsKinetic];
      // Turns N accumulations into a series of N single scans: 20 accumulations become mode 3 with
      // 20 kinetics and 1 accumulation. Where nothing is turned, the flag is cleared, so
      // afterwards it tells whether the rewrite took place and not merely whether it was asked
      // for.
      if (accumulateAsKinetic == 1 && state.NumberAccumulations > 1) {
        state.NumberKinetics = state.NumberAccumulations;
        state.NumberAccumulations = 1;
        state.AcquisitionMode = 3;
      } else {
        accumulateAsKinetic = 0;
      }
    }
  }
  accumulateKineticConversion = 0;
  // Value 1 marks an accumulation run that is rewritten as a series just below; value 2 marks a
  // run that is already a series of single scans and needs no rewrite. The test follows the
  // Operation 99 switch, so a run turned there into mode 3 gets 2.
  if (state.TimingFlag) {
    if (state.AcquisitionMode == 2) accumulateKineticConversion = 1;
    else if (state.AcquisitionMode == 3 && state.NumberAccumulations == 1) accumulateKineticConversion = 2;
  }
  acquisitionTypeCopy = state.AcquisitionType;
  if (accumulateKineticConversion == 1) {
    const uint32_t accumulations = state.NumberAccumulations;
    // Has to come before KineticCycleTime is overwritten, as it saves the old value.
    restore.KeepConversion();
    state.AcquisitionMode = 3;
    state.NumberKinetics = accumulations;
    state.NumberAccumulations = 1;
    state.KineticCycleTime = state.AccumulationCycleTime;
    seriesLength = static_cast<int32_t>(std::min<uint32_t>(accumulations, INT32_MAX));
  } else if (state.Operation == 99) {
    // With Operation 99, acquisition types 0 and 1 both use the full series length; otherwise only
    // type 0 does. The remaining types take a single scan.
    seriesLength = state.AcquisitionType < 2 ? static_cast<int32_t>(std::min<uint32_t>(state.NumberKinetics, INT32_MAX)) : 1;
  } else {
    seriesLength = state.AcquisitionType == 0 ? static_cast<int32_t>(std::min<uint32_t>(state.NumberKinetics, INT32_MAX)) : 1;
  }
  if (seriesLength == 0) seriesLength = 1;

  // 4: accumulations and the device's buffer.
  const uint32_t mode = state.AcquisitionMode;
  accumulationCount = static_cast<int32_t>(std::min<uint32_t>(state.NumberAccumulations, INT32_MAX));
  // The mode is the converted one here. In these series modes, averaging mode 6 replaces the
  // accumulation count with AveragingFrameCount; without it, modes 5 and 7 take one accumulation
  // and the others keep the state's number.
  if (InSet(mode, {3, 5, 7}) || (mode == 6 && state.AcquisitionModeKind == 1)) {
    if (state.DataAveragingMode == 6) accumulationCount = static_cast<int32_t>(std::min<uint32_t>(state.AveragingFrameCount, INT32_MAX));
    else if (mode == 5 || mode == 7) accumulationCount = 1;
  }
  if (accumulationCount == 0) accumulationCount = 1;
  setupAcquisitionMode = mode;
  fkSeparateFrames = state.VirtualChip != 0 ? 1 : 0;
  // The value -1 stands for no selection. Step 6 and the read code in record[1] both branch on it.
  fkFrameSelector = state.FKStorageMode == 0 ? state.FKTimeScanMode : -1;
  uint32_t bufferMB = 0;
  dev->GetBufferSizeMB(&bufferMB);
  dev->SetTimestampTickLength(state.MetadataTickInterval);
  if (storageMode) {
    slotsPerRound = 1;
  } else if (pixelsPerImage == 0) {
    // No image yet: no slots (the preparation refuses an empty image).
    slotsPerRound = 0;
  } else {
    // Counts the whole images that fit into the buffer, at 2 or 4 bytes a pixel. A 48 MB buffer
    // with 1048576 pixels of 16 bits, 2 MB an image, gives 24 slots. The 64-bit arithmetic
    // matters: 4096 MB in bytes no longer fits into 32 bits.
    const uint64_t imageBytes = uint64_t{pixelsPerImage} * (sixteenBitTransfer ? 2 : 4);
    slotsPerRound = static_cast<uint32_t>(std::min<uint64_t>((uint64_t{bufferMB} << 20) / imageBytes, UINT32_MAX));
  }

  // 5: timings.
  TTimingContext context;
  // Built after the conversions of step 3, so the timing functions are given the rewritten mode
  // and counts.
  InitialiseTimingContext(context, state, static_cast<uint32_t>(cameraIndex));
  // Only mode 1 with unchanged settings and timings already at hand skips this block, and with it
  // the ring exposure table. All other cases calculate anew.
  if (!(setupAcquisitionMode == 1 && !settingsChanged && acquisitionTimings)) {
    if (!acquisitionTimings) acquisitionTimings = std::make_unique<TAcquisitionTimings>();
    if (settingsChanged) {
      if (TPatternSet *set = PatternSets(static_cast<uint32_t>(cameraIndex))) {
        set->SetVariables(state);
        set->Compile();
      }
    }
    CalculateAcquisitionTimings(context, *acquisitionTimings);
    // A substitute mode for the parameter set only: mode 3 is looked up as 5 when BrixAvailable is
    // 1, and mode 6 as 7 unless the trigger mode is 1. The state and setupAcquisitionMode stay as
    // they are.
    uint32_t m = state.AcquisitionMode;
    if (m == 3 && state.BrixAvailable == 1) m = 5;
    else if (m == 6 && state.TriggerMode != 1) m = 7;
    const TAcquisitionParameterSet set(state.BrixAvailable, state.MaxRingExposureTimes, m, state.TriggerMode,
                                       state.ReadMode, state.AdvancedTriggerModeState, state.LaterFirmware,
                                       context.CropFlag);
    const uint8_t videoExternal = (set.TriggerMode == 11 || set.AcquisitionMode == 6 || set.AcquisitionMode == 7) ? 1 : 0;
    if (set.RingVideo) {
      // Set before CalcKeepCleanTime, which receives this context for the minimum exposure.
      context.RingVideo = true;
      minimumExposure = CalcKeepCleanTime(context);
      const uint32_t trigger = state.TriggerMode;
      // Trigger modes 1 and 10 give kind 1, 7 and 11 give kind 2, and the rest 0. The count is
      // capped at the number of ring slots before the table is written.
      const uint32_t ringKind = (trigger == 1 || trigger == 10) ? 1 : (trigger == 7 || trigger == 11) ? 2 : 0;
      const uint32_t count = std::min<uint32_t>(state.NumberRingExposureTimes, kRingExposureSlots);
      ExposureTableOutcome outcome = ExposureTableOutcome::kNotSent;
      WriteExposureTimes(ringKind, count, state.RingExposureTimes.get(), state.RingExposureTimesAdjusted.get(),
                         &state.RingExposureRange[0], &state.RingExposureRange[1], state.CrystalSpeed, 0,
                         videoExternal, set.ExposureSequencerMode != 0 ? 1 : 0, state.RingExposureFlag2, outcome);
    }
  }
  const TAcquisitionTimings timings = acquisitionTimings ? *acquisitionTimings : TAcquisitionTimings{};

  // 6: the series by mode.
  switch (setupAcquisitionMode) {
    case 0: case 1: case 4:
      // Overrides the counts from steps 3 and 4. With an FKSeriesLength of 8, selector 0 gives 8
      // accumulations in a series of 1, and selector 1 gives 1 accumulation in a series of 8.
      // Without a selection, only mode 4 with separate frames uses the length.
      accumulationCount = 1;
      if (fkFrameSelector == 0) {
        accumulationCount = static_cast<int32_t>(std::min<uint32_t>(state.FKSeriesLength, INT32_MAX));
        seriesLength = 1;
      } else if (fkFrameSelector == 1) {
        seriesLength = static_cast<int32_t>(std::min<uint32_t>(state.FKSeriesLength, INT32_MAX));
      } else {
        seriesLength = setupAcquisitionMode == 4 && fkSeparateFrames
                           ? static_cast<int32_t>(std::min<uint32_t>(state.FKSeriesLength, INT32_MAX))
                           : 1;
      }
      break;
    case 2: seriesLength = 1; break;
    case 5: case 7: seriesLength = static_cast<int32_t>(kRunTillAbortSeries); break;
    // Kind 0 of mode 6 accumulates into a single result; other kinds keep the series length set
    // above.
    case 6: if (state.AcquisitionModeKind == 0) seriesLength = 1; break;
    default: break;
  }

  // 7: images per DMA transfer.
  imagesPerSlot = ConfigureReadoutTiming(timings, state);
  continuousMode = InSet(setupAcquisitionMode, {1, 5, 7}) ? 1 : 0;

  // 8: the pointer store needs the device's support, no count conversion, one accumulation and
  // at most 16-bit pixels: a conversion writes wider values than the pointers' 16-bit frames.
  const int32_t e = state.HSSpeedIndex;
  // Both lookups are bounds-checked. A speed index outside 0 to 63 falls back to channel 0, and a
  // channel without a record gives depth 0, which passes the 16-bit test below.
  const int32_t c = e >= 0 && e < 64 ? state.HSSpeedChannel[e] : 0;
  const int32_t bitDepth = c >= 0 && c < static_cast<int32_t>(kNumberADChannelRecords) ? state.ADChannels[c].BitDepth : 0;
  circularPointerStore = 0;
  const bool converting = state.CountConverter && state.CountConverter->mode != 0;
  // The accumulation test alone would let a converted accumulation run through, because step 3 has
  // set its NumberAccumulations to 1; the test on accumulateKineticConversion excludes it. The
  // feature asked for is 0 with 16-bit transfer and 1 without.
  if (dev->SupportsDriverFeature(sixteenBitTransfer >= 1 ? 0 : 1) && !converting && accumulationCount == 1 &&
      accumulateKineticConversion != 1 && bitDepth < 17)
    circularPointerStore = 1;

  // 9: copies and flips.
  filterDecoratorSwitch = state.HeadCapabilityFlags[4];
  dataType = state.DataType;
  setupReadMode = state.ReadMode;
  {
    const uint8_t *f = state.FlipRotateBytes;
    const bool emModel = f[kAmplifierFlip] && products::IsEMCCDHeadModel(state.ExposureHeadText);
    if (state.ReadMode == 4 && setupAcquisitionMode != 10) {
      readoutFlips[0] = f[kHFlip];
      readoutFlips[1] = f[kVFlip];
      readoutFlips[2] = f[kRotateOne];
      readoutFlips[3] = f[kRotateTwo];
      const bool turned = readoutFlips[2] || readoutFlips[3];
      // Each condition mirrors the image once, so two of them cancel out. After a quarter turn by
      // either rotate flag the mirrored axis is the other one, and the toggle therefore goes to
      // the vertical flip.
      const int inversions = (state.OutputAmplifier != 0 ? 1 : 0) + (emModel ? 1 : 0);
      for (int i = 0; i < inversions; ++i) readoutFlips[turned ? 1 : 0] ^= 1;
    } else {
      uint8_t h = 0;
      switch (state.ReadMode) {
        case 0: h = f[kFVBFlip]; break;
        case 1: case 2: h = f[kTrackFlip]; break;
        case 3: h = f[kSingleTrackFlip]; break;
        default: break;
      }
      // The other read modes have only a horizontal flip. Read mode 4 also arrives here when the
      // acquisition mode is 10; it then gets no flip at all, since the inversions are limited to
      // read modes 0 to 3.
      if (state.ReadMode <= 3) {
        // Product 1 is exempt in read mode 0: its output amplifier does not change the flip.
        if (state.OutputAmplifier != 0 && (state.ReadMode != 0 || productId != 1)) h ^= 1;
        if (emModel) h ^= 1;
      }
      readoutFlips[0] = h ? 1 : 0;
      readoutFlips[1] = readoutFlips[2] = readoutFlips[3] = 0;
    }
  }

  // 10: the first region and the dud columns.
  const TReadoutRegion *regions = state.ReadoutRegions.get();
  // Without regions this is a default region, which is why the later divisions by HBin test it for
  // being positive first.
  firstRegion = regions ? regions[0] : TReadoutRegion{};
  LoadDummyDudSettings(state);

  // 11 to 15: the acquisition record.
  uint32_t record[30] = {};
  {
    int32_t found = -1;
    const uint32_t speeds = std::min<uint32_t>(state.NumberHSSpeeds, 64);
    if (state.HSSpeed > 0.0f) {
      // The speed in MHz is cut to a whole number and looked up in the table: 0.4 us gives 2.5 and
      // searches for 2. The guard on HSSpeed avoids a division by zero, and no match leaves
      // record[22] at 0.
      const float mhz = 1e-6f / state.HSSpeed;
      const float whole = std::trunc(mhz);
      for (uint32_t i = 0; i < speeds && found < 0; ++i)
        if (state.HSSpeedTable[i] == whole) found = static_cast<int32_t>(i);
    }
    if (found >= 0) {
      // PipeLine holds two entries for each speed, first the unbinned and then the binned one.
      // Speed 3 with an HBin of 2 reads entry 7.
      const size_t entry = size_t(found) * 2 + (firstRegion.HBin != 1 ? 1 : 0);
      record[22] = entry < std::size(state.PipeLine) ? state.PipeLine[entry] : 0;
    }
  }
  record[23] = state.HSSpeed < 2.1e-6f ? 1 : 0;
  record[18] = state.Operation == 2 ? 100 : setupAcquisitionMode == 4 ? 1 : 1000;
  fkSubAreaHeight = static_cast<int32_t>(std::min<uint32_t>(state.FKExposedRows, INT32_MAX));
  fkSubAreaCount = static_cast<int32_t>(std::min<uint32_t>(state.FKSeriesLength, INT32_MAX));
  record[16] = state.FKExposedRows;
  record[17] = state.FKSeriesLength;
  record[19] = state.KeepCleanMode;
  record[20] = state.HeadType == 1 ? 1 : 0;
  // The unit of record[5] depends on the mode: microseconds in mode 4, milliseconds otherwise. An
  // exposure of 0.1 s gives 100 in the second form. The 5e-7 s added in mode 4 is half a
  // microsecond, so Micros gets no rounding of its own.
  if (setupAcquisitionMode == 4) {
    exposureTime = timings.FKExposure;
    record[5] = Micros(timings.FKExposure + 5e-7f, 0.0);
  } else {
    exposureTime = timings.Exposure;
    const double ms = double(timings.Exposure) * 1000.0 + 0.5;
    record[5] = ms <= 0.0 ? 0u : ms >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
  }
  record[28] = imagesPerSlot;

  const bool frameTransferModes = setupAcquisitionMode == 6 || setupAcquisitionMode == 7;
  if (state.TriggerMode == 1) {
    record[6] = record[7] = record[8] = 1;
  } else {
    record[6] = Clamp32(CalcAccumulateKeepCleanCycles(context));
    record[7] = Clamp32(CalcKineticKeepCleanCycles(context));
    record[8] = Clamp32(CalcSeriesKeepCleanCycles(context));
  }
  prescanCount = InSet(setupAcquisitionMode, {2, 3, 6}) ? state.NumberPrescans : 0;
  // Has to follow the general filling above, since it replaces record[5] to record[8]. Modes 6 and
  // 7 send exposures in ticks and no keep-clean cycles, and with trigger mode 1 the ticks are 0 as
  // well.
  if (frameTransferModes) {
    record[21] = state.TriggerMode == 1 ? 0 : Clamp32(CalcExposureTicks(context));
    record[5] = state.TriggerMode == 1 ? 0 : Clamp32(CalcExposureTicksFK(context));
    record[6] = record[7] = record[8] = 0;
  }
  {
    // The transfer timeout is the scan cycle in milliseconds. A negative or non-finite cycle gives
    // 0.
    const double ms = double(timings.ScanCycle) * 1000.0;
    dev->SetTransferTimeout(ms <= 0.0 || !std::isfinite(ms) ? 0u : ms >= double(UINT32_MAX) ? UINT32_MAX
                                                                                          : static_cast<uint32_t>(ms));
  }
  // Translates the read mode into the code sent in record[1]. Mode 4 uses FKMode, or 4 once a
  // frame selector is set; code 2 is sent as 1; and in modes 6 and 7 code 0 becomes 3. The state's
  // ReadMode itself is not touched.
  uint32_t readCode = state.ReadMode;
  const bool fkImageCode = setupAcquisitionMode == 4 && fkFrameSelector >= 0;
  if (setupAcquisitionMode == 4) readCode = fkImageCode ? 4 : state.FKMode;
  if (readCode == 2 && !fkImageCode) readCode = 1;
  if (frameTransferModes && readCode == 0) readCode = 3;
  record[1] = readCode;

  record[2] = state.AcquisitionType;
  record[3] = state.TriggerMode;
  record[4] = 0;
  record[9] = static_cast<uint32_t>(accumulationCount);
  record[10] = static_cast<uint32_t>(seriesLength);

  if (fpgaHead) {
    uint32_t word = 0;
    dev->GetDriverWord(&word);
    const uint32_t build = word & 0xFFFF;
    driverVersion = 0x3020000u + build;
    if (!isUSB) {
      // Card heads are numbered after the USB heads: with two USB heads, camera 3 stores its
      // version in slot 1. The first test is needed because the unsigned subtraction wraps round
      // when the index is smaller than the USB count.
      const uint32_t usb = CameraTable().UsbHeadCount.load();
      const uint32_t card = static_cast<uint32_t>(cameraIndex) - usb;
      if (static_cast<uint32_t>(cameraIndex) >= usb && card < MaxCameras) CameraTable().DriverVersions[card] = driverVersion;
    }
    // Later builds are given the total scan count in one word. A series of 10 with 5 accumulations
    // and 2 prescans sends 52 in record[10] and 1 in record[9]; a plain accumulation of 5 with 2
    // prescans sends 7 and 1. The members keep the separate counts.
    if (build > 1047) {
      const bool accumulate = setupAcquisitionMode == 2 || (setupAcquisitionMode == 6 && state.AcquisitionModeKind == 0);
      const bool series = setupAcquisitionMode == 3 || (setupAcquisitionMode == 6 && state.AcquisitionModeKind == 1);
      if (accumulate) {
        record[9] = Clamp32(int64_t{prescanCount} + accumulationCount);
        record[10] = 1;
      } else if (series) {
        record[10] = Clamp32(int64_t{seriesLength} * accumulationCount + prescanCount);
        record[9] = 1;
      }
    }
  }

  record[11] = Micros(state.VSSpeedCopy, 0.1);
  record[12] = Micros(state.VSSpeed, 0.1);
  record[13] = Micros(state.FastShiftTime, 0.5);
  record[14] = Micros(state.HSSpeedCopy, 0.5);
  record[15] = Micros(state.HSSpeed, 0.5);
  // The device object gets the separate counts, not the folded ones in the record.
  dev->SetValue48(static_cast<uint32_t>(accumulationCount));
  dev->SetValue49(static_cast<uint32_t>(seriesLength));
  dev->Slot58();
  dev->SetDriverTriggerMode(state.TriggerMode);
  {
    // The buffer address travels as two 32-bit words, the low half first.
    const uint64_t buffer = reinterpret_cast<uintptr_t>(dev->circularBuffer());
    record[24] = static_cast<uint32_t>(buffer);
    record[25] = static_cast<uint32_t>(buffer >> 32);
  }
  record[26] = Micros(state.FKVShiftSpeed, 0.5);
  // Modes 5, 7 and 9 are sent to the head as mode 3; for 5 and 7 the very large series length set
  // next makes the run open-ended.
  record[0] = InSet(setupAcquisitionMode, {5, 7, 9}) ? 3 : setupAcquisitionMode;
  if (setupAcquisitionMode == 5 || setupAcquisitionMode == 7)
    record[10] = legacyFirmware ? kLegacyRunTillAbortSeries : kRunTillAbortSeries;
  {
    uint64_t pixels = pixelsPerImage;
    // The extra line adds one binned row to the transfer: columns 1 to 1024 at HBin 2 add 512
    // pixels.
    if (extraLineFlag && state.ReadMode == 4 && firstRegion.HBin > 0)
      pixels += static_cast<uint64_t>(std::max(0, firstRegion.Right - firstRegion.Left + 1) / firstRegion.HBin);
    // In this case two 16-bit pixels share one 32-bit word, so the count is halved and rounded up;
    // 1025 pixels need 513 words.
    if (!isUSB && firmwareVersion[1] > 150 && sixteenBitTransfer == 1) pixels = (pixels + 1) / 2;
    record[27] = static_cast<uint32_t>(std::min<uint64_t>(pixels, UINT32_MAX));
  }
  record[29] = 0;
  {
    const uint32_t status = SendBlock(*this, kOpAcquisitionRecord, 120, 0, 0, record, 30);
    // Set after the send on purpose of order: the record carries the length chosen in step 6,
    // which is 1 under frame selector 0, while the host counts FKSeriesLength separate frames from
    // here on.
    if (setupAcquisitionMode == 4 && fkSeparateFrames)
      seriesLength = static_cast<int32_t>(std::min<uint32_t>(state.FKSeriesLength, INT32_MAX));
    if (status != RC_SUCCESS) return status;
  }

  // 16: the shutter of heads without an FPGA.
  if (!fpgaHead) ApplyShutterSettings(state);

  // 17: the delay generator's gate times and the step flag (command 25).
  {
    const TDriverEventRecord &events = DriverEventRecord(static_cast<uint32_t>(cameraIndex));
    // A board counts as present only with a board index of 0 or more and an address above 0. The
    // DravoHead branch below does not ask for it.
    const bool board = events.GPIBBoard.load() >= 0 && events.GPIBAddress.load() > 0;
    const TDDGSettings &ddg = state.DDGSettings;
    uint32_t f = 0;
    // Kinds 0 to 3, unless one equals kNoStep, index the two parameter arrays. Anything else
    // clears the step in the device and leaves the flag at 0.
    auto gateSteps = [&]() {
      const uint32_t s = ddg.GateDelayStep.Kind;
      if (s == kNoStep || s >= 4) {
        dev->SetDDGStep(0, 0, 0);
        f = 0;
      } else {
        dev->SetDDGStep(s, ddg.GateDelayStep.P1[s], ddg.GateDelayStep.P2[s]);
        f = 1;
      }
    };
    auto none = [&]() {
      dev->SetDDGTimes(0, 0, 0, 0);
      dev->SetDDGStep(0, 0, 0);
      f = 0;
    };
    // Each branch writes zeros when its generator is not in use, so gate times from an earlier
    // acquisition do not stay in the device.
    if (productId == 15) {
      if (state.Operation == 5 && board) {
        dev->SetDDGTimes(double(ddg.GateDelay), double(ddg.GateWidth), ddg.IOCEnabled, ddg.OpticalWidthEnabled);
        gateSteps();
      } else {
        none();
      }
    } else if (state.DravoHead == 1) {
      if (state.Operation == 5) {
        dev->SetDDGTimes(state.DDGTimes[1], state.DDGTimes[2], ddg.IOCEnabled, ddg.OpticalWidthEnabled);
        gateSteps();
      } else {
        none();
      }
    } else if (state.Operation == 5 && board) {
      auto ns = [](float t) {
        // Rounds up to whole nanoseconds after taking off 0.1 ns, which absorbs float noise: 10.05
        // ns gives 10, while 10.2 ns gives 11.
        const double v = std::ceil((double(t) - 1e-10) * 1e9);
        return v <= 0.0 ? 0u : v >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
      };
      const uint32_t x1 = ns(state.GateDelay), x2 = ns(state.GateWidth), x3 = ns(state.GateStep);
      // The order is delay, step, width, so x3 comes before x2. A step of zero means the gate does
      // not move, and the flag stays 0.
      dev->SetDDGParameters(x1, x3, x2);
      f = x3 != 0 ? 1 : 0;
    } else {
      dev->SetDDGParameters(0, 0, 0);
      f = 0;
    }
    dev->SetEventTriggerMode(state.TriggerMode);
    dev->SetEventFlag55(state.DataAveragingMode == 6 ? 1 : 0);
    // The same flag goes to the device object and to the head in command 25, so both sides agree
    // on whether the gate steps.
    dev->SetDDGStepEnabled(f);
    MicroReply reply;
    const uint32_t status = SendCommand(MicroCommand{kOpGateStep, f, 0, 0}, reply);
    if (status != RC_SUCCESS) return status;
  }

  // 18: photon counting is permitted in the accumulating and series modes of a photon-counting
  // sensor (or an intensified controller); the object programs the head or the device.
  {
    const bool allowed = (state.PhotonCountingCCD != 0 || state.Operation == 5) && InSet(setupAcquisitionMode, {2, 3, 6});
    // Called with allowed false as well, so the callee also learns when counting is not permitted.
    // A failure is logged and the set-up goes on.
    const uint32_t status = WritePhotonCountingRegisters(*this, state, allowed);
    if (status != RC_SUCCESS && status != 0)
      LOG_WARN("SetupAcquisition - photon counting of camera %d answered %u", cameraIndex, status);
  }

  // 19 and 20: the amplifier, the column-defect correction and the ADC multiplexer.
  uint32_t amplifierStatus = RC_SUCCESS;
  // Product 17 writes its amplifier type first. If that fails, the column correction and
  // multiplexer writes below are skipped, but the set-up itself continues.
  if (productId == 17) {
    uint32_t slot = 0;
    GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
    amplifierStatus = writeAmplifierTypeToFPGA(slot);
    WriteBlock150(state.TopoutValues[slot == 0 ? 0 : 1]);
  }
  if ((productId == 17 || productId == 18 || productId == 26) && amplifierStatus == RC_SUCCESS) {
    uint32_t v = state.HeadU16Flags[0] != 0 ? 1 : 0;
    if (!ColumnCorrect::IsBinningSupported(state)) v = 0;
    columnCorrection.enabled = v;
    // Written with 0 too, which switches off a correction left on by an earlier acquisition. The
    // defect list follows only when the correction is on.
    I2CWrite(kFpga, kRegColumnCorrection, static_cast<uint8_t>(v));
    if (v) ColumnCorrect::WriteDefectCorrectionToFPGA(columnCorrection, state, *this);
    if (productId == 17 || productId == 18) WriteADCMuxSelectToFPGA();
  }

  // 21: the track word list.
  imageWidth = firstRegion.HBin > 0 ? static_cast<uint32_t>(std::max(0, firstRegion.Right - firstRegion.Left + 1) /
                                                            firstRegion.HBin)
                                    : 0;
  // Starts again from the unadjusted geometry of step 1; the extra-line block below repeats the
  // changes for the list.
  int64_t columns = state.DetectorWidth, rows = int64_t{state.DetectorHeight} * k;
  int64_t dummyTop = int64_t{state.DummyPixels[2]} * k, dummyBottom = int64_t{state.DummyPixels[3]} * k;
  int64_t lead = state.DummyPixels[1], trail = state.DummyPixels[0];
  std::vector<TReadoutRegion> scaled;
  const bool fkSingle = setupAcquisitionMode == 4 && !fkSeparateFrames;
  if (fkSingle) {
    TReadoutRegion r = firstRegion;
    // Places all sub-areas in one region and leaves one sub-area height above it. With 256 rows
    // and 4 sub-areas of 50, bottom is 7 and top is 206, so rows 207 to 256 stay outside.
    const int64_t bottom = int64_t{state.DetectorHeight} - (int64_t{fkSubAreaCount} + 1) * fkSubAreaHeight + 1;
    const int64_t top = bottom + int64_t{fkSubAreaCount} * fkSubAreaHeight - 1;
    r.VBin = state.FKMode == 0 ? firstRegion.VBin : 1;
    r.Top = static_cast<int32_t>(std::clamp<int64_t>(top * k, INT32_MIN, INT32_MAX));
    r.VBin = static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.VBin} * k, INT32_MIN, INT32_MAX));
    r.Bottom = static_cast<int32_t>(std::clamp<int64_t>((bottom - 1) * k + 1, INT32_MIN, INT32_MAX));
    scaled.push_back(r);
  } else {
    for (const TReadoutRegion &region : state.ReadoutRegions) {
      // Works on a copy, so the state's regions keep their unscaled rows. Rows are 1-based and
      // inclusive, hence the different formula for the bottom: rows 3 to 4 at factor 2 become 5 to
      // 8, and the binning doubles with them.
      TReadoutRegion r = region;
      r.Top = static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.Top} * k, INT32_MIN, INT32_MAX));
      r.Bottom = static_cast<int32_t>(std::clamp<int64_t>((int64_t{r.Bottom} - 1) * k + 1, INT32_MIN, INT32_MAX));
      r.VBin = static_cast<int32_t>(std::clamp<int64_t>(int64_t{r.VBin} * k, INT32_MIN, INT32_MAX));
      scaled.push_back(r);
    }
  }
  if (extraLineFlag) {
    if (state.ReadMode == 4) {
      AdjustForExtraLine(state, lead, trail);
      if (!scaled.empty()) {
        // Only the first region is stretched to take in the extra line; any further ones keep
        // their rows.
        TReadoutRegion &r0 = scaled[0];
        if (state.FullImageFlag == 0) {
          if (fkSingle) {
            r0.Top += r0.VBin;
            rows = std::max<int64_t>(rows, int64_t{r0.Top} + r0.VBin);
          } else {
            r0.Top = static_cast<int32_t>(std::min<int64_t>(int64_t{state.ImageVEnd} + state.ImageVBin, INT32_MAX));
            if (state.DetectorHeight < static_cast<uint32_t>(std::max(0, r0.Top))) rows = std::max<int64_t>(rows, r0.Top);
          }
        } else {
          // A full image gains one row, or one scaled row of k in the single-region case. The top
          // and the total grow together so that the region stays within the rows.
          r0.Top += fkSingle ? static_cast<int32_t>(k) : 1;
          rows += fkSingle ? k : 1;
        }
      }
    } else {
      lead += state.RegisterSize;
    }
  }
  auto i32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // state.AcquisitionMode is still the converted mode here, because the user's values go back only
  // after the list has been sent.
  const TRowProgram program =
      BuildTrackReadoutList(i32(columns), i32(rows), i32(dummyTop), i32(dummyBottom), i32(lead), i32(trail),
                            scaled.data(), static_cast<uint32_t>(scaled.size()), state.ReadMode, state.AcquisitionMode);
  trackListBuffer = program.words;
  // An empty program sends nothing and returns this code, yet the steps below still run.
  uint32_t result = RC_NO_READOUT_REGIONS;
  if (!trackListBuffer.empty()) {
    result = SendBlock(*this, kOpTrackList, static_cast<uint32_t>(trackListBuffer.size() * 4), state.ReadMode, 0,
                       trackListBuffer.data(), trackListBuffer.size());
  }

  // 22 and 23: the user's values back, then the image information.
  restore.Restore();
  // The rows passed on include the vertical factor and the extra line, unlike DetectorHeight in
  // the state.
  FillImageInfo(state, i32(rows));
  return result;
}

}  // namespace qpcam
