// A camera-side spooler (a file spooler of a spooler control) as the store library reaches it,
// through the data-path callback. Runs on whichever thread calls it; the camera-side spooler does
// its own locking. Deleting the adapter never deletes its context.
#pragma once

#include <type_traits>
#include <utility>

#include "datapath/data_path_callback.h"
#include "datapath/legacy_spooler.h"

template <class T>
class TSpoolerIF : public TLegacySpooler<T> {
  static_assert(std::is_same_v<T, PixelK> || std::is_same_v<T, PixelG>, "32- or 16-bit pixels only");

 public:
  TSpoolerIF(TDataPathCallback callback, TLegacySpooler<T> *spooler) : callback_(callback), spooler_(spooler) {}

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override {
    DataPathMessage m = Message();
    m.number1 = index;
    SetData(m, const_cast<T *>(data));  // only handed on as const
    m.number2 = pixels;
    Send(kDataPathSaveImage, m);
    return m.result > 0;
  }
  bool GetImageSize(uint32_t index, uint32_t *pixels) override {
    DataPathMessage m = Message();
    m.number1 = index;
    Send(kDataPathGetImageSize, m);
    if (pixels) *pixels = m.number2;
    return m.result > 0;
  }
  bool HasImage(uint32_t index) override {
    DataPathMessage m = Message();
    m.number1 = index;
    Send(kDataPathHasImage, m);
    return m.result > 0;
  }
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override {
    DataPathMessage m = Message();
    m.number1 = index;
    SetData(m, dest);
    m.number2 = pixels;
    Send(kDataPathLoadImage, m);
    return m.result > 0;
  }
  void GetPath(char *dest) override {
    DataPathMessage m = Message();
    m.path = dest;
    Send(kDataPathGetPath, m);
  }
  void Finish() override {
    DataPathMessage m = Message();
    Send(kDataPathFinish, m);
    lostOnClose_ = m.number1;
  }
  uint32_t TakeLostOnClose() override { return std::exchange(lostOnClose_, 0u); }
  uint32_t GetNumberImages() override {
    DataPathMessage m = Message();
    Send(kDataPathGetNumberImages, m);
    return m.number1;
  }
  void Reset() override {
    DataPathMessage m = Message();
    Send(kDataPathReset, m);
  }

  TLegacySpooler<T> *GetContext() const { return spooler_; }

 private:
  DataPathMessage Message() const {
    DataPathMessage m;
    if constexpr (std::is_same_v<T, PixelK>)
      m.spoolerTargetK = spooler_;
    else
      m.spoolerTargetG = spooler_;
    return m;
  }
  static void SetData(DataPathMessage &m, T *data) {
    if constexpr (std::is_same_v<T, PixelK>)
      m.dataK = data;
    else
      m.dataG = data;
  }
  void Send(uint32_t kind, DataPathMessage &m) const {
    if (callback_) callback_(kind, &m);
  }

  TDataPathCallback callback_;
  TLegacySpooler<T> *spooler_;  // not owned
  uint32_t lostOnClose_ = 0;     // what the last Finish brought back
};
