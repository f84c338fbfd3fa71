/*
 * Turns the images of an acquisition into TIFF pages, spread over as many files as the size limit
 * asks for. The constructor works out the geometry, the value range and the header tags, then
 * opens one file after another and lets ExportTIFFData fill each. For each page LayoutImage fixes
 * every offset first; the parts are then written by seeking to those offsets, and the IFD closes
 * the block. The link to a page is written into the four bytes before its block, so pages chain as
 * they are added. The first failure stays in result_, turns later seeks and writes into no-ops and
 * ends the loops.
 */
#include "imagefiles/tiff_export.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "core/log.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/pixel_convert.h"
#include "imagefiles/pixel_convert_loops.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

static_assert(std::endian::native == std::endian::little, "TIFF values are written as the host holds them");

constexpr uint16_t kShort = 3, kLong = 4, kAscii = 2, kRational = 5, kFloat = 11;
constexpr char kSoftware[] = "Nivra Technology";
constexpr uint32_t kDescriptionBytes = 32;

// TIFF wants offsets on word boundaries: 7 becomes 8, and 8 stays.
uint64_t Even(uint64_t x) { return x + (x & 1); }

// Fractions are cut toward zero, NaN gives 0 and large values stop at 4294967295. Negative values
// go through int64_t, because converting a negative double straight to unsigned is undefined; -1
// becomes 0xFFFFFFFF, its two's complement form.
uint32_t Field32(double value) {
  const double v = std::trunc(value);
  if (!(v == v)) return 0;
  if (v < 0) return static_cast<uint32_t>(static_cast<int64_t>(std::max(v, -2147483648.0)));
  return static_cast<uint32_t>(std::min(v, 4294967295.0));
}

}  // namespace

