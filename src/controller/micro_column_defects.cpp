// The head's column defects as the FPGA corrects them: translated into the coordinates of the
// current read-out and written as one tagged block, once per change, per camera.
#include <algorithm>
#include <cstring>

#include "controller/column_correct.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "head/hs_speed_tables.h"

namespace qpcam {

namespace {

// Turns the head's defect table into block bytes by mirroring, clipping and binning each entry.
// WriteDefectCorrectionToFPGA takes the window from the image settings and the binning from
// ReadoutBinning, then skips the transfer if table, mirror side and geometry all equal the
// caller's cache. IsBinningSupported is a separate test over the same mode fields; the write does
// not consult it.
constexpr uint8_t kFpga = 112;
constexpr uint8_t kBlockTag = 99;  // 'c'
constexpr uint32_t kMaxCorrectableBinning = 25;
constexpr uint16_t kOutside = 0xFFFF;

struct Binning {
  uint32_t h = 1, v = 1;
};

// The read mode decides first. Acquisition mode 4 and then the crop are looked at only for a read
// mode without a case here, and the fallback is 1 by 1.
Binning ReadoutBinning(const TCameraState &s) {
  switch (s.ReadMode) {
    case 4: return {s.ImageHBin, s.ImageVBin};
    case 3: return {s.SingleTrackHBin, 1};
    case 1: return {s.MultiTrackHBin, 1};
    case 2: return {s.CustomTrackHBin, 1};
    case 0: return {s.FVBHBin, 1};
    case 6: return {s.MultiTrackScan[8], s.MultiTrackScan[2]};
    default: break;
  }
  if (s.AcquisitionMode == 4) return {s.FKHBin, s.FKVBin};
  if (s.CropModeActive) return {s.CropHBin, s.CropVBin};
  return {};
}

void LogResult(uint32_t result) {
  if (log::Enabled(log::kDebug))
    log::Writef(log::kDebug, "ColumnCorrect::WriteDefectCorrectionToFPGA", __LINE__,
                "Column Correction I2C Write ReturnCode[ %u ]\n", result);
}

}  // namespace

// Looks at horizontal binning alone. Unlike in ReadoutBinning, the limits for acquisition mode 4
// and the crop apply on top of the read mode's: 25 passes, 26 fails.
bool ColumnCorrect::IsBinningSupported(const TCameraState &s) {
  const uint32_t limit = kMaxCorrectableBinning;
  switch (s.ReadMode) {
    case 4: if (s.ImageHBin > limit) return false; break;
    case 3: if (s.SingleTrackHBin > limit) return false; break;
    case 1: if (s.MultiTrackHBin > limit) return false; break;
    case 2: if (s.CustomTrackHBin > limit) return false; break;
    case 0: if (s.FVBHBin > limit) return false; break;
    case 6: if (s.MultiTrackScan[8] > limit) return false; break;
    default: break;
  }
  if (s.AcquisitionMode == 4 && s.FKHBin > limit) return false;
  if (s.CropModeActive && s.CropHBin > limit) return false;
  return true;
}

uint32_t ColumnCorrect::WriteDefectCorrectionToFPGA(TColumnCorrectionState &cache, const TCameraState &state,
                                                   Micro &controller) {
  // The settings count from 1, the table from 0. Signed 64-bit values let a start of 0 become -1
  // instead of wrapping.
  int64_t c0 = int64_t{state.ImageHStart} - 1, c1 = int64_t{state.ImageHEnd} - 1;
  const int64_t r0 = int64_t{state.ImageVStart} - 1, r1 = int64_t{state.ImageVEnd} - 1;
  const Binning bin = ReadoutBinning(state);
  // A binning of 0 counts as 1, which keeps the divisions below defined.
  const int64_t hb = std::max<uint32_t>(1, bin.h), vb = std::max<uint32_t>(1, bin.v);
  uint16_t table[kColumnDefectEntries * 2];
  std::memcpy(table, state.ColumnCorrection, sizeof table);

  uint32_t slot = 0;
  GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
  const uint32_t mirror = slot != 0 ? 1 : 0;
  if (mirror) {
    // The read-out runs through the opposite side of the register.
    const int64_t width = state.CropFullWidth > 0 ? state.CropFullWidth : int64_t{state.DetectorWidth};
    for (uint32_t i = 0; i < kColumnDefectEntries; ++i) {
      // With width 1024, column 10 becomes 1013. A column at or beyond the width keeps its value.
      if (table[2 * i] < width) table[2 * i] = static_cast<uint16_t>(width - table[2 * i] - 1);
    }
    const int64_t first = width - c1 - 1, last = width - c0 - 1;
    // The ends swap roles to keep c0 the lower one: 0 to 99 of 1024 becomes 924 to 1023.
    c0 = first;
    c1 = last;
  }
  auto u16 = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); };
  const uint16_t geometry[6] = {u16(c0), u16(r0), u16(c1), u16(r1), u16(hb), u16(vb)};
  // The cache holds the table as it was before mirroring, so the mirror side has to be compared
  // separately.
  if (std::memcmp(state.ColumnCorrection, cache.lastTable, sizeof cache.lastTable) == 0 && mirror == cache.lastMirror &&
      std::memcmp(geometry, cache.lastGeometry, sizeof geometry) == 0) {
    LogResult(RC_SUCCESS);
    return RC_SUCCESS;
  }

  uint8_t block[1 + kColumnDefectEntries * 4] = {kBlockTag};
  for (uint32_t i = 0; i < kColumnDefectEntries; ++i) {
    const int64_t x = table[2 * i];
    int64_t y = table[2 * i + 1];
    uint16_t column = kOutside, row = kOutside;
    // A defect starting below the window's first row is pulled up to it and gets row 0; one past
    // the last row stays outside. With c0 = 100 and hb = 2, column 105 becomes 2.
    if (x >= c0 && x <= c1 && y <= r1) {
      y = std::max(y, r0);
      column = u16((x - c0) / hb);
      row = u16((y - r0) / vb);
    }
    block[1 + 4 * i] = static_cast<uint8_t>(column);
    block[2 + 4 * i] = static_cast<uint8_t>(column >> 8);
    block[3 + 4 * i] = static_cast<uint8_t>(row);
    block[4 + 4 * i] = static_cast<uint8_t>(row >> 8);
  }
  const uint32_t result = controller.I2CBurstWrite(kFpga, sizeof block, block);
  // The cache follows successful writes only, so a failed block is sent again on the next call.
  if (result == RC_SUCCESS) {
    std::memcpy(cache.lastTable, state.ColumnCorrection, sizeof cache.lastTable);
    cache.lastMirror = mirror;
    std::memcpy(cache.lastGeometry, geometry, sizeof geometry);
  }
  LogResult(result);
  return result;
}

}  // namespace qpcam
