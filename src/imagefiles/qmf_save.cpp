/*
 * Writes the current camera's acquisition as a multi-channel file. The entry points form a chain:
 * the calibrated save stores its calibration in the camera state, the next one fetches the stored
 * comment, and the last builds the image and streams it out. ApiLock covers the work on camera
 * state and image building but is released before the file is opened, so the slow disk output does
 * not hold it.
 */
#include "imagefiles/qmf_save.h"

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/call_frame.h"
#include "imagefiles/qmf_format.h"
#include "imagefiles/save_comments.h"
#include "imagefiles/save_image.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

// The x type and unit the calibration records for the host's type and unit, or the refusal.
uint32_t MapCalibration(int32_t type, int32_t unit, uint8_t &xType, uint8_t &xUnit) {
  // The host counts units from 1 and the record from 0: type 2 with unit 3 gives xUnit 2, and unit
  // 5 is refused.
  auto within = [&](int32_t highest) -> uint32_t {
    if (unit < 1 || unit > highest) return RC_P3_INVALID;
    xUnit = static_cast<uint8_t>(unit - 1);
    return RC_SUCCESS;
  };
  switch (type) {
    case 1: xType = 1; xUnit = static_cast<uint8_t>(unit); return RC_SUCCESS;
    case 2: xType = 2; return within(4);
    case 3: xType = 3; xUnit = 0; return RC_SUCCESS;
    case 4: xType = 4; return within(5);
    case 5: xType = 5; return within(2);
    default: return RC_P2_INVALID;
  }
}

}  // namespace

uint32_t SaveCommentedQmf(const char *path, const char *comment) {
  std::unique_ptr<TFernoImage> image;
  uint16_t dataKind = 0;
  {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const TSaveCamera camera = CurrentSaveCamera();
    if (!camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
    dataKind = camera.State->DataKind;
    if (const uint32_t status = BuildSaveImage(camera, dataKind, false, image); status != RC_SUCCESS) return status;
    StoreQmfComment(camera.Index, comment);
    WriteFileHeaderInfo(camera, *image);
  }

  // Set so that the image records carry no pixels of their own; the channel writer fetches them
  // image by image.
  const uint8_t pixelsElsewhere = image->PixelsWrittenElsewhere;
  image->PixelsWrittenElsewhere = 1;
  std::ofstream out(platform::ToDiskPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!out) return RC_P1_INVALID;
  WriteQmfFileStart(out);
  uint32_t status = RC_SUCCESS;
  for (uint16_t kind : kQmfChannelOrder) {
    const uint32_t channel = WriteQmfChannel(out, kind, *image, dataKind);
    // The other slots answer 20002 for being empty, which is no failure of the save.
    if (kind == dataKind) status = channel;
  }
  WriteQmfXmlFooter(out, image.get(), dataKind);
  out.close();
  // A full disk shows in the stream, at the latest when the close writes what it held.
  if (status == RC_SUCCESS && out.fail()) status = RC_FILE_SAVE_ERROR;
  image->PixelsWrittenElsewhere = pixelsElsewhere;
  return status;
}

uint32_t SaveQmfWithStoredComment(const char *path) {
  const std::optional<std::string> comment = QmfComment(CurrentCamera());
  return ::SaveAsCommentedQmf(path, comment ? comment->c_str() : nullptr);
}

uint32_t SaveCalibratedQmf(const char *path, int32_t xDataType, int32_t xUnit, const float *xCal,
                           float rayleighWave) {
  uint8_t type = 0, unit = 0;
  // Mapped before anything is stored, so a refused type or unit leaves the camera's earlier
  // calibration as it was.
  if (const uint32_t status = MapCalibration(xDataType, xUnit, type, unit); status != RC_SUCCESS) return status;
  {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    const uint32_t index = CurrentCamera();
    TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
    // Without a camera there is nothing to keep it for; the save answers why.
    if (state) {
      state->XCalibrationType = type;
      state->XCalibrationUnit = unit;
      // xCal must hold at least four floats.
      for (int i = 0; i < 4; ++i) state->XCalibration[i] = xCal[i];
      state->XCalibrationRayleighWave = rayleighWave;
    }
  }
  return SaveQmfWithStoredComment(path);
}

}  // namespace qpcam
