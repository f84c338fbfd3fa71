/* The public header compiles as C on its own. */
#include "qpcam/qpcam.h"

uint32_t qpcam_header_check(void) { return RC_SUCCESS + (uint32_t)sizeof(SYSTEMTIME) + (uint32_t)sizeof(qpcam_window_message); }

/* The caller's structures keep their documented sizes. */
typedef char qpcam_di_info_is_37_bytes[(sizeof(DIInfoRecord) == 37) ? 1 : -1];
