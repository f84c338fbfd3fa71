// The six sensor compensation exports through the C interface on simulated USB heads: a
// ProductID 22 head whose coefficient EEPROM holds four sets at -75 C, and the default head, which
// has none; each initialised outside demo mode by a host program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "host_fixture.h"
#include "platform/child_process.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::TempFolder;

// Format 2, version 1, four sets, -75 C, then value i = i / 4 of the 2,304 values.
std::string WriteImage() {
  const std::string path = TempFolder() + "compensation.bin";
  std::ofstream out(path, std::ios::binary);
  const unsigned char header[15] = {2, 0, 1, 0, 4, 0xB5, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  out.write(reinterpret_cast<const char *>(header), sizeof header);
  for (int i = 0; i < 2304; ++i) {
    const float v = float(i) * 0.25f;
    out.write(reinterpret_cast<const char *>(&v), sizeof v);
  }
  return path;
}

std::map<std::string, std::string> RunHost(const std::string &dir, const std::string &camera,
                                           const std::string &save) {
  const std::string ini = TempFolder() + "simulator.ini";
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nHeadIni = " << dir << "/detector.ini\n"
                     << camera;
  const std::string file = TempFolder() + "sets.txt";
  // Set 1 of one combination, and a set number no host could size its buffer for.
  std::ofstream(file) << "/ sets 1 and 255\n-75,0,0,0,0,1,1,2,3,4,5,6,7,8\n-75,0,0,0,0,255,9,9,9,9,9,9,9,9\n";
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  ChildProcess host;
  EXPECT_TRUE(host.Start("sensor_compensation_host_helper", {dir, QPCAM_LIB_DIR, file, save, TempFolder() + "none.txt"}));
  std::map<std::string, std::string> lines;
  for (std::string line = host.ReadLine(60000); !line.empty(); line = host.ReadLine(60000)) {
    const size_t space = line.find(' ');
    lines[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
  }
  EXPECT_EQ(host.Wait(60000), 0);
  return lines;
}

size_t Lines(const std::string &path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class SensorCompensationBlackBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chdir(TempFolder().c_str()), 0); }
};

TEST_F(SensorCompensationBlackBox, TheSixExportsOnAType22HeadAndElsewhere) {
  const std::string image = WriteImage();
  const std::string heads[2] = {"ProductID = 22\nCompensationImage = " + image + "\n", "ProductID = 5\nBoot = FX2Camera\n"};
  std::map<std::string, std::string> lines[2];
  const std::string saved[2] = {TempFolder() + "saved22.txt", TempFolder() + "saved5.txt"};
  for (int h = 0; h < 2; ++h) {
    const std::string dir = ConfigFolder("compensation_" + std::to_string(h), {{"DemoMode", "0"}});
    lines[h] = RunHost(dir, heads[h], saved[h]);
  }
  const std::string ok = "20002", off = "20991", none = "20075";
  // Amplifier 1, bit depth 2, gain 0, speed 3 of four sets starts at value index 2016 (504).
  struct Row {
    const char *line;
    std::string pid22, pid5;
  } rows[] = {
      {"before-get", none, none},
      {"before-set", none, none},
      {"before-write", none, none},
      {"before-read", none, none},
      {"before-file", none, none},
      {"before-save", none, none},
      {"initialize", ok, ok},
      {"get", ok, off},
      {"get-count", "32", "0"},
      {"get-first", "504", "-1"},
      // The gain index is its low eight bits: 256 is gain 0.
      {"get-pag256-count", "32", "0"},
      {"get-pag256-first", "504", "-1"},
      {"get-pag3", ok, off},
      {"get-pag3-count", "0", "0"},
      {"get-amp2-count", "0", "0"},
      {"get-bits3-count", "0", "0"},
      {"get-null", "20077", off},
      // Four sets of eight floats: sixteen floats to each of the head's two blocks.
      {"prepare", ok, ok},
      {"prepare-block234", "64", "0"},
      {"prepare-block235", "64", "0"},
      {"set", ok, off},
      {"set-untouched", "1000", "1000"},
      {"get-after-set-first", "1000", "-1"},
      {"set-null", "20077", off},
      // The table's own count and first temperature go to the head; the protection comes back.
      {"write", ok, off},
      {"write-sets", "4", "255"},
      {"write-temperature", "-75", "-1"},
      {"write-protected", "1", "0"},
      {"write-failing", "20006", off},
      {"write-failing-protected", "1", "0"},
      {"save", ok, off},
      {"file-missing", ok, off},
      {"get-after-missing-first", "1000", "-1"},
      // Set 255 is ignored: one set of eight values.
      {"file", ok, off},
      {"get-after-file-count", "8", "0"},
      {"get-after-file-first", "1", "-1"},
      {"file-null", "20066", off},
      {"read", ok, off},
      {"get-after-read-count", "32", "0"},
      {"get-after-read-first", "1000", "-1"},
      {"shutdown", ok, ok},
      {"after-get", none, none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(lines[0][r.line], r.pid22);
    EXPECT_EQ(lines[1][r.line], r.pid5);
  }
  EXPECT_EQ(Lines(saved[0]), 288u) << "72 combinations of four sets";
  EXPECT_EQ(Lines(saved[1]), 0u);
}

}  // namespace
