/*
 * Answers a service program's questions about the read-out and stores the few values it may set.
 * The simple functions read or write fields of the camera's state or of the camera table. The
 * speed searches go through the exported query functions instead, where a refused query counts as
 * 0. The shortest exposure is found by running the timing code and putting the stored exposure
 * time back afterwards.
 */
#include "api/readout_service_work.h"

#include <cmath>
#include <cstring>
#include <string>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/timing_query.h"
#include "head/hs_speed_tables.h"
#include "head/update_acq_data.h"
#include "patterns/config_text.h"
#include "patterns/pattern_file.h"
#include "patterns/pattern_set.h"
#include "qpcam/qpcam.h"

namespace qpcam::service {

namespace {

// The exported read-out functions' answers, 0 where they refuse.
int32_t Count(uint32_t (*query)(int32_t *)) {
  int32_t n = 0;
  return query(&n) == RC_SUCCESS ? n : 0;
}
int32_t SpeedCount(int32_t channel, int32_t amplifier) {
  int32_t n = 0;
  return GetNumberHSSpeeds(channel, amplifier, &n) == RC_SUCCESS ? n : 0;
}
float Speed(int32_t channel, int32_t amplifier, int32_t index) {
  float s = 0.0f;
  return GetHSSpeed(channel, amplifier, index, &s) == RC_SUCCESS ? s : 0.0f;
}

bool ChannelInRange(int32_t channel) { return channel >= 0 && channel < kChannels; }

std::string ConfigDirectory(const TCameraState &state) {
  char directory[260];
  PatternDirectory(state.DetectorIniPath, directory);
  return directory;
}

}  // namespace

void StoreHorizontalPixelsOverride(uint32_t index, uint32_t on, uint32_t pixels) {
  if (index >= MaxCameras) return;
  CameraTable().PreInitOverrides[index].HorizontalPixels = on;
  CameraTable().PreInitOverrides[index].HorizontalPixelsPartner = pixels;
}

void StoreRegisterSizeOverride(uint32_t index, uint32_t on, uint32_t size) {
  if (index >= MaxCameras) return;
  CameraTable().PreInitOverrides[index].RegisterSize = on;
  CameraTable().PreInitOverrides[index].RegisterSizePartner = size;
}

void SetDummyPixels(const TSettingCamera &camera, const uint32_t (&pixels)[4]) {
  // pixels is a reference to an array, so sizeof gives all 16 bytes and not the size of a pointer.
  std::memcpy(camera.state().DummyPixels, pixels, sizeof pixels);
  camera.Changed(true);
}

void SetRegisterSize(const TSettingCamera &camera, uint32_t size) {
  camera.state().RegisterSize = size;
  camera.Changed(true);
}

void HSSpeedLimits(const TSettingCamera &camera, uint32_t (&limits)[3]) {
  // The copy moves bits, not converted values, so both sizes must match; a change to the state
  // field stops the build here.
  static_assert(sizeof(camera.state().HSSpeedLimits) == sizeof limits);
  std::memcpy(limits, camera.state().HSSpeedLimits, sizeof limits);
}

bool CopyText(const char *text, char *out, size_t room) {
  const size_t length = text ? std::strlen(text) : 0;
  // Equality is refused because the terminator needs a byte: 15 characters fit a room of 16, 16 do
  // not. A null text is copied as an empty one.
  if (length >= room) return false;
  std::memcpy(out, text ? text : "", length + 1);
  return true;
}

const char *ChannelName(const TSettingCamera &camera, int32_t channel) {
  return ChannelInRange(channel) ? camera.state().ADChannels[channel].ChannelName : "";
}

const char *PatternFileName(const TSettingCamera &camera, int32_t channel) {
  if (!ChannelInRange(channel)) return "";
  const auto &name = camera.state().ADChannels[channel].PatternFileName;
  return name ? name.get() : "";
}

const char *MasterFileName(const TSettingCamera &camera) {
  const auto &name = camera.state().MasterFileName;
  return name ? name.get() : "";
}

uint32_t TimingFileVersions(const TSettingCamera &camera, const char *name, uint32_t &fileVersion,
                            uint32_t &structureVersion) {
  const std::string directory = ConfigDirectory(camera.state());
  // The versions are read first, whatever status the opening test below then gives.
  ReadPatternFileVersions(name, directory, fileVersion, structureVersion);
  return OpenConfigText(name, directory, true) ? RC_SUCCESS : RC_NOT_AVAILABLE;
}

void ChannelSpeeds(const TSettingCamera &camera, const char *patternFileName, uint32_t &count, float *speeds,
                   uint32_t &bitDepth) {
  float decoded[kMaxChannelSpeeds] = {};
  int32_t n = 0, bits = 0;
  DecodePatternSpeeds(camera.state(), patternFileName, n, decoded, bits);
  static_assert(kMaxChannelSpeeds <= kChannelSpeedRoom);
  // The decoded count is brought into the range 0 to kMaxChannelSpeeds before it becomes a copy
  // length, as a negative count would turn into an enormous unsigned one. Entries of speeds past
  // count are left untouched.
  count = static_cast<uint32_t>(n < 0 ? 0 : n > kMaxChannelSpeeds ? kMaxChannelSpeeds : n);
  std::memcpy(speeds, decoded, count * sizeof(float));
  bitDepth = static_cast<uint32_t>(bits);
}

void FastestHSSpeed(uint32_t &channel, uint32_t &amplifier, uint32_t &index, float &speed) {
  float best = 0.0f;
  const int32_t channels = Count(GetNumberADChannels), amplifiers = Count(GetNumberAmp);
  for (int32_t ch = 0; ch < channels; ++ch)
    for (int32_t amp = 0; amp < amplifiers; ++amp)
      for (int32_t idx = 0, n = SpeedCount(ch, amp); idx < n; ++idx) {
        const float s = Speed(ch, amp, idx);
        // Since best starts at 0, a speed whose query was refused can never win.
        if (s > best) {
          best = s;
          channel = static_cast<uint32_t>(ch);
          amplifier = static_cast<uint32_t>(amp);
          index = static_cast<uint32_t>(idx);
          speed = s;
        }
      }
}

void AllAmplifierHSSpeeds(uint32_t amplifier, float *speeds, int32_t *bitDepths, int32_t &count) {
  count = 0;
  std::memset(speeds, 0, kAllAmplifierSpeedRoom * sizeof(float));
  std::memset(bitDepths, 0, kAllAmplifierSpeedRoom * sizeof(int32_t));
  const int32_t amp = static_cast<int32_t>(amplifier);
  const int32_t channels = Count(GetNumberADChannels);
  for (int32_t ch = 0; ch < channels; ++ch) {
    int32_t depth = 0;
    GetBitDepth(ch, &depth);
    // The room is filled in channel order before any sorting: with three channels of 4 speeds
    // each, the first two take all 8 entries and the third is left out.
    for (int32_t idx = SpeedCount(ch, amp) - 1; idx >= 0 && count < static_cast<int32_t>(kAllAmplifierSpeedRoom); --idx) {
      speeds[count] = Speed(ch, amp, idx);
      bitDepths[count] = depth;
      ++count;
    }
  }
  // An exchange sort that passes only strictly greater speeds, so equal speeds keep their order.
  for (int32_t i = 0; i + 1 < count; ++i)
    for (int32_t j = i + 1; j < count; ++j)
      if (speeds[i] > speeds[j]) {
        std::swap(speeds[i], speeds[j]);
        // The depths move with their speeds, so entry i of both arrays describes the same setting.
        std::swap(bitDepths[i], bitDepths[j]);
      }
}

void MinimumExposureTime(const TSettingCamera &camera, float &time) {
  TCameraState &state = camera.state();
  const float saved = state.ExposureTime;
  if (camera.Tuma()) {
    RunTimingQuery(
        camera.Index,
        [&](TCameraState &s, TPatternSet &set) {
          const uint32_t type = camera.TypeCode();
          // Types 14 and 17 get a zero exposure before the pattern is prepared; for other types it
          // is prepared with the stored exposure.
          if (type == 14 || type == 17) s.ExposureTime = 0.0f;
          PrepareTimingPattern(camera.Index);
          time = set.GetKeepCleanTime(0.0f);
          return RC_SUCCESS;
        },
        false);
    // The query may have zeroed the exposure, so it is put back before leaving; Changed then marks
    // the settings changed, because a pattern was prepared meanwhile.
    state.ExposureTime = saved;
    camera.Changed(true);
    return;
  }
  ::SetExposureTime(0.0f);
  // The exposure of 0 set above is only a request; the result comes from the exposure the timing
  // query reports back.
  float exposure = 0.0f, accumulate = 0.0f, kinetic = 0.0f;
  GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  // Rounded to three decimals in double precision: 0.0126 becomes 12.6 + 0.5 = 13.1, then 13, then
  // 0.013.
  time = static_cast<float>(std::trunc(static_cast<double>(exposure) * 1000.0 + 0.5) * 0.001);
  ::SetExposureTime(saved);
}

uint32_t VirtualChipFVBBottom(const TSettingCamera &camera) {
  const TCameraState &state = camera.state();
  if (!camera.controller().combinedFinish || state.AcquisitionMode != 6 || !state.CropModeActive) return 0;
  // A null pattern set gives 0, like the conditions refused above.
  const TPatternSet *set = PatternSets(camera.Index);
  // The compiled program holds the crop's row only when it was built for the frame-transfer crop.
  return set && set->vars.CropFT ? static_cast<uint32_t>(set->vars.CropBottom) : 0u;
}

// These three answers come from the controller's product tests alone and read no stored setting.
bool Is16BitCDS(const TSettingCamera &camera) { return camera.controller().IsProductIDIn17_18_21_22_26(); }
bool IsTimingSupported(const TSettingCamera &camera) { return camera.controller().IsProductID17or18or26(); }
bool IsClockConfigurationSupported(const TSettingCamera &camera) { return camera.controller().IsProductID22(); }

}  // namespace qpcam::service
