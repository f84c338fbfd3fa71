// Saves an acquisition of a simulated head in one of the formats under a file-size limit, in a
// process of its own so that the limit binds nothing else:
//   format_limit_helper <config folder> <fits|tiff|edf|spc|bmp> <path> <limit bytes> <folder of the simulator's libraries>
// Prints the save's status. The acquisition is one image of 64 x 32 pixels (one spectrum of the
// full width for spc).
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
  const std::string format = argv[2];
  save_helper::SimulatedHead head(argv[1], argv[5]);
  if (head.Initialize(argv[1]) != RC_SUCCESS) return 3;
  if (format == "spc") {
    if (::SetReadMode(0) != RC_SUCCESS) return 4;
  } else if (::SetReadMode(4) != RC_SUCCESS || ::SetImage(1, 1, 1, 64, 1, 32) != RC_SUCCESS) {
    return 4;
  }
  if (save_helper::SimulatedHead::AcquireOne() != RC_SUCCESS) return 6;
  // Beyond the limit a write fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 5;
  uint32_t status = RC_ERROR;
  if (format == "fits") status = ::SaveAsFITS(argv[3], 4);
  if (format == "tiff") status = ::SaveAsTiffEx(argv[3], "", 0, 1, 1);
  if (format == "edf") status = ::SaveAsEDF(argv[3], 0);
  if (format == "spc") status = ::SaveAsSPC(argv[3]);
  if (format == "bmp") status = ::SaveAsBmp(argv[3], "", 0, 0);
  if (format == "raw") status = ::SaveAsRaw(argv[3], 2);
  std::printf("%u\n", status);
  std::fflush(stdout);
  ::ShutDown();
  return 0;
}
