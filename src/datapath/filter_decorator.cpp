/*
 * Runs the finished images of a memory store through noise filter, averaging and count conversion,
 * in place in their slot, before the wrapped store hears of them. ImageReady starts Process on a
 * slot's last report; Process either lets the noise kernel pull and push rows through TSlotRows,
 * or copies the slot chunk by chunk, and both ways end in PointStages. The averages carry state
 * from image to image, so their per-image decisions are taken once, before the image is split into
 * pieces.
 */
#include "datapath/filter_decorator.h"

// Every completed image of a live acquisition runs through here.
#pragma GCC optimize("O3")

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/log.h"
#include "datapath/count_conversion.h"
#include "datapath/pixel_kernels.h"
#include "datapath/shared_frame_memory.h"

namespace {

// The one read mode in which the constructor lets the noise filter run.
constexpr uint32_t kImageReadMode = 4;

// Converts in place; a mode other than 1 or 2 leaves the counts as they are, so callers need not
// test it.
template <class T>
void ConvertCounts(const TAcquisitionMemoryStoreSettings &s, T *values, uint32_t count) {
  const int32_t gain = static_cast<int32_t>(s.gainDivisor);
  if (s.countConvertMode == 1) {
    CountsToElectrons(values, s.sensitivity, s.countOffset, gain, count, s.accumulations);
  } else if (s.countConvertMode == 2) {
    CountsToPhotons(values, s.sensitivity, s.countOffset, gain, s.quantumEfficiency, count, s.accumulations);
  }
}

}  // namespace

template <class T>
TRunningAverage<T>::TRunningAverage(uint32_t pixels, int32_t factor)
    : buffer_(new T[pixels]()), pixels_(pixels), factor_(factor) {}

// For a caller holding the whole frame. One that works in pieces calls TakeFirst once itself and
// passes the result to each ApplyPart.
template <class T>
void TRunningAverage<T>::Apply(T *frame) {
  ApplyPart(TakeFirst(), frame, 0, pixels_);
}

// Moves the average towards the new values by 1/factor of the difference and writes it back over
// them: average 100, value 110 and factor 4 give 100 + 10 / 4 = 102 in both. offset ties the piece
// to its own pixels in the buffer; what lies beyond the buffer is left untouched.
template <class T>
void TRunningAverage<T>::ApplyPart(bool first, T *values, uint32_t offset, uint32_t count) {
  if (!values || offset >= pixels_) return;
  count = std::min(count, pixels_ - offset);
  T *average = buffer_.get() + offset;
  if (first) {
    // The first frame becomes the average and passes unchanged; starting from the zeroed buffer
    // would make the first images climb slowly from 0.
    std::memcpy(average, values, size_t{count} * sizeof(T));
    return;
  }
  // The factor is 1 to 10 by the setters; 0 would divide by zero and is taken as 1.
  const int32_t factor = factor_ > 0 ? factor_ : 1;
  if (factor <= kMaxVectorDivisor) {
    const TPixelKernels &k = PixelKernels();
    if constexpr (std::is_same_v<T, uint16_t>) {
      k.average16(values, average, count, factor);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      k.average32(values, average, count, factor);
    } else {
      k.averageSigned(values, average, count, factor);
    }
    return;
  }
  for (uint32_t p = 0; p < count; ++p) {
    // The subtraction wraps in unsigned and is then read as signed, so a falling value gives a
    // negative step: 90 against 100 with factor 4 gives -2 and 98. The division drops the
    // fraction, so a difference smaller than the factor does not move the average.
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(values[p]) - static_cast<uint32_t>(average[p]));
    average[p] = static_cast<T>(static_cast<uint32_t>(average[p]) + static_cast<uint32_t>(d / factor));
    values[p] = average[p];
  }
}

// Counts frames and answers true when enough have come. With frames_ at 10 and 4 frames per image
// the counter goes 4, 8, 12: the third call answers true, and the count restarts at 0 without
// carrying the 2 over.
template <class T>
bool TFrameAverage<T>::Advance(uint32_t framesInImage) {
  counter_ += framesInImage;
  if (frames_ <= 0 || counter_ < static_cast<uint32_t>(frames_)) return false;
  counter_ = 0;
  return true;
}

