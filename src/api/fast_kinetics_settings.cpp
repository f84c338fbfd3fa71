/*
 * Checks fast kinetics requests against limits worked out from the detector height, the storage
 * rows and the kind of head, and keeps accepted values in the camera state. One function bounds
 * the band, binning and offset, and another bounds the series length. SetFastKineticsEx and
 * SetFastKineticsStorageMode share the second, so the band and the storage mode can be set in
 * either order. The exposure query turns the stored values back into a real time through the
 * timing calculator.
 */
#include "api/fast_kinetics_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "api/geometry_limits_settings.h"
#include "api/readout_regions.h"
#include "api/setting_seams.h"
#include "core/camera_state.h"
#include "core/guards.h"
#include "head/hs_speed_tables.h"
#include "patterns/acquisition_timings.h"
#include "qpcam/qpcam.h"

namespace qpcam::settings {

namespace {

constexpr uint32_t kTimeScanReadMode = 4;

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Capped at the table's size, so an index below this count is inside the table whatever the state
// says.
uint32_t SpeedCount(const TCameraState &state) {
  return std::min<uint32_t>(state.NumberFKVShiftSpeeds, static_cast<uint32_t>(std::size(state.FKVShiftSpeedTable)));
}

}  // namespace

// Heads other than Tuma may use half the height, with no binning or offset. On a Tuma head of 1024
// rows, a band of 100 allows vbin up to 100 and an offset up to 924. A band taller than the
// detector gives a negative offset limit, but the caller refuses the band first.
TFastKineticsLimits FastKineticsLimits(const TSettingCamera &camera, int64_t exposedRows, int32_t readMode) {
  const TCameraState &state = camera.state();
  const int64_t height = state.DetectorHeight;
  TFastKineticsLimits l;
  if (!camera.Tuma()) {
    l.band = height / 2;
    return l;
  }
  l.band = height;
  // The binning limit of a read mode that has none (above 4) stays 1.
  if (readMode >= 0 && readMode <= 4) l.hbin = MaximumBinning(camera, 0);
  l.vbin = exposedRows;
  l.offset = height - exposedRows;
  return l;
}

// With 1024 storage rows and a band of 10, storage mode 1 at vbin 2 allows 1023 * 2 / 10 = 204
// bands. In the other mode a head that is not Tuma allows 1023 / 10 = 102. With offset 24, a Tuma
// head of type 1 allows 1048 / 10 + 1 = 105, and other Tuma heads 24 / 10 + 1 = 3.
int64_t LongestFastKineticsSeries(const TSettingCamera &camera, uint32_t storageMode, int64_t exposedRows,
                                  int64_t offset, int64_t vbin) {
  const TCameraState &state = camera.state();
  const int64_t storage = state.FTStorageRows;
  if (storageMode == 1) return (storage - 1) * vbin / exposedRows;
  if (!camera.Tuma()) return (storage - 1) / exposedRows;
  if (state.HeadType == 1) return (storage + offset) / exposedRows + 1;
  return offset / exposedRows + 1;
}

uint32_t SetFastKineticsEx(const TSettingCamera &camera, int32_t exposedRows, int32_t seriesLength, float time,
                           int32_t mode, int32_t hbin, int32_t vbin, int32_t offset) {
  TCameraState &state = camera.state();
  const TFastKineticsLimits limits = FastKineticsLimits(camera, exposedRows, mode);
  // Must come before the series limit, which divides by the band height.
  if (exposedRows < 1 || exposedRows > limits.band) return RC_P1_INVALID;
  const int64_t longest = LongestFastKineticsSeries(camera, state.FKStorageMode, exposedRows, offset, vbin);
  if (state.FKStorageMode == 1 && mode == 0) return RC_P4_INVALID;
  if (seriesLength < 0 || seriesLength > longest) return RC_P2_INVALID;
  // Written as a negated comparison so that NaN is refused too.
  if (!(time > 0.0f) || !std::isfinite(time)) return RC_P3_INVALID;
  if (mode != 0 && mode != 4) return RC_P4_INVALID;
  if (hbin < 1 || hbin > limits.hbin) return RC_P5_INVALID;
  if (vbin < 1 || vbin > limits.vbin) return RC_P6_INVALID;
  if (offset < 0 || offset > limits.offset) return RC_P7_INVALID;
  state.FKExposureTime = state.FKTime = time;
  state.FKOffset = offset;
  state.FKExposedRows = U(exposedRows);
  state.FKSeriesLength = U(seriesLength);
  state.FKMode = U(mode);
  state.FKHBin = U(hbin);
  // Full vertical binning sums the whole band into one row.
  state.FKVBin = mode == 0 ? U(exposedRows) : U(vbin);
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t SetFastKineticsTimeScanMode(const TSettingCamera &camera, int32_t rows, int32_t tracks, int32_t mode) {
  TCameraState &state = camera.state();
  if (mode < 0 || mode > 2) return RC_P3_INVALID;
  if (mode == 0) {
    // Time-scan modes 1 and 2 are stored as 0 and 1, which leaves -1 to mean off.
    state.FKTimeScanMode = -1;
    return RC_SUCCESS;
  }
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
  // The storage rows count only for amplifier slot 0: with 1024 rows in each area the limit is
  // 2048 there and 1024 otherwise.
  const int64_t limit = int64_t{state.DetectorHeight} + (slot == 0 ? int64_t{state.FTStorageRows} : 0);
  if (rows < 1 || rows > limit) return RC_P1_INVALID;
  if (tracks < 1) return RC_P2_INVALID;
  // Replaces the band that SetFastKineticsEx stored. Switching the time scan off does not bring it
  // back, so the host has to set the band again.
  state.FKOffset = static_cast<int32_t>(state.DetectorHeight) - 1;
  state.FKTime = 0.0f;
  state.FKExposedRows = U(rows);
  state.FKSeriesLength = U(tracks);
  state.FKMode = kTimeScanReadMode;
  state.FKHBin = state.FKVBin = 1;
  state.FKTimeScanMode = mode - 1;
  camera.Changed(true);
  return RC_SUCCESS;
}

uint32_t SetFastKineticsStorageMode(const TSettingCamera &camera, int32_t mode) {
  TCameraState &state = camera.state();
  if (mode != 0 && mode != 1) return RC_P1_INVALID;
  // A band not set yet counts as one row, which keeps the division below from dividing by zero.
  const int64_t rows = std::max<int64_t>(1, state.FKExposedRows);
  const int64_t longest = LongestFastKineticsSeries(camera, U(mode), rows, state.FKOffset, state.FKVBin);
  // In the type 1 example above, a stored series of 104 fits mode 0, but at vbin 1 mode 1 allows
  // only 102 and is refused.
  if (int64_t{state.FKSeriesLength} > longest) return RC_NOT_AVAILABLE;
  // The counterpart of the check in SetFastKineticsEx, so full vertical binning and storage mode 1
  // cannot be combined in either order.
  if (mode == 1 && state.FKMode != 4) return RC_NOT_AVAILABLE;
  state.FKStorageMode = U(mode);
  camera.Changed(true);
  return RC_SUCCESS;
}

int32_t NumberFKVShiftSpeeds(const TSettingCamera &camera) { return static_cast<int32_t>(SpeedCount(camera.state())); }

uint32_t SetFKVShiftSpeed(const TSettingCamera &camera, int32_t index) {
  TCameraState &state = camera.state();
  if (camera.Tuma()) return ::SetVSSpeed(index);
  if (IsAcquiring()) return RC_ACQUIRING;
  if (index < 0 || U(index) >= SpeedCount(state)) return RC_P1_INVALID;
  // The table holds microseconds and the state seconds, so 16 becomes 0.000016. The same
  // conversion runs each time, so choosing the same speed again compares equal and marks no
  // change.
  const float t = static_cast<float>(static_cast<double>(state.FKVShiftSpeedTable[index]) * 1e-6);
  if (t != state.FKVShiftSpeed) camera.Changed(false);
  state.FKVShiftSpeed = t;
  return RC_SUCCESS;
}

uint32_t GetFKVShiftSpeedF(const TSettingCamera &camera, int32_t index, float &speed) {
  const TCameraState &state = camera.state();
  if (index < 0 || U(index) >= SpeedCount(state)) return RC_P1_INVALID;
  speed = state.FKVShiftSpeedTable[index];
  return RC_SUCCESS;
}

float FastKineticsExposureTime(const TSettingCamera &camera) {
  TCameraState &state = camera.state();
  // The regions, and on a Tuma head the timing pattern, are brought up to date before the context
  // is filled from the state. In another order the calculation could use those of earlier
  // settings.
  BuildReadoutRegions(state);
  if (camera.Tuma()) PrepareTimingPattern(camera.Index);
  TTimingContext context;
  InitialiseTimingContext(context, state, camera.Index);
  TAcquisitionTimings timings;
  CalculateAcquisitionTimings(context, timings);
  return timings.FKExposure;
}

}  // namespace qpcam::settings
