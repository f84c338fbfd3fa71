// The work of the head EEPROM service commands: single parameters of the camera's head record and
// of the intensified head's own record, the records moved between head, memory and ini files, the
// EEPROM's protection, and the camera state derived afresh from the EEPROM. Called by the exports
// of the "Service exports: head EEPROM" section after their checks, with ApiLock held.
//
// A write, clear or protection change that fails answers 20006, so that a head left half-written
// never reads as programmed; where the head has nothing to do (a clear or protection change on a
// PCI head) the answer stays 20002.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The camera's head record: 20991 without one, 20066 for an id the parameter map refuses.
uint32_t ReadHeadParameter(const TSettingCamera &camera, uint32_t id, void *buffer);
uint32_t WriteHeadParameter(const TSettingCamera &camera, uint32_t id, const void *value);
// The record from the head: 20075 when the read fails.
uint32_t UploadHeadRecord(const TSettingCamera &camera);
// The record into the head, then the reload of the camera's record (its result unreported).
uint32_t FlashHeadRecord(const TSettingCamera &camera);
// The head EEPROM cleared (USB heads), then the reload.
uint32_t ClearHeadEeprom(const TSettingCamera &camera);
uint32_t HeadRecordVersion(const TSettingCamera &camera, uint32_t &version, uint32_t &spare);
// 1 lifts the EEPROM's write protection, 0 restores it.
uint32_t ProtectHeadEeprom(const TSettingCamera &camera, uint32_t unlock);
// The record from an ini (path rule): 20006 when it does not load. Saved as named: 20066.
uint32_t LoadHeadRecord(const TSettingCamera &camera, const char *path);
uint32_t SaveHeadRecord(const TSettingCamera &camera, const char *path);

// The intensified head's record: 20991 without one.
uint32_t ReadDravoParameter(const TSettingCamera &camera, uint32_t id, void *buffer);
uint32_t WriteDravoParameter(const TSettingCamera &camera, uint32_t id, const void *value);
// 20001 when the read fails.
uint32_t UploadDravoRecord(const TSettingCamera &camera);
// 20006 when a transfer fails.
uint32_t FlashDravoRecord(const TSettingCamera &camera);
// The two numbers of the record's software version; an invalid record leaves both untouched.
uint32_t DravoRecordVersion(const TSettingCamera &camera, uint32_t &major, uint32_t &minor);
uint32_t LoadDravoRecord(const TSettingCamera &camera, const char *path);
// Refreshed from the head first (20075 when that fails), then saved (20066).
uint32_t SaveDravoRecord(const TSettingCamera &camera, const char *path);

// The camera state derived afresh from a temporary record read from the EEPROM; with a slowest
// vertical shift time (microseconds) the derived speeds use it instead of the head's. Neither the
// EEPROM nor the camera's own record changes. 20075, state untouched, when the read fails.
uint32_t ResetFromEeprom(const TSettingCamera &camera);
uint32_t ResetFromEepromWithSlowestVSSpeed(const TSettingCamera &camera, float microseconds);
// The pots voltages of the head record into the state (heads of version 41 and later that keep
// them): the read's code, or 20991.
uint32_t UpdatePotsVoltages(const TSettingCamera &camera);
// Where configuration files come from, then the record read again (its result unreported).
uint32_t SetCameraFileSource(const TSettingCamera &camera, uint32_t source);
// A head record loaded from an ini (path rule) and written into the head: 20006 when the load or
// the write fails. The EM gain mode is set to 0 after each step.
uint32_t LoadEepromFromFile(const TSettingCamera &camera, const char *path);

}  // namespace qpcam::service
