/*
 * Keeps the description of a spool as an ini document in memory and writes it out as
 * acquisitionmetadata.ini. Setters check a value and store it as text, getters parse it back, and
 * both return 0 on success and 1 on failure. Nothing reaches the disk until SaveFile, which
 * serialises the whole document, so the values must be set before it is called.
 */
#include "datapath/spooled_files_metadata.h"

// The distribution builds SimpleIni over ICU.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "platform/paths.h"

struct TSpooledFilesMetadata::Document {
  CSimpleIniA ini{true, false, false};
};

namespace {

// Collects SimpleIni's output with the line ends the file format has on every platform.
class CrLfWriter : public CSimpleIniA::OutputWriter {
 public:
  explicit CrLfWriter(std::string &out) : out_(out) {}
  void Write(const char *text) override {
    for (const char *p = text; *p; ++p) {
      // "[Data]\n" leaves as "[Data]\r\n". SaveFile opens its file in binary mode, so the C
      // library does not translate the line ends again.
      if (*p == '\n') out_ += '\r';
      out_ += *p;
    }
  }

 private:
  std::string &out_;
};

}  // namespace

TSpooledFilesMetadata::TSpooledFilesMetadata() : mp_nivraIniParser(std::make_unique<Document>()) {
  mp_nivraIniParser->ini.SetUnicode(true);
  // With multiple keys off, a key has one value, and setting it again for a later series replaces
  // the old one.
  mp_nivraIniParser->ini.SetMultiKey(false);
  mp_nivraIniParser->ini.SetMultiLine(false);
  mp_nivraIniParser->ini.SetSpaces(true);
}

TSpooledFilesMetadata::~TSpooledFilesMetadata() {
  if (mp_nivraIniParser) mp_nivraIniParser->ini.Reset();
}

