// Exports of the header's "Saving" section. The saves take no lock of their own here: the image is
// built under ApiLock inside the save, and the file is written outside it.
#include "api/setting_camera.h"
#include "core/call_frame.h"
#include "core/camera_table.h"
#include "imagefiles/bmp_export.h"
#include "imagefiles/edf_export.h"
#include "imagefiles/fits_save.h"
#include "imagefiles/qmf_save.h"
#include "imagefiles/raw_save.h"
#include "imagefiles/save_comments.h"
#include "imagefiles/spc_export.h"
#include "imagefiles/tiff_save.h"

namespace {
using qpcam::GuardStep;
// Not initialised 20075, acquiring 20072, failed 20013: the order of the save exports.
uint32_t SaveGuard() {
  // The steps are tested in the listed order and the first that fails gives the status. A camera
  // that is both acquiring and failed is therefore reported as acquiring.
  return qpcam::Guard(qpcam::CurrentSettingCamera(), {GuardStep::kInitialised, GuardStep::kIdle, GuardStep::kWorking});
}
// Not initialised 20075, failed 20013, acquiring 20072: the EDF save's order.
uint32_t EdfSaveGuard() {
  // The same three steps with the last two exchanged: a camera that is both acquiring and failed
  // is reported as failed. The order is visible to the host, so the two guards cannot be merged.
  return qpcam::Guard(qpcam::CurrentSettingCamera(), {GuardStep::kInitialised, GuardStep::kWorking, GuardStep::kIdle});
}
// For the traces only, since printing a null pointer through %s is undefined. The saves themselves
// get the host's original pointer.
const char *Text(const char *text) { return text ? text : ""; }
}  // namespace

extern "C" QPCAM_API uint32_t SetQmfComment(const char *comment) {
  using namespace qpcam;
  QPCAM_TRACE("Params: comment[ %s ]\n", Text(comment));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The qualifier picks the namespace's function, which takes the camera as well, and not this
    // export of the same name. No guard runs here, so the comment can be set in any camera state,
    // and a null comment is passed on as it is.
    qpcam::SetQmfComment(CurrentCamera(), comment);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsQmf(const char *path) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ]\n", Text(path));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // No guard runs before this test, so a null path is reported whatever state the camera is in.
    if (!path) return RC_P1_INVALID;
    return SaveQmfWithStoredComment(path);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsCommentedQmf(const char *path, const char *comment) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path [ %s ], comment[ %s ]\n", Text(path), Text(comment));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The guard comes first here, unlike in SaveAsQmf: with a null path and a running acquisition
    // the host sees the acquiring status. The comment is not tested and may reach the save as
    // null.
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    if (!path) return RC_P1_INVALID;
    return SaveCommentedQmf(path, comment);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsCalibratedQmf(const char *path, int32_t x_data_type, int32_t x_unit,
                                                  float *x_cal, float rayleighWave) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ] x_data_type [ %d ] x_unit [ %d ] x_cal[%p ] rayleighWave[ %8.5f ]\n", Text(path),
              x_data_type, x_unit, static_cast<void *>(x_cal), static_cast<double>(rayleighWave));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!path) return RC_P1_INVALID;
    // Reported as parameter 4 by its place in the signature. The array comes without a length, and
    // the two integers and the wave are handed on unchecked.
    if (!x_cal) return RC_P4_INVALID;
    return SaveCalibratedQmf(path, x_data_type, x_unit, x_cal, rayleighWave);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsRaw(const char *szFileTitle, int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: szFileTitle[ %s ]  type[ %d ]\n", Text(szFileTitle), type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The camera's state is settled before the arguments are looked at, so a bad argument is
    // reported only for an initialised, idle, working camera.
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    if (!szFileTitle) return RC_P1_INVALID;
    if (type < 1 || type > 3) return RC_P1_INVALID;
    return SaveRaw(szFileTitle, type);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsFITS(const char *szFileTitle, int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: szFileTitle[ %s ]  type[ %d ]\n", Text(szFileTitle), type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    if (!szFileTitle) return RC_P1_INVALID;
    // The type is handed on without a range check here, so the status for an unsuitable one is
    // whatever SaveFits returns.
    return SaveFits(szFileTitle, type);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsTiffEx(const char *path, const char *palette, int32_t position, int32_t type,
                                           int32_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ]  palette[ %s ]  position[ %d ]  type[ %d ]  mode[ %d ]\n", Text(path), Text(palette),
              position, type, mode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    // The numbers are tested before the path: a null path together with type 3 gives
    // RC_P4_INVALID, not RC_P1_INVALID. The palette and the position are not tested and go to the
    // save as given.
    if (type < 0 || type > 2) return RC_P4_INVALID;
    if (mode < 0 || mode > 1) return RC_P5_INVALID;
    if (!path) return RC_P1_INVALID;
    return SaveTiff(path, palette, position, type, mode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsTiff(const char *path, const char *palette, int32_t position, int32_t type) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ]  palette[ %s ]  position[ %d ]  type[ %d ]\n", Text(path), Text(palette), position,
              type);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Both pointers are tested before the inner call runs its guard, so a null one is reported
    // even for a camera that is not initialised.
    if (!path) return RC_P1_INVALID;
    if (!palette) return RC_P2_INVALID;
    // The leading :: names the export above, with mode fixed at 0. The guard and the type check
    // happen there, and that call writes its own trace lines between this one's.
    return ::SaveAsTiffEx(path, palette, position, type, 0);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsBmp(const char *path, const char *palette, int32_t ymin, int32_t ymax) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ]  palette[%p ]  ymin[ %d ]  ymax[ %d ]\n", Text(path),
              static_cast<const void *>(palette), ymin, ymax);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    if (!path) return RC_P1_INVALID;
    // Tested after the guard and the path. The rows ymin and ymax are passed on without a check.
    if (!palette) return RC_P2_INVALID;
    return SaveBmp(path, palette, ymin, ymax);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveToClipBoard(const char *palette) {
  using namespace qpcam;
  QPCAM_TRACE("Params: palette[ %s ]\n", Text(palette));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    // With no path in the signature, the palette is parameter 1 here, where SaveAsBmp reports it
    // as parameter 2.
    if (!palette) return RC_P1_INVALID;
    return SaveBitmapToClipboard(palette);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsEDF(const char *_szPath, int32_t _iMode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: _szPath[ %s ]  _iMode[ %d ]\n", Text(_szPath), _iMode);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // Uses the EDF order of the guard; exchanging it for SaveGuard would change the status of a
    // camera that has failed while acquiring.
    if (const uint32_t status = EdfSaveGuard(); status != RC_SUCCESS) return status;
    if (!_szPath) return RC_P1_INVALID;
    // Modes 0 and 1 pass; the path is tested before the mode, the reverse of SaveAsTiffEx.
    if (_iMode < 0 || _iMode > 1) return RC_P2_INVALID;
    return SaveEdf(_szPath, _iMode);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveAsSPC(const char *path) {
  using namespace qpcam;
  QPCAM_TRACE("Params: path[ %s ]\n", Text(path));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = SaveGuard(); status != RC_SUCCESS) return status;
    // Tested after the guard, so the save is reached only with a path and an idle, working camera.
    if (!path) return RC_P1_INVALID;
    return SaveSpc(path);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
