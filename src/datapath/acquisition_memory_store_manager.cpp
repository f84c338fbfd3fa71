/*
 * Builds the chain an acquisition's images pass through, reuses it when nothing relevant has
 * changed, and tears it down. A Create call points the manager's listener adapter at the caller's
 * listener, runs the matching Build and translates its result. A Build either resets the existing
 * store and ring or releases both pixel types and constructs store, optional live filter and ring,
 * in that order, because each is handed a pointer to the one before. SetSettings decides through
 * settingsChanged whether the next Build may reuse. A failed Build leaves no path behind.
 */
#include "datapath/acquisition_memory_store_manager.h"

#include <atomic>
#include <new>

#include "core/log.h"
#include "datapath/acquisition_memory_store_managers.h"
#include "datapath/build_result_mapping.h"
#include "datapath/circular_buffer_pointer_acquisition_memory_store.h"
#include "datapath/fixed_acquisition_memory_store.h"

namespace {

// Read once, in the manager's constructor, so a later change leaves existing managers with the
// stage they took. The release store pairs with the acquire load there, which makes a stage's
// earlier initialisation visible to the constructing thread.
std::atomic<TLiveFilterStage *> gDefaultLiveFilterStage{nullptr};

// Destroys users before what they point to: the ring holds the outer store, a decorator wraps
// unfilteredStore, and a fixed store holds the allocator. Members that are already null are
// skipped, so releasing twice does no harm.
template <class T>
void ReleasePath(TAcquisitionPath<T> &path) {
  path.ring.reset();  // hands its memory back to the allocator first
  path.store.reset();
  path.unfilteredStore.reset();
  path.allocator.reset();
}

}  // namespace

void TAcquisitionMemoryStoreManager::SetDefaultLiveFilterStage(TLiveFilterStage *stage) {
  gDefaultLiveFilterStage.store(stage, std::memory_order_release);
}

TAcquisitionMemoryStoreManager::TAcquisitionMemoryStoreManager(TCircularBufferAllocator *allocator)
    : allocator(allocator), liveFilterStage(gDefaultLiveFilterStage.load(std::memory_order_acquire)) {}

TAcquisitionMemoryStoreManager::~TAcquisitionMemoryStoreManager() {
  // Must run while spoolParts still exists, since it releases the spooler chains through it.
  ReleaseStores();
  spoolParts.reset();
}

void TAcquisitionMemoryStoreManager::GetSettings(TAcquisitionMemoryStoreSettingsExchange *out) const {
  if (out) *out = ToExchange(settings);
}

// The flag stays set until a build clears it, so changing a setting and changing it back before
// the next build still forces a rebuild.
bool TAcquisitionMemoryStoreManager::SetSettings(const TAcquisitionMemoryStoreSettingsExchange &in) {
  TAcquisitionMemoryStoreSettings packed = FromExchange(in);
  if (SettingsEqual(packed, settings)) return true;
  settings = packed;
  settingsChanged = true;
  return false;
}

// Each pixel type's ring and store go before the spooler chain of the same width. The settings are
// kept; the emptied pointers alone make the next build start afresh.
uint32_t TAcquisitionMemoryStoreManager::ReleaseStores() {
  ReleasePath(pathK);
  if (spoolParts) spoolParts->ReleaseChain32();
  ReleasePath(pathG);
  if (spoolParts) {
    spoolParts->ReleaseChain16();
    spoolParts->ReleaseCompressed();
  }
  return 0;
}

template <class T>
void TAcquisitionMemoryStoreManager::AddLiveFilter(uint32_t imagesPerSlot, uint32_t pixelsPerImage) {
  TAcquisitionPath<T> &path = Path<T>();
  if (!liveFilterStage || !path.store) return;
  if (settings.noiseFilterMode == 0 && settings.averagingMode == 0 && settings.countConvertMode == 0) return;
  // A null result is not an error: the path carries on with the plain store.
  TAcquisitionMemoryStore<T> *decorator = liveFilterStage->Wrap(path.store.get(), settings, imagesPerSlot, pixelsPerImage);
  if (!decorator) return;
  // The plain store has to move out first; resetting path.store while it still owned that store
  // would destroy the object the decorator wraps.
  path.unfilteredStore = std::move(path.store);
  path.store.reset(decorator);
}

