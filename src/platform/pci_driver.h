// The PCI card's kernel driver, reached through a driver module: "libqpcam-pcidrv.so", looked for
// beside the library, then on the loader path ($QPCAM_PCIDRV, a full path, replaces both when set).
// Without a module there is no card. The module exports, with C linkage:
//
//   void *qpcam_drv_open(const char *path);
//       Opens a device by its Windows path ("\\.\QPCAM1" ...), for reading and writing, exclusively.
//       Returns a handle, or null with errno set: ENOENT when there is no such card; any other value
//       (EBUSY when another process holds it open) when the card exists but cannot be opened. A null
//       handle with errno left at 0 counts as ENOENT.
//   int qpcam_drv_ioctl(void *handle, uint32_t code, const void *in, uint32_t in_len, void *out,
//                       uint32_t out_len, uint32_t *returned);
//       One I/O-control request, as DeviceIoControl: non-zero on success; *returned (may be null)
//       gets the bytes written to out.
//   void qpcam_drv_close(void *handle);
//
// Events: IOCTL_CAM_REGISTER_EVENTS and IOCTL_CAM_SET_USER_EVENT pass event handles as 64-bit
// values that carry eventfd descriptors of the library's (or of the host's). The driver sets an
// event by writing the 8-byte value 1 to it without waiting (a full counter is still set); it never
// reads, blocks on or closes a handle. It drops the handles of a request when new ones of the same
// request come (a handle of 0 is none) and all of them when the card is closed: once
// qpcam_drv_close has returned it writes to none of them.
// Failures: a request the driver does not support fails with errno ENOSYS (the function-not-
// supported answer of the Windows driver); other failures leave errno as they please.
//
// Safe to call from any thread, a card's requests from several threads at once. The module is
// loaded once and stays loaded.
#pragma once

#include <cstdint>

namespace platform {

extern "C" {
using PciDrvOpenFn = void *(*)(const char *path);
using PciDrvIoctlFn = int (*)(void *handle, uint32_t code, const void *in, uint32_t inLen, void *out,
                              uint32_t outLen, uint32_t *returned);
using PciDrvCloseFn = void (*)(void *handle);
}

constexpr const char *kPciDriverModuleName = "libqpcam-pcidrv.so";

struct PciDriverApi {
  PciDrvOpenFn open = nullptr;
  PciDrvIoctlFn ioctl = nullptr;
  PciDrvCloseFn close = nullptr;
};

// The module's entry points, or null when no module with all three is found.
const PciDriverApi *PciDriver();

// Opens a device. Null when it cannot be opened, with `reason` ENOENT for "no such card" (and when
// there is no module) and another errno value for a card that exists but cannot be opened.
void *OpenDevice(const char *path, int &reason);
// Non-zero result of the module's ioctl. `returned` never exceeds outLen, whatever the module says.
// `unsupported`, when given, tells whether a failed request was one the driver does not support.
bool DeviceIoControl(void *handle, uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                     uint32_t *returned, bool *unsupported = nullptr);
void CloseDevice(void *handle);

// Tests: put a table in place of the module (null goes back to the module). The caller keeps it.
void SetPciDriverForTesting(const PciDriverApi *api);
// Tests: forget the module found so far, so the next call looks again (after changing QPCAM_PCIDRV).
void ReloadPciDriverForTesting();

}  // namespace platform
