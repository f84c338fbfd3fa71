// The gate times of an external delay generator on the GPIB bus, in the command set of its kind:
// 0 "dt" texts in seconds, 1 "C"/"D" texts in nanoseconds, 2 ":pulse1" texts; other kinds (3, the
// camera's own FPGA gate) get nothing here.
//
// Threads: the camera's device event thread and the caller of the device's start; the GPIB library
// is held while it is called.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

struct TDriverEventRecord;

// Seconds as the texts write them: 10 significant digits ("%.10g": 1e-06, 2e-08, 1.5e-06).
std::string ExternalDDGSeconds(double ps);

// delay and width in ps; nothing without a board (below 0), an address (below 1) or a usable library.
void SendExternalDDGTimes(TDriverEventRecord &record, double delay, double width, uint8_t delayOnly);

}  // namespace qpcam
