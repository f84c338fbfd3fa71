/*
 * Holds compensation coefficients in one flat float table and moves them between that table, an
 * EEPROM and a text file. Load fills the set count, the temperature list and the table in that
 * order, because each size follows from what was read before. Place turns a combination into a
 * table index for both reading and changing values; changes stay in memory until WriteToEEPROM or
 * SaveToFile is called. A file or an EEPROM write deals with a single temperature block, while
 * Load can bring in up to ten.
 */
#include "head/sensor_compensation.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "controller/micro_i2c.h"
#include "core/log.h"
#include "core/nivra_exception.h"
#include "imagefiles/thread_c_locale.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

constexpr uint16_t kFormatType = 2;
constexpr uint16_t kFormatVersion = 1;
constexpr uint16_t kSetCountAddress = 4;
constexpr uint16_t kTemperatureAddress = 5;
// The areas follow one another: header at 0..3, count at 4, ten temperature bytes at 5..14,
// coefficients from 15. Moving one start or kMaxTemperatures means moving the others.
constexpr uint16_t kTableAddress = 15;
// Ends a temperature list shorter than ten entries, so 127 itself cannot be stored as a
// temperature.
constexpr int8_t kListEnd = 0x7F;
constexpr int8_t kDefaultTemperature = -75;
// Fields of a coefficient file line: six integers, then eight coefficients.
constexpr size_t kLineFields = 14;
constexpr size_t kMaxLineFields = 16;

// Memory addresses go high byte first: 15 becomes 0, 15.
void PutAddress(uint8_t *buffer, uint16_t address) {
  buffer[0] = static_cast<uint8_t>(address >> 8);
  buffer[1] = static_cast<uint8_t>(address);
}

// [high, low] of the address, then the bytes read over them.
bool ReadAt(TI2CInterface &i2c, uint8_t device, uint16_t address, uint8_t *buffer, uint32_t length) {
  // The address is put into the caller's own buffer, which must therefore hold at least two bytes
  // even for a shorter read.
  PutAddress(buffer, address);
  return i2c.BurstRead(device, length, buffer) == RC_SUCCESS;
}

// Address and data leave in one burst, so they are joined in a temporary block of length + 2
// bytes.
bool WriteAt(TI2CInterface &i2c, uint8_t device, uint16_t address, const uint8_t *bytes, uint32_t length) {
  std::vector<uint8_t> block(2 + length);
  PutAddress(block.data(), address);
  if (length) std::memcpy(block.data() + 2, bytes, length);
  return i2c.BurstWrite(device, static_cast<uint32_t>(block.size()), block.data()) == RC_SUCCESS;
}

bool IsComment(const std::string &line) { return !line.empty() && line[0] == '/'; }

// Empty fields are kept so that later columns hold their place: "a,,b" gives three fields. Text
// after the sixteenth field is dropped, and an empty line gives one empty field, which the
// callers' field counts reject.
std::vector<std::string> SplitFields(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < kMaxLineFields) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Text that is no number gives 0, and reading stops at the first character that is not a digit.
long Integer(const std::string &field) { return std::strtol(field.c_str(), nullptr, 10); }

bool FileStatus(const char *name) {
  struct stat info{};
  return name && stat(platform::ToDiskPath(name).c_str(), &info) == 0;
}

// The largest set number of the file's data lines; with a limit, lines above it do not count.
uint32_t LargestSet(const char *fileName, uint32_t limit) {
  if (!fileName) return 0;
  // A file that cannot be opened yields no lines and so the result 0.
  std::ifstream in(platform::ToDiskPath(fileName));
  uint32_t largest = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (IsComment(line)) continue;
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 6) continue;
    // A negative number becomes a very large unsigned one, so a limit of 16 skips that line.
    const uint32_t set = static_cast<uint32_t>(Integer(fields[5]));
    if (set > limit) continue;
    if (set > largest) largest = set;
  }
  return largest;
}

}  // namespace

