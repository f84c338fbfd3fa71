// The compressing front of a compressed chain: each image becomes a record of the block codec in
// one of the compressor's output buffers (one more than the byte queue behind it has entries, so no
// buffer is refilled while queued). Image i is a key image when i mod 8 is 0 or when image i - 1 is
// not at hand; else a difference against image i - 1. Reading decodes the same way, through the
// images before it as needed.
// Threads: SaveImage on the spool worker of the pixel type (behind the producer's queue of copies),
// LoadImage on host threads; one lock serialises both.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "datapath/legacy_spooler.h"
#include "datapath/spool_codec.h"

template <class T>
class TSpoolCompressor : public TLegacySpooler<T> {
 public:
  static constexpr uint32_t kKeyInterval = 8;

  // Throws std::bad_alloc.
  TSpoolCompressor(TLegacySpooler<uint8_t> *inner, uint32_t pixelsPerImage, uint32_t outputBuffers);

  static uint64_t BufferBytes(uint32_t pixels) {
    return sizeof(T) == 4 ? TSpoolBlockCodec::MaxRecordBytes32(pixels) : TSpoolBlockCodec::MaxRecordBytes16(pixels);
  }

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t, uint32_t *pixels) override {
    if (pixels) *pixels = pixels_;
    return true;
  }
  bool HasImage(uint32_t index) override { return inner_->HasImage(index); }
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override;
  void GetPath(char *dest) override { inner_->GetPath(dest); }
  void Finish() override { inner_->Finish(); }
  uint32_t GetNumberImages() override { return inner_->GetNumberImages(); }
  void Reset() override;

 private:
  bool LoadLocked(uint32_t index, T *dest);

  uint32_t pixels_;
  std::vector<T> saved_, loaded_;
  std::vector<T> spare_;  // the next saved copy, filled while the image is compressed
  uint32_t savedIndex_ = 0xFFFFFFFFu, loadedIndex_ = 0xFFFFFFFFu;
  std::vector<std::unique_ptr<uint8_t[]>> outputs_;
  std::unique_ptr<uint8_t[]> input_;
  size_t bufferBytes_;
  uint32_t current_ = 0;
  TLegacySpooler<uint8_t> *inner_;  // not owned
  TSpoolBlockCodec codec_;
  std::unique_ptr<T[]> scratch_;  // the image being decoded before it becomes the loaded copy
  std::recursive_mutex lock_;
};

extern template class TSpoolCompressor<uint16_t>;
extern template class TSpoolCompressor<uint32_t>;
