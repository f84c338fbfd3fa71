/*
 * Turns an acquisition's image-info record, a name stem and a spool method into a running FITS,
 * QMF or TIFF spooler. StartFileSpooler drops the previous controls, has CreateSpoolerControl pick
 * the class, calls Start and only then asks for the spooler, which does not exist before Start.
 * The QMF and TIFF controls hand the record to their spooler as it is; the FITS control copies it
 * field by field into a writer taken from a pool and splits a long series over several files.
 * WaitUntilDone polls whichever spooler was started.
 */
#include "datapath/spooler_control.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "imagefiles/fits_file.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// The count is checked in 64 bits: a frame of more than UINT32_MAX pixels gives 0 instead of a
// truncated count, and the FITS Start refuses 0 with kSpoolerStartNoName.
uint32_t FramePixels(const TAcquisitionImageInfo &info) {
  const uint64_t p = info.PixelsPerFrame();
  return p <= UINT32_MAX ? static_cast<uint32_t>(p) : 0;
}

// Modes come from CreateSpoolerControl, where 4 is the highest and lands in the default, float.
// bytes must agree with dataType, because the split of the series into files is computed from it.
void FitsType(uint32_t mode, uint32_t &dataType, uint32_t &bytes) {
  switch (mode) {
    case 0: dataType = kFitsTUShort, bytes = 2; break;
    case 1: dataType = kFitsTULong, bytes = 4; break;
    case 2: dataType = kFitsTShort, bytes = 2; break;
    case 3: dataType = kFitsTLong, bytes = 4; break;
    default: dataType = kFitsTFloat, bytes = 4; break;
  }
}

TFitsRect Rect(const TAcquisitionImageInfo::Rectangle &r) { return {r.left, r.top, r.right, r.bottom}; }

