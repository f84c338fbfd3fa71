// The GPIB library that the system loads at run time ("libkvgpib.so", by its bare name through
// the loader's search) and the table of its 31 functions. One object per process, shared by the
// camera controllers: each controller counts as a user while it exists, and the last one to go
// frees it. The GPIB calls run without ApiLock, so a user holds the object while it calls.
#pragma once

#include <cstdint>
#include <memory>

#include "core/dynamic_library.h"

namespace qpcam {

class TGpibLibrary {
 public:
  static constexpr uint16_t kNoAddress = 0xFFFF;
  static constexpr int32_t kErrorBit = 0x8000;

  using BoardCall = void (*)(int32_t board);
  using AddressListCall = void (*)(int32_t board, const uint16_t *addresses);
  using SendCall = void (*)(int32_t board, uint16_t address, const void *buffer, int32_t count, int32_t endMode);
  using ReceiveCall = void (*)(int32_t board, uint16_t address, void *buffer, int32_t count, int32_t termination);
  using QueryCall = int32_t (*)();
  using ConfigCall = int32_t (*)(int32_t unit, int32_t option, int32_t value);
  using StatusByteCall = void (*)(int32_t board, uint16_t address, int16_t *result);

  // The functions in the library's order; every entry is null until resolved.
  struct Functions {
    BoardCall kv_SendIFC = nullptr;
    AddressListCall kv_EnableRemote = nullptr;
    void *kv_EnableLocal = nullptr;
    void *kv_ResetSys = nullptr;
    void *kv_DevClear = nullptr;
    QueryCall kv_getibsta = nullptr;
    QueryCall kv_getiberr = nullptr;
    QueryCall kv_getibcntl = nullptr;
    QueryCall kv_getibcnt = nullptr;
    void *kv_ibwrt = nullptr;
    SendCall kv_Send = nullptr;
    void *kv_ibrd = nullptr;
    ReceiveCall kv_Receive = nullptr;
    void *kv_ibfindA = nullptr;
    void *kv_ibfindW = nullptr;
    ConfigCall kv_ibconfig = nullptr;
    void *kv_ibrsc = nullptr;
    void *kv_ibtmo = nullptr;
    void *kv_ibclr = nullptr;
    void *kv_ibloc = nullptr;
    void *kv_ibrdfA = nullptr;
    void *kv_ibrdfW = nullptr;
    void *kv_ibsic = nullptr;
    void *kv_ibwrtfA = nullptr;
    void *kv_ibwrtfW = nullptr;
    void *kv_ibdev = nullptr;
    void *kv_ibwait = nullptr;
    void *kv_ibrsp = nullptr;
    StatusByteCall kv_ReadStatusByte = nullptr;
    void *kv_WaitSRQ = nullptr;
    void *kv_PassControl = nullptr;
  };

  // Loads the library and resolves its functions.
  TGpibLibrary();
  TGpibLibrary(const TGpibLibrary &) = delete;
  TGpibLibrary &operator=(const TGpibLibrary &) = delete;

  bool loaded() const { return loaded_; }
  // Loaded, and every one of the 31 functions found.
  bool usable() const { return resolved_; }
  const Functions &functions() const { return functions_; }

  // A controller comes (the first one makes the object) or goes (the last one frees it).
  static void AddUser();
  static void RemoveUser();
  // The object while it exists (null otherwise); the caller keeps it alive while it calls.
  static std::shared_ptr<TGpibLibrary> Current();
  static uint32_t UserCount();

 private:
  TDynamicLibrary library_;
  bool loaded_ = false;
  bool resolved_ = false;
  Functions functions_;
};

}  // namespace qpcam
