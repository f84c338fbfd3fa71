/*
 * Wraps the controller's version calls as plain functions whose addresses go into the lifecycle's
 * seams. The local version structs are dropped, because the controller keeps the values it needs
 * in its own fields.
 */
#include "controller/micro_identity_seams.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/lifecycle.h"

namespace qpcam {

namespace {

void ReadHardwareVersion(Micro &controller) {
  MicroHardwareVersion hardware;
  controller.GetHardwareVersion(hardware);
}

uint32_t ReadVersions(Micro &controller) {
  MicroHardwareVersion hardware;
  MicroFirmwareVersion firmware;
  const uint32_t status = controller.GetHardwareVersion(hardware);
  const uint32_t firmwareStatus = controller.GetFirmwareVersion(firmware);
  // Both commands have been sent by now; the hardware failure wins if both failed.
  return status != RC_SUCCESS ? status : firmwareStatus;
}

void ReadFpgaVersion(Micro &controller, TCameraState &state) {
  controller.ReadFPGAVersion();
  // Depends on the version read just before.
  state.ReadoutTimingFlag = controller.UpdateLegacyFirmwareFlag();
}

}  // namespace

void InstallControllerIdentitySeams(LifecycleSeams &seams) {
  seams.readHardwareVersion = &ReadHardwareVersion;
  seams.readVersions = &ReadVersions;
  seams.readFpgaVersion = &ReadFpgaVersion;
}

}  // namespace qpcam
