// Exports of the header's "Spectrograph" section. They write no trace lines and answer small codes.
#include "accessories/spectrograph_requests.h"
#include "api/spectrograph_access.h"
#include "core/call_frame.h"
#include "core/camera_table.h"

// The pattern the guarded exports here follow: take the current camera, refuse it unless it is
// initialised, idle and working, then run the request on its spectrograph. A refused guard and a
// missing spectrograph share the answer spect::kFailed, so the host cannot tell them apart.
// SmallCode wraps the whole, so RC_ERROR from RunExport comes out as spect::kFailed too.
extern "C" QPCAM_API uint32_t ReadSpectConfig(const char *path) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      // The reader is told whether the camera index is a USB one; path is handed over without a
      // null test here.
      return spect::ReadConfiguration(s, path, IsUsbCameraIndex(camera.Index));
    });
  }));
}

extern "C" QPCAM_API uint32_t SetGrating(int32_t grating) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // The grating number is not tested here; the spectrograph's own answer to it is returned.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.SetGrating(grating); });
  }));
}

extern "C" QPCAM_API uint32_t ResetGrating(void) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // Goes through a spect request function, not a method of the spectrograph as SetGrating and
    // GetGrating do.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::ResetGrating(s); });
  }));
}

extern "C" QPCAM_API uint32_t GetGrating(int32_t *grating) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // Has to precede OnSpectrograph, whose body dereferences the pointer.
    if (!grating) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.GetGrating(*grating); });
  }));
}

extern "C" QPCAM_API uint32_t GetNumberGratings(int32_t *number) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    if (!number) return spect::kFailed;
    // The request writes the count, so after a refused guard number keeps its old content.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::GetNumberGratings(s, *number); });
  }));
}

// Can answer during an acquisition or in the failed state, since it does not use
// SpectrographGuard. Null pointers are refused before the camera is tested.
extern "C" QPCAM_API uint32_t GetGratingInfo(int32_t grating, float *linesPerMm, float *blaze) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    // No camera state check: without an initialised camera there is no spectrograph.
    const TSettingCamera camera = CurrentSettingCamera();
    if (!linesPerMm || !blaze) return spect::kFailed;
    // An uninitialised camera becomes a null spectrograph instead of an early return, so
    // spect::GetGratingInfo itself decides the answer for that case.
    const bool initialised = Guard(camera, {GuardStep::kInitialised}) == RC_SUCCESS;
    return spect::GetGratingInfo(initialised ? SpectrographOf(camera) : nullptr, grating, *linesPerMm, *blaze);
  }));
}

extern "C" QPCAM_API uint32_t GetWavelengthLimits(int32_t grating, float *minimum, float *maximum) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // minimum and maximum go on as pointers, so the spectrograph's method receives a null
    // unchanged.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.GetWavelengthLimits(grating, minimum, maximum); });
  }));
}

extern "C" QPCAM_API uint32_t GetWavelength(float *wavelength) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    if (!wavelength) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.GetWavelength(*wavelength); });
  }));
}

extern "C" QPCAM_API uint32_t SetWavelength(float wavelength) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // The value goes on untested, a negative one or NaN included; refusing it is up to the
    // spectrograph.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.SetWavelength(wavelength); });
  }));
}

extern "C" QPCAM_API uint32_t ResetWavelength(void) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // The argument 1 is fixed here; the host cannot choose another.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.ResetWavelength(1); });
  }));
}

extern "C" QPCAM_API uint32_t GetNumberApertures(int32_t *number) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // The request takes the dereferenced pointer, so the null test has to happen here.
    if (!number) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::GetNumberApertures(s, *number); });
  }));
}

extern "C" QPCAM_API uint32_t SetAperture(int32_t aperture) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // An aperture number out of range is not caught here; the code of the spectrograph's method
    // goes back to the host, with RC_ERROR turned into spect::kFailed.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.SetAperture(aperture); });
  }));
}

extern "C" QPCAM_API uint32_t GetAperture(int32_t *aperture) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    if (!aperture) return spect::kFailed;
    // The method is given the host's own variable, not a local copy, so whatever it writes is
    // visible to the host even if it then reports a failure.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.GetAperture(*aperture); });
  }));
}

extern "C" QPCAM_API uint32_t GetApertureLabel(int32_t aperture, char *label, int32_t length) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    if (!label) return spect::kFailed;
    // Of the arguments, label alone is tested here; aperture and length go to the request as
    // given.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::GetApertureLabel(s, aperture, label, length); });
  }));
}

extern "C" QPCAM_API uint32_t ResetAperture(void) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // Unlike ResetGrating this calls the spectrograph's method directly, and unlike
    // ResetWavelength without an argument.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.ResetAperture(); });
  }));
}

extern "C" QPCAM_API uint32_t ReadShutter(int32_t *state) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // A null state is refused before the spectrograph is asked, so no request is made without a
    // place for the answer.
    if (!state) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.ReadShutter(*state); });
  }));
}

extern "C" QPCAM_API uint32_t Park(void) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // Reached on an idle, working camera only; the guard above refuses the call during an
    // acquisition.
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return s.Park(); });
  }));
}

extern "C" QPCAM_API uint32_t GetResetParameters(int32_t motor, int32_t *minDummies, int32_t *maxDummies,
                                                 int32_t *delta) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // The three outputs are required together: one null pointer refuses the call and leaves the
    // other two unwritten. motor is passed on untested.
    if (!minDummies || !maxDummies || !delta) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) {
      return spect::GetResetParameters(s, motor, *minDummies, *maxDummies, *delta);
    });
  }));
}

extern "C" QPCAM_API uint32_t GetVRMStructureVersion(int32_t *version) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    const TSettingCamera camera = CurrentSettingCamera();
    if (const uint32_t code = SpectrographGuard(camera); code != spect::kOk) return code;
    // After a refusal version keeps its old content, so the host has to look at the code before
    // using it.
    if (!version) return spect::kFailed;
    return OnSpectrograph(camera, [&](TSpectrograph &s) { return spect::GetStructureVersion(s, *version); });
  }));
}

// Follows GetGratingInfo rather than the guarded exports: it can answer during an acquisition and
// hands a null spectrograph on instead of answering by itself.
extern "C" QPCAM_API uint32_t GetOpticalParams(float *focalLength, float *angularDeviation, float *focalPlaneTilt) {
  using namespace qpcam;
  return SmallCode(RunExport(__func__, [&]() -> uint32_t {
    // No camera state check: without an initialised camera there is no spectrograph.
    const TSettingCamera camera = CurrentSettingCamera();
    if (!focalLength || !angularDeviation || !focalPlaneTilt) return spect::kFailed;
    // Tested first so that SpectrographOf does not read the controller pointer of an uninitialised
    // camera.
    const bool initialised = Guard(camera, {GuardStep::kInitialised}) == RC_SUCCESS;
    return spect::GetOpticalParams(initialised ? SpectrographOf(camera) : nullptr, *focalLength, *angularDeviation,
                                   *focalPlaneTilt);
  }));
}
