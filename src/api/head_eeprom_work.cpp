/*
 * Carries out the service calls on a camera's head EEPROM records, and derives the camera state
 * from the EEPROM again. Most calls look up a record in the camera table, answer RC_NOT_SUPPORTED
 * when there is none, run one operation on it and translate its code into an RC code. The ordinary
 * head record and the Dravo record have parallel sets of calls, but their failure codes differ.
 * Resets and LoadEepromFromFile work on a temporary record instead of the one in the table.
 * Flashing or clearing the ordinary record is followed by a reload.
 */
#include "api/head_eeprom_work.h"

#include <cstring>
#include <memory>
#include <string>

#include "api/service_rules.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/head_record_refresh.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "head/dravo_calibration.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_parameter_map.h"
#include "head/update_acq_data.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

// The head record's own failures of a write or clear (EETumaData's codes): no EEPROM answered or a
// transfer failed, a page read back different, a structure it cannot write. Other codes are the
// acquisition-data update's after a complete write.
constexpr int kTransferFailed = 2;
// These codes are compared only with the results of WriteToEeprom and ClearEeprom; reads and file
// loads treat every code but 0 as a failure.
constexpr int kVerifyFailed = 6;
constexpr int kStructureUnknown = 9;
constexpr uint32_t kPotsVoltagesId = 1106;
constexpr uint32_t kFirstPotsVoltagesVersion = 41;

bool WriteFailed(int code) { return code == kTransferFailed || code == kVerifyFailed || code == kStructureUnknown; }

// Returns the pair only when both its record and its state exist, so callers can use either
// without a further test. The index is checked before it is used on the table, and the table keeps
// ownership.
THeadRecordPair *HeadPair(const TSettingCamera &camera) {
  if (camera.Index >= MaxCameras) return nullptr;
  THeadRecordPair *pair = CameraTable().HeadRecords[camera.Index];
  return pair && pair->Record && pair->State ? pair : nullptr;
}

// The result points into the holder in the table, so it must not be deleted or kept beyond the
// holder's life.
DravoHeadEeprom *DravoRecord(const TSettingCamera &camera) {
  if (camera.Index >= MaxCameras) return nullptr;
  TDravoHeadEepromHolder *holder = CameraTable().DravoHeadEeproms[camera.Index];
  return holder ? &holder->Record : nullptr;
}

// The reload after a write or clear; a failure leaves the state as the reload left it and is
// logged, not reported.
void Reload(const TSettingCamera &camera) {
  const uint32_t reloaded = ReloadHeadRecord(camera.Index);
  if (reloaded != RC_SUCCESS) LOG_WARN("the head record of camera %u reloaded with %u", camera.Index, reloaded);
}

// A temporary record of the camera, read from the EEPROM; adjust runs between the read and the
// derivation of the state.
template <class Adjust>
uint32_t DeriveStateFromEeprom(const TSettingCamera &camera, Adjust &&adjust) {
  Micro &controller = camera.controller();
  TCameraState &state = camera.state();
  std::unique_ptr<EETumaData> record = NewCameraHeadRecord(controller, state, camera.Index);
  const int code = record->ReadFromEeprom();
  uint32_t result = RC_NOT_INITIALIZED;
  if (code == 0) {
    // The change has to come after the read, which would overwrite it, and before UpdateAcqData,
    // which turns the record into camera state.
    adjust(*record);
    const int update = UpdateAcqData(*record, state, &controller.HeadInterface(), PatternSets(camera.Index));
    // A failed derivation is logged only; the result still says success because the EEPROM itself
    // was read.
    if (update != kUpdateAcqDataOk) LOG_WARN("the camera state derived from the head EEPROM answered %d", update);
    result = RC_SUCCESS;
  } else {
    // A record of defaults or one half read would configure the camera wrongly.
    LOG_ERROR("the head EEPROM of camera %u could not be read (%d); the camera state is kept", camera.Index, code);
  }
  // release() gives up the pointer so that DeleteHeadRecord is the only one to free the record;
  // with get() it would be freed twice.
  DeleteHeadRecord(record.release());
  return result;
}

// Goes through the public export, and a refusal is only logged, so it does not stop
// LoadEepromFromFile.
void SetEMGainModeZero() {
  const uint32_t status = ::SetEMGainMode(0);
  if (status != RC_SUCCESS) LOG_INFO("LoadEEPROM - the EM gain mode 0 answered %u", status);
}

}  // namespace

uint32_t ReadHeadParameter(const TSettingCamera &camera, uint32_t id, void *buffer) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  return ReadEepromParameter(*pair->Record, *pair->State, id, buffer) == 0 ? RC_SUCCESS : RC_P1_INVALID;
}

