#include "core/config_file.h"

#include <zlib.h>

#include <atomic>
#include <fstream>
#include <new>
#include <sstream>
#include <string_view>

#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "platform/ascii_case.h"
#include "platform/module_resource.h"
#include "platform/paths.h"

namespace qpcam {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint8_t kMaxVersionNeeded = 62;
constexpr uint16_t kMethodDeflate = 8;
// No configuration file comes near this; a larger stated size is a damaged archive, not a file.
constexpr uint32_t kMaxEntrySize = 64u << 20;

// Why an archive open failed; only ever logged.
enum ArchiveFailure : int {
  kArchiveUnreadable = 1,
  kArchiveOutputFailed = 2,
  kArchiveSizeDifference = 3,
  kArchiveNotFound = 4,
  kArchiveVersionTooNew = 5,
  kArchiveNotDeflated = 6,
};

struct LocalHeader {
  uint32_t signature;
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

// Reads the archive front to back and never past its end: every size in it is checked against the
// bytes that are left.
class ArchiveCursor {
 public:
  explicit ArchiveCursor(platform::ResourceBytes bytes) : bytes_(bytes) {}

  bool good() const { return good_; }

  // The next n bytes, or null (and the cursor goes bad) when fewer are left.
  const unsigned char *Take(size_t n) {
    if (!good_ || n > bytes_.size() - pos_) {
      good_ = false;
      return nullptr;
    }
    const unsigned char *at = bytes_.data() + pos_;
    pos_ += n;
    return at;
  }

  bool ReadHeader(LocalHeader &h) {
    const unsigned char *p = Take(kLocalHeaderSize);
    if (p == nullptr) return false;
    auto u16 = [&p]() {
      uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
      p += 2;
      return v;
    };
    auto u32 = [&p]() {
      uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      p += 4;
      return v;
    };
    h.signature = u32();
    h.versionNeeded = u16();
    h.flags = u16();
    h.method = u16();
    h.time = u16();
    h.date = u16();
    h.crc = u32();
    h.compressedSize = u32();
    h.uncompressedSize = u32();
    h.nameLength = u16();
    h.extraLength = u16();
    return true;
  }

