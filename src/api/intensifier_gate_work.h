// The work behind the gate-mode, intensifier-status, integrate-on-chip and gate-step exports: the
// intensifier checks that open them, and the stores into the camera's delay-generator settings.
// Each store takes the settings' own lock around its check and store and marks the settings
// changed; what the head gets is sent later (the gate mode at StartAcquisition, the IOC and step
// settings when the acquisition is prepared).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "api/setting_camera.h"

namespace qpcam::intensifier {

// The leading checks of these exports, evaluated in the order an export lists them; every list
// begins with kInitialised.
enum class GateCheck : uint8_t {
  kInitialised,      // 20075
  kWorking,          // 20013
  kIdle,             // 20072: acquiring
  kCanChange,        // 20072: the settings may not change now
  kGateModeCamera,   // 20991: no type record, or not a Dravo, intensified, ProductID 9 or 15 head
  kAlarmFlags,       // 20991: no type record, or neither ProductID 9 nor 15
  kCameraType15,     // 20991: camera type other than 15
  kIOC,              // 20991: no type record or no integrate-on-chip
  kGateStep,         // 20991: no type record or no gate-delay steps
  kWidthStep,        // 20991: no type record or not ProductID 15
  kDDGInterface,     // 20991: the camera has no delay-generator interface
};

uint32_t Guard(const TSettingCamera &camera, std::initializer_list<GateCheck> steps);

// Gate mode 0..5 (the caller refused the others): the controller gets its gating and
// insertion-delay bytes again, the mode is stored, a DDG Lite's channel A follows it. Callers hold
// ApiLock.
uint32_t SetGateMode(const TSettingCamera &camera, uint32_t mode);
uint32_t GetGateMode(const TSettingCamera &camera, int32_t &mode);

enum class AlarmFlag : uint8_t { kPhosphor, kTec, kFrontEnd };
// *flag = -1, then 1 or 0 when the controller's read succeeded; the read's code.
uint32_t GetAlarmFlag(const TSettingCamera &camera, AlarmFlag which, int32_t *flag);

uint32_t SetIOC(const TSettingCamera &camera, int32_t state);
uint32_t SetIOCNumber(const TSettingCamera &camera, uint32_t pulses);
// 20066 for a frequency outside the accepted range or not finite.
uint32_t SetIOCFrequency(const TSettingCamera &camera, double frequency);
// 20066 for a period outside the accepted range.
uint32_t SetIOCPeriod(const TSettingCamera &camera, uint64_t period);
uint32_t SetIOCTrigger(const TSettingCamera &camera, uint32_t trigger);
uint32_t GetIOC(const TSettingCamera &camera, int32_t &state);
// Channel A's pulses per exposure on a DDG Lite camera, else the count asked for / in force.
uint32_t GetIOCNumberRequested(const TSettingCamera &camera, uint32_t &pulses);
uint32_t GetIOCNumber(const TSettingCamera &camera, uint32_t &pulses);
// The pulses that would fit now; nothing in the settings changes.
uint32_t GetIOCPulses(const TSettingCamera &camera, int32_t &pulses);
uint32_t GetIOCFrequency(const TSettingCamera &camera, double &frequency);
uint32_t GetIOCPeriod(const TSettingCamera &camera, uint64_t &period);
uint32_t GetIOCTrigger(const TSettingCamera &camera, uint32_t &trigger);

// The gate-delay (width false) or gate-width step law; the caller checked mode and coefficients.
uint32_t SetStepMode(const TSettingCamera &camera, bool width, uint32_t mode);
uint32_t SetStepCoefficients(const TSettingCamera &camera, bool width, uint32_t mode, double p1, double p2);
uint32_t GetStepMode(const TSettingCamera &camera, bool width, uint32_t &mode);
uint32_t GetStepCoefficients(const TSettingCamera &camera, bool width, uint32_t mode, double &p1, double &p2);
uint32_t SetExternalOutputStepEnabled(const TSettingCamera &camera, uint32_t index, uint32_t enable);
uint32_t GetExternalOutputStepEnabled(const TSettingCamera &camera, uint32_t index, uint32_t *enable);

}  // namespace qpcam::intensifier
