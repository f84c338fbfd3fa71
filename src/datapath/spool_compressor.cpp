/*
 * Puts block compression in front of a byte spooler. SaveImage encodes an image, as a difference
 * where it can, into the next output buffer and hands the record to inner_; LoadLocked fetches a
 * record and decodes it, first rebuilding the preceding image if it needs one. The last saved and
 * last loaded images are kept as references, with lock_ guarding them. Large images are split
 * among helper threads, which take their job from fields published under jobLock_ and are waited
 * for before Encode returns.
 */
#include "datapath/spool_compressor.h"

#include <algorithm>
#include <cstring>
#include <system_error>

template <class T>
TSpoolCompressor<T>::TSpoolCompressor(TLegacySpooler<uint8_t> *inner, uint32_t pixelsPerImage, uint32_t outputBuffers)
    : pixels_(pixelsPerImage),
      saved_(pixelsPerImage),
      loaded_(pixelsPerImage),
      spare_(pixelsPerImage),
      bufferBytes_(size_t(BufferBytes(pixelsPerImage))),
      inner_(inner),
      codec_(pixelsPerImage),
      scratch_(new T[pixelsPerImage ? pixelsPerImage : 1]) {
  outputs_.resize(outputBuffers ? outputBuffers : 1);
  for (auto &b : outputs_) b.reset(new uint8_t[bufferBytes_ ? bufferBytes_ : 1]);
  input_.reset(new uint8_t[bufferBytes_ ? bufferBytes_ : 1]);
  StartParts();
}

// The helpers use parts_ and the job fields, so they are joined before any member is destroyed.
template <class T>
TSpoolCompressor<T>::~TSpoolCompressor() {
  StopHelpers();
}

template <class T>
void TSpoolCompressor<T>::StartParts() {
  // hardware_concurrency may return 0 when the count is unknown.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  const uint32_t count = std::min({kMaxParts, cores, pixels_ / kMinPartPixels});
  if (count < 2) return;
  // Parts of whole blocks; only the last may end in a short block, as the whole image does.
  const uint32_t block = TSpoolBlockCodec::kBlockLength;
  // Rounded up to whole blocks: 200000 pixels in 3 parts give shares of 66688, and the last part
  // takes the remaining 66624.
  const uint32_t share = (pixels_ / count + block - 1) / block * block;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t first = i * share;
    const uint32_t length = i + 1 == count ? pixels_ - first : share;
    TPart part{first, length, TSpoolBlockCodec(length), nullptr};
    // The first part is encoded straight into the output buffer.
    if (i > 0) part.record.reset(new uint8_t[size_t(BufferBytes(length))]);
    parts_.push_back(std::move(part));
  }
  // parts_ is complete before the first thread starts and does not grow afterwards, so the
  // helpers' references into it stay valid.
  helpers_.reserve(parts_.size() - 1);
  try {
    for (size_t i = 1; i < parts_.size(); ++i) helpers_.emplace_back([this, i] { Helper(i); });
  } catch (const std::system_error &) {
    // Helpers that did start are joined before parts_ is emptied; an empty parts_ makes Encode use
    // codec_ for the whole image.
    StopHelpers();
    parts_.clear();
  }
}

