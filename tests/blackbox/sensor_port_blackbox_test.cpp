// The Camera Link, sensor port, sensor compensation and IRIG exports on simulated USB heads, as a
// host meets them: a ProductID 17 head, a ProductID 22 head with sensor ports, a head with an IRIG
// decoder and the default head, each initialised outside demo mode by a host program.
#include <gtest/gtest.h>
#include <unistd.h>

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

std::map<std::string, std::string> RunHost(const std::string &dir, const std::string &camera) {
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nHeadIni = " << dir << "/detector.ini\n"
                     << camera;
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  ChildProcess host;
  EXPECT_TRUE(host.Start("sensor_port_host_helper", {dir, QPCAM_LIB_DIR}));
  std::map<std::string, std::string> lines;
  for (std::string line = host.ReadLine(60000); !line.empty(); line = host.ReadLine(60000)) {
    const size_t space = line.find(' ');
    lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
  }
  EXPECT_EQ(host.Wait(60000), 0);
  return lines;
}

class SensorPortBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

// Each line of the host program on the four heads: the default head (ProductID 5), the ProductID
// 22 head, a ProductID 21 head with an IRIG decoder, and a ProductID 17 head without one, whose
// Initialize configures its Camera Link interface (register 192 takes the high byte of its line).
TEST_F(SensorPortBlackBox, EachExportChecksItsCameraFeatureAndArgument) {
  const std::string heads[4] = {"ProductID = 5\nBoot = FX2Camera\n", "ProductID = 22\nIRIG = 1\n",
                                "ProductID = 21\nIRIG = 1\n", "ProductID = 17\n"};
  std::map<std::string, std::string> lines[4];
  std::string logs[4];
  for (int h = 0; h < 4; ++h) {
    const std::string dir = ConfigFolder("ports_" + std::to_string(h), {{"DemoMode", "0"}});
    lines[h] = RunHost(dir, heads[h]);
    logs[h] = blackbox::ReadFile(TempFolder() + QPCAM_LOG_FILE_NAME);
  }
  const std::string ok = "20002", off = "20991", bad = "20066", busy = "20072", none = "20075";
  struct Row {
    const char *line;
    std::string pid5, pid22, irig21, pid17;
  };
  const Row rows[] = {
      {"before", none, none, none, none},
      {"initialize", ok, ok, ok, ok},
      // The Camera Link mode: ProductID 17 heads only (whose first channel is not "1L").
      {"link-1", off, off, off, ok},
      {"link-2", off, off, off, bad},
      // Port mode 1 refuses a single port; port mode 2 is refused and leaves mode 1 in force.
      {"portmode-1", off, ok, off, off},
      {"select-2-in-mode-1", off, off, off, off},
      {"portmode-2", off, bad, off, off},
      {"select-2-after-portmode-2", off, off, off, off},
      {"portmode-minus-1", off, bad, off, off},
      {"portmode-0", off, ok, off, off},
      {"select-2-in-mode-0", off, ok, off, off},
      {"select-4", off, bad, off, off},
      {"select-3", off, ok, off, off},
      // Port 3 of a head with two ports per half reaches the FPGA at the next configuration
      // (ProductID 17's register 192 holds the high byte of its Camera Link line).
      {"prepare", ok, ok, ok, ok},
      {"prepare-reg192", "0", "0", "0", "3"},
      {"prepare-reg193", "0", "2", "0", "0"},
      {"prepare-reg194", "0", "2", "0", "0"},
      {"prepare-reg195", "0", "2", "0", "0"},
      {"compensation-1", off, ok, off, off},
      {"compensation-1-reg236", "0", "255", "0", "0"},
      {"compensation-1-reg237", "0", "255", "0", "0"},
      {"compensation-0", off, ok, off, off},
      {"compensation-0-reg236", "0", "0", "0", "0"},
      {"compensation-0-reg237", "0", "0", "0", "0"},
      {"compensation-2", off, bad, off, off},
      // IRIG: the heads whose frame trailer carries the time code; the head takes the byte (one
      // without a decoder refuses the request).
      {"irig-255", off, bad, bad, bad},
      {"irig-1", off, ok, ok, "20003"},
      {"irig-1-head", "-1", "1", "1", "-1"},
      {"irig-0", off, ok, ok, "20003"},
      {"irig-0-head", "-1", "0", "0", "-1"},
      {"dual-idle", off, off, off, off},
      {"start", ok, ok, ok, ok},
      {"dual-acquiring", busy, busy, busy, busy},
      {"link-acquiring", busy, busy, busy, busy},
      {"portmode-acquiring", busy, busy, busy, busy},
      {"select-acquiring", busy, busy, busy, busy},
      {"compensation-acquiring", busy, busy, busy, busy},
      {"irig-acquiring", busy, busy, busy, busy},
      {"abort", ok, ok, ok, ok},
      {"shutdown", ok, ok, ok, ok},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    const std::string expected[4] = {r.pid5, r.pid22, r.irig21, r.pid17};
    for (int h = 0; h < 4; ++h) EXPECT_EQ(lines[h][r.line], expected[h]) << heads[h];
  }
  EXPECT_EQ(logs[3].find("is not part of this build"), std::string::npos) << "ProductID 17 skips no step";
}

}  // namespace
