/*
 * Turns crop requests into a rectangle of first and last columns and rows, held in 64-bit fields
 * while it is being checked. Read loads the stored rectangle into a local TCrop, a setter
 * overwrites its fields as the arguments pass, and Commit writes the whole set back, so an early
 * return simply drops the copy. SetIsolatedCropModeType goes round that path: it stores its value
 * directly and involves the controller only while a crop is active.
 */
#include "api/crop_settings.h"

#include <cctype>
#include <string>

#include "api/geometry_limits_settings.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The crop as a setter works it out before anything is stored.
struct TCrop {
  // right and top are the last column and row inside the crop, not sizes. With 64 bits, a sum such
  // as left + width - 1 of two 32-bit arguments cannot overflow before it is compared.
  int64_t left, bottom, right, top;
  uint32_t hbin, vbin;
  int64_t fullWidth, fullHeight;
};

TCrop Read(const TCameraState &state) {
  TCrop c;
  c.left = state.CropLeft;
  c.bottom = state.CropBottom;
  c.right = state.CropWidth;   // the crop's last column
  c.top = state.CropHeight;    // the crop's last row
  c.hbin = state.CropHBin;
  c.vbin = state.CropVBin;
  // Before the first crop-area update the full size is the sensor's, with the crop reaching its edges.
  c.fullWidth = state.CropFullWidth != 0 ? state.CropFullWidth : int64_t{state.DetectorWidth};
  c.fullHeight = state.CropFullHeight != 0 ? state.CropFullHeight : int64_t{state.DetectorHeight};
  // The test looks at the state's field, not at c.fullWidth, which already holds the detector
  // width when the stored value is 0.
  if (state.CropFullWidth == 0) c.right = state.DetectorWidth;
  if (state.CropFullHeight == 0) c.top = state.DetectorHeight;
  return c;
}

uint32_t U(int64_t v) { return static_cast<uint32_t>(v); }

// The common tail of a crop change.
uint32_t Commit(const TSettingCamera &camera, const TCrop &c, uint32_t active) {
  TCameraState &state = camera.state();
  state.CropFullWidth = static_cast<int32_t>(c.fullWidth);
  state.CropFullHeight = static_cast<int32_t>(c.fullHeight);
  state.CropLeft = U(c.left);
  state.CropBottom = U(c.bottom);
  state.CropWidth = U(c.right);
  state.CropHeight = U(c.top);
  state.CropHBin = c.hbin;
  state.CropVBin = c.vbin;
  state.CropModeActive = active != 0 ? 1 : 0;
  camera.Changed(true);
  // The controller works from the state passed to it, so this call has to follow the stores above.
  camera.controller().UpdateCropArea(state);
  return RC_SUCCESS;
}

bool FrameTransferModes(const TCameraState &state) { return state.AcquisitionMode == 6 || state.AcquisitionMode == 7; }

}  // namespace

uint32_t SetCropMode(const TSettingCamera &camera, uint32_t active, int32_t cropHeight) {
  const TCameraState &state = camera.state();
  if (!camera.controller().combinedFinish) return RC_NOT_SUPPORTED;
  if (state.ReadMode != 0 || state.AcquisitionMode == 6) return RC_NOT_SUPPORTED;
  TCrop c = Read(state);
  if (active == 1) {
    if (cropHeight < 1 || cropHeight > c.fullHeight) return RC_P2_INVALID;
    c.top = cropHeight;
  } else {
    // Switching off takes the edges back to the full size; cropHeight is neither used nor checked.
    c.right = c.fullWidth;
    c.top = c.fullHeight;
  }
  return Commit(camera, c, active);
}

bool UsesFrameTransferCrop(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  std::string master = state.MasterFileName ? state.MasterFileName.get() : "";
  // Lower case makes the search below ignore the case of the file name. tolower is undefined for
  // negative values other than EOF, hence the step through unsigned char.
  for (char &ch : master) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const uint32_t type = camera.TypeCode();
  return camera.Type && camera.Type->FrameTransfer && master.find("master4240tdi") == std::string::npos &&
         (type == 17 || type == 2);
}

