// The work of the process-wide service exports. Called by the exports of the "Service exports: the
// process" section after their checks; none needs an initialised camera.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qpcam::service {

// 1 when the current camera is idle or acquiring, 0 when it is not initialised or failed. 20002.
uint32_t IsInitialised(uint32_t &initialised);
// Counts the cameras first when the table was never counted, then zeroes the registry's memory
// when it is mapped. 20002.
uint32_t ResetSharedMemory();
// "Devices = [ <count>\n" and "Data = [ \"<text>\" ]\n" of the registry, when it is mapped. 20002.
uint32_t DumpSharedMemory(std::FILE &out);
// The log's threshold, at once for every thread. 20002.
uint32_t SetLogSeverity(uint32_t severity);

}  // namespace qpcam::service