std::string TSpooledFilesMetadata::MetadataFilePath(const char *folder) {
  std::string path = folder ? folder : "";
  // "D:\spool" becomes "D:/spool/acquisitionmetadata.ini". A null or empty folder gives the bare
  // file name, with no slash that would point it at the root.
  for (char &c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "acquisitionmetadata.ini";
}

std::string TSpooledFilesMetadata::Serialize() const {
  std::string out;
  CSimpleIniA::TNamesDepend sections;
  mp_nivraIniParser->ini.GetAllSections(sections);
  // An empty result stands for both an empty document and a failed save; SaveFile treats either as
  // an error.
  if (sections.empty()) return out;
  CrLfWriter writer(out);
  // The second argument asks for a UTF-8 signature at the start. Output collected before a failure
  // is dropped, so a partial document is not returned.
  if (mp_nivraIniParser->ini.Save(writer, true) < 0) out.clear();
  return out;
}

int TSpooledFilesMetadata::SaveFile(const char *folder) {
  if (!folder) {
    LOG_DEBUG("TSpooledFilesMetadata::SaveFile - _psz_filePath cannot be NULL\n");
    return 1;
  }
  const std::string path = MetadataFilePath(folder);
  const std::string bytes = Serialize();
  // The file is opened only when there is something to write, because "wb" would otherwise
  // truncate an existing file.
  FILE *file = bytes.empty() ? nullptr : std::fopen(platform::ToDiskPath(path).c_str(), "wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may be written only at the close, so a failing fclose counts as a failed save
  // even after a full fwrite.
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) {
    LOG_DEBUG("TSpooledFilesMetadata::SaveFile - Failed to save file %s\n", path.c_str());
    return 1;
  }
  return 0;
}

int TSpooledFilesMetadata::writeIfGreaterThanZero(const char *section, const char *key, int64_t value) {
  // Zero is refused as well as negative values, and the document is left unchanged.
  if (value < 1) {
    LOG_DEBUG("TSpooledFilesMetadata::writeIfGreaterThanZero - _l_value(%" PRId64 ") cannot be less than 1\n", value);
    return 1;
  }
  return write(section, key, value);
}

int TSpooledFilesMetadata::write(const char *section, const char *key, int64_t value) {
  // The longest 64-bit value has 19 digits and a sign, so 32 characters always suffice.
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  // SimpleIni reports errors as negative codes; inserting and updating both give positive ones.
  // The final true replaces an existing value.
  if (mp_nivraIniParser->ini.SetValue(section, key, text, nullptr, true) < 0) {
    LOG_DEBUG("mp_nivraIniParser::WriteLong - Failed to write %" PRId64 "\n", value);
    return 1;
  }
  return 0;
}

int TSpooledFilesMetadata::write(const char *section, const char *key, bool value) {
  const char *text = value ? "true" : "false";
  if (mp_nivraIniParser->ini.SetValue(section, key, text, nullptr, true) < 0) {
    LOG_DEBUG("mp_nivraIniParser::WriteBoolean - Failed to write %s\n", text);
    return 1;
  }
  return 0;
}

int TSpooledFilesMetadata::writeString(const char *section, const char *key, const char *value) {
  if (mp_nivraIniParser->ini.SetValue(section, key, value, nullptr, true) < 0) {
    LOG_DEBUG("mp_nivraIniParser::WriteString - Failed to write %s\n", value);
    return 1;
  }
  return 0;
}

int TSpooledFilesMetadata::read(const char *section, const char *key, int64_t *value) {
  const char *text = mp_nivraIniParser->ini.GetValue(section, key, nullptr);
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older ERANGE would otherwise
  // reject a good number.
  errno = 0;
  const long long parsed = text ? std::strtoll(text, &end, 10) : 0;
  // The whole text must be a number: a missing key, an empty value, "12abc" and a number beyond 64
  // bits all fail, and the caller's value stays untouched.
  if (!text || end == text || *end != '\0' || errno == ERANGE) {
    LOG_DEBUG("mp_nivraIniParser::ReadLong(%s, %s) - Failed to read value\n", section, key);
    return 1;
  }
  if (value) *value = parsed;
  return 0;
}

// Unlike in the other getters, value must not be null. Text longer than maxChars is cut without an
// error.
int TSpooledFilesMetadata::readString(const char *section, const char *key, std::string *value, size_t maxChars) {
  const char *text = mp_nivraIniParser->ini.GetValue(section, key, nullptr);
  if (!text) {
    LOG_DEBUG("mp_nivraIniParser::ReadString(%s, %s) - Failed to read value\n", section, key);
    return 1;
  }
  *value = std::string(text).substr(0, maxChars);
  return 0;
}

int TSpooledFilesMetadata::SetFileSize(int64_t value) { return writeIfGreaterThanZero("MultiImage", "FileSize", value); }
int TSpooledFilesMetadata::GetFileSize(int64_t *value) { return read("MultiImage", "FileSize", value); }
int TSpooledFilesMetadata::SetFilesPerDir(int64_t value) {
  return writeIfGreaterThanZero("MultiImage", "FilesPerDir", value);
}
int TSpooledFilesMetadata::GetFilesPerDir(int64_t *value) { return read("MultiImage", "FilesPerDir", value); }
int TSpooledFilesMetadata::SetImageSizeBytes(int64_t value) {
  return writeIfGreaterThanZero("Data", "ImageSizeBytes", value);
}
int TSpooledFilesMetadata::GetImageSizeBytes(int64_t *value) { return read("Data", "ImageSizeBytes", value); }
int TSpooledFilesMetadata::SetImageCompression(bool value) { return write("Data", "ImageCompression", value); }

int TSpooledFilesMetadata::GetImageCompression(bool *value) {
  // The key is looked up first because GetBoolValue returns its default of false for a missing
  // key, which would look like a stored false.
  const char *text = mp_nivraIniParser->ini.GetValue("Data", "ImageCompression", nullptr);
  if (!text) {
    LOG_DEBUG("mp_nivraIniParser::ReadBoolean(%s, %s) - Failed to read value\n", "Data", "ImageCompression");
    return 1;
  }
  // Text that SimpleIni does not recognise as a boolean also reads as false, with a return of 0.
  if (value) *value = mp_nivraIniParser->ini.GetBoolValue("Data", "ImageCompression", false);
  return 0;
}

int TSpooledFilesMetadata::SetPixelEncoding(int value) {
  if (value == 1) return writeString("Data", "PixelEncoding", "Mono16");
  if (value == 2) return writeString("Data", "PixelEncoding", "Mono32");
  LOG_DEBUG("TSpooledFilesMetadata::SetPixelEncoding - Pixel Encoding invalid %d\n", value);
  return 1;
}

int TSpooledFilesMetadata::GetPixelEncoding(int *value) {
  std::string text;
  // Nine characters leave room to tell a longer name from a valid one: "Mono16Packed" is cut to
  // "Mono16Pac" and refused below.
  if (readString("Data", "PixelEncoding", &text, 9) != 0) return 1;
  const int encoding = text == "Mono16" ? 1 : text == "Mono32" ? 2 : 0;
  if (encoding == 0) {
    LOG_DEBUG("TSpooledFilesMetadata::GetPixelEncoding - Pixel Encoding invalid %s\n", text.c_str());
    return 1;
  }
  if (value) *value = encoding;
  return 0;
}

int TSpooledFilesMetadata::SetStorageLayout(int value) {
  if (value == 1) return writeString("Storage", "Layout", "FractionalMultiImageMultiDir");
  LOG_DEBUG("TSpooledFilesMetadata::SetStorageLayout - Storage layout invalid %d\n", value);
  return 1;
}

int TSpooledFilesMetadata::GetStorageLayout(int *value) {
  std::string text;
  // The one accepted name has 28 characters, so the limit of 49 does not cut it.
  if (readString("Storage", "Layout", &text, 49) != 0) return 1;
  if (text != "FractionalMultiImageMultiDir") {
    LOG_DEBUG("TSpooledFilesMetadata::GetStorageLayout - Storage layout invalid %s\n", text.c_str());
    return 1;
  }
  if (value) *value = 1;
  return 0;
}
