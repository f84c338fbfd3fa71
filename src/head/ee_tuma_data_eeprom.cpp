// The head record's EEPROM access: the USB image and the PCI pages moved between the head and the
// record through the record's controller, with write enabling, pacing and verification; the head
// ini load and save; the single reads the controller makes before a full record exists.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/camera_state.h"
#include "core/log.h"
#include "head/ee_tuma_data.h"
#include "head/eeprom_image.h"
#include "head/head_controller.h"
#include "head/update_acq_data.h"
#include "head/vernier_tables.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr int kOk = 0;
constexpr int kClearOnPci = 1;
constexpr int kTransferFailed = 2;
constexpr int kBadMakerTag = 5;
constexpr int kVerifyFailed = 6;
constexpr int kIniUnreadable = 7;
constexpr int kStructureUnknown = 9;

constexpr uint8_t kOneByteEeprom = 80;
constexpr uint8_t kTwoByteEeprom = 81;
constexpr uint8_t kFpga = 112;
constexpr uint8_t kWriteEnableRegister = 251;
constexpr uint8_t kAuxiliaryPort = 8;
constexpr float kPacingMs = 10.0f;
constexpr float kFirstAddressSleepMs = 50.0f;
constexpr uint32_t kChunk = 16;
constexpr uint32_t kSlotBytes = kSpeedRecordBytes;
constexpr uint32_t kSlots = kSpeedRecordsPerBlock;  // a sixth slot's registers would pass the page
// Pages of a one-byte-address PCI EEPROM that the record's fields live on, in order.
constexpr uint32_t kRecordPages[] = {0, 1, 4, 5, 6, 7};

// Without a controller every transfer fails, as on a head that does not answer.
IHeadController &Bus(const EETumaData &record) {
  static IHeadController *none = new IHeadController();  // stateless; never destroyed
  return record.Links.Controller ? *record.Links.Controller : *none;
}

// Taking the buffer as an array reference lets its own size bound the text, so a long message is
// cut and still terminated. The format must hold exactly one conversion, for an int.
template <size_t N>
void Message(char (&buffer)[N], const char *format, int value) {
  std::snprintf(buffer, N, format, value);
}

bool MeMeMe(const EETumaData &record) {
  return platform::GetPrivateProfileIntA("System", "MeMeMe", 0, record.Links.DetectorIniPath.c_str()) > 0;
}

// UpdateAcqData works on the camera state, so a record without one ends here with code 2. Its own
// codes are handed on unchanged; a non-zero one is logged first with the message buffer, whose
// print is bounded by the buffer's size.
int Update(EETumaData &record) {
  TCameraState *state = record.Links.CameraState;
  if (!state) return kTransferFailed;
  const int update = UpdateAcqData(record, *state, record.Links.Controller, record.Links.Patterns);
  if (update != kUpdateAcqDataOk) {
    LOG_ERROR("EETumaData - head description update answered %d (%.*s)", update,
              static_cast<int>(sizeof record.MessageBuffer), record.MessageBuffer);
  }
  return update;
}

// ProductID 9 keeps its intensifier's temperature offset and trips in the head's own devices.
void WriteIntensifierTemperatures(const EETumaData &record) {
  // The answer of the offset transfer is dropped, so a failed one does not change the result of
  // the read, load or save that led here.
  if (record.ProductID != 9) return;
  EETumaData::WriteIntensifierTempOffset(record);
  EETumaData::WriteIntensifierTempTrips(record);
}

// ---- USB ----------------------------------------------------------------------------------