TExportTIFF::TExportTIFF(int32_t position, const TPalette *palette, TFernoImage &image, const char *path,
                         const TTiffExportSettings &settings)
    : image_(image), palette_(palette), settings_(settings), position_(position) {
  grey_ = settings_.Type != 2;
  bytesPerSample_ = settings_.Type == 1 ? 2 : 1;
  readPattern_ = image_.ReadPattern;
  // Without a region the defaults stand, all edges and bins 1, and the page is a single sample.
  if (image_.NumberRegions > 0) {
    const TReadoutRegion &r = image_.Regions[0];
    left_ = r.Left;
    right_ = r.Right;
    bottom_ = r.Bottom;
    top_ = r.Top;
    hbin_ = std::max(r.HBin, 1);
    vbin_ = std::max(r.VBin, 1);
  }
  // Edges are inclusive and only whole bins count: 1 to 512 with a bin of 2 gives 256 columns.
  // Reversed edges give 0.
  width_ = static_cast<uint32_t>(std::max(right_ - left_ + 1, 0) / hbin_);
  height_ = static_cast<uint32_t>(std::max(top_ - bottom_ + 1, 0) / vbin_);
  // Read pattern 4 puts the whole page in one strip; other patterns give each row its own.
  // LayoutImage and WriteIfd depend on the same choice.
  strips_ = readPattern_ == 4 ? 1 : height_;
  // Only mode 0 looks at the data; otherwise min_ and max_ keep their initial 0 and 65535.
  if (settings_.Mode == 0) {
    const TImageRect rect{left_, top_, right_, bottom_};
    TImagePoint at;
    const uint32_t n = position_ > 0 ? static_cast<uint32_t>(position_) : 0;
    max_ = image_.GetMaxValue(rect, n, at);
    min_ = image_.GetMinValue(rect, n, at);
  }
  {
    const time_t t = static_cast<time_t>(image_.AcqTime);
    struct tm local {};
    char text[20] = {};
    // The text is 19 characters and its zero, exactly the 20 bytes LayoutImage keeps for it. If
    // the time cannot be converted it stays empty.
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    dateTimeText_ = text;
  }
  // This comes before the first fopen, so running out of memory here leaves no file behind.
  try {
    CopyImageHeader();
    stripOffsetArray_.assign(std::max<uint32_t>(strips_, 1), 0);
    stripByteCountArray_.assign(std::max<uint32_t>(strips_, 1), 0);
  } catch (const std::bad_alloc &) {
    Fail(RC_FILE_OR_SETUP_ERROR);
    return;
  }

  const auto started = std::chrono::steady_clock::now();
  const std::string whole = path ? path : "";
  const size_t tif = whole.find(".tif");
  // Continuation names are built on the part before the first ".tif": "run.tif" goes on as
  // "run_X1.tif", then "run_X2.tif". A path without it is kept whole, and the first file uses the
  // path as given.
  const std::string base = tif == std::string::npos ? whole : whole.substr(0, tif);
  std::string name = whole;
  for (int n = 1;; ++n) {
    file_ = std::fopen(platform::ToDiskPath(name).c_str(), "wb");
    if (!file_) {
      Fail(RC_P1_INVALID);
      break;
    }
    files_.push_back(name);
    const int done = ExportTIFFData();
    if (std::fclose(file_) != 0) Fail(RC_FILE_SAVE_ERROR);
    file_ = nullptr;
    // Another file is opened only when this one is full and nothing has failed, including its
    // close.
    if (done != 2 || result_ != RC_SUCCESS) break;
    firstFile_ = false;
    name = base + "_X" + std::to_string(n) + ".tif";
  }
  LOG_INFO("Saving to tiff took %lld milliseconds",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
}

TExportTIFF::~TExportTIFF() {
  if (file_) std::fclose(file_);
}

// Seeking past the end is normal here; bytes skipped for alignment or reserve read back as zeros
// once something is written after them.
void TExportTIFF::Seek(uint64_t offset) {
  if (result_ != RC_SUCCESS) return;
  if (offset > INT64_MAX || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) Fail(RC_FILE_SAVE_ERROR);
}

void TExportTIFF::Write(const void *bytes, size_t size) {
  if (result_ != RC_SUCCESS || size == 0) return;
  if (std::fwrite(bytes, 1, size, file_) != size) Fail(RC_FILE_SAVE_ERROR);
}

void TExportTIFF::Write16(uint16_t v) { Write(&v, 2); }
void TExportTIFF::Write32(uint32_t v) { Write(&v, 4); }

uint64_t TExportTIFF::Tell() {
  const off_t at = ftello(file_);
  if (at < 0) {
    Fail(RC_FILE_SAVE_ERROR);
    return 0;
  }
  return static_cast<uint64_t>(at);
}

void TExportTIFF::WriteDouble(double value) { Write(&value, 8); }

// Each part starts at the even offset after the one before. For the first page of a file, 8-bit
// grey, 100 by 50, one strip per row: description 8, data 40, strip offsets 5040, byte counts
// 5240, x resolution 5440, y resolution 5448. The private tag values come last before the IFD, and
// only where asked for. This function writes nothing to the file.
void TExportTIFF::LayoutImage(bool withTagValues) {
  const uint64_t dataBytes = uint64_t{bytesPerSample_} * width_ * height_;
  data_ = Even(description_ + kDescriptionBytes);
  colourMap_ = Even(data_ + dataBytes);
  // The colour map is 768 values of two bytes. A grey page has none, so its strip table takes that
  // place.
  stripOffsets_ = Even(grey_ ? colourMap_ : colourMap_ + 1536);
  stripByteCounts_ = Even(stripOffsets_ + 4ull * strips_);
  xResolution_ = Even(stripByteCounts_ + 4ull * strips_);
  yResolution_ = Even(xResolution_ + 8);
  software_ = Even(yResolution_ + 8);
  dateTime_ = Even(software_ + sizeof kSoftware);
  const uint64_t afterDateTime = Even(dateTime_ + 20);
  ifd_ = withTagValues ? Even(LayoutHeaderTagValues(static_cast<uint32_t>(afterDateTime))) : afterDateTime;
  const uint32_t rowBytes = bytesPerSample_ * width_;
  if (readPattern_ == 4) {
    stripOffsetArray_[0] = static_cast<uint32_t>(data_);
    stripByteCountArray_[0] = static_cast<uint32_t>(dataBytes);
  } else {
    for (uint32_t s = 0; s < strips_; ++s) {
      stripOffsetArray_[s] = static_cast<uint32_t>(data_ + uint64_t{rowBytes} * s);
      stripByteCountArray_[s] = rowBytes;
    }
  }
}

// The sample of one float of the region: palette index, 8-bit grey or 16-bit grey.
uint16_t TExportTIFF::Sample(float v) const {
  const float span = max_ - min_;
  if (bytesPerSample_ == 2) {
    // A flat image has no range to stretch, and the scaling below would divide by zero.
    if (span == 0.0f) return 0;
    if (settings_.Mode == 1) return SaturateToU16(double(v));  // raw counts, held at the 16-bit bounds
    if (v <= min_) return 0;
    if (v >= max_) return 65535;
    return SaturateToU16(double((v - min_) * (65535.0f / span)));
  }
  // Palette samples use entries 28 to 227 only: with min 100 and max 300, a value of 200 gives 28
  // + 99.5, cut to 127. A flat image ends in one of the first two cases, before the division.
  if (!grey_)
    return v <= min_ ? 28 : v >= max_ ? 227 : static_cast<uint8_t>(std::clamp((v - min_) * (199.0f / span) + 28.0f, 28.0f, 227.0f));
  return v <= min_ ? 0 : v >= max_ ? 255 : static_cast<uint8_t>(std::clamp((v - min_) * (255.0f / span), 0.0f, 255.0f));
}

// One pass over the page: each TIFF row, the highest detector row first, converted straight from
// the image's floats into the samples; rows the image does not hold are the samples of 0.
void TExportTIFF::WriteImageData(uint32_t n) {
  if (!counts_.empty()) {
    WriteCountData(n);
    return;
  }
  const float *data = image_.GetFloatData(n);
  const size_t rowLength = width_;
  const size_t available = data ? image_.PixelsPerImage : 0;
  // The fill is the sample of the value 0, not the number 0: in 8-bit grey with a range of -50 to
  // 50 it is 127.
  const uint16_t zero = Sample(0.0f);
  for (uint32_t r = 0; r < height_; ++r) {
    // Detector rows count from the bottom and TIFF rows from the top: of three rows, row 2 is
    // written first.
    const size_t row = height_ - 1 - r;
    const size_t from = row * rowLength;
    const size_t count = from < available ? std::min(rowLength, available - from) : 0;
    const float *in = data ? data + from : nullptr;
    if (bytesPerSample_ == 2) {
      uint16_t *out = reinterpret_cast<uint16_t *>(samples_.data()) + r * rowLength;
      if (settings_.Mode == 1 && max_ != min_) {
        SaturateRunToU16(in, count, out);  // raw counts, the common case, at memory speed
      } else {
        for (size_t i = 0; i < count; ++i) out[i] = Sample(in[i]);
      }
      // Filling the row to its end matters because samples_ is reused and would otherwise show the
      // previous page.
      std::fill(out + count, out + rowLength, zero);
    } else {
      uint8_t *out = samples_.data() + r * rowLength;
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(Sample(in[i]));
      std::fill(out + count, out + rowLength, static_cast<uint8_t>(zero));
    }
  }
  if (data) image_.ReleaseFloatData(n);
  Write(samples_.data(), samples_.size());
}

// The 16-bit raw-count page from the image's counts: one pass, the highest detector row first.
void TExportTIFF::WriteCountData(uint32_t n) {
  // A failed read marks the export as failed before any sample is written for this page.
  if (!settings_.ReadCounts(n, counts_.data())) {
    Fail(RC_FILE_OR_SETUP_ERROR);
    return;
  }
  const size_t rowLength = width_;
  const size_t available = counts_.size();
  for (uint32_t r = 0; r < height_; ++r) {
    const size_t from = (height_ - 1 - r) * rowLength;
    const size_t count = from < available ? std::min(rowLength, available - from) : 0;
    uint16_t *out = reinterpret_cast<uint16_t *>(samples_.data()) + r * rowLength;
    SaturateRunToU16(counts_.data() + from, count, out);
    std::fill(out + count, out + rowLength, uint16_t{0});
  }
  Write(samples_.data(), samples_.size());
}

// TIFF stores the map by colour, 256 values of the first component, then the second, then the
// third. Palette bytes move to the high half, so 255 becomes 65280. Without a palette all entries
// are black.
void TExportTIFF::WriteColourMap() {
  uint16_t map[768];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) map[c * 256 + i] = static_cast<uint16_t>((palette_ ? palette_->Rgb[i][c] : 0) << 8);
  Write(map, sizeof map);
}

