// The DDG Lite's settings of the current camera as a host changes them: the leading checks (camera
// initialised, not failed, settings changeable) and the work under ApiLock, shared by the DDG Lite
// exports and the DDG Lite delay-generator interface.
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace ddglite {

// 20075, 20013 or 20072 by the exports' order, else 20002.
uint32_t CheckCamera(const TSettingCamera &camera);

// The channel a selector names (0x40000000 + n, n = 0 A, 1 B, 2 C); false for any other value.
bool ChannelOfSelector(uint32_t selector, uint32_t &channel);

// The work on channel n (0 A, 1 B, 2 C); callers hold ApiLock and have checked the camera. Times
// in seconds, 0 to 100 (the callers check the range). Every store of a time or a pulse count
// marks the settings changed: the next preparation's camera configuration writes them.
uint32_t SetGlobalControlByte(const TSettingCamera &camera, uint8_t byte);
uint32_t SetControlByte(const TSettingCamera &camera, uint32_t channel, uint8_t byte);
uint8_t ControlByte(const TSettingCamera &camera, uint32_t channel);
void StoreInitialDelay(const TSettingCamera &camera, uint32_t channel, float seconds);
void StorePulseWidth(const TSettingCamera &camera, uint32_t channel, float seconds);
void StoreInterPulseDelay(const TSettingCamera &camera, uint32_t channel, float seconds);
uint8_t GlobalControlByte(const TSettingCamera &camera);
float InitialDelay(const TSettingCamera &camera, uint32_t channel);
float PulseWidth(const TSettingCamera &camera, uint32_t channel);
float InterPulseDelay(const TSettingCamera &camera, uint32_t channel);
uint32_t PulsesPerExposure(const TSettingCamera &camera, uint32_t channel);
void SetPulsesPerExposure(const TSettingCamera &camera, uint32_t channel, uint32_t pulses);

// True when seconds lie in 0..100 (NaN and infinities do not).
bool InTimeRange(float seconds);

}  // namespace ddglite
}  // namespace qpcam
