// The controller's chain over a head's additional-data memory and the pattern files kept in it.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/additional_data_chain.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/config_file.h"
#include "core/log.h"
#include "core/nivra_exception.h"
#include "platform/paths.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

// The memory's EEPROMs on the head's bus: devices "R", "S", "V" and "W", 64 KiB each.
constexpr uint32_t kStoreEepromSize = 65536;
constexpr uint8_t kStoreEeproms[] = {'R', 'S', 'V', 'W'};
constexpr uint32_t kFormattedVersion = 0x00010001;  // 1.1
constexpr const char *kExportPrefix = "OCP_";
constexpr uint32_t kNameRoom = IAdditionalDataPatternFile::kNameBytes;

// Other products still get a chain, but with an empty device list.
bool HasStoreEeproms(uint32_t productId) { return productId == 17 || productId == 18 || productId == 21; }

// The name and extension of a path, when they fit a stored name (under 32 characters).
bool StoredName(const char *path, std::string &name) {
  if (!path) return false;
  const platform::PathParts parts = platform::SplitPath(path);
  name = parts.fname + parts.ext;
  return !name.empty() && name.size() < kNameRoom;
}

// The length comes from the string, so zero bytes inside a file survive, and a name is passed on
// without a terminator.
TByteBuffer Bytes(const std::string &text) { return TByteBuffer(text.data(), static_cast<uint32_t>(text.size())); }

// A stored name block measured within its 32 bytes: false without a terminator there.
bool MeasuredName(const TByteBuffer &block, std::string &name) {
  // A block shorter than 32 bytes lowers the limit to its own size, so five characters filling a
  // five-byte block are refused as well.
  const size_t room = std::min<size_t>(block.size(), kNameRoom);
  const auto *bytes = reinterpret_cast<const char *>(block.data());
  const size_t length = strnlen(bytes, room);
  if (length >= room) return false;
  name.assign(bytes, length);
  return true;
}

// A name read from the head names a file in the chosen folder only when it is a plain file name.
bool PlainFileName(const std::string &name) {
  // Two dots are refused anywhere, so "a..b" fails too. The loop reads unsigned characters; as
  // signed ones, bytes above 0x7F could be negative and count as control characters.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// The lock covers both the lookup and the read. OpenAdditionalDataFile takes it again on the same
// thread, so it has to allow re-entry.
std::unique_ptr<std::istream> OpenCurrentCameraStoredFile(const char *nameWithExtension) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  const uint32_t index = CurrentCamera();
  Micro *controller = index < MaxCameras ? CameraTable().Controllers[index] : nullptr;
  return controller ? controller->OpenAdditionalDataFile(nameWithExtension) : nullptr;
}

}  // namespace

// The installed function looks up the current camera at each call, so selecting another camera
// needs no new installation.
void InstallCameraFileOpener() { SetCameraFileOpener(&OpenCurrentCameraStoredFile); }

// Null both without a chain and with one whose construction stopped before its top layer.
IAdditionalDataPatternFile *Micro::additionalDataFiles() const {
  return additionalData_ ? additionalData_->files.get() : nullptr;
}

void Micro::DeleteAdditionalDataObjects() { additionalData_.reset(); }

