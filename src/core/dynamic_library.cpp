#include "core/dynamic_library.h"

#include <cstdio>
#include <dlfcn.h>

#include "platform/paths.h"

namespace qpcam {

TDynamicLibrary::TDynamicLibrary(TFilePath name, const char *folder, bool folderOnly)
    : name_(std::move(name)), folderOnly_(folderOnly) {
  SetErrorText("No Error");
  if (folder) {
    folder_ = TFilePath(folder);
    folder_.AppendSeparator();
  }
}

void TDynamicLibrary::SetErrorText(const char *text) { std::snprintf(errorText_, sizeof errorText_, "%s", text); }

int32_t TDynamicLibrary::Load() {
  if (handle_) return kLoaded;

  // An empty folder is not the current directory: a library planted there must never be taken.
  // A name that is a full path stands on its own and is not put behind the folder.
  const bool absolute = !name_.portable().empty() && name_.portable().front() == '/';
  if (!folder_.empty() && !absolute) {
    const TFilePath inFolder = folder_ + name_;
    if (platform::FileExists(inFolder.portable())) {
      dlerror();
      handle_ = dlopen(inFolder.portable().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle_) StoreLastError();
    }
  }
  if (!handle_) {
    if (folderOnly_) return kNotInFolder;
    dlerror();
    handle_ = dlopen(name_.portable().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      StoreLastError();
      return kLoadFailed;
    }
  }
  SetErrorText("No Error");
  return kLoaded;
}

void TDynamicLibrary::StoreLastError() {
  // The loader reports its reason only as text; errno after a failed dlopen means nothing.
  const char *text = dlerror();
  std::snprintf(errorText_, sizeof errorText_, "Error - %s", text && *text ? text : "Unknown Error");
}

void *TDynamicLibrary::Symbol(const char *symbol) const { return handle_ && symbol ? dlsym(handle_, symbol) : nullptr; }

}  // namespace qpcam
