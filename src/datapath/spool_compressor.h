// The compressing front of a compressed chain: each image becomes a record of the block codec in
// one of the compressor's output buffers (one more than the byte queue behind it has entries, so no
// buffer is refilled while queued). Image i is a key image when i mod 8 is 0 or when image i - 1 is
// not at hand; else a difference against image i - 1. Reading decodes the same way, through the
// images before it as needed.
// Threads: SaveImage on the spool worker of the pixel type (behind the producer's queue of copies),
// LoadImage on host threads; one lock serialises both. A large image is encoded in parts at block
// boundaries, the first on the calling thread and the others on the compressor's helper threads;
// blocks are encoded independently, so the parts put end to end are the record of the whole image.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datapath/legacy_spooler.h"
#include "datapath/spool_codec.h"

template <class T>
class TSpoolCompressor : public TLegacySpooler<T> {
 public:
  static constexpr uint32_t kKeyInterval = 8;
  // Parts of an image encoded at once, and the fewest pixels worth a part of its own (a part's
  // encoding must outlast waking a helper).
  static constexpr uint32_t kMaxParts = 4;
  static constexpr uint32_t kMinPartPixels = 65536;

  // Throws std::bad_alloc. Without the threads for the parts, every image is encoded whole.
  TSpoolCompressor(TLegacySpooler<uint8_t> *inner, uint32_t pixelsPerImage, uint32_t outputBuffers);
  ~TSpoolCompressor() override;
  TSpoolCompressor(const TSpoolCompressor &) = delete;
  TSpoolCompressor &operator=(const TSpoolCompressor &) = delete;

  // The parts each image is encoded in (1: whole, on the calling thread).
  uint32_t PartCount() const { return parts_.empty() ? 1 : uint32_t(parts_.size()); }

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
  // A part of the image: pixels first .. first + count - 1, and its record when a helper encodes it.
  struct TPart {
    uint32_t first, count;
    TSpoolBlockCodec codec;
    std::unique_ptr<uint8_t[]> record;
    size_t bytes = 0;
  };

  bool LoadLocked(uint32_t index, T *dest);
  void StartParts();
  void StopHelpers();
  void Helper(size_t part);
  size_t EncodePart(TPart &part, uint8_t *out);
  size_t Encode(const T *data, const T *ref, uint8_t *out, T *copy);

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

  // The image being encoded in parts, handed to the helpers under jobLock_.
  std::vector<TPart> parts_;
  std::vector<std::thread> helpers_;
  std::mutex jobLock_;
  std::condition_variable jobReady_, jobDone_;
  const T *jobPixels_ = nullptr, *jobRef_ = nullptr;
  T *jobCopy_ = nullptr;
  uint64_t generation_ = 0;
  uint32_t pending_ = 0;
  bool stopping_ = false;
};

extern template class TSpoolCompressor<uint16_t>;
extern template class TSpoolCompressor<uint32_t>;