int ReadUsbImage(EETumaData &record) {
  // The size comes from ProductID alone, because the version that gives the block size is itself
  // inside the image. ProductID 26 has 33 blocks, so 33 * 256 = 8448 bytes are read.
  const size_t size = size_t{UsbBlockCount(record.ProductID)} * kEepromUnit;
  std::vector<uint8_t> image(size + 1, 0);
  if (!Bus(record).EepromBurstRead(record.EepromDeviceAddress, image.data(), static_cast<uint32_t>(size))) {
    // A piece that did not arrive would configure the head from zeros.
    LOG_ERROR("EETumaData::ReadFromEeprom - the head EEPROM's image could not be read");
    return kTransferFailed;
  }
  // The order matters: the parse fills the ProductID 9 fields that are then sent to the
  // intensifier, and the speed tables are copied last, with the speed count the camera state holds
  // after the update. The copy is made whatever code the update gave.
  ParseUsbImage(record, image.data(), size);
  WriteIntensifierTemperatures(record);
  const int update = Update(record);
  if (record.Links.CameraState) CopyUsbSpeedTables(record, image.data(), size, *record.Links.CameraState);
  return update;
}

// buffer holds the start offset 8 and the image; payload image bytes follow the offset. The
// protection is restored whatever the transfer gave.
int WriteUsbImage(EETumaData &record, const std::vector<uint8_t> &buffer, bool liftProtection) {
  IHeadController &bus = Bus(record);
  const uint32_t payload = UsbWritePayload(record.ProductID, record.EPROMVersion);
  // One byte more than the payload is sent, for the start offset. ProductID 5 at version 20 has a
  // payload of 4087 bytes and sends 4088. A shorter buffer is refused before the protection is
  // touched.
  if (payload + 1 > buffer.size()) return kTransferFailed;
  bool written = false;
  // When no lifting is asked, the unlock counts as done and the write goes ahead. A failed unlock
  // skips the write but still reaches the restore below; a failed restore is logged and leaves the
  // result to the write.
  const uint32_t unlock = liftProtection ? bus.SetEEPROMWriteProtect(1) : RC_SUCCESS;
  if (unlock == RC_SUCCESS) {
    written = bus.I2CBurstWrite(record.EepromDeviceAddress, buffer.data(), payload + 1);
  } else {
    LOG_ERROR("EETumaData - the head EEPROM's write protection could not be lifted (%u)", unlock);
  }
  if (liftProtection) {
    const uint32_t lock = bus.SetEEPROMWriteProtect(0);
    if (lock != RC_SUCCESS) LOG_ERROR("EETumaData - the head EEPROM's write protection could not be restored (%u)", lock);
  }
  if (!written) LOG_ERROR("EETumaData - the head EEPROM's image was not written");
  return written ? kOk : kTransferFailed;
}

// ---- PCI, one-byte addresses --------------------------------------------------------------

// Register 0, then 255 bytes: false when the burst failed (the register read's answer is not asked).
bool ReadPageP(EETumaData &record, uint32_t page, uint8_t (&bytes)[kEepromUnit]) {
  // Each page is an I2C device of its own, so page 7 is device 87. Reading register 0 leaves the
  // device's address at 1, and the burst goes on from there; that is why it fills the buffer from
  // its second byte.
  IHeadController &bus = Bus(record);
  std::memset(bytes, 0, sizeof bytes);
  const uint8_t device = static_cast<uint8_t>(kOneByteEeprom + page);
  bus.I2CRead(device, 0, bytes[0]);
  return bus.I2CBurstRead(device, bytes + 1, kEepromUnit - 1);
}

uint32_t SpeedSets(const TCameraState &state) { return state.NumberAmplifiers == 2 ? 2 : 1; }
uint32_t SlotCount(const TCameraState &state) { return state.NumberHSSpeeds < kSlots ? state.NumberHSSpeeds : kSlots; }

