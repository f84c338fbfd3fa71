/*
 * Works out the geometry limits from the camera's type, channel and detector size, and stores the
 * orientation and custom geometry. The limits build on each other: the largest horizontal binning
 * of a Tuma camera is derived from its minimum image length, which in turn comes from the channel
 * of the current speed. Orientation is held twice, as numbers in the controller and as flag bytes
 * in the camera state, and the getters read the controller's copy.
 */
#include "api/geometry_limits_settings.h"

#include <cstring>
#include <iterator>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// The flag bytes of the orientation: horizontal flip, vertical flip, rotation 1, rotation 2.
constexpr size_t kHorizontalFlipFlag = 1, kVerticalFlipFlag = 2, kRotateOneFlag = 3, kRotateTwoFlag = 4;
constexpr uint8_t kCustomGeometrySet = 255;

// Falls back to channel 0 when the speed index lies outside the table or the table names a channel
// without a record, so the returned reference is valid.
const TADChannelInfo &CurrentChannel(const TCameraState &state) {
  const int32_t speed = state.HSSpeedIndex;
  int32_t channel = 0;
  if (speed >= 0 && speed < static_cast<int32_t>(std::size(state.HSSpeedChannel))) channel = state.HSSpeedChannel[speed];
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords)) channel = 0;
  return state.ADChannels[channel];
}

}  // namespace

bool SensorPortMode1(const TSettingCamera &camera) {
  return camera.TypeCode() == 22 && camera.state().SensorPortMode == 1;
}

int32_t MinimumImageLength(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  if (camera.Controller && camera.Controller->IsProductID22()) return SensorPortMode1(camera) ? 4 : 2;
  if (!camera.Tuma()) return 1;
  // The sum is made in 64 bits so that adding 3 cannot overflow. A channel width of 1 on a head
  // model containing "671" gives 4; a width of 0 on another head is raised to 1, which also keeps
  // the division in MaximumBinning from dividing by zero.
  int64_t m = CurrentChannel(state).MinimumImageWidth;
  if (state.HeadModel && std::strstr(state.HeadModel.get(), "671")) m += 3;
  return m < 1 ? 1 : static_cast<int32_t>(m);
}

int32_t MaximumBinning(const TSettingCamera &camera, int32_t direction) {
  const TCameraState &state = camera.state();
  if (direction == 0) {
    if (!camera.Tuma()) return 64;
    // Whole-number division rounds down: 1026 columns with a minimum length of 4 give 256.
    return static_cast<int32_t>(state.DetectorWidth / static_cast<uint32_t>(MinimumImageLength(camera)));
  }
  // In sensor port mode 1 half the rows are the limit, so 1024 rows allow 512.
  const uint32_t rows = SensorPortMode1(camera) ? state.DetectorHeight / 2 : state.DetectorHeight;
  return static_cast<int32_t>(rows);
}

// The controller's numbers and the state's flag bytes must change together, or GetImageFlip would
// report a flip that the flags do not show.
void SetImageFlip(const TSettingCamera &camera, uint32_t horizontal, uint32_t vertical) {
  TCameraState &state = camera.state();
  camera.controller().horizontalFlip = horizontal;
  state.FlipRotateBytes[kHorizontalFlipFlag] = horizontal != 0 ? 1 : 0;
  camera.controller().verticalFlip = vertical;
  state.FlipRotateBytes[kVerticalFlipFlag] = vertical != 0 ? 1 : 0;
}

void SetImageRotate(const TSettingCamera &camera, uint32_t rotation) {
  TCameraState &state = camera.state();
  camera.controller().rotation = rotation;
  // At most one of the two flags is set: rotation 1 gives 1 and 0, rotation 2 gives 0 and 1, and
  // rotation 0 clears both.
  state.FlipRotateBytes[kRotateOneFlag] = rotation == 1 ? 1 : 0;
  state.FlipRotateBytes[kRotateTwoFlag] = rotation == 2 ? 1 : 0;
}

void GetImageFlip(const TSettingCamera &camera, int32_t &horizontal, int32_t &vertical) {
  horizontal = static_cast<int32_t>(camera.controller().horizontalFlip);
  vertical = static_cast<int32_t>(camera.controller().verticalFlip);
}

int32_t GetImageRotate(const TSettingCamera &camera) { return static_cast<int32_t>(camera.controller().rotation); }

void SetVirtualChip(const TSettingCamera &camera, int32_t state) {
  camera.state().VirtualChip = static_cast<uint32_t>(state);
}

uint32_t SetDunmarsh(const TSettingCamera &camera, int32_t width, int32_t height) {
  TCameraState &state = camera.state();
  // The test for less than 1 comes first, so a negative size never reaches the unsigned
  // comparison. Nothing is stored until both sizes have passed.
  if (width < 1 || static_cast<uint32_t>(width) > state.DetectorWidth) return RC_P1_INVALID;
  if (height < 1 || static_cast<uint32_t>(height) > state.DetectorHeight) return RC_P2_INVALID;
  state.DunmarshWidth = static_cast<uint32_t>(width);
  state.DunmarshHeight = static_cast<uint32_t>(height);
  state.DunmarshMode = kCustomGeometrySet;
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
