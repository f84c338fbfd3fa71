// Test doubles for the device side of the data path: frame memory that a device lends to rings,
// and a listener that records what it is told.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "datapath/acquisition_memory_store_listener.h"
#include "datapath/circular_buffer_allocator.h"

// A device's frame memory of whole megabytes; grants a request when it fits, as the transports do.
class FakeFrameMemory : public TCircularBufferAllocator {
 public:
  explicit FakeFrameMemory(uint32_t megabytes, bool backed = true)
      : mb_(megabytes), words_(backed ? size_t(megabytes) * 1048576 / 8 : 0) {}

  void AllocateFrames16(uint16_t **out, uint32_t pixels) override {
    ++allocations;
    lastPixelsAsked = pixels;
    *out = Fits(uint64_t(pixels) * 2) ? reinterpret_cast<uint16_t *>(words_.data()) : nullptr;
  }
  void AllocateFrames32(uint32_t **out, uint32_t pixels) override {
    ++allocations;
    lastPixelsAsked = pixels;
    *out = Fits(uint64_t(pixels) * 4) ? reinterpret_cast<uint32_t *>(words_.data()) : nullptr;
  }
  void ReleaseFrames16(uint16_t *memory) override {
    ++releases;
    lastReleased = memory;
  }
  void ReleaseFrames32(uint32_t *memory) override {
    ++releases;
    lastReleased = memory;
  }
  uint32_t GetBufferSizeMB(uint32_t *out) override {
    *out = mb_;
    return 20002;
  }

  void Fill(uint8_t byte) { std::memset(words_.data(), byte, words_.size() * 8); }
  void *Base() { return words_.data(); }

  int allocations = 0;
  int releases = 0;
  uint32_t lastPixelsAsked = 0;
  const void *lastReleased = nullptr;
  bool refuse = false;

 private:
  bool Fits(uint64_t bytes) const { return !refuse && !words_.empty() && bytes <= words_.size() * 8; }

  uint32_t mb_;
  std::vector<uint64_t> words_;  // 8-byte aligned, as a device's memory is
};

// Records every notification; safe to call from the frame thread while a test reads the counts
// afterwards.
class RecordingStoreListener : public TAcquisitionMemoryStoreListener {
 public:
  struct Note {
    uint32_t image, parImage;
    bool operator==(const Note &) const = default;
  };
  void NotifyImage(uint32_t image, uint32_t parImage) override {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back({image, parImage});
  }
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }

 private:
  std::mutex lock_;
  std::vector<Note> notes_;
};

// Pixels per image that give a ring of `slots` slots in `mb` megabytes of frame memory.
template <class T>
constexpr uint32_t PixelsForSlots(uint32_t mb, uint32_t slots) {
  return uint32_t(uint64_t(mb) * 1048576 / (slots * sizeof(T)));
}
