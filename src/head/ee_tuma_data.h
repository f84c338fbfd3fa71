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
  // The record's EEPROM device, stored in EepromDeviceAddress: on USB as above; on PCI 80 when
  // register 0 of device 80 reads, else 81 when device 81's does, else 80.
  uint8_t GetEepromAddress();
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

  // ---- Head EEPROM access (ee_tuma_data_eeprom.cpp) ----
  // Result codes: 0 success; 1 clear asked of a PCI head; 2 no EEPROM answered or a transfer
  // failed; 5 maker tag wrong (two-byte-address EEPROM, or the update's "Error in EEPROM"); 6 a
  // written page read back different ("Error at byte %d" in MessageBuffer); 7 the head ini could
  // not be loaded (its name in MessageBuffer); 9 structure version 44 or later; other: the
  // acquisition-data update's code. Run under ApiLock, on the caller's thread.
  //
  // From the EEPROM, or from the detector ini's head section in demo mode or with "MeMeMe" above
  // 0 in its "System" section.
  int ReadFromEeprom();
  // The record into the EEPROM, with its write protection lifted and restored on every path.
  int WriteToEeprom();
  // An all-zero image (USB heads only).
  int ClearEeprom();
  // The record from a head ini, then the acquisition-data update (its code is the result) and,
  // outside demo mode, the per-speed vernier tables of the same file.
  int LoadFromFile(const char *path);
  // The record as a head ini (the writer's code) and, when that was written, its vernier tables.
  int SaveToFile(const char *path);
  // Single reads the controller makes before a full record exists.
  int32_t ReadHeadSerialNumber();
  int8_t ReadEepromByte(uint32_t offset, uint32_t page);
  uint32_t ReadEepromU32(uint32_t offset);
  uint32_t GetStructureBlockIndex();
  uint16_t ReadStructureWord190();
  uint32_t GetEepromBlockSize();
  // count bytes from offset of a page into destination (which holds count); false when nothing
  // could be read. One-byte-address PCI EEPROMs, two-byte-address ones, USB heads.
  bool ReadEepromP(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page);
  bool ReadEepromQ(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page);
  bool ReadEepromUSB(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page);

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
