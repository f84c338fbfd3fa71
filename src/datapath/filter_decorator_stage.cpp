/*
 * Places a filtering store in front of an already built one, with one overload per pixel type, and
 * registers a single shared stage object as the default through which managers do this.
 */
#include "datapath/filter_decorator_stage.h"

#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/filter_decorator.h"

TAcquisitionMemoryStore<PixelK> *TFilterDecoratorStage::Wrap(TAcquisitionMemoryStore<PixelK> *store,
                                                             const TAcquisitionMemoryStoreSettings &settings,
                                                             uint32_t imagesPerSlot, uint32_t pixelsPerImage) {
  // A null store gives null back. The new decorator does not own `store`, which must outlive it.
  return store ? new TFilterDecorator<PixelK>(store, settings, imagesPerSlot, pixelsPerImage) : nullptr;
}

TAcquisitionMemoryStore<PixelG> *TFilterDecoratorStage::Wrap(TAcquisitionMemoryStore<PixelG> *store,
                                                             const TAcquisitionMemoryStoreSettings &settings,
                                                             uint32_t imagesPerSlot, uint32_t pixelsPerImage) {
  return store ? new TFilterDecorator<PixelG>(store, settings, imagesPerSlot, pixelsPerImage) : nullptr;
}

TFilterDecoratorStage &FilterDecoratorStage() {
  // The static is only a pointer, so no destructor runs at exit; racing first calls still build
  // one stage.
  static TFilterDecoratorStage *stage = new TFilterDecoratorStage();
  return *stage;
}

void InstallLiveFilterStage() { TAcquisitionMemoryStoreManager::SetDefaultLiveFilterStage(&FilterDecoratorStage()); }
