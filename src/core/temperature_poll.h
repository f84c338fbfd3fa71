// One round of a camera's temperature thread: reads the sensor while the camera is idle, re-sends a
// rate-controlled set point, and keeps the controller's temperature status: 20037 until the sensor
// is within tolerance, 20035 while it stays there, 20036 after the stability count (2 polls on
// camera type 7, else 24), 20040 when it leaves tolerance after that; the host's driver event is
// set at 20036 and at 20040.
//
// Threads: the camera's temperature thread, with ApiLock held (the thread takes it); tests call it
// directly, holding the lock as well.
#pragma once

#include <cstdint>

namespace qpcam {

void PollTemperature(uint32_t cameraIndex);

// The tolerance in degrees of a camera's sensor: 2.5, 1.5 on MONO heads, 0.0001 while bit 4 of the
// detector ini's "Debug" switch is set.
double TemperatureTolerance(const class Micro &controller);

}  // namespace qpcam
