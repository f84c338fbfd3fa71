/*
 * Decodes the metadata block that comes with a USB frame and keeps a history of the decoded
 * values, with the calendar arithmetic both need. A trailer is put back into order, parsed into a
 * UsbFrameMetadata and then passed to Record, which files it in a ring indexed by frame count.
 * Ensure must have made the tables before Record keeps anything, and Clear starts a new series.
 * The readers check an index against the range still held, then trust an entry only if its stamp
 * matches the current series. One mutex guards all of the history.
 */
#include "transport/usb_frame_metadata.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qpcam {

namespace {

// A block that reaches this many records counts as parsed even without an end record.
constexpr uint32_t kMaxRecords = 12;
constexpr uint32_t kFirstInvalidType = 12;
constexpr uint32_t kRecordHeader = 8;
// The widths a value is cut to, by type 0 to 6 (type 0 carries no value).
constexpr uint32_t kFieldWidth[7] = {0, 8, 8, 2, 2, 4, 2};

// The top byte is widened to unsigned before its shift, because a shift into the sign bit of an
// int would give a negative value.
uint32_t Read32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// At most 8 bytes fit; the largest entry of kFieldWidth keeps callers within that.
uint64_t ReadLittle(const uint8_t *p, uint32_t bytes) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil with the same March-based year. Day 0 gives doe 135080, yoe 369, doy 306
// and mp 10, hence day 1 of month 1, and the last line moves 1969 on to 1970.
void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
// months from 1.
SYSTEMTIME FromTm(const std::tm &t, uint16_t milliseconds) {
  SYSTEMTIME s{};
  s.wYear = static_cast<uint16_t>(t.tm_year + 1900);
  s.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  s.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  s.wDay = static_cast<uint16_t>(t.tm_mday);
  s.wHour = static_cast<uint16_t>(t.tm_hour);
  s.wMinute = static_cast<uint16_t>(t.tm_min);
  s.wSecond = static_cast<uint16_t>(t.tm_sec);
  s.wMilliseconds = milliseconds;
  return s;
}

SYSTEMTIME Now(bool local) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  if (local) localtime_r(&ts.tv_sec, &t);
  else gmtime_r(&ts.tv_sec, &t);
  return FromTm(t, static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

// Time is added in units of 100 ns, 10000 to the millisecond.
constexpr uint64_t kUnitsPerMs = 10000;
constexpr uint64_t kUnitsPerDay = 86400ull * 1000 * kUnitsPerMs;

}  // namespace

// Reverses the order of the 16-bit words but keeps the two bytes inside each: words A B C come out
// as C B A. The last byte of an odd size is not copied. The buffers must not overlap, since early
// writes would destroy words still to be read.
void RestoreMetadataBlock(const uint8_t *trailer, uint32_t size, uint8_t *block) {
  const uint32_t words = size / 2;
  for (uint32_t i = 0; i < words; ++i) std::memcpy(block + 2 * i, trailer + 2 * (words - 1 - i), 2);
}

// Each record is a 32-bit length, a 32-bit type and then the value. Without a block, out stays
// untouched; otherwise the present flags are cleared first, while old lengths and values remain
// behind them. An error return leaves the records read before it marked present.
int ParseMetadataBlock(const uint8_t *block, uint32_t size, UsbFrameMetadata &out) {
  if (!block || size == 0) return kMetadataNoBlock;
  out.irig.fill(0);
  out.irigPresent = false;
  for (auto &f : out.fields) f.present = false;
  uint64_t at = 0;
  for (uint32_t records = 0;;) {
    if (at + kRecordHeader > size) return kMetadataOverrun;
    const uint32_t length = Read32(block + at);
    const uint32_t type = Read32(block + at + 4);
    if (type >= kFirstInvalidType) return kMetadataBadType;
    // In 64 bits: a length near 2^32 must not wrap back into the block.
    if (at + kRecordHeader + length > size) return kMetadataOverrun;
    // The whole value lies inside the block from here on, as the length was checked just above.
    const uint8_t *value = block + at + kRecordHeader;
    if (type == kMetaEnd) {
      out.fields[0].present = true;
      out.fields[0].length = length;
      return kMetadataParsed;
    }
    if (type < out.fields.size()) {
      UsbFrameMetadata::Field &f = out.fields[type];
      f.present = true;
      f.length = length;
      // A longer value is cut to the type's width and a shorter one is read as it is: a 4-byte
      // value of type 3 yields its low 2 bytes.
      f.value = ReadLittle(value, length < kFieldWidth[type] ? length : kFieldWidth[type]);
    } else if (type == kMetaIrig && length == 16) {
      out.irigPresent = true;
      out.irigLength = length;
      std::memcpy(out.irig.data(), value, 16);
    }
    if (++records == kMaxRecords) return kMetadataParsed;
    // An odd length steps by the even number below it, so 5 moves on 8 + 4 = 12 bytes. Even an
    // empty value advances past its header.
    at += kRecordHeader + (length & ~1u);
  }
}

SYSTEMTIME CurrentUtcTime() { return Now(false); }
SYSTEMTIME CurrentLocalTime() { return Now(true); }

// timegm reads the fields as UTC and localtime_r applies the zone rules valid at that moment,
// daylight saving included. Milliseconds bypass both, because time_t holds whole seconds.
SYSTEMTIME UtcToLocal(const SYSTEMTIME &utc) {
  std::tm t{};
  t.tm_year = utc.wYear - 1900;
  t.tm_mon = utc.wMonth - 1;
  t.tm_mday = utc.wDay;
  t.tm_hour = utc.wHour;
  t.tm_min = utc.wMinute;
  t.tm_sec = utc.wSecond;
  const time_t seconds = timegm(&t);
  std::tm local{};
  localtime_r(&seconds, &local);
  return FromTm(local, utc.wMilliseconds);
}

// Works in units since midnight and carries whole days into the date: 23:59:59.999 plus 10000
// units is exactly one day, so the result is 00:00:00.000 on the next date. Anything below a
// millisecond is dropped. The sum must fit in 64 bits.
SYSTEMTIME AddHundredNanoseconds(const SYSTEMTIME &time, uint64_t units) {
  const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay);
  const uint64_t ofDay = ((uint64_t{time.wHour} * 60 + time.wMinute) * 60 + time.wSecond) * 1000 * kUnitsPerMs +
                         uint64_t{time.wMilliseconds} * kUnitsPerMs;
  const uint64_t total = ofDay + units;
  const int64_t newDays = days + static_cast<int64_t>(total / kUnitsPerDay);
  uint64_t rest = total % kUnitsPerDay;
  SYSTEMTIME out{};
  int64_t y;
  unsigned m, d;
  CivilFromDays(newDays, y, m, d);
  out.wYear = static_cast<uint16_t>(y);
  out.wMonth = static_cast<uint16_t>(m);
  out.wDay = static_cast<uint16_t>(d);
  // The remainder is negative for days before 1970, so 11, which is 4 + 7, keeps the sum positive:
  // day -1 gives 10 % 7 = 3, a Wednesday.
  out.wDayOfWeek = static_cast<uint16_t>(((newDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  const uint64_t ms = rest / kUnitsPerMs;
  out.wMilliseconds = static_cast<uint16_t>(ms % 1000);
  out.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
  out.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
  out.wHour = static_cast<uint16_t>(ms / 3600000);
  return out;
}

// Owns the calloc blocks. free accepts null, so a set that was only partly allocated is released
// correctly too.
struct UsbMetadataHistory::Tables {
  uint64_t *relative = nullptr;
  uint16_t *missed = nullptr;
  uint8_t *irig = nullptr;
  uint8_t *raw = nullptr;
  uint32_t *stamp = nullptr;      // the series each relative-time and missed-trigger entry belongs to
  uint32_t *irigStamp = nullptr;  // the same for the IRIG and raw entries
  ~Tables() {
    std::free(relative);
    std::free(missed);
    std::free(irig);
    std::free(raw);
    std::free(stamp);
    std::free(irigStamp);
  }
};

UsbMetadataHistory::UsbMetadataHistory() = default;
UsbMetadataHistory::~UsbMetadataHistory() = default;

// All or nothing: if one block cannot be had, the local set frees the others, tables_ stays null
// and a later call may try again.
bool UsbMetadataHistory::Ensure() {
  std::lock_guard<std::mutex> lock(lock_);
  if (tables_) return true;
  // calloc: the pages are the system's zero pages until an entry is written, so a start does not
  // touch the 154 MiB.
  auto t = std::make_unique<Tables>();
  t->relative = static_cast<uint64_t *>(std::calloc(kEntries, sizeof(uint64_t)));
  t->missed = static_cast<uint16_t *>(std::calloc(kEntries, sizeof(uint16_t)));
  t->irig = static_cast<uint8_t *>(std::calloc(kEntries, kIrigBytes));
  t->raw = static_cast<uint8_t *>(std::calloc(kEntries, kRawBytes));
  t->stamp = static_cast<uint32_t *>(std::calloc(kEntries, sizeof(uint32_t)));
  t->irigStamp = static_cast<uint32_t *>(std::calloc(kEntries, sizeof(uint32_t)));
  if (!t->relative || !t->missed || !t->irig || !t->raw || !t->stamp || !t->irigStamp) return false;
  tables_ = std::move(t);
  return true;
}

bool UsbMetadataHistory::exists() const {
  std::lock_guard<std::mutex> lock(lock_);
  return tables_ != nullptr;
}

// Ends a series by advancing its number instead of wiping the tables; entries with the old stamp
// then read as zero. With the flag false, IRIG and raw data of earlier series stay readable at
// entries the new series has not overwritten.
void UsbMetadataHistory::Clear(bool clearIrigAndRaw) {
  std::lock_guard<std::mutex> lock(lock_);
  lastFrameCount_ = 0;
  auto next = [&](uint32_t &series, uint32_t *stamps) {
    if (++series == 0) {  // after 2^32 series the stamps start again from a clean table
      if (tables_) std::memset(stamps, 0, size_t{kEntries} * sizeof(uint32_t));
      // 0 is the stamp of entries never written, so it must not become a live series number.
      series = 1;
    }
  };
  next(series_, tables_ ? tables_->stamp : nullptr);
  if (clearIrigAndRaw) next(irigSeries_, tables_ ? tables_->irigStamp : nullptr);
}

// Frame counts start at 1 and entries at 0: count 1 goes to entry 0, count kEntries to the last
// entry, and kEntries + 1 overwrites entry 0.
uint32_t UsbMetadataHistory::EntryOf(uint64_t frameCount) {
  const uint64_t r = frameCount % kEntries;
  return r == 0 ? kEntries - 1 : static_cast<uint32_t>(r - 1);
}

// Without tables the frame is dropped and the last-frame values stay as they were. raw must hold
// at least kRawBytes.
void UsbMetadataHistory::Record(const UsbFrameMetadata &frame, const uint8_t *raw, const SYSTEMTIME &startUtc,
                                float tickNs) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!tables_) return;
  const uint64_t tick = frame.value(kMetaTickCount);
  const uint64_t frameCount = frame.value(kMetaFrameCount);
  const uint16_t version = static_cast<uint16_t>(frame.value(kMetaVersion));
  // Version 0 yields no control data or FIFO level, and missed triggers are taken only from
  // version 4 on.
  const uint16_t control = version ? static_cast<uint16_t>(frame.value(kMetaControlData)) : 0;
  const uint32_t fifo = version ? static_cast<uint32_t>(frame.value(kMetaFifoLevel)) : 0;
  const uint16_t missed = version >= 4 ? static_cast<uint16_t>(frame.value(kMetaMissedTriggers)) : 0;
  lastVersion_ = version;
  lastControlData_ = control;
  lastFifoLevel_ = fifo;
  lastFrameCount_ = static_cast<uint32_t>(frameCount);

  uint32_t entry;
  uint64_t relative;
  // Frame 1 anchors the series by setting firstFrameTime_ and firstTick_, so it has to be recorded
  // before the frames measured against it.
  if (frameCount == 1) {
    if (version == 0) {
      firstFrameTime_ = CurrentLocalTime();
    } else {
      // Whole picoseconds keep the sum exact, and 128 bits keep the product from overflowing. At
      // 12.5 ns, 1000000 ticks * 12500 / 100000 = 125000 units, which is 12.5 ms.
      const uint64_t picoseconds = static_cast<uint64_t>(std::llround(static_cast<double>(tickNs) * 1000.0));
      const unsigned __int128 units = static_cast<unsigned __int128>(tick) * picoseconds / 100000;
      firstFrameTime_ = AddHundredNanoseconds(UtcToLocal(startUtc), static_cast<uint64_t>(units));
    }
    firstTick_ = tick;
    entry = 0;
    relative = 0;
  } else {
    entry = EntryOf(frameCount);
    relative = tick - firstTick_;
  }
  Tables &t = *tables_;
  t.relative[entry] = relative;
  t.missed[entry] = missed;
  t.stamp[entry] = series_;
  std::memcpy(t.irig + size_t{entry} * kIrigBytes, frame.irig.data(), kIrigBytes);
  std::memcpy(t.raw + size_t{entry} * kRawBytes, raw, kRawBytes);
  t.irigStamp[entry] = irigSeries_;
}

// The caller holds lock_. The range is half open, with last excluded: after kEntries + 10 frames
// it runs from 10 to kEntries + 10. Both outputs are 0 on failure.
uint32_t UsbMetadataHistory::RangeLocked(bool metadataOn, uint32_t *first, uint32_t *last) const {
  if (first) *first = 0;
  if (last) *last = 0;
  if (!metadataOn) return kMetadataOff;
  if (!tables_) return kNoHistory;
  if (last) *last = lastFrameCount_;
  if (first) *first = lastFrameCount_ >= kEntries ? lastFrameCount_ - kEntries : 0;
  return kOk;
}

uint32_t UsbMetadataHistory::Range(bool metadataOn, uint32_t *first, uint32_t *last) const {
  std::lock_guard<std::mutex> lock(lock_);
  return RangeLocked(metadataOn, first, last);
}

// The caller holds lock_. An index is the frame count less 1, so its remainder is the entry
// EntryOf chose. Before the first frame the range is empty and each index is out of range.
uint32_t UsbMetadataHistory::Locate(bool metadataOn, uint32_t index, uint32_t *entry) const {
  uint32_t first = 0, last = 0;
  const uint32_t r = RangeLocked(metadataOn, &first, &last);
  if (r != kOk) return r;
  if (index < first || index >= last) return kOutOfRange;
  *entry = index % kEntries;
  return kOk;
}

uint32_t UsbMetadataHistory::Info(bool metadataOn, float tickNs, SYSTEMTIME *time, float *relativeMs,
                                  uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (time) std::memset(time, 0, sizeof *time);
  if (relativeMs) *relativeMs = 0.0f;
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r == kMetadataOff || r == kNoHistory) return r;
  // The series' start time does not depend on the index, so it is filled in even when the index is
  // out of range.
  if (time) *time = firstFrameTime_;
  if (r != kOk) return r;
  // An index in range may belong to a frame that was never recorded in this series; its old stamp
  // makes it read 0, still with kOk.
  const uint64_t relative = tables_->stamp[entry] == series_ ? tables_->relative[entry] : 0;
  if (relativeMs) *relativeMs = static_cast<float>(static_cast<double>(relative) * tickNs * 1e-6);
  return kOk;
}