// The writer's description of the acquisition, from the image-info record.
void Describe(TFitsFile &w, const TAcquisitionImageInfo &in) {
  w.ImageRect = {in.imageFormat[0], in.imageFormat[1], in.imageFormat[2], in.imageFormat[3]};
  // Region 0 becomes the sub-image whatever the read mode; the loop for mode 2 starts at 1, so
  // three regions give SubImageRect plus tracks 1 and 2.
  if (!in.regions.empty()) w.SubImageRect = Rect(in.regions[0]);
  if (in.readMode == 2)
    for (size_t i = 1; i < in.regions.size(); ++i) w.RandomTracks[static_cast<int32_t>(i)] = Rect(in.regions[i]);
  w.ExposureTime = in.exposureTime;
  w.Temperature = in.temperature;
  w.PixelReadoutTime = in.readoutTime;
  w.SignalDataType = in.dataType;
  w.AcquisitionMode = in.acquisitionMode;
  w.ReadMode = in.readMode;
  for (int i = 0; i < 4; ++i) w.CalibrationCoefficients[i] = in.calibration[i];
  w.XCalibrationType = in.calibrationType;
  w.XCalibrationUnits = in.calibrationUnits;
  // An empty binning list counts as unbinned; of a longer list only the first entry is used.
  w.HorizontalBinning = in.horizontalBinning.empty() ? 1 : in.horizontalBinning[0];
  w.VerticalBinning = in.verticalBinning.empty() ? 1 : in.verticalBinning[0];
  w.TriggerMode = in.triggerMode;
  w.TimeStamp = in.timeOfStart;
  CopyText(w.UserText, in.userText.c_str());
  CopyText(w.HeadModel, in.headModel.c_str());
  w.SystemType = in.systemType;
  w.Gain = in.gain;
  w.VerticalClockAmplitude = in.verticalClockAmplitude;
  w.VerticalShiftSpeed = in.verticalShiftSpeed;
  w.OutputAmplifier = in.outputAmplifier;
  w.PreAmpGain = in.preAmpGain;
  w.SerialNumber = in.serialNumber;
  w.UnstabilisedTemperature = in.unstabilisedTemperature;
  w.BaselineClamp = in.baselineClamp;
  w.Prescans = in.prescans;
  w.NumberTracks = in.numberOfRegions;
  for (int i = 0; i < 4; ++i) w.SoftwareVersion[i] = in.softwareVersion[i];
  w.EMRealGain = in.emRealGain;
  w.FlipX = in.flipX;
  w.FlipY = in.flipY;
  w.DetectionWavelength = in.detectionWavelength;
  w.Sensitivity = in.sensitivity;
  w.CountConvertMode = in.countConvertMode;
  w.CountConvert = in.countConvert;
  w.Threshold = in.noiseFilterThreshold;
  w.SpuriousNoiseFilterMode = in.noiseFilterMode;
  w.PhotonCountingEnabled = in.photonCountingEnabled;
  for (int i = 0; i < 4; ++i) w.PhotonCountingThresholds[i] = in.photonCountingThresholds[i];
  w.NumberPhotonCountingThresholds = in.numberOfPhotonCountingThresholds;
  w.AveragingFilterMode = in.averagingFilterMode;
  w.AveragingFactor = in.averagingFactor;
  w.FrameCount = in.frameCount;
  w.GateRecord = in.ddgInfo;
  w.ElectronicShutteringMode = -1;
  w.PortReadoutMode = -1;
  w.ReadoutDirection = -1;
  // Modes 3 and 6 replace this below; mode 4 keeps it and puts the record's series length in
  // FastKineticsSeriesLength instead.
  w.SeriesLength = 1;
  switch (in.acquisitionMode) {
    case 2:
      // Cycle times are copied for trigger mode 0 only; otherwise the writer keeps the values it
      // came with.
      if (in.triggerMode == 0) w.AccumulateCycleTime = in.accumulationCycleTime;
      w.NumberAccumulations = in.numberOfAccumulations;
      break;
    case 3:
    case 6:
      if (in.triggerMode == 0) {
        w.AccumulateCycleTime = in.accumulationCycleTime;
        w.KineticCycleTime = in.kineticCycleTime;
      }
      w.NumberAccumulations = in.numberOfAccumulations;
      w.SeriesLength = in.seriesLength;
      break;
    case 4:
      w.FastKineticsHeight = in.fastKineticsHeight;
      w.FastKineticsSeriesLength = in.seriesLength;
      break;
    default: break;
  }
}

}  // namespace

