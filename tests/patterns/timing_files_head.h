// The simulated USB head reading timing files of the test's own (a master file and the pattern file
// of AD channel 1A), brought up through the C interface.
#pragma once

#include <string>

#include "api/host_usb_head.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "patterns/pattern_set.h"
#include "platform/paths.h"

namespace qpcam::test {

// The simulated USB head of one AD channel, with a master file and a channel-1A pattern file of the
// test's own beside
// its configuration, which the library reads from there (its description names both). The pattern
// file's name is the head's pattern prefix, the model number and the channel token; horizontal
// patterns carry the speed text of the channel's first speed, "1A1". The state and the pattern set
// are the library's, read and never written.
class TimingFilesHead : public testing::HostUsbHead {
 public:
  // o: the head's product, model and further keys.
  TimingFilesHead(const std::string &masterName, const std::string &master, const std::string &patterns,
                  testing::HostUsbHeadOptions o = {})
      : HostUsbHead(WithFiles(masterName, master, patterns, o)), folder_(LibraryFolder(o)), master_(masterName) {}

  TCameraState &state() const { return *CameraTable().CameraStates[CurrentCamera()]; }
  TPatternSet &patterns() const { return *PatternSets(CurrentCamera()); }
  // The library's master file, to change or remove after Initialize.
  std::string masterPath() const { return folder_ + master_; }

 private:
  static std::string LibraryFolder(const testing::HostUsbHeadOptions &o) {
    return platform::TempFolder() + "host_" + std::to_string(o.productId) + "_library/";
  }
  static testing::HostUsbHeadOptions WithFiles(const std::string &masterName, const std::string &master,
                                               const std::string &patterns, testing::HostUsbHeadOptions o) {
    // The simulated models' number is "head" (a suffix after it names a variant).
    const std::string patternName = "tfhead_1A.txt";
    o.headKeys.emplace("ADChannels", "1,1A");  // the one channel, whose file is the test's
    o.headKeys["HellMaster"] = masterName;
    o.headKeys["HellAD1A"] = patternName;
    o.systemKeys["TryDir"] = "1";
    o.configFiles[masterName] = master;
    o.configFiles[patternName] = patterns;
    return o;
  }
  std::string folder_, master_;
};

}  // namespace qpcam::test
