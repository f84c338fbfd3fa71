/*
 * Checks the read mode, the track and image geometry, charge shifting and register packing, and
 * keeps them in the camera's state record. The usual path is range checks in the order of the
 * error codes, a comparison with the stored values, then the store and a call of camera.Changed,
 * so repeating a setting marks nothing changed. The two image setters also pass their area through
 * CheckImageForSensorPorts and hand it to the controller. BuildReadoutRegions later reads the same
 * fields, so the limits here and the row arithmetic there must agree.
 */
#include "api/readout_geometry_settings.h"

#include "api/geometry_limits_settings.h"
#include "api/setting_seams.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "datapath/colour_processing.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

// Read modes run from 0 to 6, the values BuildReadoutRegions has a case for; a new mode needs both
// places.
constexpr uint32_t kReadModeCount = 7;
constexpr uint8_t kCustomGeometrySet = 255;
constexpr int32_t kColourMosaicConstant = 512;

// The two heads that read every horizontal binning but 1 wrongly.
bool RefusesHorizontalBinning(const TSettingCamera &camera) {
  return camera.Type && (camera.Type->Product1 || camera.TypeCode() == 18);
}

// A horizontal binning of a read mode: 20991 on a head that takes only 1, 20066 outside 1 and the
// largest binning.
uint32_t CheckHorizontalBin(const TSettingCamera &camera, int32_t bin) {
  if (bin != 1 && RefusesHorizontalBinning(camera)) return RC_NOT_SUPPORTED;
  if (bin < 1 || bin > MaximumBinning(camera, 0)) return RC_P1_INVALID;
  return RC_SUCCESS;
}

// A negative value wraps to a large one, which lets SetReadMode refuse both ends with one
// comparison: -1 becomes 4294967295.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

int64_t AvailableRows(const TCameraState &state) {
  return state.DunmarshMode == kCustomGeometrySet ? int64_t{state.DunmarshHeight} : int64_t{state.DetectorHeight};
}

// Stores a binning field; both flags when it changed.
void StoreBinning(const TSettingCamera &camera, uint32_t &field, int32_t bin) {
  if (field == U(bin)) return;
  field = U(bin);
  camera.Changed(true);
}

}  // namespace

uint32_t SetReadMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  // A different mode invalidates the prepared acquisition even when it is then refused.
  if (mode != state.ReadMode) camera.Changed(true);
  // With SensorPortMode1 only read mode 4 is accepted; the other modes get the same refusal as one
  // out of range.
  if (SensorPortMode1(camera) && mode != 4) return RC_P1_INVALID;
  if (U(mode) >= kReadModeCount) return RC_P1_INVALID;
  state.ReadMode = static_cast<uint8_t>(mode);
  return camera.controller().ApplyShutterSettings(state);
}

uint32_t SetFVBHBin(const TSettingCamera &camera, int32_t bin) {
  if (const uint32_t status = CheckHorizontalBin(camera, bin); status != RC_SUCCESS) return status;
  StoreBinning(camera, camera.state().FVBHBin, bin);
  return RC_SUCCESS;
}

uint32_t SetSingleTrack(const TSettingCamera &camera, int32_t centre, int32_t height) {
  TCameraState &state = camera.state();
  const int64_t rows = state.DetectorHeight, c = centre, h = height;
  if (c < 1 || c > rows) return RC_P1_INVALID;
  // The track covers rows centre - (height + 1) / 2 + 1 to centre + height / 2, as in mode 3 of
  // MakeBinnedRegionRecord, and both ends must lie on the sensor. Centre 10 with height 4 gives
  // rows 9 to 12.
  if (h < 1 || h / 2 > rows - c || (h + 1) / 2 > c) return RC_P2_INVALID;
  if (state.SingleTrackHeight != U(height) || state.SingleTrackCentre != U(centre)) {
    state.SingleTrackHeight = U(height);
    state.SingleTrackCentre = U(centre);
    camera.Changed(false);
  }
  return RC_SUCCESS;
}

uint32_t SetSingleTrackHBin(const TSettingCamera &camera, int32_t bin) {
  if (const uint32_t status = CheckHorizontalBin(camera, bin); status != RC_SUCCESS) return status;
  StoreBinning(camera, camera.state().SingleTrackHBin, bin);
  return RC_SUCCESS;
}

