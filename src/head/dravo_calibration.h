// The intensified head's record as a camera holds it, and the three conversions of an optical gate
// width to the TTL width the delay generator must produce: by the record's OPTICAL calibration
// (camera type 11), or by the gate tables of the structured head EEPROM (camera type 15; the
// version 1 tables below structure version 31, version 2 from it on). The conversions work on the
// current camera's objects on the caller's thread and never fail: a width they cannot convert
// comes back unchanged.
#pragma once

#include <cstdint>

#include "head/dravo_head_eeprom.h"

namespace qpcam {

class Micro;
struct EETumaData;
struct TCameraState;
struct TIntensifierEepromFacts;

// The record's transfers through the camera's controller.
class TMicroDravoAccess final : public TDravoEepromAccess {
 public:
  explicit TMicroDravoAccess(Micro &controller) : controller_(controller) {}
  uint32_t ReadByte(uint8_t device, uint8_t address, uint8_t *value) override;
  uint32_t WriteByte(uint8_t device, uint8_t address, uint8_t value) override;
  uint32_t BlockWrite(uint8_t device, uint32_t length, const uint8_t *bytes) override;
  void Wait(float milliseconds) override;
  void SetIntensifierVersion(uint32_t version) override;
  // The message-box stand-in: a warning in the log and its default answer, Yes.
  bool AskYesNo(const char *text, const char *title) override;

 private:
  Micro &controller_;
};

// What TCameraTable::DravoHeadEeproms holds for a camera.
struct TDravoHeadEepromHolder {
  explicit TDravoHeadEepromHolder(Micro &controller) : Access(controller), Record(Access) {}
  TMicroDravoAccess Access;
  DravoHeadEeprom Record;
};

// Initialize's record of an intensified head: replaces the camera's record by one read from the
// head, kept only when the read succeeds (0); the facts are the record's. False (no record) when
// the read failed.
bool ReadIntensifierRecord(Micro &controller, TIntensifierEepromFacts &facts);
// ShutDown: frees the camera's record.
void DestroyIntensifierRecord(uint32_t cameraIndex);

double OpticalToTTLGateWidthDravo(double widthPs);
uint64_t OpticalToTTLGateWidthV1(uint32_t camera, uint64_t widthPs);
uint64_t OpticalToTTLGateWidthV2(uint32_t camera, uint64_t widthPs, uint32_t insertionDelay, uint32_t morvalucent);
// The gate sequence's conversion: on camera type 15, V1 or V2 by the head EEPROM's structure
// version with the state's insertion-delay and Morvalucent settings; otherwise the width.
uint64_t OpticalToTTLGateWidthByHead(const TCameraState &state, uint64_t widthPs);

// The head-table conversion on a given head record (V2: one optical table chosen by the two
// settings; V1: the mean of two): the width whenever the tables cannot give a result.
uint64_t GateTableOpticalToTTL(EETumaData &record, TCameraState &state, uint64_t widthPs, bool version2,
                               uint32_t insertionDelay, uint32_t morvalucent);

}  // namespace qpcam
