/*
 * Copies images out of a camera's controller into the host's arrays, 32-bit or 16-bit, once the
 * host's size equals pixels times images and the pixel count equals that of the prepared
 * acquisition. Templates serve both widths; when count conversion is on, 16-bit reads go through
 * 32-bit buffers and are saturated at the end. The helpers look up the controller and state under
 * ApiLock, and several public functions take that lock again inside it, so it has to be
 * re-entrant. CopyRange records the image it copied last, and NewImageRange starts after that one.
 * A converted accumulation is summed to one frame and its settings are turned back by the first
 * read that succeeds.
 */
#include "api/retrieval_work.h"

#include <algorithm>
#include <vector>

#include "api/acquisition_control_work.h"
#include "api/exposure_settings.h"
#include "api/readout_regions.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "datapath/acquired_data_filter.h"
#include "datapath/count_convert.h"
#include "qpcam/qpcam.h"

namespace qpcam::retrieval {

namespace {

// Built under ApiLock after both table pointers were found non-null, so the helpers use the
// references without checking. It must not outlive that lock.
struct TCamera {
  uint32_t index;
  Micro &controller;
  TCameraState &state;
};

// The image count of a whole acquisition (GetAcquiredData) and whether its modes make a series.
uint32_t ImagesOf(const TCameraState &s) {
  switch (s.AcquisitionMode) {
    case 3:
    case 9: return s.NumberKinetics;
    case 6: return s.AcquisitionModeKind == 1 ? s.NumberKinetics : 1;
    // The whole || expression is the condition, so either setting alone selects the series length.
    // With neither, the acquisition counts as one image.
    case 4: return s.FKStorageMode == 1 || s.FKTimeScanMode != 0 ? s.FKSeriesLength : 1;
    default: return 1;
  }
}

// Narrower than ImagesOf: modes 4 and 9 are not series here, so the new-data reads expect an array
// of a single image for them.
bool KineticModes(const TCameraState &s) {
  return s.AcquisitionMode == 3 || (s.AcquisitionMode == 6 && s.AcquisitionModeKind == 1);
}

// The null test comes first because a camera may have no converter; such a camera reads as
// conversion off.
bool CountConversionOn(const TCameraState &s) { return s.CountConverter && s.CountConverter->mode != 0; }

void Saturate(const int32_t *from, uint16_t *to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = Saturate16(from[i]);
}

// The host's size against images x pixels, with the prepared image size.
bool SizeMatches(uint32_t index, int64_t pixels, uint64_t images, uint32_t size) {
  // The sign test keeps a negative count from becoming a huge unsigned one. The 64-bit product
  // cannot wrap: 1048576 pixels times 4096 images is 4294967296, which no 32-bit size equals,
  // where a 32-bit product would give 0. The second test refuses a region list whose pixel total
  // differs from the prepared one.
  return pixels >= 0 && static_cast<uint64_t>(pixels) * images == size &&
         static_cast<uint64_t>(pixels) == CameraTable().PixelsPerImage[index].load();
}

// The overloads let the templates pick the controller call by the type of dest. Image numbers
// start at 1, so the loops over frames pass n + 1.
uint32_t Copy(Micro &c, int32_t *dest, uint32_t image) {
  return c.CopyImageData32(reinterpret_cast<uint32_t *>(dest), image, 0);
}
uint32_t Copy(Micro &c, uint16_t *dest, uint32_t image) { return c.CopyImageData16(dest, image, 0); }

// The accumulation a filter-mode-2 preparation turned into a series, as the host set it up.
// The mark of a converted accumulation whose settings a read has turned back: the acquisition in
// the store is still the series of single frames, which every later read sums again.
constexpr uint32_t kConvertedMark = 2, kRestoredMark = 3;

bool ConvertedAccumulation(uint32_t index) {
  const uint32_t mark = CameraTable().FilterConvertedAccumulation[index].load();
  // Both marks count, so a repeated read is still treated as a converted one after the settings
  // were turned back. Under another filter mode the mark is ignored.
  return FilterMode().load() == 2 && (mark == kConvertedMark || mark == kRestoredMark);
}

void RestoreAccumulation(uint32_t index, TCameraState &s) {
  s.AcquisitionMode = 2;
  // Must run before NumberKinetics is set to 1 below: a series of 10 frames becomes 10
  // accumulations and 1 kinetic image. ReadWhole later takes its frame count from here.
  s.NumberAccumulations = s.NumberKinetics;
  s.AccumulationCycleTime = s.KineticCycleTimeComputed;
  s.AccumulationCycleTimeActual = s.KineticCycleTimeComputed;
  s.NumberKinetics = 1;
  // The regions are rebuilt from the settings just restored. ReadWhole has taken its pixel count
  // before this point and does not go back to the list.
  BuildReadoutRegions(s);
  CameraTable().FilterConvertedAccumulation[index] = kRestoredMark;
}

// The whole acquisition into out (values of T). The frames are read into the caller's array when
// it holds them exactly; into a buffer of the acquisition otherwise (the extra first image of
// acquisition mode 9, a converted accumulation, which returns one summed frame).
template <class T>
uint32_t ReadWhole(const TCamera &c, T *out, uint32_t size) {
  TCameraTable &t = CameraTable();
  TCameraState &s = c.state;
  const TReadoutRegionList &regions = s.ReadoutRegions;
  const int64_t P = acquisition::RegionPixels(regions);
  const uint32_t filter = FilterMode().load();
  const bool converted = ConvertedAccumulation(c.index);
  const bool restored = converted && t.FilterConvertedAccumulation[c.index].load() == kRestoredMark;
  // The restored settings count the series' frames as accumulations.
  const uint64_t N = restored ? s.NumberAccumulations : ImagesOf(s);
  // With TumaHead set, mode 9 keeps its first image and takes the in-place path like the other
  // modes.
  const bool skipFirst = s.AcquisitionMode == 9 && !s.TumaHead;
  constexpr bool k32 = sizeof(T) == 4;

  if (converted) {
    // The host's array holds the one summed frame, although N frames are read from the store.
    if (!SizeMatches(c.index, P, 1, size)) return RC_P2_INVALID;
  } else {
    // Testing N for 0 first keeps N - 1 from wrapping. With N = 6 in mode 9 the host must pass the
    // size of 5 images.
    const uint64_t hostImages = skipFirst ? (N == 0 ? 0 : N - 1) : N;
    if (N == 0 || !SizeMatches(c.index, P, hostImages, size)) return RC_P2_INVALID;
  }
  const uint64_t total = static_cast<uint64_t>(P) * N;
  const size_t pixels = static_cast<size_t>(P);

  if (!converted && !skipFirst) {
    // The caller's array holds the frames exactly: read and filter in place.
    for (uint64_t n = 0; n < N; ++n) {
      // A failed copy ends the read at once and leaves the frames before it in the caller's array.
      const uint32_t status = Copy(c.controller, out + n * pixels, static_cast<uint32_t>(n + 1));
      if (status != RC_SUCCESS) return status;
    }
    if constexpr (k32) {
      // The narrowing of total loses nothing here: SizeMatches found it equal to the 32-bit size.
      if (filter == 1) ApplySingleFrameFilter(out, static_cast<uint32_t>(total), FilterGeometryOf(s), FilterParameters());
      if (filter == 2) ApplyMultiFrameFilter(out, static_cast<uint32_t>(pixels), static_cast<uint32_t>(N), false);
    }
    return RC_SUCCESS;
  }
  // Through a buffer of 32-bit frames: the frame sum and the extra first image need every frame.
  std::vector<int32_t> frames(static_cast<size_t>(total));
  // Nothing goes to out until every frame has been read, so a failing copy leaves the caller's
  // array as it was.
  for (uint64_t n = 0; n < N; ++n) {
    const uint32_t status = Copy(c.controller, frames.data() + n * pixels, static_cast<uint32_t>(n + 1));
    if (status != RC_SUCCESS) return status;
  }
  if (k32 && filter == 1)
    ApplySingleFrameFilter(frames.data(), static_cast<uint32_t>(total), FilterGeometryOf(s), FilterParameters());
  // For a converted accumulation the result is taken from the first frame of the buffer, as from
  // stays 0 and outImages 1 below.
  if (k32 && filter == 2)
    ApplyMultiFrameFilter(frames.data(), static_cast<uint32_t>(pixels), static_cast<uint32_t>(N), converted);
  if (!k32 && converted) {
    // A 16-bit read runs no filter; the accumulation is still returned as one summed frame.
    for (size_t j = 0; j < pixels; ++j) {
      // The sum is 64-bit because the frames together can pass the 32-bit range. It replaces pixel
      // j of the first frame, which later pixels no longer read. Three frames of 30000 give 90000,
      // which Saturate then stores as 65535.
      int64_t sum = 0;
      for (uint64_t n = 0; n < N; ++n) sum += frames[n * pixels + j];
      frames[j] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    }
  }
  uint64_t outImages = 1, from = 0;
  if (converted) {
    // Done after the frames were read, so a failed read leaves the mark and the series settings
    // for another try. Once restored, the settings must not be turned back again: NumberKinetics
    // is then 1 and would overwrite the accumulation count.
    if (!restored) RestoreAccumulation(c.index, s);
  } else {
    // Acquisition mode 9 read one image more than the host asked for, first.
    from = 1;
    // A negative request counts as 0, and the copy never passes the frames behind the first. With
    // N = 6 and 5 requested, images 2 to 6 are returned.
    outImages = std::min<uint64_t>(static_cast<uint64_t>(std::max(0, settings::RequestedKinetics(c.index).load())),
                                   N - 1);
  }
  const int32_t *source = frames.data() + from * pixels;
  if constexpr (k32) {
    std::copy(source, source + outImages * pixels, out);
  } else {
    Saturate(source, out, static_cast<size_t>(outImages * pixels));
  }
  return RC_SUCCESS;
}

// Images first .. first + count - 1 into out, each image that is there marked as retrieved; the
// missing ones leave their part of out alone. viaWide: 16-bit output of 32-bit (converted) values.
template <class T>
uint32_t CopyRange(const TCamera &c, int64_t first, int64_t count, int64_t P, T *out, bool viaWide) {
  TCameraTable &t = CameraTable();
  // One image is enough, as it is saturated into its place before the next is read.
  std::vector<int32_t> wide(viaWide ? static_cast<size_t>(P) : 0);
  bool missing = false;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t image = first + k;
    // The place depends on the requested number, not on how many copies succeeded, so images
    // behind a gap keep their positions.
    T *dest = out + k * P;
    uint32_t status = RC_NO_NEW_DATA;
    // Checked in 64 bits before the cast: a request may begin at 0 or below, and such a number
    // would otherwise turn into a large unsigned one. Images outside the range keep the
    // no-new-data status set above.
    if (image >= 1 && image <= UINT32_MAX) {
      if constexpr (sizeof(T) == 2) {
        if (viaWide) {
          status = Copy(c.controller, wide.data(), static_cast<uint32_t>(image));
          if (status == RC_SUCCESS) Saturate(wide.data(), dest, wide.size());
        } else {
          status = Copy(c.controller, dest, static_cast<uint32_t>(image));
        }
      } else {
        status = Copy(c.controller, dest, static_cast<uint32_t>(image));
      }
    }
    // Images go in ascending order, so the mark ends at the highest one copied. A request for 3 to
    // 6 without image 5 leaves the mark at 6 and still returns RC_NO_NEW_DATA.
    if (status == RC_SUCCESS)
      t.LastRetrievedImage[c.index] = static_cast<uint32_t>(image);
    else
      missing = true;
  }
  return missing ? RC_NO_NEW_DATA : RC_SUCCESS;
}

template <class T>
uint32_t ReadRange(uint32_t index, int32_t first, int32_t last, T *array, uint32_t size, int32_t &validFirst,
                   int32_t &validLast, bool viaWide) {
  int64_t P = 0;
  // This also checks index against MaxCameras, which the table lookups further down rely on.
  if (!ImagePixels(index, P)) return RC_NOT_INITIALIZED;
  int32_t availFirst = 0, availLast = 0;
  const uint32_t range = AvailableRange(index, availFirst, availLast);
  if (range != RC_SUCCESS) return range;
  // The valid range is the request cut to what the store has, and it is set before the size check,
  // so the host gets it even when its size is refused. The copy below still runs over the full
  // request.
  validFirst = first < availFirst ? availFirst : first;
  validLast = last > availLast ? availLast : last;
  // Formed in 64 bits, as last - first can exceed 32: images 3 to 7 give 5. A last just below
  // first gives 0 and passes with size 0.
  const int64_t n = int64_t(last) - first + 1;
  if (n < 0 || !SizeMatches(index, P, static_cast<uint64_t>(n), size)) return RC_P4_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  // Looked up again under this lock, because the calls above released theirs on return and the
  // camera may have gone since.
  Micro *controller = t.Controllers[index];
  TCameraState *state = t.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  // A 16-bit read of this camera is under way, so success is reported without touching the array.
  if (sizeof(T) == 4 && t.Retrieval16[index].load() != 0) return RC_SUCCESS;
  return CopyRange(TCamera{index, *controller, *state}, first, n, P, array, viaWide);
}

template <class T>
uint32_t ReadNew(uint32_t index, T *array, uint32_t size, bool viaWide) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  Micro *controller = t.Controllers[index];
  TCameraState *state = t.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  int64_t P = 0;
  if (!ImagePixels(index, P)) return RC_NOT_INITIALIZED;
  const bool series = KineticModes(*state);
  // The array must hold the full series even while fewer images have been acquired.
  const uint64_t K = series ? state->NumberKinetics : 1;
  if (!SizeMatches(index, P, K, size)) return RC_P2_INVALID;
  const TCamera c{index, *controller, *state};
  std::vector<int32_t> wide(viaWide ? static_cast<size_t>(P) : 0);
  auto copyOne = [&](T *dest, uint32_t image) -> uint32_t {
    if constexpr (sizeof(T) == 2) {
      if (viaWide) {
        const uint32_t status = Copy(c.controller, wide.data(), image);
        if (status == RC_SUCCESS) Saturate(wide.data(), dest, wide.size());
        return status;
      }
    }
    return Copy(c.controller, dest, image);
  };
  if (series) {
    // The images acquired so far, never more than the host's array holds.
    uint32_t acquired = 0;
    controller->GetTotalImagesAcquired(acquired);
    // With K = 10 and 4 images acquired, images 1 to 4 are written and the rest of the array is
    // left alone. Each call starts again at image 1.
    const uint64_t n = std::min<uint64_t>(acquired, K);
    if (n == 0) return RC_NO_NEW_DATA;
    uint32_t result = RC_SUCCESS;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t status = copyOne(array + i * static_cast<uint64_t>(P), static_cast<uint32_t>(i + 1));
      // A failed image does not stop the loop; the status of the last failure is returned.
      if (status != RC_SUCCESS) result = status;
    }
    return result;
  }
  int32_t first = 0, last = 0;
  const uint32_t range = NewImageRange(index, first, last);
  if (range != RC_SUCCESS) return range;
  if (last < 1) return RC_NO_NEW_DATA;
  // Outside a series just the newest image is returned, and older unread ones are passed over.
  return copyOne(array, static_cast<uint32_t>(last));
}