uint32_t SetMultiTrack(const TSettingCamera &camera, int32_t number, int32_t height, int32_t offset, int32_t &bottom,
                       int32_t &gap) {
  TCameraState &state = camera.state();
  const int64_t rows = AvailableRows(state), n = number, h = height, o = offset;
  if (n < 1 || n > rows) return RC_P1_INVALID;
  if (h < 1 || h * n > rows) return RC_P2_INVALID;
  // The rows no track uses are shared out: g is the gap between tracks, r what does not divide
  // evenly. With 100 rows and 3 tracks of 20, free is 40, g is 13 and r is 1.
  const int64_t free = rows - n * h, g = free / n, r = free % n;
  if ((o < 0 ? -o : o) > (g + r) / 2) return RC_P3_INVALID;
  // Only a new number of tracks passes true to Changed; a new height or offset alone passes false.
  const bool tracksChanged = state.MultiTrackNumber != U(number);
  if (tracksChanged || state.MultiTrackHeight != U(height) || state.MultiTrackOffset != offset) {
    state.MultiTrackOffset = offset;
    state.MultiTrackHeight = U(height);
    state.MultiTrackNumber = U(number);
    camera.Changed(tracksChanged);
  }
  // Half the gap and half the remainder lie below the first track, the same sum as in
  // MakeBinnedRegionRecord. The example above starts at 0 + 6 + 0 + 1 = 7 for offset 0. Both
  // outputs are written even when nothing changed.
  bottom = static_cast<int32_t>(o + g / 2 + r / 2 + 1);
  gap = static_cast<int32_t>(g);
  return RC_SUCCESS;
}

uint32_t SetMultiTrackHBin(const TSettingCamera &camera, int32_t bin) {
  if (const uint32_t status = CheckHorizontalBin(camera, bin); status != RC_SUCCESS) return status;
  StoreBinning(camera, camera.state().MultiTrackHBin, bin);
  return RC_SUCCESS;
}

uint32_t SetMultiTrackHRange(const TSettingCamera &camera, int32_t start, int32_t end) {
  TCameraState &state = camera.state();
  const int64_t m = MinimumImageLength(camera);
  // The range must span at least m columns, so an end too close to start counts against the first
  // value; 64 bits keep a very large start from overflowing.
  if (start < 1 || int64_t{start} + m - 1 > end) return RC_P1_INVALID;
  if (int64_t{end} > int64_t{state.DetectorWidth}) return RC_P2_INVALID;
  StoreBinning(camera, state.MultiTrackHRangeStart, start);
  StoreBinning(camera, state.MultiTrackHRangeEnd, end);
  return RC_SUCCESS;
}