// The speed sets live on pages 2 and 3 (devices 82 and 83), the two that kRecordPages leaves out.
// Called after the update, since the amplifier and speed counts in the camera state decide how
// many sets and slots are read.
void ReadSpeedSlotsP(EETumaData &record) {
  TCameraState *state = record.Links.CameraState;
  if (!state) return;
  IHeadController &bus = Bus(record);
  const uint32_t stride = bus.GetTotalNumberVerniers(record.EPROMVersion);
  for (uint32_t set = 0; set < SpeedSets(*state); ++set) {
    const uint8_t device = static_cast<uint8_t>(kOneByteEeprom + 2 + set);
    for (uint32_t k = 0; k < SlotCount(*state); ++k) {
      const uint8_t first = static_cast<uint8_t>(kSlotBytes * k);
      uint8_t slot[kSlotBytes] = {};
      char name[8] = {};
      bus.ReadStringPaced(name, device, first);
      std::memcpy(slot, name, kSpeedRecordNameBytes);
      bus.DelayMilliseconds(kPacingMs);
      uint8_t pointer = 0;
      // The value is not used: reading the last byte of the name moves the device's address to the
      // first vernier byte, where the burst below starts.
      bus.I2CRead(device, static_cast<uint8_t>(first + kSpeedRecordNameBytes - 1), pointer);
      bus.DelayMilliseconds(kPacingMs);
      bus.I2CBurstRead(device, slot + kSpeedRecordNameBytes, kSpeedRecordVerniers);
      bus.DelayMilliseconds(kPacingMs);
      DecodeSpeedRecord(*state, set, k, stride, slot);
    }
  }
}

void WriteSpeedSlotsP(const EETumaData &record) {
  const TCameraState *state = record.Links.CameraState;
  if (!state) return;
  IHeadController &bus = Bus(record);
  const uint32_t stride = bus.GetTotalNumberVerniers(record.EPROMVersion);
  for (uint32_t set = 0; set < SpeedSets(*state); ++set) {
    const uint8_t device = static_cast<uint8_t>(kOneByteEeprom + 2 + set);
    for (uint32_t k = 0; k < SlotCount(*state); ++k) {
      uint8_t slot[kSlotBytes];
      // A record that cannot be encoded is skipped, and its slot in the EEPROM keeps what it held.
      if (!EncodeSpeedRecord(*state, set, k, stride, slot)) continue;
      const uint8_t first = static_cast<uint8_t>(kSlotBytes * k);
      char name[kSpeedRecordNameBytes + 1] = {};
      std::memcpy(name, slot, kSpeedRecordNameBytes);
      // The local name is one byte longer than the field, so it is terminated even when the field
      // is full. A name of 3 characters is sent as 4 bytes; one that fills the field goes without
      // a terminator.
      const uint32_t length = static_cast<uint32_t>(strnlen(name, kSpeedRecordNameBytes));
      // The name with its terminator when it is shorter than the field.
      bus.WriteStringPaced(name, length < kSpeedRecordNameBytes ? length + 1 : length, device, first);
      bus.DelayMilliseconds(kPacingMs);
      for (uint32_t n = 0; n < kSpeedRecordVerniers; ++n) {
        bus.DelayMilliseconds(kPacingMs);
        bus.I2CWrite(device, static_cast<uint8_t>(first + kSpeedRecordNameBytes + n), slot[kSpeedRecordNameBytes + n]);
      }
    }
  }
}

int ReadPagesP(EETumaData &record) {
  uint8_t bytes[kEepromUnit];
  // The tag is tested before the failure flag, so a page 0 without the tag leads to the detector
  // ini even when its burst failed. LoadFromFile runs the update itself, so its code is returned
  // as it is. With no such file, its name goes into the message buffer.
  bool failed = !ReadPageP(record, 0, bytes);
  if (!ParsePciPage(record, 0, bytes)) {
    const char *ini = record.Links.DetectorIniPath.c_str();
    if (*ini && platform::FileExists(platform::FindFileNoCase(ini))) return record.LoadFromFile(ini);
    std::snprintf(record.MessageBuffer, sizeof record.MessageBuffer, "%s", ini);
    return kIniUnreadable;
  }
  for (uint32_t page : {1u, 4u, 5u, 6u, 7u}) {
    // The read stands left of the || so that it still runs after an earlier failure. The other way
    // round it would be skipped, and this page would be parsed from the bytes of the one before.
    failed = !ReadPageP(record, page, bytes) || failed;
    ParsePciPage(record, page, bytes);
  }
  if (failed) return kTransferFailed;
  const int update = Update(record);
  if (update != kUpdateAcqDataOk) return update;
  ReadSpeedSlotsP(record);
  return kOk;
}

