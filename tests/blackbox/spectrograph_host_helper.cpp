// A host process that drives the spectrograph of camera 0, a simulated USB head, as a user would:
// selects and initialises the camera, reads the spectrograph's configuration, turns the turret,
// sets a wavelength and an aperture, parks the unit and shuts down. Each step prints one line
// "name value..."; the simulated drives' positions are read through the simulator's control
// library. Arguments: the configuration folder and the folder of the simulator's control library.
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
  auto show = [&](const char *key) { std::printf("%s %lld\n", key, static_cast<long long>(get(0, key))); };

  int32_t cameras = -1, handle = -1;
  GetAvailableCameras(&cameras);
  GetCameraHandle(0, &handle);
  SetCurrentCamera(handle);
  std::printf("before %u\n", ReadSpectConfig(nullptr));
  std::printf("initialize %u\n", Initialize(argv[1]));
  std::printf("config %u\n", ReadSpectConfig(nullptr));
  std::printf("grating %u\n", SetGrating(2));
  show("SpectGrating");
  std::printf("wavelength %u\n", SetWavelength(500.0f));
  int32_t steps = 0;
  const uint32_t read = GetCurrentWaveSteps(&steps);
  std::printf("steps %u %d\n", read, steps);
  show("SpectWavePosition");
  std::printf("aperture %u\n", SetAperture(2));
  show("SpectAperturePosition");
  std::printf("park %u\n", Park());
  show("SpectParkFlag");
  std::printf("shutdown %u\n", ShutDown());
  std::printf("after %u\n", SetGrating(1));
  std::fflush(stdout);
  return 0;
}
