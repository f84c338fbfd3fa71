// The live filter decorator: a store in front of the acquisition's real store that processes each
// image in its ring slot before passing it on: noise filter (image read mode only), running
// average or frame averaging, then counts to electrons or photons. Every other store operation is
// passed straight through.
// An image is processed once, on the report that completes it (its last frame of the slot): the
// ring reports a slot again at each partial report while the device still sums frames into it,
// and those reports pass on untouched. No stage touches more than one image of the slot. Each row
// (each piece, without the noise filter) is read from the slot once, taken through every stage in
// memory of the decorator's own and written back once.
// Threads: ImageReady and the drop reports on the device's event thread; the rest on the host's
// threads under the store layer's rules. The slot is written through TSharedFrameMemory, as a host
// may read it through a pointer store at the same time. The averaging state is touched by
// ImageReady and by Reset, which runs between acquisitions. Nothing allocates after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_settings.h"
#include "datapath/noise_filter_kernel.h"

// Running average over a series: the first frame starts it; every later pixel becomes
// average + (value - average) / factor (signed 32-bit difference, truncating division).
template <class T>
class TRunningAverage {
 public:
  TRunningAverage(uint32_t pixels, int32_t factor);
  void Apply(T *frame);
  // The same in pieces: TakeFirst once per frame, then ApplyPart over consecutive ranges.
  bool TakeFirst() { return first_.exchange(false, std::memory_order_relaxed); }
  void ApplyPart(bool first, T *values, uint32_t offset, uint32_t count);
  // The next frame starts the average again.
  void Restart() { first_.store(true, std::memory_order_relaxed); }
  uint32_t pixels() const { return pixels_; }

 private:
  std::unique_ptr<T[]> buffer_;
  uint32_t pixels_;
  int32_t factor_;
  std::atomic<bool> first_{true};
};

// Frame averaging: counts frames; the image on which the count reaches `frames` is divided by
// `frames` and the count starts again; frames 0 divides nothing.
template <class T>
class TFrameAverage {
 public:
  TFrameAverage(uint32_t pixels, int32_t frames) : pixels_(pixels), frames_(frames) {}
  void Apply(T *frame) {
    if (Advance(1)) Divide(frame, pixels_);
  }
  // An image of `framesInImage` frames arrived: true when it is to be divided.
  bool Advance(uint32_t framesInImage);
  void Divide(T *values, uint32_t count) const;
  uint32_t counter() const { return counter_; }

 private:
  uint32_t pixels_;
  int32_t frames_;
  uint32_t counter_ = 0;
};

template <class T>
class TFilterDecorator : public TAcquisitionMemoryStore<T> {
 public:
  // inner is not owned. imagesPerSlot and pixelsPerImage are the ring's. Throws std::bad_alloc.
  TFilterDecorator(TAcquisitionMemoryStore<T> *inner, const TAcquisitionMemoryStoreSettings &settings,
                   uint32_t imagesPerSlot, uint32_t pixelsPerImage);

  void ImageReady(uint32_t image, uint32_t parImage, T *pixels) override;
  void ImageDropped(uint32_t image, uint32_t parImage) override { inner_->ImageDropped(image, parImage); }
  void ImagesDropped(uint32_t first, uint32_t last, uint32_t parImage) override {
    inner_->ImagesDropped(first, last, parImage);
  }
  bool CopyImage(uint32_t image, T *dest) override { return inner_->CopyImage(image, dest); }
  void Reset() override;
  bool IsAllocated() override { return inner_->IsAllocated(); }
  T *GetImage(uint32_t image) override { return inner_->GetImage(image); }
  void ReleaseImage(uint32_t image) override { inner_->ReleaseImage(image); }
  bool IsImageSettled(uint32_t image) override { return inner_->IsImageSettled(image); }
  uint32_t GetImageSize() override { return inner_->GetImageSize(); }
  uint32_t GetCapacity() override { return inner_->GetCapacity(); }
  uint32_t GetValidRange(uint32_t *first, uint32_t *last) override { return inner_->GetValidRange(first, last); }

  // What the decorator does to each completed image.
  bool filters() const { return filters_; }
  uint32_t processedPixels() const { return pixels_; }
  TAcquisitionMemoryStore<T> *inner() const { return inner_; }

 private:
  static constexpr uint32_t kChunk = 2048;
  static constexpr uint32_t kCountValues = 65536;

  struct TSlotRows;

  void Process(T *slot);
  void PointStages(T *values, uint32_t offset, uint32_t count, bool firstAverage, bool divide);

  TAcquisitionMemoryStore<T> *inner_;
  const TAcquisitionMemoryStoreSettings settings_;
  const uint32_t imagesPerSlot_;
  uint32_t pixels_ = 0;  // width x height, at most one image of the slot
  bool filters_ = false;
  bool pointStages_ = false;
  std::unique_ptr<NoiseFilterKernel<T>> kernel_;
  std::unique_ptr<TRunningAverage<T>> running_;
  std::unique_ptr<TFrameAverage<T>> frameAverage_;
  std::unique_ptr<uint16_t[]> countTable_;  // 16-bit pixels: the converted value of every count
  T chunk_[kChunk];
};

extern template class TRunningAverage<int32_t>;
extern template class TRunningAverage<uint32_t>;
extern template class TRunningAverage<uint16_t>;
extern template class TFrameAverage<int32_t>;
extern template class TFrameAverage<uint32_t>;
extern template class TFrameAverage<uint16_t>;
extern template class TFilterDecorator<uint32_t>;
extern template class TFilterDecorator<uint16_t>;