TSensorCompensation::TSensorCompensation(TI2CInterface *i2c) : i2c_(i2c) {
  if (!i2c) throw TNivraException("TSensorCompensation parameter (i2cInterface) is invalid", 100);
}

// Unlike the addresses, the header words are stored low byte first: 2, 0, 1, 0 passes. A failed
// transfer is reported before the bytes are looked at.
uint32_t TSensorCompensation::CheckHeader() {
  uint8_t header[4] = {};
  if (!ReadAt(*i2c_, address_, 0, header, sizeof header)) return 3;
  if (static_cast<uint16_t>(header[0] | header[1] << 8) != kFormatType) return 1;
  if (static_cast<uint16_t>(header[2] | header[3] << 8) != kFormatVersion) return 2;
  return 0;
}

// Appends to temperatures_, so Load empties the list first. Ten full entries need no end mark,
// because the loop stops with the array.
uint32_t TSensorCompensation::ReadTemperatures() {
  uint8_t list[kMaxTemperatures] = {};
  if (!ReadAt(*i2c_, address_, kTemperatureAddress, list, sizeof list)) return 3;
  for (uint8_t byte : list) {
    if (static_cast<int8_t>(byte) == kListEnd) break;
    temperatures_.push_back(static_cast<int8_t>(byte));
  }
  return temperatures_.empty() ? 4 : 0;
}

// Needs the temperature list and the set count. Two temperatures with one set make 2 * 1 * 576 =
// 1152 values, or 4608 bytes. The table is sized after the transfer, so a failed read leaves it
// empty; the bytes are copied raw, in the host's own float layout.
uint32_t TSensorCompensation::ReadCoefficients() {
  const size_t values = temperatures_.size() * setCount_ * kBlockValuesPerSet;
  std::vector<uint8_t> bytes(values * sizeof(float));
  if (!ReadAt(*i2c_, address_, kTableAddress, bytes.data(), static_cast<uint32_t>(bytes.size()))) return 3;
  table_.resize(values);
  std::memcpy(table_.data(), bytes.data(), bytes.size());
  return 0;
}

// Old contents go first, so after a failed load the empty table makes Place answer 6, even if the
// count or the temperatures were already read.
uint32_t TSensorCompensation::Load() {
  setCount_ = 0;
  temperatures_.clear();
  table_.clear();
  if (const uint32_t header = CheckHeader(); header != 0) return header;
  // The transport takes a read's address from its first two bytes, so the count comes with its
  // neighbour.
  uint8_t count[2] = {};
  if (!ReadAt(*i2c_, address_, kSetCountAddress, count, sizeof count)) return 3;
  setCount_ = count[0];
  if (setCount_ == 0 || setCount_ > kMaxSets) return 5;
  if (const uint32_t list = ReadTemperatures(); list != 0) return list;
  return ReadCoefficients();
}

// Divides the table size by the values of one block to learn how many blocks exist. With three
// temperatures but one block, nearest 2 falls back to block 0.
size_t TSensorCompensation::Block(int8_t temperature) const {
  const size_t blockValues = size_t{setCount_} * kBlockValuesPerSet;
  const size_t blocks = blockValues ? table_.size() / blockValues : 0;
  const size_t nearest = FindNearestTemperature(temperature);
  // A file's table holds one block beside a longer temperature list: every temperature maps to it.
  return nearest < blocks ? nearest : 0;
}

// Missing data (6) is reported ahead of a bad index (7), and result is set on each path.
int64_t TSensorCompensation::Place(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain,
                                   uint8_t speed, uint32_t &result) const {
  if (table_.empty() || setCount_ == 0) {
    result = 6;
    return -1;
  }
  if (gain >= 3 || speed >= 4 || amplifier >= 2 || bitDepth >= 3) {
    result = 7;
    return -1;
  }
  const size_t t = Block(temperature);
  const size_t n = setCount_;
  // Nested from temperature down to speed, each step scaled by the next range. Block 0, amplifier
  // 1, bit depth 2, gain 0, speed 3 gives combination 63; with two sets that is 63 * 2 * 8 = 1008.
  const size_t index = ((((t * 2 + amplifier) * 3 + bitDepth) * 3 + gain) * 4 + speed) * n * kValuesPerSet;
  if (index + n * kValuesPerSet > table_.size()) {
    result = 6;
    return -1;
  }
  result = 0;
  return static_cast<int64_t>(index);
}