// An entry takes 12 bytes, of which the last four hold either the value or an offset; the caller
// decides and passes it as value. A single SHORT must fill the first two of them, hence the
// padding after it.
void TExportTIFF::WriteIfdEntry(uint16_t tag, uint16_t type, uint32_t count, double value) {
  Write16(tag);
  Write16(type);
  Write32(count);
  if (type == kShort && count == 1) {
    Write16(static_cast<uint16_t>(Field32(value)));
    Write16(0);
  } else if (type == kFloat) {
    const float f = static_cast<float>(value);
    Write(&f, 4);
  } else {
    Write32(Field32(value));
  }
  ++entries_;
}

void TExportTIFF::WriteIfd() {
  // This count must equal the entries written below: 15 for grey, one more for the colour map, and
  // one per private tag on a file's first page. Entries must also follow in ascending tag order.
  const uint16_t count = static_cast<uint16_t>((grey_ ? 15 : 16) + (privateTags_ ? tags_.size() : 0));
  Write16(count);
  const uint64_t dataBytes = uint64_t{bytesPerSample_} * width_ * height_;
  WriteIfdEntry(254, kLong, 1, 0);
  WriteIfdEntry(256, kShort, 1, width_);
  WriteIfdEntry(257, kShort, 1, height_);
  WriteIfdEntry(258, kShort, 1, 8.0 * bytesPerSample_);
  WriteIfdEntry(259, kShort, 1, 1);
  WriteIfdEntry(262, kShort, 1, grey_ ? 1 : 3);
  WriteIfdEntry(270, kAscii, kDescriptionBytes, double(description_));
  // A table of one LONG fits in the entry, so the entry has to hold the strip's own offset instead
  // of pointing to the table. The byte count in 279 follows the same rule.
  WriteIfdEntry(273, kLong, strips_, strips_ == 1 ? double(data_) : double(stripOffsets_));
  WriteIfdEntry(277, kShort, 1, 1);
  WriteIfdEntry(278, kLong, 1, readPattern_ == 4 ? height_ : 1);
  WriteIfdEntry(279, kLong, strips_, strips_ == 1 ? double(readPattern_ == 4 ? dataBytes : bytesPerSample_ * width_)
                                                  : double(stripByteCounts_));
  WriteIfdEntry(282, kRational, 1, double(xResolution_));
  WriteIfdEntry(283, kRational, 1, double(yResolution_));
  WriteIfdEntry(305, kAscii, sizeof kSoftware, double(software_));
  WriteIfdEntry(306, kAscii, static_cast<uint32_t>(dateTimeText_.size() + 1), double(dateTime_));
  if (!grey_) WriteIfdEntry(320, kShort, 768, double(colourMap_));
  if (privateTags_) WriteHeaderTags();
}

