/*
 * Runs the USB3 host controller power check on registry keys made by the test and compares the log
 * messages it leaves. Each run writes to a log file of its own making, which is closed and then
 * read back, keeping only the check's records. The registry object is shared by the whole process,
 * so the test clears it before and after.
 */
#include "transport/check_usb3_host_power_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace qpcam {
namespace {

constexpr char kPci[] = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";

// The messages of the records the check writes, in order.
std::vector<std::string> RunCheck(int severity) {
  const std::string path = platform::TempFolder() + "usb3.log";
  // Each run uses the same path, so records of an earlier run must not be left to be counted
  // again.
  std::remove(path.c_str());
  log::Init(path);
  log::SetMaxSeverity(severity);
  TCheckUSB3HostPowerSettings().CheckUSB3PowerSettingsViaRegistry();
  log::Flush();
  // The log is flushed and shut down before the file is opened for reading, so that no record is
  // still held back.
  log::Shutdown();
  std::vector<std::string> messages;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Finds the second "] ", after which the message starts: "[a] [b] text" gives "text".
    size_t at = line.find("] ", line.find("] ") + 2);
    if (line.find("TCheckUSB3HostPowerSettings") != std::string::npos ||
        line.find("CheckUSB3PowerSettingsViaRegistry") != std::string::npos) {
      messages.push_back(line.substr(at + 2));
    }
  }
  return messages;
}

TEST(CheckUSB3HostPowerSettings, ReportsUnitsWithPowerManagementOn) {
  platform::Registry &registry = platform::Registry::Instance();
  registry.Clear();
  EXPECT_EQ(RunCheck(log::kDebug),
            (std::vector<std::string>{"Checking USB3 power savings via Windows Registry keys"}));

  const std::string device = std::string(kPci) + "VEN_1912&DEV_0015&SUBSYS_1";
  registry.SetDword(device + "\\unitA\\Device Parameters", "DisableSSLinkPM", 0);
  registry.SetDword(device + "\\unitB\\Device Parameters", "DisableSSLinkPM", 1);
  registry.SetDword(device + "\\unitC\\Device Parameters", "Other", 1);  // the value is missing
  // Not selected: the identifier later in the name, or in lower case.
  registry.SetDword(std::string(kPci) + "X_VEN_1912&DEV_0015\\u\\Device Parameters", "DisableSSLinkPM", 0);
  registry.SetDword(std::string(kPci) + "ven_1912&dev_0015\\u\\Device Parameters", "DisableSSLinkPM", 0);
  const std::string update = "Updating key " + device + "\\unit";
  const std::string tail = "\\Device Parameters value name DisableSSLinkPM to value 1";
  // Each of the three units gets an update line, but the warning follows unitA alone, whose value
  // is present and 0; a missing value, as in unitC, does not raise it.
  EXPECT_EQ(RunCheck(log::kDebug),
            (std::vector<std::string>{
                "Checking USB3 power savings via Windows Registry keys", update + "A" + tail,
                "Warning: USB3 Power Management may be enabled on USB3 Host Controller, this may cause lost frames "
                "or the camera to intermittantly reconnect.  Check device manager to ensure this is correctly "
                "configured.",
                update + "B" + tail, update + "C" + tail}));
  // unitA still holds 0 here, so the empty result shows that the warning, too, is logged below
  // info level.
  EXPECT_TRUE(RunCheck(log::kInfo).empty());
  EXPECT_EQ(registry.GetDword(device + "\\unitA\\Device Parameters", "DisableSSLinkPM"), 0u);  // never written
  registry.Clear();
}

}  // namespace
}  // namespace qpcam
