// The process-wide list of acquired-data managers. Each entry owns its manager and the callback
// adapters through which that manager's path reaches the camera side.
// Threads: any; the list is guarded by its own lock (managers come and go with their controllers,
// in Initialize and ShutDown, while other cameras may be building). An entry found in the list
// stays valid until its manager is destroyed.
#pragma once

#include <cstddef>
#include <memory>

#include "datapath/acquisition_memory_store_listener_if.h"
#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/circ_buf_allocator_if.h"
#include "datapath/spooler_if.h"

struct TAcquisitionMemoryStoreManagerEntry {
  ~TAcquisitionMemoryStoreManagerEntry();

  std::unique_ptr<TCircBufAllocatorIF> allocator;
  std::unique_ptr<TAcquisitionMemoryStoreManager> manager;
  std::unique_ptr<TAcquisitionMemoryStoreListenerIF> listener;
  std::unique_ptr<TSpoolerIF<PixelK>> spoolerK;  // null when none
  std::unique_ptr<TSpoolerIF<PixelG>> spoolerG;
};

// Builds the manager over an allocator adapter for `device` (not owned; it must outlive the
// manager) with a listener adapter that points nowhere yet, registers it and returns it. Null when
// memory runs out.
TAcquisitionMemoryStoreManager *CreateAcquisitionMemoryStoreManager(TCircularBufferAllocator *device);
void RegisterAcquisitionMemoryStoreManager(std::unique_ptr<TAcquisitionMemoryStoreManagerEntry> entry);
// Destroys the manager and everything its entry owns; the other entries keep their order.
void DestroyAcquisitionMemoryStoreManager(TAcquisitionMemoryStoreManager *manager);
// The entry of a manager (searched from the newest), or null.
TAcquisitionMemoryStoreManagerEntry *FindAcquisitionMemoryStoreManagerEntry(const TAcquisitionMemoryStoreManager *manager);
size_t AcquisitionMemoryStoreManagerCount();
// The manager of the i-th entry, oldest first; null past the end.
TAcquisitionMemoryStoreManager *AcquisitionMemoryStoreManagerAt(size_t index);

// Replaces both spooler adapters of the manager's entry by one of width T over the camera-side
// spooler and returns it; null when the manager is not in the list.
template <class T>
TSpoolerIF<T> *AttachCameraSpooler(TAcquisitionMemoryStoreManager *manager, TLegacySpooler<T> *spooler);

extern template TSpoolerIF<PixelK> *AttachCameraSpooler<PixelK>(TAcquisitionMemoryStoreManager *, TLegacySpooler<PixelK> *);
extern template TSpoolerIF<PixelG> *AttachCameraSpooler<PixelG>(TAcquisitionMemoryStoreManager *, TLegacySpooler<PixelG> *);
