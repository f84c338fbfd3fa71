// The export that tells a host it loaded this library.
#include "qpcam/qpcam.h"

extern "C" QPCAM_API uint32_t IdNivraDll(void) { return 1; }
