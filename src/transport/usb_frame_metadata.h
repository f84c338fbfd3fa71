// The metadata block that newer USB heads append to every frame, and the history of the last
// 1,048,576 frames' relative times, missed triggers, IRIG codes and raw blocks that the metadata
// queries answer from.
//
// Threads: the frame reader (the device's poll thread) is the only writer of a history; the queries
// run on host threads. lock_ guards every table and value, so a query never sees half an entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qpcam/qpcam.h"

namespace qpcam {

// Record types of a block.
enum MetadataType : uint32_t {
  kMetaEnd = 0,
  kMetaTickCount = 1,
  kMetaFrameCount = 2,
  kMetaVersion = 3,
  kMetaControlData = 4,
  kMetaFifoLevel = 5,
  kMetaMissedTriggers = 6,
  kMetaIrig = 11,
};

// Results of a parse.
enum MetadataParseResult : int {
  kMetadataParsed = 0,
  kMetadataNoBlock = 5,
  kMetadataBadType = 6,
  kMetadataOverrun = 7,
};

// One frame's parsed block: per type 0 to 6 whether it was there, its length and its value (cut to
// the field's width); the IRIG code when a record of exactly 16 bytes carried one.
struct UsbFrameMetadata {
  struct Field {
    bool present = false;
    uint32_t length = 0;
    uint64_t value = 0;
  };
  std::array<Field, 7> fields{};
  bool irigPresent = false;
  uint32_t irigLength = 0;
  std::array<uint8_t, 16> irig{};

  uint64_t value(MetadataType type) const { return type < fields.size() ? fields[type].value : 0; }
};

// The head sends the block as 16-bit words, last word first: block word i is trailer word
// (size / 2 - 1 - i). size is in bytes (an odd last byte is not part of a word).
void RestoreMetadataBlock(const uint8_t *trailer, uint32_t size, uint8_t *block);
// Walks the restored block: records {length, type, value}, the next one length rounded down to
// even after the value's start; a type-0 record or the twelfth record of another type ends it.
// A null block or size 0 gives kMetadataNoBlock.
int ParseMetadataBlock(const uint8_t *block, uint32_t size, UsbFrameMetadata &out);

// Date and time helpers of the first-frame time (SYSTEMTIME as Windows has it).
SYSTEMTIME CurrentUtcTime();
SYSTEMTIME CurrentLocalTime();
SYSTEMTIME UtcToLocal(const SYSTEMTIME &utc);
// The time plus a number of 100-nanosecond units.
SYSTEMTIME AddHundredNanoseconds(const SYSTEMTIME &time, uint64_t units);

class UsbMetadataHistory {
 public:
  static constexpr uint32_t kEntries = 1048576;
  static constexpr uint32_t kRawBytes = 128;
  static constexpr uint32_t kIrigBytes = 16;

  // Query results.
  enum Result : uint32_t { kOk = 0, kMetadataOff = 1, kNoHistory = 2, kOutOfRange = 3 };

  UsbMetadataHistory();
  ~UsbMetadataHistory();
  UsbMetadataHistory(const UsbMetadataHistory &) = delete;
  UsbMetadataHistory &operator=(const UsbMetadataHistory &) = delete;

  // Makes the tables on first use; false when the memory was refused (the history then does not
  // exist and nothing is recorded).
  bool Ensure();
  bool exists() const;
  // A new series: the relative times and missed triggers read as zero again, and the IRIG and raw
  // tables too when clearIrigAndRaw; the last frame count goes to 0. Constant time: entries are
  // stamped with the series they were written in.
  void Clear(bool clearIrigAndRaw);

  // Records one parsed frame. raw holds the trailer as it arrived (kRawBytes, zero-padded);
  // startUtc is the series' start time; tickNs the head's tick length.
  void Record(const UsbFrameMetadata &frame, const uint8_t *raw, const SYSTEMTIME &startUtc, float tickNs);

  // The queries; metadataOn is the device's switch. Outputs are zeroed when out of range.
  uint32_t Range(bool metadataOn, uint32_t *first, uint32_t *last) const;
  uint32_t Info(bool metadataOn, float tickNs, SYSTEMTIME *time, float *relativeMs, uint32_t index) const;
  uint32_t RelativeTime(bool metadataOn, float tickNs, uint64_t *ns, uint32_t index) const;
  uint32_t MissedTriggers(bool metadataOn, uint16_t *count, uint32_t index) const;
  uint32_t Raw(bool metadataOn, std::array<uint8_t, kRawBytes> &out, uint32_t index) const;
  uint32_t Irig(bool metadataOn, std::array<uint8_t, kIrigBytes> &out, uint32_t index) const;
  uint32_t RawInfo(bool metadataOn, uint32_t *frameCount, uint64_t *tick, uint32_t index) const;
  uint32_t FifoValue() const;
  uint32_t FifoUsage() const;
  uint32_t lastFrameCount() const;

  // The entry a FrameCount writes.
  static uint32_t EntryOf(uint64_t frameCount);

 private:
  struct Tables;
  uint32_t RangeLocked(bool metadataOn, uint32_t *first, uint32_t *last) const;
  // Range check for index; on success *entry is its table entry.
  uint32_t Locate(bool metadataOn, uint32_t index, uint32_t *entry) const;

  mutable std::mutex lock_;
  std::unique_ptr<Tables> tables_;
  uint32_t series_ = 1;     // stamp of the relative-time and missed-trigger entries
  uint32_t irigSeries_ = 1; // stamp of the IRIG and raw entries
  uint64_t firstTick_ = 0;
  uint32_t lastFrameCount_ = 0;
  uint16_t lastVersion_ = 0;
  uint16_t lastControlData_ = 0;
  uint32_t lastFifoLevel_ = 0;
  SYSTEMTIME firstFrameTime_{};
};

}  // namespace qpcam