 private:
  platform::ResourceBytes bytes_;
  size_t pos_ = 0;
  bool good_ = true;
};

// Smallest power of two at or above size (1 for 0); size is capped well below 2^31.
uint32_t PowerOfTwoAtOrAbove(uint32_t size) {
  uint32_t capacity = 1;
  while (capacity < size) capacity <<= 1;
  return capacity;
}

// Inflates raw deflate data into out. The buffer is rounded up so that data which inflates to more
// than the stated size shows as a size difference instead of being cut to fit.
int InflateEntry(const unsigned char *packed, uint32_t packedSize, uint32_t size, std::string &out) {
  out.assign(PowerOfTwoAtOrAbove(size), '\0');
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return kArchiveOutputFailed;
  zs.next_in = const_cast<Bytef *>(packed);
  zs.avail_in = packedSize;
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (produced != size) return kArchiveSizeDifference;
  // A stream that has not ended is cut short, even when the stated size was reached.
  if (rc != Z_STREAM_END) return kArchiveUnreadable;
  out.resize(size);
  return 0;
}

// Finds and inflates the entry; 0 or an ArchiveFailure.
int ReadArchiveEntry(platform::ResourceBytes archive, std::string_view sought, std::string &out) {
  ArchiveCursor cursor(archive);
  LocalHeader h{};
  uint32_t skip = 0;
  for (;;) {
    if (cursor.Take(skip) == nullptr) return kArchiveUnreadable;
    if (!cursor.ReadHeader(h)) return kArchiveUnreadable;
    // Anything else is the central directory (or damage): the name is not in the archive.
    if (h.signature != kLocalHeaderSignature) return kArchiveNotFound;
    const unsigned char *name = cursor.Take(h.nameLength);
    if (name == nullptr || cursor.Take(h.extraLength) == nullptr) return kArchiveUnreadable;
    if (platform::EqualsNoCase(std::string_view(reinterpret_cast<const char *>(name), h.nameLength), sought))
      break;
    skip = h.compressedSize;
  }
  if ((h.versionNeeded & 0xFF) > kMaxVersionNeeded) return kArchiveVersionTooNew;
  if (h.method != kMethodDeflate) return kArchiveNotDeflated;
  if (h.uncompressedSize > kMaxEntrySize) return kArchiveSizeDifference;
  const unsigned char *packed = cursor.Take(h.compressedSize);
  if (packed == nullptr) return kArchiveUnreadable;
  return InflateEntry(packed, h.compressedSize, h.uncompressedSize, out);
}

std::string NameWithExtension(std::string_view path) {
  platform::PathParts parts = platform::SplitPath(path);
  return parts.fname + parts.ext;
}

std::atomic<CameraFileOpener> cameraFileOpener{nullptr};

uint32_t CurrentCameraFileSource() {
  uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return 0;
  const TCameraState *state = CameraTable().CameraStates[index];
  return state != nullptr ? state->CameraFileSource : 0;
}

}  // namespace

ModuleHandle OwnModule() { return platform::OwnModuleHandle(); }

void SetCameraFileOpener(CameraFileOpener opener) { cameraFileOpener.store(opener); }

std::unique_ptr<std::iostream> OpenEmbeddedArchiveFile(const char *resourceName, const char *filePath,
                                                       ModuleHandle /*module*/) {
  if (resourceName == nullptr || filePath == nullptr) return nullptr;
  try {
    // The archive is always the library's own, whatever handle the caller holds.
    platform::ResourceBytes archive = platform::FindModuleResource(OwnModule(), "zip", resourceName);
    if (archive.empty()) {
      LOG_DEBUG("no resource %s", resourceName);
      return nullptr;
    }
    std::string sought = NameWithExtension(filePath);
    std::string bytes;
    int failure = ReadArchiveEntry(archive, sought, bytes);
    if (failure != 0) {
      LOG_DEBUG("%s not read from the archive (%d)", sought.c_str(), failure);
      return nullptr;
    }
    auto stream = std::make_unique<std::stringstream>(std::move(bytes),
                                                      std::ios::in | std::ios::out | std::ios::binary);
    if (!stream->good()) {
      LOG_DEBUG("%s not read from the archive (%d)", sought.c_str(), static_cast<int>(kArchiveOutputFailed));
      return nullptr;
    }
    return stream;
  } catch (const std::exception &) {
    LOG_DEBUG("%s not read from the archive (%d)", filePath, static_cast<int>(kArchiveOutputFailed));
    return nullptr;
  }
}

TConfigFile::TConfigFile(const char *name, const char *iniPath, ModuleHandle module)
    : fileName_(name != nullptr ? name : ""), iniPath_(iniPath != nullptr ? iniPath : ""), module_(module) {}

TConfigFile::~TConfigFile() = default;

std::istream *TConfigFile::Open(bool allowCamera) {
  if (stream_ && stream_->good()) return stream_.get();
  // A stream that was read to its end is of no further use: never hand it out again.
  stream_.reset();
  uint32_t source = CurrentCameraFileSource();
  if (!allowCamera || source < 2) OpenLocal();
  if ((!stream_ || stream_->bad()) && allowCamera && (source == 0 || source == 2)) {
    CameraFileOpener opener = cameraFileOpener.load();
    if (opener != nullptr) {
      std::string name = NameWithExtension(fileName_);
      std::unique_ptr<std::istream> fromCamera = opener(name.c_str());
      if (fromCamera) {
        stream_ = std::move(fromCamera);
        fromArchive_ = false;
      }
    }
  }
  if (stream_ && !stream_->bad()) return stream_.get();
  stream_.reset();
  return nullptr;
}

std::istream *TConfigFile::OpenLocal() {
  fromArchive_ = false;
  stream_.reset();
  TSystemSwitches switches;
  switches.iniPath = iniPath_.c_str();
  ReadSystemSwitches(switches);
  if (switches.TryDir != 0) {
    auto file =
        std::make_unique<std::ifstream>(platform::FindFileNoCase(fileName_), std::ios::in | std::ios::binary);
    if (file->good()) {
      stream_ = std::move(file);
      return stream_.get();
    }
  }
  stream_ = OpenEmbeddedArchiveFile("ConfigFiles", fileName_.c_str(), module_);
  fromArchive_ = true;
  return stream_.get();
}

void TConfigFile::Close() { stream_.reset(); }

}  // namespace qpcam
