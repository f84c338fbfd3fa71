// The head record: everything the library knows about one camera head, the in-memory form of the
// head EEPROM and of the head ini. The fields and their defaults are the table in
// head_record_fields.def. The record has no lock: its owner (the controller) uses it under ApiLock.
#pragma once

#include <cstdint>

#include "core/owned_object.h"
#include "head/head_record_links.h"

namespace qpcam {

class TCCDVoltageAdjust;
struct TCameraState;

struct EETumaData {
  // A record with every default and nothing of a camera: for tests and for tools that only read
  // or write a head ini.
  EETumaData();
  // The record of one camera: defaults, then the product id, the EEPROM address and the
  // voltage-adjust object that the links give.
  explicit EETumaData(THeadRecordLinks links);
  ~EETumaData();
  EETumaData(const EETumaData &) = delete;
  EETumaData &operator=(const EETumaData &) = delete;

  // Stores every default of the field table; the voltage-adjust object is left as it is.
  void SetDefaults();

  // 80 for PCI heads, 81 for USB heads, 82 for ProductIDs 7 and 8.
  static uint8_t GetEepromAddress(bool usbHead, uint32_t productId);
  // From the device outside demo mode, else "System" "ProductID" of the detector ini (default 0).
  static uint32_t ResolveProductID(const THeadRecordLinks &links);

  // 0 when the record was filled; 1 when the file does not exist or its head section has no
  // non-zero "EPROMVersion".
  static int ReadHeadIni(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId);
  // 0 when the file was written; 1 when MakerTag is not "Nivra" (the file is then left as it was);
  // 2 when the file cannot be written.
  static int WriteHeadIni(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId);
  // The "USBDravo" section, for ProductIDs 9 and 15 only.
  static void ReadIntensifierIni(EETumaData &record, const char *path, uint32_t productId);
  static void WriteIntensifierIni(const EETumaData &record, const char *path, uint32_t productId);
  // The intensifier's temperature offset into I2C device 13: 0 on success, -1 when the transfer
  // failed or the head is not ProductID 9.
  static int WriteIntensifierTempOffset(const EETumaData &record);
  // The high, hysteresis and low trips into I2C device 75 (ProductID 9 only); not reported.
  static void WriteIntensifierTempTrips(const EETumaData &record);

#define HR_SCALAR(name, type, value) type name = value;
#define HR_FILL(name, type, dims, value) type name dims = {};
#define HR_LIST(name, type, dims, ...) type name dims = {__VA_ARGS__};
#define HR_TEXT(name, size, value) char name[size] = value;
#define HR_OWNED(name, type) TOwned<type> name;
#include "head/head_record_fields.def"
#undef HR_SCALAR
#undef HR_FILL
#undef HR_LIST
#undef HR_TEXT
#undef HR_OWNED

  THeadRecordLinks Links;
};

}  // namespace qpcam
