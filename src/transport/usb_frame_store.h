// Storing one USB frame's pixels into its frame-memory slot: 2- or 4-byte wire pixels in the head's
// byte order (big-endian unless the native-order flag is set), replacing or accumulated into 16- or
// 32-bit entries, or photon-counted. Sums saturate at the entry's maximum, so a bright pixel never
// reads back dim. Pure functions: the frame reader and the benchmark call them.
#pragma once

#include <cstdint>

namespace qpcam::usbframes {

enum EntryWidth : uint32_t { kEntries32 = 0, kEntries16 = 1 };  // the frame memory's pixel type

struct FrameStoreShape {
  uint32_t pixels = 0;         // per frame
  uint32_t bytesPerPixel = 2;  // on the wire: 2 or 4
  bool nativeOrder = false;
  uint32_t entryWidth = kEntries32;
  bool photonCounting = false;
  uint32_t low = 0;  // photon counting: a pixel counts when low <= value <= high
  uint32_t high = 0;
};

// Bytes one slot's entries take: 4-byte wire pixels and 32-bit memory take 32-bit entries, 16-bit
// memory takes the pixels rounded up to even (the ring's stride).
uint64_t SlotEntries(const FrameStoreShape &shape);
uint32_t EntryBytes(const FrameStoreShape &shape);

// Stores the pixels of one frame (wire) at slot (the slot's first entry). accumulate adds to what
// the slot holds. Photon counting reads 16-bit wire values.
void StoreFrame(const FrameStoreShape &shape, const uint8_t *wire, void *slot, bool accumulate);

}  // namespace qpcam::usbframes
