// The shutter settings of the camera state record and their hand-over to the controller; the
// auxiliary ports and the FPDP switch (controller commands 11 and 12, which a USB camera answers
// without sending).
#pragma once

#include <cstdint>

namespace qpcam {

struct TSettingCamera;

namespace settings {

constexpr int32_t kShutterMinTimeProduct17or18Ms = 27;

// The stored code of an exported shutter mode 0 to 5.
uint8_t ShutterModeCode(int32_t mode);

// What SetShutter and SetShutterEx hand to SetShutters: the internal and external settings by
// whether the head drives the external shutter itself and has an internal shutter.
struct TShutterArguments {
  int32_t type, mode, extType, extMode;
};
TShutterArguments ShutterArguments(bool separateExternal, bool internalShutter, int32_t type, int32_t internalMode,
                                   int32_t externalMode, bool extended);
// Modes 1 and 2 (permanently open or closed) need no opening or closing time.
inline bool ShutterModeNeedsTimes(int32_t mode) { return mode != 1 && mode != 2; }

void ShutterMinTimes(const TSettingCamera &camera, int32_t &closing, int32_t &opening);
// After the export's checks. Unchanged settings send nothing; otherwise stores and hands them to
// the controller (its code), and marks the settings changed.
uint32_t SetShutters(const TSettingCamera &camera, int32_t type, int32_t mode, int32_t closingMs, int32_t openingMs,
                     int32_t extType, int32_t extMode);

uint32_t OutAuxPort(const TSettingCamera &camera, uint32_t port, bool on);
// On success the reply's value (0 on a USB camera, which sends nothing).
uint32_t InAuxPort(const TSettingCamera &camera, uint32_t port, int32_t &state);
uint32_t SetFPDP(const TSettingCamera &camera, bool on);

}  // namespace settings
}  // namespace qpcam
