/*
 * Limits a noise threshold to the range of its mode and programs mode and threshold into heads
 * that filter by themselves. Changing either field touches no hardware: Apply compares both with
 * what it last wrote and sends the differences. CreateNoiseFilter decides by product whether Apply
 * writes registers or does nothing.
 */
#include "datapath/noise_filter.h"

#include <cmath>
#include <cstring>

#include "datapath/head_processing_bus.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kFilterEnableRegister = 187;
constexpr uint8_t kFilterModeRegister = 240;
constexpr uint8_t kMedianThresholdRegister = 112;  // 'p'
constexpr uint8_t kLevelThresholdRegister = 111;   // 'o'
constexpr uint8_t kOtherThresholdRegister = 116;   // 't'

}  // namespace

TNoiseFilter::TNoiseFilter(const char *text) : headText(text ? text : "") { InitModeNames(); }

void TNoiseFilter::InitModeNames() {
  // Keys must run from 0 without gaps, because the table's size is taken as the first invalid
  // mode.
  modeNames = {{0, "None"}, {1, "Median"}, {2, "Level Above"}, {3, "Interquartile Range"}, {4, "Noise Threshold"}};
  mode = 0;
}

const char *TNoiseFilter::GetModeName(uint32_t m) const {
  auto it = modeNames.find(m);
  return it == modeNames.end() ? "" : it->second;
}

int TNoiseFilter::ClampThreshold(uint32_t m, float value, float *out) const {
  float v = value;
  int kept = 1;
  if (m >= NumberOfModes()) {
    v = 0.0f;
    kept = 0;
  } else if (m == 0) {
    // The negated test also turns NaN into 0; mode 0 has no upper limit, so 70 is kept.
    if (!(value >= 2.0f)) {
      v = 0.0f;
      kept = 0;
    }
  } else {
    // In mode 2 a value of 12 becomes 20, in mode 1 it becomes 10, and both return 0.
    const float low = m == 2 ? 20.0f : 2.0f, high = m == 2 ? 50.0f : 10.0f;
    if (value > high) {
      v = high;
      kept = 0;
    } else if (value < low) {
      v = low;
      kept = 0;
    }
  }
  if (out) *out = v;
  return kept;
}

bool TGenericFilter::IsModeSupported(uint32_t m) const {
  return m < NumberOfModes() && m != 3 && m != 4 && headText.find("6285") == std::string::npos;
}

uint32_t TTumaZeltoFilter::Apply() {
  TInternalBusScope bus;
  uint32_t result = RC_SUCCESS;
  auto note = [&result](uint32_t status) {
    if (result == RC_SUCCESS && status != RC_SUCCESS) result = status;
    return status == RC_SUCCESS;
  };
  // Widened to 64 bits so that the initial -1 equals no unsigned mode and the first Apply writes
  // the mode.
  if (static_cast<int64_t>(mode) != lastModeWritten) {
    // The mode register is written only once the enable register succeeded; if either fails,
    // lastModeWritten stays and the next Apply sends both again.
    if (note(WriteHeadRegisters({kFilterEnableRegister, static_cast<uint8_t>(mode != 0 ? 1 : 2)})) &&
        note(WriteHeadRegisters({kFilterModeRegister, static_cast<uint8_t>(mode)}))) {
      lastModeWritten = static_cast<int32_t>(mode);
    }
  }
  if (mode != 0 && threshold != lastThresholdWritten) {
    const uint8_t reg =
        mode == 1 ? kMedianThresholdRegister : mode == 2 ? kLevelThresholdRegister : kOtherThresholdRegister;
    // The register takes the threshold's whole part (its low byte); the setters keep it within 2 to 50.
    const uint8_t value = std::isfinite(threshold) && threshold > -2147483648.0f && threshold < 2147483648.0f
                              ? static_cast<uint8_t>(static_cast<int32_t>(threshold))
                              : 0;
    if (note(WriteHeadRegisters({reg, value}))) lastThresholdWritten = threshold;
  }
  return result;
}

TOwned<TNoiseFilter> CreateNoiseFilter(uint32_t productId, const char *headText) {
  if (productId == 17 || productId == 18) return Own<TNoiseFilter>(new TTumaZeltoFilter(headText));
  return Own<TNoiseFilter>(new TGenericFilter(headText));
}

}  // namespace qpcam
