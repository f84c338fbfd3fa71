// The steps of the acquisition-setting exports that subsystems not built yet perform. Each is null
// until its subsystem installs it. A missing hardware step (the timing-program download) is
// skipped in demo mode, which touches no hardware, and otherwise answers its failure
// code with a log line naming it. The acquisition preparation that GetAcquisitionTimings runs is
// the timing queries' own seam (TimingSeams).
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

struct SettingSeams {
  // The controller downloads the compiled timing program: Micro::DownloadTimingProgram, mode 0 the
  // quick update (installed from the start).
  uint32_t (*downloadTimingProgram)(Micro &controller, uint32_t mode) = nullptr;
};
SettingSeams &AcquisitionSettingSeams();

// The seams' answers, or the missing step's.
uint32_t DownloadTimingProgram(Micro &controller, uint32_t mode);

}  // namespace qpcam