uint32_t WriteHeadParameter(const TSettingCamera &camera, uint32_t id, const void *value) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  if (WriteEepromParameter(*pair->Record, *pair->State, id, value) != 0) return RC_P1_INVALID;
  // The settings are marked as changed only when the parameter was accepted; a refused id leaves
  // the mark alone.
  camera.SetSettingsChanged(1);
  return RC_SUCCESS;
}

uint32_t UploadHeadRecord(const TSettingCamera &camera) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  // Refreshes the record in the table, but unlike ResetFromEeprom it does not run UpdateAcqData
  // afterwards.
  return pair->Record->ReadFromEeprom() == 0 ? RC_SUCCESS : RC_NOT_INITIALIZED;
}

uint32_t FlashHeadRecord(const TSettingCamera &camera) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  const int code = pair->Record->WriteToEeprom();
  if (WriteFailed(code)) LOG_ERROR("kvsys_EEPFL - the head EEPROM was not written (%d)", code);
  // The reload runs after a failed write as well. The result below depends on the write's code
  // alone, so a failed reload still returns success if the write worked.
  Reload(camera);
  return WriteFailed(code) ? RC_LOAD_ERROR : RC_SUCCESS;
}

uint32_t ClearHeadEeprom(const TSettingCamera &camera) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  const int code = pair->Record->ClearEeprom();
  if (WriteFailed(code)) LOG_ERROR("kvsys_EEPCL - the head EEPROM was not cleared (%d)", code);
  Reload(camera);
  return WriteFailed(code) ? RC_LOAD_ERROR : RC_SUCCESS;
}

uint32_t HeadRecordVersion(const TSettingCamera &camera, uint32_t &version, uint32_t &spare) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  // Without a record the function has already returned, and neither output is touched.
  version = static_cast<uint32_t>(pair->Record->EPROMVersion);
  spare = 0;
  return RC_SUCCESS;
}

uint32_t ProtectHeadEeprom(const TSettingCamera &camera, uint32_t unlock) {
  // The pair serves only as proof that the camera has a head record; the protection is changed
  // through the controller.
  if (!HeadPair(camera)) return RC_NOT_SUPPORTED;
  Micro &controller = camera.controller();
  // A PCI head's EEPROM has no protection to change.
  if (!controller.isUSB) return RC_SUCCESS;
  const uint32_t status = controller.SetEEPROMWriteProtect(unlock);
  if (status == RC_SUCCESS) return RC_SUCCESS;
  LOG_ERROR("kvsys_EEPPR - the head EEPROM's protection did not change (%u)", status);
  return RC_LOAD_ERROR;
}

uint32_t LoadHeadRecord(const TSettingCamera &camera, const char *path) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  // Loading passes the path through InCurrentFolder first, whereas SaveHeadRecord uses the path as
  // given.
  const std::string file = InCurrentFolder(path);
  return pair->Record->LoadFromFile(file.c_str()) == 0 ? RC_SUCCESS : RC_LOAD_ERROR;
}

uint32_t SaveHeadRecord(const TSettingCamera &camera, const char *path) {
  THeadRecordPair *pair = HeadPair(camera);
  if (!pair) return RC_NOT_SUPPORTED;
  // A failed save is blamed on the path, the first argument, while a failed load gives
  // RC_LOAD_ERROR.
  return pair->Record->SaveToFile(path) == 0 ? RC_SUCCESS : RC_P1_INVALID;
}

uint32_t ReadDravoParameter(const TSettingCamera &camera, uint32_t id, void *buffer) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  return record->GetParameter(id, buffer) == 0 ? RC_SUCCESS : RC_P1_INVALID;
}

uint32_t WriteDravoParameter(const TSettingCamera &camera, uint32_t id, const void *value) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  if (record->SetParameter(id, value) != 0) return RC_P1_INVALID;
  camera.SetSettingsChanged(1);
  return RC_SUCCESS;
}

uint32_t UploadDravoRecord(const TSettingCamera &camera) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  // -1 is a record read whose calibration fit failed: the read itself worked.
  return record->ReadFromHead() == 1 ? RC_ERROR : RC_SUCCESS;
}

uint32_t FlashDravoRecord(const TSettingCamera &camera) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  // Here every code but 0 is a failure, and no reload follows, unlike FlashHeadRecord.
  if (record->WriteToHead() == 0) return RC_SUCCESS;
  LOG_ERROR("kvsys_DRAVOEEPFL - the intensified head's record was not written");
  return RC_LOAD_ERROR;
}

