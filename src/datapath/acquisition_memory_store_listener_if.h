// The controller's image notification as the store library reaches it, through the data-path
// callback. NotifyImage runs on the device's event thread; SetContext on the host's thread when a
// store is created (between acquisitions). The context is atomic so the two never race.
#pragma once

#include <atomic>

#include "datapath/acquisition_memory_store_listener.h"
#include "datapath/data_path_callback.h"

class TAcquisitionMemoryStoreListenerIF : public TAcquisitionMemoryStoreListener {
 public:
  TAcquisitionMemoryStoreListenerIF(TDataPathCallback callback, TAcquisitionMemoryStoreListener *listener)
      : callback_(callback), listener_(listener) {}

  void NotifyImage(uint32_t image, uint32_t parImage) override {
    DataPathMessage m;
    m.listenerTarget = listener_.load(std::memory_order_acquire);
    m.number1 = image;
    m.number2 = parImage;
    if (callback_ && m.listenerTarget) callback_(kDataPathNotifyImage, &m);
  }

  TAcquisitionMemoryStoreListener *GetContext() const { return listener_.load(std::memory_order_acquire); }
  void SetContext(TAcquisitionMemoryStoreListener *listener) { listener_.store(listener, std::memory_order_release); }

 private:
  TDataPathCallback callback_;
  std::atomic<TAcquisitionMemoryStoreListener *> listener_;  // not owned
};
