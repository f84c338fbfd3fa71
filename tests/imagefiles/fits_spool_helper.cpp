// Spools a kinetic series of a simulated head into a FITS file through the exports, in a process of
// its own so that what ends it binds nothing else:
//   fits_spool_helper <config folder> <folder of the simulator's libraries> <stem> <images>
//                     <file-size limit in bytes, 0 for none> <frames after which the process kills itself, 0 never>
// With a limit it prints the loss notices the host's window got (0 or 1) and exits. Otherwise, once
// the spool reports the frames asked for and the file has grown past its header and that many
// 16-bit frames, it ends itself with SIGKILL, mid-series, as a crash would. (The progress counts
// queued images too, which a loaded machine may not have written yet.) Frames are 64 x 32 pixels.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window_messages.h"
#include "qpcam/qpcam.h"
#include "simulated_acquisition.h"

int main(int argc, char **argv) {
  if (argc != 7) return 2;
  const std::string stem = argv[3];
  const int32_t images = std::atoi(argv[4]);
  const rlim_t limit = std::strtoull(argv[5], nullptr, 10);
  const int32_t killAfter = std::atoi(argv[6]);
  save_helper::SimulatedHead head(argv[1], argv[2]);
  if (head.Initialize(argv[1]) != RC_SUCCESS) return 3;
  if (::SetReadMode(4) != RC_SUCCESS || ::SetImage(1, 1, 1, 64, 1, 32) != RC_SUCCESS) return 4;
  if (::SetAcquisitionMode(3) != RC_SUCCESS || ::SetNumberKinetics(images) != RC_SUCCESS ||
      ::SetExposureTime(0.001f) != RC_SUCCESS)
    return 4;
  int window[2];
  if (::pipe(window) != 0) return 5;
  ::fcntl(window[0], F_SETFL, O_NONBLOCK);
  if (::SetMessageWindow(reinterpret_cast<void *>(intptr_t(window[1]))) != RC_SUCCESS) return 5;
  if (::SetSpool(1, 9, stem.c_str()) != RC_SUCCESS) return 6;  // FITS, 16-bit
  if (limit > 0) {
    // Beyond the limit a write fails with EFBIG instead of ending the process, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 7;
  }
  if (::StartAcquisition() != RC_SUCCESS) return 8;
  int32_t status = RC_ACQUIRING;
  for (int i = 0; i < 600 && status == int32_t{RC_ACQUIRING}; ++i) {
    int32_t progress = 0;
    if (killAfter > 0 && ::GetSpoolProgress(&progress) == RC_SUCCESS && progress >= killAfter) {
      // The header's block and that many frames of 16-bit pixels: a lower bound for any type.
      struct stat file {};
      const off_t reached = off_t{2880} + off_t{killAfter} * 64 * 32 * 2;
      if (::stat((stem + ".fits").c_str(), &file) == 0 && file.st_size >= reached) ::raise(SIGKILL);
    }
    ::WaitForAcquisitionTimeOut(50);
    ::GetStatus(&status);
  }
  if (status != int32_t{RC_IDLE}) return 9;
  unsigned notices = 0;
  qpcam_window_message message{};
  while (::read(window[0], &message, sizeof message) == ssize_t(sizeof message))
    notices += message.message == platform::RegisterWindowMessageA("NIVRA_SPOOLOVERFLOW");
  std::printf("%u\n", notices);
  std::fflush(stdout);
  ::SetMessageWindow(nullptr);
  ::ShutDown();
  return 0;
}
