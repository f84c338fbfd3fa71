// Saves the demo camera's acquisition in one of the formats under a file-size limit, in a process
// of its own so that the limit binds nothing else:
//   format_limit_helper <config folder> <fits|tiff|edf|spc|bmp> <path> <limit bytes>
// Prints the save's status. The acquisition is one image of 64 x 32 pixels (one spectrum of 1024
// for spc) served by the helper.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/attach.h"
#include "imagefiles/save_seams.h"
#include "qpcam/qpcam.h"

namespace {

uint32_t g_pixels = 64 * 32;

uint32_t Images(int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst, int32_t *validLast) {
  if (first != 1 || last != 1 || size < g_pixels) return RC_P2_INVALID;
  for (uint32_t i = 0; i < g_pixels; ++i) buffer[i] = static_cast<int32_t>(i);
  *validFirst = *validLast = 1;
  return RC_SUCCESS;
}

uint32_t Whole(int32_t *buffer, uint32_t size) {
  int32_t first = 0, last = 0;
  return Images(1, 1, buffer, size, &first, &last);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const std::string format = argv[2];
  qpcam::InitSdkOnAttach();
  if (::Initialize(argv[1]) != RC_SUCCESS) return 3;
  if (format == "spc") {
    g_pixels = 1024;
    if (::SetReadMode(0) != RC_SUCCESS) return 4;
  } else if (::SetReadMode(4) != RC_SUCCESS || ::SetImage(1, 1, 1, 64, 1, 32) != RC_SUCCESS) {
    return 4;
  }
  float e = 0, a = 0, k = 0;
  ::GetAcquisitionTimings(&e, &a, &k);
  qpcam::RetrievalSeams().getImages = &Images;
  qpcam::RetrievalSeams().getAcquiredData = &Whole;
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
  std::printf("%u\n", status);
  std::fflush(stdout);
  ::ShutDown();
  return 0;
}
