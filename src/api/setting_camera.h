// The camera an acquisition-setting export works on, the guard of the exports' leading checks and
// the scope that holds ApiLock for them. Every setting export holds ApiLock (recursive) from its
// guard to its last store, so that an acquisition preparation or a timing query on another host
// thread never reads half-stored settings; the values read without it (the camera status, the
// settings-changed flag, the current camera) are atomics of the camera table.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/attach.h"
#include "platform/critical_section.h"

namespace qpcam {

class Micro;
struct TCameraState;
class TCameraTypeRecord;

struct TSettingCamera {
  uint32_t Index = 0;
  TCameraState *State = nullptr;
  Micro *Controller = nullptr;
  TCameraTypeRecord *Type = nullptr;  // may be absent

  TCameraState &state() const { return *State; }
  Micro &controller() const { return *Controller; }
  uint32_t TypeCode() const;
  bool Tuma() const;
  // SettingsChanged = 1; with unprepare also the controller's prepared acquisition is stale.
  void Changed(bool unprepare) const;
  void Unprepare() const;
  uint8_t SettingsChanged() const;
  void SetSettingsChanged(uint8_t value) const;
};

// The current camera's slot, whatever its status.
TSettingCamera CurrentSettingCamera();
// The slot of a camera index (empty beyond the table).
TSettingCamera SettingCameraAt(uint32_t index);

// The leading checks of the exports, each evaluated in the order an export lists them; every list
// begins with kInitialised, which the others rely on.
enum class GuardStep : uint8_t {
  kInitialised,        // 20075: status 0, or no state record or controller
  kWorking,            // 20013: initialisation failed
  kIdle,               // 20072: acquiring
  kFVBHBin,            // 20991: FVB horizontal binning
  kTrackHBin,          // 20991: track horizontal binning
  kMultiTrackHRange,   // 20992: camera types with a multi-track column range
  kChargeShifting,     // 20991
  kRegisterPacking,    // 20991
  kMultiTrackScan,     // 20991: the "CIHCDN" sequence on a head model without "60"
  kAcceleratedCrop,    // 20991
  kProduct17or18,      // 20991
  kPrescans,           // 20991
  kExposureSequencer,  // 20992: the head has an exposure table
  kFastKinetics,       // 20991: a type record, not ProductID 14, not InGaAs
  kTimeScan,           // 20991: a type record with the "KIHLIN" sequence
  kFastKineticsStorage,  // 20991: a type record of a head that bins into its storage area
  kDualExposure,       // 20991: a ProductID 12 head with the "SEHPVN" sequence
  kTriggerInvert,      // 20991: camera types 14 and 15
  kTriggerLevel,       // 20991: camera type 15
  kKeepCleansSwitch,   // 20991: camera types 5 and 12
  kPhotonCounting,     // 20991: a type record that cannot count photons (none passes)
  kPhotonCountingRecord,  // 20991: no type record, or one that cannot count photons
  kVerticalShift,      // 20991: camera type 18, which has no vertical shift
};

uint32_t Guard(const TSettingCamera &camera, std::initializer_list<GuardStep> steps);

// ApiLock for the export's body, and the current camera.
class TSettingScope {
 public:
  TSettingScope() : lock_(ApiLock()), camera_(CurrentSettingCamera()) {}
  uint32_t Guard(std::initializer_list<GuardStep> steps) const { return qpcam::Guard(camera_, steps); }
  const TSettingCamera &camera() const { return camera_; }

 private:
  NivraUtility::TAutoNivraCriticalSection lock_;
  TSettingCamera camera_;
};

}  // namespace qpcam
