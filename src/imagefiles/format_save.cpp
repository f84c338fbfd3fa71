/*
 * Supplies the saves with an image of the last acquisition and with its counts.
 * BuildFormatSaveImage works under ApiLock; the read-back then fills a block from AllocateCounts,
 * and StoreCountsInImage can spread it over the image's frames. CreateFramesInBlock instead lays
 * frames directly over such a block. One long block is kept for the whole process behind its own
 * mutex: AllocateCounts takes it out and TReadBackFree puts it back.
 */
#include "imagefiles/format_save.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/save_image.h"
#include "imagefiles/save_sources.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

namespace qpcam {

uint32_t BuildFormatSaveImage(std::unique_ptr<TFernoImage> &image, TFormatSaveCamera *described, bool withFrames) {
  // Cleared first, so that returning without a camera leaves no earlier image with the caller.
  image.reset();
  // Held to the end, because the camera's state is still read for the header settings and the
  // description.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TSaveCamera camera = CurrentSaveCamera();
  if (!camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
  if (const uint32_t status = BuildSaveImage(camera, camera.State->DataKind, false, image); status != RC_SUCCESS)
    return status;
  // The read-back takes a 32-bit count of values.
  if (image->TotalPixels > UINT32_MAX) {
    image.reset();
    return RC_FILE_OR_SETUP_ERROR;
  }
  try {
    if (withFrames) image->CreateFrames(image->NumberImages, image->PixelsPerImage);
  } catch (const std::bad_alloc &) {
    image.reset();
    return RC_FILE_OR_SETUP_ERROR;
  }
  WriteFileHeaderInfo(camera, *image);
  if (described) {
    described->SystemType = camera.State->Operation;
    described->TypeCode = camera.Type ? camera.Type->CameraTypeCode : 0;
  }
  return RC_SUCCESS;
}

namespace {

// 2 MiB, used both as the alignment and as the unit to which long blocks are rounded.
constexpr size_t kHugePage = size_t{2} << 20;

// The long block the last read-back freed, for the next one.
struct TKeptBlock {
  std::mutex lock;
  // Owned here while not in use. Block and bytes change together under the lock; a null block goes
  // with 0 bytes.
  int32_t *block = nullptr;
  size_t bytes = 0;
};
TKeptBlock &Kept() {
  // Never destroyed: a save may free its block while the process exits.
  static TKeptBlock *const kept = new TKeptBlock;
  return *kept;
}

TReadBackBlock AllocateCounts(size_t values) {
  // Room for at least one value, so that a null result means failure and not an empty request.
  const size_t bytes = std::max<size_t>(values, 1) * sizeof(int32_t);
  // Below 4 MiB, which is 1048576 values, plain malloc serves; the deleter's size of 0 then keeps
  // such a block from being stored.
  if (bytes < 2 * kHugePage) return TReadBackBlock(static_cast<int32_t *>(std::malloc(bytes)));
  // aligned_alloc wants a multiple of the alignment: 5000000 bytes become three pages, 6291456
  // bytes.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  int32_t *spare = nullptr;
  size_t spareBytes = 0;
  {
    TKeptBlock &kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    // Swapping takes the block out of the store, so two saves at once cannot get the same one; the
    // second finds null and allocates.
    std::swap(spare, kept.block);
    std::swap(spareBytes, kept.bytes);
  }
  // The deleter gets the block's full size, not the size asked for, so a long block used for a
  // short save keeps its real length on return.
  if (spare && spareBytes >= rounded) return TReadBackBlock(spare, TReadBackFree{spareBytes});
  // Too short: it goes, and the new block is the one kept after this save.
  std::free(spare);
  void *p = std::aligned_alloc(kHugePage, rounded);
  // Only advice: without huge pages the block is as malloc would give it.
  if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
  return TReadBackBlock(static_cast<int32_t *>(p), TReadBackFree{p ? rounded : 0});
}

}  // namespace

void TReadBackFree::operator()(int32_t *p) const {
  if (p && bytes != 0 && bytes <= kKeptReadBackBytes) {
    TKeptBlock &kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    // The longer of the two stays: it serves every save the shorter would.
    if (kept.bytes < bytes) {
      // After the swap p is the shorter block, or null, and is freed below once the lock is
      // released. With 6 MiB kept and 10 MiB coming back, the 10 MiB block stays.
      std::swap(p, kept.block);
      kept.bytes = bytes;
    }
  }
  std::free(p);
}

// Reaches only the idle block. One in use by a save is not in the store, and may be kept when that
// save frees it.
void ReleaseKeptReadBack() {
  int32_t *block = nullptr;
  {
    TKeptBlock &kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    std::swap(block, kept.block);
    kept.bytes = 0;
  }
  std::free(block);
}

uint32_t ReadBackAcquisition(const TFernoImage &image, TReadBackBlock &counts) {
  // Any earlier block goes back first, so that the allocation below can take it again.
  counts.reset();
  if (image.TotalPixels > UINT32_MAX) return RC_FILE_OR_SETUP_ERROR;
  // Not cleared: the read-back fills every value or fails, and a failed one is never used.
  counts = AllocateCounts(static_cast<size_t>(image.TotalPixels));
  if (!counts) return RC_FILE_OR_SETUP_ERROR;
  return GetAcquiredDataForSave(counts.get(), static_cast<uint32_t>(image.TotalPixels));
}

uint32_t CreateFramesInBlock(TFernoImage &image, TReadBackBlock &block) {
  const size_t perImage = image.PixelsPerImage;
  const size_t values = size_t{image.NumberImages} * perImage;
  // Dividing back shows whether the product wrapped; a wrapped size would give a block too small
  // for the frames.
  if (image.NumberImages != 0 && values / image.NumberImages != perImage) return RC_FILE_OR_SETUP_ERROR;
  static_assert(sizeof(float) == sizeof(int32_t));
  block = AllocateCounts(values);
  if (!block) return RC_FILE_OR_SETUP_ERROR;
  float *floats = reinterpret_cast<float *>(block.get());
  const size_t start = std::min<size_t>(image.RegionOffsets && image.NumberRegions ? image.RegionOffsets[0] : 0, perImage);
  try {
    image.DeleteFrames();
    image.Frames.reserve(image.NumberImages);
    for (uint32_t n = 0; n < image.NumberImages; ++n) {
      float *frame = floats + n * perImage;
      // The block can hold counts of an earlier save, so the pixels that the read-back does not
      // fill are cleared.
      std::fill(frame, frame + start, 0.0f);
      image.Frames.push_back(std::make_unique<Frame>(std::make_unique<DataStoreFloatSpan>(frame, perImage)));
    }
  } catch (const std::bad_alloc &) {
    // Leaves no frame viewing the block, which the caller may now free.
    image.DeleteFrames();
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

void StoreCountsInImage(TFernoImage &image, const int32_t *counts, size_t total) {
  const size_t perImage = image.PixelsPerImage;
  const size_t start = image.RegionOffsets && image.NumberRegions ? image.RegionOffsets[0] : 0;
  size_t next = 0;
  for (uint32_t n = 1; n <= image.NumberImages; ++n) {
    float *data = image.TakeFloatData(n);
    if (data) {
      const size_t room = start < perImage ? perImage - start : 0;
      const size_t count = std::min(room, next < total ? total - next : size_t{0});
      const int32_t *from = counts + next;
      float *to = data + start;
      // A float holds whole numbers exactly up to 16777216; the count 16777217 becomes 16777216.
      for (size_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);
      image.ReleaseFloatData(n);
    }
    // Advances even when an image gave no data, so the following images still get their own
    // counts.
    next += perImage;
  }
}

uint32_t ReadBackIntoImage(TFernoImage &image) {
  TReadBackBlock counts;
  const uint32_t status = ReadBackAcquisition(image, counts);
  if (status == RC_SUCCESS) StoreCountsInImage(image, counts.get(), static_cast<size_t>(image.TotalPixels));
  return status;
}

}  // namespace qpcam
