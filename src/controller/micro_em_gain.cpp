// Electron-multiplying gain: the calibration between DAC values and real gains, the gain range and
// mode changes, the product dispatch of the gain write, the EM and gain DAC writers, the offset
// writers that follow the gain, the pre-amp gain select derived from it, and the MCP gain of
// intensified heads. Every calibration result that is not a finite number fitting its output counts
// as a bad calibration; a cache takes a value only once the write that carries it succeeded.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "api/readout_regions.h"
#include "controller/afe.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "datapath/count_convert.h"
#include "head/hs_speed_tables.h"
#include "head/pre_amp_gain_list.h"
#include "head/pre_amp_gain_pairs.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Carries the EM gain of the camera state to the head. SetEMCCDGain is the main path: it takes the
// gain as 0 when EM gain is off or another output amplifier is selected, refreshes the pre-amp
// select, converts the gain to DAC units, writes the offsets that belong to the product, and
// writes the gain last. The two conversion functions share one calibration lookup, so their
// results change with the readout speed and the temperature set point. GetEMGainRange,
// ConvertEMGainForMode and the offset writers build on them, and cached register values spare
// repeated writes.
constexpr uint8_t kEMDac = 12;
// On ProductIDs 17 and 18 the two addresses are swapped: the EM DAC sits at 13 and the offset DAC
// at 12. Using the wrong pair would put a gain into the offset DAC.
constexpr uint8_t kEMDacTumaZelto = 13;
constexpr uint8_t kOffsetDac = 13;
constexpr uint8_t kOffsetDacTumaZelto = 12;
constexpr uint8_t kOffsetDac64 = 64;
constexpr uint8_t kOffsetDac65 = 65;
// Set in the first data byte beside the DAC value's top four bits; 15 | 32 gives the 47 seen in
// the switch-on blocks.
constexpr uint8_t kDacFlag = 32;

constexpr int32_t kCoefficients = 5;
constexpr int32_t kCalibratedSpeeds = 16;
// The cubic model has calibrations for the first five speeds only; the other model covers up to
// 16.
constexpr int32_t kCubicModelSpeeds = 5;
constexpr int32_t kUnknownTemperature = -999;
constexpr int32_t kRoomTemperature = 20;
// ln of the largest single-precision value: a larger exponent cannot give a gain.
const double kLogFloatMax = std::log(3.4028235e38);

constexpr uint32_t kOpPreAmpGainSelect = 39;

constexpr bool In(uint32_t id, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == id) return true;
  return false;
}

// 2^bits - 1, for DAC widths up to 31 bits.
int64_t DacTop(uint32_t bits) { return (int64_t{1} << std::min<uint32_t>(bits, 31)) - 1; }
// bits - 8 as a shift; a DAC narrower than 8 bits is not shifted.
uint32_t ModeShift(uint32_t bits) { return bits > 8 ? bits - 8 : 0; }

// out = value + 0.5 truncated, when that is a finite number within 32 bits.
bool RoundToOutput(double value, int32_t &out) {
  // Adding 0.5 and truncating rounds 2.5 to 3, but -0.7 to 0. The range is tested before the cast
  // because converting a NaN or an oversized double to int32_t is undefined. On failure out keeps
  // its value.
  const double rounded = std::trunc(value + 0.5);
  if (!std::isfinite(rounded) || rounded >= 2147483648.0 || rounded < -2147483648.0) return false;
  out = static_cast<int32_t>(rounded);
  return true;
}

// The calibration of the current speed and temperature.
struct TEMCalibration {
  // c holds the five coefficients of one speed, tc the temperature the fit was made at, and dT the
  // set point minus tc.
  double c[kCoefficients] = {};
  double dT = 0.0;
  int32_t tc = 0;
};

// Fails for a speed that is negative, beyond the camera's speeds, or beyond the model's limit.
// Each speed owns five consecutive coefficients, so speed 2 reads entries 10 to 14.
bool LoadCalibration(const TCameraState &state, int32_t speedLimit, TEMCalibration &cal) {
  const int32_t i = state.HSSpeedIndex;
  const int32_t speeds = static_cast<int32_t>(std::min<uint32_t>(state.NumberHSSpeeds, kCalibratedSpeeds));
  if (i < 0 || i >= speeds || i >= speedLimit) return false;
  for (int32_t j = 0; j < kCoefficients; ++j) cal.c[j] = state.EMCalibrationCoefficients[i * kCoefficients + j];
  // A set point of -999 means none is known, and 20 degrees is used instead.
  const int32_t t = state.TemperatureSetPoint == kUnknownTemperature ? kRoomTemperature : state.TemperatureSetPoint;
  // The stored byte is read as signed: 236 means -20, so a set point of -70 gives dT = -50.
  cal.tc = static_cast<int8_t>(state.EMFitTemperature);
  cal.dT = static_cast<double>(t) - cal.tc;
  return true;
}

bool DoubleExponentialModel(const TCameraState &state) { return state.EMCalculationMode == 0; }

// A channel's read-out value table at [gain][position]; false outside the tables.
bool Table(const TCameraState &state, int32_t channel, uint32_t table, int32_t gain, int32_t position, int32_t &v) {
  // Every index is tested here, so callers may pass -1 for a channel or gain row they could not
  // determine; v then stays untouched.
  if (channel < 0 || channel >= static_cast<int32_t>(kNumberADChannelRecords) || table >= kNumberGainTables ||
      gain < 0 || gain >= static_cast<int32_t>(kGainTablePreAmpGains) || position < 0 ||
      position >= static_cast<int32_t>(kGainTableSpeeds))
    return false;
  v = state.ADChannels[channel].GainTables[table][gain][position];
  return true;
}

