#include "imagefiles/fits_file.h"

#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imagefiles/thread_c_locale.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

// Windows' long is 32 bits: the 4-byte elements that come as TULONG/TLONG are CFITSIO's 32-bit
// integer types here, where a long has 64 bits.
int CfitsioDataType(int dataType) {
  if (dataType == kFitsTULong) return kFitsTUInt;
  if (dataType == kFitsTLong) return kFitsTInt;
  return dataType;
}

size_t ElementSize(int dataType) { return dataType == kFitsTUShort || dataType == kFitsTShort ? 2 : 4; }

long BinnedLength(int32_t low, int32_t high, int32_t binning) {
  const int64_t length = (int64_t{high} - low + 1) / std::max<int32_t>(binning, 1);
  return static_cast<long>(std::max<int64_t>(length, 0));
}

// The deletion before a write removes files only: a device or folder of that name stays, and the
// creation then fails on it.
bool Deletable(const std::string &name) {
  struct stat info {};
  return lstat(name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

void Delete(const std::string &name) {
  if (Deletable(name)) unlink(name.c_str());
}

fitsfile *CreateLiterally(const std::string &name, int &status) {
  // The disk-file form takes the name as it stands: a host path is never read as CFITSIO's
  // extended syntax ("!x", "x.gz", "a[1]", "x(t)", "-").
  fitsfile *file = nullptr;
  status = 0;
  fits_create_diskfile(&file, name.c_str(), &status);
  if (status != 0) {
    if (file) {
      int ignored = 0;
      fits_close_file(file, &ignored);
    }
    return nullptr;
  }
  return file;
}

}  // namespace

int FitsImageType(int dataType) {
  switch (dataType) {
    case kFitsTUShort: return USHORT_IMG;
    case kFitsTShort: return SHORT_IMG;
    case kFitsTUInt:
    case kFitsTULong: return ULONG_IMG;
    case kFitsTInt:
    case kFitsTLong: return LONG_IMG;
    case kFitsTFloat: return FLOAT_IMG;
    default: return LONG_IMG;
  }
}

TFitsFile::~TFitsFile() {
  if (file_) {
    int ignored = 0;
    fits_close_file(file_, &ignored);
  }
}

int TFitsFile::Release() {
  IrigRecords.clear();
  IrigAvailable = 0;
  RandomTracks.clear();
  InUse.store(0, std::memory_order_release);
  return 0;
}

void TFitsFile::AddIrigRecord(const char *text) { IrigRecords.emplace_back(text ? text : ""); }

int TFitsFile::Open(const char *fileName, int dataType) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  DataType = dataType;
  const bool image = ReadMode == 4;
  const bool tracks = ReadMode == 1 || ReadMode == 2;
  int axes = 0;
  if (image || tracks) {
    AxisLengths[0] = BinnedLength(SubImageRect.Left, SubImageRect.Right, HorizontalBinning);
    AxisLengths[1] = image ? BinnedLength(SubImageRect.Bottom, SubImageRect.Top, VerticalBinning)
                           : std::max<long>(NumberTracks, 0);
    axes = 2;
  } else {
    AxisLengths[0] = BinnedLength(ImageRect.Left, ImageRect.Right, HorizontalBinning);
    axes = 1;
  }
  int64_t pixels = 1;
  for (int a = 0; a < axes; ++a) pixels *= AxisLengths[a];
  PixelsPerFrame = static_cast<int32_t>(std::min<int64_t>(pixels, INT32_MAX));
  switch (AcquisitionMode) {
    case 3:
    case 5:
    case 6:
    case 7: AxisLengths[axes] = std::max(SeriesLength, 0); break;
    case 4: AxisLengths[axes] = std::max(FastKineticsSeriesLength, 0); break;
    default: AxisLengths[axes] = 1; break;
  }
  AxisCount = axes + 1;
  FramesWritten = 1;

  const std::string name = platform::ToDiskPath(fileName ? fileName : "");
  Delete(name);
  for (int again = 0; again < 4 && Deletable(name); ++again) Delete(name);
  writeStatus_ = 0;
  int status = 0;
  file_ = CreateLiterally(name, status);
  if (!file_) return status;
  fits_create_img(file_, FitsImageType(dataType), AxisCount, AxisLengths, &status);
  NoteStatus(status);
  WriteHeaderCards(file_);
  return 0;
}

int TFitsFile::WriteFrame(const void *data, int32_t frameIndex) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  if (!file_ || !data || frameIndex < 0) return 0;
  FramesWritten = frameIndex + 1;
  int status = 0;
  fits_write_img(file_, CfitsioDataType(DataType), static_cast<LONGLONG>(frameIndex) * PixelsPerFrame + 1,
                 PixelsPerFrame, const_cast<void *>(data), &status);
  NoteStatus(status);
  return 0;
}

