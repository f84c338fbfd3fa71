// The two routines every save shares: BuildSaveImage makes the image of the current camera's last
// acquisition (geometry with the flips and turns applied) and WriteFileHeaderInfo copies the
// camera's settings into it. Both read the camera's state record: callers hold ApiLock around them
// so that a setter on another thread never changes a value half way through.
#pragma once

#include <cstdint>
#include <memory>

#include "imagefiles/ferno_image.h"

namespace qpcam {

class Micro;
struct TCameraState;
class TCameraTypeRecord;

struct TSaveCamera {
  uint32_t Index = 0;
  TCameraState *State = nullptr;
  Micro *Controller = nullptr;
  TCameraTypeRecord *Type = nullptr;  // may be absent
};

// The current camera's slot; State and Controller are null when it has none.
TSaveCamera CurrentSaveCamera();

// A new image of the last acquisition for the data kind (which becomes the camera's DataKind).
// 20015 when the camera holds fewer read-out regions than the read mode takes (nothing prepared
// yet), 20010 when the image cannot be made; image is then empty.
uint32_t BuildSaveImage(const TSaveCamera &camera, uint16_t kind, bool allocateFrames,
                        std::unique_ptr<TFernoImage> &image);

// The camera's settings, temperature, timings, gate record, versions and save comment.
void WriteFileHeaderInfo(const TSaveCamera &camera, TFernoImage &image);

}  // namespace qpcam
