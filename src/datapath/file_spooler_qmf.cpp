// The QMF file spooler: one multi-channel file per F frames, its head written first with the
// frames it will hold and rewritten over itself at the file's end with the frames it holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "datapath/file_spooler.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/pixel_convert_loops.h"
#include "imagefiles/qmf_format.h"

namespace qpcam {

using Lock = std::lock_guard<TCriticalSection>;

namespace {
// The longest single step SeekForward takes; a longer distance is split into several relative
// seeks.
constexpr uint64_t kLongestSeek = 2147483647;
// Frames are converted and written in pieces of 1 MiB: the piece is still cached when the stream
// copies it out, and writes this long let the page cache take the data in large folios.
constexpr uint32_t kPiecePixels = 262144;
}

// A frame whose pixels would take more than 32 bits at 4 bytes each leaves pixels_ at 0, as a stem
// that does not fit leaves stem_ empty. The constructor reports neither; Restart answers false for
// both.
template <class T>
TQmfSpooler<T>::TQmfSpooler(const TAcquisitionImageInfo &info, const char *stem, uint32_t budgetMB)
    : info_(info), budgetMB_(budgetMB) {
  if (!FormatSpoolName(stem_, "%s", stem ? stem : "")) stem_[0] = 0;
  const uint64_t pixels = info_.PixelsPerFrame();
  pixels_ = pixels <= UINT32_MAX / 4 ? static_cast<uint32_t>(pixels) : 0;
}

template <class T>
TQmfSpooler<T>::~TQmfSpooler() {
  // A file still open is completed, not left without its final head and XML block.
  Finish();
}

// Takes no lock and must have succeeded before SaveImage can place a frame: until then stream_ is
// null and frames are refused.
template <class T>
bool TQmfSpooler<T>::Restart() {
  finished_ = 0;
  framesWritten_ = 0;
  stream_.reset();
  head_.reset();
  const uint32_t series = info_.seriesLength > 0 ? static_cast<uint32_t>(info_.seriesLength) : 0;
  framesPerFile_ = QmfFramesPerFile(budgetMB_, pixels_, series);
  // nextFile_ is the index of the first frame that belongs to the following file, so SaveImage
  // rolls over as soon as an index reaches it.
  nextFile_ = framesPerFile_;
  if (stem_[0] == 0 || pixels_ == 0) return false;
  // Every name of the series must fit its field before the first file is made.
  char longest[kSpoolNameSize];
  // With no series length set, the name is tried with the largest number a roll-over could reach,
  // so a long stem fails here and not in mid-series.
  if (!FormatSpoolName(longest, "%s_X%u.qmf", stem_, LastSpoolFileNumber(series, framesPerFile_))) return false;
  if (!FormatSpoolName(fileName_, "%s.qmf", stem_)) return false;
  if (!converted_) {
    // A frame smaller than a piece needs only its own pixels. The buffer survives later restarts
    // because pixels_ is fixed by the constructor.
    converted_.reset(new (std::nothrow) uint32_t[std::min(pixels_, kPiecePixels)]);
    if (!converted_) return false;
  }
  // One head serves every file of the series; FillImageHeader refills it at each opening.
  head_ = std::make_unique<TFernoImage>();
  head_->PixelsWrittenElsewhere = 1;
  return OpenFile(std::min(framesPerFile_, series > 0 ? series : framesPerFile_));
}

// On failure stream_ is left null, and that is what makes SaveImage refuse further frames and
// FinishFile do nothing.
template <class T>
bool TQmfSpooler<T>::OpenFile(uint32_t frames) {
  try {
    stream_ = std::make_unique<TNivraFileMap_fstream>(fileName_);
    FillImageHeader(frames);
    WriteFileHeader();
    // A stream that failed without throwing is caught here, after the head has gone through it.
    if (stream_->good()) return true;
  } catch (const std::exception &) {
  }
  stream_.reset();
  return false;
}

template <class T>
void TQmfSpooler<T>::FillImageHeader(uint32_t frames) {
  TFernoImage &h = *head_;
  const TAcquisitionImageInfo &in = info_;
  h.AcqTime = in.timeOfStart;
  CopyText(h.Filename, fileName_);
  h.Temperature = in.temperature;
  CopyText(h.HeadModel, in.headModel.c_str());
  h.NivraDataType = static_cast<uint8_t>(in.dataType);
  h.Mode = static_cast<uint8_t>(in.acquisitionMode);
  h.TriggerSource = static_cast<uint8_t>(in.triggerMode);
  h.ExposureTime = in.exposureTime;
  h.IntegrationCycleTime = in.accumulationCycleTime;
  h.NoIntegrations = in.numberOfAccumulations;
  h.KineticCycleTime = in.kineticCycleTime;
  h.ReadPattern = static_cast<uint8_t>(in.readMode);
  h.PixelReadOutTime = in.readoutTime;
  h.Operation = in.systemType;
  h.Gain = in.gain;
  h.EMRealGain = in.emRealGain;
  h.VertClockAmp = in.verticalClockAmplitude;
  h.VShiftSpeed = in.verticalShiftSpeed;
  h.OutputAmp = in.outputAmplifier;
  h.PreAmpGain = in.preAmpGain;
  h.Serial = in.serialNumber;
  h.UnstabilizedTemp = in.unstabilisedTemperature;
  h.BaselineClamp = in.baselineClamp;
  h.Prescans = in.prescans;
  h.BaselineOffset = in.baselineOffset;
  h.PackedVersion = in.packedVersion;
  for (int i = 0; i < 4; ++i) h.SWVersion[i] = static_cast<uint32_t>(in.softwareVersion[i]);
  // The text is emptied for each file because FinishFile appends an "Image a to b" sentence to it;
  // otherwise a rolled-over file would carry the ranges of the files before it.
  h.UserTextLength = 0;
  std::memset(h.UserText, 0, sizeof h.UserText);
  h.AppendUserText(in.userText.c_str(), in.userText.size());
  for (int i = 0; i < 4; ++i) h.XCal[i] = in.calibration[i];
  h.SetXType(static_cast<uint8_t>(static_cast<int8_t>(in.calibrationType)));
  h.SetYType(static_cast<uint8_t>(in.dataType));
  h.SetZTypeDefault();
  h.XUnit = static_cast<uint8_t>(in.calibrationUnits);
  h.NumberImages = frames;
  h.ImageWidth = in.imageFormat[2];
  h.ImageHeight = in.imageFormat[1];
  h.FullRect = {in.imageFormat[0], in.imageFormat[1], in.imageFormat[2], in.imageFormat[3]};
  // The shortest of the three lists and the stated number, with a negative number taken as 0, so
  // that the loop below cannot index past any of them.
  const uint32_t regions = static_cast<uint32_t>(
      std::min({in.regions.size(), in.horizontalBinning.size(), in.verticalBinning.size(),
                static_cast<size_t>(std::max(in.numberOfRegions, 0))}));
  h.NumberRegions = regions;
  // At least one element is allocated even for no regions or no frames; the time arrays are sized
  // for the frames planned, which FinishFile's final count does not exceed.
  h.Regions.reset(new TReadoutRegion[std::max<uint32_t>(regions, 1)]);
  h.RegionOffsets.reset(new uint32_t[std::max<uint32_t>(regions, 1)]());
  h.RelativeTimes.reset(new uint32_t[std::max<uint32_t>(frames, 1)]());
  h.TimeStamps.reset(new uint64_t[std::max<uint32_t>(frames, 1)]());
  uint32_t total = 0;
  // Each region starts where the pixels of those before it end. Bounds are inclusive: top 100,
  // bottom 1 and 1,024 columns binned 2 x 2 give 102,400 / 4 = 25,600 pixels, so the next region's
  // offset is 25,600. A region with no area or a binning of 0 adds nothing.
  for (uint32_t i = 0; i < regions; ++i) {
    const TAcquisitionImageInfo::Rectangle &r = in.regions[i];
    h.Regions[i] = {r.left, r.top, r.right, r.bottom, in.verticalBinning[i], in.horizontalBinning[i]};
    h.RegionOffsets[i] = total;
    const int64_t bins = int64_t{in.horizontalBinning[i]} * in.verticalBinning[i];
    const int64_t area = (int64_t{r.top} - r.bottom + 1) * (int64_t{r.right} - r.left + 1);
    if (bins > 0 && area > 0) total += static_cast<uint32_t>(area / bins);
  }
  h.PixelsPerImage = total;
  h.TotalPixels = uint64_t{total} * frames;
  h.AveragingFilterMode = in.averagingFilterMode;
  h.AveragingFactor = in.averagingFactor;
  h.FrameCount = in.frameCount;
  h.DDG = in.ddgInfo;
}

// Writes at the stream's current position: the start of a new file from OpenFile, or position 0
// after FinishFile has sought back. The order of the records fixes the layout.
template <class T>
void TQmfSpooler<T>::WriteFileHeader() {
  std::ostream &s = *stream_;
  WriteQmfFileStart(s);
  s.write("1\n", 2);
  WriteFernoRecord(s, *head_);
  WriteCalibRecord(s, *head_);
  WriteImageRecord(s, *head_);
  head_->HeaderWritten = 1;
  // Taken after the last record, so it is the place where the first frame's pixels begin.
  head_->DataOffset = static_cast<uint32_t>(static_cast<uint64_t>(std::streamoff(s.tellp())));
}

template <class T>
void TQmfSpooler<T>::WriteXmlFooter() {
  WriteQmfXmlFooter(*stream_, head_.get(), kKindSignal);
}

// Leaves the skipped range unwritten. For 5,000,000,000 bytes it makes two steps of 2,147,483,647
// and one of 705,032,706. The result is always 0; a failed seek shows in the stream's state.
template <class T>
int32_t TQmfSpooler<T>::SeekForward(uint64_t bytes) {
  for (uint64_t q = bytes / kLongestSeek; q > 0; --q) stream_->seekp(static_cast<std::streamoff>(kLongestSeek), std::ios::cur);
  stream_->seekp(static_cast<std::streamoff>(bytes % kLongestSeek), std::ios::cur);
  return 0;
}

// Places one frame at its index, first rolling over and skipping as needed. With F = 100, 40
// frames placed and index 250, it skips 60 frames and ends file 1, skips 100 and ends file 2, then
// skips 50 in file 3 before writing.
template <class T>
bool TQmfSpooler<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  Lock lock(lock_);
  const uint32_t series = info_.seriesLength > 0 ? static_cast<uint32_t>(info_.seriesLength) : 0;
  // A frame beyond the series, or one behind the frames already placed, has no place in the files.
  if (finished_ || !stream_ || !data || index < framesWritten_ || (series > 0 && index >= series)) return false;
  const uint64_t frameBytes = uint64_t{pixels_} * 4;
  try {
    // A frame past the files already begun rolls over, file by file, so every file keeps its F
    // frames (missing ones as unwritten space) and its number.
    while (index >= nextFile_) {
      if (framesWritten_ < nextFile_) SeekForward(uint64_t{nextFile_ - framesWritten_} * frameBytes);
      // Must be set before FinishFile, which works out the file's frame count and image range from
      // framesWritten_.
      framesWritten_ = nextFile_;
      FinishFile();
      // Uses nextFile_ before it is advanced below: 100 / 100 + 1 names the second file X2. On
      // failure the previous file is already closed and stream_ is null, so later frames are
      // refused too.
      if (!FormatSpoolName(fileName_, "%s_X%u.qmf", stem_, nextFile_ / framesPerFile_ + 1)) return false;
      const uint32_t remaining = series > nextFile_ ? series - nextFile_ : framesPerFile_;
      const uint32_t frames = std::min(framesPerFile_, remaining);
      if (!OpenFile(frames)) return false;
      // For a shorter last file the limit becomes the series length, which no accepted index
      // reaches.
      nextFile_ = remaining < framesPerFile_ ? series : nextFile_ + framesPerFile_;
    }
    if (index > framesWritten_) SeekForward(uint64_t{index - framesWritten_} * frameBytes);
    const uint32_t n = std::min(pixels, pixels_);
    uint32_t *out = converted_.get();
    for (uint32_t done = 0; done < pixels_ && stream_->good();) {
      const uint32_t piece = std::min(pixels_ - done, kPiecePixels);
      // The test on done keeps n - done from wrapping. A frame of 300,000 pixels given only
      // 280,000 fills the first piece of 262,144; the second holds 17,856 given pixels and 20,000
      // zeros.
      const uint32_t given = done < n ? std::min(piece, n - done) : 0;
      if (given > 0) ConvertRunToFloat(data + done, given, out);
      if (given < piece) std::memset(out + given, 0, size_t{piece - given} * 4);
      stream_->write(reinterpret_cast<const char *>(out), static_cast<std::streamsize>(size_t{piece} * 4));
      done += piece;
    }
    // The frame counts as placed even when its write failed, so the same index is not accepted
    // again.
    framesWritten_ = index + 1;
    return stream_->good();
  } catch (const std::exception &) {
    framesWritten_ = std::max(framesWritten_, index + 1);
    return false;
  }
}

