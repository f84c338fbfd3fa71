// The FPGA's correction of the head's defective columns: the head record lists up to eight
// (column, row) defects in sensor coordinates; the FPGA needs them in the coordinates of the
// current read-out, as one tagged block to the register file. Each camera keeps its own record of
// the last block written, so the block is sent again only when the table, the mirror or the
// read-out geometry changed for that camera.
// Threads: called by the acquisition set-up under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

constexpr uint32_t kColumnDefectEntries = 8;

struct TColumnCorrectionState {
  // The value register 239 got at the last set-up (the correction switch, 0 when the binning
  // does not allow it).
  uint32_t enabled = 0;
  // What the last successful write sent; the values at creation match no real write.
  uint32_t lastMirror = 0xFFFFFFFFu;
  uint16_t lastTable[kColumnDefectEntries * 2];
  uint16_t lastGeometry[6] = {};  // first column, first row, last column, last row, hbin, vbin

  TColumnCorrectionState() {
    for (uint16_t &v : lastTable) v = 0xFFFF;
  }
};

namespace ColumnCorrect {

// False when the horizontal binning of the current read-out is above 25.
bool IsBinningSupported(const TCameraState &state);
// The defect table in read-out coordinates as one 33-byte block [99, 16 words] to device 112,
// unless it is what this camera wrote last: 20002 when nothing had to be written, else the
// write's status. The cache takes the new values only after a successful write.
uint32_t WriteDefectCorrectionToFPGA(TColumnCorrectionState &cache, const TCameraState &state, Micro &controller);

}  // namespace ColumnCorrect

}  // namespace qpcam
