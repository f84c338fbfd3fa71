// Micro: the copy-out of acquired images into the host's buffer, in the orientation the host chose.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "controller/image_copy.h"
#include "controller/micro.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "datapath/camera_data_stores.h"
#include "datapath/dud_columns.h"
#include "datapath/shared_frame_memory.h"

namespace qpcam {

namespace {

// The work buffer of a pixel width.
std::vector<uint32_t> &WorkBuffer(Micro &m, uint32_t *) { return m.flipBuffer32; }
std::vector<uint16_t> &WorkBuffer(Micro &m, uint16_t *) { return m.flipBuffer16; }
std::vector<uint32_t> &SourceBuffer(Micro &m, const uint32_t *) { return m.sourceBuffer32; }
std::vector<uint16_t> &SourceBuffer(Micro &m, const uint16_t *) { return m.sourceBuffer16; }

TDudColumnList DudList(const Micro &m) {
  TDudColumnList list;
  list.Columns = m.dudColumns.data();
  list.Count = static_cast<uint32_t>(std::min<size_t>(m.dudColumns.size(), static_cast<size_t>(std::max(0, m.dudCount))));
  list.Mirrored = m.dudColumnsMirrored != 0;
  list.TestMode = m.dudEnabled != 0;
  list.SensorWidth = m.dudSensorWidth;
  return list;
}
void CorrectDuds(Micro &m, uint32_t *frame, uint32_t pixels) { CorrectDudColumns32(frame, DudList(m), m.firstRegion, pixels); }
void CorrectDuds(Micro &m, uint16_t *frame, uint32_t pixels) { CorrectDudColumns16(frame, DudList(m), m.firstRegion, pixels); }

int Flip(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return FlipImage32(d, s, w, h, hf, vf); }
int Flip(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return FlipImage32FromRaw16(d, s, w, h, hf, vf); }
int Flip(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return FlipImage16FromRaw16(d, s, w, h, hf, vf); }
int Flip(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t hf, uint32_t vf) { return FlipImage16(d, s, w, h, hf, vf); }
int Turn(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o) { return RotateImage32(d, s, w, h, o); }
int Turn(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o) { return RotateImage32FromRaw16(d, s, w, h, o); }
int Turn(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o) { return RotateImage16FromRaw16(d, s, w, h, o); }
int Turn(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o) { return RotateImage16(d, s, w, h, o); }
int TurnAndFlip(uint32_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) {
  return TurnAndFlipImage32(d, s, w, h, o, hf, vf);
}
int TurnAndFlip(uint32_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) {
  return TurnAndFlipImage32FromRaw16(d, s, w, h, o, hf, vf);
}
int TurnAndFlip(uint16_t *d, const uint32_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) {
  return TurnAndFlipImage16FromRaw16(d, s, w, h, o, hf, vf);
}
int TurnAndFlip(uint16_t *d, const uint16_t *s, uint32_t w, uint32_t h, uint32_t o, uint32_t hf, uint32_t vf) {
  return TurnAndFlipImage16(d, s, w, h, o, hf, vf);
}

struct Orientation {
  uint32_t hflip, vflip, turn;
  bool flip() const { return hflip == 1 || vflip == 1; }
  bool turned() const { return turn == 1 || turn == 2; }
};

Orientation OrientationOf(const Micro &m) { return {m.horizontalFlip, m.verticalFlip, m.rotation}; }

// src (n pixels of rows of w) into dst in the orientation, in one pass. A turned image has w rows
// of h pixels, and a flip after the turn works on that geometry.
template <class D, class S>
void Orient(D *dst, const S *src, uint32_t w, uint32_t h, uint32_t n, const Orientation &o) {
  if (o.flip() && o.turned()) {
    TurnAndFlip(dst, src, w, h, o.turn, o.hflip, o.vflip);
  } else if (o.flip()) {
    Flip(dst, src, w, h, o.hflip, o.vflip);
  } else if (o.turned()) {
    Turn(dst, src, w, h, o.turn);
  } else {
    CopyPixels(dst, src, n);
  }
}

template <class D, class S>
uint32_t CopyFromStore(Micro &m, TAcquisitionMemoryStore<S> *store, D *dst, uint32_t image, uint32_t n,
                       uint32_t offset, uint32_t w, uint32_t h) {
  if (!store) return RC_NO_NEW_DATA;
  uint32_t first = 0, last = 0;
  store->GetValidRange(&first, &last);
  if (image < first || image > last || image == 0) return RC_NO_NEW_DATA;
  S *pixels = store->GetImage(image - 1);
  // An image inside the range that the store cannot give is as missing as one outside it.
  if (!pixels) return RC_NO_NEW_DATA;
  uint32_t status = RC_SUCCESS;
  if (uint64_t{offset} + n > store->GetImageSize()) {
    LOG_ERROR("Micro::CopyImageData - image %u of camera %d holds %u pixels, not %u from %u", image, m.cameraIndex,
              store->GetImageSize(), n, offset);
    status = RC_NO_NEW_DATA;
  } else {
    const S *shared = pixels + offset;
    const Orientation o = OrientationOf(m);
    const bool correct = m.dudCount > 0;
    const bool settled = store->IsImageSettled(image - 1);
    // An image that can no longer change is read as plain memory, in one pass. The correction
    // reads and writes only this image's pixels, so on a copy of the same layout and width it
    // gives what it gives on the image: it then works on dst.
    const bool sameLayout = std::is_same_v<D, S> && !o.flip() && !o.turned();
    if (settled && (!correct || sameLayout)) {
      Orient(dst, shared, w, h, n, o);
      if constexpr (std::is_same_v<D, S>) {
        if (correct) CorrectDuds(m, dst, n);
      }
      store->ReleaseImage(image - 1);
      return RC_SUCCESS;
    }
    // Else the image is read once into a private copy that the correction and the orientation work
    // on; an image the device may still be writing goes through the shared-memory loads, straight
    // into dst when nothing else is to be done.
    if constexpr (std::is_same_v<D, S>) {
      if (!correct && !o.flip() && !o.turned()) {
        TSharedFrameMemory::Load(dst, shared, n);
        store->ReleaseImage(image - 1);
        return RC_SUCCESS;
      }
    }
    std::vector<S> &copy = SourceBuffer(m, shared);
    if (copy.size() < n) {
      status = RC_NO_NEW_DATA;
    } else {
      if (settled) CopyPixels(copy.data(), shared, n);
      else TSharedFrameMemory::Load(copy.data(), shared, n);
      if (correct) CorrectDuds(m, copy.data(), n);
      Orient(dst, copy.data(), w, h, n, o);
    }
  }
  store->ReleaseImage(image - 1);
  return status;
}

}  // namespace

template <class D>
static uint32_t CopyImageData(Micro &m, D *dst, uint32_t index, uint8_t mark) {
  if (index == 0 || !dst) return RC_NO_NEW_DATA;
  uint32_t n = m.pixelsPerImage;
  const uint32_t w = m.imageWidth;
  if (n == 0 || w == 0) return RC_NO_NEW_DATA;
  uint32_t offset = m.extraLineFlag && m.setupReadMode == 4 ? w : 0;
  uint32_t image = index;
  if (m.setupAcquisitionMode == 4 && !m.fkSeparateFrames && m.fkFrameSelector < 0) {
    // One frame holds every sub-area.
    if (m.fkSubAreaCount <= 0 || index > static_cast<uint32_t>(m.fkSubAreaCount)) return RC_NO_NEW_DATA;
    n /= static_cast<uint32_t>(m.fkSubAreaCount);
    offset += (index - 1) * n;
    image = 1;
  }
  const uint32_t h = n / w;
  TCameraDataStores *stores = m.storeManager();
  if (!stores) return RC_NO_NEW_DATA;
  uint32_t status;
  switch (stores->GetActiveStorePixelType()) {
    case TCameraDataStores::kStore32:
      status = CopyFromStore(m, stores->GetStore<PixelK>(), dst, image, n, offset, w, h);
      break;
    case TCameraDataStores::kStore16:
      status = CopyFromStore(m, stores->GetStore<PixelG>(), dst, image, n, offset, w, h);
      break;
    default:
      return RC_NO_NEW_DATA;
  }
  // Only an image that reached the host counts as retrieved.
  if (status == RC_SUCCESS && mark && static_cast<uint32_t>(m.cameraIndex) < MaxCameras)
    CameraTable().LastRetrievedImage[m.cameraIndex] = index;
  return status;
}

uint32_t Micro::CopyImageData32(uint32_t *dst, uint32_t index, uint8_t mark) {
  return CopyImageData(*this, dst, index, mark);
}

uint32_t Micro::CopyImageData16(uint16_t *dst, uint32_t index, uint8_t mark) {
  return CopyImageData(*this, dst, index, mark);
}

template <class D>
static uint32_t CopyMostRecent(Micro &m, D *dst) {
  if (!dst) return RC_NO_NEW_DATA;
  TCameraDataStores *stores = m.storeManager();
  if (!stores) return RC_NO_NEW_DATA;
  TCircularBufferTypeProxy<PixelK> *wide = stores->GetProxyK();
  TCircularBufferTypeProxy<PixelG> *narrow = stores->GetProxyG();
  const bool useWide = wide->GetTypedRing() != nullptr;
  if (!useWide && !narrow->GetTypedRing()) return RC_NO_NEW_DATA;
  const uint32_t ringPixels =
      useWide ? wide->GetTypedRing()->GetPixelsPerImage() : narrow->GetTypedRing()->GetPixelsPerImage();

  const uint32_t n = m.pixelsPerImage, w = m.imageWidth;
  if (n == 0 || w == 0) return RC_NO_NEW_DATA;
  const uint32_t h = n / w;
  const uint32_t offset = m.extraLineFlag && m.setupReadMode == 4 ? w : 0;
  if (uint64_t{offset} + n > ringPixels) return RC_NO_NEW_DATA;
  const Orientation o = OrientationOf(m);
  std::vector<D> &work = WorkBuffer(m, dst);
  // The ring copies whole ring images: into dst only when that is exactly the host's image and
  // needs no second pass.
  const bool direct = ringPixels == n && o.flip() == o.turned();
  if (!direct && work.size() < ringPixels) return RC_NO_NEW_DATA;
  D *target = direct ? dst : work.data();
  int empty;
  if constexpr (std::is_same_v<D, uint16_t>) {
    empty = useWide ? wide->CopyMostRecentImage16(target) : narrow->CopyMostRecentImage16(target);
  } else {
    empty = useWide ? wide->CopyMostRecentImage32(target) : narrow->CopyMostRecentImage32(target);
  }
  if (empty != 0) return RC_NO_NEW_DATA;
  D *image = target + offset;
  if (m.dudCount > 0) CorrectDuds(m, image, n);

  if (direct && !o.turned()) return RC_SUCCESS;
  if (direct) {
    // Turn and flip: the image in dst goes through the work buffer once and comes back oriented.
    if (work.size() < uint64_t{w} * h) return RC_NO_NEW_DATA;
    CopyPixels(work.data(), dst, uint64_t{w} * h);
    TurnAndFlip(dst, work.data(), w, h, o.turn, o.hflip, o.vflip);
    return RC_SUCCESS;
  }
  Orient(dst, image, w, h, n, o);
  return RC_SUCCESS;
}

uint32_t Micro::CopyMostRecentImage32(uint32_t *dst) { return CopyMostRecent(*this, dst); }

uint32_t Micro::CopyMostRecentImage16(uint16_t *dst) { return CopyMostRecent(*this, dst); }

}  // namespace qpcam
