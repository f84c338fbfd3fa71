// Micro: the image information and the data-path settings of the acquisition just set up.
#include <algorithm>
#include <ctime>

#include "controller/live_processing_setup.h"
#include "controller/micro.h"
#include "core/camera_identity.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/log.h"
#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/camera_data_stores.h"
#include "datapath/count_convert.h"
#include "datapath/photon_counting.h"
#include "head/pre_amp_gain_pairs.h"
#include "patterns/acquisition_timings.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Copies the prepared acquisition's state into imageInfo, then works out the data path's settings
// from the same state. The store's current settings are read first, passed through the
// noise-filter and count-conversion steps, completed field by field and handed back in one call.
// The order matters: the conversion's outcome decides the bytes per pixel, and these decide the
// buffer size. Head registers are written along the way, so a call changes hardware as well as
// memory.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kRegBitDepth = 241;
// 31457280 bytes (30 MiB), the floor for the spool buffer however small the image is.
constexpr uint64_t kMinimumBufferBytes = 0x1E00000;
// Marks whichever of the two temperature fields does not hold the current reading.
constexpr float kNoTemperature = -999.0f;
constexpr size_t kAmplifierFlipByte = 8;

bool In(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

// Takes firstRegion, pixelsPerImage, the set-up modes and the fast-kinetics members as they stand,
// so they must already describe this acquisition. trackHeight counts only outside fast kinetics.
void Micro::FillImageInfo(TCameraState &state, int32_t trackHeight) {
  TAcquisitionImageInfo &info = imageInfo;
  const uint32_t productId = GetProductID();
  // Kept within 1 to INT32_MAX: a factor of 0 would divide by zero below, and a larger one would
  // turn negative in the cast.
  const int32_t k = std::max<int32_t>(1, static_cast<int32_t>(std::min<uint32_t>(state.SlowVerticalSpeedFactor, INT32_MAX)));
  const bool fastKinetics = setupAcquisitionMode == 4;

  // A trackHeight of 256 with a factor of 4 gives a height of 64; the fast-kinetics sub-area
  // height is taken undivided.
  info.imageFormat = {1, fastKinetics ? fkSubAreaHeight : trackHeight / k, static_cast<int32_t>(state.DetectorWidth), 1};
  const uint32_t regionCount = state.ReadoutRegions.size();
  // imageInfo outlives the acquisition, so the lists are emptied before they are refilled. They
  // stay parallel: entry i of each belongs to read-out region i.
  info.regions.clear();
  info.horizontalBinning.clear();
  info.verticalBinning.clear();
  for (const TReadoutRegion &r : state.ReadoutRegions) {
    info.regions.push_back({r.Left, r.Top, r.Right, r.Bottom});
    info.horizontalBinning.push_back(r.HBin);
    info.verticalBinning.push_back(r.VBin);
  }
  info.numberOfRegions = static_cast<int32_t>(regionCount);
  info.exposureTime = exposureTime;
  if (spoolEnabled) {
    float celsius = 0.0f;
    const uint32_t status = GetTemperature(celsius);
    // Just one field receives the reading: a stabilised -70 gives temperature -70 and
    // unstabilisedTemperature -999, and any status other than these two gives the reverse.
    const bool steady = status == RC_SUCCESS || status == RC_TEMP_STABILIZED;
    info.temperature = steady ? celsius : kNoTemperature;
    info.unstabilisedTemperature = steady ? kNoTemperature : celsius;
  }
  info.readoutTime = state.HSSpeed;
  info.dataType = 1;
  info.acquisitionMode = state.AcquisitionMode;
  // In fast kinetics a negative fkFrameSelector selects the state's own FKMode; zero or above
  // reports read mode 4.
  info.readMode = fastKinetics ? (fkFrameSelector < 0 ? static_cast<int32_t>(state.FKMode) : 4)
                               : static_cast<int32_t>(setupReadMode);
  info.calibration = {0.0f, 1.0f, 0.0f, 0.0f};
  info.calibrationType = 1;
  info.calibrationUnits = 0;
  info.triggerMode = state.TriggerMode;
  info.timeOfStart = static_cast<int64_t>(std::time(nullptr));
  info.userText.clear();
  info.seriesLength = fastKinetics ? fkSubAreaCount : seriesLength;
  info.fastKineticsHeight = fkSubAreaHeight;
  info.headModel = state.HeadModel ? state.HeadModel.get() : "";
  info.accumulationCycleTime = acquisitionTimings ? acquisitionTimings->AccumulateCycle : 0.0f;
  info.kineticCycleTime = acquisitionTimings ? acquisitionTimings->KineticCycle : 0.0f;
  info.numberOfAccumulations = static_cast<int32_t>(std::min<uint32_t>(state.NumberAccumulations, INT32_MAX));
  info.systemType = static_cast<int32_t>(state.Operation);
  info.verticalClockAmplitude = static_cast<int32_t>(state.VSAmplitude);
  info.verticalShiftSpeed = state.VSSpeed;
  info.outputAmplifier = static_cast<int32_t>(state.OutputAmplifier);
  // What the field means depends on the product: an index stored as a number for the first group,
  // a factor looked up from the gain pairs for the second when they exist, and otherwise an entry
  // of the state's gain table.
  if (In(productId, {17, 18, 22, 26})) {
    info.preAmpGain = static_cast<float>(state.PreAmpGainOffsetIndex);
  } else if (In(productId, {13, 14, 21}) && preAmpGainPairs()) {
    info.preAmpGain = preAmpGainPairs()->GetPreAmpGainFactor(static_cast<int32_t>(state.PreAmpGainSetting));
  } else {
    // An index past the table's end reads the last entry instead of memory beyond it.
    info.preAmpGain = state.PreAmpGains[std::min<uint32_t>(state.PreAmpGainIndex, std::size(state.PreAmpGains) - 1)];
  }
  info.serialNumber = headSerialNumber;
  info.text1.clear();
  info.baselineClamp = static_cast<int32_t>(state.BaselineClamp);
  info.prescans = state.NumberPrescans;
  info.flipX = readoutFlips[0] ? 1 : 0;
  info.flipY = readoutFlips[1] ? 1 : 0;
  // Cleared for every product, so settings from an earlier fill cannot remain when the product is
  // not 15.
  info.ddgInfo.Clear();
  if (productId == 15) info.ddgInfo.Fill(state.DDGSettings);
  info.gain = (state.EMGainOn || state.Operation == 5) ? static_cast<int32_t>(state.EMCCDGain) : 0;
  info.emRealGain = state.EMGainMode == 2 || state.EMGainMode == 3 ? 1 : 0;
  info.baselineOffset = state.BaselineOffset;
  info.packedVersion = state.ProductVersionPacked;
  // The version numbers are fetched once and kept in softwareVersion for later acquisitions.
  if (!softwareVersionRead) {
    uint32_t v[4] = {};
    identity::GetProductVersionNumbers(v[0], v[1], v[2], v[3]);
    for (int i = 0; i < 4; ++i) softwareVersion[i] = static_cast<int32_t>(v[i]);
    softwareVersionRead = 1;
  }
  info.softwareVersion = {softwareVersion[0], softwareVersion[1], softwareVersion[2], softwareVersion[3]};
  // Photon counting as the set-up's processing step left it.
  info.photonCountingEnabled = 0;
  // The defaults describe photon counting as off, which is what remains when the state has no
  // counting object.
  info.numberOfPhotonCountingThresholds = 0;
  info.photonCountingThresholds = {};
  if (const TPhotonCounting *counting = state.PhotonCounting.get()) {
    info.photonCountingEnabled = counting->on;
    info.numberOfPhotonCountingThresholds = static_cast<int32_t>(std::min<uint32_t>(counting->divisions, INT32_MAX));
    // Entries 0 to divisions bound the divisions.
    const uint32_t count = std::min<uint32_t>(counting->divisions, 3) + 1;
    // With 2 divisions, entries 0 to 2 are copied and the rest are zeroed. The cap of 3 divisions
    // limits the reading to four thresholds, while the reported number of divisions stays
    // uncapped.
    for (uint32_t i = 0; i < info.photonCountingThresholds.size(); ++i)
      info.photonCountingThresholds[i] = i < count ? static_cast<float>(counting->thresholds[i]) : 0.0f;
  }

  // The data path: rows and width of the read-out, the bytes per pixel, the settings.
  const int32_t width = firstRegion.HBin > 0 ? std::max(0, firstRegion.Right - firstRegion.Left + 1) / firstRegion.HBin : 0;
  // Summed over all regions in 64 bits and narrowed only by the clamps below. Rows 1 to 256 binned
  // by 4 add 64; a region with a vertical bin of 0 adds nothing.
  int64_t rows = 0;
  for (const TReadoutRegion &r : state.ReadoutRegions)
    if (r.VBin > 0) rows += std::max(0, r.Top - r.Bottom + 1) / r.VBin;
  if (In(productId, {17, 18, 21, 22, 26})) {
    // The FPGA is given the height of the whole series here: 64 rows with a series length of 10
    // make 640. settings.imageHeight below stays at the 64 rows.
    const int64_t m = fastKinetics && fkFrameSelector < 0 ? state.FKSeriesLength : 1;
    const uint32_t height = static_cast<uint32_t>(std::clamp<int64_t>(rows * m, 0, UINT32_MAX));
    writeImageSizeToFPGA(static_cast<uint32_t>(width), height);
  }
  TAcquisitionMemoryStoreManager *manager = storeManager() ? storeManager()->GetManager() : nullptr;
  TAcquisitionMemoryStoreSettings settings;
  // Starting from the manager's present values preserves the settings that nothing below assigns;
  // without a manager the defaults apply.
  if (manager) {
    TAcquisitionMemoryStoreSettingsExchange current{};
    manager->GetSettings(&current);
    settings = FromExchange(current);
  }
  // Added as signed 64-bit values, so a base of 1000 and an offset of -100 give 900. The result
  // becomes the data path's countOffset.
  const uint32_t baseline = state.BaselineClamp == 0
                                ? static_cast<uint32_t>(static_cast<int64_t>(state.BaselineOffsetBase) + state.BaselineOffset)
                                : state.BaselineLevel;

  const int32_t e = state.HSSpeedIndex;
  // A speed index outside 0 to 63 falls back to channel 0, and a channel without a record gives a
  // depth of 0, which can never ask for wide pixels below.
  const int32_t c = e >= 0 && e < 64 ? state.HSSpeedChannel[e] : 0;
  const int32_t depth = c >= 0 && c < static_cast<int32_t>(kNumberADChannelRecords) ? state.ADChannels[c].BitDepth : 0;

  // The processing the head does not take is handed to the data path's settings.
  WriteNoiseFilterRegisters(*this, state, settings);
  TCountConvertInputs inputs;
  inputs.speed = e >= 0 ? static_cast<uint32_t>(e) : 0;
  // A negative gain index becomes 0 before the cast, which would otherwise turn it into a huge
  // unsigned index.
  inputs.gainIndex = static_cast<uint32_t>(std::max(0, GetSpeedTableGainIndex(state, c)));
  inputs.amplifier = state.OutputAmplifier;
  if (state.EMGainOn && IsEMGainInUse(state))
    inputs.gain = static_cast<int32_t>(std::min<uint32_t>(state.EMCCDGain, INT32_MAX));
  const TCountConvertOutcome conversion = WriteCountConvertRegisters(*this, state, inputs, settings);
  const TCountConvert *converter = state.CountConverter.get();
  info.sensitivity = conversion.sensitivity;
  info.detectionWavelength = converter ? converter->wavelength : 0.0f;
  info.countConvertMode = converter ? static_cast<int32_t>(converter->mode) : 0;
  info.countConvert = converter ? static_cast<int32_t>(converter->available) : 0;

  uint32_t bytesPerPixel = 2;
  if (converter && conversion.status == RC_SUCCESS) {
    // The head converts: its results can outgrow 16 bits on the FPGA versions that send them wide.
    const uint32_t v = GetFPGAVersion();
    // Matters only for FPGA version 5, which must also have a revision above 14; versions from 6
    // on qualify without it.
    const bool fromRegister = fpgaGateControl == 0 || GetProductID() == 9;
    if (v >= 6 || (v == 5 && fromRegister && fpgaRevision > 14)) {
      // A gain of zero or less counts as 1, which keeps the division below defined.
      const double g = conversion.gain > 0 ? conversion.gain : 1;
      // Above 1, a converted value exceeds the raw count. Sensitivity 12 at gain 4 gives 3, so
      // mode 1 needs 4 bytes; at gain 20 it gives 0.6 and 2 bytes are enough. Mode 2 also divides
      // by qe: 0.6 over 0.5 is 1.2, which needs 4 bytes again.
      const double perGain = static_cast<double>(conversion.sensitivity) / g;
      if (converter->mode == 1 && perGain > 1.0) bytesPerPixel = 4;
      if (converter->mode == 2 && conversion.qe > 0.0f && perGain / static_cast<double>(conversion.qe) > 1.0)
        bytesPerPixel = 4;
    }
  }
  // Both the channel's depth and the selected bits per pixel must exceed 16; a deep channel read
  // at 16 bits keeps 2 bytes.
  if (depth > 16 && state.BitsPerPixel > 16) bytesPerPixel = 4;
  if (device()) device()->SetValue62(bytesPerPixel);
  // Written on each call, so a depth other than 18 or 20 puts the register back to 0 after an
  // earlier deep set-up.
  I2CWrite(kFpga, kRegBitDepth, state.BitsPerPixel == 18 ? 1 : state.BitsPerPixel == 20 ? 2 : 0);

  const uint64_t pixels = uint64_t{pixelsPerImage} + (extraLineFlag && state.ReadMode == 4 ? imageWidth : 0);
  // A 1024 x 1024 image at 2 bytes needs 2 MiB and gets the 30 MiB floor; 4096 x 4096 at 4 bytes
  // needs 64 MiB and gets just that.
  const uint64_t bufferBytes = std::max(kMinimumBufferBytes, pixels * bytesPerPixel);
  // The state's field has 32 bits, so it is capped; settings.maxFileBytes below takes the full
  // value.
  state.SpoolBufferBytes = static_cast<uint32_t>(std::min<uint64_t>(bufferBytes, UINT32_MAX));
  uint32_t bufferMB = 0;
  if (device()) device()->GetBufferSizeMB(&bufferMB);
  settings.compress = state.SpoolMethodIs8 != 0 ? 1 : 0;
  settings.multiFile = state.SpoolMethodAbove2 != 0 ? 1 : 0;
  settings.maxFileBytes = bufferBytes;
  settings.filesPerDirectory = state.SpoolCount;
  settings.bufferMB = bufferMB;
  settings.spoolFormat = 0;
  settings.imageHeight = static_cast<uint32_t>(std::clamp<int64_t>(rows, 0, UINT32_MAX));
  settings.imageWidth = static_cast<uint32_t>(width);
  settings.readMode = static_cast<uint16_t>(state.ReadMode);
  settings.averagingMode = state.DataAveragingMode;
  settings.averagingFrameCount = state.AveragingFrameCount;
  settings.averagingFactor = state.AveragingFactor;
  settings.countOffset = baseline;
  // The data path divides out the gain the conversion was given: the EM gain only while the EM
  // register is in use, and never less than 1, since a divisor of 0 converts nothing (a head
  // without an EM register in use has an EM gain of 0).
  settings.gainDivisor = static_cast<uint32_t>(std::max(1, conversion.gain));
  settings.accumulations = state.NumberAccumulations;
  // Nothing set above reaches the store before this call, so a new setting must be assigned ahead
  // of it.
  if (storeManager()) storeManager()->ApplyAcquisitionStoreSettings(settings);

  info.averagingFilterMode = static_cast<int32_t>(state.DataAveragingMode);
  info.averagingFactor = static_cast<int32_t>(state.AveragingFactor);
  info.frameCount = static_cast<int32_t>(state.AveragingFrameCount);

  // Which way the frame's columns run against the sensor's, for the dud-column correction.
  dudColumnsMirrored = 0;
  // A negative cameraIndex becomes a large unsigned number, fails the bound check and leaves the
  // type null.
  const uint32_t index = static_cast<uint32_t>(cameraIndex);
  const TCameraTypeRecord *type = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
  // Without a record the code is 0, which reaches the last branch below and mirrors only for
  // output amplifier 1.
  const uint32_t code = type ? type->CameraTypeCode : 0;
  // These types mirror only when the flip byte is set and amplifier 0 is in use. Codes 1 and 14
  // match neither branch and stay unmirrored.
  if (In(code, {5, 12, 13, 21, 22})) {
    if (state.FlipRotateBytes[kAmplifierFlipByte]) dudColumnsMirrored = state.OutputAmplifier == 0 ? 1 : 0;
  } else if (!In(code, {1, 14})) {
    // Code 18 mirrors with either amplifier, the remaining types only with amplifier 1.
    dudColumnsMirrored = state.OutputAmplifier == 1 || code == 18 ? 1 : 0;
  }
}

}  // namespace qpcam
