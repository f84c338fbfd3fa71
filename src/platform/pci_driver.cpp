/*
 * Finds the PCI driver module at run time and forwards open, control and close calls to its entry
 * points. The first search runs under a mutex and its outcome is remembered, failure included; a
 * table once found is published through an atomic and read without the lock. A test table, while
 * set, goes before it. The device calls fetch the table anew, so a handle must be used and closed
 * under the table that opened it.
 */
#include "platform/pci_driver.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

#include "core/log.h"
#include "platform/paths.h"

namespace platform {

namespace {

std::atomic<const PciDriverApi *> g_testApi{nullptr};

// The module found, guarded by LoaderLock(); `loaded` is the lock-free view of it.
struct Loader {
  bool searched = false;
  bool found = false;
  PciDriverApi api;
};
std::mutex &LoaderLock() {
  static std::mutex *lock = new std::mutex();  // never destroyed: the detach may still close a card
  return *lock;
}
Loader &TheLoader() {
  static Loader *loader = new Loader();
  return *loader;
}
std::atomic<const PciDriverApi *> g_loaded{nullptr};

bool Resolve(void *module, PciDriverApi &api) {
  api.open = reinterpret_cast<PciDrvOpenFn>(dlsym(module, "qpcam_drv_open"));
  api.ioctl = reinterpret_cast<PciDrvIoctlFn>(dlsym(module, "qpcam_drv_ioctl"));
  api.close = reinterpret_cast<PciDrvCloseFn>(dlsym(module, "qpcam_drv_close"));
  return api.open && api.ioctl && api.close;
}

// Loads one candidate; a module without the three entry points does not count (it stays loaded, as
// every module does, so no address taken from it can dangle).
bool TryLoad(const std::string &path, PciDriverApi &api) {
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  if (Resolve(module, api)) {
    LOG_INFO("PciDriver - driver module %s loaded", path.c_str());
    return true;
  }
  LOG_WARN("PciDriver - %s lacks the driver entry points; ignored", path.c_str());
  api = PciDriverApi();
  return false;
}

bool FindModule(PciDriverApi &api) {
  // Secure lookup: a privileged host never takes a module from its environment.
  if (const char *explicitPath = secure_getenv("QPCAM_PCIDRV"); explicitPath && *explicitPath) {
    // An explicit path is final: when it fails to load, the other places are not tried.
    return TryLoad(explicitPath, api);
  }
  const std::string self = ModulePath();
  const size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + kPciDriverModuleName;
    // A missing or unusable module beside the library falls through to the plain module name,
    // which dlopen resolves.
    if (FileExists(beside) && TryLoad(beside, api)) return true;
  }
  return TryLoad(kPciDriverModuleName, api);
}

}  // namespace

const PciDriverApi *PciDriver() {
  if (const PciDriverApi *api = g_testApi.load(std::memory_order_acquire)) return api;
  if (const PciDriverApi *api = g_loaded.load(std::memory_order_acquire)) return api;
  std::lock_guard<std::mutex> lock(LoaderLock());
  Loader &loader = TheLoader();
  if (!loader.searched) {
    loader.searched = true;
    loader.found = FindModule(loader.api);
    // The release store pairs with the acquire load above, so a thread that sees the pointer also
    // sees the filled-in table.
    if (loader.found) g_loaded.store(&loader.api, std::memory_order_release);
  }
  return loader.found ? &loader.api : nullptr;
}

void *OpenDevice(const char *path, int &reason) {
  reason = ENOENT;
  const PciDriverApi *api = PciDriver();
  if (!api || !path) return nullptr;
  // Cleared so that a stale errno is not taken for the driver's; a failure that leaves it at 0
  // keeps ENOENT.
  errno = 0;
  void *handle = api->open(path);
  if (!handle && errno != 0) reason = errno;
  if (handle) reason = 0;
  return handle;
}

bool DeviceIoControl(void *handle, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                     uint32_t *returned, bool *unsupported) {
  if (returned) *returned = 0;
  if (unsupported) *unsupported = false;
  const PciDriverApi *api = PciDriver();
  if (!api || !handle) return false;
  uint32_t count = 0;
  errno = 0;
  const bool ok = api->ioctl(handle, code, in, inLen, out, outLen, &count) != 0;
  if (!ok && unsupported) *unsupported = errno == ENOSYS;
  // The driver's count is capped at the buffer size, on failure too: 20 reported for a 16-byte
  // buffer becomes 16.
  if (returned) *returned = count > outLen ? outLen : count;
  return ok;
}

void CloseDevice(void *handle) {
  const PciDriverApi *api = PciDriver();
  if (api && handle) api->close(handle);
}

void SetPciDriverForTesting(const PciDriverApi *api) { g_testApi.store(api, std::memory_order_release); }

void ReloadPciDriverForTesting() {
  std::lock_guard<std::mutex> lock(LoaderLock());
  // The next search fills the same table in place, so no other thread may still be using a pointer
  // to it.
  g_loaded.store(nullptr, std::memory_order_release);
  Loader &loader = TheLoader();
  loader.searched = false;
  loader.found = false;
}

}  // namespace platform