template <class T>
uint32_t ReadWholeLocked(uint32_t index, T *array, uint32_t size) {
  // One lock spans the size check, the copies and the restoring of the settings, so no other
  // holder of ApiLock can change the state between them.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  Micro *controller = t.Controllers[index];
  TCameraState *state = t.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  if (state->ReadoutRegions.empty()) return RC_NOT_INITIALIZED;
  return ReadWhole(TCamera{index, *controller, *state}, array, size);
}

}  // namespace

// pixels is written only when true is returned.
bool ImagePixels(uint32_t index, int64_t &pixels) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state || state->ReadoutRegions.empty()) return false;
  pixels = acquisition::RegionPixels(state->ReadoutRegions);
  return true;
}

bool AcquisitionSizeMatches(uint32_t index, uint32_t size) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state || state->ReadoutRegions.empty()) return false;
  const int64_t P = acquisition::RegionPixels(state->ReadoutRegions);
  const uint64_t N = ImagesOf(*state);
  // Must come before the mode is looked at: after the settings were restored ImagesOf no longer
  // gives the series' length. These branches mirror the checks in ReadWhole and have to change
  // with them.
  if (ConvertedAccumulation(index)) return SizeMatches(index, P, 1, size);
  const bool skipFirst = state->AcquisitionMode == 9 && !state->TumaHead;
  return N != 0 && SizeMatches(index, P, skipFirst ? N - 1 : N, size);
}

