/*
 * Copies a camera's slot out of the camera table and runs the exports' leading checks on that
 * copy. SettingCameraAt fills in the pointers, then Guard walks the caller's steps in order and
 * stops at the first failure, whose code becomes the answer. Guard judges the status and
 * acquisition steps itself and passes the others to Feature. The settings-changed flag and the
 * camera status stay in the table and are read live, so copies of the same slot agree on them.
 */
#include "api/setting_camera.h"

#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "head/head_capabilities.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// Case-sensitive search anywhere in the model text, so "60" is also found inside "160". A head
// without a model text contains nothing; strstr must not be given null.
bool ModelHas(const TCameraState &state, const char *text) {
  return state.HeadModel && std::strstr(state.HeadModel.get(), text) != nullptr;
}

// 0 when the camera has the feature, else the code its absence answers.
uint32_t Feature(const TSettingCamera &c, GuardStep step) {
  // May be null. The type code is then 0, which is in none of the type lists below but does pass
  // kVerticalShift, as that step refuses only type 18.
  const TCameraTypeRecord *r = c.Type;
  const uint32_t type = c.TypeCode();
  // The condition is evaluated before the call, so the null test on r has to stand inside each
  // condition; need() cannot protect the access.
  auto need = [](bool present, uint32_t code) { return present ? 0u : code; };
  switch (step) {
    case GuardStep::kFVBHBin: return need(r && IsFVBHBinSupported(*r), RC_NOT_SUPPORTED);
    case GuardStep::kTrackHBin: return need(r && IsTrackHBinSupported(*r), RC_NOT_SUPPORTED);
    case GuardStep::kMultiTrackHRange:
      return need(type == 2 || type == 5 || type == 12 || type == 13 || type == 15 || type == 17 || type == 21 ||
                      type == 22 || type == 23,
                  RC_NOT_AVAILABLE);
    case GuardStep::kChargeShifting: return need(r && r->MasterSEHPSN, RC_NOT_SUPPORTED);
    case GuardStep::kRegisterPacking: return need(r && r->MasterFIHSSN, RC_NOT_SUPPORTED);
    // A missing model text passes the second half of this test, since ModelHas answers false for
    // it.
    case GuardStep::kMultiTrackScan: return need(r && r->MasterCIHCDN && !ModelHas(c.state(), "60"), RC_NOT_SUPPORTED);
    case GuardStep::kAcceleratedCrop: return need(r && r->AcceleratedCropModeSupported, RC_NOT_SUPPORTED);
    case GuardStep::kProduct17or18: return need(r && r->Product17or18, RC_NOT_SUPPORTED);
    case GuardStep::kPrescans: return need(r && type == 2 && r->DriverVersionAbove1047, RC_NOT_SUPPORTED);
    // Depends on the state record alone, so it also works without a type record.
    case GuardStep::kExposureSequencer: return need(c.state().MaxRingExposureTimes != 0, RC_NOT_AVAILABLE);
    case GuardStep::kFastKinetics: return need(r && !r->Product14 && !r->InGaAs, RC_NOT_SUPPORTED);
    case GuardStep::kTimeScan: return need(r && r->MasterKIHLIN, RC_NOT_SUPPORTED);
    // The storage mode bins the bands through the image area's own vertical clock ("VS-im").
    case GuardStep::kFastKineticsStorage: return need(r && r->VSimInAllPatterns, RC_NOT_SUPPORTED);
    case GuardStep::kDualExposure:
      return need(r && r->MasterSEHPVN && c.state().DualExposureSupported != 0, RC_NOT_SUPPORTED);
    case GuardStep::kTriggerInvert: return need(type == 14 || type == 15, RC_NOT_SUPPORTED);
    case GuardStep::kTriggerLevel: return need(type == 15, RC_NOT_SUPPORTED);
    case GuardStep::kKeepCleansSwitch: return need(type == 5 || type == 12, RC_NOT_SUPPORTED);
    // A missing type record passes here but fails kPhotonCountingRecord below; choose between the
    // two by what an unknown type should answer.
    case GuardStep::kPhotonCounting: return need(!r || IsPhotonCountingSupported(*r), RC_NOT_SUPPORTED);
    case GuardStep::kVerticalShift: return need(type != 18, RC_NOT_SUPPORTED);
    case GuardStep::kPhotonCountingRecord: return need(r && IsPhotonCountingSupported(*r), RC_NOT_SUPPORTED);
    // A step added to the enum without a case here or in Guard lands on this line and passes for
    // every camera.
    default: return 0;
  }
}

}  // namespace

uint32_t TSettingCamera::TypeCode() const { return Type ? Type->CameraTypeCode : 0; }
bool TSettingCamera::Tuma() const { return State && State->TumaHead != 0; }

void TSettingCamera::Changed(bool unprepare) const {
  SetSettingsChanged(1);
  if (unprepare) Unprepare();
}

void TSettingCamera::Unprepare() const {
  // Tests the pointer itself, so it can be called on an empty slot, unlike controller().
  if (Controller) Controller->acquisitionPrepared = 0;
}

uint8_t TSettingCamera::SettingsChanged() const {
  // An index beyond the table reads as unchanged instead of reaching past the array.
  return Index < MaxCameras ? CameraTable().SettingsChanged[Index].load() : 0;
}

void TSettingCamera::SetSettingsChanged(uint8_t value) const {
  // For an index beyond the table the value is dropped without a report.
  if (Index < MaxCameras) CameraTable().SettingsChanged[Index] = value;
}

// The current index is read once, so the caller keeps working on the same camera even if another
// one is selected meanwhile.
TSettingCamera CurrentSettingCamera() { return SettingCameraAt(CurrentCamera()); }

TSettingCamera SettingCameraAt(uint32_t index) {
  TSettingCamera c;
  c.Index = index;
  // The index is kept but the pointers stay null, so Guard answers RC_NOT_INITIALIZED for this
  // slot.
  if (c.Index >= MaxCameras) return c;
  TCameraTable &table = CameraTable();
  c.State = table.CameraStates[c.Index];
  c.Controller = table.Controllers[c.Index];
  c.Type = table.CameraTypeRecords[c.Index];
  return c;
}

uint32_t Guard(const TSettingCamera &camera, std::initializer_list<GuardStep> steps) {
  for (GuardStep step : steps) {
    switch (step) {
      case GuardStep::kInitialised: {
        const uint32_t status = camera.Index < MaxCameras ? CameraTable().CameraStatus[camera.Index].load()
                                                          : uint32_t{kCameraNotInitialized};
        // The status alone does not decide: both pointers must be present too, because later steps
        // and the export bodies dereference them.
        if (status == kCameraNotInitialized || !camera.State || !camera.Controller) return RC_NOT_INITIALIZED;
        break;
      }
      case GuardStep::kWorking:
        // Indexes the table without a range test, relying on kInitialised having come earlier in
        // the list.
        if (CameraTable().CameraStatus[camera.Index].load() == kCameraInitializingOrFailed) return RC_CAMERA_ERROR_STATE;
        break;
      case GuardStep::kIdle:
        if (IsAcquiring()) return RC_ACQUIRING;
        break;
      default:
        // List order decides between codes: with kVerticalShift ahead of kIdle, a type 18 camera
        // that is acquiring answers RC_NOT_SUPPORTED, not RC_ACQUIRING.
        if (const uint32_t code = Feature(camera, step); code != 0) return code;
        break;
    }
  }
  return RC_SUCCESS;
}

}  // namespace qpcam
