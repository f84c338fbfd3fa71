/*
 * Turns a converter reading into whole volts, with the formula chosen by the head's converter
 * width. ReadVoltage and CombinedRead differ in how they fetch the reading, through the controller
 * or in one vendor request that also carries the temperature, and both end in MCPDACToVoltage. A
 * fetch that fails returns its status before any output is written.
 */
#include "intensifier/mcp_voltage.h"

#include <cmath>
#include <limits>

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam::mcp {

namespace {

constexpr double kConverterVolts = 3.3;
constexpr double kConverterFullScale = 4095.0;
constexpr uint8_t kStatusRequest = 189;
constexpr uint32_t kStatusBytes = 3;
constexpr uint32_t kDeviceToHost = 1;

// The divider in front of the 12-bit converter: ProductID 15 heads have their own.
double DividerRatio(const TSettingCamera &camera) {
  const bool product15 = camera.TypeCode() == 15;
  const double r1 = product15 ? 51.0 : 1.68, r2 = product15 ? 20000.0 : 1000.0;
  return (r2 + r1) / r1;
}

// A float cut to an int, held inside the int's range (a calibration with huge pot limits must not
// overflow the conversion).
int32_t CutToInt(float volts) {
  if (std::isnan(volts)) return 0;
  // 2147483520 is the largest float below 2^31, so anything that passes both tests converts
  // without overflow.
  if (volts >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (volts <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(volts);
}

}  // namespace

uint32_t MCPDACToVoltage(const TSettingCamera &camera, uint32_t reading, int32_t &voltage) {
  QPCAM_TRACE_AS("MCPDACToVoltage", "Params: _ui32_dac[ %u ] _i_voltage[%p ]\n", reading, static_cast<void *>(&voltage));
  uint32_t status = RC_SUCCESS;
  if (camera.controller().GetMCPGainDACBits() == 8) {
    const TCameraState &s = camera.state();
    const int32_t minDac = s.MCPDACLimits[0], maxDac = s.MCPDACLimits[1];
    // The pot limits lose their fractions here, before the slope is formed, so the line runs
    // through whole volts.
    const int32_t minPot = static_cast<int32_t>(s.MCPPotLimits[0]), maxPot = static_cast<int32_t>(s.MCPPotLimits[1]);
    if (minDac == maxDac) {
      status = RC_NOT_PERMITTED_OR_FAILED;
    } else {
      // The line through the head's two calibration points (minimum DAC, minimum pot) and
      // (maximum DAC, maximum pot).
      const float slope = (static_cast<float>(maxPot) - static_cast<float>(minPot)) /
                          (static_cast<float>(maxDac) - static_cast<float>(minDac));
      // With DAC limits 50 and 250 and pot limits 600 and 1000 the slope is 2, and reading 100
      // gives 600 + 2 * 50 = 700. A reading outside the limits is extrapolated along the same
      // line.
      voltage = CutToInt(static_cast<float>(minPot) + slope * (static_cast<float>(reading) - static_cast<float>(minDac)));
    }
  } else {
    // Full scale 4095 is 3.3 V at the converter: times 393.16 on a type 15 head that gives 1297
    // volts, times 596.24 on the others 1967.
    voltage = static_cast<int32_t>(static_cast<double>(reading) * kConverterVolts / kConverterFullScale * DividerRatio(camera));
  }
  QPCAM_TRACE_AS("MCPDACToVoltage", "Result: ui ret[ %u ]  voltage[ %d ]\n", status, voltage);
  return status;
}

uint32_t ReadVoltage(const TSettingCamera &camera, int32_t &voltage) {
  int32_t reading = 0;
  uint32_t status;
  {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    status = camera.controller().GetMCPVoltage(reading);
  }
  if (status != RC_SUCCESS) return status;
  status = MCPDACToVoltage(camera, static_cast<uint32_t>(reading), voltage);
  QPCAM_TRACE_AS("GetMCPVoltage", "voltage[ %d ]\n", voltage);
  return status;
}

uint32_t CombinedRead(const TSettingCamera &camera, float &temperature, int32_t &voltage) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro &controller = camera.controller();
  Device *device = controller.device();
  uint8_t reply[kStatusBytes] = {};
  const uint32_t status =
      device ? device->NivraVendorRequest(kStatusRequest, 0, 0, kStatusBytes, kDeviceToHost, reply) : RC_DEVICE_NOT_OPEN;
  if (status != RC_SUCCESS) return status;
  temperature = controller.ConvertRawToTemperature(reply[0]);
  // The reading comes high byte first: bytes 2 and 10 make 522. The temperature is already written
  // at this point, so it stays set even if the conversion then fails.
  return MCPDACToVoltage(camera, uint32_t{reply[1]} * 256 + reply[2], voltage);
}

}  // namespace qpcam::mcp