bool NewDataSizeMatches(uint32_t index, uint32_t size) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state || state->ReadoutRegions.empty()) return false;
  const int64_t P = acquisition::RegionPixels(state->ReadoutRegions);
  return SizeMatches(index, P, KineticModes(*state) ? state->NumberKinetics : 1, size);
}

// The 32-bit instance is the one that runs the acquired-data filter.
uint32_t ReadAcquisition(uint32_t index, int32_t *array, uint32_t size) {
  return ReadWholeLocked(index, array, size);
}

uint32_t ReadAcquisition16(uint32_t index, uint16_t *array, uint32_t size) {
  TCameraTable &t = CameraTable();
  const TCameraState *state = t.CameraStates[index];
  if (!state) return RC_NOT_INITIALIZED;
  if (CountConversionOn(*state)) {
    // Converted counts need the 32-bit path; they are stored saturated. The size is the
    // acquisition's before anything is allocated for it.
    if (!AcquisitionSizeMatches(index, size)) return RC_P2_INVALID;
    // The read into this buffer is a 32-bit one, so the filter applies here, unlike on the direct
    // 16-bit path below.
    std::vector<int32_t> wide(size);
    const uint32_t status = ReadAcquisition(index, wide.data(), size);
    if (status == RC_SUCCESS) Saturate(wide.data(), array, wide.size());
    return status;
  }
  // The flag tells the 32-bit reads this read makes on its way that they are part of it; it is
  // raised and lowered under ApiLock, so that another thread's read never sees it.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  // The earlier value is kept and put back whatever the status, so a nested read does not lower a
  // flag raised outside it.
  const uint32_t previous = t.Retrieval16[index].exchange(1);
  const uint32_t status = ReadWholeLocked(index, array, size);
  t.Retrieval16[index] = previous;
  return status;
}

