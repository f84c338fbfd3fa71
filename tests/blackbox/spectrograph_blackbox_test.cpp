// A spectrograph on a simulated USB head as a host meets it: libqpcam.so loaded by a host program,
// the simulator's ini naming the unit's description, and the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::TempFolder;

TEST(SpectrographBlackBox, ANewerUnitIsConfiguredMovedAndParked) {
  ASSERT_EQ(chdir(TempFolder().c_str()), 0);
  const std::string dir = ConfigFolder("spect", {{"DemoMode", "0"}});
  const std::string description = TempFolder() + "spect.ini";
  std::ofstream(description) << "[Spectrograph]\nMemory = Banked\nProtocol = New\nControllerVersion = 2\n";
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 5\nHeadIni = " << dir
                     << "/detector.ini\nSpectrograph = " << description << "\n";
  // Set before the host starts, because a child process takes its environment from its parent at
  // launch.
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  ChildProcess host;
  ASSERT_TRUE(host.Start("spectrograph_host_helper", {dir, QPCAM_LIB_DIR}));
  std::map<std::string, std::string> lines;
  for (std::string line = host.ReadLine(90000); !line.empty(); line = host.ReadLine(90000)) {
    // Only the first space splits a line, so "steps 0 28955" is kept under "steps" as "0 28955".
    const size_t space = line.find(' ');
    lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
  }
  // The host exits with 2 when arguments are missing and 3 when the simulator's control library
  // cannot be used.
  EXPECT_EQ(host.Wait(90000), 0);

  // asin(0.25) is about 14.4775 degrees; at 2,000 steps per degree that is 28955.02, and adding
  // 0.5 before the cast rounds it to 28955.
  const int steps = static_cast<int>(std::asin(0.25) * 57.29577951308232 * 2000.0 + 0.5);
  // A line the host never printed reads as an empty string here, so its check fails. The
  // spectrograph calls answer 0 on success, unlike Initialize and ShutDown.
  EXPECT_EQ(lines["before"], "1") << "no camera yet";
  EXPECT_EQ(lines["initialize"], std::to_string(RC_SUCCESS));
  EXPECT_EQ(lines["config"], "0");
  EXPECT_EQ(lines["grating"], "0");
  EXPECT_EQ(lines["SpectGrating"], "2");
  EXPECT_EQ(lines["wavelength"], "0");
  EXPECT_EQ(lines["steps"], "0 " + std::to_string(steps));
  // The drive's own position must match the count the library reported.
  EXPECT_EQ(lines["SpectWavePosition"], std::to_string(steps));
  EXPECT_EQ(lines["aperture"], "0");
  EXPECT_EQ(lines["SpectAperturePosition"], "12000") << "the reference at 2,000 and aperture 2 10,000 above";
  EXPECT_EQ(lines["park"], "0");
  // The host prints the flag as a number, so 'c' is compared as "99".
  EXPECT_EQ(lines["SpectParkFlag"], std::to_string('c'));
  EXPECT_EQ(lines["shutdown"], std::to_string(RC_SUCCESS));
  EXPECT_EQ(lines["after"], "1");
}

}  // namespace
