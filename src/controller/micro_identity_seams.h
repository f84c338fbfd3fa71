// Initialize's steps that read the controller's identity: its hardware and firmware versions and
// its FPGA version with the legacy-firmware flag. Installed into the camera lifecycle's seams by
// whoever sets those up; the spectrograph object that shares the FPGA step is not made here.
#pragma once

namespace qpcam {

struct LifecycleSeams;

void InstallControllerIdentitySeams(LifecycleSeams &seams);

}  // namespace qpcam