// Each page is written in sixteen pieces of 16 bytes and then read back whole. The first
// difference ends the write with code 6: the pages before it stay written, and the byte number in
// the message counts from the start of the page. The speed slots are written after the pages and
// are not compared.
int WritePagesP(EETumaData &record) {
  IHeadController &bus = Bus(record);
  bus.I2CWrite(kFpga, kWriteEnableRegister, 1);
  for (uint32_t page : kRecordPages) {
    uint8_t bytes[kEepromUnit];
    BuildPciPage(record, page, bytes);
    const uint8_t device = static_cast<uint8_t>(kOneByteEeprom + page);
    for (uint32_t j = 0; j < kEepromUnit / kChunk; ++j) {
      uint8_t chunk[kChunk + 1];
      chunk[0] = static_cast<uint8_t>(kChunk * j);
      std::memcpy(chunk + 1, bytes + kChunk * j, kChunk);
      bus.I2CBurstWrite(device, chunk, sizeof chunk);
      bus.DelayMilliseconds(kPacingMs);
    }
    uint8_t back[kEepromUnit];
    ReadPageP(record, page, back);
    for (uint32_t i = 0; i < kEepromUnit; ++i) {
      if (back[i] != bytes[i]) {
        Message(record.MessageBuffer, "Error at byte %d", static_cast<int>(i));
        // The head is not left open to writes by a failed verification.
        bus.I2CWrite(kFpga, kWriteEnableRegister, 0);
        return kVerifyFailed;
      }
    }
  }
  WriteSpeedSlotsP(record);
  bus.I2CWrite(kFpga, kWriteEnableRegister, 0);
  return Update(record);
}

// ---- PCI, two-byte addresses --------------------------------------------------------------

bool ReadPageQ(EETumaData &record, uint32_t page, bool first, uint8_t (&bytes)[kEepromUnit]) {
  IHeadController &bus = Bus(record);
  std::memset(bytes, 0, sizeof bytes);
  // The page is the high address byte, so page 9 starts at address 2304. Writing the two bytes
  // without data only sets the address that the following burst reads from.
  const uint8_t address[2] = {static_cast<uint8_t>(page), 0};
  bus.I2CBurstWrite(kTwoByteEeprom, address, sizeof address);
  if (first) bus.DelayMilliseconds(kFirstAddressSleepMs);
  return bus.I2CBurstRead(kTwoByteEeprom, bytes, kEepromUnit);
}

int ReadPagesQ(EETumaData &record) {
  uint8_t bytes[kEepromUnit];
  bool failed = !ReadPageQ(record, 0, true, bytes);
  // Unlike the one-byte EEPROM, a wrong tag here does not fall back to the detector ini. Page 0
  // also has to come first because its version decides whether page 8 is read.
  if (!ParsePciPage(record, 0, bytes)) return kBadMakerTag;
  std::vector<uint32_t> pages = {1, 4, 5, 6, 7};
  if (record.EPROMVersion >= 14) pages.push_back(8);
  pages.push_back(9);
  for (uint32_t page : pages) {
    failed = !ReadPageQ(record, page, false, bytes) || failed;
    ParsePciPage(record, page, bytes);
  }
  if (failed) return kTransferFailed;
  const int update = Update(record);
  if (update != kUpdateAcqDataOk) return update;
  if (record.Links.CameraState) ReadSpeedTablePages(record, *record.Links.CameraState, Bus(record));
  return kOk;
}

