#include "imagefiles/raw_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/attach.h"
#include "core/camera_state.h"
#include "imagefiles/format_save.h"
#include "imagefiles/save_image.h"
#include "imagefiles/save_sources.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

template <class T>
T LittleEndian(T value) {
  if constexpr (std::endian::native == std::endian::little) {
    return value;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>;
    const U bits = std::bit_cast<U>(value);
    U swapped = 0;
    for (size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<U>((swapped << 8) | ((bits >> (8 * i)) & 0xFF));
    return std::bit_cast<T>(swapped);
  }
}

// Pixels converted and written at a time: the piece is still in the cache when the write copies it.
constexpr uint64_t kPiecePixels = 65536;

// Converts every image through convert and writes it at its place in the file with positioned
// writes, piece by piece through one buffer; an image beyond the file's reserved size stops the
// writer. The data reach the disk once, at the end. source(k) gives image k's values (null: a
// failed save) and release(k) lets them go.
template <class T, class Source, class Release, class Convert>
uint32_t WriteRaw(uint32_t images, uint64_t pixels, TMappedFile &file, Source source, Release release,
                  Convert convert) {
  const uint64_t bytes = pixels * sizeof(T);
  std::vector<T> piece;
  try {
    piece.resize(static_cast<size_t>(std::min(pixels, kPiecePixels)));
  } catch (const std::bad_alloc &) {
    return RC_FILE_OR_SETUP_ERROR;
  }
  for (uint32_t k = 1; k <= images; ++k) {
    auto *data = source(k);
    if (!data) return RC_FILE_SAVE_ERROR;
    const uint64_t at = (k - 1) * bytes;
    bool ok = at <= file.mappingSize() && bytes <= file.mappingSize() - at;
    for (uint64_t i = 0; ok && i < pixels; i += piece.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), pixels - i));
      for (size_t j = 0; j < n; ++j) piece[j] = LittleEndian(convert(data[i + j]));
      ok = file.WriteAt(at + i * sizeof(T), piece.data(), n * sizeof(T));
    }
    release(k);
    if (!ok) return RC_FILE_SAVE_ERROR;
  }
  return file.SyncData() ? RC_SUCCESS : RC_FILE_SAVE_ERROR;
}

template <class T, class Convert>
uint32_t WriteRaw(TFernoImage &image, TMappedFile &file, Convert convert) {
  return WriteRaw<T>(
      image.NumberImages, image.PixelsPerImage, file, [&](uint32_t k) { return image.GetFloatData(k); },
      [&](uint32_t k) { image.ReleaseFloatData(k); }, convert);
}

// A raw file has no header to tell a reader it is incomplete: one the save could not finish is removed.
// Only a regular file: a device named as the title stays.
void RemovePartialRaw(const char *fileTitle) {
  const std::string disk = platform::ToDiskPath(fileTitle);
  struct stat st;
  if (::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(disk.c_str());
}

}  // namespace

int16_t RawInt16(float value) {
  if (std::isnan(value)) return INT16_MIN;
  value = std::clamp(value, -32768.0f, 32767.0f);
  return static_cast<int16_t>(value);
}

int32_t RawInt32(float value) {
  // Floats at or beyond 2^31 (and NaN) have no 32-bit value: the conversion's "indefinite" result.
  if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t WriteRawInt16(TFernoImage &image, TMappedFile &file) {
  // The image's own floats are clamped too, as the writer leaves them.
  return WriteRaw<int16_t>(image, file, [](float &v) {
    if (!std::isnan(v)) v = std::clamp(v, -32768.0f, 32767.0f);
    return RawInt16(v);
  });
}

uint32_t WriteRawInt32(TFernoImage &image, TMappedFile &file) {
  return WriteRaw<int32_t>(image, file, [](float v) { return RawInt32(v); });
}

uint32_t WriteRawFloat32(TFernoImage &image, TMappedFile &file) {
  return WriteRaw<float>(image, file, [](float v) { return v; });
}

uint32_t WriteRawCounts(const int32_t *counts, uint32_t images, uint64_t pixelsPerImage, int32_t type,
                        TMappedFile &file) {
  // Each count goes through its float, as in the image writers: large counts round as floats do.
  auto image = [&](uint32_t k) { return counts ? counts + (k - 1) * pixelsPerImage : nullptr; };
  auto release = [](uint32_t) {};
  switch (type) {
    case 1:
      return WriteRaw<int16_t>(images, pixelsPerImage, file, image, release,
                               [](int32_t c) { return RawInt16(static_cast<float>(c)); });
    case 2:
      return WriteRaw<int32_t>(images, pixelsPerImage, file, image, release,
                               [](int32_t c) { return RawInt32(static_cast<float>(c)); });
    default:
      return WriteRaw<float>(images, pixelsPerImage, file, image, release,
                             [](int32_t c) { return static_cast<float>(c); });
  }
}

uint32_t SaveRaw(const char *fileTitle, int32_t type) {
  TReadBackBlock block;
  std::unique_ptr<TFernoImage> image;
  {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSaveCamera camera = CurrentSaveCamera();
    if (!camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
    if (const uint32_t status = BuildSaveImage(camera, camera.State->DataKind, false, image); status != RC_SUCCESS)
      return status;
    // The read-back takes a 32-bit count of values.
    if (image->TotalPixels > UINT32_MAX) return RC_FILE_OR_SETUP_ERROR;
    WriteFileHeaderInfo(camera, *image);
  }

  // The counts are converted piece by piece as they are written: no pass makes floats of them first.
  if (const uint32_t status = ReadBackAcquisition(*image, block); status != RC_SUCCESS) return status;
  const uint64_t element = type == 1 ? 2 : 4;
  const uint64_t bytes = image->TotalPixels * element;
  if (bytes == 0) {
    // Nothing to map: the file is made empty.
    const int fd = ::open(platform::ToDiskPath(fileTitle).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return RC_P1_INVALID;
    return ::close(fd) == 0 ? RC_SUCCESS : RC_FILE_SAVE_ERROR;
  }
  // A new file each time: a save over a longer file keeps nothing of its tail.
  TMappedFile file(fileTitle, TMappedFile::kCreate, bytes);
  if (!file.Open()) {
    // A file that was made but cannot reach the acquisition's size (a file-size limit, a full disk)
    // is a failed save, as in every other format; a title that names no file is the parameter's.
    if (file.status() != TMappedFile::kCannotMap) return RC_P1_INVALID;
    RemovePartialRaw(fileTitle);
    return RC_FILE_SAVE_ERROR;
  }
  const uint32_t status = WriteRawCounts(block.get(), image->NumberImages, image->PixelsPerImage, type, file);
  file.Close();
  if (status != RC_SUCCESS) RemovePartialRaw(fileTitle);
  return status;
}

}  // namespace qpcam
