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
  // The spooled stores (spooling): builds the store of a spooled acquisition (through
  // TCameraDataStores::CreateThrough) and answers 20002, 20010, 20027 or 20028. Null: 20010.
  uint32_t (*createSpooledStores)(Micro &controller, uint32_t pixels) = nullptr;
};
AcquisitionSetupSeams &SetupSeams();

}  // namespace qpcam