// The range is known only once the file ends, so the text and its length are overwritten on the
// first page. User text "abc" and images 1 to 100 give "abc.  Images:1-100.", 19 characters where
// 33 are allowed.
void TExportTIFF::RewriteComment(uint32_t first, uint32_t last) {
  char range[64];
  std::snprintf(range, sizeof range, "Images:%u-%u.", first, last);
  std::string comment = userText_.empty() ? std::string(range) : userText_ + ".  " + range;
  // Cut to 256 characters, and to the room the block keeps for it.
  comment.resize(std::min<size_t>({comment.size(), 256, userText_.size() + 30}));
  TTiffPrivateTag *text = nullptr;
  TTiffPrivateTag *length = nullptr;
  for (auto &t : tags_) {
    if (t.Tag == 4949) text = &t;
    if (t.Tag == 4950) length = &t;
  }
  const uint32_t count = static_cast<uint32_t>(comment.size() + 1);
  Seek(text->Offset);
  Write(comment.c_str(), count);
  Seek(length->Offset);
  WriteDouble(double(count));
  // The entries 4949 and 4950 lie side by side, so one seek serves both. The new text is too long
  // for the four bytes of an entry, so 4949 now holds an offset even if the user text stood inline
  // before.
  Seek(commentEntries_);
  WriteIfdEntry(4949, kAscii, count, double(text->Offset));
  WriteIfdEntry(4950, 12, 1, double(length->Offset));
}

