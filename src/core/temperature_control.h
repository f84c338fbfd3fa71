// The cooling bookkeeping of each camera: the set point and its range (CoolingRecords, in the
// order maximum, minimum, target, scale maximum, scale minimum after the cooler flag), the cooler
// switch, the temperature read with its status code and the cooler mode; and the steps Initialize,
// ShutDown and detach take with them. The hardware work is the controller's.
//
// Threads: the exports' host threads and the temperature thread; the per-camera fields they share
// (the cooler flag, the stability count, the reached flag, the controller's status) are atomic and
// written under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

namespace cooling {

constexpr int32_t kCoolerOffTemperature = -999;

// The set point, after its own checks (camera status, cooler control unless override, range,
// CanChangeSettings under ApiLock). override: Initialize adopts a cooler that was left running.
uint32_t ApplyTemperature(int32_t temperature, uint8_t override);
// The cooler switch of a camera, after the exports' checks; 20002 when it already is so.
uint32_t CoolerOn(uint32_t cameraIndex);
uint32_t CoolerOff(uint32_t cameraIndex);
// The current camera's reading and status, under ApiLock after the export's checks.
uint32_t GetTemperatureF(float &temperature);
// The cooler is not under the host's control on this camera (a type record that says so).
bool CoolerControlRefused(uint32_t cameraIndex);
uint32_t CoolingRange(uint32_t cameraIndex, int32_t &minimum, int32_t &maximum);

// Initialize: a cooler still running from an earlier use of the camera is adopted with its target.
void RestoreCoolingState(Micro &controller, TCameraState &state);
// ShutDown and detach: CoolerOFF of that camera, with the export's refusals (not initialised,
// failed, cooler not controlled); its code.
uint32_t SwitchCoolerOff(uint32_t cameraIndex);

}  // namespace cooling
}  // namespace qpcam
