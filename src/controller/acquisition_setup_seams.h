// Work of other controller and data-path parts that the acquisition set-up and the image copy-out
// call. Each is null until its part installs it; what an empty one means is said beside it (a
// missing hardware step is skipped in demo mode and otherwise answers its failure code, with a
// log line naming it).
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

class Micro;
struct TCameraState;

struct AcquisitionSetupSeams {
  // The spool file name composed from the state's naming settings (spooling). Null: no name is
  // appended to the spool path.
  std::string (*composeSpoolFileName)(const TCameraState &state) = nullptr;
  // The stores of spool methods 5 to 7 (the FITS, QMF and TIFF file spoolers): starts the spooler
  // control and builds the spooled store over its spooler (TCameraDataStores::CreateSpooledStore
  // with a camera-side spooler); answers 20002, 20010, 20027 or 20028. Null: 20010.
  uint32_t (*createFileSpoolerStores)(Micro &controller, uint32_t pixels) = nullptr;
};
AcquisitionSetupSeams &SetupSeams();

}  // namespace qpcam
