// The voltage across an intensified head's MCP as the head reports it: the read through the
// controller, the DDG Lite heads' combined temperature and voltage read, and the conversion of a
// reading into volts that both use.
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace mcp {

// The reading into whole volts (the fraction cut off): through the head's calibration line on an
// 8-bit converter (20049, nothing written, when its two DAC limits are equal), through the head's
// divider on a 12-bit one. 20002 otherwise.
uint32_t MCPDACToVoltage(const TSettingCamera &camera, uint32_t reading, int32_t &voltage);
// The controller's reading under ApiLock, converted after the lock is released; voltage is
// written only by a conversion that succeeded.
uint32_t ReadVoltage(const TSettingCamera &camera, int32_t &voltage);
// Vendor request 189 under ApiLock: the head temperature and the MCP voltage of a DDG Lite head;
// both are written only when the request succeeded.
uint32_t CombinedRead(const TSettingCamera &camera, float &temperature, int32_t &voltage);

}  // namespace mcp
}  // namespace qpcam
