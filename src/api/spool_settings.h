// How the next acquisition is spooled: the choice recorded in the camera's state, which the next
// preparation turns into a spooler chain or an in-memory store. Called by the exports of the
// "Spooling" section under ApiLock, after their guard and checks.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

// The longest spool path the state's field holds (259 characters and the terminator).
constexpr size_t kMaxSpoolPathChars = 259;

// method: 0 to 12, path: null (kept) or at most kMaxSpoolPathChars characters, both checked by the
// caller. Unprepares the acquisition. 20002.
uint32_t SetSpool(const TSettingCamera &camera, int32_t active, uint32_t method, const char *path);
// Images handed to the spooler chain so far in the running acquisition; 0 when none runs.
uint32_t SpoolProgress(const TSettingCamera &camera);

}  // namespace qpcam::settings
