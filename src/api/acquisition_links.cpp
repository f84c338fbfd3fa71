/*
 * Keeps one process-wide set of replaceable steps and forwards the command upload through it, so a
 * caller gets an error code, not a call through a null pointer, while no function is installed.
 */
#include "api/acquisition_links.h"

#include "core/log.h"
#include "qpcam/qpcam.h"

namespace qpcam {

AcquisitionLinks &AcquisitionControlSeams() {
  static AcquisitionLinks *seams = new AcquisitionLinks;  // never destroyed: exports may run during exit
  return *seams;
}

namespace links {

uint32_t UploadDDGCommands(Micro &c, TCameraState &s, void *progress, void *context, uint32_t mode) {
  if (auto fn = AcquisitionControlSeams().uploadDDGCommands) return fn(c, s, progress, context, mode);
  LOG_ERROR("The delay generator's command upload is not part of this build; answered %u",
            static_cast<unsigned>(RC_DDG_DOWNLOAD_ERROR));
  return RC_DDG_DOWNLOAD_ERROR;
}

}  // namespace links

}  // namespace qpcam
