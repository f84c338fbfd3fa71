// Head features of some camera types: the Camera Link output mode (type 17), the sensor port mode,
// port and compensation (type 22) and the IRIG time-code modulation. Called by the exports of the
// "Camera Link, sensor ports, sensor compensation and IRIG" section after their checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// Register 101 of the head's Camera Link device: 4 for mode 1, 0 for mode 0; the write's answer.
uint32_t SetCameraLinkMode(const TSettingCamera &camera, uint32_t mode);
// Stores the port mode and makes its image area the current one; 20002.
uint32_t SetSensorPortMode(const TSettingCamera &camera, uint32_t mode);
// Stores the port of port mode 0; the FPGA gets it at the next camera configuration. 20002.
uint32_t SelectSensorPort(const TSettingCamera &camera, uint32_t port);
// The controller's compensation switch; its answer.
uint32_t EnableSensorCompensation(const TSettingCamera &camera, uint32_t on);
// Vendor request 210 with the one data byte; the head's answer.
uint32_t SetIRIGModulation(const TSettingCamera &camera, uint8_t on);

}  // namespace qpcam::settings
