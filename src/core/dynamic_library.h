// A library that the system opens at run time (the GPIB library, libusb 0.1). It is looked for in a
// folder first, then, unless only the folder may serve, through the loader's search. A loaded
// library stays loaded for the life of the process, so addresses taken from it never dangle.
// One owner at a time: the object has no lock.
#pragma once

#include <cstdint>

#include "core/file_path.h"

namespace qpcam {

class TDynamicLibrary {
 public:
  static constexpr int32_t kLoaded = 0;
  static constexpr int32_t kNotInFolder = 1;  // folder-only, and the folder does not have it
  static constexpr int32_t kLoadFailed = 2;   // the loader could not load it; ErrorText tells why
  static constexpr size_t kErrorTextSize = 257;

  // The folder may be null or empty; when given it ends with a separator.
  TDynamicLibrary(TFilePath name, const char *folder, bool folderOnly);
  // Frees the paths only; the library stays loaded.
  ~TDynamicLibrary() = default;
  TDynamicLibrary(const TDynamicLibrary &) = delete;
  TDynamicLibrary &operator=(const TDynamicLibrary &) = delete;

  // kLoaded (also when it already was), kNotInFolder or kLoadFailed.
  int32_t Load();
  // Keeps "Error - <loader's text>" (or "Unknown Error" as the text), at most 256 characters; call it
  // right after the failed load, before anything else asks the loader.
  void StoreLastError();

  void *handle() const { return handle_; }
  // The address of an exported symbol, or null (also when not loaded).
  void *Symbol(const char *symbol) const;
  const char *ErrorText() const { return errorText_; }
  const TFilePath &name() const { return name_; }
  const TFilePath &folder() const { return folder_; }

 private:
  void SetErrorText(const char *text);

  TFilePath name_;
  void *handle_ = nullptr;
  TFilePath folder_;
  bool folderOnly_;
  char errorText_[kErrorTextSize];
};

}  // namespace qpcam
