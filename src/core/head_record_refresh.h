// The camera's head record beyond Initialize: the links a head record of a camera is made with, the
// refresh after the head EEPROM was rewritten or cleared (ReloadHeadRecord), the record's release,
// and the copy of the head EEPROM as a head ini (SaveEEPROMToFile). The refresh and the copy read
// the EEPROM into the camera's own state record, so both hold ApiLock for the read and the update.
#pragma once

#include <cstdint>
#include <memory>

#include "head/head_record_links.h"

namespace qpcam {

class Micro;
struct EETumaData;
struct TCameraState;

// The links of a head record of this camera: its state record, transport, demo switch and detector
// ini, the controller's product id, head-bus burst write and head interface, the camera's pattern
// set, the read-out tables of its pattern files and the head FPGA's version.
THeadRecordLinks CameraHeadRecordLinks(Micro &controller, TCameraState &state, uint32_t cameraIndex);
std::unique_ptr<EETumaData> NewCameraHeadRecord(Micro &controller, TCameraState &state, uint32_t cameraIndex);

// Frees a head record made for a camera (null does nothing).
void DeleteHeadRecord(EETumaData *record);

// Reads the current camera's head EEPROM into a fresh record, refreshes the state record, the
// controller and the camera-type record from it and releases it. 20002; after a failed read
// 20990 (20006 for an unknown structure), having refreshed anyway when "Debug" is set; 20075 for
// a camera without controller or state record.
uint32_t ReloadHeadRecord();
// The same for the camera of an index, current or not (a USB head whose link came back).
uint32_t ReloadHeadRecord(uint32_t cameraIndex);

// The current camera's head EEPROM as a head ini at path: 20002, 20075 when the EEPROM cannot be
// read, 20066 when the file cannot be written.
uint32_t SaveHeadEepromToFile(const char *path);

}  // namespace qpcam