uint32_t UsbMetadataHistory::RelativeTime(bool metadataOn, float tickNs, uint64_t *ns, uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (ns) *ns = 0;
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r != kOk) return r;
  const uint64_t relative = tables_->stamp[entry] == series_ ? tables_->relative[entry] : 0;
  const uint64_t picoseconds = static_cast<uint64_t>(std::llround(static_cast<double>(tickNs) * 1000.0));
  // Fractions of a nanosecond are cut: 3 ticks of 12.5 ns give 37500 / 1000 = 37.
  if (ns) *ns = static_cast<uint64_t>(static_cast<unsigned __int128>(relative) * picoseconds / 1000);
  return kOk;
}

uint32_t UsbMetadataHistory::MissedTriggers(bool metadataOn, uint16_t *count, uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (count) *count = 0;
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r != kOk) return r;
  if (count && tables_->stamp[entry] == series_) *count = tables_->missed[entry];
  return kOk;
}

uint32_t UsbMetadataHistory::Raw(bool metadataOn, std::array<uint8_t, kRawBytes> &out, uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  out.fill(0);
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r != kOk) return r;
  // Raw blocks share the IRIG stamp, so both are cleared together.
  if (tables_->irigStamp[entry] == irigSeries_) std::memcpy(out.data(), tables_->raw + size_t{entry} * kRawBytes, kRawBytes);
  return kOk;
}

