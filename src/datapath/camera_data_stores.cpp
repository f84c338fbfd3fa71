/*
 * Keeps one camera's borrowed pointers in step with the path its manager owns. CreateThrough drops
 * the handles, runs the lambda passed by a creation method and takes new handles only on result 0.
 * Release and destruction likewise drop the handles before the stores and rings go.
 */
#include "datapath/camera_data_stores.h"

#include "datapath/acquisition_memory_store_managers.h"

TCameraDataStores::TCameraDataStores(TCircularBufferAllocator *device)
    : manager_(CreateAcquisitionMemoryStoreManager(device)) {}

TCameraDataStores::~TCameraDataStores() {
  // Must come first, so that the proxies have let go of the rings before the manager is destroyed.
  DropHandles();
  DestroyAcquisitionMemoryStoreManager(manager_);
}

void TCameraDataStores::DropHandles() {
  storeK_ = nullptr;
  storeG_ = nullptr;
  ringProxy_.SetRing(nullptr);
  proxyK_.SetTypedRing(nullptr);
  proxyG_.SetTypedRing(nullptr);
}

void TCameraDataStores::TakeHandles() {
  // Needs a manager, which CreateThrough has checked. A width that has no store or ring gives null
  // here, which clears its handle or proxy.
  storeK_ = manager_->pathK.store.get();
  storeG_ = manager_->pathG.store.get();
  TCircularBufferType<PixelK> *ringK = manager_->pathK.ring.get();
  TCircularBufferType<PixelG> *ringG = manager_->pathG.ring.get();
  // The 16-bit ring when there is one.
  ringProxy_.SetRing(ringG ? static_cast<TCircularBuffer *>(ringG) : ringK);
  proxyK_.SetTypedRing(ringK);
  proxyG_.SetTypedRing(ringG);
}

template <class T>
uint32_t TCameraDataStores::CreateFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                             TAcquisitionMemoryStoreListener *listener) {
  // Captures by reference, which holds because CreateThrough calls the lambda before it returns.
  return CreateThrough([&](TAcquisitionMemoryStoreManager &m) {
    return m.CreateFixedStore<T>(capacity, pixels, imagesPerSlot, listener);
  });
}

template <class T>
uint32_t TCameraDataStores::CreateCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                                             TAcquisitionMemoryStoreListener *listener) {
  // For example, a wrapper result of 5 takes no handles and is returned as 3, ring memory.
  return CreateThrough([&](TAcquisitionMemoryStoreManager &m) {
    return m.CreateCircularBufferPointerStore<T>(pixels, imagesPerSlot, listener);
  });
}

void TCameraDataStores::ApplyAcquisitionStoreSettings(const TAcquisitionMemoryStoreSettings &settings) {
  // The manager's answer is discarded, so the caller does not learn of a refusal. The exchange
  // form carries only the low 32 bits of the file size.
  if (manager_) (void)manager_->SetSettings(ToExchange(settings));
}

uint32_t TCameraDataStores::GetActiveStorePixelType() const {
  if (!manager_) return kNoStore;
  // The 32-bit path is asked first and would win if both held a store.
  if (manager_->pathK.store) return kStore32;
  if (manager_->pathG.store) return kStore16;
  return kNoStore;
}

void TCameraDataStores::FreeInternalMemory() {
  // The order matters: the device's event thread calls the ring proxy, which must be detached
  // before its ring is released.
  DropHandles();
  if (manager_) manager_->ReleaseStores();
}

template uint32_t TCameraDataStores::CreateFixedStore<PixelK>(uint32_t, uint32_t, uint32_t,
                                                             TAcquisitionMemoryStoreListener *);
template uint32_t TCameraDataStores::CreateFixedStore<PixelG>(uint32_t, uint32_t, uint32_t,
                                                             TAcquisitionMemoryStoreListener *);
template uint32_t TCameraDataStores::CreateCircularBufferPointerStore<PixelK>(uint32_t, uint32_t,
                                                                             TAcquisitionMemoryStoreListener *);
template uint32_t TCameraDataStores::CreateCircularBufferPointerStore<PixelG>(uint32_t, uint32_t,
                                                                             TAcquisitionMemoryStoreListener *);
