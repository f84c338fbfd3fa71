// A host process that drives camera 0 on a simulated USB head through the Camera Link, sensor
// port, sensor compensation and IRIG exports, as a user would: it initialises the camera from the
// configuration folder given, makes each call of a fixed sequence and prints one line "name
// result" for each, and "reg<r> value" where it reads the head's FPGA register r, and "irig value"
// where it reads the modulation byte the head took. The second argument is the folder of the
// simulator's control library.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qpcam/qpcam.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  void *sim = dlopen((std::string(argv[2]) + "/libqpcam-sim.so").c_str(), RTLD_NOW);
  auto get = sim ? reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim, "qpcam_sim_get")) : nullptr;
  auto reg = sim ? reinterpret_cast<int (*)(int, uint8_t, uint8_t)>(dlsym(sim, "qpcam_sim_register")) : nullptr;
  if (!get || !reg) return 3;
  auto line = [](const char *name, uint32_t result) { std::printf("%s %u\n", name, result); };
  auto fpga = [&](const char *name, uint8_t r) { std::printf("%s-reg%u %d\n", name, r, reg(0, 0x70, r)); };

  int32_t cameras = -1, handle = -1;
  GetAvailableCameras(&cameras);
  GetCameraHandle(0, &handle);
  SetCurrentCamera(handle);
  // Before Initialize every one answers that the camera is not initialised.
  line("before", SelectDualSensorPort(0));
  line("initialize", Initialize(argv[1]));

  line("link-1", SetCameraLinkMode(1));
  fpga("link-1", 101);
  line("link-0", SetCameraLinkMode(0));
  fpga("link-0", 101);
  line("link-2", SetCameraLinkMode(2));

  line("portmode-1", SetSensorPortMode(1));
  line("select-2-in-mode-1", SelectSensorPort(2));
  line("portmode-2", SetSensorPortMode(2));
  line("select-2-after-portmode-2", SelectSensorPort(2));
  line("portmode-minus-1", SetSensorPortMode(static_cast<uint32_t>(-1)));
  line("portmode-0", SetSensorPortMode(0));
  line("select-2-in-mode-0", SelectSensorPort(2));
  line("select-4", SelectSensorPort(4));
  line("select-3", SelectSensorPort(3));
  line("prepare", PrepareAcquisition());
  fpga("prepare", 192);
  fpga("prepare", 193);
  fpga("prepare", 194);
  fpga("prepare", 195);

  line("compensation-1", EnableSensorCompensation(1));
  fpga("compensation-1", 236);
  fpga("compensation-1", 237);
  line("compensation-0", EnableSensorCompensation(0));
  fpga("compensation-0", 236);
  fpga("compensation-0", 237);
  line("compensation-2", EnableSensorCompensation(2));

  line("irig-255", SetIRIGModulation(static_cast<char>(255)));
  line("irig-1", SetIRIGModulation(1));
  std::printf("irig-1-head %lld\n", static_cast<long long>(get(0, "IRIGModulation")));
  line("irig-0", SetIRIGModulation(0));
  std::printf("irig-0-head %lld\n", static_cast<long long>(get(0, "IRIGModulation")));

  line("dual-idle", SelectDualSensorPort(0));
  line("start", StartAcquisition());
  line("dual-acquiring", SelectDualSensorPort(0));
  line("link-acquiring", SetCameraLinkMode(0));
  line("portmode-acquiring", SetSensorPortMode(0));
  line("select-acquiring", SelectSensorPort(0));
  line("compensation-acquiring", EnableSensorCompensation(0));
  line("irig-acquiring", SetIRIGModulation(0));
  line("abort", AbortAcquisition());
  line("shutdown", ShutDown());
  std::fflush(stdout);
  return 0;
}
