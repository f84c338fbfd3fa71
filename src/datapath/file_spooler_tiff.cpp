// The multi-page TIFF file spooler: tracks stacked into one page per frame, F pages per file,
// blank pages for missing frames.
#include <algorithm>
#include <cstring>
#include <exception>

#include "datapath/file_spooler.h"
#include "imagefiles/tiff_stream.h"

namespace qpcam {

using Lock = std::lock_guard<TCriticalSection>;

namespace {

TTiffStreamInfo StreamInfo(const TAcquisitionImageInfo &in) {
  TTiffStreamInfo out;
  out.AcquisitionMode = in.acquisitionMode;
  out.TriggerMode = in.triggerMode;
  out.ExposureTime = in.exposureTime;
  out.AccumulationCycleTime = in.accumulationCycleTime;
  out.KineticCycleTime = in.kineticCycleTime;
  out.ReadoutTime = in.readoutTime;
  out.VerticalShiftSpeed = in.verticalShiftSpeed;
  return out;
}

}  // namespace

// Works out the page: its width spans the outermost columns of all tracks over the first track's
// binning, its height is the sum of the binned rows. Columns 1 to 1,024 binned by 2 give 512;
// tracks of 20 rows binned by 20 and 10 rows binned by 5 give 1 + 2 = 3 rows. Settings that give
// no page leave 0 x 0, which Restart refuses.
template <class T>
TTiffSpooler<T>::TTiffSpooler(const TAcquisitionImageInfo &info, const char *stem, uint32_t budgetMB, bool multiPage)
    : info_(info), multiPage_(multiPage ? 1 : 0), budgetMB_(budgetMB) {
  if (!FormatSpoolName(stem_, "%s", stem ? stem : "")) stem_[0] = 0;
  const size_t n = std::min({info_.regions.size(), info_.horizontalBinning.size(), info_.verticalBinning.size(),
                             static_cast<size_t>(std::max(info_.numberOfRegions, 0))});
  if (n == 0 || info_.horizontalBinning[0] <= 0) return;
  int64_t left = info_.regions[0].left, right = info_.regions[0].right, rows = 0;
  for (size_t i = 0; i < n; ++i) {
    left = std::min<int64_t>(left, info_.regions[i].left);
    right = std::max<int64_t>(right, info_.regions[i].right);
    if (info_.verticalBinning[i] > 0)
      rows += std::max<int64_t>(0, int64_t{info_.regions[i].top} - info_.regions[i].bottom + 1) / info_.verticalBinning[i];
  }
  const int64_t w = std::max<int64_t>(0, right - left + 1) / info_.horizontalBinning[0];
  // A page of more than 2^31 bytes could not go into a file of 32-bit offsets at all.
  if (w > 0 && rows > 0 && w * rows <= (int64_t{1} << 30)) {
    // The limit of 2^30 pixels also keeps width_ * height_ within 32 bits for GetImageSize.
    width_ = static_cast<uint32_t>(w);
    height_ = static_cast<uint32_t>(rows);
  }
}

template <class T>
TTiffSpooler<T>::~TTiffSpooler() {
  if (stream_) stream_->Close();
}

// Closes the file before and opens the next on the same stream object. When it fails, fileOpen_
// stays false and WritePage answers false for the pages of that file.
template <class T>
bool TTiffSpooler<T>::OpenFile(uint32_t number) {
  char name[kSpoolNameSize];
  bool named;
  if (!multiPage_)
    named = FormatSpoolName(name, "%s_%09u.tif", stem_, number);
  else if (number <= 1)
    named = FormatSpoolName(name, "%s.tif", stem_);
  else
    named = FormatSpoolName(name, "%s_X%u.tif", stem_, number);
  if (stream_->is_open()) stream_->Close();
  fileOpen_ = named && stream_->Open(name);
  return fileOpen_;
}

// Must succeed before the first frame; it takes no lock. The first file is opened here, so an
// unusable path shows before the acquisition delivers anything.
template <class T>
bool TTiffSpooler<T>::Restart() {
  if (stream_) stream_->Close();
  stream_.reset();
  finished_ = 0;
  framesWritten_ = 0;
  fileOpen_ = false;
  if (stem_[0] == 0 || width_ == 0 || height_ == 0) return false;
  const size_t pagePixels = size_t{width_} * height_;
  if (!page_) {
    page_.reset(new (std::nothrow) T[pagePixels]);
    if (!page_) return false;
  }
  try {
    stream_ = std::make_unique<TTiffStream>(StreamInfo(info_), width_, height_);
  } catch (const std::exception &) {
    return false;
  }
  char longest[kSpoolNameSize];
  if (multiPage_) {
    framesPerFile_ = TiffFramesPerFile(budgetMB_, width_, height_);
    const uint32_t series = info_.seriesLength > 0 ? static_cast<uint32_t>(info_.seriesLength) : 0;
    if (!FormatSpoolName(longest, "%s_X%u.tif", stem_, LastSpoolFileNumber(series, framesPerFile_))) return false;
    fileNumber_ = 1;
    return OpenFile(1);
  }
  framesPerFile_ = 1;
  // The largest index has ten digits, one more than the padding of nine, so it gives the longest
  // name.
  if (!FormatSpoolName(longest, "%s_%09u.tif", stem_, UINT32_MAX)) return false;
  // With one page per file the file number is the frame index itself, starting at 0, so frame 0
  // goes into the file opened here without reopening it.
  fileNumber_ = 0;
  return OpenFile(0);
}

// Writes the page of one index, rolling over first if it belongs to another file. Null data writes
// a blank page.
template <class T>
bool TTiffSpooler<T>::WritePage(uint32_t index, const T *data, uint32_t pixels) {
  // The next file opens when its first page arrives: a series that fills its last file exactly
  // leaves no empty file behind.
  const uint32_t number = multiPage_ ? index / framesPerFile_ + 1 : index;
  if (number != fileNumber_) {
    // Recorded whether or not the opening works, so a file that cannot be opened is tried once and
    // not again for each of its pages.
    fileNumber_ = number;
    OpenFile(number);
  }
  framesWritten_ = index + 1;
  if (!fileOpen_) return false;
  const size_t pagePixels = size_t{width_} * height_;
  // A short frame is padded with zeros in page_, because the stream is handed a pointer without a
  // length and reads a whole page.
  if (data && pixels < pagePixels) {
    std::memcpy(page_.get(), data, size_t{pixels} * sizeof(T));
    std::memset(page_.get() + pixels, 0, (pagePixels - pixels) * sizeof(T));
    data = page_.get();
  }
  try {
    if constexpr (sizeof(T) == 2) {
      stream_->WriteFrame16(data);
    } else if (!data) {
      stream_->WriteFrame16(nullptr);
    } else {
      // The page's start is noted before its pixels move the stream on; WriteIfd needs it
      // afterwards.
      const std::streampos at = stream_->tellp();
      stream_->WriteFrame16From32(data);
      stream_->WriteIfd(at);
    }
  } catch (const std::exception &) {
    stream_->setstate(std::ios::badbit);
  }
  return stream_->good();
}

// Fills a gap page by page: with 3 frames placed and index 5, blank pages 3 and 4 go first.
template <class T>
bool TTiffSpooler<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  Lock lock(lock_);
  if (!stream_ || !data || finished_ || index < framesWritten_) return false;
  bool ok = true;
  // WritePage stands before the && so that it runs even after an earlier page failed; the other
  // order would skip pages and upset the numbering. One failed blank page makes the answer false.
  for (uint32_t i = framesWritten_; i < index; ++i) ok = WritePage(i, nullptr, 0) && ok;
  return WritePage(index, data, pixels) && ok;
}

// finished_ refuses frames that arrive later, until Restart clears it.
template <class T>
void TTiffSpooler<T>::Finish() {
  Lock lock(lock_);
  finished_ = 1;
  if (stream_ && stream_->is_open()) stream_->Close();
  fileOpen_ = false;
}

template <class T>
bool TTiffSpooler<T>::GetImageSize(uint32_t, uint32_t *pixels) {
  if (pixels) *pixels = width_ * height_;
  return true;
}

template class TTiffSpooler<uint16_t>;
template class TTiffSpooler<uint32_t>;

}  // namespace qpcam
