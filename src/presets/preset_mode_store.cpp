/*
 * Keeps camera modes as records of named texts, loaded from a preset XML document and an optional
 * user one, and applies a chosen mode to the camera. Initialize comes first: it identifies the
 * camera, whose type text selects the entries to load, then parses, validates and loads the
 * documents. Lookups and edits work on the records, while counts and name lists query the parsed
 * trees, so an edit shows there only once WriteToFile has rebuilt the user tree. EnableMode turns
 * a record's texts into the indices that the camera calls take.
 */
#include "presets/preset_mode_store.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace qpcam::presets {

namespace {

constexpr uint32_t kFeaturePresets = 0x100000;
constexpr uint32_t kFeaturePhotonCounting = 0x20000;
constexpr uint32_t kAcquisitionFrameTransfer = 0x10;
// Sizes the head model buffer and limits the path of the preset file, terminator included.
constexpr size_t kPathSize = 256;
// The user file's stamp has whole seconds, so a change made by another program after this wait
// gets a different stamp.
constexpr uint32_t kWriteSettleMs = 1000;

// The eight parameter elements in the order the DTD gives them.
constexpr const char *kParameterElements[] = {"mode_description", "output_amplifier", "electron_multiplying_gain",
                                              "readout_rate", "shift_speed", "vertical_clock_amplitude",
                                              "preamplifier_gain", "frame_transfer"};

// What a file name may not hold; '/' separates folders here as '\' does.
constexpr const char *kFileNameForbidden = "|?\"<>*";
// The comma separates names in the lists handed out, and the apostrophe would end the quoted
// literal of a query.
constexpr const char *kModeTextForbidden = ",&<>'\"";

bool Holds(const std::string &text, const char *set) { return text.find_first_of(set) != std::string::npos; }

// The text up to its terminator, read no further than 256 characters, so that a longer text is
// seen as too long and never cut to a shorter one.
std::string Bounded(const char *text) { return text ? std::string(text, strnlen(text, kMaxText + 1)) : std::string(); }

// A host's length and text agree when the length lies in 1..255 and the text, up to its
// terminator, is neither empty nor longer than 255 characters.
bool LengthAndTextValid(uint32_t length, const std::string &text) {
  return length >= 1 && length <= kMaxText && !text.empty() && text.size() <= kMaxText;
}

// A name enters a query only when it cannot end the quoted literal.
bool QuerySafe(const char *name) {
  return name && std::strchr(name, '\'') == nullptr && strnlen(name, kMaxText + 1) <= kMaxText;
}

// libxml2 reports problems on stderr unless told otherwise; the store answers with codes only.
void Silent(void *, const char *, ...) {}
void SilentStructured(void *, xmlErrorPtr) {}

class TQuietXml {
 public:
  // The members take the handlers in force before the body replaces them; the destructor depends
  // on that order to put the right ones back.
  TQuietXml()
      : generic_(xmlGenericError),
        context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, Silent);
    xmlSetStructuredErrorFunc(nullptr, SilentStructured);
  }
  // The host's own handlers (the settings are per thread) come back.
  ~TQuietXml() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(context_, generic_);
  }
  TQuietXml(const TQuietXml &) = delete;
  TQuietXml &operator=(const TQuietXml &) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void *context_;
  xmlStructuredErrorFunc structured_;
  void *structuredContext_;
};

// Reads a document without network access, entity substitution or external subset; a document
// whose DOCTYPE declares entities is refused (none of ours does).
xmlDoc *ReadUntrusted(const std::string &path, bool dropBlanks) {
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (dropBlanks) options |= XML_PARSE_NOBLANKS;
  xmlDoc *doc = xmlReadFile(platform::ToDiskPath(path).c_str(), nullptr, options);
  if (!doc) return nullptr;
  // Declarations are known only after parsing. General and parameter entities sit in separate
  // tables, either of which may be absent, hence a null test before each size.
  const xmlDtd *subset = doc->intSubset;
  const bool entities = subset && ((subset->entities && xmlHashSize(static_cast<xmlHashTablePtr>(subset->entities)) > 0) ||
                                   (subset->pentities && xmlHashSize(static_cast<xmlHashTablePtr>(subset->pentities)) > 0));
  if (entities) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// The store's own DTD, read from its file alone.
xmlDtd *ReadDtd(const std::string &path) {
  xmlParserInputBufferPtr input =
      xmlParserInputBufferCreateFilename(platform::ToDiskPath(path).c_str(), XML_CHAR_ENCODING_NONE);
  if (!input) return nullptr;
  return xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE);  // takes the buffer
}

// One XPath evaluation on one document; the node set (possibly empty) lives as long as this.
class TXPath {
 public:
  // An early return leaves null members, which size() reads as an empty set and the destructor
  // skips. A null document, as when no user file was loaded, therefore gives a query without
  // matches.
  TXPath(xmlDoc *doc, const std::string &expression) {
    if (!doc) return;
    context_ = xmlXPathNewContext(doc);
    if (!context_) return;
    result_ = xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.c_str()), context_);
  }
  ~TXPath() {
    if (result_) xmlXPathFreeObject(result_);
    if (context_) xmlXPathFreeContext(context_);
  }
  TXPath(const TXPath &) = delete;
  TXPath &operator=(const TXPath &) = delete;

  // Separates a context that could not be made from a document that is absent, which is no
  // failure. An expression that fails to evaluate is not reported here either; it counts as zero
  // nodes.
  bool contextFailed(const xmlDoc *doc) const { return doc && !context_; }
  int size() const { return result_ && result_->nodesetval ? result_->nodesetval->nodeNr : 0; }
  xmlNode *first() const { return size() > 0 ? result_->nodesetval->nodeTab[0] : nullptr; }
  xmlNode *at(int i) const { return i < size() ? result_->nodesetval->nodeTab[i] : nullptr; }

 private:
  xmlXPathContextPtr context_ = nullptr;
  xmlXPathObjectPtr result_ = nullptr;
};