void WritePageQ(IHeadController &bus, uint32_t page, const uint8_t *bytes, uint32_t length) {
  // Every piece carries its own two address bytes. The low one is a single byte, so length may be
  // at most 256; a length that is no multiple of 16 ends with a shorter piece.
  for (uint32_t at = 0; at < length; at += kChunk) {
    const uint32_t n = length - at < kChunk ? length - at : kChunk;
    uint8_t chunk[kChunk + 2];
    chunk[0] = static_cast<uint8_t>(page);
    chunk[1] = static_cast<uint8_t>(at);
    std::memcpy(chunk + 2, bytes + at, n);
    bus.I2CBurstWrite(kTwoByteEeprom, chunk, n + 2);
    bus.DelayMilliseconds(kPacingMs);
  }
}

int WritePagesQ(EETumaData &record) {
  IHeadController &bus = Bus(record);
  // Register 251 has to stay at 1 until the speed table pages are written too, so it is cleared
  // just before the update. These pages are not read back for comparison.
  bus.I2CWrite(kFpga, kWriteEnableRegister, 1);
  std::vector<uint32_t> pages(std::begin(kRecordPages), std::end(kRecordPages));
  for (uint32_t page : pages) {
    uint8_t bytes[kEepromUnit];
    BuildPciPage(record, page, bytes);
    WritePageQ(bus, page, bytes, kEepromUnit);
  }
  if (record.EPROMVersion >= 14) {
    uint8_t bytes[kEepromUnit];
    BuildPciPage(record, 8, bytes);
    // The 24 speed state floats, then the calibration float: 6 writes of 16 bytes and one of 4.
    WritePageQ(bus, 8, bytes, 100);
  }
  {
    uint8_t bytes[kEepromUnit];
    BuildPciPage(record, 9, bytes);
    WritePageQ(bus, 9, bytes, kEepromUnit);
  }
  if (record.Links.CameraState) WriteSpeedTablePages(record, *record.Links.CameraState, bus);
  bus.I2CWrite(kFpga, kWriteEnableRegister, 0);
  return Update(record);
}

// Whether a PCI head answers at one of the two EEPROM devices.
bool Answers(EETumaData &record, uint8_t device) {
  uint8_t value = 0;
  return Bus(record).I2CRead(device, 0, value);
}

}  // namespace

// The source is chosen in order: the ini for demo mode or the ini switch, then the USB image, then
// whichever PCI device answers first.
int EETumaData::ReadFromEeprom() {
  IHeadController &bus = Bus(*this);
  bus.FreeTableBuffers();
  bus.SetAuxiliaryOutput(kAuxiliaryPort, 0);
  int result;
  if (Links.DemoMode || MeMeMe(*this)) {
    result = LoadFromFile(Links.DetectorIniPath.c_str());
  } else if (Links.UsbHead) {
    result = ReadUsbImage(*this);
  } else if (Answers(*this, kOneByteEeprom)) {
    result = ReadPagesP(*this);
  } else if (Answers(*this, kTwoByteEeprom)) {
    result = ReadPagesQ(*this);
  } else {
    result = kTransferFailed;
  }
  // Set on failed reads too, from whatever version the record then holds. Code 9 replaces a
  // success only, so an earlier error keeps its own code.
  LegacyStructure = EPROMVersion < kFirstUnknownVersion ? 1 : 0;
  if (result == kOk && EPROMVersion >= kFirstUnknownVersion) {
    Message(MessageBuffer, "Structure %d Not Recognised", EPROMVersion);
    return kStructureUnknown;
  }
  return result;
}

