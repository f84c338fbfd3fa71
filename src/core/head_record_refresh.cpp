/*
 * Creates head records wired to a camera and uses them to refresh the camera or to save its
 * EEPROM. CameraHeadRecordLinks gives a record its access to the controller, state record and
 * pattern set. ReloadHeadRecord reads the EEPROM, passes the result through UpdateAcqData into the
 * state record, then updates the controller and rebuilds the camera-type record.
 * SaveHeadEepromToFile performs the same read but writes a file instead of updating the
 * controller. Both look the camera up and work on it under ApiLock.
 */
#include "core/head_record_refresh.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "controller/ccd_voltage_adjust.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/config_file.h"
#include "core/log.h"
#include "datapath/live_processing.h"
#include "head/ee_tuma_data.h"
#include "head/readout_table_link.h"
#include "head/update_acq_data.h"
#include "patterns/pattern_set.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpga = 112;
constexpr uint8_t kFpgaVersionRegister = 0;
constexpr uint8_t kFpgaRevisionRegister = 255;
constexpr int kStructureUnknown = 9;

// Reads the ini on each call, so a changed switch takes effect at the next reload.
bool DebugSwitch() {
  TSystemSwitches switches;
  switches.iniPath = DetectorIniPath;
  ReadSystemSwitches(switches);
  return switches.Debug != 0;
}

// Meant for nonzero read codes: 9 gives RC_LOAD_ERROR, another code such as 3 gives
// RC_HEAD_SETUP_ERROR.
uint32_t ReadFailure(int code) { return code == kStructureUnknown ? RC_LOAD_ERROR : RC_HEAD_SETUP_ERROR; }

// No caller uses the result: a head without EM gain refuses the mode, and that is all.
void SetEMGainModeZero() { ::SetEMGainMode(0); }

}  // namespace

// The links hold plain pointers to the controller and the state record, so a record made with them
// must not be used after either is gone.
THeadRecordLinks CameraHeadRecordLinks(Micro &controller, TCameraState &state, uint32_t cameraIndex) {
  THeadRecordLinks links;
  links.CameraState = &state;
  links.UsbHead = controller.isUSB != 0;
  links.DemoMode = controller.demoMode != 0;
  links.DetectorIniPath = DetectorIniPath;
  Micro *owner = &controller;
  links.DeviceProductID = [owner] { return owner->GetProductID(); };
  // The link takes bytes before length while the controller takes length before bytes, so the
  // arguments change places here.
  links.I2CBurstWrite = [owner](uint8_t address, const uint8_t *bytes, uint32_t length) {
    return owner->I2CBurstWrite(address, length, bytes) == RC_SUCCESS;
  };
  links.ReadoutTable = MakeReadoutTableLink(&state);
  LinkVoltageAdjust(links);
  LinkCountConverter(links, state);
  links.Controller = &controller.HeadInterface();
  links.Patterns = PatternSets(cameraIndex);
  // Both reads must succeed. If the version read fails, the revision is neither read nor changed.
  links.FpgaVersion = [owner](uint8_t &version, uint8_t &revision) {
    if (owner->I2CRead(kFpga, kFpgaVersionRegister, &version) != RC_SUCCESS) return false;
    return owner->I2CRead(kFpga, kFpgaRevisionRegister, &revision) == RC_SUCCESS;
  };
  return links;
}

std::unique_ptr<EETumaData> NewCameraHeadRecord(Micro &controller, TCameraState &state, uint32_t cameraIndex) {
  return std::make_unique<EETumaData>(CameraHeadRecordLinks(controller, state, cameraIndex));
}

void DeleteHeadRecord(EETumaData *record) { delete record; }

uint32_t ReloadHeadRecord() { return ReloadHeadRecord(CurrentCamera()); }

