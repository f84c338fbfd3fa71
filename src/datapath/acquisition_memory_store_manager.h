// Per camera, everything the acquired-data path builds for an acquisition: its settings, the ring,
// the store that listens to it, the live filter decorator in front of the store, and (through
// TAcquisitionSpoolParts) the spooler chain of a spooled acquisition. At most one path exists at a
// time: every build first releases both pixel types, unless it can reuse the path it built last.
// Threads: host only (construction and destruction with the controller; settings, builds and
// releases under the API lock, never during an acquisition). The fields are public for the spooled
// build, which lives with the spooling code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_listener.h"
#include "datapath/acquisition_memory_store_settings.h"
#include "datapath/acquisition_spool_parts.h"
#include "datapath/circular_buffer_allocator.h"
#include "datapath/circular_buffer_type.h"
#include "datapath/internal_acquisition_memory_store_allocator.h"
#include "datapath/legacy_spooler.h"
#include "datapath/live_filter_stage.h"
#include "datapath/pixel_types.h"

// The path of one pixel type.
template <class T>
struct TAcquisitionPath {
  std::unique_ptr<TInternalAcquisitionMemoryStoreAllocator<T>> allocator;
  std::unique_ptr<TAcquisitionMemoryStore<T>> store;            // the decorator when one was built
  std::unique_ptr<TAcquisitionMemoryStore<T>> unfilteredStore;  // the store inside the decorator
  std::unique_ptr<TCircularBufferType<T>> ring;
};

class TAcquisitionMemoryStoreManager {
 public:
  enum BuildKind : uint32_t { kBuildFixed = 0, kBuildPointer = 2, kBuildSpooled = 3 };
  enum BuildResult : uint32_t {
    kBuildDone = 0,
    kBuildNoStoreMemory = 1,
    kBuildNoRingMemory = 3,
    kBuildSpoolFormatRefused = 4,  // spooled build only
    kBuildNoMetadata = 5,          // spooled build only
    kBuildNoSpoolWriter = 6,       // spooled build only: no thread runs the spool writer
  };

  // The allocator (frame memory for rings) is not owned and must outlive the manager.
  explicit TAcquisitionMemoryStoreManager(TCircularBufferAllocator *allocator);
  ~TAcquisitionMemoryStoreManager();
  TAcquisitionMemoryStoreManager(const TAcquisitionMemoryStoreManager &) = delete;
  TAcquisitionMemoryStoreManager &operator=(const TAcquisitionMemoryStoreManager &) = delete;

  void GetSettings(TAcquisitionMemoryStoreSettingsExchange *out) const;
  // True when the settings equal the stored ones (nothing changes); else stores them and marks
  // them changed, so that the next build starts afresh.
  bool SetSettings(const TAcquisitionMemoryStoreSettingsExchange &in);
  static bool SettingsEqual(const TAcquisitionMemoryStoreSettings &a, const TAcquisitionMemoryStoreSettings &b) {
    return ::SettingsEqual(a, b);
  }

  // Destroys the rings (their memory back to the allocator), stores, decorators, allocators and
  // spooler chains of every pixel type. Returns 0.
  uint32_t ReleaseStores();

  // Results: 0 built or reused, 1 store memory could not be allocated, 3 ring memory could not be
  // allocated. T is PixelK or PixelG.
  template <class T>
  uint32_t BuildFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                           TAcquisitionMemoryStoreListener *listenerAdapter);
  template <class T>
  uint32_t BuildCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                           TAcquisitionMemoryStoreListener *listenerAdapter);

  // The spooled path (spooled_build.cpp): capacity images of pixels each into the chain the
  // settings choose, over the folder or stem path. kind 2 stores a single-file chain's 32-bit
  // images as 16-bit values and kind 1 its 16-bit images as 32-bit values. cameraSpooler: a
  // camera-side spooler's adapter, or null. Results: those above.
  template <class T>
  uint32_t BuildSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot, const std::string &path,
                             uint32_t kind, TAcquisitionMemoryStoreListener *listenerAdapter,
                             TLegacySpooler<T> *cameraSpooler);
  template <class T>
  uint32_t CreateSpooledStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot, const std::string &path,
                              uint32_t kind, TAcquisitionMemoryStoreListener *listener, TLegacySpooler<T> *cameraSpooler);

  // The controller's entry points: point the manager's listener adapter at `listener` and build
  // with it. Results in the wrappers' numbering (build_result_mapping.h).
  template <class T>
  uint32_t CreateFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                            TAcquisitionMemoryStoreListener *listener);
  template <class T>
  uint32_t CreateCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                            TAcquisitionMemoryStoreListener *listener);
  // The manager's listener adapter after pointing it at `listener`; null when the manager is not
  // in the process-wide list (its stores then notify nobody).
  TAcquisitionMemoryStoreListener *PrepareListenerAdapter(TAcquisitionMemoryStoreListener *listener) const;

  template <class T>
  TAcquisitionPath<T> &Path() {
    if constexpr (sizeof(T) == 4) return pathK; else return pathG;
  }
  // Puts the live filter decorator in front of the path's store when the settings ask for live
  // processing and a stage is installed; the store moves to unfilteredStore. The ring's shape goes
  // to the stage.
  template <class T>
  void AddLiveFilter(uint32_t imagesPerSlot, uint32_t pixelsPerImage);

  // Used by every new manager until changed; null (no live processing) unless installed.
  static void SetDefaultLiveFilterStage(TLiveFilterStage *stage);

  TAcquisitionMemoryStoreSettings settings;
  uint32_t buildKind = kBuildFixed;
  TCircularBufferAllocator *allocator;  // not owned
  TAcquisitionPath<PixelK> pathK;
  TAcquisitionPath<PixelG> pathG;
  std::unique_ptr<TAcquisitionSpoolParts> spoolParts;  // installed by the spooled build
  TAcquisitionMemoryStoreListener *buildListener = nullptr;  // the adapter given to the last build
  bool settingsChanged = true;
  bool ownsSpooler = true;
  uint32_t spoolQueueLength = 50;
  TLiveFilterStage *liveFilterStage;  // not owned
};

extern template uint32_t TAcquisitionMemoryStoreManager::BuildFixedStore<PixelK>(uint32_t, uint32_t, uint32_t,
                                                                               TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::BuildFixedStore<PixelG>(uint32_t, uint32_t, uint32_t,
                                                                               TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore<PixelK>(
    uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore<PixelG>(
    uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::CreateFixedStore<PixelK>(uint32_t, uint32_t, uint32_t,
                                                                                TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::CreateFixedStore<PixelG>(uint32_t, uint32_t, uint32_t,
                                                                                TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::CreateCircularBufferPointerStore<PixelK>(
    uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);
extern template uint32_t TAcquisitionMemoryStoreManager::CreateCircularBufferPointerStore<PixelG>(
    uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);
extern template void TAcquisitionMemoryStoreManager::AddLiveFilter<PixelK>(uint32_t, uint32_t);
extern template void TAcquisitionMemoryStoreManager::AddLiveFilter<PixelG>(uint32_t, uint32_t);