template <class T>
uint32_t TAcquisitionMemoryStoreManager::BuildFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                                         TAcquisitionMemoryStoreListener *listenerAdapter) {
  TAcquisitionPath<T> &path = Path<T>();
  // Reuse needs the same shape, kind and adapter. For example, a second request for 100 images of
  // 262144 pixels only resets the path, while 200 images rebuild it. The adapter is compared, not
  // the listener behind it, so a new listener alone does not prevent reuse.
  if (!settingsChanged && path.allocator && path.allocator->GetImageSize() == pixels &&
      path.allocator->GetCapacity() == capacity && path.store && path.ring && buildKind == kBuildFixed &&
      path.ring->GetImagesPerSlot() == imagesPerSlot && buildListener == listenerAdapter) {
    path.store->Reset();
    path.ring->Reset();
    return kBuildDone;
  }
  // Releasing before allocating means the old and new image memory never have to exist together.
  ReleaseStores();
  settingsChanged = false;
  buildListener = listenerAdapter;
  uint32_t result = kBuildDone;
  try {
    // The allocator takes pixels before capacity, the reverse of this method's own parameters.
    path.allocator = std::make_unique<TInternalAcquisitionMemoryStoreAllocator<T>>(pixels, capacity);
    path.allocator->Allocate();
    if (!path.allocator->IsAllocated()) {
      LOG_ERROR("TAcquisitionMemoryStoreManager::BuildFixedStore - no memory for %u images of %u pixels", capacity,
                pixels);
      result = kBuildNoStoreMemory;
    } else {
      path.store = std::make_unique<TFixedAcquisitionMemoryStore<T>>(listenerAdapter, path.allocator.get(), imagesPerSlot);
      // Must come before the ring is made, because the ring keeps the pointer it gets from
      // path.store and would otherwise bypass the filter.
      AddLiveFilter<T>(imagesPerSlot, pixels);
      path.ring = std::make_unique<TCircularBufferType<T>>(path.store.get(), allocator, pixels, imagesPerSlot);
      if (!path.ring->IsAllocated()) {
        LOG_ERROR("TAcquisitionMemoryStoreManager::BuildFixedStore - no frame memory for the ring");
        result = kBuildNoRingMemory;
      }
    }
  } catch (const std::bad_alloc &) {
    // Also reached when constructing the ring throws, so this result does not prove that the image
    // memory was the part that failed.
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildFixedStore - out of memory");
    result = kBuildNoStoreMemory;
  }
  if (result != kBuildDone) ReleaseStores();
  buildKind = kBuildFixed;
  return result;
}

