// Numbered access to single fields of a camera's head description: a parameter id selects one field
// (or one whole table) of the head record, or one byte of the camera state record's
// EepromParameterBytes (the per-speed vernier tables). The map works on the record in memory; the
// values reach the head only when the record is written. The table is data that the map and its
// tests share. Used under ApiLock, as the record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qpcam {

struct EETumaData;
struct TCameraState;

enum class TEepromParameterForm : uint8_t {
  kText,        // the field's characters and terminator; a write must fit the field
  kValue,       // the field's own width (a byte, 16 or 32 bits, integer or float)
  kTable,       // the whole field (or two fields one after the other) in record order
  kStateByte,   // one byte of the state record's EepromParameterBytes
  kLoopMaster,  // HellLoopMaster as a 32-bit 0 or 1
  kEMCalCount,  // the count byte of EMCalWrites behind its marker
  kVoltageAdjust,
  kGatePoints,  // NumberGatePoints, written from one byte
  kGateColumn,  // NumberGatePoints floats of one GateParams column
  kGateAmpReset,  // PAGAmpRst[id - 611]
};

// Where a row's value lives: one or two spans of the record.
struct TEepromParameterField {
  void *First = nullptr;
  size_t FirstSize = 0;
  void *Second = nullptr;
  size_t SecondSize = 0;
};

struct TEepromParameter {
  uint32_t FirstId;
  uint32_t LastId;
  TEepromParameterForm Form;
  // The field of an id of the row (null for the forms that need none).
  TEepromParameterField (*Field)(EETumaData &record, uint32_t id);
};

// The table, in dispatch order (the state byte ranges and PAGAmpRst first).
const TEepromParameter *EepromParameters(size_t &count);
// The row of an id for reading or for writing (the last state byte reads but cannot be written);
// null for an unknown id.
const TEepromParameter *FindEepromParameter(uint32_t id, bool writing);
// The largest buffer a read of the id fills, in bytes (0 for an unknown id).
size_t EepromParameterSize(EETumaData &record, uint32_t id);

// 0, or 1 for an unknown id (buffer and record untouched). A write is also refused with 1 when
// its text does not fit the field or it would make NumberGatePoints exceed the 25 points a
// column holds; a column read with more than 25 points is refused likewise.
int ReadEepromParameter(EETumaData &record, TCameraState &state, uint32_t id, void *buffer);
int WriteEepromParameter(EETumaData &record, TCameraState &state, uint32_t id, const void *buffer);

}  // namespace qpcam
