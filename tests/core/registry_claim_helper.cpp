// A second process for the registry test: claims one camera or trigger board, reports the
// claim on stdout, then releases it when told "release" on stdin (or is killed while holding it).
//   registry_claim_helper U|P|T index <folder of the simulator's libraries>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/camera_table.h"
#include "core/shared_systems_map.h"
#include "core/system_selection.h"
#include "registry_test_devices.h"

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const char kind = argv[1][0];
  const uint32_t index = uint32_t(std::strtoul(argv[2], nullptr, 10));
  registry_test::SimulatedDevices devices(argv[3], 1);
  if (!registry_test::AttachRegistry()) return 3;

  int owner = -1;
  uint32_t ret;
  if (kind == 'T') {
    qpcam::CameraTable().CurrentTriggerIndex = index;
    ret = qpcam::SetCurrentTriggerIndex(&owner);
  } else {
    qpcam::CameraTable().CurrentCameraIndex = index;
    ret = qpcam::SetCurrentSystemIndex(&owner);
  }
  std::printf("claimed %u %d\n", ret, owner);
  std::fflush(stdout);

  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strncmp(line, "release", 7) == 0) {
      int removed = qpcam::SharedSystemsMap()->RemoveSystemFromSharedMemory(kind, index);
      std::printf("released %d\n", removed);
      std::fflush(stdout);
      return 0;
    }
  }
  return 0;
}