uint32_t UsbMetadataHistory::Irig(bool metadataOn, std::array<uint8_t, kIrigBytes> &out, uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  out.fill(0);
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r != kOk) return r;
  if (tables_->irigStamp[entry] == irigSeries_) {
    std::memcpy(out.data(), tables_->irig + size_t{entry} * kIrigBytes, kIrigBytes);
  }
  return kOk;
}

uint32_t UsbMetadataHistory::RawInfo(bool metadataOn, uint32_t *frameCount, uint64_t *tick, uint32_t index) const {
  std::lock_guard<std::mutex> lock(lock_);
  // This is the latest frame's count, not that of the index, and it is set even when the lookup
  // fails.
  if (frameCount) *frameCount = lastFrameCount_;
  if (tick) *tick = 0;
  uint32_t entry = 0;
  const uint32_t r = Locate(metadataOn, index, &entry);
  if (r != kOk) return r;
  const uint64_t relative = tables_->stamp[entry] == series_ ? tables_->relative[entry] : 0;
  // Adding firstTick_ undoes the subtraction in Record and restores the frame's own tick count.
  if (tick) *tick = relative + firstTick_;
  return kOk;
}

uint32_t UsbMetadataHistory::FifoValue() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lastVersion_ != 0 ? lastFifoLevel_ : 0;
}

// Hands back the version of the last recorded frame, the value FifoValue tests against 0.
uint32_t UsbMetadataHistory::FifoUsage() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lastVersion_;
}

uint32_t UsbMetadataHistory::lastFrameCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lastFrameCount_;
}

}  // namespace qpcam