// Each layer is built on a raw pointer to the one below, so the order is fixed and the chain has
// to own them all. If a layer throws, those beneath it are kept: the version can still be read and
// the memory initialised through the EEPROM layer alone.
void Micro::SetupAdditionalDataObjects() {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  DeleteAdditionalDataObjects();
  const TCameraState *state =
      cameraIndex >= 0 && cameraIndex < static_cast<int32_t>(MaxCameras) ? CameraTable().CameraStates[cameraIndex] : nullptr;
  if (!state || state->HeadU16Flags[1] == 0) return;
  auto chain = std::make_unique<TAdditionalDataChain>();
  if (HasStoreEeproms(GetProductID()))
    for (uint8_t letter : kStoreEeproms) chain->devices.push_back({letter, kStoreEepromSize});
  try {
    chain->eeprom = std::make_unique<TAdditionalDataEEPROM>(microI2C_.get(), &chain->devices);
    chain->data = std::make_unique<TAdditionalData>(chain->eeprom.get());
    chain->patternFile = std::make_unique<TAdditionalDataPatternFile>(chain->data.get());
    chain->decorator = std::make_unique<TAdditionalDataPatternFileDecorator>(chain->patternFile.get());
    chain->cache = std::make_unique<TAdditionalDataPatternFileCache>(chain->decorator.get());
    chain->files = std::make_unique<TAdditionalDataPatternFileCompress>(chain->cache.get());
  } catch (const TNivraException &e) {
    LOG_WARN("SetupAdditionalDataObjects - the additional data of camera %d stops at \"%s\" (%u)", cameraIndex,
             e.what(), e.code());
  }
  additionalData_ = std::move(chain);
}

uint32_t Micro::GetAdditionalDataVersionInfo(uint16_t &major, uint16_t &minor) {
  if (!additionalData_ || !additionalData_->eeprom) return RC_NOT_SUPPORTED;
  uint16_t first = 0, second = 0;
  if (additionalData_->eeprom->GetVersion(first, second) != 0) return RC_USB_ERROR;
  major = first;
  minor = second;
  return RC_SUCCESS;
}

// Needs only the EEPROM layer, so it works on a chain that stopped early. The rebuild then gives
// the upper layers a new try on the formatted memory; it destroys the object device refers to, so
// device must not be used after it.
uint32_t Micro::InitialiseAdditionalDataHardware() {
  if (!additionalData_ || !additionalData_->eeprom) return RC_NOT_SUPPORTED;
  IAdditionalDataDevice &device = *additionalData_->eeprom;
  if (device.Write(0, TByteBuffer(2)) != 0 || device.SetVersion(kFormattedVersion) != 0) return RC_USB_ERROR;
  SetupAdditionalDataObjects();
  return RC_SUCCESS;
}

// Works in stages: read all files, clear the memory, store, rebuild the chain, then load each file
// back and compare it byte for byte with what was sent.
uint32_t Micro::CopyPatternFilesToCamera(const TCameraState &state) {
  if (!additionalData_ || !additionalData_->files) return RC_NOT_SUPPORTED;
  struct TFile {
    std::string name;
    TByteBuffer contents;
  };
  std::vector<TFile> files;
  // Everything is read before the memory is touched, so that a bad name or a missing file leaves
  // the head with the files it had.
  const uint32_t channels = std::min<uint32_t>(state.NumberADChannels, kNumberADChannelRecords);
  for (uint32_t c = 0; c < channels; ++c) {
    const char *path = state.ADChannels[c].PatternFileName.get();
    TFile file;
    // The stored name is the key, without its folder. A missing path or a name of 32 characters
    // ends the copy here; 31 still fit.
    if (!StoredName(path, file.name)) return RC_USB_ERROR;
    TConfigFile config(path, state.DetectorIniPath, OwnModule());
    std::istream *in = config.Open(false);
    if (!in) return RC_USB_ERROR;
    std::ostringstream text;
    text << in->rdbuf();
    const std::string bytes = text.str();
    if (bytes.empty() || bytes.size() > TAdditionalDataPatternFileCompress::kMaxExpandedBytes) return RC_USB_ERROR;
    file.contents = Bytes(bytes);
    files.push_back(std::move(file));
  }
  // From here on the old files are gone, so a later error can leave the head with only part of the
  // new set.
  if (additionalData_->data->Clear() != 0) return RC_USB_ERROR;
  uint32_t result = RC_SUCCESS;
  for (const TFile &file : files)
    if (additionalData_->files->Store(Bytes(file.name), file.contents) != 0) {
      result = RC_USB_ERROR;
      break;
    }
  // A fresh chain reads the field list and every file from the memory, not from the cache.
  SetupAdditionalDataObjects();
  // Reported only after the rebuild, so that even after a failed store the chain matches what the
  // memory now holds.
  if (result != RC_SUCCESS) return result;
  if (!additionalDataFiles()) return RC_USB_ERROR;
  for (const TFile &file : files) {
    TByteBuffer back;
    if (additionalDataFiles()->Load(Bytes(file.name), back) != 0 || !(back == file.contents)) return RC_USB_ERROR;
  }
  return RC_SUCCESS;
}

