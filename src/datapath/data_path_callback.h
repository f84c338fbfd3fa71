// The one function through which the store library reaches the camera side (the device's frame
// memory, the controller's notification, camera-side spoolers), and its parameter record. Adds no
// locking: each call runs on the thread of the library operation that sends it.
#pragma once

#include <cstdint>

#include "datapath/acquisition_memory_store_listener.h"
#include "datapath/circular_buffer_allocator.h"
#include "datapath/legacy_spooler.h"
#include "datapath/pixel_types.h"

enum TDataPathMessageKind : uint32_t {
  kDataPathGetBufferSizeMB = 0,
  kDataPathAllocateFrames32 = 1,
  kDataPathAllocateFrames16 = 2,
  kDataPathReleaseFrames32 = 3,
  kDataPathReleaseFrames16 = 4,
  kDataPathNotifyImage = 5,
  kDataPathSaveImage = 6,
  kDataPathGetImageSize = 7,
  kDataPathHasImage = 8,
  kDataPathLoadImage = 9,
  kDataPathGetPath = 10,
  kDataPathGetNumberImages = 11,
  kDataPathReset = 12,
  kDataPathFinish = 13,
  kDataPathMessageKinds = 14,
};

// A stack record of the sending adapter; fields not named for a kind are left as they are. A
// spooler message carries its target and pixels in the fields of its width (one of K or G).
struct DataPathMessage {
  TCircularBufferAllocator *allocatorTarget = nullptr;
  TAcquisitionMemoryStoreListener *listenerTarget = nullptr;
  TLegacySpooler<PixelK> *spoolerTargetK = nullptr;
  TLegacySpooler<PixelG> *spoolerTargetG = nullptr;
  PixelK *dataK = nullptr;
  PixelG *dataG = nullptr;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  uint32_t *frames32 = nullptr;
  uint16_t *frames16 = nullptr;
  uint32_t result = 0;
  char *path = nullptr;
};

using TDataPathCallback = uint32_t (*)(uint32_t kind, DataPathMessage *message);

// Calls the operation of the message's target for `kind`; kinds 6-9, 11 and 13 (the images lost on
// close) leave their answer in the message. Returns the called operation's status where it has one, else 0. A kind of 14 or
// more, a null message or a missing target does nothing.
uint32_t DataPathCallback(uint32_t kind, DataPathMessage *message);