uint32_t TSensorCompensation::GetCoefficients(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain,
                                              uint8_t speed, std::vector<float> &out) const {
  uint32_t result = 0;
  const int64_t index = Place(temperature, amplifier, bitDepth, gain, speed, result);
  if (index < 0) return result;
  // Reached after Place succeeded, so an error leaves out as it was.
  out.insert(out.end(), table_.begin() + index, table_.begin() + index + setCount_ * kValuesPerSet);
  return 0;
}

uint32_t TSensorCompensation::SetCoefficients(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain,
                                              uint8_t speed, const float *values) {
  uint32_t result = 0;
  const int64_t index = Place(temperature, amplifier, bitDepth, gain, speed, result);
  if (index < 0) return result;
  if (!values) return 7;
  // Reads setCount_ * 8 floats from the caller, whose array must be at least that long.
  std::memcpy(table_.data() + index, values, sizeof(float) * setCount_ * kValuesPerSet);
  return 0;
}

// Sends the first temperature block alone; WriteToEEPROM has checked that the table holds one.
uint32_t TSensorCompensation::WriteCoefficients() {
  const size_t values = size_t{setCount_} * kBlockValuesPerSet;
  std::vector<uint8_t> bytes(values * sizeof(float));
  std::memcpy(bytes.data(), table_.data(), bytes.size());
  return WriteAt(*i2c_, address_, kTableAddress, bytes.data(), static_cast<uint32_t>(bytes.size())) ? 0 : 3;
}

uint32_t TSensorCompensation::WriteToEEPROM() {
  // The stored count must read back as the table's: a count the format cannot hold is refused.
  if (setCount_ == 0 || setCount_ > kMaxSets) return 5;
  if (table_.size() < size_t{setCount_} * kBlockValuesPerSet) return 6;
  // The two SetWriteProtect calls enclose the transfers. A failure below sets result instead of
  // returning, so the closing call is still reached.
  i2c_->SetWriteProtect(1);
  const uint8_t header[4] = {kFormatType & 0xFF, kFormatType >> 8, kFormatVersion & 0xFF, kFormatVersion >> 8};
  // The first block goes with its own temperature.
  uint8_t list[kMaxTemperatures];
  // Filling with the end mark first leaves one temperature followed by a terminator, which matches
  // the single block written.
  std::memset(list, static_cast<uint8_t>(kListEnd), sizeof list);
  list[0] = static_cast<uint8_t>(temperatures_.empty() ? kDefaultTemperature : temperatures_.front());
  uint32_t result = 0;
  if (!WriteAt(*i2c_, address_, 0, header, sizeof header)) result = 3;
  if (result == 0 && !WriteAt(*i2c_, address_, kSetCountAddress, &setCount_, 1)) result = 3;
  if (result == 0 && !WriteAt(*i2c_, address_, kTemperatureAddress, list, sizeof list)) result = 3;
  if (result == 0) result = WriteCoefficients();
  i2c_->SetWriteProtect(0);
  return result;
}

