#include "core/attach.h"

#include <atomic>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/call_frame.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/shared_systems_map.h"
#include "core/system_selection.h"
#include "platform/paths.h"
#include "version_info.h"

namespace qpcam {

namespace {

std::atomic<platform::NamedSemaphore *> g_initSemaphore{nullptr};
std::atomic<DetachCameraHandler> g_detachCameraHandler{nullptr};
// Each runs once per load: a second attach would rotate the log again.
std::atomic<bool> g_attachRun{false};
std::atomic<bool> g_detachRun{false};

// Detach may not wait as long as Initialize does: it runs while the process unloads us.
constexpr uint32_t kDetachSemaphoreTimeoutMs = 5000;

constexpr const char *kLogBaseName = "nivrazrk2";

std::string BackupName(int n) { return std::string(kLogBaseName) + "." + std::to_string(n) + ".bck"; }

// The temporary folder is shared with other users: a name there is moved only when it is a regular
// file of ours, and moving it (never copying through it) cannot write where a planted link points.
bool IsOwnLogFile(int folder, const std::string &name) {
  struct stat info {};
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == geteuid();
}

void MoveOwnLogFile(int folder, const std::string &from, const std::string &to) {
  if (IsOwnLogFile(folder, from)) renameat(folder, from.c_str(), folder, to.c_str());
}

// Creates the initialisation semaphore unless it exists; a failure is logged and leaves none.
void CreateInitSemaphore(const char *function) {
  if (g_initSemaphore.load()) return;
  char name[256];
  std::snprintf(name, sizeof name, "%s", kInitSemaphoreName);
  std::unique_ptr<platform::NamedSemaphore> semaphore = platform::NamedSemaphore::Create(name);
  if (!semaphore) {
    LOG_ERROR("%s - cannot create the initialisation semaphore %s", function, name);
    return;
  }
  platform::NamedSemaphore *expected = nullptr;
  if (g_initSemaphore.compare_exchange_strong(expected, semaphore.get())) semaphore.release();
}

}  // namespace

TCriticalSection &ApiLock() {
  static TCriticalSection *lock = new TCriticalSection();  // never deleted
  return *lock;
}

platform::NamedSemaphore *InitSemaphore() { return g_initSemaphore.load(); }

platform::SemaphoreHold WaitForInitSemaphore(const char *function, bool createIfMissing) {
  // Only the semaphore is made again: the rest of the attach (the log rotation above all) belongs
  // to the load, and nothing is made once the library is unloading.
  if (createIfMissing && !InitSemaphore() && !ExportsClosed()) CreateInitSemaphore(function);
  platform::SemaphoreHold hold;
  if (platform::NamedSemaphore *semaphore = InitSemaphore()) hold = semaphore->Acquire(kInitSemaphoreTimeoutMs);
  if (!hold) LOG_WARN("%s - initialisation semaphore not obtained; going on without it", function);
  return hold;
}

void SetDetachCameraHandler(DetachCameraHandler handler) { g_detachCameraHandler = handler; }

int SdkDllMainDispatch(int reason) {
  if (reason == kProcessAttach) {
    InitSdkOnAttach();
  } else if (reason == kProcessDetach) {
    CleanupOnDetach();
  }
  return 1;
}

void InitLogFiles() {
  const std::string folder = platform::TempFolder();
  const std::string current = std::string(kLogBaseName) + ".log";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    for (int n = 5; n >= 2; --n) MoveOwnLogFile(dir, BackupName(n - 1), BackupName(n));
    MoveOwnLogFile(dir, current, BackupName(1));
    unlinkat(dir, current.c_str(), 0);  // whatever is left under the name (a link) goes, not what it names
    close(dir);
  }
  log::Init(folder + current);
}

void InitSdkOnAttach() {
  if (g_attachRun.exchange(true)) return;
  InitLogFiles();
  LOG_INFO("InitSdkOnAttach - version %s loaded in process %d", QPCAM_BUILD_VERSION_STRING, int(getpid()));

  CreateInitSemaphore("InitSdkOnAttach");

  ApiLock();

  if (!SharedSystemsMap()) {
    std::unique_ptr<TSharedSystemsMap> map = TSharedSystemsMap::Create();
    if (map) {
      platform::SemaphoreHold hold;
      if (platform::NamedSemaphore *semaphore = InitSemaphore()) hold = semaphore->Acquire(kInitSemaphoreTimeoutMs);
      if (!hold) LOG_WARN("InitSdkOnAttach - initialisation semaphore not obtained; registry used without it");
      if (!map->alreadyExisted()) {
        map->Clear();
      } else {
        // A POSIX segment outlives a crashed process: drop what the dead left behind.
        map->RemoveDeadProcessLines();
      }
      SetSharedSystemsMap(std::move(map));
    } else {
      LOG_ERROR("InitSdkOnAttach - cannot create the registry of open cameras");
    }
  }

  RefreshSystemCounts();
  // The per-camera detach work and the guards' answers, installed while only the loader runs.
  InstallDetachCameraHandler();
}

void CleanupOnDetach() {
  if (g_detachRun.exchange(true)) return;
  // The host's other threads may still be calling in (the detach runs in exit()): exports that
  // start from now on answer at once, and nothing they can reach is freed below.
  CloseExports();

  {
    // An Initialize or ShutDown still running on a host thread holds the semaphore; the cameras
    // and the registry are touched only after it (or after the bounded wait).
    platform::SemaphoreHold hold;
    if (platform::NamedSemaphore *semaphore = InitSemaphore()) hold = semaphore->Acquire(kDetachSemaphoreTimeoutMs);
    if (!hold) LOG_WARN("CleanupOnDetach - initialisation semaphore not obtained; detaching anyway");

    if (DetachCameraHandler handler = g_detachCameraHandler.load()) {
      for (uint32_t index = 0; index < MaxCameras; ++index) handler(index);
    }
    CloseTriggerBoardsOnDetach();
    if (TSharedSystemsMap *map = SharedSystemsMap()) map->RemoveMySystemsFromSharedMemory();
  }

  // The registry's mapping and the semaphore stay open: the end of the process unmaps and unlocks
  // them, and until then an export that is still running may use them.
  log::Flush();
}

}  // namespace qpcam
