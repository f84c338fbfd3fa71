// The FITS file spooler: frames converted to the files' data type and written through a writer of
// the FITS pool, F frames per file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "datapath/file_spooler.h"
#include "imagefiles/fits_file.h"

namespace qpcam {

using Lock = std::lock_guard<TCriticalSection>;

namespace {

// Wherever a pixel is stored in 16 bits it is held at 0 and 65,535 first.
inline uint16_t Saturated16(uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 65535)); }

uint32_t BytesPerPixel(uint32_t mode) { return mode == 0 || mode == 2 ? 2 : 4; }

}  // namespace

template <class T>
TFitsSpooler<T>::TFitsSpooler(TFitsFile *writer, uint32_t pixels, const char *fileName, uint32_t mode,
                              uint32_t framesPerFile, int dataType)
    : writer_(writer), pixels_(pixels), mode_(mode), framesPerFile_(std::max<uint32_t>(1, framesPerFile)),
      dataType_(dataType) {
  // The stem is the name without the ".fits" the control gave it.
  const char *name = fileName ? fileName : "";
  size_t n = std::strlen(name);
  if (n >= 5 && std::strcmp(name + n - 5, ".fits") == 0) n -= 5;
  if (n < kSpoolNameSize) {
    std::memcpy(stem_, name, n);
    stem_[n] = 0;
  }
  if (pixels_ > 0) buffer_.reset(new (std::nothrow) uint8_t[size_t{pixels_} * BytesPerPixel(mode_)]);
}

template <class T>
TFitsSpooler<T>::~TFitsSpooler() {
  Lock lock(lock_);
  CloseWriter();
}

template <class T>
void TFitsSpooler<T>::CloseFile() {
  // A file that fails to close (a full disk) takes with it the frames it had been given beyond those
  // already on disk.
  if (writer_->IsOpen() && writer_->Close() != 0) {
    const uint32_t kept = static_cast<uint32_t>(std::clamp<long>(writer_->KeptFrames(), 0, savedInFile_));
    lostOnClose_ += savedInFile_ - kept;
  }
  savedInFile_ = 0;
}

template <class T>
void TFitsSpooler<T>::CloseWriter() {
  if (!writer_) return;
  CloseFile();
  writer_->Release();
  writer_ = nullptr;
}

template <class T>
bool TFitsSpooler<T>::Open() {
  finished_ = 1;
  if (!writer_ || !buffer_ || stem_[0] == 0) return false;
  char name[kSpoolNameSize];
  if (!FormatSpoolName(name, "%s.fits", stem_)) return false;
  fileNumber_ = 1;
  if (writer_->Open(name, dataType_) != 0) return false;
  finished_ = 0;
  return true;
}

template <class T>
void TFitsSpooler<T>::RollOverFile(uint32_t index) {
  // By the file the index belongs to, so that a frame after a missing file boundary still starts
  // its own file.
  const uint32_t number = index / framesPerFile_ + 1;
  if (number == fileNumber_ || !writer_) return;
  CloseFile();
  fileNumber_ = number;
  char name[kSpoolNameSize];
  if (FormatSpoolName(name, "%s_X%u.fits", stem_, number)) writer_->Open(name, dataType_);
}

template <class T>
bool TFitsSpooler<T>::WriteFrameConverted(uint32_t index, const T *pixels, uint32_t count) {
  const uint32_t n = std::min(count, pixels_);
  const void *out = buffer_.get();
  const bool wide = sizeof(T) == 4;
  if ((mode_ == 0 && !wide) || (mode_ == 1 && wide)) {
    if (n == pixels_) {
      out = pixels;
    } else {
      std::memcpy(buffer_.get(), pixels, size_t{n} * sizeof(T));
      std::memset(buffer_.get() + size_t{n} * sizeof(T), 0, size_t{pixels_ - n} * sizeof(T));
    }
  } else if (mode_ == 0 || mode_ == 2) {
    uint16_t *b = reinterpret_cast<uint16_t *>(buffer_.get());
    for (uint32_t i = 0; i < n; ++i) b[i] = wide ? Saturated16(pixels[i]) : static_cast<uint16_t>(pixels[i]);
    std::fill(b + n, b + pixels_, uint16_t{0});
  } else if (mode_ == 1 || mode_ == 3) {
    uint32_t *b = reinterpret_cast<uint32_t *>(buffer_.get());
    for (uint32_t i = 0; i < n; ++i) b[i] = pixels[i];
    std::fill(b + n, b + pixels_, uint32_t{0});
  } else {
    float *b = reinterpret_cast<float *>(buffer_.get());
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<float>(pixels[i]);
    std::fill(b + n, b + pixels_, 0.0f);
  }
  if (!writer_->IsOpen()) return false;
  if (writer_->AcquisitionMode == 4)
    writer_->WriteFrames(out);
  else
    writer_->WriteFrame(out, static_cast<int32_t>(index % framesPerFile_));
  return writer_->WriteStatus() == 0;
}

template <class T>
bool TFitsSpooler<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  // The roll-over runs under the lock too: Finish may release the writer at any time.
  Lock lock(lock_);
  if (finished_ || !writer_ || !data) return false;
  if (index == 0) firstFrameTime_ = static_cast<int64_t>(std::time(nullptr));
  RollOverFile(index);
  const bool ok = WriteFrameConverted(index, data, pixels);
  framesWritten_ = index + 1;
  if (ok) ++savedInFile_;
  return ok;
}

template <class T>
void TFitsSpooler<T>::Finish() {
  Lock lock(lock_);
  if (writer_) writer_->TimeStamp = firstFrameTime_;
  finished_ = 1;
  CloseWriter();
}

template <class T>
void TFitsSpooler<T>::Reset() {
  Lock lock(lock_);
  framesWritten_ = 0;
  finished_ = 0;
  firstFrameTime_ = 0;
  savedInFile_ = 0;
  lostOnClose_ = 0;
}

template <class T>
uint32_t TFitsSpooler<T>::TakeLostOnClose() {
  Lock lock(lock_);
  return std::exchange(lostOnClose_, 0u);
}

template <class T>
bool TFitsSpooler<T>::GetImageSize(uint32_t index, uint32_t *pixels) {
  Lock lock(lock_);
  const bool have = index < framesWritten_;
  if (pixels) *pixels = have ? pixels_ : 0;
  return have;
}

template class TFitsSpooler<uint16_t>;
template class TFitsSpooler<uint32_t>;

}  // namespace qpcam
