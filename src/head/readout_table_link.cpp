#include "head/readout_table_link.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/camera_state.h"
#include "core/config_file.h"
#include "head/hs_speed_tables.h"
#include "head/update_acq_data.h"
#include "platform/paths.h"

namespace qpcam {

std::function<bool(const char *patternFile, THeadReadoutTable &table)> MakeReadoutTableLink(const TCameraState *state) {
  return [state](const char *patternFile, THeadReadoutTable &table) {
    if (!patternFile) return false;
    // Decoding a file also records its speeds and inversion delays in the state it is given; a
    // scratch record with the camera's folder and limits keeps the camera's own tables untouched.
    auto scratch = std::make_unique<TCameraState>();
    if (state) {
      std::memcpy(scratch->DetectorIniPath, state->DetectorIniPath, sizeof scratch->DetectorIniPath);
      std::memcpy(scratch->HSSpeedLimits, state->HSSpeedLimits, sizeof scratch->HSSpeedLimits);
    }
    // The record names its pattern files without a folder; they lie beside the detector ini, where
    // the head description looks for them too.
    std::string name = patternFile;
    const platform::PathParts parts = platform::SplitPath(patternFile);
    if (parts.drive.empty() && parts.dir.empty()) {
      char directory[260];
      PatternDirectory(scratch->DetectorIniPath[0] != '\0' ? scratch->DetectorIniPath : DetectorIniPath, directory);
      name = std::string(directory) + name;
    }
    int32_t count = 0, bits = 0;
    float speeds[kMaxChannelSpeeds] = {};
    DecodePatternSpeeds(*scratch, name.c_str(), count, speeds, bits);
    table.Bits = static_cast<uint32_t>(bits);
    table.Speeds.assign(speeds, speeds + (count < 0 ? 0 : count > kMaxChannelSpeeds ? kMaxChannelSpeeds : count));
    return true;
  };
}

}  // namespace qpcam
