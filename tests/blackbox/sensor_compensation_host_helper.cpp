// A host process that drives camera 0 on a simulated USB head through the six sensor compensation
// exports: it initialises the camera from the configuration folder given (argument 1; argument 2
// the simulator's folder), makes each call of a fixed sequence and prints one line "name result",
// and "name-count n" / "name-first v" for the coefficients a look-up wrote (the buffer is filled
// with -1 before each), and "prepare-block<r> n" for the bytes the head's FPGA register file took
// after register r at the acquisition's preparation. Arguments 3 to 5: a coefficient file to
// read, a file to save to, a file that does not exist.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qpcam/qpcam.h"

namespace {

float coeffs[128];

void Line(const char *name, uint32_t result) { std::printf("%s %u\n", name, result); }

void Get(const char *name, int32_t temperature, uint32_t amp, uint32_t bits, uint32_t pag, uint32_t speed) {
  for (float &c : coeffs) c = -1.0f;
  Line(name, SensorCompensation_GetCoefficients(temperature, amp, bits, pag, speed, coeffs));
  int count = 0;
  while (count < 128 && coeffs[count] != -1.0f) ++count;
  std::printf("%s-count %d\n%s-first %g\n", name, count, name, count ? double(coeffs[0]) : -1.0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) return 2;
  void *sim = dlopen((std::string(argv[2]) + "/libqpcam-sim.so").c_str(), RTLD_NOW);
  auto set = sim ? reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(sim, "qpcam_sim_set")) : nullptr;
  auto get = sim ? reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim, "qpcam_sim_get")) : nullptr;
  auto eeprom = sim ? reinterpret_cast<int (*)(int, uint8_t, uint32_t, uint8_t *, uint32_t, int)>(
                          dlsym(sim, "qpcam_sim_eeprom"))
                    : nullptr;
  auto block = sim ? reinterpret_cast<uint32_t (*)(int, uint8_t, uint8_t *, uint32_t)>(dlsym(sim, "qpcam_sim_fpga_block"))
                   : nullptr;
  if (!set || !get || !eeprom || !block) return 3;

  int32_t cameras = -1, handle = -1;
  GetAvailableCameras(&cameras);
  GetCameraHandle(0, &handle);
  SetCurrentCamera(handle);
  Line("before-get", SensorCompensation_GetCoefficients(-75, 0, 0, 0, 0, coeffs));
  Line("before-set", SensorCompensation_SetCoefficients(-75, 0, 0, 0, 0, coeffs));
  Line("before-write", SensorCompensation_WriteToEEPROM());
  Line("before-read", SensorCompensation_ReadFromEEPROM());
  Line("before-file", SensorCompensation_ReadFromFile(argv[3]));
  Line("before-save", SensorCompensation_SaveToFile(argv[4]));
  Line("initialize", Initialize(argv[1]));

  // What Initialize loaded from the head.
  Get("get", -75, 1, 2, 0, 3);
  Get("get-pag256", -75, 1, 2, 256, 3);
  Get("get-pag3", -75, 1, 2, 3, 3);
  Get("get-amp2", -75, 2, 0, 0, 0);
  Get("get-bits3", -75, 0, 3, 0, 0);
  Line("get-null", SensorCompensation_GetCoefficients(-75, 0, 0, 0, 0, nullptr));
  // The camera's configuration hands the head the sets of the read-out in use, half to each block.
  Line("prepare", PrepareAcquisition());
  uint8_t values[256] = {};
  std::printf("prepare-block234 %u\nprepare-block235 %u\n", block(0, 234, values, sizeof values),
              block(0, 235, values, sizeof values));

  float mine[128];
  for (int i = 0; i < 128; ++i) mine[i] = 1000.0f + i;
  Line("set", SensorCompensation_SetCoefficients(-75, 1, 2, 0, 3, mine));
  std::printf("set-untouched %g\n", double(mine[0]));
  Get("get-after-set", -75, 1, 2, 0, 3);
  Line("set-null", SensorCompensation_SetCoefficients(-75, 1, 2, 0, 3, nullptr));

  Line("write", SensorCompensation_WriteToEEPROM());
  uint8_t head[6] = {};
  eeprom(0, 84, 0, head, sizeof head, 0);
  std::printf("write-sets %u\nwrite-temperature %d\n", head[4], int(int8_t(head[5])));
  std::printf("write-protected %lld\n", static_cast<long long>(get(0, "WriteProtected")));
  set(0, "FailEepromWrite", 1);
  Line("write-failing", SensorCompensation_WriteToEEPROM());
  std::printf("write-failing-protected %lld\n", static_cast<long long>(get(0, "WriteProtected")));

  Line("save", SensorCompensation_SaveToFile(argv[4]));
  Line("file-missing", SensorCompensation_ReadFromFile(argv[5]));
  Get("get-after-missing", -75, 1, 2, 0, 3);
  Line("file", SensorCompensation_ReadFromFile(argv[3]));
  Get("get-after-file", -75, 0, 0, 0, 0);
  Line("file-null", SensorCompensation_ReadFromFile(nullptr));
  Line("read", SensorCompensation_ReadFromEEPROM());
  Get("get-after-read", -75, 1, 2, 0, 3);

  Line("shutdown", ShutDown());
  Line("after-get", SensorCompensation_GetCoefficients(-75, 0, 0, 0, 0, coeffs));
  std::fflush(stdout);
  return 0;
}
