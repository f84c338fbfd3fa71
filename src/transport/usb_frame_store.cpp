#include "transport/usb_frame_store.h"

// The per-frame loops are the frame path's cost: let the compiler vectorise them whatever the build.
#pragma GCC optimize("O3")

#include <algorithm>
#include <cstring>
#include <limits>

#include "datapath/shared_frame_memory.h"

namespace qpcam::usbframes {

namespace {

inline uint16_t Load16(const uint8_t *p, bool native) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return native ? v : __builtin_bswap16(v);
}

inline uint32_t Load32(const uint8_t *p, bool native) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return native ? v : __builtin_bswap32(v);
}

inline uint16_t Add16(uint16_t a, uint16_t b) {
  const uint16_t s = static_cast<uint16_t>(a + b);
  return s < a ? 0xFFFF : s;
}

inline uint32_t Add32(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s < a ? 0xFFFFFFFFu : s;
}

// One loop per combination, so the compiler sees a plain body it can vectorise.
template <bool kNative, bool kAccumulate>
void Wire16To16(const uint8_t *wire, uint16_t *out, uint32_t n) {
  if constexpr (kNative && !kAccumulate) {
    std::memcpy(out, wire, size_t{n} * 2);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t v = Load16(wire + 2 * size_t{i}, kNative);
      out[i] = kAccumulate ? Add16(out[i], v) : v;
    }
  }
}

template <bool kNative, bool kAccumulate>
void Wire16To32(const uint8_t *wire, uint32_t *out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = Load16(wire + 2 * size_t{i}, kNative);
    out[i] = kAccumulate ? Add32(out[i], v) : v;
  }
}

template <bool kNative, bool kAccumulate>
void Wire32To32(const uint8_t *wire, uint32_t *out, uint32_t n) {
  if constexpr (kNative && !kAccumulate) {
    std::memcpy(out, wire, size_t{n} * 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = Load32(wire + 4 * size_t{i}, kNative);
      out[i] = kAccumulate ? Add32(out[i], v) : v;
    }
  }
}

template <class T>
void Photons(const FrameStoreShape &s, const uint8_t *wire, T *out, bool accumulate) {
  for (uint32_t i = 0; i < s.pixels; ++i) {
    const uint32_t v = Load16(wire + 2 * size_t{i}, s.nativeOrder);
    const T photon = (v >= s.low && v <= s.high) ? 1 : 0;
    if (!accumulate) {
      out[i] = photon;
    } else if constexpr (sizeof(T) == 2) {
      out[i] = Add16(out[i], photon);
    } else {
      out[i] = Add32(out[i], photon);
    }
  }
}

template <class Out, void (*NA)(const uint8_t *, Out *, uint32_t), void (*NR)(const uint8_t *, Out *, uint32_t),
          void (*SA)(const uint8_t *, Out *, uint32_t), void (*SR)(const uint8_t *, Out *, uint32_t)>
void Dispatch(bool native, bool accumulate, const uint8_t *wire, Out *out, uint32_t n) {
  if (native) {
    accumulate ? NA(wire, out, n) : NR(wire, out, n);
  } else {
    accumulate ? SA(wire, out, n) : SR(wire, out, n);
  }
}

}  // namespace

namespace {

// 4-byte wire pixels go into 32-bit entries whatever the memory's pixel type; photon counts and
// 2-byte pixels take the memory's width.
bool Narrow(const FrameStoreShape &s) {
  return s.entryWidth == kEntries16 && (s.photonCounting || s.bytesPerPixel != 4);
}

}  // namespace

uint64_t SlotEntries(const FrameStoreShape &shape) {
  return Narrow(shape) ? (uint64_t{shape.pixels} + 1) & ~uint64_t{1} : shape.pixels;
}

uint32_t EntryBytes(const FrameStoreShape &shape) { return Narrow(shape) ? 2 : 4; }

namespace {

// The slot is the device's frame memory, which the event thread copies out while frames arrive: the
// frame is converted in a cached piece of private memory and stored with the shared-memory class, so
// a reader at worst sees a torn image, never a data race. Only this thread writes the slot, so the
// accumulating piece may read it plainly.
template <class T, class Convert>
void ThroughPieces(T *slot, uint32_t pixels, bool accumulate, Convert convert) {
  constexpr uint32_t kPiece = 8192 / sizeof(T);
  alignas(64) T piece[kPiece];
  for (uint32_t done = 0; done < pixels;) {
    const uint32_t n = std::min(kPiece, pixels - done);
    if (accumulate) std::memcpy(piece, slot + done, size_t{n} * sizeof(T));
    convert(done, piece, n);
    TSharedFrameMemory::Store(slot + done, piece, n);
    done += n;
  }
}

template <class T>
void StorePhotons(const FrameStoreShape &s, const uint8_t *wire, T *slot, bool accumulate) {
  FrameStoreShape piece = s;
  ThroughPieces(slot, s.pixels, accumulate, [&](uint32_t done, T *out, uint32_t n) {
    piece.pixels = n;
    Photons(piece, wire + 2 * size_t{done}, out, accumulate);
  });
}

template <class Out, void (*NA)(const uint8_t *, Out *, uint32_t), void (*NR)(const uint8_t *, Out *, uint32_t),
          void (*SA)(const uint8_t *, Out *, uint32_t), void (*SR)(const uint8_t *, Out *, uint32_t)>
void StorePixels(const FrameStoreShape &s, uint32_t wireBytes, bool accumulate, const uint8_t *wire, Out *slot) {
  ThroughPieces(slot, s.pixels, accumulate, [&](uint32_t done, Out *out, uint32_t n) {
    Dispatch<Out, NA, NR, SA, SR>(s.nativeOrder, accumulate, wire + size_t{wireBytes} * done, out, n);
  });
}

}  // namespace

void StoreFrame(const FrameStoreShape &s, const uint8_t *wire, void *slot, bool accumulate) {
  if (s.photonCounting) {
    if (s.entryWidth == kEntries16) StorePhotons(s, wire, static_cast<uint16_t *>(slot), accumulate);
    else if (s.entryWidth == kEntries32) StorePhotons(s, wire, static_cast<uint32_t *>(slot), accumulate);
    return;
  }
  if (s.bytesPerPixel == 4) {
    StorePixels<uint32_t, Wire32To32<true, true>, Wire32To32<true, false>, Wire32To32<false, true>,
                Wire32To32<false, false>>(s, 4, accumulate, wire, static_cast<uint32_t *>(slot));
  } else if (s.entryWidth == kEntries16) {
    StorePixels<uint16_t, Wire16To16<true, true>, Wire16To16<true, false>, Wire16To16<false, true>,
                Wire16To16<false, false>>(s, 2, accumulate, wire, static_cast<uint16_t *>(slot));
  } else {
    StorePixels<uint32_t, Wire16To32<true, true>, Wire16To32<true, false>, Wire16To32<false, true>,
                Wire16To32<false, false>>(s, 2, accumulate, wire, static_cast<uint32_t *>(slot));
  }
}

}  // namespace qpcam::usbframes
