// The timing queries the host cannot get from GetAcquisitionTimings: the keep-clean cycle, the
// start-up time before the first exposure and the read-out time of one frame, all read from the
// camera's compiled timing program through the timing queries' one locked path.
#pragma once

#include <cstdint>

namespace qpcam::timing {

// kvsys_GetKeepCleanTime's work: time = -1 first; 20001 without the master file's support or for a
// negative time, else 20002.
uint32_t KeepCleanTime(uint32_t cameraIndex, float &time);
// time = -1 first; 20992 without the master file's support or for a negative time. Without
// refresh the program compiled last is read (the acquisition start, which has just prepared).
uint32_t StartUpTime(uint32_t cameraIndex, float &time, bool refresh = true);
// 20001 for a negative time.
uint32_t ReadOutTime(uint32_t cameraIndex, float &time);

}  // namespace qpcam::timing
