// A diagnostic run each time a USB device object is built: reports in the library's log every unit
// of one USB 3 host controller family whose "DisableSSLinkPM" registry value is not 1 (link power
// management left on, which loses frames). It only reads the registry and never fails its caller.
#pragma once

#include <string>

namespace qpcam {

class TCheckUSB3HostPowerSettings {
 public:
  void CheckUSB3PowerSettingsViaRegistry();
  void CheckControllerUnits(const std::string &deviceKeyPath);
  void CheckRegistryKey(const std::string &keyPath, const std::string &valueName);
};

}  // namespace qpcam
