// The PCI card driver module the library loads (libqpcam-pcidrv.so), over the simulated cards of
// the simulator's ini: the k-th card with Transport = PCI answers "\\.\QPCAMk", one holder at a
// time. The entry points and their contract are those of src/platform/pci_driver.h.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "sim_bus.h"

namespace {

struct DriverHandle {
  std::shared_ptr<qpsim::SimPciCard> card;
};

// "\\.\QPCAMk" (either separator) to k; 0 for anything else.
unsigned CardNumber(const char *path) {
  unsigned n = 0;
  char tail = 0;
  if (std::sscanf(path, "\\\\.\\QPCAM%u%c", &n, &tail) == 1) return n;
  if (std::sscanf(path, "//./QPCAM%u%c", &n, &tail) == 1) return n;
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *qpcam_drv_open(const char *path) {
  const unsigned number = path ? CardNumber(path) : 0;
  std::shared_ptr<qpsim::SimPciCard> card;
  {
    std::lock_guard<std::mutex> lock(qpsim::SimBus::Instance().mutex());
    if (number >= 1) card = qpsim::SimBus::Instance().card(number - 1);
  }
  if (!card) {
    errno = ENOENT;
    return nullptr;
  }
  if (const int reason = card->Open()) {
    errno = reason;
    return nullptr;
  }
  return new DriverHandle{std::move(card)};
}

__attribute__((visibility("default"))) int qpcam_drv_ioctl(void *handle, uint32_t code, const void *in, uint32_t inLen,
                                                           void *out, uint32_t outLen, uint32_t *returned) {
  uint32_t count = 0;
  int error = 0;
  const bool ok = handle && static_cast<DriverHandle *>(handle)->card->Ioctl(code, in, inLen, out, outLen, &count, &error);
  if (returned) *returned = ok ? count : 0;
  if (!ok) errno = handle ? (error ? error : EIO) : EBADF;
  return ok ? 1 : 0;
}

__attribute__((visibility("default"))) void qpcam_drv_close(void *handle) {
  auto *h = static_cast<DriverHandle *>(handle);
  if (!h) return;
  h->card->Close();
  delete h;
}

}  // extern "C"