int32_t CurrentChannel(const TCameraState &state) {
  const int32_t i = state.HSSpeedIndex;
  return i >= 0 && i < 64 ? state.HSSpeedChannel[i] : -1;
}

uint32_t WriteBlock(Micro &micro, uint8_t device, uint8_t command, uint8_t high, uint8_t low) {
  const uint8_t block[3] = {command, high, low};
  return micro.I2CBurstWrite(device, 3, block);
}

// A block sent once more when it fails; the first status, or the repeat's when asked for.
uint32_t WriteBlockRetried(Micro &micro, uint8_t device, uint8_t command, uint8_t high, uint8_t low,
                           bool repeatCounts) {
  // With repeatCounts a successful second try counts as success. Without it the caller still gets
  // the first failure, even when the repeat went through.
  const uint32_t first = WriteBlock(micro, device, command, high, low);
  if (first == RC_SUCCESS) return first;
  const uint32_t repeat = WriteBlock(micro, device, command, high, low);
  return repeatCounts ? repeat : first;
}

// The EM DAC's two data bytes for gain g (the value written is inverted).
void EMDacBytes(uint32_t gain, uint32_t bits, uint8_t &high, uint8_t &low) {
  // Gain 0 gives the full-scale code because the value is inverted. With 12 bits, gain 1000
  // becomes 3095 (0xC17), sent as 44 and 23. An 8-bit value is moved up four bits to fill the same
  // 12-bit field: gain 10 becomes 245 (0xF5), sent as 47 and 80.
  const uint32_t v = static_cast<uint32_t>(DacTop(bits) - static_cast<int64_t>(gain));
  if (bits >= 12) {
    high = static_cast<uint8_t>(((v >> 8) & 15) | kDacFlag);
    low = static_cast<uint8_t>(v & 0xFF);
  } else {
    high = static_cast<uint8_t>(((v >> 4) & 15) | kDacFlag);
    low = static_cast<uint8_t>((v * 16) & 0xFF);
  }
}

}  // namespace

// Returns 1 with a positive gain, 0 when the DAC value gives none, -1 without a calibration for
// the speed and -3 for a bad one. A fit temperature of 0 or above counts as bad.
int32_t Micro::ConvertEMGainDACToReal(const TCameraState &state, int32_t dac, int32_t &real) const {
  real = 0;
  const bool model0 = DoubleExponentialModel(state);
  TEMCalibration cal;
  if (!LoadCalibration(state, model0 ? kCalibratedSpeeds : kCubicModelSpeeds, cal)) return -1;
  const double *c = cal.c;
  if (cal.tc >= 0) return -3;
  if (model0) {
    if (!(c[0] > 0.0)) return -3;
    // The model is real = exp(c[0] * exp(c[1] / x)). With c[0] = 10, c[1] = -200, c[2] = 50 and no
    // temperature shift, DAC 151 gives x = 201 and a gain of 40.
    const double x = (dac - std::trunc(cal.dT * c[3])) + c[2];
    if (x != 0.0) {
      const double inner = c[1] / x;
      // Both exponents are checked before use. One that is too large, like x = 0, leaves real at
      // 0, so the function returns 0 and not -3.
      if (inner < kLogFloatMax && c[0] * std::exp(inner) < kLogFloatMax) {
        if (!RoundToOutput(std::exp(c[0] * std::exp(inner)), real)) return -3;
      }
    }
  } else {
    // Here the logarithm of the gain is a cubic in the temperature-shifted DAC value.
    const double y = dac - std::trunc(cal.dT * c[4]);
    if (!RoundToOutput(std::exp(c[3] * y * y * y + c[2] * y * y + c[1] * y + c[0]), real)) {
      real = 0;
      return -3;
    }
  }
  return real > 0 ? 1 : 0;
}

// Solves the two models for the DAC value, with the same codes plus -2 for a gain below 1. The
// temperature shift is not truncated here, so converting there and back need not return the same
// number.
int32_t Micro::ConvertRealEMGainToDAC(const TCameraState &state, float real, int32_t &dac) const {
  dac = 0;
  const bool model0 = DoubleExponentialModel(state);
  TEMCalibration cal;
  if (!LoadCalibration(state, model0 ? kCalibratedSpeeds : kCubicModelSpeeds, cal)) return -1;
  const double *c = cal.c;
  if (cal.tc >= 0 || (model0 && !(c[0] > 0.0)) || (!model0 && !(c[3] > 0.0))) return -3;
  // Written as a negated comparison so that NaN is refused too. A gain of exactly 1 needs no DAC
  // value and returns 0.
  if (!(real >= 1.0f)) return -2;
  if (real == 1.0f) return 0;
  const double lnReal = std::log(static_cast<double>(real));
  double value = 0.0;
  if (model0) {
    // With c[0] = 10, c[1] = -200, c[2] = 50 and dT = 0, gain 40 gives 150.5, which rounds to DAC
    // 151.
    value = c[1] / std::log(lnReal / c[0]) - c[2] + cal.dT * c[3];
  } else {
    // Divides the cubic by c[3] and solves y^3 + a*y^2 + b*y + k = 0 in closed form. For a = b = 0
    // and k = -8, r and d are both 4, s is 0 and y is 2.
    const double a = c[2] / c[3], b = c[1] / c[3], k = (c[0] - lnReal) / c[3];
    const double r = (9.0 * a * b - 27.0 * k - 2.0 * a * a * a) / 54.0;
    const double q = (3.0 * b - a * a) / 9.0;
    // A negative sum under the root means three real solutions; d turns into NaN, RoundToOutput
    // refuses it and the result is -3.
    const double d = std::sqrt(q * q * q + r * r);
    const double s = r >= d ? std::cbrt(r - d) : -std::cbrt(d - r);
    const double y = std::cbrt(d + r) - a / 3.0 + s;
    value = y + cal.dT * c[4];
  }
  if (!RoundToOutput(value, dac)) {
    dac = 0;
    return -3;
  }
  return dac > 0 ? 1 : 0;
}