int EETumaData::WriteToEeprom() {
  if (EPROMVersion >= kFirstUnknownVersion) {
    Message(MessageBuffer, "Structure %d Not Recognised", EPROMVersion);
    return kStructureUnknown;
  }
  if (Links.UsbHead) {
    IHeadController &bus = Bus(*this);
    const bool lift = bus.UsbLibraryLoaded() && ProductID != 7 && ProductID != 8;
    const int written = WriteUsbImage(*this, BuildUsbImage(*this, Links.CameraState), lift);
    if (written != kOk) return written;
    return Update(*this);
  }
  // The two-byte path is taken only when device 80 is silent and device 81 answers. If neither
  // answers, the one-byte path runs.
  if (!Answers(*this, kOneByteEeprom) && Answers(*this, kTwoByteEeprom)) return WritePagesQ(*this);
  return WritePagesP(*this);
}

int EETumaData::ClearEeprom() {
  if (!Links.UsbHead) return kClearOnPci;
  // The record itself is not changed and no update follows, so its fields still hold the values
  // from before the clear.
  std::vector<uint8_t> buffer(size_t{UsbBlockCount(ProductID)} * kEepromUnit + 1, 0);
  buffer[0] = kUsbImageStart;
  return WriteUsbImage(*this, buffer, true);
}

int EETumaData::LoadFromFile(const char *path) {
  TCameraState *state = Links.CameraState;
  if (!state || ReadHeadIni(*this, path, *state, ProductID) != 0) {
    std::snprintf(MessageBuffer, sizeof MessageBuffer, "%s", path ? path : "");
    return kIniUnreadable;
  }
  const int update = Update(*this);
  // The tables and the intensifier's values are taken even when the update gave an error, whose
  // code is still returned.
  if (!Links.DemoMode) {
    ReadSpeedTablesIni(*this, *state, Bus(*this), path);
    WriteIntensifierTemperatures(*this);
  }
  return update;
}

int EETumaData::SaveToFile(const char *path) {
  // Without a camera state the answer is 2, the same code the writer gives for a file it cannot
  // write.
  const TCameraState *state = Links.CameraState;
  if (!state) return 2;
  const int written = WriteHeadIni(*this, path, *state, ProductID);
  if (written == 0) {
    WriteSpeedTablesIni(*this, *state, Bus(*this), path);
    WriteIntensifierTemperatures(*this);
  }
  return written;
}

// ---- Single reads -------------------------------------------------------------------------

bool EETumaData::ReadEepromP(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page) {
  if (!destination || offset >= kEepromUnit) return false;
  IHeadController &bus = Bus(*this);
  // The whole page is read and the wanted part copied out. The copy stops at the page's end: 10
  // bytes from offset 250 give 6, and the rest of destination is left alone.
  uint8_t bytes[kEepromUnit] = {};
  const uint8_t device = static_cast<uint8_t>(EepromDeviceAddress + page);
  if (!bus.I2CRead(device, 0, bytes[0])) return false;
  bus.I2CBurstRead(device, bytes + 1, kEepromUnit - 1);
  std::memcpy(destination, bytes + offset, count < kEepromUnit - offset ? count : kEepromUnit - offset);
  return true;
}

bool EETumaData::ReadEepromQ(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page) {
  if (!destination) return false;
  IHeadController &bus = Bus(*this);
  const uint8_t address[2] = {static_cast<uint8_t>(page), static_cast<uint8_t>(offset)};
  bus.I2CBurstWrite(EepromDeviceAddress, address, sizeof address);
  bus.DelayMilliseconds(kPacingMs);
  return bus.I2CBurstRead(EepromDeviceAddress, destination, count);
}

bool EETumaData::ReadEepromUSB(uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page) {
  if (!destination) return false;
  const uint32_t blockSize = page == 0 ? kEepromUnit : GetEepromBlockSize();
  // The block size does not matter for page 0, which spares the read of the version byte. Offset
  // 190 of block 12 with 256-byte blocks is 190 + 8 + 3072 = 3270. The request carries 16 bits,
  // hence the limit below.
  const uint32_t value = offset + kUsbImageStart + page * blockSize;
  if (value > 0xFFFF) return false;
  return Bus(*this).EepromRequestRead(static_cast<uint16_t>(value), EepromDeviceAddress, destination, count);
}

