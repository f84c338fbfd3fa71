// A host process that drives camera 0 as a user with a simulated USB head would: counts the cameras,
// takes the handle of the first, selects it, initialises it from the configuration folder given as
// its first argument and shuts it down. Each step prints one line "name value...". The second
// argument is the folder of the simulator's control library, through which the head's product id
// and release are read before and after Initialize.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qpcam/qpcam.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  void *sim = dlopen((std::string(argv[2]) + "/libqpcam-sim.so").c_str(), RTLD_NOW);
  auto get = sim ? reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim, "qpcam_sim_get")) : nullptr;
  if (!get) return 3;

  int32_t cameras = -1;
  const uint32_t counted = GetAvailableCameras(&cameras);
  std::printf("cameras %u %d\n", counted, cameras);
  int32_t handle = -1;
  const uint32_t handled = GetCameraHandle(0, &handle);
  std::printf("handle %u %d\n", handled, handle);
  std::printf("select %u\n", SetCurrentCamera(handle));
  std::printf("release-before %lld\n", static_cast<long long>(get(0, "Release")));
  std::printf("initialize %u\n", Initialize(argv[1]));
  std::printf("release-after %lld\n", static_cast<long long>(get(0, "Release")));
  std::printf("productid %lld\n", static_cast<long long>(get(0, "ProductID")));
  std::printf("generation %lld\n", static_cast<long long>(get(0, "Generation")));
  Capabilities caps{};
  caps.Size = sizeof caps;
  std::printf("capabilities %u\n", GetCapabilities(&caps));
  std::printf("shutdown %u\n", ShutDown());
  std::printf("again %u\n", Initialize(argv[1]));
  std::printf("shutdown %u\n", ShutDown());
  std::fflush(stdout);
  return 0;
}
