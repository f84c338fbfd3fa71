// The live filter stage the builds use: a TFilterDecorator over the built store. InstallLiveFilterStage
// makes it the default of every manager created from then on (once per process).
#pragma once

#include "datapath/live_filter_stage.h"

class TFilterDecoratorStage final : public TLiveFilterStage {
 public:
  TAcquisitionMemoryStore<PixelK> *Wrap(TAcquisitionMemoryStore<PixelK> *store,
                                        const TAcquisitionMemoryStoreSettings &settings, uint32_t imagesPerSlot,
                                        uint32_t pixelsPerImage) override;
  TAcquisitionMemoryStore<PixelG> *Wrap(TAcquisitionMemoryStore<PixelG> *store,
                                        const TAcquisitionMemoryStoreSettings &settings, uint32_t imagesPerSlot,
                                        uint32_t pixelsPerImage) override;
};

// The process-wide stage; never destroyed, as managers may outlive static destruction.
TFilterDecoratorStage &FilterDecoratorStage();
void InstallLiveFilterStage();
