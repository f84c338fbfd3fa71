// A ring of image slots as the device sees it: it is told how many frames have arrived so far.
#pragma once

#include <cstdint>

class TCircularBuffer {
 public:
  virtual ~TCircularBuffer() = default;

  // Frames delivered so far in this acquisition. Called on the device's event thread.
  virtual void SetTotalImages(uint32_t totalFrames) = 0;
  virtual bool IsAllocated() = 0;
  virtual void Reset() = 0;
  virtual uint32_t GetNumberSlots() = 0;
  virtual uint32_t GetImagesPerSlot() = 0;

  // Whether the device stores each frame of the acquisition it starts straight into the memory
  // where its image is kept for good (KeptSlot), instead of into a slot of the ring, which saves a
  // copy per frame. Asked at every start, on the host's thread before the first frame, with the
  // frame's entries (count and bytes each); 0 entries tell that the device uses the ring's slots.
  // Kept only by a consumer that keeps whole images of one frame each in entries of that width.
  virtual bool KeepFrames(uint64_t /*entries*/, uint32_t /*entryBytes*/) { return false; }
  // Where the frame of image `image` (counted as the ring counts it) is to be stored when frames
  // are kept, else null: the frame then goes into the ring's slot. Called on the device's frame
  // thread; the memory stays valid until the acquisition is stopped.
  virtual void *KeptSlot(uint32_t /*image*/) { return nullptr; }
};