// Divides in place and does no summing; it leaves the counter alone, so it can be called for each
// piece of an image.
template <class T>
void TFrameAverage<T>::Divide(T *values, uint32_t count) const {
  if (!values || frames_ <= 0) return;
  if (frames_ <= kMaxVectorDivisor) {
    const TPixelKernels &k = PixelKernels();
    if constexpr (std::is_same_v<T, uint16_t>) {
      k.divide16(values, count, static_cast<uint32_t>(frames_));
      return;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      k.divide32(values, count, static_cast<uint32_t>(frames_));
      return;
    } else {
      k.divideSigned(values, values, count, frames_);
      return;
    }
  }
  const T frames = static_cast<T>(frames_);
  for (uint32_t p = 0; p < count; ++p) values[p] = static_cast<T>(values[p] / frames);
}

template <class T>
TFilterDecorator<T>::TFilterDecorator(TAcquisitionMemoryStore<T> *inner,
                                      const TAcquisitionMemoryStoreSettings &settings,
                                      uint32_t imagesPerSlot, uint32_t pixelsPerImage)
    : inner_(inner), settings_(settings), imagesPerSlot_(imagesPerSlot ? imagesPerSlot : 1) {
  const uint64_t area = uint64_t{settings.imageWidth} * settings.imageHeight;
  // The smaller of the image and the slot, so the point stages cannot run past the slot when the
  // settings describe a larger image.
  pixels_ = static_cast<uint32_t>(std::min<uint64_t>(area, pixelsPerImage));
  const bool filterMode = settings.noiseFilterMode >= 1 && settings.noiseFilterMode <= 4;
  // The kernel needs the whole image inside the slot; its size comes from the settings.
  filters_ = filterMode && settings.readMode == kImageReadMode && area > 0 && area <= pixelsPerImage &&
             settings.imageWidth <= INT32_MAX && settings.imageHeight <= INT32_MAX;
  if (filterMode && settings.readMode == kImageReadMode && !filters_) {
    LOG_WARN("TFilterDecorator - a %u x %u image does not fit slots of %u pixels: not filtered", settings.imageWidth,
             settings.imageHeight, pixelsPerImage);
  }
  if (filters_) {
    kernel_ = std::make_unique<NoiseFilterKernel<T>>();
    // Sized here for the image's width, ahead of the first image.
    kernel_->Reserve(static_cast<int32_t>(settings.imageWidth));
  }
  // The modes exclude each other: at most one of running_ and frameAverage_ exists, which
  // PointStages relies on.
  if (settings.averagingMode == 5) {
    running_ = std::make_unique<TRunningAverage<T>>(pixels_, static_cast<int32_t>(settings.averagingFactor));
  } else if (settings.averagingMode == 6) {
    frameAverage_ = std::make_unique<TFrameAverage<T>>(pixels_, static_cast<int32_t>(settings.averagingFrameCount));
  }
  const bool converts = settings.countConvertMode == 1 || settings.countConvertMode == 2;
  if constexpr (std::is_same_v<T, uint16_t>) {
    // Every 16-bit count has one result: the conversion of each is looked up in the conversion of
    // them all, made once here.
    if (converts) {
      countTable_.reset(new uint16_t[kCountValues]);
      for (uint32_t v = 0; v < kCountValues; ++v) countTable_[v] = static_cast<uint16_t>(v);
      ConvertCounts(settings_, countTable_.get(), kCountValues);
    }
  }
  pointStages_ = running_ || frameAverage_ || converts;
}

// Earlier reports for a slot are passed on unprocessed; only the last one, when parImage + 1
// equals imagesPerSlot_, has the stages run. Process comes before the inner call so that the
// wrapped store is told of finished values.
template <class T>
void TFilterDecorator<T>::ImageReady(uint32_t image, uint32_t parImage, T *pixels) {
  if (pixels && parImage + 1 == imagesPerSlot_) Process(pixels);
  inner_->ImageReady(image, parImage, pixels);
}

