// The camera's A/D channels and horizontal shift speeds as the host sees them (a channel, an output
// amplifier and a channel speed index, 0 being the fastest speed of the channel the amplifier can
// use) and as the state record keeps them (one ascending list of every channel's speeds, the
// acquisition-data list, of which one entry is in use), the maps between the two, and the bits per
// pixel of ProductID 22. Called by the exports of the "A/D channels, horizontal shift speeds and
// bits per pixel" section under ApiLock after their guard; the pre-amp gain, amplifier and
// sensitivity exports use the maps.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam {
struct TCameraState;
}

namespace qpcam::settings {

// The channels the state describes (never more than its channel records).
int32_t ChannelCount(const TCameraState &state);
// The entries of the acquisition-data list (never more than its room).
int32_t AcqDataSpeedCount(const TCameraState &state);
// The channel of an entry, -1 for an entry outside the list.
int32_t EntryChannel(const TCameraState &state, int32_t entry);
// The lowest entry of the channel, -1 when it has none.
int32_t FirstEntryOfChannel(const TCameraState &state, int32_t channel);
// The channel speeds the amplifier can use (the channel and amplifier in range).
int32_t AvailableSpeedCount(const TCameraState &state, int32_t channel, int32_t amplifier);
// The speed in use becomes the entry (in range): its pixel shift time in both copies.
void ApplyEntry(TCameraState &state, int32_t entry);

// The exports' work, after the checks the exports make themselves.
uint32_t SetADChannel(const TSettingCamera &camera, int32_t channel);
// depth holds 16 on entry.
uint32_t GetBitDepth(const TSettingCamera &camera, int32_t channel, int32_t &depth);
// speeds holds 0 on entry.
uint32_t GetNumberHSSpeeds(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t &speeds);
// speed is written only on success.
uint32_t GetHSSpeed(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t index, float &speed);
// out holds 0 on entry and keeps it when nothing matches.
uint32_t MapToAcqDataSpeedIndex(const TSettingCamera &camera, int32_t channel, int32_t amplifier,
                                int32_t channelSpeedIndex, int32_t &out);
uint32_t MapToChannelSpeedIndex(const TSettingCamera &camera, int32_t channel, int32_t amplifier,
                                int32_t acqDataSpeedIndex, int32_t &out);
// After the camera and acquisition checks. Every refusal is decided before anything changes.
uint32_t SetHSSpeed(const TSettingCamera &camera, int32_t type, int32_t index);
// The product, record version, acquisition, value and speed checks and the store.
uint32_t SetBitsPerPixel(const TSettingCamera &camera, int32_t value);
// The product and acquisition checks come first (from the export), then these.
uint32_t GetBitsPerPixel(const TSettingCamera &camera, int32_t readoutIndex, int32_t index, int32_t *value);
// The product and record-version checks of both bits-per-pixel exports: 0 or the code.
uint32_t BitsPerPixelSupport(const TSettingCamera &camera, bool needVersion);

// The entry of a channel speed index: by position from the channel's first entry, or, on
// ProductIDs 17 and 18, by value (0 when no entry has the speed).
int32_t AcqDataEntryOf(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t channelSpeedIndex);

}  // namespace qpcam::settings
