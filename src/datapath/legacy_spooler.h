// One link of a spooler chain: the spooled store saves every complete image into it and reads
// images back through it. Images count from 0 within the series. Each link says its own threads.
#pragma once

#include <cstdint>

template <class T>
class TLegacySpooler {
 public:
  virtual ~TLegacySpooler() = default;
  virtual bool SaveImage(uint32_t index, const T *data, uint32_t pixels) = 0;
  virtual bool GetImageSize(uint32_t index, uint32_t *pixels) = 0;
  virtual bool HasImage(uint32_t index) = 0;
  // `pixels` is the capacity of dest.
  virtual bool LoadImage(uint32_t index, T *dest, uint32_t pixels) = 0;
  // dest holds 260 characters.
  virtual void GetPath(char *dest) = 0;
  virtual void Finish() = 0;
  // Images it had answered saved that did not stay on disk because a file failed to close, since
  // the last call; asked after Finish.
  virtual uint32_t TakeLostOnClose() { return 0; }
  // One more than the highest index accepted, 0 when none.
  virtual uint32_t GetNumberImages() = 0;
  virtual void Reset() = 0;
};