uint32_t ReadNewData(uint32_t index, int32_t *array, uint32_t size) { return ReadNew(index, array, size, false); }

uint32_t ReadNewData16(uint32_t index, uint16_t *array, uint32_t size) {
  const TCameraState *state = CameraTable().CameraStates[index];
  if (!state) return RC_NOT_INITIALIZED;
  return ReadNew(index, array, size, CountConversionOn(*state));
}

uint32_t ReadAllDMAData(uint32_t index, int32_t *array, uint32_t size) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  Micro *controller = t.Controllers[index];
  TCameraState *state = t.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  int64_t P = 0;
  if (!ImagePixels(index, P)) return RC_NOT_INITIALIZED;
  uint64_t N = KineticModes(*state) ? state->NumberKinetics : 1;
  // The images of one transfer as the prepared acquisition has them.
  if (state->AcquisitionMode == 5 || state->AcquisitionMode == 7) N = controller->imagesPerSlot;
  if (!SizeMatches(index, P, N, size)) return RC_P2_INVALID;
  // Answers as the real read would for this count, but copies nothing.
  if (t.Retrieval16[index].load() != 0) return N > 0 ? RC_SUCCESS : RC_NO_NEW_DATA;
  // A USB head has no DMA buffer.
  if (controller->isUSB) return RC_NO_NEW_DATA;
  if (N == 0) return RC_NO_NEW_DATA;
  uint32_t result = RC_SUCCESS;
  for (uint64_t n = 0; n < N; ++n) {
    // The offset is counted in 64 bits. A failing image leaves its part to the controller's call
    // and the loop goes on; the last failure is returned.
    const uint32_t status =
        controller->CopyDMAImage(reinterpret_cast<uint32_t *>(array) + n * uint64_t(P), static_cast<uint32_t>(n + 1));
    if (status != RC_SUCCESS) result = status;
  }
  return result;
}

