// The controller's record of its acquired-data path: the manager, the store handles that the
// retrieval code reads, and the ring proxies. The ring proxy is the device's frame listener; the
// proxies live as long as the record and are pointed at each new path (and away from a released
// one), so the device and the copy routines never hold a pointer to a destroyed ring or proxy.
// Threads: host only (under the API lock), except that the device's event thread calls the ring
// proxy and the stores' delivery side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/build_result_mapping.h"
#include "datapath/circular_buffer_proxy.h"
#include "datapath/circular_buffer_type_proxy.h"
#include "datapath/pixel_types.h"

class TCameraDataStores {
 public:
  enum ActivePixelType : uint32_t { kNoStore = 0, kStore32 = 1, kStore16 = 2 };

  // Creates the camera's manager over the device's frame memory (the device must outlive the
  // record); GetManager is null when that failed.
  explicit TCameraDataStores(TCircularBufferAllocator *device);
  // Frees the handles and destroys the manager.
  ~TCameraDataStores();
  TCameraDataStores(const TCameraDataStores &) = delete;
  TCameraDataStores &operator=(const TCameraDataStores &) = delete;

  // Have the manager build (or reuse) a path. Results as the controller sees them: 0 done,
  // 1 store memory, 3 ring memory; other build results reach it as 0 with nothing built.
  template <class T>
  uint32_t CreateFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                            TAcquisitionMemoryStoreListener *listener);
  template <class T>
  uint32_t CreateCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                            TAcquisitionMemoryStoreListener *listener);
  // The spooled path (spooled_build.cpp), through CreateThrough. Results as above, and 4, 5 or 6
  // for the spooled build's refusals (nothing built).
  template <class T>
  uint32_t CreateSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot, const std::string &path,
                              uint32_t kind, TAcquisitionMemoryStoreListener *listener, TLegacySpooler<T> *cameraSpooler);
  // The acquisition ended: a spooler chain writes what it holds and closes its files.
  void NotifyAcquisitionEnded();
  // The frame of every creation, for the spooled twins: drops the handles, runs the manager's
  // creation wrapper, takes the new path's handles when it reports 0, maps the result back.
  template <class Wrapper>
  uint32_t CreateThrough(Wrapper &&wrapper) {
    DropHandles();
    if (!manager_) return 0;
    const uint32_t result = wrapper(*manager_);
    if (result == 0) TakeHandles();
    return MapBuildResult(kWrapperToRecordResult, result);
  }

  // The controller's settings of the path, for the next build.
  void ApplyAcquisitionStoreSettings(const TAcquisitionMemoryStoreSettings &settings);
  // By what the manager holds now, not by the handles.
  uint32_t GetActiveStorePixelType() const;

  // FreeInternalMemory: the handles go, the path is released, the proxies stay but point nowhere.
  void FreeInternalMemory();

  // The store handle of width T as taken at the last creation; null when none.
  template <class T>
  TAcquisitionMemoryStore<T> *GetStore() const {
    if constexpr (sizeof(T) == 4) return storeK_; else return storeG_;
  }
  template <class T>
  void ReleaseImage(uint32_t image) const {
    if (TAcquisitionMemoryStore<T> *store = GetStore<T>()) store->ReleaseImage(image);
  }

  TAcquisitionMemoryStoreManager *GetManager() const { return manager_; }
  TCircularBufferProxy *GetRingProxy() { return &ringProxy_; }
  TCircularBufferTypeProxy<PixelK> *GetProxyK() { return &proxyK_; }
  TCircularBufferTypeProxy<PixelG> *GetProxyG() { return &proxyG_; }

 private:
  void DropHandles();
  void TakeHandles();

  TAcquisitionMemoryStoreManager *manager_;  // destroyed through the manager list
  TAcquisitionMemoryStore<PixelK> *storeK_ = nullptr;
  TAcquisitionMemoryStore<PixelG> *storeG_ = nullptr;
  TCircularBufferProxy ringProxy_;
  TCircularBufferTypeProxy<PixelK> proxyK_;
  TCircularBufferTypeProxy<PixelG> proxyG_;
};

extern template uint32_t TCameraDataStores::CreateFixedStore<PixelK>(uint32_t, uint32_t, uint32_t,
                                                                    TAcquisitionMemoryStoreListener *);
extern template uint32_t TCameraDataStores::CreateFixedStore<PixelG>(uint32_t, uint32_t, uint32_t,
                                                                    TAcquisitionMemoryStoreListener *);
extern template uint32_t TCameraDataStores::CreateCircularBufferPointerStore<PixelK>(uint32_t, uint32_t,
                                                                                    TAcquisitionMemoryStoreListener *);
extern template uint32_t TCameraDataStores::CreateCircularBufferPointerStore<PixelG>(uint32_t, uint32_t,
                                                                                    TAcquisitionMemoryStoreListener *);
