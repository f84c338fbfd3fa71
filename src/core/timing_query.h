// The one path of the timing queries: under ApiLock from the refresh of a camera's timing program to
// the last read of its pattern set, so that an acquisition preparation on another thread never
// rebuilds the set while a query reads it, and two queries never rebuild it at once.
#pragma once

#include <cstdint>
#include <functional>

namespace qpcam {

struct TCameraState;
class TPatternSet;
struct TAcquisitionTimings;

// Runs read on the camera's state and pattern set under ApiLock, after the refresh (when its
// settings changed or no acquisition is prepared: PrepareTimingPattern on a pattern-timing head,
// else the acquisition preparation). 20075 for a camera that is not initialised, the refresh's
// failure, else what read answers. Without refresh, read sees the program as it was last compiled.
uint32_t RunTimingQuery(uint32_t cameraIndex, const std::function<uint32_t(TCameraState &, TPatternSet &)> &read,
                        bool refresh = true);

// The timings GetAcquisitionTimings reports (accumulations counted as 1 in acquisition modes 5
// and 7).
uint32_t QueryAcquisitionTimings(uint32_t cameraIndex, TAcquisitionTimings &out);

}  // namespace qpcam
