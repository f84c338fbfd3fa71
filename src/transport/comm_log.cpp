/*
 * Turns camera traffic into text lines. The constructor reads the ini keys of its kind, opens the
 * file if the log is enabled and then loads the filter. A logging call first checks whether the
 * entry is wanted, builds its text without the lock and hands it to Entry, which locks, adds the
 * time and writes. The stream may be absent between entries, because editable logs drop it after
 * each write and EnsureStream reopens it on demand.
 */
#include "transport/comm_log.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/profile.h"

namespace qpcam {

namespace {

struct RequestNameEntry {
  uint32_t code;
  const char *name;
};

constexpr RequestNameEntry kRequestNames[] = {
    {64, "VR_DOWNLD:"},  {160, "FW_UP/DNLD:"}, {176, "RW_FPGA:"},    {177, "RW_I2C:"},      {178, "RW_EEPROM:"},
    {179, "RW_FULL_E:"}, {180, "START_ACQ:"},  {183, "GET_REV:"},    {184, "GET_REGS:"},    {185, "ENBW_CNT:"},
    {187, "STPBW_CNT:"}, {188, "AUTO_EM:"},    {189, "DRAVO_STAT:"}, {192, "VR_UPLOAD:"},   {193, "EEP_WRON:"},
    {194, "EEP_WROFF:"}, {195, "EN_IRQ:"},     {196, "USR_CMD:"},    {197, "USB_OR_PCI"},   {198, "DECODE_CMD:"},
    {204, "POLL_ON_OFF:"}, {208, "EXT_RDMI2C:"}, {209, "EXT_BRSTI2C:"}, {238, "RENUM:"},
};

// The requests that carry the factory unlock text.
bool CarriesUnlockText(uint32_t request) { return request == 193 || request == 194; }

// A null or empty path gives the fallback, so a log without an ini stays disabled.
int32_t IniInt(const char *key, int32_t fallback, const char *iniPath) {
  return iniPath && *iniPath ? platform::GetPrivateProfileIntA("System", key, fallback, iniPath) : fallback;
}

std::string IniText(const char *key, const char *iniPath) {
  if (!iniPath || !*iniPath) return "";
  char buffer[1024] = {};
  platform::GetPrivateProfileStringA("System", key, "", buffer, sizeof buffer, iniPath);
  return buffer;
}

// Empty text gives an empty list, which the callers take as no filter. Each piece between commas
// gives one value, and a piece without digits gives 0: in base 16 "B0,B2" becomes 176 and 178,
// while "B0," becomes 176 and 0.
std::vector<uint32_t> ParseList(const std::string &text, int base) {
  std::vector<uint32_t> values;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t comma = text.find(',', start);
    std::string token = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    values.push_back(static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, base)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values;
}

}  // namespace

// An unlisted code gives an empty name, so its entry shows the number alone.
const char *TCommLog::RequestName(uint32_t request) {
  for (const RequestNameEntry &e : kRequestNames) {
    if (e.code == request) return e.name;
  }
  return "";
}

std::string TCommLog::TimeStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%m/%d/%Y", &utc);  // the short date form of the default locale
  // Microseconds are cut, not rounded, to milliseconds: 999999 prints as .999 and cannot spill
  // into the next second.
  char text[64];
  std::snprintf(text, sizeof text, "%s %02d:%02d:%02d.%03d", date, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return text;
}

namespace {

// The "System" keys of each kind of traffic log, and its file name pattern.
struct CommLogKeys {
  const char *enable;
  const char *hex;
  // Used when the ini lacks the hex key: I2C logs then print decimal, the other two hexadecimal.
  int hexDefault;
  const char *editable;
  const char *fileName;
};
constexpr CommLogKeys kI2CKeys{"LogI2C", "HexI2C", 0, "EditableI2CLog", "I2CLog%d.txt"};
constexpr CommLogKeys kVRKeys{"LogVR", "HexVR", 1, "EditableVRLog", "VRLog%d.txt"};
constexpr CommLogKeys kMetadataKeys{"LogMetadata", "HexMetadata", 1, "EditableMetadataLog", "MetadataLog%d.txt"};

}  // namespace

TCommLog::TCommLog(Kind kind, const char *iniPath, int32_t cameraIndex) : kind_(kind) {
  const CommLogKeys &keys = kind == Kind::kI2C ? kI2CKeys : kind == Kind::kVR ? kVRKeys : kMetadataKeys;
  enabled_ = IniInt(keys.enable, 0, iniPath) != 0;
  hex_ = IniInt(keys.hex, keys.hexDefault, iniPath) != 0;
  editable_ = IniInt(keys.editable, 0, iniPath) != 0;
  const char *name = keys.fileName;
  char file[257];
  std::snprintf(file, sizeof file, name, cameraIndex);
  fileName_ = file;
  // OpenFile uses fileName_ and editable_, so both must be set by now. A disabled log creates no
  // file.
  if (enabled_) OpenFile();
  if (kind == Kind::kI2C) {
    filter_ = ParseList(IniText("LogI2CDevices", iniPath), 10);
    filterCount_ = static_cast<int32_t>(filter_.size());
  } else if (kind == Kind::kVR) {
    // Here filterCount_ holds the filter mode, not a count; LogVendorRequest compares it with 0.
    filterCount_ = IniInt("VRLogFilterMode", 0, iniPath);
    includeData_ = IniInt("VRLogIncludeData", 1, iniPath) != 0;
    filter_ = ParseList(IniText("VRLogRequests", iniPath), 16);
  } else {
    filterCount_ = cameraIndex;
  }
}

std::unique_ptr<TCommLog> TCommLog::OpenI2CLog(const char *iniPath, int32_t cameraIndex) {
  return std::unique_ptr<TCommLog>(new TCommLog(Kind::kI2C, iniPath, cameraIndex));
}

std::unique_ptr<TCommLog> TCommLog::OpenVRLog(const char *iniPath, int32_t cameraIndex) {
  return std::unique_ptr<TCommLog>(new TCommLog(Kind::kVR, iniPath, cameraIndex));
}

std::unique_ptr<TCommLog> TCommLog::OpenMetadataLog(const char *iniPath, int32_t cameraIndex,
                                                     const MetadataLogFields *record) {
  std::unique_ptr<TCommLog> log(new TCommLog(Kind::kMetadata, iniPath, cameraIndex));
  // Only the pointer is kept, so the record must outlive the log; its fields are read afresh at
  // each LogMetadata call.
  log->record_ = record;
  return log;
}

// Runs only from the constructor, before another thread can know the object, and so takes no lock.
// A file above 40 MiB is first cut down to its last 10 MiB: one of 50 MiB is copied from offset
// 41943040 to its end. The cut goes by bytes, so the kept part may start in the middle of a line.
void TCommLog::OpenFile() {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t size = fs::exists(fileName_, ec) ? fs::file_size(fileName_, ec) : 0;
  if (!ec && size > kTrimAbove) {
    // The prefix works because fileName_ is a bare name without a folder.
    const std::string temporary = "~" + fileName_;
    {
      std::ifstream in(fileName_, std::ios::binary);
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (in && out) {
        in.seekg(static_cast<std::streamoff>(size - kKeepWhenTrimmed));
        char piece[1024];
        while (in.read(piece, sizeof piece) || in.gcount() > 0) out.write(piece, in.gcount());
      }
    }
    // The block above has closed both streams by now, so the old file can be removed and the copy
    // can take its name.
    fs::remove(fileName_, ec);
    fs::rename(temporary, fileName_, ec);
  }
  if (!EnsureStream()) return;
  *stream_ << "\n=================== New Log " << TimeStamp() << " ===================\n";
  // Closing the file after each write lets another program change it between entries; other logs
  // keep it open and flush instead.
  if (editable_) stream_.reset();
  else stream_->flush();
}

bool TCommLog::EnsureStream() {
  if (stream_ && stream_->good()) return true;
  // Append mode keeps the earlier entries when the file is reopened. After a failure the stream is
  // dropped, so the next entry tries again.
  stream_ = std::make_unique<std::ofstream>(fileName_, std::ios::app);
  if (!stream_->good()) {
    stream_.reset();
    return false;
  }
  return true;
}

void TCommLog::Entry(const std::string &text) {
  // The time is taken under the lock too, so entries from several threads are stamped in the order
  // they are written.
  std::lock_guard<std::mutex> lock(lock_);
  if (!EnsureStream()) return;
  *stream_ << TimeStamp() << text << "\n";
  if (editable_) stream_.reset();
  else stream_->flush();
}

uint32_t TCommLog::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  if (stream_) stream_->flush();
  // Closing is not final: enabled_ stays as it was, and a later entry reopens the file.
  stream_.reset();
  return 20002;
}

