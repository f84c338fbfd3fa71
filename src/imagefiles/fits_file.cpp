#include "imagefiles/fits_file.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <iterator>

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

int TFitsFile::Open(const char *fileName, int dataType, SeriesAxis axis) {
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
  // A series file declares only the frames that reached it, so that a process that dies part-way
  // leaves a file a reader opens; the axis (and the series length card) grows with every frame.
  growing_ = axis == kGrowingSeries && (AcquisitionMode == 3 || (AcquisitionMode >= 5 && AcquisitionMode <= 7));
  long declared[4];
  std::copy(std::begin(AxisLengths), std::end(AxisLengths), declared);
  if (growing_) declared[axes] = 0;
  declaredFrames_ = 0;
  keptFrames_ = 0;

  const std::string name = platform::ToDiskPath(fileName ? fileName : "");
  diskName_ = name;
  Delete(name);
  for (int again = 0; again < 4 && Deletable(name); ++again) Delete(name);
  writeStatus_ = 0;
  int status = 0;
  file_ = CreateLiterally(name, status);
  if (!file_) return status;
  fits_create_img(file_, FitsImageType(dataType), AxisCount, declared, &status);
  NoteStatus(status);
  WriteHeaderCards(file_);
  if (growing_) {
    DeclareFrames(0);
    FlushToDisk();
  }
  return 0;
}

// The series axis at frames: the header and the data that go with it.
void TFitsFile::DeclareFrames(long frames) {
  long lengths[4];
  std::copy(std::begin(AxisLengths), std::end(AxisLengths), lengths);
  lengths[AxisCount - 1] = frames;
  int status = 0;
  fits_resize_img(file_, FitsImageType(DataType), AxisCount, lengths, &status);
  if (status == 0) fits_update_key_lng(file_, "NUMKIN", frames, "Series length", &status);
  NoteStatus(status);
  if (status == 0) declaredFrames_ = frames;
}

// The series length the header's text states, without resizing the image.
void TFitsFile::StateFrames(long frames) {
  char key[16];
  std::snprintf(key, sizeof key, "NAXIS%d", AxisCount);
  int status = 0;
  fits_modify_key_lng(file_, key, frames, "&", &status);
  if (status == 0) fits_modify_key_lng(file_, "NUMKIN", frames, "&", &status);
  NoteStatus(status);
}

// CFITSIO's buffers to the system: what is written survives the process.
void TFitsFile::FlushToDisk() {
  int status = 0;
  fits_flush_buffer(file_, 0, &status);
  NoteStatus(status);
}

int TFitsFile::WriteFrame(const void *data, int32_t frameIndex) {
  NivraUtility::TAutoNivraCriticalSection guard(lock_);
  if (!file_ || !data || frameIndex < 0) return 0;
  FramesWritten = frameIndex + 1;
  // After a failed write the file keeps the frames that reached it, and declares no more.
  if (growing_ && writeStatus_ != 0) return 0;
  const long before = declaredFrames_;
  const bool grows = growing_ && frameIndex >= declaredFrames_;
  if (grows) DeclareFrames(frameIndex + 1);
  int status = 0;
  fits_write_img(file_, CfitsioDataType(DataType), static_cast<LONGLONG>(frameIndex) * PixelsPerFrame + 1,
                 PixelsPerFrame, const_cast<void *>(data), &status);
  NoteStatus(status);
  if (grows && status == 0 && declaredFrames_ == frameIndex + 1) {
    // The frame reaches the disk before the header that declares it, so a process killed while it
    // is written leaves a file of whole frames: the header goes out first with the old count.
    StateFrames(before);
    FlushToDisk();
    StateFrames(declaredFrames_);
  }
  if (growing_) FlushToDisk();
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
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  if (growing_) {
    if (writeStatus_ == 0 && FramesWritten != declaredFrames_) DeclareFrames(FramesWritten);
    fits_update_key_lng(file_, "NUMKIN", declaredFrames_, "Series length", &status);
    fits_get_hduaddrll(file_, &headStart, &dataStart, &dataEnd, &status);
  } else {
    char key[16];
    std::snprintf(key, sizeof key, "NAXIS%d", AxisCount);
    fits_update_key_lng(file_, key, FramesWritten, nullptr, &status);
    if (status == 0) fits_update_key_lng(file_, "NUMKIN", FramesWritten, "Series length", &status);
  }
  NoteStatus(status);
  WriteIrigTable();
  status = 0;
  fits_close_file(file_, &status);
  NoteStatus(status);
  file_ = nullptr;
  RandomTracks.clear();
  if (growing_) keptFrames_ = writeStatus_ == 0 ? declaredFrames_ : KeepWholeFrames(dataStart);
  return writeStatus_;
}

namespace {

// The value of the fixed-format card key in a header that ends before dataStart, rewritten in place
// (columns 11 to 30): nothing the disk has to find room for.
bool PatchIntegerCard(int fd, LONGLONG dataStart, const std::string &key, long value) {
  char card[80];
  for (LONGLONG at = 0; at + 80 <= dataStart; at += 80) {
    if (pread(fd, card, sizeof card, at) != ssize_t(sizeof card)) return false;
    if (std::memcmp(card, "END     ", 8) == 0) return false;
    char name[9];
    std::snprintf(name, sizeof name, "%-8s", key.c_str());
    if (std::memcmp(card, name, 8) != 0 || card[8] != '=') continue;
    char text[21];
    std::snprintf(text, sizeof text, "%20ld", value);
    return pwrite(fd, text, 20, at + 10) == 20;
  }
  return false;
}

}  // namespace

// A series file that could not be written to its end (a full disk, a file-size limit) is cut back to
// the frames that reached it whole, with its header saying so: a cut-off file that promises more is
// one no reader opens. CFITSIO reads the data in whole 2880-byte records, so the kept frames end
// where a record the file holds ends.
long TFitsFile::KeepWholeFrames(LONGLONG dataStart) {
  const LONGLONG frameBytes = LONGLONG{PixelsPerFrame} * LONGLONG(ElementSize(DataType));
  const int fd = open(diskName_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct stat info {};
  long kept = 0;
  if (dataStart > 0 && frameBytes > 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= dataStart) {
    constexpr LONGLONG kRecord = 2880;
    const LONGLONG size = info.st_size;
    kept = long(std::min<LONGLONG>((size - dataStart) / frameBytes, declaredFrames_));
    auto end = [&](long frames) { return (dataStart + frames * frameBytes + kRecord - 1) / kRecord * kRecord; };
    while (kept > 0 && end(kept) > size) --kept;
    if (ftruncate(fd, off_t(end(kept))) != 0 || !PatchIntegerCard(fd, dataStart, "NAXIS" + std::to_string(AxisCount), kept) ||
        !PatchIntegerCard(fd, dataStart, "NUMKIN", kept))
      kept = 0;
  }
  close(fd);
  return kept;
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