// May be called again, as the destructor does: once stream_ is null FinishFile returns at once.
template <class T>
void TQmfSpooler<T>::Finish() {
  Lock lock(lock_);
  FinishFile();
}

// Completes the current file: closing marks after the frames, then the head again with the true
// count, then the XML block. Used both at a roll-over and at the end.
template <class T>
void TQmfSpooler<T>::FinishFile() {
  if (!stream_) return;
  try {
    stream_->write("0\n0\n0\n0\n", 8);
    stream_->flush();
    uint32_t k = framesWritten_, j = 0;
    // Leaves k as the frames in this file and j as the full files before it. 250 frames with F =
    // 100 give k = 50, j = 2 and images 201 to 250; exactly 200 give k = 100, j = 1 and images 101
    // to 200, since a full file is not counted as a previous one.
    while (k > framesPerFile_) {
      k -= framesPerFile_;
      ++j;
    }
    const uint32_t first = j * framesPerFile_ + 1;
    const uint32_t last = k - 1 + first;
    char text[96];
    const uint8_t mode = head_->Mode;
    if (mode == 0 || mode == 5 || mode == 7)
      std::snprintf(text, sizeof text, "Image %d to %d.", static_cast<int>(first), static_cast<int>(last));
    else
      std::snprintf(text, sizeof text, "Image %d to %d in series of %u.", static_cast<int>(first),
                    static_cast<int>(last), static_cast<unsigned>(info_.seriesLength));
    if (k == 0 || k == static_cast<uint32_t>(info_.seriesLength) || framesWritten_ % k != 0) finished_ = 1;
    // Count and text must be in the head before the rewrite below, which is what puts them into
    // the file.
    head_->NumberImages = k;
    head_->AppendUserText(text, std::strlen(text));
    stream_->seekp(0);
    WriteFileHeader();
    WriteXmlFooter();
    stream_->close();
  } catch (const std::exception &) {
  }
  // Also reached after an exception, so a file that could not be completed is not tried a second
  // time.
  stream_.reset();
}

// The index is not looked at: all frames of the series have the same size.
template <class T>
bool TQmfSpooler<T>::GetImageSize(uint32_t, uint32_t *pixels) {
  if (pixels) *pixels = pixels_;
  return true;
}

// The member bodies live in this file, so a further pixel type needs its own line here to link.
template class TQmfSpooler<uint16_t>;
template class TQmfSpooler<uint32_t>;

}  // namespace qpcam