// The strict comparison keeps the earlier entry on a tie: for -80 and -70, a request of -75 gives
// index 0. Distances are taken as int because they can exceed the int8_t range.
uint32_t TSensorCompensation::FindNearestTemperature(int8_t temperature) const {
  if (temperatures_.size() < 2) return 0;
  uint32_t best = 0;
  int bestDistance = std::abs(int{temperatures_[0]} - temperature);
  for (uint32_t i = 1; i < temperatures_.size(); ++i) {
    const int distance = std::abs(int{temperatures_[i]} - temperature);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

uint32_t TSensorCompensation::CountSetsInFile(const char *fileName) { return LargestSet(fileName, UINT32_MAX); }

// Reads the file twice, first for the largest set number, which sizes the table, then for the
// values. temperatures_ is left as it is, and combinations without a line stay at 0.
uint32_t TSensorCompensation::ReadFromFile(const char *fileName) {
  if (!FileStatus(fileName)) return 6;
  // Sets above the format's 16 are ignored: a host sizes its coefficients for 16 sets.
  const uint32_t n = LargestSet(fileName, kMaxSets);
  // Without a usable set the current table is kept and the call still succeeds.
  if (n == 0) return 0;
  setCount_ = static_cast<uint8_t>(n);
  table_.assign(size_t{kBlockValuesPerSet} * n, 0.0f);
  // The file's numbers have a '.' whatever the host's locale.
  TThreadCLocale cLocale;
  std::ifstream in(platform::ToDiskPath(fileName));
  std::string line;
  while (std::getline(in, line)) {
    if (IsComment(line)) continue;
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < kLineFields) continue;
    // The file puts speed before gain, while the table nests speed inside gain. Amplifier 0, bit
    // depth 1, speed 2, gain 0, set 2 of 4 gives (14 * 4 + 1) * 8 = 456.
    const long amplifier = Integer(fields[1]), bitDepth = Integer(fields[2]), speed = Integer(fields[3]);
    const long gain = Integer(fields[4]), set = Integer(fields[5]);
    // These checks keep the index below inside table_. Set numbers start at 1 in the file.
    if (set < 1 || set > static_cast<long>(n) || amplifier < 0 || amplifier > 1 || bitDepth < 0 || bitDepth > 2 ||
        gain < 0 || gain > 2 || speed < 0 || speed > 3)
      continue;
    // The table holds one block: every line's temperature maps to it.
    const size_t index =
        ((((size_t(amplifier) * 3 + bitDepth) * 3 + gain) * 4 + speed) * n + (set - 1)) * kValuesPerSet;
    // A repeated combination overwrites the earlier line's values.
    for (size_t j = 0; j < kValuesPerSet; ++j) table_[index + j] = std::strtof(fields[6 + j].c_str(), nullptr);
  }
  return 0;
}

void TSensorCompensation::SaveToFile(const char *fileName) const {
  if (table_.empty() || !fileName) return;
  std::FILE *file = std::fopen(platform::ToDiskPath(fileName).c_str(), "wb");
  if (!file) {
    LOG_WARN("TSensorCompensation::SaveToFile - %s cannot be written", fileName);
    return;
  }
  TThreadCLocale cLocale;
  // Each line carries the temperature of the block its values came from.
  const size_t block = Block(kDefaultTemperature);
  // A table read from a file may have no temperature list, and its lines are then labelled -75.
  const int label = block < temperatures_.size() ? temperatures_[block] : kDefaultTemperature;
  std::vector<float> sets;
  for (uint8_t a = 0; a < 2; ++a)
    for (uint8_t b = 0; b < 3; ++b)
      for (uint8_t g = 0; g < 3; ++g)
        for (uint8_t s = 0; s < 4; ++s) {
          sets.clear();
          if (GetCoefficients(kDefaultTemperature, a, b, g, s, sets) != 0) continue;
          for (uint32_t k = 1; k <= setCount_; ++k) {
            // Keeps the column order ReadFromFile expects, speed ahead of gain. Coefficients are
            // written with six decimals, so finer digits are lost on the way through a file.
            std::fprintf(file, "%d,%d,%d,%d,%d,%u", label, a, b, s, g, k);
            for (uint32_t j = 0; j < kValuesPerSet; ++j) std::fprintf(file, ",%f", sets[(k - 1) * kValuesPerSet + j]);
            std::fputc('\n', file);
          }
        }
  std::fclose(file);
}

}  // namespace qpcam
