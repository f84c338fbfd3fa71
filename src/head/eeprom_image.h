// The head EEPROM's byte format: how a USB image is cut into blocks, which blocks a head holds and
// in which order (the block table, shared by the parser, the writer and the tests), the fixed pages
// of PCI heads, and every page's layout read into and written from the head record. Pure format:
// no bus traffic, no process-wide state (the simulator builds its heads' images with it). What the
// format needs to know beyond the record (FPGA version, count-converter values, voltage-adjust
// bytes) comes through the record's links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qpcam {

struct EETumaData;
struct TCameraState;

enum class TEepromPage : uint8_t {
  kIdentity,
  kGeometry,
  kGain,             // one per amplifier (Index 0 to 2)
  kHROffset,
  kSpeedTable,       // Index: 0 set 0, 1 set 0 continued, 2 set 1 (17, 18), 3 set 1 (or its continuation)
  kIntensifier,
  kColourAfe,
  kReserved,
  kFrontEndVoltage,
  kDigitalPAG,
  kVGA,
  kGater,
  kGateTable,
  kInterface,
  kXCDS,
  kXPAGOffset,
  kAnaloguePreAmp,
  kSensitivity,
  kDynamicOffset,
  kR2HV,
  kTimingChip,
  kTimingChipShorten,
  kClockConfig,
  kPots,
  kHighCapacityPAGOffset,
  kSpeedState,       // PCI two-byte-address heads only
};

// What decides which blocks a USB image holds.
struct TEepromFacts {
  uint32_t ProductId = 0;
  int32_t Version = 0;
  uint8_t NoSensorOutputs = 0;
};

// One row of the USB block table, in image order.
struct TUsbBlockRow {
  uint8_t Row;  // the row's number in the table (1 to 30)
  TEepromPage Page;
  uint8_t Index;
  uint8_t Blocks;  // consecutive blocks the row takes
  bool (*Present)(const TEepromFacts &facts);
};

// The table itself (30 rows).
const TUsbBlockRow *UsbBlockRows(size_t &count);

// A present row and the number of its first block.
struct TUsbBlockPlace {
  const TUsbBlockRow *Row;
  uint32_t Block;
};

inline constexpr uint32_t kEepromUnit = 256;        // bytes of a block count unit and of a PCI page
inline constexpr uint32_t kUsbImageStart = 8;       // EEPROM byte where a USB image starts
// Byte of the USB image's first block (identity page) holding the structure version, and the
// first version the format does not know.
inline constexpr uint32_t kVersionByte = 10;
inline constexpr int32_t kFirstUnknownVersion = 44;

// N: blocks of 256 bytes that are read, cleared and written (by ProductID).
uint32_t UsbBlockCount(uint32_t productId);
// B: 255 for structure versions up to 14, else 256.
uint32_t UsbBlockSize(int32_t version);
// The product groups of the format.
bool IsLargeImageProduct(uint32_t productId);
bool IsFrontEndVoltageProduct(uint32_t productId);
bool IsTrimmedWriteProduct(uint32_t productId);
// Image bytes the writer sends after its start-offset byte: one less than B x N (B x N less 8 for
// the trimmed-write products) when the image is one 4 KiB piece, the whole image when it is more.
uint32_t UsbWritePayload(uint32_t productId, int32_t version);

// The present blocks in image order.
std::vector<TUsbBlockPlace> UsbLayout(const TEepromFacts &facts);

// Per-speed vernier record size S (63 or 43 bytes) and the records one block holds.
uint32_t SpeedRecordSize(uint32_t productId, int32_t version);

// The count converter's sensitivity values in the format's order: 48 for ProductIDs 17, 18 and
// 26 (the Tuma converter), else 24.
uint32_t SensitivityValueCount(uint32_t productId);

// Reads a USB image (N x 256 bytes from image offset 0) into the record: block 0 (the maker tag
// decides whether its other fields are taken), block 1 and its fix-ups, then every present block.
// The per-speed vernier tables are not copied here (they need the acquisition-data update first:
// CopyUsbSpeedTables). Returns whether the maker tag was right.
bool ParseUsbImage(EETumaData &record, const uint8_t *image, size_t size);
// The vernier records of the image's speed table pages into state's EepromParameterBytes, with the
// counting rules of the format (the state's NumberHSSpeeds entries per set).
void CopyUsbSpeedTables(const EETumaData &record, const uint8_t *image, size_t size, TCameraState &state);
// The image of the record (N x 256 + 1 bytes: the start offset 8, then the image), the vernier
// records from state when it is given.
std::vector<uint8_t> BuildUsbImage(const EETumaData &record, const TCameraState *state);

// PCI pages of 256 bytes (0 identity, 1 geometry, 4 to 6 gain, 7 HR offset, 8 speed state, 9
// digital PAG). Parse answers false for page 0 with a wrong maker tag (nothing else taken).
bool ParsePciPage(EETumaData &record, uint32_t page, const uint8_t (&bytes)[kEepromUnit]);
void BuildPciPage(const EETumaData &record, uint32_t page, uint8_t (&bytes)[kEepromUnit]);

// The maker tag "Nivra" and its terminator: what bytes 0 to 5 of the identity page must hold.
bool MakerTagMatches(const uint8_t *bytes, size_t size);

}  // namespace qpcam
