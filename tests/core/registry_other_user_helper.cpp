// A host process of another user for the registry's file-mode test: becomes the user given by uid
// and gid, then claims PCI card 0 in the registry and waits for the initialisation semaphore that
// the test process created. One line per step on stdout:
//   "registry <claim status>"   or "registry unavailable"
//   "semaphore busy"            the test holds it; then, after a line on stdin,
//   "semaphore held"            or "semaphore unavailable"
//   registry_other_user_helper uid gid
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/attach.h"
#include "core/shared_systems_map.h"
#include "platform/named_semaphore.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const uid_t uid = uid_t(std::strtoul(argv[1], nullptr, 10));
  const gid_t gid = gid_t(std::strtoul(argv[2], nullptr, 10));
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 3;
  // A changed user makes the process undumpable, which the leak checker's thread stop needs.
  prctl(PR_SET_DUMPABLE, 1);

  std::unique_ptr<qpcam::TSharedSystemsMap> map = qpcam::TSharedSystemsMap::Create();
  if (map) {
    int owner = 0;
    uint32_t ret = map->IsSystemAvailable('P', 0, &owner);
    if (ret == 20002 && map->AddSystemToSharedMemory('P', 0) != 0) ret = 20001;
    std::printf("registry %u\n", ret);
  } else {
    std::printf("registry unavailable\n");
  }
  std::fflush(stdout);

  std::unique_ptr<platform::NamedSemaphore> semaphore = platform::NamedSemaphore::Create(qpcam::kInitSemaphoreName);
  if (!semaphore) {
    std::printf("semaphore unavailable\n");
    return 0;
  }
  {
    platform::SemaphoreHold early = semaphore->Acquire(50);
    std::printf("semaphore %s\n", early ? "free" : "busy");
    std::fflush(stdout);
  }
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 4;
  platform::SemaphoreHold hold = semaphore->Acquire(10000);
  std::printf("semaphore %s\n", hold ? "held" : "unavailable");
  std::fflush(stdout);
  return 0;
}
