// Copies into or out of pixel memory that another thread may be writing or reading at the same
// time: the device's frame memory while frames arrive, or a stored image whose later partial
// images are still being copied in. Such a copy may return a torn image, as a camera overwriting a
// slot allows, but every access to the shared side is a relaxed atomic, so there is no data race.
// The shared side is moved in aligned 64-bit words (head and tail pixel by pixel); the private side
// with plain accesses. Both sides of a shared region must go through this class (or be ordered by
// a release/acquire pair) for the copies to stay race-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class TSharedFrameMemory {
 public:
  // dest private, src shared.
  template <class T>
  static void Load(T *dest, const T *src, size_t count) {
    size_t i = 0;
    for (; i < count && !IsWordAligned(src + i); ++i) dest[i] = LoadPixel(src + i);
    constexpr size_t kPerWord = 8 / sizeof(T);
    for (; i + kPerWord <= count; i += kPerWord) {
      uint64_t w = __atomic_load_n(reinterpret_cast<const Word *>(src + i), __ATOMIC_RELAXED);
      std::memcpy(dest + i, &w, 8);
    }
    for (; i < count; ++i) dest[i] = LoadPixel(src + i);
  }

  // dest shared, src private.
  template <class T>
  static void Store(T *dest, const T *src, size_t count) {
    size_t i = 0;
    for (; i < count && !IsWordAligned(dest + i); ++i) StorePixel(dest + i, src[i]);
    constexpr size_t kPerWord = 8 / sizeof(T);
    for (; i + kPerWord <= count; i += kPerWord) {
      uint64_t w;
      std::memcpy(&w, src + i, 8);
      __atomic_store_n(reinterpret_cast<Word *>(dest + i), w, __ATOMIC_RELAXED);
    }
    for (; i < count; ++i) StorePixel(dest + i, src[i]);
  }

  // Both sides shared.
  template <class T>
  static void Copy(T *dest, const T *src, size_t count) {
    size_t i = 0;
    for (; i < count && !IsWordAligned(dest + i); ++i) StorePixel(dest + i, LoadPixel(src + i));
    constexpr size_t kPerWord = 8 / sizeof(T);
    if (IsWordAligned(src + i)) {
      for (; i + kPerWord <= count; i += kPerWord) {
        const uint64_t w = __atomic_load_n(reinterpret_cast<const Word *>(src + i), __ATOMIC_RELAXED);
        __atomic_store_n(reinterpret_cast<Word *>(dest + i), w, __ATOMIC_RELAXED);
      }
    }
    for (; i < count; ++i) StorePixel(dest + i, LoadPixel(src + i));
  }

  template <class T>
  static T LoadPixel(const T *src) {
    return __atomic_load_n(src, __ATOMIC_RELAXED);
  }
  template <class T>
  static void StorePixel(T *dest, T value) {
    __atomic_store_n(dest, value, __ATOMIC_RELAXED);
  }

 private:
  // The words overlay pixels of another type: tell the compiler they alias.
  typedef uint64_t __attribute__((may_alias)) Word;
  static bool IsWordAligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }
};