// The `name` attribute of a node; false when it has none.
bool NameOf(xmlNode *node, std::string *name) {
  if (!node || !xmlHasProp(node, reinterpret_cast<const xmlChar *>("name"))) return false;
  // xmlGetProp hands over a copy, which has to be released with xmlFree once its text is taken.
  xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>("name"));
  if (!value) return false;
  *name = reinterpret_cast<const char *>(value);
  xmlFree(value);
  return true;
}

// The classic locale keeps digit grouping out: under a host's global locale 16000 could become
// 16,000, which FromText would read back as 16.
std::string ToText(int32_t value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}
// The stream's default precision keeps six significant digits, so 1.234567 is stored as 1.23457;
// the classic locale fixes the decimal point.
std::string ToText(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Leading white space skipped, reading stops at the first character that is no part of the number;
// a text that holds no number leaves the value as it was.
template <class T>
void FromText(const std::string &text, T *value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  // Read into a local first, because a failed extraction may write to its target. As an int32_t
  // the text "3.7" gives 3; "abc" leaves the caller's value alone.
  T read{};
  if (in >> read) *value = read;
}
// This overload is preferred to the template for strings, so a text with spaces is kept whole
// instead of ending at its first word.
void FromText(const std::string &text, std::string *value) { *value = text; }

bool IsEMAmplifierText(const std::string &text) { return platform::EqualsNoCase(text, "Electron Multiplying"); }

// A file's identity, to tell whether two names reach one file.
bool SameFile(const std::string &a, const std::string &b) {
  // stat follows symbolic links, so a link to the file counts as the file itself. Both names must
  // exist; otherwise the answer is false.
  struct stat sa {}, sb {};
  return stat(platform::ToDiskPath(a).c_str(), &sa) == 0 && stat(platform::ToDiskPath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Both separators alike, letters without case.
bool SameName(const std::string &a, const std::string &b) {
  // Works on names alone, so it also answers for a file that does not exist yet, where SameFile
  // cannot.
  return platform::EqualsNoCase(platform::ToDiskPath(a), platform::ToDiskPath(b));
}

// Writes the document to a temporary file beside the target and renames it over the target, so
// that a failed save leaves the old file whole. The text is made in memory first: the library's
// file writer does not report a short write.
bool SaveReplacing(xmlDoc *doc, const std::string &target) {
  xmlChar *text = nullptr;
  int size = 0;
  // The final 1 asks for indented output, which libxml2 gives properly only where no blank text
  // nodes were kept; WriteToFile therefore reads the old file with blanks dropped.
  xmlDocDumpFormatMemoryEnc(doc, &text, &size, "UTF-8", 1);
  if (!text || size <= 0) {
    if (text) xmlFree(text);
    return false;
  }
  const std::string disk = platform::ToDiskPath(target);
  // A short name in the target's folder, so that a long target name still gets its temporary file.
  const size_t slash = disk.find_last_of('/');
  std::string temporary = (slash == std::string::npos ? std::string() : disk.substr(0, slash + 1)) + ".qvpresets.XXXXXX";
  // mkstemp replaces the six X characters in place, so temporary then holds the real name for the
  // rename or unlink below. Staying in the target's folder keeps the rename within one file
  // system.
  const int fd = mkstemp(temporary.data());
  // mkstemp creates the file for its owner alone; the mode is widened so that other users can read
  // the saved file.
  bool ok = fd >= 0 && fchmod(fd, 0644) == 0;
  // write may take only part of the text, so the loop continues from done. A result of 0 counts as
  // failure, since repeating it could go on forever.
  for (int done = 0; ok && done < size;) {
    const ssize_t n = write(fd, text + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<int>(n);
  }
  xmlFree(text);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the target name does not come to point at content
  // still unwritten. fsync and close stand before the && so that they run even after an earlier
  // failure and the descriptor is released.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), disk.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

// With QPCAM_APPDATA set to /data/ the result is /data/NivraTarsk/. Without it, a module at
// /opt/q/lib/m.so gives /opt/q/lib/../share/NivraTarsk/. An empty variable counts as unset.
std::string PresetDataFolder() {
  std::string base;
  if (const char *appData = std::getenv("QPCAM_APPDATA"); appData != nullptr && *appData != '\0') {
    base = appData;
  } else {
    // The installed data folder: <prefix>/share beside <prefix>/lib.
    const std::string module = platform::ModulePath();
    const size_t slash = module.find_last_of('/');
    base = (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/../share";
  }
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  return base + "/NivraTarsk/";
}

TPresetModeStore &GetPresetStore() {
  // Never destroyed: an export may still run while the process exits.
  static TPresetModeStore *store = new TPresetModeStore();
  return *store;
}

TPresetModeStore::TPresetModeStore() {
  xmlInitParser();
  Reset();
}

TPresetModeStore::~TPresetModeStore() { Reset(); }

// Frees both trees and nulls their pointers, so it may be repeated. Initialize starts with it, so
// calling that again drops modes added or changed since the last write.
void TPresetModeStore::Reset() {
  for (auto &mode : presetModes_) mode.clear();
  for (auto &mode : userModes_) mode.clear();
  cameraType_.clear();
  presetPath_.clear();
  dtdPath_.clear();
  userFile_.clear();
  userStamp_.clear();
  for (xmlDoc *&doc : documents_) {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  userCount_ = presetCount_ = 0;
  capabilities_ = Capabilities{};
}

std::string TPresetModeStore::Query(const char *format, const char *mode, int position) const {
  // The camera type text takes the "@type" placeholder, the mode name the other one.
  bool typeTaken = std::strstr(format, "@type='%s'") == nullptr;
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += typeTaken ? (mode ? mode : "") : cameraType_;
      typeTaken = true;
      ++p;
    } else if (p[0] == '%' && p[1] == 'i') {
      out += std::to_string(position);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

namespace {
constexpr const char *kAllModes = "//supported_camera[@type='%s']//mode_name";
// XPath positions start at 1, so loops over these queries run from 1 to the count.
constexpr const char *kChild = "//supported_camera[@type='%s']/*[%i]";
constexpr const char *kModeParameters = "//supported_camera[@type='%s']//mode_name[@name='%s']/*";
constexpr const char *kModeParameter = "//supported_camera[@type='%s']//mode_name[@name='%s']/*[%i]";
constexpr const char *kAnyModeParameter = "//mode_name[@name='%s']/*[%i]";
constexpr const char *kCameraEntries = "//supported_camera[@type='%s']";
}  // namespace

// Builds the type text that is matched against the type attribute of supported_camera. cameraType_
// is assigned in the last step, so a camera that fails a test leaves it as it was.
uint32_t TPresetModeStore::IdentifyCamera() {
  capabilities_ = Capabilities{};
  capabilities_.Size = sizeof(Capabilities);
  if (const uint32_t status = GetCapabilities(&capabilities_); status != RC_SUCCESS) return status;
  if (!(capabilities_.Features & kFeaturePresets)) return RC_PRESET_FEATURE_UNSUPPORTED;
  const char *family = capabilities_.CameraType == 1 ? "Tuma" : capabilities_.CameraType == 21 ? "TumaZelto" : nullptr;
  if (!family) return RC_PRESET_CAMERA_UNSUPPORTED;
  char model[kPathSize] = {};
  if (GetHeadModel(model) != RC_SUCCESS) return RC_PRESET_CAMERA_UNSUPPORTED;
  std::string type = std::string(family) + std::string(model, strnlen(model, sizeof model - 1));
  // The search starts behind the family, and the text is cut at the first underscore: family Tuma
  // with model X10_B gives TumaX10.
  if (const size_t underscore = type.find('_', std::strlen(family)); underscore != std::string::npos) type.resize(underscore);
  // The type text is placed between apostrophes in every query.
  if (type.find('\'') != std::string::npos || type.size() > kMaxText) return RC_PRESET_CAMERA_UNSUPPORTED;
  cameraType_ = type;
  return RC_SUCCESS;
}

// The user file is optional: a null fileName loads the presets alone, and a name whose file does
// not exist yet is remembered for a later WriteToFile. An unsupported camera clears the store
// again, while a refused file name returns before either document is loaded.
uint32_t TPresetModeStore::Initialize(const char *fileName, uint32_t length) {
  Reset();
  if (const uint32_t status = IdentifyCamera(); status != RC_SUCCESS) {
    Reset();
    return status;
  }
  const bool userGiven = fileName != nullptr;
  if (userGiven) {
    // The name up to its terminator and no further than the length given.
    const std::string name(fileName, strnlen(fileName, std::min<uint32_t>(length, kMaxText + 1)));
    // The text was already limited to the given length: "modes.xml" with length 5 is taken as
    // "modes". These tests reject a length of 0 or above 255 and a text that starts with its
    // terminator.
    if (length < 1 || length > kMaxText || name.empty()) return RC_PRESET_LENGTH_ERROR;
    if (Holds(name, kFileNameForbidden)) return RC_PRESET_BAD_CHARACTER;
    userFile_ = name;
  }
  const uint32_t p = LoadDocument(kPresetDocument, nullptr);
  uint32_t u = RC_SUCCESS;
  if (userGiven) {
    struct stat st {};
    // Only ENOENT passes as success. The stamp then stays empty, so if another program creates the
    // file before WriteToFile runs, the comparison fails and that file is not overwritten.
    if (stat(platform::ToDiskPath(userFile_).c_str(), &st) == 0) {
      u = LoadDocument(kUserDocument, userFile_.c_str());
      ReadUserFileTime(userStamp_);
    } else if (errno != ENOENT) {
      u = RC_PRESET_FILE_ERROR;
    }
  }
  if (p == RC_SUCCESS && u == RC_SUCCESS) return RC_SUCCESS;
  if (p == RC_SUCCESS) return RC_PRESET_FILE_FAILED;
  if (u == RC_SUCCESS) return RC_PRESET_USER_FILE_FAILED;
  return RC_PRESET_BOTH_FAILED;
}

uint32_t TPresetModeStore::BuildPaths() {
  presetPath_.clear();
  dtdPath_.clear();
  // The preset file's name has 15 characters, so a folder of up to 240 fits with the terminator.
  // The DTD's name is shorter and is covered by the same test.
  const std::string folder = PresetDataFolder();
  // A path that does not fit is refused, never cut to another file's name.
  if (folder.size() + std::strlen("presetmodes.xml") >= kPathSize) return RC_PRESET_PARSE_ERROR;
  presetPath_ = folder + "presetmodes.xml";
  dtdPath_ = folder + "quorvista.dtd";
  return RC_SUCCESS;
}

// Replaces one document and fills its records in a fixed order: parse, validate against the DTD,
// count, load. The old tree is freed even when the paths cannot be built, so after a failure no
// query reads stale content.
uint32_t TPresetModeStore::LoadDocument(uint32_t document, const char *fileName) {
  if (document > kUserDocument) return RC_P1_INVALID;
  TQuietXml quiet;
  const uint32_t paths = BuildPaths();
  if (documents_[document]) xmlFreeDoc(documents_[document]);
  documents_[document] = nullptr;
  if (paths != RC_SUCCESS) return paths;
  const std::string file = document == kPresetDocument ? presetPath_ : Bounded(fileName);
  xmlDoc *doc = ReadUntrusted(file, false);
  if (!doc) return RC_PRESET_PARSE_ERROR;
  // The store owns the tree from here on, so the error returns below do not free it; the next load
  // or Reset does.
  documents_[document] = doc;

  xmlDtd *dtd = ReadDtd(dtdPath_);
  if (!dtd) return RC_PRESET_DTD_ERROR;
  // A validation context carries its own message handlers, which are silenced separately from
  // those that TQuietXml replaces.
  xmlValidCtxt validation{};
  validation.error = Silent;
  validation.warning = Silent;
  const int valid = xmlValidateDtd(&validation, doc, dtd);
  xmlFreeDtd(dtd);
  if (valid != 1) return RC_PRESET_INVALID;

  uint32_t count = 0;
  const uint32_t status = CountModes(document, &count);
  if (status != RC_SUCCESS) return status;
  // The exact reason for a failed load is folded into one code. A document with no modes for this
  // camera is a success with a count of 0.
  if (count > 0 && LoadModes(document, count) != RC_SUCCESS) return RC_PRESET_READ_ERROR;
  return status;
}

// An absent document gives RC_SUCCESS with a count of 0. On an error return *count is left
// untouched, so callers start it at 0 or test the status first.
uint32_t TPresetModeStore::CountNodes(uint32_t document, const std::string &expression, uint32_t *count) {
  if (expression.empty() || !count) return RC_PRESET_XML_ERROR;
  if (document > kUserDocument) return RC_P3_INVALID;
  TXPath result(documents_[document], expression);
  if (result.contextFailed(documents_[document])) return RC_PRESET_XML_ERROR;
  *count = static_cast<uint32_t>(result.size());
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::CountModes(uint32_t document, uint32_t *count) {
  const uint32_t status = CountNodes(document, Query(kAllModes), count);
  if (status != RC_SUCCESS) return status;
  uint32_t &records = document == kPresetDocument ? presetCount_ : userCount_;
  // Too many modes sets the record count to 0 instead of loading the first kMaxModes, so Find then
  // sees none of that document's modes.
  if (*count > kMaxModes) {
    records = 0;
    return RC_PRESET_TOO_MANY_MODES;
  }
  records = *count;
  return RC_SUCCESS;
}

// Child k of the camera's entry goes to slot k - 1. Loading stops at the first mode that fails,
// leaving the records filled so far.
uint32_t TPresetModeStore::LoadModes(uint32_t document, uint32_t count) {
  TPresetMode *records = document == kPresetDocument ? presetModes_ : userModes_;
  for (uint32_t k = 1; k <= count && k <= kMaxModes; ++k) {
    TXPath result(documents_[document], Query(kChild, nullptr, static_cast<int>(k)));
    std::string name;
    if (!result.first()) return RC_PRESET_XML_ERROR;
    if (!NameOf(result.first(), &name)) return RC_PRESET_XML_ERROR;
    if (name.size() > kMaxText) return RC_PRESET_LENGTH_ERROR;
    // emplace does not overwrite, so the slot is expected to be empty, as Reset leaves it.
    records[k - 1].emplace("mode_name", name);
    if (const uint32_t status = LoadModeParameters(document, name.c_str(), k - 1); status != RC_SUCCESS) return status;
  }
  return RC_SUCCESS;
}

// Stores each child element of the mode under its element name, the name that the getters and
// setters take as parameter. A mode without such elements is an error.
uint32_t TPresetModeStore::LoadModeParameters(uint32_t document, const char *modeName, uint32_t index) {
  if (!modeName) return RC_PRESET_XML_ERROR;
  if (document > kUserDocument) return RC_P3_INVALID;
  // The name comes from the document, where an apostrophe is possible, so it is tested before it
  // enters a query.
  if (index >= kMaxModes || !QuerySafe(modeName)) return RC_PRESET_XML_ERROR;
  TPresetMode &record = (document == kPresetDocument ? presetModes_ : userModes_)[index];
  uint32_t c = 0;
  if (CountNodes(document, Query(kModeParameters, modeName), &c) != RC_SUCCESS || c == 0) return RC_PRESET_XML_ERROR;
  // A bad element does not end the loop: the remaining ones are still stored, and the last failure
  // seen is returned.
  uint32_t status = RC_SUCCESS;
  for (uint32_t j = 1; j <= c; ++j) {
    TXPath result(documents_[document], Query(kModeParameter, modeName, static_cast<int>(j)));
    xmlNode *node = result.first();
    if (!node) {
      status = RC_PRESET_XML_ERROR;
      continue;
    }
    // An empty element is an empty text, so that every mode the store writes reads back.
    std::string text;
    if (node->children) {
      xmlChar *content = xmlNodeGetContent(node->children);
      if (content) text = reinterpret_cast<const char *>(content);
      xmlFree(content);
    }
    if (text.size() > kMaxText) {
      status = RC_PRESET_LENGTH_ERROR;
      continue;
    }
    // When an element occurs twice the first text stays, since emplace ignores the second.
    record.emplace(reinterpret_cast<const char *>(node->name), text);
  }
  return status;
}

// Writes the names as one text with a comma after each, the last included: modes A and B give
// "A,B,". The caller's buffer must hold kModeListBytes. With no modes nothing is written, so the
// caller sets the list empty beforehand.
uint32_t TPresetModeStore::GetModeNames(uint32_t document, char *list) {
  if (document > kUserDocument) return RC_P2_INVALID;
  uint32_t c = 0;
  if (const uint32_t status = CountNodes(document, Query(kAllModes), &c); status != RC_SUCCESS) return status;
  if (c == 0) return RC_SUCCESS;
  if (c > kMaxModes) return RC_PRESET_TOO_MANY_MODES;
  std::string out;
  uint32_t status = RC_SUCCESS;
  for (uint32_t j = 1; j <= c; ++j) {
    TXPath result(documents_[document], Query(kChild, nullptr, static_cast<int>(j)));
    std::string name;
    if (!NameOf(result.first(), &name)) {
      status = RC_PRESET_XML_ERROR;
      continue;
    }
    out += name;
    out += ',';
  }
  // The size is tested before the copy, counting the terminator; a list that does not fit leaves
  // the caller's buffer untouched.
  if (out.size() + 1 > kModeListBytes) return RC_PRESET_LENGTH_ERROR;
  std::memcpy(list, out.c_str(), out.size() + 1);
  return status;
}

// Gives the element names in the same comma-ended form, for a buffer of kParameterListBytes. A
// null or unusable name, or one the document does not hold, answers RC_PRESET_NOT_USER_MODE, on
// which ParameterListOf tries the user document.
uint32_t TPresetModeStore::GetModeParameterNames(const char *modeName, char *list, uint32_t document) {
  if (document > kUserDocument) return RC_P3_INVALID;
  uint32_t c = 0;
  if (!QuerySafe(modeName) || CountNodes(document, Query(kModeParameters, modeName), &c) != RC_SUCCESS || c == 0)
    return RC_PRESET_NOT_USER_MODE;
  std::string out;
  uint32_t status = RC_SUCCESS;
  for (uint32_t j = 1; j <= c; ++j) {
    TXPath result(documents_[document], Query(kAnyModeParameter, modeName, static_cast<int>(j)));
    if (!result.first()) {
      status = RC_PRESET_XML_ERROR;
      continue;
    }
    out += reinterpret_cast<const char *>(result.first()->name);
    out += ',';
    if (out.size() + 1 > kParameterListBytes) return RC_PRESET_LENGTH_ERROR;
  }
  std::memcpy(list, out.c_str(), out.size() + 1);
  return status;
}

// Formats the modification time as local time with whole seconds. ENOTDIR counts as missing as
// well, since a path through something that is no folder cannot hold the file. stamp changes on
// success alone.
uint32_t TPresetModeStore::ReadUserFileTime(std::string &stamp) {
  struct stat st {};
  if (stat(platform::ToDiskPath(userFile_).c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? RC_PRESET_FILE_MISSING : RC_PRESET_FILE_ERROR;
  std::tm local{};
  const time_t modified = st.st_mtime;
  if (!localtime_r(&modified, &local)) return RC_PRESET_FILE_ERROR;
  char text[32] = {};
  std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  stamp = text;
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::CheckUserFileUnchanged() {
  std::string now;
  if (const uint32_t status = ReadUserFileTime(now); status != RC_SUCCESS) return status;
  // Two changes within one second give equal stamps; WriteToFile waits after saving for that
  // reason.
  return platform::EqualsNoCase(now, userStamp_) ? RC_SUCCESS : RC_PRESET_FILE_CHANGED;
}

// Preset modes are searched first, so a preset hides a user mode of the same name. Setters pass
// userOnly, which keeps preset records unchanged. The pointer leads into the record arrays and is
// stale once DeleteMode has shifted them.
TPresetMode *TPresetModeStore::Find(const char *mode, bool userOnly) {
  if (!mode) return nullptr;
  // Up to 256 characters are compared, so an overlong name differs from the stored ones, which
  // have at most 255, instead of matching by its beginning.
  const std::string_view name(mode, strnlen(mode, kMaxText + 1));
  auto search = [&](TPresetMode *records, uint32_t count) -> TPresetMode * {
    for (uint32_t i = 0; i < count && i < kMaxModes; ++i) {
      if (records[i].empty()) continue;
      auto entry = records[i].find("mode_name");
      if (entry != records[i].end() && platform::EqualsNoCase(entry->second, name)) return &records[i];
    }
    return nullptr;
  };
  if (!userOnly) {
    if (TPresetMode *found = search(presetModes_, presetCount_)) return found;
  }
  return search(userModes_, userCount_);
}

// A known mode that lacks the parameter still answers RC_SUCCESS and leaves *value alone, so
// callers set a default before the call. A null parameter just asks whether the mode exists.
template <class T>
uint32_t TPresetModeStore::Read(const char *mode, const char *parameter, T *value) {
  TPresetMode *record = Find(mode, false);
  if (!record) return RC_PRESET_MODE_NOT_FOUND;
  if (!parameter) return RC_SUCCESS;
  auto entry = record->find(parameter);
  if (entry != record->end()) FromText(entry->second, value);
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::GetInt(const char *mode, const char *parameter, int32_t *value) { return Read(mode, parameter, value); }
uint32_t TPresetModeStore::GetFloat(const char *mode, const char *parameter, float *value) { return Read(mode, parameter, value); }
uint32_t TPresetModeStore::GetString(const char *mode, const char *parameter, std::string *value) {
  return Read(mode, parameter, value);
}
uint32_t TPresetModeStore::GetUnsigned(const char *mode, uint32_t *value) {
  return Read(mode, "electron_multiplying_gain", value);
}

uint32_t TPresetModeStore::SetInt(const char *mode, const char *parameter, int32_t value) {
  return SetString(mode, parameter, ToText(value));
}
uint32_t TPresetModeStore::SetFloat(const char *mode, const char *parameter, float value) {
  return SetString(mode, parameter, ToText(value));
}
// Changes the record alone; the file follows with WriteToFile. The value is cut to 255 characters,
// the limit that LoadModeParameters sets when the file is read back. A parameter the record lacks
// is added.
uint32_t TPresetModeStore::SetString(const char *mode, const char *parameter, const std::string &value) {
  TPresetMode *record = Find(mode, true);
  if (!record) return RC_PRESET_MODE_NOT_FOUND;
  if (!parameter) return RC_PRESET_XML_ERROR;
  (*record)[parameter] = value.substr(0, kMaxText);
  return RC_SUCCESS;
}

// Appends a record holding just name and description; other parameters come through the setters,
// and WriteToFile saves those never set as empty elements.
uint32_t TPresetModeStore::AddMode(const char *name, uint32_t nameLength, const char *description,
                                   uint32_t descriptionLength) {
  const std::string n = Bounded(name), d = Bounded(description);
  if (!LengthAndTextValid(nameLength, n) || !LengthAndTextValid(descriptionLength, d)) return RC_PRESET_LENGTH_ERROR;
  if (platform::EqualsNoCase(n, d)) return RC_PRESET_SAME_NAME;
  if (Holds(n, kModeTextForbidden) || Holds(d, kModeTextForbidden)) return RC_PRESET_BAD_CHARACTER;
  if (userCount_ >= kMaxModes) return RC_PRESET_TOO_MANY_MODES;
  std::string existing;
  // Any answer but RC_PRESET_MODE_NOT_FOUND means the name is taken, by a preset mode as well as
  // by a user one and whatever its case.
  if (GetString(n.c_str(), "mode_description", &existing) != RC_PRESET_MODE_NOT_FOUND) return RC_PRESET_MODE_EXISTS;
  userModes_[userCount_] = TPresetMode{{"mode_name", n}, {"mode_description", d}};
  ++userCount_;
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::DeleteMode(const char *name, uint32_t length) {
  const std::string n = Bounded(name);
  if (!LengthAndTextValid(length, n)) return RC_PRESET_LENGTH_ERROR;
  if (userCount_ == 0) return RC_PRESET_MODE_NOT_FOUND;
  TPresetMode *record = Find(n.c_str(), true);
  if (!record) return RC_PRESET_MODE_NOT_FOUND;
  // Closes the gap so that used slots stay contiguous from 0, which Find and AddMode rely on.
  // Deleting the first of three moves 2 to 1 and 3 to 2; the last slot is then cleared and the
  // count becomes 2.
  for (TPresetMode *next = record + 1; next < userModes_ + userCount_; ++record, ++next) *record = std::move(*next);
  userModes_[userCount_ - 1].clear();
  --userCount_;
  return RC_SUCCESS;
}

// Saves the user modes under this camera's type. When the name is the user file already in use and
// it has not changed since it was read, entries of other cameras in it are kept; with another
// name, or a file since removed, a new document is built.
uint32_t TPresetModeStore::WriteToFile(const char *fileName, uint32_t length) {
  if (!fileName) return RC_P1_INVALID;
  const std::string name = Bounded(fileName);
  if (!LengthAndTextValid(length, name)) return RC_PRESET_LENGTH_ERROR;
  // Refreshes presetPath_, which the next test needs. The name comparison catches other spellings,
  // the file comparison links and different paths to the preset file.
  if (BuildPaths() != RC_SUCCESS) return RC_PRESET_PARSE_ERROR;
  if (SameName(name, presetPath_) || SameFile(name, presetPath_)) return RC_PRESET_NAME_IS_PRESET_FILE;
  if (Holds(name, kFileNameForbidden)) return RC_PRESET_BAD_CHARACTER;

  TQuietXml quiet;
  const bool sameFile = SameName(name, userFile_);
  bool merge = false;
  if (sameFile) {
    // A changed or unreadable file ends the call before anything is written. A missing one goes on
    // with a new document.
    const uint32_t status = CheckUserFileUnchanged();
    if (status == RC_SUCCESS) merge = true;
    else if (status != RC_PRESET_FILE_MISSING) return status;
  }
  xmlDoc *doc = nullptr;
  xmlNode *root = nullptr;
  if (merge) {
    doc = ReadUntrusted(userFile_, true);
    root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (doc && !root) {
      xmlFreeDoc(doc);
      doc = nullptr;
    }
    if (doc) {
      TXPath entries(doc, Query(kCameraEntries));
      for (int i = 0; i < entries.size(); ++i) {
        xmlNode *node = entries.at(i);
        xmlUnlinkNode(node);
        xmlFreeNode(node);
      }
    }
  }
  if (!doc) {
    // From here on the new name is the user file, so the save, the stamp and later writes refer to
    // it, even if the save then fails.
    userFile_ = name;
    doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    root = doc ? xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("quorvista")) : nullptr;
    if (!doc || !root) {
      if (doc) xmlFreeDoc(doc);
      return sameFile ? RC_PRESET_FILE_MISSING : RC_PRESET_OTHER_FILE;
    }
    xmlDocSetRootElement(doc, root);
    xmlCreateIntSubset(doc, reinterpret_cast<const xmlChar *>("quorvista"), nullptr,
                       reinterpret_cast<const xmlChar *>("quorvista.dtd"));
  }
  // The type attribute has to equal cameraType_ exactly, since the queries that read the modes
  // back compare it as is.
  xmlNode *camera = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("supported_camera"));
  xmlNewProp(camera, reinterpret_cast<const xmlChar *>("type"), reinterpret_cast<const xmlChar *>(cameraType_.c_str()));
  xmlAddChild(root, camera);
  for (uint32_t i = 0; i < userCount_ && i < kMaxModes; ++i) {
    TPresetMode &record = userModes_[i];
    // An empty record has no name to write, and the indexing below would create one.
    if (record.empty()) continue;
    xmlNode *mode = xmlNewChild(camera, nullptr, reinterpret_cast<const xmlChar *>("mode_name"), nullptr);
    xmlNewProp(mode, reinterpret_cast<const xmlChar *>("name"), reinterpret_cast<const xmlChar *>(record["mode_name"].c_str()));
    for (const char *element : kParameterElements) {
      // A text child even when empty: the writer escapes it as character data.
      xmlNewTextChild(mode, nullptr, reinterpret_cast<const xmlChar *>(element),
                      reinterpret_cast<const xmlChar *>(record[element].c_str()));
    }
  }
  if (!SaveReplacing(doc, userFile_)) {
    xmlFreeDoc(doc);
    return RC_FILE_SAVE_ERROR;
  }
  // Cleared first, so that a failed read leaves an empty stamp; the next write to this file then
  // reports a change instead of merging on an old stamp.
  userStamp_.clear();
  ReadUserFileTime(userStamp_);
  platform::Clock().SleepMilliseconds(kWriteSettleMs);
  if (documents_[kUserDocument]) xmlFreeDoc(documents_[kUserDocument]);
  // The deep copy becomes the user document, so counts and lists now show what was saved. The
  // records already hold this content and are not reloaded.
  documents_[kUserDocument] = xmlCopyDoc(doc, 1);
  xmlFreeDoc(doc);
  return RC_SUCCESS;
}

// Counts in the parsed tree, not in the records, so modes added or deleted since the last write
// are not reflected.
uint32_t TPresetModeStore::ModeCountOf(uint32_t document, uint32_t *count) {
  const uint32_t status = CountNodes(document, Query(kAllModes), count);
  // The records in use stay as they are: modes added since the last write must not be lost.
  if (status == RC_SUCCESS && *count > kMaxModes) return RC_PRESET_TOO_MANY_MODES;
  return status;
}

// The user document is asked first, and the preset one when that finds nothing. An unknown or
// unusable name ends as a count of 0 with RC_SUCCESS.
uint32_t TPresetModeStore::ParameterCountOf(const char *mode, uint32_t *count) {
  uint32_t c = 0;
  if (QuerySafe(mode) && CountNodes(kUserDocument, Query(kModeParameters, mode), &c) == RC_SUCCESS && c > 0) {
    *count = c;
    return RC_SUCCESS;
  }
  c = 0;
  const uint32_t status = QuerySafe(mode) ? CountNodes(kPresetDocument, Query(kModeParameters, mode), &c) : RC_SUCCESS;
  *count = c;
  return status;
}

uint32_t TPresetModeStore::ParameterListOf(const char *mode, char *list) {
  const uint32_t status = GetModeParameterNames(mode, list, kPresetDocument);
  if (status != RC_PRESET_NOT_USER_MODE) return status;
  return GetModeParameterNames(mode, list, kUserDocument);
}

// asInteger, when given, is the same number as an integer. It is stored from there because a float
// cannot hold every int32_t: 16777217 would turn into 16777216.
uint32_t TPresetModeStore::SetNumber(const char *mode, const char *parameter, float value, const int32_t *asInteger) {
  float checked = value;
  const uint32_t status = CheckNumberValue(parameter, &checked);
  if (status == RC_SUCCESS) return asInteger ? SetInt(mode, parameter, *asInteger) : SetFloat(mode, parameter, value);
  // Here the checker's own result is stored, as it received checked by address, while on success
  // the caller's number is.
  if (status == RC_PRESET_PARAMETER_NOT_FOUND) return SetFloat(mode, parameter, checked);
  // The parameter name is the checker's first argument but the second one of this call, so the
  // code is shifted to match; SetText does the same.
  if (status == RC_P1_INVALID) return RC_P2_INVALID;
  return status;
}

// At most 255 characters are taken: "Normal" with length 4 is checked and stored as "Norm". The
// checker may change the buffer, and its result is what gets stored.
uint32_t TPresetModeStore::SetText(const char *mode, const char *parameter, const char *text, uint32_t length) {
  // The first `length` characters, stopping at the text's terminator.
  std::string buffer(text, strnlen(text, std::min<uint32_t>(length, kMaxText)));
  const uint32_t status = CheckStringValue(parameter, &buffer);
  if (status == RC_SUCCESS || status == RC_PRESET_PARAMETER_NOT_FOUND) return SetString(mode, parameter, buffer);
  if (status == RC_P1_INVALID) return RC_P2_INVALID;
  return status;
}

// The caller receives what CheckNumberValue leaves in checked, whatever status it answers. For a
// mode that exists but lacks the parameter, the number checked is 0. An unknown mode leaves *value
// untouched.
uint32_t TPresetModeStore::GetIntChecked(const char *mode, const char *parameter, int32_t *value) {
  int32_t read = 0;
  if (const uint32_t status = GetInt(mode, parameter, &read); status != RC_SUCCESS) return status;
  float checked = static_cast<float>(read);
  CheckNumberValue(parameter, &checked);
  *value = TruncateToInt32(checked);
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::GetFloatChecked(const char *mode, const char *parameter, float *value) {
  float read = 0.0f;
  if (const uint32_t status = GetFloat(mode, parameter, &read); status != RC_SUCCESS) return status;
  CheckNumberValue(parameter, &read);
  *value = read;
  return RC_SUCCESS;
}

// Unlike the numeric getters, a failed check ends the call and leaves the caller's buffer
// untouched. The length counts the terminator and must be at least 1: "Normal" with length 5
// becomes "Norm".
uint32_t TPresetModeStore::GetTextChecked(const char *mode, const char *parameter, char *text, uint32_t length) {
  std::string read;
  if (const uint32_t status = GetString(mode, parameter, &read); status != RC_SUCCESS) return status;
  if (const uint32_t status = CheckStringValue(parameter, &read); status != RC_SUCCESS) return status;
  // At most length - 1 characters and always the terminator.
  const size_t n = std::min<size_t>(read.size(), length - 1);
  std::memcpy(text, read.data(), n);
  text[n] = '\0';
  return RC_SUCCESS;
}

uint32_t TPresetModeStore::IsModeAvailable(const char *mode) {
  std::string amplifier;
  const uint32_t read = GetString(mode, "output_amplifier", &amplifier);
  // Tested before the result of the read is used, so a camera without the feature gets that answer
  // even for an unknown mode.
  if (!(capabilities_.Features & kFeaturePresets)) return RC_PRESET_FEATURE_UNSUPPORTED;
  if (read == RC_PRESET_MODE_NOT_FOUND) return read;
  const int32_t index = IsEMAmplifierText(amplifier) ? 0 : 1;
  int32_t amplifiers = 0;
  if (const uint32_t status = GetNumberAmp(&amplifiers); status != RC_SUCCESS) return status;
  // Amplifier indices start at 0: with one amplifier index 0 passes and index 1 does not.
  if (index >= amplifiers) return RC_PRESET_NEEDS_EM;
  if (capabilities_.Features & kFeaturePhotonCounting) return read;
  std::string description;
  const uint32_t described = GetString(mode, "mode_description", &description);
  // This search is case-sensitive, unlike the comparison of the amplifier text.
  if (description.find("photon counting") != std::string::npos) return RC_PRESET_NEEDS_EM;
  return described;
}

// Applies the record setting by setting, the amplifier first because its index also selects the
// list of readout rates. The setters' own answers are not passed on; the returned status is that
// of reading frame_transfer.
uint32_t TPresetModeStore::EnableMode(const char *mode) {
  std::string amplifier;
  const uint32_t read = GetString(mode, "output_amplifier", &amplifier);
  if (!(capabilities_.Features & kFeaturePresets)) return RC_PRESET_FEATURE_UNSUPPORTED;
  if (read == RC_PRESET_MODE_NOT_FOUND) return read;

  const int32_t a = IsEMAmplifierText(amplifier) ? 0 : 1;
  SetOutputAmplifier(a);

  uint32_t gain = 0;
  // The setter takes a signed number, so a gain above 2147483647 is passed as 2147483647 instead
  // of turning negative.
  if (GetUnsigned(mode, &gain) == RC_SUCCESS)
    SetEMCCDGain(gain > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                   : static_cast<int32_t>(gain));

  float rate = 0.0f;
  if (GetFloat(mode, "readout_rate", &rate) == RC_SUCCESS) {
    // SetHSSpeed takes a position in amplifier a's list of the channel in use, which no export
    // reports: the nearest of amplifier a's rates on any channel is sought, and its channel
    // selected before its position.
    TNearest nearest(rate);
    int32_t channels = 0, channel = -1;
    if (GetNumberADChannels(&channels) != RC_SUCCESS) channels = 0;
    for (int32_t ch = 0; ch < channels && !nearest.found; ++ch) {
      int32_t speeds = 0;
      // A channel whose speeds cannot be counted is skipped; a failing single speed ends that
      // channel's list.
      if (GetNumberHSSpeeds(ch, a, &speeds) != RC_SUCCESS) continue;
      for (int32_t i = 0; i < speeds; ++i) {
        float c = 0.0f;
        if (GetHSSpeed(ch, a, i, &c) != RC_SUCCESS) break;
        const float distance = nearest.below;  // shrinks whenever a candidate is taken
        const bool equal = nearest.Offer(c, i);
        // The channel is recorded along with each taken candidate, so it belongs to the position
        // in nearest.taken; a position from one channel's list would mean another rate on a
        // different channel.
        if (equal || nearest.below != distance) channel = ch;
        if (equal) break;
      }
    }
    if (channel >= 0) SetADChannel(channel);
    SetHSSpeed(a, nearest.taken);
  }

  float shift = 0.0f;
  // The read also succeeds when the record lacks shift_speed; the value sought is then the initial
  // 0. The same holds for preamplifier_gain below.
  if (GetFloat(mode, "shift_speed", &shift) == RC_SUCCESS) {
    int32_t index = -1;
    NearestShiftSpeed(&shift, &index);
    SetVSSpeed(index);
  }

  std::string amplitude;
  if (GetString(mode, "vertical_clock_amplitude", &amplitude) == RC_SUCCESS) {
    const int32_t v =
        platform::EqualsNoCase(amplitude, "Normal") ? 0 : static_cast<int32_t>(std::strtol(amplitude.c_str(), nullptr, 10));
    int32_t levels = 0;
    // Levels count from 0, so with four levels 0 to 3 are accepted and others leave the amplitude
    // as it is. A text that does not begin with a number reads as 0; "+2" reads as 2.
    if (GetNumberVSAmplitudes(&levels) == RC_SUCCESS && v >= 0 && v < levels) SetVSAmplitude(v > 4 ? 0 : v);
  }

  float preAmp = 0.0f;
  if (GetFloat(mode, "preamplifier_gain", &preAmp) == RC_SUCCESS) {
    int32_t index = -1;
    NearestPreAmpGain(&preAmp, &index);
    SetPreAmpGain(index);
  }

  std::string frameTransfer;
  const uint32_t ft = GetString(mode, "frame_transfer", &frameTransfer);
  if (ft != RC_SUCCESS) return ft;
  // Fetched again instead of using capabilities_, so the decision rests on what the camera reports
  // after the settings above.
  Capabilities caps;
  FetchCapabilities(&caps);
  // Frame transfer is switched on only if the camera offers it and the text is not OFF in any
  // case; an empty or absent text therefore counts as on.
  SetFrameTransferMode(!(caps.AcquisitionModes & kAcquisitionFrameTransfer) || platform::EqualsNoCase(frameTransfer, "OFF") ? 0 : 1);
  return ft;
}

}  // namespace qpcam::presets