uint32_t ReloadHeadRecord(uint32_t index) {
  TCameraTable &table = CameraTable();
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  // Host threads and the temperature thread use the state record and the pattern set that the
  // read's update rewrites.
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  // Looked up after the lock is taken, so the checks and the work below use the same pointers.
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;

  std::unique_ptr<EETumaData> record = NewCameraHeadRecord(*controller, *state, index);
  const int code = record->ReadFromEeprom();
  const bool debug = DebugSwitch();
  if (code != 0) {
    LOG_ERROR("ReloadHeadRecord - the head EEPROM of camera %u could not be read (%d: %.*s)", index, code,
              static_cast<int>(sizeof record->MessageBuffer), record->MessageBuffer);
    // With Debug set the refresh goes on with whatever the record holds, but the failure is still
    // returned at the end. On this early return the unique_ptr frees the record.
    if (!debug) return ReadFailure(code);
  }

  const int update = UpdateAcqData(*record, *state, &controller->HeadInterface(), PatternSets(index));
  if (index == CurrentCamera()) {
    SetEMGainModeZero();
  } else if (table.CameraTypeRecords[index] && table.CameraTypeRecords[index]->EMSensor &&
             table.CameraStatus[index].load() != kCameraAcquiring) {
    // The export acts on the current camera: another camera's EM gain takes mode 0 as the export
    // would set it.
    controller->ConvertEMGainForMode(*state, 0);
  }
  // Turns false only when ConfigureCamera ran and left a nonzero configurationState.
  bool complete = true;
  if (update == kUpdateAcqDataOk) {
    // Micro::SetTemperatureLimits gets the features text upper-cased in place.
    for (char &c : record->SpecialFeatures) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // strnlen stops at the array's end, because the features text may fill it without a
    // terminator.
    const std::string features(record->SpecialFeatures, strnlen(record->SpecialFeatures, sizeof record->SpecialFeatures));
    controller->SetTemperatureLimits(record->Cooling, record->MinTemp, record->MaxTemp, record->TemperatureOffset[1],
                                     features.c_str(), 0);
    state->MultiTrackHRangeEnd = state->DetectorWidth;
    controller->WriteVoltageDACs(*state);
    controller->WriteFPGASetupRecords(*state);
    // Clears the old code, copies no more than the smaller array holds and then forces a
    // terminator. With 8 bytes in headCode, a text of 8 characters keeps its first 7.
    std::memset(controller->headCode, 0, sizeof controller->headCode);
    std::memcpy(controller->headCode, record->SystemConfig,
                strnlen(record->SystemConfig, std::min(sizeof controller->headCode, sizeof record->SystemConfig)));
    controller->headCode[sizeof controller->headCode - 1] = '\0';
    // A running acquisition is not reconfigured; the camera is marked as changed instead.
    // Otherwise the configuration is done at once and its outcome enters the result.
    if (table.CameraStatus[index].load() == kCameraAcquiring) {
      table.SettingsChanged[index] = 1;
    } else {
      controller->ConfigureCamera(*state);
      complete = controller->configurationState == 0 && complete;
    }
  } else {
    LOG_WARN("ReloadHeadRecord - the head description update of camera %u answered %d", index, update);
  }
  // Rebuilt in place: the capability exports read the record without a lock.
  if (table.CameraTypeRecords[index]) {
    *table.CameraTypeRecords[index] = TCameraTypeRecord(controller, state);
  } else {
    table.CameraTypeRecords[index] = new TCameraTypeRecord(controller, state);
  }
  // release hands over ownership, so the record is freed once and must not be used below.
  DeleteHeadRecord(record.release());
  // Reached with a nonzero code only when Debug let the refresh continue.
  if (code != 0) return ReadFailure(code);
  return complete ? RC_SUCCESS : RC_HEAD_SETUP_ERROR;
}

uint32_t SaveHeadEepromToFile(const char *path) {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return RC_NOT_INITIALIZED;
  std::unique_ptr<EETumaData> record = NewCameraHeadRecord(*controller, *state, index);
  const int code = record->ReadFromEeprom();
  // Stands before the test of code, so it also runs after a failed read.
  SetEMGainModeZero();
  // Remains the answer when the read fails; a successful read replaces it with the outcome of
  // writing the file.
  uint32_t result = RC_NOT_INITIALIZED;
  if (code == 0) {
    const int written = record->SaveToFile(path);
    SetEMGainModeZero();
    result = written != 0 ? RC_P1_INVALID : RC_SUCCESS;
  } else {
    LOG_ERROR("SaveEEPROMToFile - the head EEPROM of camera %u could not be read (%d)", index, code);
  }
  DeleteHeadRecord(record.release());
  return result;
}

}  // namespace qpcam
