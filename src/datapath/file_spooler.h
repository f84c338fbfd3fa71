// The file spoolers: links of a spooler chain that write a spooled series straight into image files
// other programs read: multi-channel QMF files, multi-page TIFF files or FITS files, each series
// rolling over to further files ("%s_X%d" names) when a file would pass its budget. Frames arrive
// in index order (missing indexes leave unwritten space, blank pages or unwritten frames); a frame
// that did not reach its file answers false. Frames cannot be read back: LoadImage answers false.
//
// Threads: SaveImage runs on the spooled store's dispatch thread, Finish on the thread that ends
// the acquisition; each spooler serialises both on its own (re-entrant) lock. Restart runs on the
// controller's thread before the first frame. Nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "datapath/acquisition_image_info.h"
#include "datapath/legacy_spooler.h"
#include "datapath/mapped_file.h"
#include "platform/critical_section.h"

namespace qpcam {

class TFernoImage;
class TFitsFile;
class TTiffStream;

constexpr size_t kSpoolNameSize = 260;  // every file name of a series, with its NUL

// Frames per file, in 64 bits and at least 1. QMF: (budget - 1 MiB - 25,167,872 bytes) over frames
// of pixels x 4 + 32 bytes, no more than the series length when that is set. TIFF: budget over
// pages of (width + 1) x height x 2 + 260 bytes, and no more than a file of 32-bit offsets holds.
// FITS: 2,147,472,793 bytes less 81 per extra header entry over frames of pixels x bytes.
uint32_t QmfFramesPerFile(uint32_t budgetMB, uint64_t pixelsPerFrame, uint32_t seriesLength);
uint32_t TiffFramesPerFile(uint32_t budgetMB, uint32_t width, uint32_t height);
uint32_t FitsFramesPerFile(uint64_t pixelsPerFrame, uint32_t bytesPerPixel, uint32_t extraEntries);

// Formats a name of the series into dest; false (dest emptied) when it would not fit in
// kSpoolNameSize. Names are never cut.
bool FormatSpoolName(char (&dest)[kSpoolNameSize], const char *format, ...) __attribute__((format(printf, 2, 3)));
// The number of the last file of a series (1 for one file); the largest number a roll-over can
// reach when the length is not known (0).
uint32_t LastSpoolFileNumber(uint32_t seriesLength, uint32_t framesPerFile);

// What the three file spoolers share: the stem their files are named from, the frames placed so
// far (under the spooler's lock) and no reading back.
template <class T>
class TFileSpooler : public TLegacySpooler<T> {
 public:
  bool HasImage(uint32_t index) override {
    std::lock_guard<TCriticalSection> hold(lock_);
    return index < framesWritten_;
  }
  bool LoadImage(uint32_t, T *, uint32_t) override { return false; }
  void GetPath(char *dest) override {
    if (dest) std::memcpy(dest, stem_, kSpoolNameSize);
  }
  uint32_t GetNumberImages() override {
    std::lock_guard<TCriticalSection> hold(lock_);
    return framesWritten_;
  }

 protected:
  TCriticalSection lock_;
  char stem_[kSpoolNameSize] = {};
  uint32_t framesWritten_ = 0;
  uint8_t finished_ = 0;
};

template <class T>
class TQmfSpooler : public TFileSpooler<T> {
 public:
  TQmfSpooler(const TAcquisitionImageInfo &info, const char *stem, uint32_t budgetMB);
  ~TQmfSpooler() override;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t index, uint32_t *pixels) override;
  void Finish() override;
  void Reset() override { Restart(); }

  // Reset: the first file opened and its head written; false when it could not be (or every
  // name of the series does not fit).
  bool Restart();
  uint32_t framesPerFile() const { return framesPerFile_; }
  bool finished() const { return finished_ != 0; }

  // The head of the current file from the image-info record, for a file of frames images.
  void FillImageHeader(uint32_t frames);
  void WriteFileHeader();
  void WriteXmlFooter();
  int32_t SeekForward(uint64_t bytes);

 private:
  using TFileSpooler<T>::lock_;
  using TFileSpooler<T>::stem_;
  using TFileSpooler<T>::framesWritten_;
  using TFileSpooler<T>::finished_;
  bool OpenFile(uint32_t frames);
  void FinishFile();

  TAcquisitionImageInfo info_;
  char fileName_[kSpoolNameSize] = {};
  uint32_t pixels_ = 0;
  uint32_t budgetMB_;
  std::unique_ptr<TNivraFileMap_fstream> stream_;
  std::unique_ptr<TFernoImage> head_;
  uint32_t framesPerFile_ = 1;
  uint32_t nextFile_ = 0;
  std::unique_ptr<uint32_t[]> converted_;  // a piece of a frame in float bits, made at Restart
};

template <class T>
class TTiffSpooler : public TFileSpooler<T> {
 public:
  TTiffSpooler(const TAcquisitionImageInfo &info, const char *stem, uint32_t budgetMB, bool multiPage);
  ~TTiffSpooler() override;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t index, uint32_t *pixels) override;
  void Finish() override;
  void Reset() override { Restart(); }

  bool Restart();
  uint32_t framesPerFile() const { return framesPerFile_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  using TFileSpooler<T>::lock_;
  using TFileSpooler<T>::stem_;
  using TFileSpooler<T>::framesWritten_;
  using TFileSpooler<T>::finished_;
  bool WritePage(uint32_t index, const T *data, uint32_t pixels);
  bool OpenFile(uint32_t number);

  TAcquisitionImageInfo info_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t framesPerFile_ = 1;
  uint32_t fileNumber_ = 1;
  std::unique_ptr<TTiffStream> stream_;
  uint8_t multiPage_;
  uint32_t budgetMB_;
  bool fileOpen_ = false;
  std::unique_ptr<T[]> page_;  // a frame shorter than the page, padded; made at Restart
};

template <class T>
class TFitsSpooler : public TFileSpooler<T> {
 public:
  // writer is taken from the pool by the caller and given back by this spooler.
  TFitsSpooler(TFitsFile *writer, uint32_t pixels, const char *fileName, uint32_t mode, uint32_t framesPerFile,
               int dataType);
  ~TFitsSpooler() override;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t index, uint32_t *pixels) override;
  void Finish() override;
  void Reset() override;
  uint32_t TakeLostOnClose() override;

  // The first file (the stem and ".fits"); false when the buffer could not be made or CFITSIO
  // refused the file.
  bool Open();
  void RollOverFile(uint32_t index);
  bool WriteFrameConverted(uint32_t index, const T *pixels, uint32_t count);

 private:
  using TFileSpooler<T>::lock_;
  using TFileSpooler<T>::stem_;
  using TFileSpooler<T>::framesWritten_;
  using TFileSpooler<T>::finished_;
  void CloseFile();
  void CloseWriter();

  TFitsFile *writer_;
  uint32_t pixels_;
  uint32_t mode_;
  uint32_t framesPerFile_;
  int dataType_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t firstFrameTime_ = 0;
  uint32_t fileNumber_ = 1;
  uint32_t savedInFile_ = 0;  // frames answered saved into the open file
  uint32_t lostOnClose_ = 0;  // of this series
};

}  // namespace qpcam