// The prefix is joined as plain text, so a folder needs its own separator: "out/" and "a.txt" give
// "out/OCP_a.txt". A failed read from the head ends the export, while an unusable name or a failed
// write skips just that file.
uint32_t Micro::ExportOnCameraPatternFiles(const char *prefix) {
  IAdditionalDataPatternFile *store = additionalDataFiles();
  if (!store) return RC_NOT_SUPPORTED;
  std::vector<TByteBuffer> names;
  if (store->ListNames(names) != 0) return RC_USB_ERROR;
  for (const TByteBuffer &block : names) {
    std::string name;
    if (!MeasuredName(block, name) || !PlainFileName(name)) {
      LOG_WARN("ExportOnCameraPatternFiles - a stored name is not a plain file name: skipped");
      continue;
    }
    TByteBuffer contents;
    if (store->Load(Bytes(name), contents) != 0) return RC_USB_ERROR;
    const std::string path = platform::ToDiskPath(std::string(prefix ? prefix : "") + kExportPrefix + name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char *>(contents.data()), contents.size());
    if (!out) LOG_WARN("ExportOnCameraPatternFiles - %s could not be written: skipped", path.c_str());
  }
  return RC_SUCCESS;
}

// The folder part of the path is ignored: "x/y/a.txt" looks up "a.txt". The stream holds its own
// copy of the contents, so it stays valid when the chain is rebuilt. No store, an unfit name and a
// failed load all give null.
std::unique_ptr<std::istream> Micro::OpenAdditionalDataFile(const char *path) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  IAdditionalDataPatternFile *store = additionalDataFiles();
  std::string name;
  if (!store || !StoredName(path, name)) return nullptr;
  TByteBuffer contents;
  if (store->Load(Bytes(name), contents) != 0) return nullptr;
  return std::make_unique<std::istringstream>(
      std::string(reinterpret_cast<const char *>(contents.data()), contents.size()), std::ios::in | std::ios::binary);
}

uint32_t Micro::GetAdditionalDataPatternFileCount(uint16_t &count) {
  count = 0;
  IAdditionalDataPatternFile *store = additionalDataFiles();
  if (!store) return RC_NOT_SUPPORTED;
  std::vector<TByteBuffer> names;
  if (store->ListNames(names) != 0) return RC_USB_ERROR;
  // Held at 65535 so that a longer list does not wrap to a small count.
  count = static_cast<uint16_t>(std::min<size_t>(names.size(), UINT16_MAX));
  return RC_SUCCESS;
}

// The names are listed anew at each call, so an index is good only while the stored files stay the
// same. On an error the caller's buffer is left untouched.
uint32_t Micro::GetAdditionalDataPatternFileName(uint16_t index, char *buffer, uint16_t size) {
  IAdditionalDataPatternFile *store = additionalDataFiles();
  if (!store || !buffer) return RC_NOT_SUPPORTED;
  std::vector<TByteBuffer> names;
  if (store->ListNames(names) != 0 || index >= names.size()) return RC_USB_ERROR;
  const TByteBuffer &block = names[index];
  // A name that fills its 32 bytes has no terminator of its own.
  const size_t length = strnlen(reinterpret_cast<const char *>(block.data()), std::min<size_t>(block.size(), kNameRoom));
  // One byte must remain for the terminator: a name of 10 characters needs a size of 11. The fill
  // with zeros below supplies it and clears the rest of the buffer.
  if (length >= size) return RC_USB_ERROR;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, block.data(), length);
  return RC_SUCCESS;
}

}  // namespace qpcam