template <class T>
void TSpoolCompressor<T>::StopHelpers() {
  {
    // Set under the lock so that a helper about to wait cannot miss it.
    std::lock_guard<std::mutex> hold(jobLock_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread &t : helpers_) t.join();
  helpers_.clear();
  stopping_ = false;
}

// Reads the job fields without the lock: Encode sets them before raising generation_ and leaves
// them alone until every helper has reported.
template <class T>
size_t TSpoolCompressor<T>::EncodePart(TPart &part, uint8_t *out) {
  const uint32_t at = part.first;
  return part.codec.Compress(jobPixels_ + at, part.count, out, jobRef_ ? jobRef_ + at : nullptr,
                             jobCopy_ ? jobCopy_ + at : nullptr);
}

template <class T>
void TSpoolCompressor<T>::Helper(size_t index) {
  uint64_t done = 0;
  for (;;) {
    {
      // Idle between images; the destructor ends the wait.
      std::unique_lock<std::mutex> hold(jobLock_);
      // Comparing generations lets a helper that wakes late still find its job, and sends it back
      // to sleep after a spurious wake-up.
      jobReady_.wait(hold, [&] { return stopping_ || generation_ != done; });
      if (stopping_) return;
      done = generation_;
    }
    TPart &part = parts_[index];
    part.bytes = EncodePart(part, part.record.get());
    // Taking the lock after storing part.bytes makes the size and record visible to Encode once it
    // sees pending_ at 0.
    std::lock_guard<std::mutex> hold(jobLock_);
    if (--pending_ == 0) jobDone_.notify_one();
  }
}

template <class T>
size_t TSpoolCompressor<T>::Encode(const T *data, const T *ref, uint8_t *out, T *copy) {
  if (parts_.empty()) return codec_.Compress(data, pixels_, out, ref, copy);
  {
    std::lock_guard<std::mutex> hold(jobLock_);
    jobPixels_ = data;
    jobRef_ = ref;
    jobCopy_ = copy;
    pending_ = uint32_t(parts_.size() - 1);
    ++generation_;
  }
  jobReady_.notify_all();
  size_t at = EncodePart(parts_[0], out);
  {
    // Bounded by the helpers' encoding of one part each: they wait on nothing else.
    std::unique_lock<std::mutex> hold(jobLock_);
    jobDone_.wait(hold, [&] { return pending_ == 0; });
  }
  // Joined in image order. Since parts begin on block boundaries, their largest records add up to
  // no more than that of the whole image.
  for (size_t i = 1; i < parts_.size(); ++i) {
    std::memcpy(out + at, parts_[i].record.get(), parts_[i].bytes);
    at += parts_[i].bytes;
  }
  return at;
}

template <class T>
bool TSpoolCompressor<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (pixels != pixels_ || !data) return false;
  const T *ref = nullptr;
  // Index 0 is always a key image, so index - 1 never wraps to 0xFFFFFFFF, the mark for no image
  // held.
  if (index % kKeyInterval != 0) {
    if (savedIndex_ == index - 1) ref = saved_.data();
    else if (loadedIndex_ == index - 1) ref = loaded_.data();
  }
  uint8_t *out = outputs_[current_].get();
  // The copy is taken while the pixels are read for the record, and kept only when saved.
  const size_t bytes = Encode(data, ref, out, spare_.data());
  current_ = (current_ + 1) % uint32_t(outputs_.size());
  if (!inner_->SaveImage(index, out, uint32_t(bytes))) return false;
  // Swapping avoids a second pixel copy. After a failed save, saved_ and savedIndex_ still
  // describe the earlier image.
  saved_.swap(spare_);
  savedIndex_ = index;
  return true;
}

template <class T>
bool TSpoolCompressor<T>::LoadImage(uint32_t index, T *dest, uint32_t pixels) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!dest || pixels < pixels_) return false;
  return LoadLocked(index, dest);
}

template <class T>
bool TSpoolCompressor<T>::LoadLocked(uint32_t index, T *dest) {
  if (index >= GetNumberImages()) return false;
  const size_t bytes = size_t(pixels_) * sizeof(T);
  if (savedIndex_ == index) return std::memcpy(dest, saved_.data(), bytes), true;
  if (loadedIndex_ == index) return std::memcpy(dest, loaded_.data(), bytes), true;
  if (!inner_->HasImage(index)) return false;
  // Loading image 15 with nothing held recurses through 14, 13 and so on to key image 8, then
  // decodes forward, so the depth is bounded by kKeyInterval.
  const bool difference = index % kKeyInterval != 0 && inner_->HasImage(index - 1);
  if (difference && loadedIndex_ != index - 1) {
    // The reference goes to the loaded copy; the savedIndex_ check above already served a hit.
    if (!LoadLocked(index - 1, scratch_.get())) return false;
  }
  uint32_t recordBytes = 0;
  if (!inner_->GetImageSize(index, &recordBytes) || recordBytes > bufferBytes_) return false;
  if (!inner_->LoadImage(index, input_.get(), uint32_t(bufferBytes_))) return false;
  const T *ref = nullptr;
  // The recursive call may have been answered from saved_ without changing loaded_, so saved_ is
  // tested first.
  if (difference) ref = savedIndex_ == index - 1 ? saved_.data() : loaded_.data();
  // Decoded into scratch_ because loaded_ may be the reference, and a failed decode must not
  // damage the image loadedIndex_ names.
  if (!codec_.Decompress(scratch_.get(), pixels_, pixels_, input_.get(), recordBytes, ref)) return false;
  std::memcpy(loaded_.data(), scratch_.get(), bytes);
  loadedIndex_ = index;
  // The recursive call passes scratch_ itself as dest, and memcpy must not copy a buffer onto
  // itself.
  if (dest != scratch_.get()) std::memcpy(dest, scratch_.get(), bytes);
  return true;
}

template <class T>
void TSpoolCompressor<T>::Reset() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The pixels stay in place; clearing the indices is what stops them from being served or used
    // as references.
    savedIndex_ = loadedIndex_ = 0xFFFFFFFFu;
    current_ = 0;
  }
  inner_->Reset();
}

// The member definitions are in this source file, so another pixel type needs its own
// instantiation here.
template class TSpoolCompressor<uint16_t>;
template class TSpoolCompressor<uint32_t>;
