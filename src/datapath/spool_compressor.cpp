#include "datapath/spool_compressor.h"

#include <cstring>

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
}

template <class T>
bool TSpoolCompressor<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (pixels != pixels_ || !data) return false;
  const T *ref = nullptr;
  if (index % kKeyInterval != 0) {
    if (savedIndex_ == index - 1) ref = saved_.data();
    else if (loadedIndex_ == index - 1) ref = loaded_.data();
  }
  uint8_t *out = outputs_[current_].get();
  // The copy is taken while the pixels are read for the record, and kept only when saved.
  const size_t bytes = codec_.Compress(data, pixels, out, ref, spare_.data());
  current_ = (current_ + 1) % uint32_t(outputs_.size());
  if (!inner_->SaveImage(index, out, uint32_t(bytes))) return false;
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
  const bool difference = index % kKeyInterval != 0 && inner_->HasImage(index - 1);
  if (difference && loadedIndex_ != index - 1) {
    // The reference goes to the loaded copy; the savedIndex_ check above already served a hit.
    if (!LoadLocked(index - 1, scratch_.get())) return false;
  }
  uint32_t recordBytes = 0;
  if (!inner_->GetImageSize(index, &recordBytes) || recordBytes > bufferBytes_) return false;
  if (!inner_->LoadImage(index, input_.get(), uint32_t(bufferBytes_))) return false;
  const T *ref = nullptr;
  if (difference) ref = savedIndex_ == index - 1 ? saved_.data() : loaded_.data();
  if (!codec_.Decompress(scratch_.get(), pixels_, pixels_, input_.get(), recordBytes, ref)) return false;
  std::memcpy(loaded_.data(), scratch_.get(), bytes);
  loadedIndex_ = index;
  if (dest != scratch_.get()) std::memcpy(dest, scratch_.get(), bytes);
  return true;
}

template <class T>
void TSpoolCompressor<T>::Reset() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    savedIndex_ = loadedIndex_ = 0xFFFFFFFFu;
    current_ = 0;
  }
  inner_->Reset();
}

template class TSpoolCompressor<uint16_t>;
template class TSpoolCompressor<uint32_t>;