template <class T>
uint32_t TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                                                         TAcquisitionMemoryStoreListener *listenerAdapter) {
  TAcquisitionPath<T> &path = Path<T>();
  if (!settingsChanged && path.store && path.ring && path.ring->GetPixelsPerImage() == pixels &&
      buildKind == kBuildPointer && path.ring->GetImagesPerSlot() == imagesPerSlot && buildListener == listenerAdapter) {
    path.store->Reset();
    path.ring->Reset();
    return kBuildDone;
  }
  ReleaseStores();
  settingsChanged = false;
  buildListener = listenerAdapter;
  uint32_t result = kBuildDone;
  try {
    auto owned = std::make_unique<TCircularBufferPointerAcquisitionMemoryStore<T>>(listenerAdapter, pixels);
    // Kept because path.store has the base type and may become the decorator, through which
    // SetSlots cannot be reached.
    TCircularBufferPointerAcquisitionMemoryStore<T> *store = owned.get();
    path.store = std::move(owned);
    AddLiveFilter<T>(imagesPerSlot, pixels);
    path.ring = std::make_unique<TCircularBufferType<T>>(path.store.get(), allocator, pixels, imagesPerSlot);
    // This store gets no allocator; it is given the ring's buffer, slot count and stride, which
    // are known only once the ring exists.
    if (!store->HasSlots()) store->SetSlots(path.ring->GetBuffer(), path.ring->GetNumberSlots(), path.ring->GetSlotStride());
    if (!path.ring->IsAllocated()) {
      LOG_ERROR("TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore - no frame memory for the ring");
      result = kBuildNoRingMemory;
    }
  } catch (const std::bad_alloc &) {
    // A half-built path would leave a store without its ring.
    LOG_ERROR("TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore - out of memory");
    result = kBuildNoStoreMemory;
  }
  if (result != kBuildDone) ReleaseStores();
  buildKind = kBuildPointer;
  return result;
}

// Retargets the adapter in place, so its address stays the same and the builds' reuse test still
// matches. The list entry keeps ownership.
TAcquisitionMemoryStoreListener *TAcquisitionMemoryStoreManager::PrepareListenerAdapter(
    TAcquisitionMemoryStoreListener *listener) const {
  TAcquisitionMemoryStoreManagerEntry *entry = FindAcquisitionMemoryStoreManagerEntry(this);
  if (!entry || !entry->listener) return nullptr;
  entry->listener->SetContext(listener);
  return entry->listener.get();
}

template <class T>
uint32_t TAcquisitionMemoryStoreManager::CreateFixedStore(uint32_t capacity, uint32_t pixels, uint32_t imagesPerSlot,
                                                          TAcquisitionMemoryStoreListener *listener) {
  // Done before the build so that a reused path also notifies the new listener.
  TAcquisitionMemoryStoreListener *adapter = PrepareListenerAdapter(listener);
  return MapBuildResult(kBuildToWrapperResult, BuildFixedStore<T>(capacity, pixels, imagesPerSlot, adapter));
}

template <class T>
uint32_t TAcquisitionMemoryStoreManager::CreateCircularBufferPointerStore(uint32_t pixels, uint32_t imagesPerSlot,
                                                                          TAcquisitionMemoryStoreListener *listener) {
  TAcquisitionMemoryStoreListener *adapter = PrepareListenerAdapter(listener);
  return MapBuildResult(kBuildToWrapperResult, BuildCircularBufferPointerStore<T>(pixels, imagesPerSlot, adapter));
}

// The template bodies are visible only here and the header declares these instances extern, so
// other sources link against the ones made below. Another pixel type needs a line here, its extern
// declarations and a branch in Path.
#define QPCAM_MANAGER_INSTANCES(T)                                                                               \
  template uint32_t TAcquisitionMemoryStoreManager::BuildFixedStore<T>(uint32_t, uint32_t, uint32_t,             \
                                                                       TAcquisitionMemoryStoreListener *);       \
  template uint32_t TAcquisitionMemoryStoreManager::BuildCircularBufferPointerStore<T>(                          \
      uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);                                                    \
  template uint32_t TAcquisitionMemoryStoreManager::CreateFixedStore<T>(uint32_t, uint32_t, uint32_t,            \
                                                                        TAcquisitionMemoryStoreListener *);      \
  template uint32_t TAcquisitionMemoryStoreManager::CreateCircularBufferPointerStore<T>(                         \
      uint32_t, uint32_t, TAcquisitionMemoryStoreListener *);                                                    \
  template void TAcquisitionMemoryStoreManager::AddLiveFilter<T>(uint32_t, uint32_t);
QPCAM_MANAGER_INSTANCES(PixelK)
QPCAM_MANAGER_INSTANCES(PixelG)
#undef QPCAM_MANAGER_INSTANCES
