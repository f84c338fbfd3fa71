// The read-out details the acquisition application asks of the service interface: the geometry
// the head gave (dummy pixels, register size, storage rows, speed limits, the isolated crop), the
// channels' names and timing files with their versions, the speed searches over every channel and
// amplifier, the shortest exposure and a few product answers, and the two overrides a service
// program leaves for the next Initialize. Called by the exports of the "Service exports: read-out
// geometry, speeds and timing" section under ApiLock after their guard and argument checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/setting_camera.h"

namespace qpcam::service {

// The room the header gives a host's buffers: a channel name, a file name, and the speed tables.
constexpr size_t kChannelNameRoom = 16;
constexpr size_t kFileNameRoom = 260;
constexpr uint32_t kAllAmplifierSpeedRoom = 8;
constexpr uint32_t kChannelSpeedRoom = 16;
constexpr int32_t kChannels = 4;

// The overrides of a camera index that is not initialised.
void StoreHorizontalPixelsOverride(uint32_t cameraIndex, uint32_t on, uint32_t pixels);
void StoreRegisterSizeOverride(uint32_t cameraIndex, uint32_t on, uint32_t size);

void SetDummyPixels(const TSettingCamera &camera, const uint32_t (&pixels)[4]);
void SetRegisterSize(const TSettingCamera &camera, uint32_t size);
// The limits as the bits of their single-precision values.
void HSSpeedLimits(const TSettingCamera &camera, uint32_t (&limits)[3]);

// A text into a host buffer of room bytes: false (nothing copied) when it does not fit with its
// terminator.
bool CopyText(const char *text, char *out, size_t room);
const char *ChannelName(const TSettingCamera &camera, int32_t channel);
const char *PatternFileName(const TSettingCamera &camera, int32_t channel);
const char *MasterFileName(const TSettingCamera &camera);
// The versions of a timing file (1 each when it has none), then whether it opens: 20002 or 20992.
uint32_t TimingFileVersions(const TSettingCamera &camera, const char *name, uint32_t &fileVersion,
                            uint32_t &structureVersion);
// The speeds (MHz) and bit depth the name's speed code gives; at most kChannelSpeedRoom speeds.
void ChannelSpeeds(const TSettingCamera &camera, const char *patternFileName, uint32_t &count, float *speeds,
                   uint32_t &bitDepth);

// The first of the fastest speeds over every channel, amplifier and speed index; the outputs stay
// as they were when no speed is above 0.
void FastestHSSpeed(uint32_t &channel, uint32_t &amplifier, uint32_t &index, float &speed);
// Up to kAllAmplifierSpeedRoom speeds of the amplifier over the channels (each channel's slowest
// last), then sorted rising with equal speeds in their order; both arrays cleared first.
void AllAmplifierHSSpeeds(uint32_t amplifier, float *speeds, int32_t *bitDepths, int32_t &count);
// The shortest exposure the camera runs, the exposure time left as it was.
void MinimumExposureTime(const TSettingCamera &camera, float &time);
// The bottom row of the isolated crop's virtual chip in a fast frame-transfer series, else 0.
uint32_t VirtualChipFVBBottom(const TSettingCamera &camera);

bool Is16BitCDS(const TSettingCamera &camera);
bool IsTimingSupported(const TSettingCamera &camera);
bool IsClockConfigurationSupported(const TSettingCamera &camera);

}  // namespace qpcam::service
