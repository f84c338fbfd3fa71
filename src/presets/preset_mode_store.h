// The process-wide store of acquisition presets: the shipped preset file and the host's user file
// as parsed XML documents, and the current camera type's modes as records of texts. It reaches the
// camera only through the exported getters and setters of the public header, each of which takes
// its own locks.
//
// Threads: the QV_ exports call it from any host thread; one mutex of the store serialises them.
// Its lock is always taken before the API lock (through the exports it calls), never after.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "presets/preset_value_checks.h"
#include "qpcam/qpcam.h"

typedef struct _xmlDoc xmlDoc;

namespace qpcam::presets {

// Element name to text, names compared byte by byte. "mode_name" holds the mode's name.
using TPresetMode = std::map<std::string, std::string>;

constexpr uint32_t kMaxModes = 64;
// What a names list may hold: 64 names of up to 255 characters, each followed by a comma, and
// the terminator; a parameter list 8 names of up to 25 characters.
constexpr size_t kModeListBytes = kMaxModes * (kMaxText + 1) + 1;
constexpr size_t kParameterListBytes = 8 * 26 + 1;

enum TDocument : uint32_t { kPresetDocument = 0, kUserDocument = 1 };

class TPresetModeStore {
 public:
  TPresetModeStore();
  ~TPresetModeStore();
  TPresetModeStore(const TPresetModeStore &) = delete;
  TPresetModeStore &operator=(const TPresetModeStore &) = delete;

  std::mutex &mutex() { return mutex_; }

  // Everything below with mutex() held.
  void Reset();
  uint32_t Initialize(const char *fileName, uint32_t length);
  uint32_t IdentifyCamera();
  uint32_t LoadDocument(uint32_t document, const char *fileName);
  uint32_t CountNodes(uint32_t document, const std::string &expression, uint32_t *count);
  uint32_t CountModes(uint32_t document, uint32_t *count);
  uint32_t LoadModes(uint32_t document, uint32_t count);
  uint32_t LoadModeParameters(uint32_t document, const char *modeName, uint32_t index);
  uint32_t GetModeNames(uint32_t document, char *list);
  uint32_t GetModeParameterNames(const char *modeName, char *list, uint32_t document);
  uint32_t ReadUserFileTime(std::string &stamp);
  uint32_t CheckUserFileUnchanged();

  uint32_t AddMode(const char *name, uint32_t nameLength, const char *description, uint32_t descriptionLength);
  uint32_t DeleteMode(const char *name, uint32_t length);
  uint32_t WriteToFile(const char *fileName, uint32_t length);

  uint32_t GetInt(const char *mode, const char *parameter, int32_t *value);
  uint32_t GetFloat(const char *mode, const char *parameter, float *value);
  uint32_t GetString(const char *mode, const char *parameter, std::string *value);
  uint32_t GetUnsigned(const char *mode, uint32_t *value);
  uint32_t SetInt(const char *mode, const char *parameter, int32_t value);
  uint32_t SetFloat(const char *mode, const char *parameter, float value);
  uint32_t SetString(const char *mode, const char *parameter, const std::string &value);

  uint32_t IsModeAvailable(const char *mode);
  uint32_t EnableMode(const char *mode);

  // The work of the exports that combine the operations above.
  uint32_t ModeListOf(uint32_t document, char *list) { return GetModeNames(document, list); }
  uint32_t ModeCountOf(uint32_t document, uint32_t *count);
  uint32_t ParameterCountOf(const char *mode, uint32_t *count);
  uint32_t ParameterListOf(const char *mode, char *list);
  uint32_t SetNumber(const char *mode, const char *parameter, float value, const int32_t *asInteger);
  uint32_t SetText(const char *mode, const char *parameter, const char *text, uint32_t length);
  uint32_t GetIntChecked(const char *mode, const char *parameter, int32_t *value);
  uint32_t GetFloatChecked(const char *mode, const char *parameter, float *value);
  uint32_t GetTextChecked(const char *mode, const char *parameter, char *text, uint32_t length);

  // Read-only views for the tests of the store's own rules.
  const std::string &cameraType() const { return cameraType_; }
  uint32_t userModeCount() const { return userCount_; }
  uint32_t presetModeCount() const { return presetCount_; }

 private:
  // The record of a mode by name (ignoring case), presets first; null when none.
  TPresetMode *Find(const char *mode, bool userOnly);
  template <class T>
  uint32_t Read(const char *mode, const char *parameter, T *value);
  uint32_t BuildPaths();
  std::string Query(const char *format, const char *mode = nullptr, int position = 0) const;

  std::mutex mutex_;
  xmlDoc *documents_[2] = {nullptr, nullptr};
  TPresetMode presetModes_[kMaxModes];
  TPresetMode userModes_[kMaxModes];
  uint32_t userCount_ = 0;
  uint32_t presetCount_ = 0;
  std::string cameraType_;
  std::string presetPath_;
  std::string dtdPath_;
  std::string userFile_;
  std::string userStamp_;
  Capabilities capabilities_{};
};

// The store, made (and reset) on first use.
TPresetModeStore &GetPresetStore();

// The store with its lock held, for the length of one export.
class TPresetStoreScope {
 public:
  TPresetStoreScope() : store_(GetPresetStore()), lock_(store_.mutex()) {}
  TPresetModeStore *operator->() { return &store_; }

 private:
  TPresetModeStore &store_;
  std::lock_guard<std::mutex> lock_;
};

// The folder the preset file and its DTD are read from ("<data folder>/NivraTarsk").
std::string PresetDataFolder();

}  // namespace qpcam::presets