uint32_t SetCustomTrackHBin(const TSettingCamera &camera, int32_t hbin) {
  if (const uint32_t status = CheckHorizontalBin(camera, hbin); status != RC_SUCCESS) return status;
  TCameraState &state = camera.state();
  if (state.CustomTrackHBin == U(hbin)) return RC_SUCCESS;
  state.CustomTrackHBin = U(hbin);
  if (state.RandomTracks.empty()) return RC_SUCCESS;
  const int32_t width = static_cast<int32_t>(state.DetectorWidth);
  // Read mode 2 hands RandomTracks on as they are, so the new binning has to be written into every
  // track here. A width of 1024 at hbin 3 sets Right to 1023.
  for (TReadoutRegion &track : state.RandomTracks) {
    track.Right = width - width % hbin;
    track.HBin = hbin;
  }
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t CheckImageForSensorPorts(const TSettingCamera &camera, int32_t hbin, int32_t vbin, int32_t hstart,
                                  int32_t hend, int32_t vstart, int32_t vend) {
  if (!SensorPortMode1(camera)) return RC_SUCCESS;
  const TCameraState &state = camera.state();
  const int64_t cx = state.DetectorWidth / 2, cy = state.DetectorHeight / 2;
  const int64_t columns = int64_t{hend} - hstart + 1, rows = int64_t{vend} - vstart + 1;
  // Both halves too narrow or too low: the vertical code wins.
  if (vbin > rows / 2) return RC_P2_INVALID;
  if (columns / 2 < hbin) return RC_P1_INVALID;
  if (hstart > cx) return RC_P3_INVALID;
  if (hend <= cx) return RC_P4_INVALID;
  if (vstart > cy) return RC_P5_INVALID;
  if (vend <= cy) return RC_P6_INVALID;
  // Both sides of the centre must be equally long: with cx 512 and hstart 101 the left side has
  // 412 columns, so hend must be 924.
  if (cx - hstart + 1 != hend - cx) return RC_P3_INVALID;
  if (cy - vstart + 1 != vend - cy) return RC_P5_INVALID;
  // Testing for a binning below 1 first keeps the remainder from dividing by zero. The 412 columns
  // above pass at hbin 4 and fail at hbin 8, with 4 left over.
  if (hbin < 1 || (cx - hstart + 1) % hbin != 0) return RC_P1_INVALID;
  if (vbin < 1 || (cy - vstart + 1) % vbin != 0) return RC_P2_INVALID;
  return RC_SUCCESS;
}

uint32_t SetFullImage(const TSettingCamera &camera, int32_t hbin, int32_t vbin) {
  TCameraState &state = camera.state();
  if (hbin < 1 || hbin > MaximumBinning(camera, 0)) return RC_P1_INVALID;
  if (vbin < 1 || vbin > MaximumBinning(camera, 1)) return RC_P2_INVALID;
  // The upper edges are cut to whole bins, where SetImage refuses a partial bin: 1024 columns at
  // hbin 3 end at 1023.
  const uint32_t hend = state.DetectorWidth - state.DetectorWidth % U(hbin);
  const uint32_t vend = U(vbin) * (state.DetectorHeight / U(vbin));
  // The caller gave only binnings, so a code for an edge is folded onto the binning of its axis.
  // With ports at centre 512, hend 1023 leaves halves of 512 and 511, and RC_P3_INVALID becomes
  // RC_P1_INVALID.
  switch (CheckImageForSensorPorts(camera, hbin, vbin, 1, static_cast<int32_t>(hend), 1, static_cast<int32_t>(vend))) {
    case RC_SUCCESS: break;
    case RC_P2_INVALID: case RC_P5_INVALID: case RC_P6_INVALID: return RC_P2_INVALID;
    default: return RC_P1_INVALID;
  }
  state.FullImageFlag = 0;
  camera.controller().SetImageArea(state, U(hbin), U(vbin), 1, hend, 1, vend);
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t SetImage(const TSettingCamera &camera, int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend,
                  int32_t vstart, int32_t vend) {
  TCameraState &state = camera.state();
  const int64_t width = state.DetectorWidth, height = state.DetectorHeight;
  const int64_t columns = int64_t{hend} - hstart + 1, rows = int64_t{vend} - vstart + 1;
  if (hbin < 1 || hbin > MaximumBinning(camera, 0)) return RC_P1_INVALID;
  if (vbin < 1 || vbin > MaximumBinning(camera, 1)) return RC_P2_INVALID;
  if (hstart < 1 || hstart > width) return RC_P3_INVALID;
  // The minimum length counts binned columns, so 100 columns at hbin 4 are measured as 25.
  if (columns / hbin < MinimumImageLength(camera) || hend > width) return RC_P4_INVALID;
  if (vstart < 1 || vstart > height) return RC_P5_INVALID;
  if (vend < vstart || vend > height) return RC_P6_INVALID;
  if (columns % hbin != 0) return RC_P1_INVALID;
  if (rows % vbin != 0) return RC_P2_INVALID;
  if (const uint32_t status = CheckImageForSensorPorts(camera, hbin, vbin, hstart, hend, vstart, vend);
      status != RC_SUCCESS)
    return status;
  state.FullImageFlag = 0;
  // An identical area stops here, before the controller, Changed and the demosaic settings are
  // reached.
  if (state.ImageHBin == U(hbin) && state.ImageVBin == U(vbin) && state.ImageHStart == U(hstart) &&
      state.ImageHEnd == U(hend) && state.ImageVStart == U(vstart) && state.ImageVEnd == U(vend))
    return RC_SUCCESS;
  camera.controller().SetImageArea(state, U(hbin), U(vbin), U(hstart), U(hend), U(vstart), U(vend));
  camera.Changed(true);
  const uint32_t type = camera.TypeCode();
  if (type == 7 || type == 8) {
    const int64_t shiftX = state.CYMGShift[0], shiftY = state.CYMGShift[1];
    TDemosaicSettings settings;
    // The phases place the image's corner in a pattern that repeats every 2 columns and 4 rows.
    // hstart 2 with shift 0 gives XPhase 1; vstart 7 with shift 1 gives (6 + 1) % 4 = 3.
    settings.XPhase = static_cast<int32_t>((hstart - 1 + shiftX) % 2);
    settings.YPhase = static_cast<int32_t>((vstart - 1 + shiftY) % 4);
    settings.Background = kColourMosaicConstant;
    SetDemosaicSettings(settings);
  }
  return RC_SUCCESS;
}

uint32_t SetChargeShifting(const TSettingCamera &camera, uint32_t numberRows, uint32_t numberRepeats) {
  TCameraState &state = camera.state();
  if (numberRows > state.DetectorHeight) return RC_P1_INVALID;
  // Repeats must be even and at most 65534; 0 is accepted, as it is for the rows.
  if (numberRepeats >= 65536 || numberRepeats % 2 != 0) return RC_P2_INVALID;
  if (state.ChargeShiftingRows != numberRows || state.ChargeShiftingRepeats != numberRepeats) {
    state.ChargeShiftingRows = numberRows;
    state.ChargeShiftingRepeats = numberRepeats;
    camera.Changed(false);
  }
  return RC_SUCCESS;
}

uint32_t SetReadoutRegisterPacking(const TSettingCamera &camera, uint32_t mode) {
  TCameraState &state = camera.state();
  if (mode >= 2) return RC_P1_INVALID;
  if (state.ReadoutRegisterPacking != mode) {
    state.ReadoutRegisterPacking = mode;
    camera.Changed(false);
  }
  return RC_SUCCESS;
}

}  // namespace qpcam::settings