uint32_t AvailableRange(uint32_t index, int32_t &first, int32_t &last) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  if (!controller) return RC_NOT_INITIALIZED;
  // Seeded with the caller's values, so that a controller call that writes nothing hands them
  // back.
  uint32_t a = static_cast<uint32_t>(first), b = static_cast<uint32_t>(last);
  const uint32_t status = controller->GetAvailableImageRange(a, b);
  // Capped so that a large number does not turn negative: 3000000000 becomes 2147483647.
  first = static_cast<int32_t>(std::min<uint32_t>(a, INT32_MAX));
  last = static_cast<int32_t>(std::min<uint32_t>(b, INT32_MAX));
  return status;
}

uint32_t NewImageRange(uint32_t index, int32_t &first, int32_t &last) {
  int32_t a = first, b = last;
  const uint32_t status = AvailableRange(index, a, b);
  first = a;
  last = b;
  if (status != RC_SUCCESS) return status;
  // Held in 64 bits so that it compares as a signed value and adding 1 cannot overflow.
  // AvailableRange has already refused an index outside the table.
  const int64_t retrieved = CameraTable().LastRetrievedImage[index].load();
  if (retrieved >= last) {
    first = last;
    return RC_NO_NEW_DATA;
  }
  // With 1 to 10 available and 7 retrieved, the range becomes 8 to 10. With 5 to 10 available and
  // 2 retrieved it stays as it is, since images 3 and 4 are no longer there.
  if (retrieved >= first) first = static_cast<int32_t>(retrieved + 1);
  return RC_SUCCESS;
}

