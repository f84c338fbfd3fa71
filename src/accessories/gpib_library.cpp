/*
 * Opens the GPIB library at run time, looks its functions up by name and lends one loaded object
 * to counted users. AddUser creates the object, Current hands out a shared reference to it and
 * RemoveUser drops the holder's own reference with the last user. One mutex guards the count and
 * the pointer, but not the calls made through the function table.
 */
#include "accessories/gpib_library.h"

#include <mutex>

namespace qpcam {

namespace {

constexpr const char *kLibraryName = "libkvgpib.so";

struct THolder {
  std::mutex mutex;
  uint32_t users = 0;
  std::shared_ptr<TGpibLibrary> library;
};

THolder &Holder() {
  static THolder *holder = new THolder();  // never destroyed: a detach may still free the object
  return *holder;
}

template <class T>
bool Resolve(const TDynamicLibrary &library, const char *name, T &slot) {
  void *address = library.Symbol(name);
  slot = reinterpret_cast<T>(address);
  return address != nullptr;
}

}  // namespace

TGpibLibrary::TGpibLibrary() : library_(TFilePath(kLibraryName), nullptr, false) {
  loaded_ = library_.Load() == TDynamicLibrary::kLoaded;
  if (!loaded_) return;
  Functions &f = functions_;
  bool all = true;
// Resolve stands before && so that it runs for each name even after a miss; with all in front, the
// first missing function would leave the later slots null.
#define QPCAM_GPIB_RESOLVE(name) all = Resolve(library_, #name, f.name) && all;
  QPCAM_GPIB_RESOLVE(kv_SendIFC)
  QPCAM_GPIB_RESOLVE(kv_EnableRemote)
  QPCAM_GPIB_RESOLVE(kv_EnableLocal)
  QPCAM_GPIB_RESOLVE(kv_ResetSys)
  QPCAM_GPIB_RESOLVE(kv_DevClear)
  QPCAM_GPIB_RESOLVE(kv_getibsta)
  QPCAM_GPIB_RESOLVE(kv_getiberr)
  QPCAM_GPIB_RESOLVE(kv_getibcntl)
  QPCAM_GPIB_RESOLVE(kv_getibcnt)
  QPCAM_GPIB_RESOLVE(kv_ibwrt)
  QPCAM_GPIB_RESOLVE(kv_Send)
  QPCAM_GPIB_RESOLVE(kv_ibrd)
  QPCAM_GPIB_RESOLVE(kv_Receive)
  QPCAM_GPIB_RESOLVE(kv_ibfindA)
  QPCAM_GPIB_RESOLVE(kv_ibfindW)
  QPCAM_GPIB_RESOLVE(kv_ibconfig)
  QPCAM_GPIB_RESOLVE(kv_ibrsc)
  QPCAM_GPIB_RESOLVE(kv_ibtmo)
  QPCAM_GPIB_RESOLVE(kv_ibclr)
  QPCAM_GPIB_RESOLVE(kv_ibloc)
  QPCAM_GPIB_RESOLVE(kv_ibrdfA)
  QPCAM_GPIB_RESOLVE(kv_ibrdfW)
  QPCAM_GPIB_RESOLVE(kv_ibsic)
  QPCAM_GPIB_RESOLVE(kv_ibwrtfA)
  QPCAM_GPIB_RESOLVE(kv_ibwrtfW)
  QPCAM_GPIB_RESOLVE(kv_ibdev)
  QPCAM_GPIB_RESOLVE(kv_ibwait)
  QPCAM_GPIB_RESOLVE(kv_ibrsp)
  QPCAM_GPIB_RESOLVE(kv_ReadStatusByte)
  QPCAM_GPIB_RESOLVE(kv_WaitSRQ)
  QPCAM_GPIB_RESOLVE(kv_PassControl)
#undef QPCAM_GPIB_RESOLVE
  resolved_ = all;
}

void TGpibLibrary::AddUser() {
  THolder &holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  // The count goes up before the object is made, so if make_shared throws, the next caller finds a
  // null pointer with a nonzero count and tries again.
  if (holder.users++ == 0 || !holder.library) holder.library = std::make_shared<TGpibLibrary>();
}

void TGpibLibrary::RemoveUser() {
  THolder &holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  // An extra call must not wrap the count from 0 to 4294967295.
  if (holder.users == 0) return;
  // A call in progress keeps its own reference; the object goes when that call ends.
  if (--holder.users == 0) holder.library.reset();
}

std::shared_ptr<TGpibLibrary> TGpibLibrary::Current() {
  THolder &holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  return holder.library;
}

uint32_t TGpibLibrary::UserCount() {
  THolder &holder = Holder();
  std::lock_guard<std::mutex> lock(holder.mutex);
  return holder.users;
}

}  // namespace qpcam
