// The search for when a light pulse reaches an intensified camera: a narrow gate moves over a time
// window, one single-scan full-vertical-binning acquisition per position, halving the window
// towards the brighter half (raising the MCP gain while neither half sees light) and then scanning
// what is left in steps of 1 ns.
//
// Threads: runs on the caller's thread and calls the exported setters, the start, the wait and
// the read-back (each with its own locking); only the MCP gain writes hold ApiLock here.
#pragma once

#include <cstdint>

namespace qpcam::intensifier {

// Times in picoseconds. The read mode, acquisition mode and MCP gain are restored on every exit;
// the gate stays as the last measurement left it. 20002 with the pulse's delay (less the 64 ns of
// the gate's start offset) and the width scanned; 20067 when no light was seen at the highest
// gain (delay = resolution, width = the window left); else the first failure of a measurement.
// Callers have made the export's checks.
uint32_t FindLightPulse(double window, double resolution, double &delay, double &width);

}  // namespace qpcam::intensifier