namespace {

// One read of count bytes by the head's addressing; nothing (zeros) on a head of neither style.
bool ReadSingle(EETumaData &record, uint8_t *destination, uint32_t count, uint32_t offset, uint32_t page) {
  std::memset(destination, 0, count);
  if (record.Links.UsbHead) return record.ReadEepromUSB(destination, count, offset, page);
  if (record.EepromDeviceAddress == kOneByteEeprom) return record.ReadEepromP(destination, count, offset, page);
  if (record.EepromDeviceAddress == kTwoByteEeprom) return record.ReadEepromQ(destination, count, offset, page);
  return false;
}

}  // namespace

uint32_t EETumaData::GetEepromBlockSize() {
  // Asks the head and not the EPROMVersion field, since a record may not have been filled yet.
  // When the read fails the version stays 0, which gives 255.
  uint8_t version = 0;
  if (Links.UsbHead) {
    Bus(*this).EepromRequestRead(kUsbImageStart + kVersionByte, EepromDeviceAddress, &version, 1);
  } else {
    ReadSingle(*this, &version, 1, kVersionByte, 0);
  }
  return UsbBlockSize(version);
}

int8_t EETumaData::ReadEepromByte(uint32_t offset, uint32_t page) {
  // A failed read gives 0, just like a stored 0. Values from 128 up come back negative (200 as
  // -56), so callers that want the raw byte cast it back.
  uint8_t value = 0;
  ReadSingle(*this, &value, 1, offset, page);
  return static_cast<int8_t>(value);
}

uint32_t EETumaData::ReadEepromU32(uint32_t offset) {
  uint8_t bytes[4] = {};
  ReadSingle(*this, bytes, sizeof bytes, offset, 1);
  uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

int32_t EETumaData::ReadHeadSerialNumber() {
  char text[10] = {};
  ReadSingle(*this, reinterpret_cast<uint8_t *>(text), 9, 11, 0);
  int64_t value = 0;
  // Stops at the first character that is no digit: "12345" followed by a space gives 12345, and no
  // leading digit gives 0. Nine digits at most fit an int32_t.
  for (size_t i = 0; i < 9 && std::isdigit(static_cast<unsigned char>(text[i])); ++i) value = value * 10 + (text[i] - '0');
  return static_cast<int32_t>(value);
}

uint32_t EETumaData::GetStructureBlockIndex() {
  // Works out from two single reads where UsbLayout puts the interface page on images that have
  // one. ProductID 21 with one output has it at block 12, and at 13 from version 41, when the
  // reserved page comes before it. A change to the block table has to be repeated here.
  const uint8_t outputs = static_cast<uint8_t>(ReadEepromByte(64, 1));
  const uint8_t version = static_cast<uint8_t>(ReadEepromByte(kVersionByte, 0));
  const bool wide = outputs > 1 || version > 40;
  switch (ProductID) {
    case 5: case 7: case 8: case 12: case 13: case 14: case 21: case 22: case 26: return wide ? 13 : 12;
    case 9: case 15: return (outputs <= 1 && version <= 40) ? 13 : 14;
    case 17: case 18: return wide ? 15 : 14;
    default: return 12;
  }
}

uint16_t EETumaData::ReadStructureWord190() {
  const uint8_t version = static_cast<uint8_t>(ReadEepromByte(kVersionByte, 0));
  if (version < 33) return 0;
  // The smaller images end before the block the word would be in: what lies past an image is no
  // part of it (an erased EEPROM reads 0xFFFF there), and such a head has no circuit of its own.
  const uint32_t block = GetStructureBlockIndex();
  // A ProductID the index does not list gets block 12, past its 10-block image, and answers 0
  // here.
  if (block >= UsbBlockCount(ProductID)) return 0;
  uint8_t bytes[2] = {};
  ReadSingle(*this, bytes, sizeof bytes, 190, block);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace qpcam
