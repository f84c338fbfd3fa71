#include "transport/cypress_user_library.h"

#include <dlfcn.h>

#include "core/log.h"

namespace qpcam {

bool CypressUserLibrary::Load(const std::string &folder) {
  // The module stays loaded for the life of the process once found, as the platform's loader keeps it.
  TDynamicLibrary library(TFilePath("libcyuser.so"), folder.c_str(), false);
  if (library.Load() != TDynamicLibrary::kLoaded) return false;
  for (int i = 0; i < 25; ++i) {
    entries[i] = library.Symbol(kNames[i]);
    if (!entries[i]) {
      LOG_WARN("USB user library lacks %s", kNames[i]);
      for (void *&e : entries) e = nullptr;
      dlclose(library.handle());
      return false;
    }
  }
  loaded = true;
  At<cyuser::NoArg>(0)();
  return true;
}

}  // namespace qpcam
