/*
 * Walks down the registry from the PCI devices to the units of a matching controller and on to
 * each unit's Device Parameters key, and logs a warning where the value there exists and is not 1.
 */
#include "transport/check_usb3_host_power_settings.h"

#include "core/log.h"
#include "platform/registry.h"

namespace qpcam {

namespace {

constexpr char kPciKey[] = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";
constexpr char kController[] = "VEN_1912&DEV_0015";
constexpr char kValueName[] = "DisableSSLinkPM";

}  // namespace

void TCheckUSB3HostPowerSettings::CheckUSB3PowerSettingsViaRegistry() {
  QPCAM_LOG(log::kDebug, "Checking USB3 power savings via Windows Registry keys");
  std::string root(kPciKey);
  // The subkeys are asked for without the trailing backslash, while root keeps it so that a name
  // can be appended directly.
  for (const std::string &name : platform::Registry::Instance().SubKeyNames(root.substr(0, root.size() - 1))) {
    // Compares only the start of the name, so a key such as VEN_1912&DEV_0015&SUBSYS_0 matches as
    // well.
    if (name.compare(0, sizeof kController - 1, kController) == 0) CheckControllerUnits(root + name);
  }
}

void TCheckUSB3HostPowerSettings::CheckControllerUnits(const std::string &deviceKeyPath) {
  for (const std::string &unit : platform::Registry::Instance().SubKeyNames(deviceKeyPath)) {
    CheckRegistryKey(deviceKeyPath + "\\" + unit + "\\Device Parameters", kValueName);
  }
}

void TCheckUSB3HostPowerSettings::CheckRegistryKey(const std::string &keyPath, const std::string &valueName) {
  // With debug logging off the result could not be reported, so the value is not even read.
  if (!log::Enabled(log::kDebug)) return;
  // Says what a correct setting would be; the check itself never writes the registry.
  log::Writef(log::kDebug, "TCheckUSB3HostPowerSettings::CheckRegistryKey", __LINE__,
              "Updating key %s value name %s to value %lu", keyPath.c_str(), valueName.c_str(), 1ul);
  std::optional<uint32_t> value = platform::Registry::Instance().GetDword(keyPath, valueName);
  if (!value) return;  // the value does not exist: result code 2, nothing more
  if (*value != 1) {
    log::Writef(log::kDebug, "TCheckUSB3HostPowerSettings::CheckRegistryKey", __LINE__,
                "Warning: USB3 Power Management may be enabled on USB3 Host Controller, this may cause lost "
                "frames or the camera to intermittantly reconnect.  Check device manager to ensure this is "
                "correctly configured.");
  }
}

}  // namespace qpcam
