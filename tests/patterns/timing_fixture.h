// A camera state like the simulated head's (1024 x 256 sensor, 8 dummy pixels each side, a USB
// head with pattern timing, AD channel 1A at 1 and 3 MHz with a pipeline of 3) and a pattern set
// loaded with the shipped timing files.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/camera_state.h"
#include "patterns/pattern_set.h"
#include "patterns/pattern_text.h"

namespace qpcam::test {

inline const std::string &ConfigDir() {
  static const std::string dir = std::string(QPCAM_SOURCE_DIR) + "/config/";
  return dir;
}

inline std::unique_ptr<std::istream> OpenShipped(const std::string &name, const std::string &, bool) {
  // The state names the master file with its folder; the shipped files are looked up by name.
  const size_t cut = name.find_last_of("/\\");
  auto in = std::make_unique<std::ifstream>(ConfigDir() + (cut == std::string::npos ? name : name.substr(cut + 1)),
                                            std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

inline void SimHeadState(TCameraState &s) {
  s.DetectorWidth = 1024;
  s.DetectorHeight = 256;
  s.DetectorSizeHead[0] = 1024;
  s.DetectorSizeHead[1] = 256;
  s.TumaHead = 1;
  s.USBCamera = 1;
  s.CrystalSpeed = 25.0f;
  s.NumberHSSpeeds = 2;
  s.HSSpeedTable[0] = 1.0f;
  s.HSSpeedTable[1] = 3.0f;
  s.HSSpeedChannel[0] = s.HSSpeedChannel[1] = 0;
  s.HSSpeedIndex = 0;
  std::strcpy(s.ADChannels[0].ChannelName, "1A");
  s.ADChannels[0].PipelineDepth = 3;
  s.OutputAmplifier = 0;
  s.ReadoutTimingFlag = 0;
  s.FullImageFlag = 1;
  s.ImageHEnd = 1024;
  s.ImageVEnd = 256;
  s.MultiTrackHRangeEnd = 1024;
  s.SupportsGetKeepCleanTimeFunction = 1;
  s.SupportsStartUpTimeFunction = 1;
  s.MasterFileName = std::make_unique<char[]>(16);
  std::strcpy(s.MasterFileName.get(), "master.TXT");
  std::strcpy(s.ProductName, "SIMhead");
}

// The shipped files in a pattern set, channel 0 from simhead_1A.txt.
inline void LoadShipped(TPatternSet &set) {
  set.Clear();
  set.opener = OpenShipped;
  set.EnsureLists();
  set.LoadPatternFile(0, "simhead_1A.txt", ConfigDir());
  set.LoadMasterFile("master.TXT", ConfigDir());
}

// The timing-pattern preparation's part before SetVariables: the speed text of the state's speed.
inline void PrepareSettings(TPatternSet &set, const TCameraState &s) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%g", s.ADChannels[0].ChannelName, static_cast<double>(s.HSSpeedTable[s.HSSpeedIndex]));
  set.settings.GainText = text;
  set.settings.AmpSuffix = s.OutputAmplifier != 0 ? "-HR" : "";
  set.vars.ReadoutRate = s.HSSpeedTable[s.HSSpeedIndex];
  set.settings.VSRepeat = static_cast<int32_t>(s.VSSpeedIndexHead + s.VSSpeedIndex);
  set.settings.AcquisitionMode = s.AcquisitionMode;
}

// Every count of the level list is a number or one of the compiler's own words.
inline std::string UnresolvedCount(const TPatternSet &set) {
  for (const TLoopBlock &level : set.levels())
    for (const TBlock &block : level.blocks())
      for (const TLoopInst &inst : block.instructions()) {
        if (IsDecimalNumber(inst.count)) continue;
        const std::string lower = ToLowerAscii(inst.count);
        if (lower == "rtread" || lower == "rtdump" || lower.rfind("serieslength", 0) == 0) continue;
        return block.name() + ": " + inst.name + " " + inst.count;
      }
  return {};
}

}  // namespace qpcam::test
