// Where a build puts the live filter decorator in front of its store. The manager asks only when
// the settings turn live processing on (a noise-filter, data-averaging or count-convert mode);
// the stage answers a new decorator over the store (the manager owns it), or null to keep the
// store as it is. The build passes the ring's shape: frames per slot (an image is complete with
// its last) and pixels per image (no stage may touch more of a slot). Host thread, while a path is
// built.
#pragma once

#include <cstdint>

#include "datapath/acquisition_memory_store.h"
#include "datapath/acquisition_memory_store_settings.h"
#include "datapath/pixel_types.h"

class TLiveFilterStage {
 public:
  virtual ~TLiveFilterStage() = default;
  virtual TAcquisitionMemoryStore<PixelK> *Wrap(TAcquisitionMemoryStore<PixelK> *store,
                                                const TAcquisitionMemoryStoreSettings &settings,
                                                uint32_t imagesPerSlot, uint32_t pixelsPerImage) = 0;
  virtual TAcquisitionMemoryStore<PixelG> *Wrap(TAcquisitionMemoryStore<PixelG> *store,
                                                const TAcquisitionMemoryStoreSettings &settings,
                                                uint32_t imagesPerSlot, uint32_t pixelsPerImage) = 0;
};
