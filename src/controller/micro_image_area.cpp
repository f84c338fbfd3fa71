// The image areas and the crop area the controller keeps in step with the camera state.
#include <cstdint>

#include "controller/micro.h"
#include "core/camera_state.h"

namespace qpcam {

namespace {

uint32_t AreaIndex(const Micro &controller, const TCameraState &state) {
  if (!controller.IsProductID22()) return 0;
  if (state.SensorPortMode == 1) return 1;
  if (state.SensorPortMode == 2) return 2;
  return 0;
}

}  // namespace

void Micro::SetImageArea(TCameraState &state, uint32_t hbin, uint32_t vbin, uint32_t hstart, uint32_t hend,
                         uint32_t vstart, uint32_t vend) {
  MicroImageArea &area = imageAreas[AreaIndex(*this, state)];
  area = MicroImageArea{&state, hstart, hend, hbin, vstart, vend, vbin};
  state.ImageHStart = area.hstart;
  state.ImageHEnd = area.hend;
  state.ImageHBin = area.hbin;
  state.ImageVStart = area.vstart;
  state.ImageVEnd = area.vend;
  state.ImageVBin = area.vbin;
}

void Micro::UpdateCropArea(TCameraState &state) {
  // The state keeps the crop's last column in CropWidth and its last row in CropHeight, the
  // crop's width and height in CropComputed.
  if (state.CropFullWidth == 0) {
    state.CropFullWidth = static_cast<int32_t>(state.DetectorWidth);
    state.CropWidth = state.DetectorWidth;
  }
  if (state.CropFullHeight == 0) {
    state.CropFullHeight = static_cast<int32_t>(state.DetectorHeight);
    state.CropHeight = state.DetectorHeight;
  }
  if (!combinedFinish) return;
  const bool frameTransferModes = state.AcquisitionMode == 6 || state.AcquisitionMode == 7;
  // A rectangle that lost its extent goes back to the sensor's edge rather than wrap into a size.
  auto width = [&] { return int64_t{state.CropWidth} - state.CropLeft + 1; };
  auto height = [&] { return int64_t{state.CropHeight} - state.CropBottom + 1; };
  if (state.HeadType != 1) {
    if (width() <= 0) state.CropWidth = state.DetectorWidth;
    state.CropComputed[0] = static_cast<uint32_t>(width() > 0 ? width() : 0);
  } else if (!frameTransferModes) {
    state.CropWidth = static_cast<uint32_t>(state.CropFullWidth);
  }
  if (height() <= 0) state.CropHeight = state.DetectorHeight;
  state.CropComputed[1] = static_cast<uint32_t>(height() > 0 ? height() : 0);

  if (state.CropModeActive != 0 && (state.ReadMode < 5 || frameTransferModes)) {
    state.CropComputed[0] = static_cast<uint32_t>(width() > 0 ? width() : 0);
    state.CropComputed[1] = static_cast<uint32_t>(height() > 0 ? height() : 0);
    state.DetectorWidth = state.CropComputed[0];
    state.DetectorHeight = state.CropComputed[1];
  } else {
    state.DetectorWidth = static_cast<uint32_t>(state.CropFullWidth);
    state.DetectorHeight = static_cast<uint32_t>(state.CropFullHeight);
  }
}

}  // namespace qpcam
