/*
 * Keeps a camera's photon-counting settings and applies them through SetDevicePhotonCounting or
 * through head registers. Setters raise changed when a value differs, and nothing reaches the
 * hardware before Apply. The register variant skips its work while changed is clear; the generic
 * one passes its first two thresholds on every call.
 */
#include "datapath/photon_counting.h"

#include <algorithm>
#include <cstring>

#include "datapath/head_processing_bus.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint8_t kFirstThresholdRegister = 102;  // 'f' .. 'i'
constexpr uint8_t kControlRegister = 106;
constexpr uint8_t kCountingBit = 0x80;
// ProductIDs 15, 17, 18 and 26 as bits of ProductIDs 0 to 26.
constexpr uint32_t kOnHeadProducts = 0x4068000;

}  // namespace

TPhotonCounting::TPhotonCounting(uint32_t maximum) : maximumDivisions(maximum) {}

void TPhotonCounting::Reset(const char *text) {
  // Null keeps the earlier text; any other text must not point into headText, which is cleared
  // before the copy.
  if (text) {
    std::memset(headText, 0, sizeof headText);
    std::memcpy(headText, text, strnlen(text, sizeof headText - 1));
  }
  allowed = 0;
  changed = 1;
  on = 0;
  divisions = 1;
  thresholds[0] = 1000;
  thresholds[1] = 65535;
  thresholds[2] = thresholds[3] = 0;
}

void TPhotonCounting::SetAllowed(bool value) {
  if (allowed != (value ? 1 : 0)) changed = 1;
  allowed = value ? 1 : 0;
}

void TPhotonCounting::SetOn(bool value) {
  if (on != (value ? 1 : 0)) changed = 1;
  on = value ? 1 : 0;
}

void TPhotonCounting::SetDivisions(uint32_t value) {
  if (divisions != value) changed = 1;
  divisions = value;
}

void TPhotonCounting::SetThreshold(uint32_t index, uint32_t value) {
  if (index >= 4) return;
  if (thresholds[index] != value) changed = 1;
  thresholds[index] = value;
}

uint32_t TGenericPhotonCounting::Apply() {
  if (!CurrentCameraInitialised()) return RC_NOT_INITIALIZED;
  return SetDevicePhotonCounting(Counting() ? 1 : 0, thresholds[0], thresholds[1]);
}

uint32_t TTumaZeltoPhotonCounting::Apply() {
  if (!changed) return 0;
  TInternalBusScope bus;
  if (CurrentCameraInitialised()) SetDevicePhotonCounting(0, 0, 0);
  bool clean = true;
  // The boundaries of every division; the last repeats where there are fewer than three.
  uint32_t written[4];
  for (uint32_t i = 0; i < 4; ++i) {
    // With divisions 1 and the reset thresholds this gives 1000, 65535, 65535, 65535; divisions
    // above 3 count as 3.
    written[i] = thresholds[std::min(i, std::min<uint32_t>(divisions, 3))];
    const uint8_t reg = static_cast<uint8_t>(kFirstThresholdRegister + i);
    // The write stands left of && so that later registers are still written after a failure. The
    // low byte goes first: 1000 is sent as 232, 3.
    clean = WriteHeadRegisters({reg, static_cast<uint8_t>(written[i]), static_cast<uint8_t>(written[i] >> 8)}) ==
                RC_SUCCESS && clean;
  }
  const uint8_t control = Counting() ? static_cast<uint8_t>(divisions | kCountingBit) : 0;
  clean = WriteHeadRegister(kControlRegister, control) == RC_SUCCESS && clean;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t back[2] = {0, 0};
    const uint32_t status = ReadHeadRegisters(static_cast<uint8_t>(kFirstThresholdRegister + i), back, 2);
    // The status is tested as well, since a boundary of 0 would match the zeroed buffer without a
    // successful read.
    const bool same = back[0] == static_cast<uint8_t>(written[i]) && back[1] == static_cast<uint8_t>(written[i] >> 8);
    clean = status == RC_SUCCESS && same && clean;
  }
  // After a failure changed stays set, so the next Apply repeats the whole sequence.
  if (!clean) return 1;
  changed = 0;
  return 0;
}

TOwned<TPhotonCounting> CreatePhotonCounting(uint32_t productId) {
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
  if (productId <= 26 && (kOnHeadProducts >> productId) & 1u)
    return Own<TPhotonCounting>(new TTumaZeltoPhotonCounting());
  return Own<TPhotonCounting>(new TGenericPhotonCounting());
}

}  // namespace qpcam