uint32_t ReadImages(uint32_t index, int32_t first, int32_t last, int32_t *array, uint32_t size, int32_t &validFirst,
                    int32_t &validLast) {
  return ReadRange(index, first, last, array, size, validFirst, validLast, false);
}

uint32_t ReadImages16(uint32_t index, int32_t first, int32_t last, uint16_t *array, uint32_t size,
                      int32_t &validFirst, int32_t &validLast) {
  const TCameraState *state = CameraTable().CameraStates[index];
  if (!state) return RC_NOT_INITIALIZED;
  return ReadRange(index, first, last, array, size, validFirst, validLast, CountConversionOn(*state));
}

uint32_t ReadMostRecent(uint32_t index, int32_t *array, uint32_t size) {
  int64_t P = 0;
  if (!ImagePixels(index, P)) return RC_NOT_INITIALIZED;
  // The size is settled before the controller writes, as the copy call below is given no length.
  if (!SizeMatches(index, P, 1, size)) return RC_P2_INVALID;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = CameraTable().Controllers[index];
  if (!controller) return RC_NOT_INITIALIZED;
  return controller->CopyMostRecentImage32(reinterpret_cast<uint32_t *>(array));
}

uint32_t ReadMostRecent16(uint32_t index, uint16_t *array, uint32_t size) {
  const TCameraState *state = CameraTable().CameraStates[index];
  if (!state) return RC_NOT_INITIALIZED;
  int64_t P = 0;
  if (!ImagePixels(index, P)) return RC_NOT_INITIALIZED;
  if (!SizeMatches(index, P, 1, size)) return RC_P2_INVALID;
  if (CountConversionOn(*state)) {
    std::vector<int32_t> wide(size);
    const uint32_t status = ReadMostRecent(index, wide.data(), size);
    if (status == RC_SUCCESS) Saturate(wide.data(), array, wide.size());
    return status;
  }
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = CameraTable().Controllers[index];
  if (!controller) return RC_NOT_INITIALIZED;
  return controller->CopyMostRecentImage16(array);
}

}  // namespace qpcam::retrieval
