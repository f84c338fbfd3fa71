/*
 * Does the colour exports' work: it measures the current camera's image area, demosaics its newest
 * frame and hands caller-supplied images to the kernels. The functions that read the camera take
 * ApiLock and look the state record up afresh, since it may have gone since an earlier call. The
 * demosaic settings are shared: Demosaic makes them current, and MostRecentColourImage reads the
 * current ones afterwards.
 */
#include "api/colour_work.h"

#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "datapath/colour_processing.h"

namespace qpcam::colour {

namespace {

// The binned size of the image area, as GetMostRecentImage16 reads it.
bool AreaSize(const TCameraState &s, uint32_t &width, uint32_t &height) {
  // Zero binning would divide by zero below, and an end before its start would wrap in the
  // unsigned subtraction. The outputs stay as they were on false.
  if (s.ImageHBin == 0 || s.ImageVBin == 0 || s.ImageHEnd < s.ImageHStart || s.ImageVEnd < s.ImageVStart) return false;
  // Start and end are both inclusive, hence the 1: columns 1 to 1024 binned by 2 give 512. A
  // remainder is dropped, so 1 to 1023 gives 511.
  width = (s.ImageHEnd - s.ImageHStart + 1) / s.ImageHBin;
  height = (s.ImageVEnd - s.ImageVStart + 1) / s.ImageVBin;
  return true;
}

}  // namespace

bool ImageAreaPixels(uint64_t &pixels) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const uint32_t index = CurrentCamera();
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  uint32_t width = 0, height = 0;
  if (!state || !AreaSize(*state, width, height)) return false;
  // One factor is widened first, so the product is formed in 64 bits.
  pixels = uint64_t{width} * height;
  return true;
}

uint32_t MostRecentColourImage(uint32_t size, uint32_t algorithm, uint16_t *red, uint16_t *green, uint16_t *blue) {
  // ApiLock (re-entrant) keeps the work buffer from ShutDown and from another host thread's frame.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  TCameraTable &t = CameraTable();
  const uint32_t index = CurrentCamera();
  const TCameraState *state = index < MaxCameras ? t.CameraStates[index] : nullptr;
  uint32_t width = 0, height = 0;
  // The export has already measured the area, but the lock was released in between, so the state
  // and its size are read again here.
  if (!state || !AreaSize(*state, width, height)) return RC_NOT_INITIALIZED;
  uint16_t *buffer = t.FrameBuffers16[index];
  // Only colour cameras have the buffer, and an image area never exceeds the sensor it was made for.
  if (!buffer) return RC_NOT_SUPPORTED;
  // This bounds what is written into the work buffer by the sensor's pixel count, whatever size
  // the caller gave.
  if (uint64_t{size} > uint64_t{state->DetectorWidth} * state->DetectorHeight) return RC_P1_INVALID;
  const uint32_t status = GetMostRecentImage16(buffer, size);
  // The parameter numbers of GetMostRecentImage16 are not those of the export. Its first is the
  // work buffer, which the host never passed, so that refusal becomes a general failure. Its
  // second is the size, the export's first.
  if (status == RC_P1_INVALID) return RC_NOT_PERMITTED_OR_FAILED;
  if (status == RC_P2_INVALID) return RC_P1_INVALID;
  if (status != RC_SUCCESS) return status;
  // These are the settings made current by Demosaic, as this call has no phase or background
  // arguments of its own.
  const TDemosaicSettings settings = CurrentDemosaicSettings();
  if (algorithm == 0)
    DemosaicCYMG2x2(buffer, red, green, blue, width, height, settings);
  else
    DemosaicCYMG3x3(buffer, red, green, blue, width, height, settings);
  return RC_SUCCESS;
}

uint32_t CYMGShift(int32_t &x, int32_t &y) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const uint32_t index = CurrentCamera();
  const TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state) return RC_NOT_INITIALIZED;
  x = static_cast<int32_t>(state->CYMGShift[0]);
  y = static_cast<int32_t>(state->CYMGShift[1]);
  return RC_SUCCESS;
}

uint32_t Demosaic(const uint16_t *input, uint16_t *red, uint16_t *green, uint16_t *blue,
                  const qpcam_demosaic_info &info) {
  TDemosaicSettings settings;
  settings.XPhase = info.xPhase;
  settings.YPhase = info.yPhase;
  settings.Background = info.background;
  // Besides serving this call, the settings stay current for later MostRecentColourImage calls.
  // The kernel below gets the local copy.
  SetDemosaicSettings(settings);
  const uint32_t width = static_cast<uint32_t>(info.width), height = static_cast<uint32_t>(info.height);
  if (info.algorithm == 0)
    DemosaicCYMG2x2(input, red, green, blue, width, height, settings);
  else
    DemosaicCYMG3x3(input, red, green, blue, width, height, settings);
  return RC_SUCCESS;
}

uint32_t WhiteBalance(uint16_t *red, const uint16_t *green, uint16_t *blue, float &redGain, float &blueGain,
                      const qpcam_white_balance_info &info) {
  TWhiteBalance wb;
  // The casts rely on the export having refused negative values; an edge of -1 would become
  // 4294967295 here.
  wb.Width = static_cast<uint32_t>(info.width);
  wb.Height = static_cast<uint32_t>(info.height);
  wb.Algorithm = static_cast<uint32_t>(info.algorithm);
  wb.Left = static_cast<uint32_t>(info.left);
  wb.Right = static_cast<uint32_t>(info.right);
  wb.Top = static_cast<uint32_t>(info.top);
  wb.Bottom = static_cast<uint32_t>(info.bottom);
  wb.Operation = static_cast<uint32_t>(info.operation);
  return ApplyWhiteBalance(red, green, blue, redGain, blueGain, wb);
}

}  // namespace qpcam::colour
