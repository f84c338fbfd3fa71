// Exports of the header's "Library identity" section.
#include "qpcam/qpcam.h"

// Not a status code: a host checks for 1 to know it loaded this library.
extern "C" QPCAM_API uint32_t IdNivraDll(void) { return 1; }
