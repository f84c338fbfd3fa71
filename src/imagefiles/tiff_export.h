// The TIFF export: the images of an acquisition as a little-endian TIFF 6.0 file written by the
// library itself, one page (IFD) per image, 8-bit grey, 16-bit grey or 8-bit palette samples, with
// the acquisition's image header in 153 private tags of the first IFD of every file. A file that
// would pass the 32-bit offsets is closed and the export goes on in numbered continuation files.
//
// The exporter is made, runs the whole export in its constructor and is destroyed by one thread;
// its settings travel with it, so exports on several threads do not meet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imagefiles/palette_file.h"
#include "qpcam/qpcam.h"

namespace qpcam {

class TFernoImage;

struct TTiffExportSettings {
  int32_t Type = 0;  // 0 8-bit grey, 1 16-bit grey, 2 8-bit palette
  int32_t Mode = 0;  // 0 the data range stretched over the samples, 1 the fixed range 0 .. 65535
  // A file whose next image block would pass this offset ends; the export continues in the next.
  uint64_t FileLimit = 0xFFFFFFFFull;
  // 16-bit raw counts (type 1, mode 1) only: when set, image n's samples are made straight from its
  // counts (PixelsPerImage values) read through this, and the image's floats are not read; the
  // samples are the same, since every count the 16-bit range holds is exact as a float. False
  // when the image cannot be read (the export fails with RC_FILE_OR_SETUP_ERROR).
  std::function<bool(uint32_t n, int32_t *counts)> ReadCounts;
};

// One private tag of a first IFD: inline values (BYTE, LONG, FLOAT, one-byte ASCII) or a value in
// the tag value block (DOUBLE, texts), whose offset the layout fills.
struct TTiffPrivateTag {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 1;
  double Value = 0.0;
  std::string Text;
  uint32_t Offset = 0;
  bool Block = false;  // DOUBLE and texts; the one-byte ASCII tags stand inline
};

class TExportTIFF {
 public:
  // position 0 exports every image into one file (and its continuations), k >= 1 image k alone.
  // palette is read for type 2 only. The whole export runs here.
  TExportTIFF(int32_t position, const TPalette *palette, TFernoImage &image, const char *path,
              const TTiffExportSettings &settings);
  TExportTIFF(const TExportTIFF &) = delete;
  TExportTIFF &operator=(const TExportTIFF &) = delete;
  ~TExportTIFF();

  // RC_SUCCESS; RC_P1_INVALID when a file (or a continuation file) could not be created;
  // RC_FILE_SAVE_ERROR when a write, seek or close failed; RC_FILE_OR_SETUP_ERROR without memory.
  uint32_t Result() const { return result_; }
  const std::vector<std::string> &Files() const { return files_; }
  // The private tags of the first IFD, in tag order (filled once per export).
  const std::vector<TTiffPrivateTag> &PrivateTags() const { return tags_; }

  // One file: 1 when every image of its range is written, 2 when it is full and the export goes on
  // in the next file.
  int ExportTIFFData();

 private:
  void CopyImageHeader();
  void LayoutImage(bool withTagValues);
  uint32_t LayoutHeaderTagValues(uint32_t start);
  void WriteImageData(uint32_t n);
  void WriteCountData(uint32_t n);
  uint16_t Sample(float v) const;
  void WriteColourMap();
  void WriteIfd();
  void WriteIfdEntry(uint16_t tag, uint16_t type, uint32_t count, double value);
  void WriteDouble(double value);
  void WriteHeaderTags();
  void WriteHeaderTagValues();
  void RewriteComment(uint32_t first, uint32_t last);

  void Seek(uint64_t offset);
  void Write(const void *bytes, size_t size);
  void Write16(uint16_t v);
  void Write32(uint32_t v);
  uint64_t Tell();
  void Fail(uint32_t status) {
    if (result_ == RC_SUCCESS) result_ = status;  // the first failure is the result
  }

  TFernoImage &image_;
  const TPalette *palette_;
  TTiffExportSettings settings_;
  FILE *file_ = nullptr;
  uint32_t result_ = RC_SUCCESS;
  std::vector<std::string> files_;

  // Export state.
  int32_t position_;           // 0: all images
  uint32_t next_ = 1;          // the image a continuation file starts from
  bool firstFile_ = true;
  bool privateTags_ = false;
  uint64_t commentEntries_ = 0;  // file position of the entries 4949 and 4950
  uint32_t entries_ = 0;

  // Geometry of the exported region (region 0).
  uint8_t readPattern_ = 0;
  int32_t hbin_ = 1, vbin_ = 1;
  int32_t left_ = 1, right_ = 1, bottom_ = 1, top_ = 1;
  uint32_t width_ = 0, height_ = 0, strips_ = 0;
  float min_ = 0.0f, max_ = 65535.0f;
  uint32_t bytesPerSample_ = 1;
  bool grey_ = true;

  // Offsets of the current image block.
  uint64_t description_ = 0, data_ = 0, colourMap_ = 0, stripOffsets_ = 0, stripByteCounts_ = 0;
  uint64_t xResolution_ = 0, yResolution_ = 0, software_ = 0, dateTime_ = 0, ifd_ = 0;
  std::vector<uint32_t> stripOffsetArray_;
  std::vector<uint32_t> stripByteCountArray_;

  std::string dateTimeText_;
  std::string userText_;
  std::vector<TTiffPrivateTag> tags_;
  std::vector<uint8_t> samples_;
  std::vector<int32_t> counts_;  // one image's counts, when they are read straight
};

// The private tags' numbers and types in tag order (153 of them).
struct TTiffTagType {
  uint16_t Tag;
  uint16_t Type;
};
const TTiffTagType *TiffPrivateTagTypes(size_t &count);

}  // namespace qpcam