// The limits are in the units of EMGainMode: 8-bit steps in mode 0, DAC steps in mode 1, real
// gains in modes 2 and 3. If the maximum gain has no DAC value, high stays at 255 in mode 0 and at
// the DAC's top otherwise, and low stays at 1.
uint32_t Micro::GetEMGainRange(const TCameraState &state, int32_t &low, int32_t &high) const {
  const uint32_t bits = state.EMGainDACBits;
  const uint32_t mode = state.EMGainMode;
  const int64_t top = DacTop(bits);
  low = 1;
  int64_t h = top;
  int32_t limit = state.MaxEMGain;
  if (mode == 0) h = 255;
  // Without EMAdvanced the real-gain modes stop at 200 on a mono sensor and at 300 on others, or
  // at MaxEMGain if that is lower.
  if ((mode == 2 || mode == 3) && !state.EMAdvanced) limit = std::min(limit, monoSensor ? 200 : 300);
  int32_t d = 0;
  if (ConvertRealEMGainToDAC(state, static_cast<float>(limit), d) == 1) {
    if (mode == 0) {
      // The limit's DAC value is scaled down to 8 bits: 2000 on a 12-bit DAC gives 125.
      // FullEMRange leaves high at 255.
      if (!state.FullEMRange) h = std::min<int64_t>(h, d >> ModeShift(bits));
    } else if (mode == 1) {
      if (!state.FullEMRange) h = std::min<int64_t>(h, d);
    } else if (mode == 2 || mode == 3) {
      // When the limit needs more than the DAC can hold, high becomes the real gain reached at the
      // DAC's top value.
      if (d > top) {
        int32_t real = 0;
        ConvertEMGainDACToReal(state, static_cast<int32_t>(std::min<int64_t>(top, INT32_MAX)), real);
        h = real;
      } else {
        h = limit;
      }
      // Finds the smallest whole gain that has a positive DAC value; gain 1 never has one, so the
      // search starts at 2.
      for (int32_t g = 2; g <= limit; ++g) {
        int32_t dac = 0;
        if (ConvertRealEMGainToDAC(state, static_cast<float>(g), dac) == 1) {
          low = g;
          break;
        }
      }
    }
  }
  high = static_cast<int32_t>(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
  return RC_SUCCESS;
}

// EMCCDGain is stored in the units of the current mode, so it has to be rewritten together with
// EMGainMode. A refused mode leaves both unchanged.
uint32_t Micro::ConvertEMGainForMode(TCameraState &state, uint32_t mode) const {
  const uint32_t old = state.EMGainMode;
  const uint32_t bits = state.EMGainDACBits;
  const auto dacOf = [&](uint32_t gain) {
    int32_t dac = 0;
    return ConvertRealEMGainToDAC(state, static_cast<float>(gain), dac) == 1 ? static_cast<uint32_t>(dac) : 0u;
  };
  switch (mode) {
    case 0:
      // A real gain without a positive DAC value becomes 0.
      if (old == 2 || old == 3) state.EMCCDGain = dacOf(state.EMCCDGain);
      else if (old == 1) state.EMCCDGain >>= ModeShift(bits);
      state.EMGainMode = 0;
      return RC_SUCCESS;
    case 1:
      // Mode 1 needs a DAC wider than 8 bits. Passing through mode 0 drops the low bits on a
      // 12-bit DAC: 2007 becomes 125 and comes back as 2000.
      if (bits <= 8) return RC_P1_INVALID;
      if (old == 2 || old == 3) state.EMCCDGain = dacOf(state.EMCCDGain);
      else if (old == 0) state.EMCCDGain <<= ModeShift(bits);
      state.EMGainMode = 1;
      return RC_SUCCESS;
    case 2:
    case 3: {
      int32_t dac = 0;
      // Real-gain modes need head version 9 or later and a calibration that gives MaxEMGain a DAC
      // value at the current speed and temperature.
      if (state.HeadVersion < 9 || ConvertRealEMGainToDAC(state, static_cast<float>(state.MaxEMGain), dac) != 1)
        return RC_P1_INVALID;
      // Modes 2 and 3 both hold real gains, so a change between them keeps the number.
      if ((old == 0 || old == 1) && state.EMCCDGain > 0) {
        int32_t real = 0;
        const int32_t stored = static_cast<int32_t>(std::min<uint32_t>(state.EMCCDGain, INT32_MAX));
        state.EMCCDGain = ConvertEMGainDACToReal(state, stored, real) == 1 ? static_cast<uint32_t>(real) : 0u;
      }
      state.EMGainMode = mode;
      return RC_SUCCESS;
    }
    default:
      return RC_P1_INVALID;
  }
}

// Only lowers the gain; a gain below low is left alone. The hardware is written only when the
// stored value changed.
void Micro::ClampEMGainToRange(TCameraState &state) {
  if (!fpgaHead || !state.EMSensor) return;
  int32_t low = 0, high = 0;
  GetEMGainRange(state, low, high);
  if (high >= 0 && state.EMCCDGain > static_cast<uint32_t>(high)) {
    state.EMCCDGain = static_cast<uint32_t>(high);
    SetEMCCDGain(state);
  }
}

// With a single amplifier the answer depends on the sensor and HRSpeedsPresent; with more, only
// output amplifier 0 uses EM gain. A product name containing Vimbo never does.
bool Micro::IsEMGainInUse(const TCameraState &state) {
  if (std::strstr(state.ProductName, "Vimbo") != nullptr) return false;
  if (state.NumberAmplifiers == 1) return state.EMSensor || !state.HRSpeedsPresent;
  return state.OutputAmplifier == 0;
}

namespace {

// The gain the EM DAC takes: in the real-gain modes its DAC value (0 when there is none or it does
// not fit the DAC); in mode 0 the 8-bit value scaled to the DAC.
uint32_t DacGain(const Micro &micro, const TCameraState &state, uint32_t gain) {
  // Mode 0 example: gain 125 on a 12-bit DAC becomes 125 << 4 = 2000. Mode 1 passes the gain
  // through.
  const uint32_t bits = state.EMGainDACBits;
  if (state.EMGainMode == 2 || state.EMGainMode == 3) {
    int32_t dac = 0;
    if (micro.ConvertRealEMGainToDAC(state, static_cast<float>(gain), dac) != 1 || dac > DacTop(bits)) return 0;
    return static_cast<uint32_t>(dac);
  }
  if (state.EMGainMode == 0) return gain << ModeShift(bits);
  return gain;
}

// The gain the offset writers scale with: the EM gain when it is in use, in real-gain modes
// replaced by its DAC value when there is one that fits the DAC.
int64_t OffsetGain(const Micro &micro, const TCameraState &state) {
  // Differs from DacGain when no fitting DAC value exists: the gain is kept here and not set to 0.
  int64_t g = Micro::IsEMGainInUse(state) ? state.EMCCDGain : 0;
  if (state.EMGainMode == 2 || state.EMGainMode == 3) {
    int32_t dac = 0;
    if (micro.ConvertRealEMGainToDAC(state, static_cast<float>(g), dac) == 1 && dac <= DacTop(state.EMGainDACBits))
      g = dac;
  }
  return g;
}

}  // namespace

// The status returned is that of the final gain write; failures of the pre-amp and offset writes
// before it do not reach the caller.
uint32_t Micro::SetEMCCDGain(TCameraState &state) {
  uint32_t g = (state.EMGainOn && state.OutputAmplifier == 0) ? state.EMCCDGain : 0;
  UpdateEMPreAmpGain(state);
  g = DacGain(*this, state, g);
  if (state.DynamicCDSOffsetEnabled) {
    // The tables are held in pairs of offsets and binning corrections: entries 2 and 3 for
    // HighCapacity 1, entries 0 and 1 otherwise.
    const size_t pair = state.HighCapacity == 1 ? 2 : 0;
    AdjustDigitalPAGDynamicOffset(dynamicOffsetTables[pair], state.XDigitalPAGDynamicOffsetMin,
                                  state.XDigitalPAGDynamicOffsetMax, state.XDigitalPAGDynamicOffsetRange,
                                  dynamicOffsetTables[pair + 1], state);
  }
  const uint32_t id = GetProductID();
  if (id == 17 || id == 18) {
    WriteEMGainPerAmplifier(state);
  } else if (id == 21) {
    WriteEMGainOffset65(state);
  } else if (id == 22 || id == 26) {
    WriteEMGainOffset64(state);
  } else if (!mcpDacPresent && !products::IsProductIDIn5_12_13_14_15_17_18_21_22_26(id) && !In(id, {7, 8, 9})) {
    // Products 5, 7, 8, 9, 12 to 15 and heads with an MCP gain DAC get no offset write from this
    // chain.
    WriteEMGainWithTable(state);
  }
  return WriteEMGainByProduct(state, g);
}

// The gain must already be in DAC units. ProductIDs 9 and 15 take an MCP gain: without USB its low
// byte is written directly, and over USB ProbeMCPGainDAC must have found the DAC first.
uint32_t Micro::WriteEMGainByProduct(TCameraState &state, uint32_t gain) {
  const uint32_t id = GetProductID();
  if (In(id, {5, 12, 13, 14, 21, 22, 26})) return SetGainDACForPreAmp(gain, state);
  if (id == 7 || id == 8) return WriteEMGainDAC12(gain, state.EMGainDACBits);
  if (id == 9 || id == 15) {
    if (!isUSB) return I2CWrite(mcpGainDacAddress, 0, static_cast<uint8_t>(gain & 0xFF));
    if (!mcpDacPresent) return RC_NOT_USB_INTENSIFIED;
    return SetMCPGain(gain);
  }
  return WriteEMGainDACByProduct(gain, state.EMGainDACBits);
}

// Splits a 12-bit value: 2000 (0x7D0) goes out as 39 and 208. A failed write is repeated once, but
// the first failure is still reported.
uint32_t Micro::SetGainDAC(uint32_t value) {
  return WriteBlockRetried(*this, kEMDac, 1, static_cast<uint8_t>(((value >> 8) & 15) | kDacFlag),
                           static_cast<uint8_t>(value & 0xFF), false);
}

namespace {

// The pre-amp gain row of the gain and offset tables.
int32_t TablePreAmpIndex(const Micro &micro, const TCameraState &state, int32_t position) {
  // Returns -1 when the pre-amp gain pair cannot be found, which Table then refuses. For products
  // 13, 14 and 21 the pair index is folded into four rows, so pair 6 uses row 2. Older heads of
  // these and the remaining products use row 0.
  const uint32_t id = micro.GetProductID();
  if (products::IsProductIDIn17_18_22_26(id)) return static_cast<int32_t>(state.PreAmpGainOffsetIndex);
  if (In(id, {13, 14, 21})) {
    if (state.HeadVersion < 5) return 0;
    const PreAmpGainPairs *pairs = micro.preAmpGainPairs();
    if (!pairs) return -1;
    const int32_t index = pairs->FindPreAmpGainIndex(position, static_cast<int32_t>(state.PreAmpGainSetting));
    return index < 0 ? -1 : index % 4;
  }
  return state.HeadVersion < 5 ? 0 : static_cast<int32_t>(state.PreAmpGainIndex);
}

}  // namespace

// Does nothing and reports success unless SoftwareEMGainControl is set. A missing table entry is
// logged and leaves the DAC as it was.
uint32_t Micro::SetGainDACForPreAmp(uint32_t gain, TCameraState &state) {
  if (!state.SoftwareEMGainControl) return RC_SUCCESS;
  if (gain < 1) return SetGainDAC(0);
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  const int32_t p = TablePreAmpIndex(*this, state, k);
  const int32_t channel = CurrentChannel(state);
  int32_t lo = 0, hi = 0;
  if (!Table(state, channel, kGainChMin, p, k, lo) || !Table(state, channel, kGainChMax, p, k, hi)) {
    LOG_WARN("Micro::SetGainDACForPreAmp - no gain table entry for channel %d, gain %d, speed %d", channel, p, k);
    return RC_P1_INVALID;
  }
  // Interpolates between the table's two ends: gain 1 gives lo and gain 255 or more gives hi. With
  // lo = 1000 and hi = 3540, gain 128 is half way and gives 2270.
  const double g = std::min<uint32_t>(gain, 255);
  const double step = (g - 1.0) / -254.0 * (static_cast<double>(hi) - lo);
  const int64_t value = static_cast<int64_t>(lo) - static_cast<int64_t>(std::trunc(step));
  return SetGainDAC(static_cast<uint32_t>(value));
}

// The DAC output is switched on before the first non-zero gain and stays on until gain 0. A failed
// switch-on ends the call before any gain is written.
uint32_t Micro::WriteEMGainDAC12(uint32_t gain, uint32_t bits) {
  uint32_t status = RC_SUCCESS;
  if (gain != 0) {
    if (!emDacEnabled) {
      // These bytes are full scale in the form EMDacBytes produces: 47 and 240 for 8 bits, 47 and
      // 255 for wider DACs.
      status = WriteBlockRetried(*this, kEMDac, 12, 47, bits == 8 ? 240 : 255, true);
      if (status != RC_SUCCESS) return status;
      emDacEnabled = 1;
    }
    uint8_t high = 0, low = 0;
    EMDacBytes(gain, bits, high, low);
    status = WriteBlock(*this, kEMDac, 4, high, low);
  } else {
    status = WriteBlockRetried(*this, kEMDac, 12, kDacFlag, 0, true);
    // Cleared whatever the switch-off answered, so the next non-zero gain sends the switch-on
    // again.
    emDacEnabled = 0;
  }
  // The front end changes to its EM or non-EM defaults only after the DAC accepted the write, and
  // its channel gains only after its own gain was set. Neither result changes the returned status.
  if (status == RC_SUCCESS && afe_) {
    const bool em = gain != 0;
    if (afe_->SetGain(afe_->DefaultGain(em)) == RC_SUCCESS) afe_->SetChannelGains(afe_->DefaultChannelGain(em));
  }
  return status;
}

// FPGA heads use commands 4 and 12 for gain and switch, other heads 1 and 3. Unlike
// WriteEMGainDAC12, the gain is sent even when the switch-on failed, and the switch-on is tried
// again on the next call.
uint32_t Micro::WriteEMGainDACByProduct(uint32_t gain, uint32_t bits) {
  const uint8_t device = IsProductID17or18() ? kEMDacTumaZelto : kEMDac;
  const uint8_t gainCommand = fpgaHead ? 4 : 1;
  const uint8_t switchCommand = fpgaHead ? 12 : 3;
  if (gain == 0) {
    const uint32_t status = WriteBlockRetried(*this, device, switchCommand, kDacFlag, 0, true);
    emDacEnabled = 0;
    return status;
  }
  // The output is known to be on only once the switch-on went through.
  if (!emDacEnabled && WriteBlockRetried(*this, device, switchCommand, 47, 255, true) == RC_SUCCESS) emDacEnabled = 1;
  uint8_t high = 0, low = 0;
  EMDacBytes(gain, bits, high, low);
  return WriteBlockRetried(*this, device, gainCommand, high, low, false);
}

// Computes the offset DAC value that keeps the baseline in place as the gain changes, from four
// table entries of the current channel, speed and pre-amp gain.
void Micro::WriteEMGainWithTable(TCameraState &state) {
  int64_t g = DacGain(*this, state, (state.EMGainOn && state.OutputAmplifier == 0) ? state.EMCCDGain : 0);
  const uint32_t version = state.HeadVersion;
  if (version < 6) {
    const uint32_t r = state.OffsetRangeAdjust;
    // Heads before version 6 take an 8-bit range byte in the 12-bit field, with the low four bits
    // set: 200 goes out as 44 and 143.
    WriteBlock(*this, kOffsetDac, 2, static_cast<uint8_t>((r >> 4) | kDacFlag), static_cast<uint8_t>(((r << 4) | 15) & 0xFF));
  }
  if (version < 3 || !state.EMClockCompensation) return;
  const bool conventional = state.OutputAmplifier != 0;
  if (!state.HellLoopMaster && conventional) g = 0;
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  const int32_t p = TablePreAmpIndex(*this, state, k);
  const int32_t channel = CurrentChannel(state);
  int32_t a = 0, b = 0, c = 0, d = 0;
  if (!Table(state, channel, conventional ? kGainChHROffset : kGainChNormal, p, k, a) ||
      !Table(state, channel, kGainChMin, p, k, b) || !Table(state, channel, kGainChMax, p, k, c) ||
      !Table(state, channel, conventional ? kGainChHRRange : kGainChRange, p, k, d))
    return;
  double off = static_cast<double>(state.BaselineOffsetBase) + state.BaselineOffset;
  const double reference = state.BaselineTempCalibration;
  const int32_t speed = state.HSSpeedIndex;
  // The coefficients are laid out as three pre-amp gains per speed, each with a pair for gain on
  // and gain off. Row 1 at speed 2 uses entry 14 with gain and 15 without. The bound of 12 keeps
  // the index at 23 or below.
  if (version > 13 && reference < 0.0 && p >= 0 && speed >= 0 && p + 3 * speed < 12) {
    const float coefficient = state.SpeedPAGState[2 * (p + 3 * speed) + (g != 0 ? 0 : 1)];
    off += std::trunc((coolerSetPoint - reference) * coefficient);
  }
  // Table entries of 0 and -1 count as not filled in; a single one leaves the DAC unchanged.
  const auto unusable = [](int32_t v) { return v == 0 || v == -1; };
  if (unusable(a) || unusable(b) || unusable(c) || unusable(d)) return;
  const double f = version > 5 ? 4095.0 : 255.0;
  const double top = static_cast<double>(DacTop(state.EMGainDACBits));
  const double pTerm = (b - off) * f, qTerm = (c - off) * f;
  double x = 0.0;
  if (g == 0) {
    // With f = 4095, a = 600, off = 100 and d = 1000, x is 2047.5, which rounds to 2048 and is
    // sent as 40 and 0.
    x = f - (a - off) * f / d;
  } else {
    // A DAC of one step has no span to spread the gain over.
    const double step = top > 1.0 ? (pTerm - qTerm) / (d * (top - 1.0)) : 0.0;
    // A straight line through two calibrated points: gain 1 uses b alone, and the DAC's top value
    // uses c alone.
    x = f - pTerm / d - step + static_cast<double>(g) * step;
  }
  if (!std::isfinite(x)) return;
  // Only the magnitude is limited to the DAC's range here; the sign of x picks the command below.
  const uint32_t r = static_cast<uint32_t>(std::clamp(std::trunc(std::fabs(x) + 0.5), 0.0, f));
  if (version < 6) {
    WriteBlock(*this, kOffsetDac, 1, static_cast<uint8_t>((r >> 4) | kDacFlag), static_cast<uint8_t>((r << 4) & 0xFF));
  } else if (x >= 0.0) {
    // Commands 1 and 2 carry positive and negative offsets. The opposite one is zeroed first, so a
    // value from an earlier call with the other sign does not remain.
    WriteBlock(*this, kOffsetDac, 2, kDacFlag, 0);
    WriteBlock(*this, kOffsetDac, 1, static_cast<uint8_t>((r >> 8) | kDacFlag), static_cast<uint8_t>(r & 0xFF));
  } else {
    WriteBlock(*this, kOffsetDac, 1, kDacFlag, 0);
    WriteBlock(*this, kOffsetDac, 2, static_cast<uint8_t>((r >> 8) | kDacFlag), static_cast<uint8_t>(r & 0xFF));
  }
}

namespace {

// The offset DAC value of ProductIDs 21, 22 and 26 and whether it was found.
bool SpeedOffsetValue(Micro &micro, TCameraState &state, uint32_t &value) {
  int32_t k = 0, n = 0;
  micro.CurrentChannelSpeedPosition(state, k, n);
  const int32_t channel = CurrentChannel(state);
  const int32_t p = micro.GetSpeedTableGainIndex(state, channel);
  uint32_t table = kGainChHROffset;
  const uint32_t id = micro.GetProductID();
  const bool conventional = state.OutputAmplifier != 0;
  // ProductID 22 picks its table by bit depth and amplifier; a depth other than 16, 18 or 20 keeps
  // the default table.
  if (id == 22) {
    if (state.BitsPerPixel == 16) table = conventional ? kGainChMin : kGainChNormal;
    else if (state.BitsPerPixel == 18) table = conventional ? kGainChRange : kGainChMax;
    else if (state.BitsPerPixel == 20) table = conventional ? kGainChHRRange : kGainChHROffset;
  } else if (id == 26 && state.HeadVersion >= 42 && state.HighCapacity == 1) {
    table = kGainChHRRange;
  }
  int32_t v = 0;
  if (!Table(state, channel, table, p, k, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

void WriteCachedOffset(Micro &micro, uint8_t device, uint8_t command, uint32_t value, uint32_t &cache) {
  // An unchanged value is not sent. A failed write leaves the cache alone, so the next call tries
  // again. These two bytes carry no flag bit.
  if (value == cache) return;
  if (WriteBlock(micro, device, command, static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)) ==
      RC_SUCCESS)
    cache = value;
}

}  // namespace

void Micro::WriteEMGainOffset64(TCameraState &state) {
  if (!state.EMClockCompensation) return;
  uint32_t value = 0;
  if (SpeedOffsetValue(*this, state, value)) WriteCachedOffset(*this, kOffsetDac64, 48, value, emOffsetCache);
}

// Shares emOffsetCache with WriteEMGainOffset64; the ProductID selects one of the two writers, so
// their values do not mix.
void Micro::WriteEMGainOffset65(TCameraState &state) {
  if (!state.EMClockCompensation) return;
  int32_t k = 0, n = 0;
  CurrentChannelSpeedPosition(state, k, n);
  const int32_t channel = CurrentChannel(state);
  int32_t v = 0;
  if (!Table(state, channel, kGainChHROffset, GetSpeedTableGainIndex(state, channel), k, v)) return;
  WriteCachedOffset(*this, kOffsetDac65, 49, static_cast<uint32_t>(v), emOffsetCache);
}

// Computes two register values, for commands 4 and 8, and writes each only when it differs from
// its own cache. If any table entry needed is missing, neither is written.
void Micro::WriteEMGainPerAmplifier(TCameraState &state) {
  if (!state.EMClockCompensation) return;
  const int32_t p = static_cast<int32_t>(state.PreAmpGainOffsetIndex);
  const int32_t k = state.HSSpeedIndex;
  const int32_t channel = CurrentChannel(state);
  uint32_t slot = 0;
  GetAmplifierTableIndex(state, state.OutputAmplifier, slot);
  int32_t first[4] = {}, second[4] = {};
  bool found = true;
  if (slot != 0) {
    found = Table(state, channel, kGainChHROffset, p, k, first[0]) && Table(state, channel, kGainGainTable11, p, k, second[0]);
  } else {
    // The order matches ComputeEMRegisterValue's parameters: value at gain 0, value at the top
    // gain, value at gain 1, number of steps. That is why the maximum comes before the minimum.
    const uint32_t a[4] = {kGainChNormal, kGainChMax, kGainChMin, kGainChRange};
    const uint32_t b[4] = {kGainGainTable7, kGainGainTable9, kGainGainTable8, kGainGainTable10};
    for (int i = 0; i < 4 && found; ++i)
      found = Table(state, channel, a[i], p, k, first[i]) && Table(state, channel, b[i], p, k, second[i]);
  }
  if (!found) return;
  int32_t value4 = 0, value8 = 0;
  ComputeEMRegisterValue(state, first[0], first[1], first[2], first[3], value4);
  ComputeEMRegisterValue(state, second[0], second[1], second[2], second[3], value8);
  if (static_cast<uint32_t>(value4) != emRegisterCache4 &&
      WriteEMRegisterBlock(4, static_cast<uint32_t>(value4)) == RC_SUCCESS)
    emRegisterCache4 = static_cast<uint32_t>(value4);
  if (static_cast<uint32_t>(value8) != emRegisterCache8 &&
      WriteEMRegisterBlock(8, static_cast<uint32_t>(value8)) == RC_SUCCESS)
    emRegisterCache8 = static_cast<uint32_t>(value8);
}

void Micro::ComputeEMRegisterValue(const TCameraState &state, int32_t a, int32_t b, int32_t c, int32_t d,
                                   int32_t &out) const {
  const int64_t g = OffsetGain(*this, state);
  double result = 0.0;
  if (g == 0) {
    result = a;
  } else if (g == 1 || d <= 1) {
    // A span of one step or none has no slope: the value stays at the gain-1 value.
    result = c;
  } else {
    // With c = 1000, b = 3000 and d = 101 the slope is 20, so gain 51 gives 1000 - 20 + 1020 =
    // 2000. The result is capped at 4095, the DAC's 12-bit top.
    const double s = (static_cast<double>(b) - c) / (static_cast<double>(d) - 1.0);
    result = std::trunc(c - s + static_cast<double>(g) * s);
  }
  out = static_cast<int32_t>(std::clamp(std::min(result, 4095.0), -2147483648.0, 4095.0));
}

// Writes zero before the value, and returns only the second write's status. A value of 0 sends
// nothing and reports success.
uint32_t Micro::WriteEMRegisterBlock(uint32_t command, uint32_t value) {
  if (value == 0) return RC_SUCCESS;
  const uint8_t device = IsProductID17or18() ? kOffsetDacTumaZelto : kOffsetDac;
  WriteBlock(*this, device, static_cast<uint8_t>(command), kDacFlag, 0);
  return WriteBlock(*this, device, static_cast<uint8_t>(command), static_cast<uint8_t>(((value >> 8) & 15) | kDacFlag),
                    static_cast<uint8_t>(value & 0xFF));
}

// A missing table or an index outside 0 to 63 ends the call without a write. With EM gain active
// the offset follows a line from base to top; otherwise the fixed entry of value is used.
void Micro::AdjustDigitalPAGDynamicOffset(const uint16_t *value, const int16_t *base, const int16_t *top,
                                          const int16_t *count, const uint16_t *binning, TCameraState &state) {
  if (!value || !base || !top || !count || !binning) return;
  const int32_t i = GetDigitalPAGOffsetIndex(state);
  if (i < 0 || i >= 64) return;
  int64_t g = 0;
  if (IsEMGainInUse(state) && state.EMGainOn && state.EMCCDGain > 0) {
    g = state.EMCCDGain;
    if (state.EMGainMode == 2 || state.EMGainMode == 3) {
      int32_t dac = 0;
      if (ConvertRealEMGainToDAC(state, static_cast<float>(g), dac) == 1 && dac <= DacTop(state.EMGainDACBits))
        g = dac;
    }
  }
  double v = 0.0;
  if (g > 0) {
    if (count[i] <= 1) {
      // A table of one step or none has no slope: the value stays at its base.
      v = base[i];
    } else {
      // With base 200, top 300 and count 11 the slope is 10, so gain 6 gives 250.
      const double s = (static_cast<double>(top[i]) - base[i]) / (static_cast<double>(count[i]) - 1.0);
      v = std::trunc(base[i] - s + static_cast<double>(g) * s);
    }
  } else {
    v = value[i];
  }
  // The binning correction depends on the first region's HBin, so the regions are built here if
  // they do not exist yet.
  if (state.ReadoutRegions.empty()) BuildReadoutRegions(state);
  if (!state.ReadoutRegions.empty() && state.ReadoutRegions[0].HBin > 1) v += binning[i];
  // The step through int64_t makes a negative offset wrap as 16 bits, -1 becoming 65535;
  // converting a negative double straight to uint16_t would be undefined.
  WriteDigitalPAGOffset(static_cast<uint16_t>(static_cast<int64_t>(std::clamp(v, -2147483648.0, 2147483647.0))));
}

// preAmpGainForEM starts at 0 on each call and becomes 1 only when a real-gain mode is active and
// a positive sensitivity and maximum pre-amp gain were found.
void Micro::UpdateEMPreAmpGain(TCameraState &state) {
  preAmpGainForEM = 0;
  const uint32_t id = GetProductID();
  const bool tumaZelto = id == 17 || id == 18;
  const bool realGain = state.EMGainMode == 2 || state.EMGainMode == 3;
  if (state.HeadCapabilityFlags[0] && realGain && state.OutputAmplifier == 0 && state.EMGainOn) {
    double gain = 0.0, gainMax = 0.0;
    if (products::IsProductIDIn17_18_22_26(id)) {
      PreAmpGainList *list = preAmpGainList();
      gain = list ? list->GetPreAmpGainModeBits(state.PreAmpGainOffsetIndex) : 0;
      gainMax = list ? list->GetPreAmpGainModeBits(2) : 0;
    } else if (In(id, {13, 14, 21})) {
      if (preAmpGainPairs_) {
        gain = preAmpGainPairs_->GetPreAmpGainFactor(static_cast<int32_t>(state.PreAmpGainSetting));
        gainMax = preAmpGainPairs_->GetPreAmpGainFactor(preAmpGainPairs_->GetNumberPreAmpGainPairs() - 1);
      }
    } else {
      gain = state.PreAmpGainIndex < 16 ? state.PreAmpGains[state.PreAmpGainIndex] : 0.0f;
      gainMax = state.PreAmpGains[2];
    }
    const int32_t channel = CurrentChannel(state);
    double sensitivity = 0.0;
    if (tumaZelto) {
      // The count converter's sensitivity for the speed, the pre-amp gain slot and the AD channel.
      if (state.CountConverter && channel >= 0 && state.HSSpeedIndex >= 0)
        sensitivity = state.CountConverter->GetSensitivity(static_cast<uint32_t>(state.HSSpeedIndex),
                                                           state.PreAmpGainOffsetIndex, static_cast<uint32_t>(channel));
    } else if (channel >= 0 && channel < static_cast<int32_t>(kNumberADChannelRecords)) {
      sensitivity = state.ADChannels[channel].LSSensitivity;
    }
    if (sensitivity > 0.0 && gainMax > 0.0 && channel >= 0 && channel < static_cast<int32_t>(kNumberADChannelRecords)) {
      preAmpGainForEM = 1;
      // With sensitivity 10, gain 2 and gainMax 4 the result is 10000.
      double value = tumaZelto ? 100000.0 / sensitivity : 200000.0 * gain / (sensitivity * gainMax);
      if (!std::isfinite(value)) value = 0.0;
      const int32_t depth = std::clamp(state.ADChannels[channel].BitDepth, 0, 30);
      // Keeps the value 100 counts below the converter's range: 16284 for 14 bits. The depth is
      // clamped first so that the shift is valid.
      const double limit = static_cast<double>((int64_t{1} << depth) - 100);
      const double chosen = std::clamp(std::min(std::trunc(value), limit), 0.0, 4294967295.0);
      SetPreAmpGainSelect(static_cast<uint32_t>(chosen));
    }
  }
  // ProductIDs 17 and 18 get 65535 unless the value above was computed and the gain is at least
  // 300, so below that it replaces the value just written.
  if (tumaZelto && !(preAmpGainForEM == 1 && state.EMCCDGain >= 300)) SetPreAmpGainSelect(65535);
}

uint32_t Micro::SetPreAmpGainSelect(uint32_t value) {
  if (IsProductID17or18()) return WriteFPGARegister199(value);
  MicroReply reply;
  return SendCommand(MicroCommand{kOpPreAmpGainSelect, value, 0, 0}, reply);
}

// Has to run before the gain paths that test mcpDacPresent. Products other than 9 and 15, demo
// mode and non-USB cameras are left at 0 without a read.
void Micro::ProbeMCPGainDAC() {
  mcpDacPresent = 0;
  const uint32_t id = GetProductID();
  if (!isUSB || demoMode || !device() || (id != 9 && id != 15)) return;
  // The DAC acknowledges its address; a head without one leaves the read unanswered.
  uint8_t value = 0;
  mcpDacPresent = I2CRead(mcpGainDacAddress, 0, &value) == RC_SUCCESS ? 1 : 0;
  if (!mcpDacPresent)
    LOG_WARN("Micro::ProbeMCPGainDAC - camera %d: no MCP gain DAC answers at address %u", cameraIndex,
             static_cast<uint32_t>(mcpGainDacAddress));
}

// A gain beyond the DAC's range is refused, not clamped. On ProductID 9 the 12-bit value is
// inverted: gain 1000 is sent as 3095, bytes 12 and 23.
uint32_t Micro::SetMCPGain(uint32_t gain) {
  if (!device() || !device()->usbLibraryLoaded()) return RC_DEVICE_NOT_OPEN;
  if (GetMCPGainDACBits() == 12) {
    if (gain >= 4096) return RC_P1_INVALID;
    const uint32_t value = GetProductID() == 9 ? 4095 - gain : gain;
    const uint8_t block[2] = {static_cast<uint8_t>((value >> 8) & 15), static_cast<uint8_t>(value & 0xFF)};
    return I2CBurstWrite(mcpGainDacAddress, 2, block);
  }
  if (gain >= 256) return RC_P1_INVALID;
  // The answer of the write is the result: a DAC that did not take the value is no success.
  return device()->I2CWrite(mcpGainDacAddress, mcpGainDacAddress == 43 ? 0 : 64, static_cast<uint8_t>(gain));
}

// Takes ownership and destroys the previous front end. With a null one, WriteEMGainDAC12 leaves
// out its front-end step.
void Micro::SetAFE(std::unique_ptr<TAFE> frontEnd) { afe_ = std::move(frontEnd); }

// Created on first use and owned by the controller, so the returned reference must not outlive it.
AFEVimbo &Micro::vimboAFE() {
  if (!vimboAfe_) vimboAfe_ = std::make_unique<AFEVimbo>(microI2C());
  return *vimboAfe_;
}

}  // namespace qpcam
