// The output amplifier, the high-capacity switch and the pre-amp gains a read-out speed offers. Which
// gains exist depends on the product: ProductIDs 17, 18, 22 and 26 offer a list of three ("Gain 1"
// to "Gain 3"), 13, 21 and 14 on A/D channel 0 the gains of the head's gain pairs, the rest the
// head record's gain factors. Called by the exports of the "Pre-amp gain, high capacity and output
// amplifier" section under ApiLock after their guard; SetHSSpeed changes the amplifier through
// SelectOutputAmplifier.
#pragma once

#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::settings {

enum class PreAmpFamily { kList, kPairs, kFactors };
PreAmpFamily PreAmpFamilyOf(const TSettingCamera &camera, int32_t channel);
// The gains of the family of the channel.
int32_t PreAmpGainCount(const TSettingCamera &camera, int32_t channel);
// The count for the channel of the speed in use.
int32_t NumberPreAmpGains(const TSettingCamera &camera);

// state: 0 or 1, checked by the caller.
void SetHighCapacity(const TSettingCamera &camera, uint32_t state);
// type: one of the camera's amplifiers, checked by the caller. May move the speed in use to the
// fastest the amplifier can use on the same channel; a channel that offers the amplifier no speed
// keeps the speed (the preparation then refuses the amplifier).
void SelectOutputAmplifier(const TSettingCamera &camera, int32_t type);

// The range checks after the acquiring check, then the test. status holds 0 on entry.
uint32_t IsPreAmpGainAvailable(const TSettingCamera &camera, int32_t channel, int32_t amplifier, int32_t index,
                               int32_t pa, int32_t &status);
// Whether the gain may be used with the speed and amplifier in use.
bool PreAmpGainUsable(const TSettingCamera &camera, int32_t index);
// 20066 for a gain the speed in use cannot take.
uint32_t GetPreAmpGain(const TSettingCamera &camera, int32_t index, float &gain);
// The index, text, length and type checks, then the text (at most bufferLen - 1 characters and a
// terminator).
uint32_t GetPreAmpGainText(const TSettingCamera &camera, int32_t index, char *text, int32_t bufferLen);
// The gain in use, by family; with a name buffer also its text and that text's code.
uint32_t GetCurrentPreAmpGain(const TSettingCamera &camera, int32_t &index, char *name, int32_t len);
uint32_t SetPreAmpGain(const TSettingCamera &camera, int32_t index);

}  // namespace qpcam::settings
