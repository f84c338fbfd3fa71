// A host process that drives one camera behind a simulated PCI card as a user would: counts the
// cameras, takes the handle of the camera given, selects it, initialises it from the configuration
// folder and shuts it down. Each step prints one line "name value...". Arguments: the configuration
// folder, the folder of the simulator's control library (through which the cards are watched) and
// the camera's number.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qpcam/qpcam.h"

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  void *sim = dlopen((std::string(argv[2]) + "/libqpcam-sim.so").c_str(), RTLD_NOW);
  auto get = sim ? reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim, "qpcam_sim_pci_get")) : nullptr;
  auto count = sim ? reinterpret_cast<int (*)()>(dlsym(sim, "qpcam_sim_pci_count")) : nullptr;
  if (!get || !count) return 3;
  const int32_t camera = std::atoi(argv[3]);
  auto cards = [&](const char *key) {
    std::printf("%s", key);
    for (int card = 0; card < count(); ++card) std::printf(" %lld", static_cast<long long>(get(card, key)));
    std::printf("\n");
  };

  int32_t cameras = -1;
  const uint32_t counted = GetAvailableCameras(&cameras);
  std::printf("cameras %u %d\n", counted, cameras);
  int32_t handle = -1;
  const uint32_t handled = GetCameraHandle(camera, &handle);
  std::printf("handle %u\n", handled);
  std::printf("select %u\n", SetCurrentCamera(handle));
  std::printf("initialize %u\n", Initialize(argv[1]));
  cards("Configured");
  cards("Held");
  cards("Opcode1");
  std::printf("shutdown %u\n", ShutDown());
  cards("Held");
  std::fflush(stdout);
  return 0;
}
