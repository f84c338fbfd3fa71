// A host process that claims trigger board 0 of the simulated bus (QPCAM_SIM_CONFIG and
// QPCAM_LIBUSB come from its environment), prints TriggerBoard_Initialize's status, holds the board
// until a line (or the end) arrives on its standard input, then shuts it down and prints that
// status.
#include <cstdio>

#include "qpcam/qpcam.h"

int main() {
  int32_t handle = 0;
  TriggerBoard_GetTriggerHandle(0, &handle);
  TriggerBoard_SetCurrentTrigger(handle);
  std::printf("%u\n", TriggerBoard_Initialize());
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
  std::printf("%u\n", TriggerBoard_ShutDown());
  std::fflush(stdout);
  return 0;
}