template <class T>
void TFilterDecorator<T>::Reset() {
  inner_->Reset();
  if (running_) running_->Restart();
}

// Averaging comes before conversion, so the averages are kept in raw counts. Only the running
// average needs offset, having a stored value for each pixel.
template <class T>
void TFilterDecorator<T>::PointStages(T *values, uint32_t offset, uint32_t count, bool firstAverage, bool divide) {
  if (running_) {
    running_->ApplyPart(firstAverage, values, offset, count);
  } else if (frameAverage_ && divide) {
    frameAverage_->Divide(values, count);
  }
  // The table exists only for 16-bit pixels with a conversion set. In other cases ConvertCounts
  // runs, and does nothing when no conversion is set.
  if (const uint16_t *table = countTable_.get()) {
    for (uint32_t p = 0; p < count; ++p) values[p] = static_cast<T>(table[values[p]]);
  } else {
    ConvertCounts(settings_, values, count);
  }
}

// The slot's rows as the noise filter reads them; each filtered row goes through the point stages
// on its way back into the slot.
template <class T>
struct TFilterDecorator<T>::TSlotRows final : NoiseFilterKernel<T>::RowIO {
  TSlotRows(TFilterDecorator &decorator, T *slot, bool firstAverage, bool divide)
      : d(decorator), slot(slot), width(decorator.settings_.imageWidth), firstAverage(firstAverage), divide(divide) {}
  void Load(int32_t row, int32_t column, int32_t count, T *dest) override {
    TSharedFrameMemory::Load(dest, slot + size_t(row) * width + size_t(column), size_t(count));
  }
  // The point stages change the kernel's own row buffer, so after this call values no longer holds
  // the plain filtered row.
  void Store(int32_t row, T *values) override {
    const uint32_t offset = static_cast<uint32_t>(row) * width;
    if (d.pointStages_) d.PointStages(values, offset, width, firstAverage, divide);
    TSharedFrameMemory::Store(slot + offset, values, width);
  }
  TFilterDecorator &d;
  T *slot;
  uint32_t width;
  bool firstAverage, divide;
};

template <class T>
void TFilterDecorator<T>::Process(T *slot) {
  if (pixels_ == 0 || (!filters_ && !pointStages_)) return;
  // Asked once per image and handed to every row or chunk. Asked per chunk, only the first chunk
  // of the first image would be taken as new, and the rest would be averaged against zeros.
  const bool firstAverage = running_ ? running_->TakeFirst() : false;
  // The frames of the image, not the reports: several frames may arrive per report.
  const bool divide = frameAverage_ ? frameAverage_->Advance(imagesPerSlot_) : false;
  if (filters_) {
    TSlotRows rows(*this, slot, firstAverage, divide);
    // When the kernel declines, the image still gets its point stages below, with the same two
    // flags, so the averages do not count it twice.
    if (kernel_->Run(rows, static_cast<int32_t>(settings_.imageWidth), static_cast<int32_t>(settings_.imageHeight),
                     settings_.noiseThreshold, settings_.countOffset, static_cast<int32_t>(settings_.noiseFilterMode)))
      return;
  }
  // Piece by piece, so that each piece stays in the cache between its load, its stages and its store.
  for (uint32_t offset = 0; offset < pixels_; offset += kChunk) {
    // The last chunk is cut to what remains of pixels_.
    const uint32_t count = std::min(kChunk, pixels_ - offset);
    TSharedFrameMemory::Load(chunk_, slot + offset, count);
    PointStages(chunk_, offset, count, firstAverage, divide);
    TSharedFrameMemory::Store(slot + offset, chunk_, count);
  }
}

// The averages are also built for signed pixels, which take the last branch of their type tests;
// the decorator is built for the unsigned types alone.
template class TRunningAverage<int32_t>;
template class TRunningAverage<uint32_t>;
template class TRunningAverage<uint16_t>;
template class TFrameAverage<int32_t>;
template class TFrameAverage<uint32_t>;
template class TFrameAverage<uint16_t>;
template class TFilterDecorator<uint32_t>;
template class TFilterDecorator<uint16_t>;