std::string TCommLog::Number(uint64_t value, int width) const {
  char text[32];
  // The width counts digits after the prefix and applies to hexadecimal only: 10 with width 4
  // gives 0x000A, or plain 10 in a decimal log.
  if (hex_) std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
  else std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

// Lengths stay decimal even in a hexadecimal log, where they are padded to four digits: 64 prints
// as 0064.
std::string TCommLog::Length(uint32_t length) const {
  char text[16];
  if (hex_) std::snprintf(text, sizeof text, "%04u", length);
  else std::snprintf(text, sizeof text, "%u", length);
  return text;
}

// Masking hides the values but still shows how many bytes there were. A null pointer prints as
// zeros. With breakLines a new line starts before every tenth further byte, so 12 bytes print as
// 10 and 2.
std::string TCommLog::DataList(const uint8_t *bytes, uint32_t length, bool breakLines, bool masked) const {
  std::string text = "[";
  for (uint32_t i = 0; i < length; ++i) {
    if (i > 0) text += (breakLines && i % 10 == 0) ? ",\n\t" : ", ";
    text += masked ? std::string(hex_ ? "0x**" : "**") : Number(bytes ? bytes[i] : 0, 2);
  }
  return text + "]";
}

// An empty list lets every device through; otherwise only the listed devices are logged.
bool TCommLog::I2CFiltered(uint32_t device) const {
  return !filter_.empty() && std::find(filter_.begin(), filter_.end(), device) == filter_.end();
}

uint32_t TCommLog::LogI2C(const char *tag, uint32_t device, uint32_t reg, uint32_t value) {
  if (!enabled_ || I2CFiltered(device)) return 20002;
  // In hexadecimal, writing 1 to register 35 of device 112 ends in 0x70-0x23-0x01.
  Entry(std::string(tag) + Number(device, 2) + "-" + Number(reg, 2) + "-" + Number(value, 2));
  return 20002;
}

uint32_t TCommLog::LogBurst(const char *tag, uint32_t device, uint32_t length, const uint8_t *bytes) {
  if (!enabled_ || I2CFiltered(device)) return 20002;
  Entry(std::string(tag) + Number(device, 2) + "-" + Length(length) + "-" + DataList(bytes, length, false, false));
  return 20002;
}

uint32_t TCommLog::LogI2CWrite(uint32_t device, uint32_t reg, uint32_t value) {
  return LogI2C(":  I2C_WR:", device, reg, value);
}

uint32_t TCommLog::LogI2CRead(uint32_t device, uint32_t reg, uint32_t value) {
  return LogI2C(":  I2C_RD:", device, reg, value);
}

uint32_t TCommLog::LogI2CBurstWrite(uint32_t device, uint32_t length, const uint8_t *bytes) {
  return LogBurst(": I2C_BWR:", device, length, bytes);
}

uint32_t TCommLog::LogI2CBurstRead(uint32_t device, uint32_t length, const uint8_t *bytes) {
  return LogBurst(": I2C_BRD:", device, length, bytes);
}

uint32_t TCommLog::LogVendorRequest(int32_t cameraIndex, uint32_t request, uint32_t value, uint32_t index,
                                    uint32_t length, uint32_t direction, uint32_t, const uint8_t *data,
                                    uint32_t result) {
  if (!enabled_) return 20002;
  if (!filter_.empty()) {
    bool listed = std::find(filter_.begin(), filter_.end(), request) != filter_.end();
    // Mode 0 logs only the listed requests, any other mode all but the listed ones. With 176
    // listed, mode 0 keeps 176 and drops 177, and mode 1 does the reverse.
    if (listed != (filterCount_ == 0)) return 20002;
  }
  std::string text = ": VR(" + std::to_string(cameraIndex) + "):" + (direction == 1 ? " IN" : "OUT") + ": {" +
                     RequestName(request) + Number(request, 2) + ", " + Number(value, 4) + ", " +
                     Number(index, 4) + ", " + Length(length) + "}: Ret=" + std::to_string(result);
  if (length >= 1 && includeData_) {
    text += "\n\t" + DataList(data, length, true, CarriesUnlockText(request));
  }
  Entry(text);
  return 20002;
}

uint32_t TCommLog::LogMetadata() {
  if (!enabled_ || !record_) return 20002;
  // The fields are read before Entry takes the lock, so the caller must keep the record unchanged
  // during the call.
  const MetadataLogFields &m = *record_;
  version_ = m.version;
  const char *ox = hex_ ? "0x" : "";
  // Number brings its own 0x in hexadecimal; substr cuts it off because ox has already supplied
  // it, so version 4 prints as 0x04. The camera number comes from filterCount_.
  std::string text = ": Camera(" + std::to_string(filterCount_) + "): {Version = " + ox + Number(m.version, 2) .substr(hex_ ? 2 : 0);
  text += std::string(", FrameCount = ") + ox + Number(m.frameCount, 8).substr(hex_ ? 2 : 0);
  text += std::string(", TickCount = ") + ox + Number(m.tickCount, 8).substr(hex_ ? 2 : 0);
  // Version 0 skips these two fields, and versions below 4 skip the missed trigger count, so an
  // entry's length depends on the version.
  if (m.version != 0) {
    text += std::string(", ControlData = ") + ox + Number(m.controlData, 2).substr(hex_ ? 2 : 0);
    text += std::string(", FIFOLevel = ") + ox + Number(m.fifoLevel, 4).substr(hex_ ? 2 : 0);
  }
  if (m.version >= 4) {
    text += std::string(", MissedTriggerCount = ") + ox + Number(m.missedTriggerCount, 2).substr(hex_ ? 2 : 0);
  }
  text += hex_ ? ", IRIG = 0x" : ", IRIG =";
  // Printed from the last byte to the first, without zero padding.
  for (int i = 15; i >= 0; --i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, hex_ ? " %X" : " %u", m.irig[i]);
    text += byte;
  }
  Entry(text + "}");
  return 20002;
}

}  // namespace qpcam