int TExportTIFF::ExportTIFFData() {
  Seek(0);
  Write("II", 2);
  Write16(42);
  // p is where the next page's block begins, and p - 4 is the link that must point to its IFD. For
  // the first page that is byte 4 of the file header.
  uint64_t p = 8;
  const uint32_t images = image_.NumberImages;
  uint32_t first = 1, last = images;
  if (position_ >= 1) {
    first = last = static_cast<uint32_t>(position_);
  } else if (!firstFile_) {
    first = next_;
  }
  // Set again for each file, so every continuation file carries the header tags on its own first
  // page.
  privateTags_ = true;
  try {
    samples_.assign(size_t{width_} * height_ * bytesPerSample_, 0);
    if (settings_.ReadCounts && bytesPerSample_ == 2 && settings_.Mode == 1 && image_.PixelsPerImage > 0)
      counts_.assign(image_.PixelsPerImage, 0);
  } catch (const std::bad_alloc &) {
    Fail(RC_FILE_OR_SETUP_ERROR);
    return 1;
  }
  int result = 1;
  uint64_t blockSize = 0;
  uint32_t written = first;
  for (uint32_t i = first; i <= last && result_ == RC_SUCCESS; ++i) {
    description_ = p;
    LayoutImage(privateTags_);
    Seek(p - 4);
    Write32(static_cast<uint32_t>(ifd_));
    char description[kDescriptionBytes] = "Nivra TARSK";
    Write(description, sizeof description);
    Seek(data_);
    WriteImageData(i);
    if (!grey_) {
      Seek(colourMap_);
      WriteColourMap();
    }
    if (readPattern_ != 4) {
      Seek(stripOffsets_);
      Write(stripOffsetArray_.data(), 4ull * strips_);
      Seek(stripByteCounts_);
      Write(stripByteCountArray_.data(), 4ull * strips_);
    }
    Seek(xResolution_);
    // The resolution is the fraction 96 / bin, so a bin of 2 halves it to 48.
    Write32(96);
    Write32(static_cast<uint32_t>(hbin_));
    Seek(yResolution_);
    Write32(96);
    Write32(static_cast<uint32_t>(vbin_));
    Seek(software_);
    Write(kSoftware, sizeof kSoftware);
    Seek(dateTime_);
    Write(dateTimeText_.c_str(), dateTimeText_.size() + 1);
    if (privateTags_) WriteHeaderTagValues();
    Seek(ifd_);
    WriteIfd();
    privateTags_ = false;
    // The position after the IFD is the link to the next page; the four bytes are left for that
    // page, or for the zero at the end.
    const uint64_t nextP = Tell() + 4;
    // The first page is larger by its private tags, so the second one gives the size used for the
    // pages after it.
    if (i == first + 1) blockSize = nextP - p;
    LOG_VERB("Image %u  block %llu  next %llu  left %llu", i, static_cast<unsigned long long>(blockSize),
             static_cast<unsigned long long>(nextP),
             static_cast<unsigned long long>(nextP < settings_.FileLimit ? settings_.FileLimit - nextP : 0));
    p = nextP;
    written = i;
    // Testing p first keeps the unsigned subtraction from wrapping. With a limit of 1000, p = 900
    // and blocks of 186, only 100 bytes are left and the file ends here.
    if (blockSize > 0 && i < last && (p > settings_.FileLimit || blockSize > settings_.FileLimit - p)) {
      next_ = i + 1;
      LOG_VERB("%u: NOT_FINISHED", next_);
      result = 2;
      break;
    }
  }
  std::vector<uint8_t>().swap(samples_);
  std::vector<int32_t>().swap(counts_);
  if (written != first) RewriteComment(first, written);
  // A zero link ends the chain of pages. The seek is needed because RewriteComment may have moved
  // the position. With no images p is still 8, and the zero goes into the file header.
  Seek(p - 4);
  Write32(0);
  return result;
}

}  // namespace qpcam
