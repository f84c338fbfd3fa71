// The work of the analogue tuning service exports: trim values tried on a running camera, written
// straight to the head or stored in the tables the next acquisition set-up writes from. Called by
// the exports of the "Service exports: analogue tuning" section after their checks, with ApiLock
// held.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The six amplifier reset tables of the caller, each indexed [reset setting][speed index].
struct TAmpResetTables {
  const int32_t *const *HS16;
  const int32_t *const *HC16;
  const int32_t *const *HS18;
  const int32_t *const *HC18;
  const int16_t *const *HS20;
  const int16_t *const *HC20;
};

// The reset value of the current read-out, from the table and row the read-out chooses, as the
// block [48, high, low] to device 64: that transfer's status. 20066 when bitDepth is not the
// current AD channel's; the position code of a table (or its row) that is null.
uint32_t AdjustAmpRST(const TSettingCamera &camera, int32_t bitDepth, const TAmpResetTables &tables);
// The reset value of the current speed, amplifier and bit depth stored (ProductIDs 22 and 26).
uint32_t AdjustCurrentAMPRST(const TSettingCamera &camera, int16_t value);
// The first AD channel's 16-bit, 16-bit high-capacity and 18-bit reset tables at speed index
// (below kResetSpeeds) and reset setting (below kResetSettings).
constexpr uint32_t kResetSpeeds = 8;
constexpr uint32_t kResetSettings = 3;
uint32_t SetAMPRST(const TSettingCamera &camera, uint32_t speedIndex, uint32_t resetSetting, uint32_t value16,
                   uint32_t value16HighCapacity, uint32_t value18);
// The current digital pre-amp offset stored in the table(s) the head version, capacity and
// binning choose (ProductIDs 17, 18, 21, 22 and 26).
uint32_t AdjustCurrentDigitalPAGOffset(const TSettingCamera &camera, int16_t offset);
// The Kestel family's FPGA options: register 46, and 43 (filter 0) or 44 (filter 1). 20002.
uint32_t SetKestelAmplifier(const TSettingCamera &camera, uint32_t amplifier);
uint32_t SetKestelFilter(const TSettingCamera &camera, uint32_t filter, uint32_t state);

}  // namespace qpcam::service
