/*
 * Turns optical gate widths into TTL widths from the head data kept per camera in the camera
 * table, and manages the intensifier record stored there. ReadIntensifierRecord fills the camera's
 * slot and DestroyIntensifierRecord empties it. The conversions start from CurrentCamera, check
 * that it is initialised and that its objects are present, and hand the width back when they are
 * not. GateTableOpticalToTTL holds the interpolation; the V1 and V2 entry points reach it through
 * HeadTableConversion, and OpticalToTTLGateWidthByHead chooses between them.
 */
#include "head/dravo_calibration.h"

#include <cmath>
#include <cstring>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/lifecycle.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_parameter_map.h"
#include "platform/message_box.h"

namespace qpcam {

namespace {

constexpr uint32_t kPointsId = 604;
constexpr uint32_t kTTLWidthsId = 605;
constexpr uint32_t kOpticalAId = 606, kOpticalBId = 607;
constexpr uint32_t kOffsetId = 610;
constexpr uint32_t kNormalOffsetId = 1074, kMorvalucentOffsetId = 1075;
constexpr uint32_t kInsertionWidthsId = 1076, kNormalWidthsId = 1077, kMorvalucentWidthsId = 1078;
constexpr uint32_t kStructureVersionId = 2;
constexpr int32_t kVersion2Structure = 31;
constexpr size_t kGatePoints = 25;

// The range check comes first because the index then goes straight into the status array.
bool Initialised(uint32_t index) {
  return index < MaxCameras && CameraTable().CameraStatus[index].load() != kCameraNotInitialized;
}

}  // namespace

uint32_t TMicroDravoAccess::ReadByte(uint8_t device, uint8_t address, uint8_t *value) {
  return controller_.I2CRead(device, address, value);
}
uint32_t TMicroDravoAccess::WriteByte(uint8_t device, uint8_t address, uint8_t value) {
  return controller_.I2CWrite(device, address, value);
}
uint32_t TMicroDravoAccess::BlockWrite(uint8_t device, uint32_t length, const uint8_t *bytes) {
  return controller_.I2CBurstWrite(device, length, bytes);
}
void TMicroDravoAccess::Wait(float milliseconds) { Micro::DelayMilliseconds(milliseconds); }
void TMicroDravoAccess::SetIntensifierVersion(uint32_t version) { controller_.intensifierVersion = version; }
bool TMicroDravoAccess::AskYesNo(const char *text, const char *title) {
  return platform::MessageBoxA(text, title, platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

// The old record is deleted and its slot nulled before the read, so a failed read leaves the
// camera without a record. A head that lacks the marker byte still reads as 0: its holder is kept
// and the presence facts show the flags as constructed.
bool ReadIntensifierRecord(Micro &controller, TIntensifierEepromFacts &facts) {
  const uint32_t index = static_cast<uint32_t>(controller.cameraIndex);
  if (index >= MaxCameras) return false;
  TCameraTable &table = CameraTable();
  delete table.DravoHeadEeproms[index];
  table.DravoHeadEeproms[index] = nullptr;
  auto *holder = new TDravoHeadEepromHolder(controller);
  if (holder->Record.ReadFromHead() != 0) {
    delete holder;
    return false;
  }
  table.DravoHeadEeproms[index] = holder;
  const DravoHeadEeprom &r = holder->Record;
  facts.Presence[0] = r.LoadedFromHead;
  facts.Presence[1] = r.LoadedFromFile;
  std::memset(facts.Maker, 0, sizeof facts.Maker);
  std::strncpy(facts.Maker, r.TextField(DravoHeadEeprom::IDSTRING), sizeof facts.Maker - 1);
  facts.Bytes208To210[0] = r.MORVALUCENT;
  facts.Bytes208To210[1] = r.GENII;
  facts.Bytes208To210[2] = r.FILMLESS;
  return true;
}

void DestroyIntensifierRecord(uint32_t index) {
  if (index >= MaxCameras) return;
  delete CameraTable().DravoHeadEeproms[index];
  CameraTable().DravoHeadEeproms[index] = nullptr;
}

double OpticalToTTLGateWidthDravo(double w) {
  const uint32_t index = CurrentCamera();
  if (!Initialised(index)) return w;
  const TDravoHeadEepromHolder *holder = CameraTable().DravoHeadEeproms[index];
  return holder ? DravoOpticalToTTL(holder->Record, w) : w;
}

uint64_t GateTableOpticalToTTL(EETumaData &record, TCameraState &state, uint64_t w, bool version2,
                               uint32_t insertionDelay, uint32_t morvalucent) {
  uint8_t points = 0;
  // The size is checked before the TTL table is read into its 25-float array, that is, 100 bytes
  // at most.
  if (ReadEepromParameter(record, state, kPointsId, &points) != 0 || points < 4 ||
      EepromParameterSize(record, kTTLWidthsId) > kGatePoints * sizeof(float))
    return w;
  const size_t n = points;
  if (n > kGatePoints) return w;
  float ttl[kGatePoints] = {}, a[kGatePoints] = {}, b[kGatePoints] = {};
  float offset = 0.0f;
  if (ReadEepromParameter(record, state, kTTLWidthsId, ttl) != 0) return w;
  // Version 2 reads one optical table with its own offset. Insertion delay 1 is tested first, so
  // it wins when Morvalucent is enabled as well.
  if (version2) {
    uint32_t table = kNormalWidthsId, offsetId = kNormalOffsetId;
    if (insertionDelay == 1) {
      table = kInsertionWidthsId;
      offsetId = kOffsetId;
    } else if (morvalucent) {
      table = kMorvalucentWidthsId;
      offsetId = kMorvalucentOffsetId;
    }
    if (ReadEepromParameter(record, state, table, a) != 0 || ReadEepromParameter(record, state, offsetId, &offset) != 0)
      return w;
  } else if (ReadEepromParameter(record, state, kOpticalAId, a) != 0 ||
             ReadEepromParameter(record, state, kOpticalBId, b) != 0 ||
             ReadEepromParameter(record, state, kOffsetId, &offset) != 0) {
    return w;
  }
  float x[kGatePoints], t[kGatePoints];
  for (size_t k = 0; k < n; ++k) {
    // Scales the tables to the unit of w. Version 1 takes the mean of two widths times 1000: 2 and
    // 4 give 6 * 500 = 3000.
    x[k] = version2 ? a[k] * 1000.0f : (a[k] + b[k]) * 500.0f;
    t[k] = ttl[k] * 1000.0f;
  }
  const double first = version2 ? static_cast<double>(a[0]) * 1000.0 : (static_cast<double>(a[0]) + b[0]) * 500.0;
  if (first > static_cast<double>(w)) return w;
  const float wf = static_cast<float>(w);
  float result;
  // Past the last point the TTL width is the optical width plus the scaled offset: offset 2 and
  // width 50000 give 52000.
  if (x[n - 1] < wf) {
    result = offset * 1000.0f + wf;
  } else {
    size_t j = 0;
    // Finds the last point not above the width. With x = 1000, 2000, 3000, 4000 and t = 1500,
    // 2600, 3700, 4800, a width of 2500 gives j = 1 and 2600 + 1100 * 500 / 1000 = 3150.
    for (size_t k = 0; k < n; ++k)
      if (wf >= x[k]) j = k;
    // A width equal to the last point has no right-hand neighbour, so its TTL value is taken
    // directly.
    result = j == n - 1 ? t[j] : t[j] + (t[j + 1] - t[j]) * (wf - x[j]) / (x[j + 1] - x[j]);
  }
  // A table that gives no width (not a number, below 0, beyond 64 bits) leaves it as asked.
  if (!(result >= 0.0f) || result >= 18446744073709551616.0f) return w;
  // The cast drops the fraction; converting a float outside the 64-bit range would be undefined,
  // hence the test before it.
  return static_cast<uint64_t>(result);
}

namespace {

uint64_t HeadTableConversion(uint64_t w, bool version2, uint32_t insertionDelay, uint32_t morvalucent) {
  const uint32_t index = CurrentCamera();
  if (!Initialised(index)) return w;
  TCameraTable &table = CameraTable();
  THeadRecordPair *pair = table.HeadRecords[index];
  TCameraState *state = table.CameraStates[index];
  if (!pair || !pair->Record || !state) return w;
  return GateTableOpticalToTTL(*pair->Record, *state, w, version2, insertionDelay, morvalucent);
}

}  // namespace

// The camera argument is ignored: the tables come from the current camera.
uint64_t OpticalToTTLGateWidthV1(uint32_t, uint64_t w) { return HeadTableConversion(w, false, 0, 0); }

uint64_t OpticalToTTLGateWidthV2(uint32_t, uint64_t w, uint32_t insertionDelay, uint32_t morvalucent) {
  return HeadTableConversion(w, true, insertionDelay, morvalucent);
}

// The two settings come from the state passed in, the tables and structure version from the
// current camera's own objects.
uint64_t OpticalToTTLGateWidthByHead(const TCameraState &state, uint64_t w) {
  const uint32_t index = CurrentCamera();
  if (!Initialised(index)) return w;
  TCameraTable &table = CameraTable();
  const TCameraTypeRecord *type = table.CameraTypeRecords[index];
  if (!type || type->CameraTypeCode != 15) return w;
  THeadRecordPair *pair = table.HeadRecords[index];
  TCameraState *current = table.CameraStates[index];
  if (!pair || !pair->Record || !current) return w;
  // The read's result is not tested; a version left at 0 selects the version 1 tables.
  int32_t version = 0;
  ReadEepromParameter(*pair->Record, *current, kStructureVersionId, &version);
  if (version >= kVersion2Structure)
    return OpticalToTTLGateWidthV2(index, w, state.DDGInsertionDelay, state.DDGSettings.MorvalucentEnabled);
  return OpticalToTTLGateWidthV1(index, w);
}

}  // namespace qpcam
