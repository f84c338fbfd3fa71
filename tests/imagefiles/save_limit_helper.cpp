// Saves an acquisition of a simulated head under a file-size limit, in a process of its own so that
// the limit binds nothing else:
//   save_limit_helper <config folder> <qmf|raw> <path> <limit bytes> <folder of the simulator's libraries>
// Prints the save's status. The acquisition is one image of 64 x 32 pixels.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qpcam/qpcam.h"
#include "simulated_acquisition.h"

int main(int argc, char **argv) {
  if (argc != 6) return 2;
  save_helper::SimulatedHead head(argv[1], argv[5]);
  if (head.Initialize(argv[1]) != RC_SUCCESS) return 3;
  if (::SetReadMode(4) != RC_SUCCESS || ::SetImage(1, 1, 1, 64, 1, 32) != RC_SUCCESS) return 4;
  if (save_helper::SimulatedHead::AcquireOne() != RC_SUCCESS) return 6;
  // Beyond the limit a write fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 5;
  const uint32_t status = std::strcmp(argv[2], "raw") == 0 ? ::SaveAsRaw(argv[3], 3) : ::SaveAsQmf(argv[3]);
  std::printf("%u\n", status);
  std::fflush(stdout);
  ::ShutDown();
  return 0;
}
