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
struct TReadoutRegion;

struct AcquisitionSetupSeams {
  // Micro::ApplyShutterSettings (the camera configuration): the set-up's shutter step on heads
  // without an FPGA. Null: the set-up fails with 20001 (skipped in demo mode).
  uint32_t (*applyShutterSettings)(Micro &controller, TCameraState &state) = nullptr;
  // The FPGA register writers with shadows and read-backs (controller bring-up). Null: the write
  // is not made and answers 20001; the set-up reports none of them.
  uint32_t (*writeImageSizeToFPGA)(Micro &controller, uint32_t width, uint32_t height) = nullptr;
  uint32_t (*writeAmplifierTypeToFPGA)(Micro &controller, uint32_t amplifier) = nullptr;
  uint32_t (*writeADCMuxSelectToFPGA)(Micro &controller) = nullptr;
  // The dud-column correction of a frame of pixels pixels covering region (image retrieval).
  // Null: nothing is corrected.
  void (*correctDudColumns32)(Micro &controller, uint32_t *frame, const TReadoutRegion &region,
                              uint32_t pixels) = nullptr;
  void (*correctDudColumns16)(Micro &controller, uint16_t *frame, const TReadoutRegion &region,
                              uint32_t pixels) = nullptr;
  // The spool file name composed from the state's naming settings (spooling). Null: no name is
  // appended to the spool path.
  std::string (*composeSpoolFileName)(const TCameraState &state) = nullptr;
  // The spooled stores (spooling): builds the store of a spooled acquisition (through
  // TCameraDataStores::CreateThrough) and answers 20002, 20010, 20027 or 20028. Null: 20010.
  uint32_t (*createSpooledStores)(Micro &controller, uint32_t pixels) = nullptr;
};
AcquisitionSetupSeams &SetupSeams();

}  // namespace qpcam