uint32_t SetIsolatedCropMode(const TSettingCamera &camera, bool frameTransfer, int32_t active, int32_t cropHeight,
                             int32_t cropWidth, int32_t vbin, int32_t hbin) {
  const TCameraState &state = camera.state();
  if (!camera.controller().combinedFinish) return RC_NOT_SUPPORTED;
  if (static_cast<uint32_t>(active) > 1) return RC_P1_INVALID;
  TCrop c = Read(state);
  if (active == 0) {
    // Switching off needs no read-mode check. The frame-transfer variant goes back to the
    // detector's size, the other to the stored full size.
    c.right = frameTransfer ? int64_t{state.DetectorWidth} : c.fullWidth;
    c.top = frameTransfer ? int64_t{state.DetectorHeight} : c.fullHeight;
    return Commit(camera, c, 0);
  }
  // The frame-transfer variant needs read mode 0 or 4 together with acquisition mode 6 or 7. The
  // other takes read modes up to 4 whatever the acquisition mode is.
  const bool modeFits = frameTransfer ? (state.ReadMode == 0 || state.ReadMode == 4) && FrameTransferModes(state)
                                      : state.ReadMode <= 4;
  if (!modeFits) return RC_NOT_AVAILABLE;
  // This crop starts at the first column and row, so its height and width serve directly as the
  // last row and column.
  c.left = 1;
  c.bottom = 1;
  if (cropHeight < 1 || cropHeight > c.fullHeight) return RC_P2_INVALID;
  c.top = cropHeight;
  const int64_t m = MinimumImageLength(camera), w = cropWidth;
  if (w < m || w > c.fullWidth) return RC_P3_INVALID;
  c.right = w;
  // hbin must divide the width and leave at least m binned columns; testing hbin >= 1 first keeps
  // the remainder from dividing by zero. The two forms agree: with w = 100 and m = 8, hbin 10
  // passes as 100 / 10 = 10 >= 8 and as 10 <= 100 / 8 = 12, while hbin 20 fails both, 5 being
  // below 8 and 20 above 12.
  const bool binOk = hbin >= 1 && w % hbin == 0 && (frameTransfer ? w / hbin >= m : hbin <= w / m);
  if (!binOk) return RC_P5_INVALID;
  c.hbin = static_cast<uint32_t>(hbin);
  // vbin counts only in read mode 4, where it must divide the height: 100 rows take 4 but not 3.
  // In other read modes the argument is ignored; the non-frame-transfer variant stores 1 and the
  // frame-transfer one keeps the stored value.
  if (state.ReadMode == 4) {
    if (vbin < 1 || cropHeight % vbin != 0) return RC_P4_INVALID;
    c.vbin = static_cast<uint32_t>(vbin);
  } else if (!frameTransfer) {
    c.vbin = 1;
  }
  return Commit(camera, c, 1);
}

uint32_t SetIsolatedCropModeEx(const TSettingCamera &camera, uint32_t active, int32_t cropHeight, int32_t cropWidth,
                               int32_t vbin, int32_t hbin, int32_t cropLeft, int32_t cropBottom) {
  const TCameraState &state = camera.state();
  TCrop c = Read(state);
  // This comes before the mode check, so the crop can be switched off in any read or acquisition
  // mode.
  if (active == 0) {
    c.right = c.fullWidth;
    c.top = c.fullHeight;
    return Commit(camera, c, 0);
  }
  if (state.ReadMode != 4 || !FrameTransferModes(state)) return RC_NOT_AVAILABLE;
  const int64_t h = cropHeight, w = cropWidth, left = cropLeft, bottom = cropBottom;
  // The last row is bottom + h - 1, so a bottom of 101 with 100 rows ends at row 200. An offset
  // that pushes the crop past the top edge is therefore reported against the height.
  if (h < 1 || h > c.fullHeight || bottom + h - 1 > c.fullHeight) return RC_P2_INVALID;
  c.top = bottom + h - 1;
  const int64_t m = MinimumImageLength(camera);
  if (w < m || w > c.fullWidth) return RC_P3_INVALID;
  // The conventional amplifier reads from the far end: its crop must end at the last column.
  if (state.OutputAmplifier == 1 && left + w - 1 != c.fullWidth) return RC_P3_INVALID;
  if (left + w - 1 > c.fullWidth) return RC_P3_INVALID;
  c.right = left + w - 1;
  if (vbin < 1 || h % vbin != 0) return RC_P4_INVALID;
  c.vbin = static_cast<uint32_t>(vbin);
  if (hbin < 1 || w % hbin != 0 || w / hbin < m) return RC_P5_INVALID;
  c.hbin = static_cast<uint32_t>(hbin);
  if (left < 1 || left > c.fullWidth) return RC_P6_INVALID;
  c.left = left;
  // An offset too far up was already refused as RC_P2_INVALID above, so a bottom below 1 is what
  // still fails here. c.top was worked out from it earlier, but only on the copy.
  if (bottom < 1 || bottom > c.fullHeight || bottom + h - 1 > c.fullHeight) return RC_P7_INVALID;
  c.bottom = bottom;
  return Commit(camera, c, 1);
}

void SetIsolatedCropModeType(const TSettingCamera &camera, uint32_t type) {
  TCameraState &state = camera.state();
  state.IsolatedCropModeType = type;
  // With no crop in force the type just waits in the state, which a later Commit hands to the
  // controller.
  if (state.CropModeActive == 0) return;
  camera.Changed(true);
  camera.controller().UpdateCropArea(state);
}

}  // namespace qpcam::settings