uint32_t DravoRecordVersion(const TSettingCamera &camera, uint32_t &major, uint32_t &minor) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  int32_t a = 0, b = 0;
  // If the record gives no version, the caller's values stay as they were and the call still
  // succeeds, so callers should set them beforehand.
  if (record->GetSoftwareVersion(&a, &b) == 0) {
    major = static_cast<uint32_t>(a);
    minor = static_cast<uint32_t>(b);
  }
  return RC_SUCCESS;
}

uint32_t LoadDravoRecord(const TSettingCamera &camera, const char *path) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  const std::string file = InCurrentFolder(path);
  // -1: loaded, only the calibration fit failed.
  return record->LoadFromIni(file.c_str()) == 1 ? RC_LOAD_ERROR : RC_SUCCESS;
}

uint32_t SaveDravoRecord(const TSettingCamera &camera, const char *path) {
  DravoHeadEeprom *record = DravoRecord(camera);
  if (!record) return RC_NOT_SUPPORTED;
  // The head is read again first, so the file shows what the head holds; SaveHeadRecord writes its
  // record without such a read. A result of -1 goes on to the save, as only the calibration fit
  // failed.
  if (record->ReadFromHead() == 1) return RC_NOT_INITIALIZED;
  return record->SaveToIni(path) == 0 ? RC_SUCCESS : RC_P1_INVALID;
}

uint32_t ResetFromEeprom(const TSettingCamera &camera) {
  return DeriveStateFromEeprom(camera, [](EETumaData &) {});
}

uint32_t ResetFromEepromWithSlowestVSSpeed(const TSettingCamera &camera, float microseconds) {
  // The speed is replaced in the temporary record only, so it shapes the derived state without
  // being written to the EEPROM.
  return DeriveStateFromEeprom(camera, [microseconds](EETumaData &record) { record.DataVSSpeed = microseconds; });
}

uint32_t UpdatePotsVoltages(const TSettingCamera &camera) {
  TCameraState &state = camera.state();
  // Head version 40 is refused and 41 is the first to pass, provided the pots voltages are
  // enabled.
  if (!state.PotsVoltagesEnabled || state.HeadVersion < kFirstPotsVoltagesVersion) return RC_NOT_SUPPORTED;
  // The parameter is both pot tables, one after the other, as the state keeps them.
  uint8_t voltages[sizeof state.HighSensitivityPots + sizeof state.HighCapacityPots] = {};
  THeadRecordPair *pair = HeadPair(camera);
  // The size must match before the read, because ReadHeadParameter is given no buffer length and a
  // larger parameter would run past the array. Without a pair this test is skipped and
  // ReadHeadParameter answers RC_NOT_SUPPORTED.
  if (pair && EepromParameterSize(*pair->Record, kPotsVoltagesId) != sizeof voltages) return RC_P1_INVALID;
  const uint32_t result = ReadHeadParameter(camera, kPotsVoltagesId, voltages);
  if (result != RC_SUCCESS) return result;
  // Both tables are copied only after the read succeeded, so a failure leaves the two of them
  // unchanged.
  std::memcpy(state.HighSensitivityPots, voltages, sizeof state.HighSensitivityPots);
  std::memcpy(state.HighCapacityPots, voltages + sizeof state.HighSensitivityPots, sizeof state.HighCapacityPots);
  return RC_SUCCESS;
}

uint32_t SetCameraFileSource(const TSettingCamera &camera, uint32_t source) {
  camera.state().CameraFileSource = source;
  // The new source is stored before the record is read again, and it stays stored if that read
  // fails; the failure is logged and the call reports success.
  const uint32_t uploaded = UploadHeadRecord(camera);
  if (uploaded != RC_SUCCESS) LOG_INFO("kvsys_SetCameraFileSource - the head record was read with %u", uploaded);
  return RC_SUCCESS;
}

uint32_t LoadEepromFromFile(const TSettingCamera &camera, const char *path) {
  std::unique_ptr<EETumaData> record = NewCameraHeadRecord(camera.controller(), camera.state(), camera.Index);
  const std::string file = InCurrentFolder(path);
  const int loaded = record->LoadFromFile(file.c_str());
  // The gain mode is set to 0 whether or not the file loaded, and once more after the write.
  SetEMGainModeZero();
  uint32_t result = RC_LOAD_ERROR;
  if (loaded == 0) {
    const int written = record->WriteToEeprom();
    SetEMGainModeZero();
    // Only the three write failures count here. Any other code means the EEPROM was fully written,
    // so the load is reported as a success.
    if (WriteFailed(written)) {
      LOG_ERROR("LoadEEPROM - the head EEPROM was not written (%d)", written);
    } else {
      result = RC_SUCCESS;
    }
  } else {
    LOG_ERROR("LoadEEPROM - %s did not load (%d)", file.c_str(), loaded);
  }
  DeleteHeadRecord(record.release());
  return result;
}

}  // namespace qpcam::service