// Polls every 5 ms on the steady clock, so a change of the system time does not stretch the wait.
// The count is read before the deadline is tested: a timeout of 0 still answers the current count.
// Without a spooler the answer is 0 at once.
template <class T>
uint32_t TSpoolerControl<T>::WaitUntilDone(uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    TLegacySpooler<T> *s = GetSpooler();
    const uint32_t n = s ? s->GetNumberImages() : 0;
    if (!s || n == SeriesLength() || std::chrono::steady_clock::now() >= end) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A null stem is stored as an empty one, which Start then refuses.
template <class T>
TQmfSpoolerControl<T>::TQmfSpoolerControl(const char *stem, uint32_t pixels, uint32_t budgetMB,
                                          const TAcquisitionImageInfo &info)
    : TOwningSpoolerControl<T, TQmfSpooler<T>>(info), pixels_(pixels), budgetMB_(budgetMB) {
  FormatSpoolName(stem_, "%s", stem ? stem : "");
}

template <class T>
uint32_t TQmfSpoolerControl<T>::Start() {
  if (stem_[0] == 0) return kSpoolerStartNoName;
  // Made once and kept, even when Restart fails: a later Start restarts the same spooler instead
  // of building another.
  if (!spooler_) spooler_ = std::make_unique<TQmfSpooler<T>>(info_, stem_, budgetMB_);
  return spooler_->Restart() ? 0 : kSpoolerStartNoFile;
}

template <class T>
TTiffSpoolerControl<T>::TTiffSpoolerControl(const char *stem, uint32_t pixels, const TAcquisitionImageInfo &info,
                                            bool multiPage, uint32_t budgetMB)
    : TOwningSpoolerControl<T, TTiffSpooler<T>>(info), pixels_(pixels), multiPage_(multiPage ? 1 : 0), budgetMB_(budgetMB) {
  FormatSpoolName(stem_, "%s", stem ? stem : "");
}

template <class T>
uint32_t TTiffSpoolerControl<T>::Start() {
  if (stem_[0] == 0) return kSpoolerStartNoName;
  if (!spooler_) spooler_ = std::make_unique<TTiffSpooler<T>>(info_, stem_, budgetMB_, multiPage_ != 0);
  return spooler_->Restart() ? 0 : kSpoolerStartNoFile;
}

// The base class has already copied info when the body runs, so releasing it here leaves info_
// intact. nameFits_ records whether a non-empty stem and its ".fits" ending fit the field; Start
// reports the failure, as a constructor has no answer to give.
template <class T>
TFitsSpoolerControl<T>::TFitsSpoolerControl(const char *stem, uint32_t mode, uint32_t pixels,
                                            TAcquisitionImageInfo &info)
    : TOwningSpoolerControl<T, TFitsSpooler<T>>(info), mode_(mode), pixels_(pixels) {
  nameFits_ = stem && stem[0] && FormatSpoolName(fileName_, "%s.fits", stem);
  info.Release();
}

template <class T>
uint32_t TFitsSpoolerControl<T>::Start() {
  // Unlike the QMF and TIFF controls, a second Start leaves a running spooler alone.
  if (spooler_) return 0;
  uint32_t bytes = 4;
  FitsType(mode_, dataType_, bytes);
  const uint32_t pixels = FramePixels(info_);
  const uint32_t series = static_cast<uint32_t>(std::max(info_.seriesLength, 0));
  // Every name of the series must fit before a writer is taken.
  const size_t stemLength = nameFits_ ? std::strlen(fileName_) - 5 : 0;
  const uint32_t framesPerFile = FitsFramesPerFile(pixels, bytes, static_cast<uint32_t>(info_.regions.size()));
  char longest[kSpoolNameSize];
  // Tries the name with the highest file number, the longest of the series: "run.fits" has a stem
  // of 8 - 5 = 3 characters, and last number 12 gives "run_X12.fits". A frame without a usable
  // pixel count gets the same answer.
  if (!nameFits_ || pixels == 0 ||
      !FormatSpoolName(longest, "%.*s_X%u.fits", static_cast<int>(stemLength), fileName_,
                       LastSpoolFileNumber(series, framesPerFile)))
    return kSpoolerStartNoName;
  TFitsFile *writer = AllocateFitsFile();
  if (!writer) return kSpoolerStartNoWriter;
  Describe(*writer, info_);
  // Computed again from the tracks now on the writer, since the earlier figure counted all
  // regions: in read mode 2, three regions add only two tracks.
  const uint32_t f = FitsFramesPerFile(pixels, bytes, static_cast<uint32_t>(writer->RandomTracks.size()));
  // A series longer than one file is described by the frames one file holds: 1000 frames at 400
  // per file give 400.
  if (f < series) writer->SeriesLength = static_cast<int32_t>(f);
  auto spooler = std::make_unique<TFitsSpooler<T>>(writer, pixels, fileName_, mode_, f, static_cast<int>(dataType_));
  if (!spooler->Open()) return kSpoolerStartNoFile;  // the spooler gives the writer back
  // Set only after Open succeeded, so after a failed start GetSpooler stays null and another Start
  // goes through every step again.
  spooler_ = std::move(spooler);
  return 0;
}

// Method 8 is left out. Keep this in step with CreateSpoolerControl: a method accepted here but
// not made there is answered with RC_SPOOL_SETUP_ERROR instead of RC_FILE_OR_SETUP_ERROR.
bool IsFileSpoolMethod(uint32_t method) { return method == 5 || method == 6 || method == 7 || (method >= 9 && method <= 12); }

template <class T>
std::unique_ptr<TSpoolerControl<T>> CreateSpoolerControl(uint32_t method, const char *stem, uint32_t pixels,
                                                         const TAcquisitionImageInfo &info, uint32_t budgetMB) {
  if (method == 6) return std::make_unique<TQmfSpoolerControl<T>>(stem, pixels, budgetMB ? budgetMB : kQmfDefaultBudgetMB, info);
  if (method == 7)
    return std::make_unique<TTiffSpoolerControl<T>>(stem, pixels, info, true, budgetMB ? budgetMB : kTiffDefaultBudgetMB);
  if (method == 5 || (method >= 9 && method <= 12)) {
    // The FITS control empties the record it is given, so it gets a copy and the caller's const
    // record stays whole.
    TAcquisitionImageInfo copy(info);
    // Method 5 maps to mode 0; 9 to 12 map to 1 to 4 by subtracting 8.
    return std::make_unique<TFitsSpoolerControl<T>>(stem, method == 5 ? 0 : method - 8, pixels, copy);
  }
  return nullptr;
}

template <class T>
uint32_t StartFileSpooler(TFileSpoolControls &controls, uint32_t method, const char *stem, uint32_t pixels,
                          const TAcquisitionImageInfo &info, const char *detectorIni, TLegacySpooler<T> **spooler) {
  if (spooler) *spooler = nullptr;
  // Runs before the method is checked, so even a refused method ends the previous spooler; a chain
  // still pointing at that spooler must be finished with by then.
  controls.Clear();
  if (!IsFileSpoolMethod(method)) return RC_FILE_OR_SETUP_ERROR;
  // A null ini path, a missing key and a negative number all end as 0, which selects the format's
  // default budget.
  const int budget = detectorIni ? platform::GetPrivateProfileIntA("System", "MaxFileSizeMB", 0, detectorIni) : 0;
  auto control = CreateSpoolerControl<T>(method, stem, pixels, info, budget > 0 ? static_cast<uint32_t>(budget) : 0);
  if (!control || control->Start() != 0) return RC_SPOOL_SETUP_ERROR;
  // The pointer stays valid after the moves below, which transfer the control without moving the
  // spooler it owns.
  if (spooler) *spooler = control->GetSpooler();
  // Must be resolved at compile time: each control pointer converts only to the member of its own
  // pixel type.
  if constexpr (sizeof(T) == 4)
    controls.wide = std::move(control);
  else
    controls.narrow = std::move(control);
  return RC_SUCCESS;
}

// The template bodies live in this source file, so other sources can link only to the 16- and
// 32-bit forms listed from here on; another pixel type needs its own lines.
template uint32_t StartFileSpooler<uint16_t>(TFileSpoolControls &, uint32_t, const char *, uint32_t,
                                             const TAcquisitionImageInfo &, const char *, TLegacySpooler<uint16_t> **);
template uint32_t StartFileSpooler<uint32_t>(TFileSpoolControls &, uint32_t, const char *, uint32_t,
                                             const TAcquisitionImageInfo &, const char *, TLegacySpooler<uint32_t> **);

template class TSpoolerControl<uint16_t>;
template class TSpoolerControl<uint32_t>;
template class TQmfSpoolerControl<uint16_t>;
template class TQmfSpoolerControl<uint32_t>;
template class TTiffSpoolerControl<uint16_t>;
template class TTiffSpoolerControl<uint32_t>;
template class TFitsSpoolerControl<uint16_t>;
template class TFitsSpoolerControl<uint32_t>;
template std::unique_ptr<TSpoolerControl<uint16_t>> CreateSpoolerControl<uint16_t>(uint32_t, const char *, uint32_t,
                                                                                   const TAcquisitionImageInfo &, uint32_t);
template std::unique_ptr<TSpoolerControl<uint32_t>> CreateSpoolerControl<uint32_t>(uint32_t, const char *, uint32_t,
                                                                                   const TAcquisitionImageInfo &, uint32_t);

}  // namespace qpcam