int TFitsFile::WriteFrames(const void *data) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  if (!file_ || !data) return 0;
  const auto *bytes = static_cast<const uint8_t *>(data);
  const size_t frameBytes = static_cast<size_t>(PixelsPerFrame) * ElementSize(DataType);
  int status = 0;
  for (int32_t i = 0; i < FastKineticsSeriesLength && status == 0; ++i)
    fits_write_img(file_, CfitsioDataType(DataType), static_cast<LONGLONG>(i) * PixelsPerFrame + 1, PixelsPerFrame,
                   const_cast<uint8_t *>(bytes + static_cast<size_t>(i) * frameBytes), &status);
  NoteStatus(status);
  FramesWritten = FastKineticsSeriesLength;
  return 0;
}

int TFitsFile::Close() {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  if (!file_) return 0;
  WriteHeaderCards(file_);
  int status = 0;
  char key[16];
  std::snprintf(key, sizeof key, "NAXIS%d", AxisCount);
  fits_update_key_lng(file_, key, FramesWritten, nullptr, &status);
  if (status == 0) fits_update_key_lng(file_, "NUMKIN", FramesWritten, "Series length", &status);
  NoteStatus(status);
  WriteIrigTable();
  status = 0;
  fits_close_file(file_, &status);
  NoteStatus(status);
  file_ = nullptr;
  RandomTracks.clear();
  return 0;
}

void TFitsFile::WriteIrigTable() {
  if (!IrigAvailable || !file_) return;
  TThreadCLocale cLocale;
  char ttype[] = "IRIG";
  char tform[] = "A51";
  char tunit[] = "";
  char *types[] = {ttype};
  char *forms[] = {tform};
  char *units[] = {tunit};
  int status = 0;
  const int32_t rows = std::max(SeriesLength, 0);
  fits_create_tbl(file_, ASCII_TBL, rows, 1, types, forms, units, "IRIG DATA", &status);
  for (int32_t r = 1; r <= rows && status == 0; ++r) {
    char text[52] = {};
    if (static_cast<size_t>(r) <= IrigRecords.size()) std::strncpy(text, IrigRecords[r - 1].c_str(), 51);
    char *column[] = {text};
    fits_write_col_str(file_, 1, r, 1, 1, column, &status);
  }
  NoteStatus(status);
}

int TFitsFile::WriteImage(const char *fileName, const void *data, int dataType, int axes) {
  long lengths[2] = {1, 1};
  if (axes == 1) {
    lengths[0] = BinnedLength(ImageRect.Left, ImageRect.Right, HorizontalBinning);
  } else if (ReadMode == 4) {
    lengths[0] = BinnedLength(SubImageRect.Left, SubImageRect.Right, HorizontalBinning);
    lengths[1] = BinnedLength(SubImageRect.Bottom, SubImageRect.Top, VerticalBinning);
  } else if (ReadMode == 1 || ReadMode == 2) {
    lengths[0] = BinnedLength(SubImageRect.Left, SubImageRect.Right, HorizontalBinning);
    lengths[1] = std::max<long>(NumberTracks, 0);
  } else {
    lengths[0] = BinnedLength(ImageRect.Left, ImageRect.Right, HorizontalBinning);
    lengths[1] = std::max<long>(AcquisitionMode == 4 ? FastKineticsSeriesLength : SeriesLength, 0);
  }
  const std::string name = platform::ToDiskPath(fileName ? fileName : "");
  Delete(name);
  writeStatus_ = 0;
  int status = 0;
  fitsfile *file = CreateLiterally(name, status);
  if (!file) return status;
  fits_create_img(file, FitsImageType(dataType), axes, lengths, &status);
  if (data)
    fits_write_img(file, CfitsioDataType(dataType), 1, static_cast<LONGLONG>(lengths[0]) * lengths[1],
                   const_cast<void *>(data), &status);
  NoteStatus(status);
  WriteHeaderCards(file);
  status = 0;
  fits_close_file(file, &status);
  NoteStatus(status);
  return 0;
}

int TFitsFile::WriteImage1D(const char *fileName, const void *data, int dataType) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  return WriteImage(fileName, data, dataType, 1);
}

int TFitsFile::WriteImage2D(const char *fileName, const void *data, int dataType) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  return WriteImage(fileName, data, dataType, 2);
}

namespace {
TFitsFile *Pool() {
  // Never destroyed: a spooler may still give its writer back while the library detaches.
  static TFitsFile *pool = new TFitsFile[kFitsPoolSize];
  return pool;
}
}  // namespace

TFitsFile &FitsPoolRecord(uint32_t i) { return Pool()[i % kFitsPoolSize]; }

TFitsFile *AllocateFitsFile() {
  TFitsFile *pool = Pool();
  for (uint32_t i = 0; i < kFitsPoolSize; ++i) {
    uint8_t expected = 0;
    if (pool[i].InUse.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      // A record keeps nothing of its previous user: a stale gate record or IRIG flag would reach
      // another camera's file.
      static_cast<TFitsFileSettings &>(pool[i]) = TFitsFileSettings{};
      pool[i].IrigRecords.clear();
      pool[i].RandomTracks.clear();
      return &pool[i];
    }
  }
  return nullptr;
}

}  // namespace qpcam
