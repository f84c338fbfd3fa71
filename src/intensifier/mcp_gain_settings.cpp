/*
 * Tests what gain and gating features a camera has, and applies and reports their settings. The
 * capability tests rest on the camera's type record, and a camera without one has none of the
 * features. Setters both write to the controller and record the value in the camera state; the
 * getters read that state alone, so they report what was last requested and not what the hardware
 * holds.
 */
#include "intensifier/mcp_gain_settings.h"

#include "api/setting_camera.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_type_record.h"
#include "platform/critical_section.h"
#include "qpcam/qpcam.h"

namespace qpcam::mcp {

namespace {

constexpr int32_t kBuiltInGains[kGainTableSize] = {0, 400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 4095};
// A head whose second to fifth gain points are all below this has no table of its own.
constexpr int32_t kSetGainPoint = 10;
// Both gating setters send this value or 0, but with opposite sense: insertion delay state 1 sends
// 0, Morvalucent state 1 sends 4.
constexpr uint8_t kGateControlOn = 4;

bool TableUnset(const TMCPGainTable &table) {
  // The first point and those after the fifth are not consulted; a single 10 among these four
  // makes the table count as set.
  for (uint32_t i = 1; i <= 4; ++i)
    if (table.Gain[i] >= kSetGainPoint) return false;
  return true;
}

}  // namespace

bool HasGainControl(const TSettingCamera &camera) {
  const TCameraTypeRecord *r = camera.Type;
  // GainKind1 counts only together with Operation5; each other flag is enough alone.
  return r && (r->DravoHead || (r->Operation5 && r->GainKind1) || r->Product15 || r->Product9);
}

bool HasGainTable(const TSettingCamera &camera) {
  const TCameraTypeRecord *r = camera.Type;
  return r && (r->Product15 || r->Product9);
}

bool HasInsertionDelay(const TSettingCamera &camera) {
  const TCameraTypeRecord *r = camera.Type;
  return r && (r->Product15 || r->DravoHead);
}

bool HasMorvalucent(const TSettingCamera &camera) { return camera.Type && camera.state().MorvalucentSupported != 0; }

void GainRange(const TSettingCamera &camera, int32_t &minimum, int32_t &maximum) {
  minimum = 0;
  // 8 bits give 255 and 12 bits give 4095. The bit count must stay below 32 for the shift to be
  // defined.
  maximum = static_cast<int32_t>((1u << camera.controller().GetMCPGainDACBits()) - 1);
}

uint32_t SetGain(const TSettingCamera &camera, int32_t gain) {
  Micro &controller = camera.controller();
  uint32_t status;
  if (controller.isUSB)
    status = controller.mcpDacPresent ? controller.SetMCPGain(static_cast<uint32_t>(gain)) : RC_NOT_USB_INTENSIFIED;
  else
    status = controller.I2CWrite(controller.mcpGainDacAddress, 0, static_cast<uint8_t>(gain & 0xFF));
  camera.state().EMCCDGain = static_cast<uint32_t>(gain);
  // Without the head's own DAC the gain goes out with the next preparation.
  if (!controller.mcpDacPresent) camera.Changed(false);
  return status;
}

int32_t Gain(const TSettingCamera &camera) { return static_cast<int32_t>(camera.state().EMCCDGain); }

void GainTable(const TSettingCamera &camera, int32_t *gains, float *photons) {
  const TMCPGainTable &table = camera.state().MCPGainTable;
  // Decided once for the whole table, so built-in and calibrated gains are never mixed. The
  // photo-electrons come from the head's table in either case.
  const bool unset = TableUnset(table);
  for (uint32_t i = 0; i < kGainTableSize; ++i) {
    gains[i] = unset ? kBuiltInGains[i] : table.Gain[i];
    photons[i] = table.PhotoElectrons[i];
  }
}

uint32_t SetInsertionDelay(const TSettingCamera &camera, int32_t state) {
  TCameraState &s = camera.state();
  {
    // The settings lock covers just the store and is released before the controller call.
    NivraUtility::TAutoNivraCriticalSection lock(s.DDGSettings.Lock.Section);
    s.DDGInsertionDelay = static_cast<uint8_t>(state);
  }
  camera.controller().SetInsertionDelay(state == 1 ? 0 : kGateControlOn);
  camera.Changed(false);
  return RC_SUCCESS;
}

int32_t InsertionDelay(const TSettingCamera &camera) { return camera.state().DDGInsertionDelay != 0 ? 1 : 0; }

uint32_t SetMorvalucent(const TSettingCamera &camera, int32_t state) {
  TCameraState &s = camera.state();
  // The multiplication relies on state being 0 or 1; 2 would send 8.
  camera.controller().SetMCPGating(static_cast<uint32_t>(state) * kGateControlOn);
  {
    NivraUtility::TAutoNivraCriticalSection lock(s.DDGSettings.Lock.Section);
    s.DDGSettings.MorvalucentEnabled = static_cast<uint8_t>(state);
  }
  camera.Changed(false);
  return RC_SUCCESS;
}

int32_t Morvalucent(const TSettingCamera &camera) { return camera.state().DDGSettings.MorvalucentEnabled != 0 ? 1 : 0; }

}  // namespace qpcam::mcp
