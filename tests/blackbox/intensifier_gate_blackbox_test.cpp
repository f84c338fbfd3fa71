// The gate of a simulated ProductID 15 head through the public header only, against the shipped
// library: the TTL width its gate table gives, and the timing update that reaches the head's delay
// generator while an externally triggered series runs (the lines the generator ran, in order).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "qpcam/qpcam.h"

namespace {

using blackbox::ConfigFolder;
using blackbox::TempFolder;

class Product15Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(TempFolder().c_str()), 0);
    // The head's description: version 1 gate tables (TTL 10 to 40 ns for optical 5 to 35 ns) and a
    // delay generator driven by command text.
    const std::string dir = ConfigFolder("pid15_gate", {{"DemoMode", "0"}},
                                         {{"EPROMVersion", "30"},
                                          {"NumberGatePoints", "4"},
                                          {"GateOffset1", "3"},
                                          {"GateParams1", "10,5,0,5,0"},
                                          {"GateParams2", "20,15,0,15,0"},
                                          {"GateParams3", "30,25,0,25,0"},
                                          {"GateParams4", "40,35,0,35,0"}});
    std::ofstream(dir + "/detector.ini", std::ios::app) << "[USBDravo]\nDDGType = 1\n";
    const std::string ini = TempFolder() + "simulator.ini";
    std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 15\nHeadIni = " << dir
                       << "/detector.ini\nFpgaVersion = 21\nFpgaRevision = 3\n";
    setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
    // Kept loaded: the simulator holds heap state that a dlclose would report as lost.
    sim_ = dlopen(QPCAM_LIB_DIR "/libqpcam-sim.so", RTLD_NOW);
    ASSERT_NE(sim_, nullptr) << dlerror();
    auto reload = reinterpret_cast<int (*)()>(dlsym(sim_, "qpcam_sim_reload"));
    set_ = reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(sim_, "qpcam_sim_set"));
    get_ = reinterpret_cast<int64_t (*)(int, const char *)>(dlsym(sim_, "qpcam_sim_get"));
    line_ = reinterpret_cast<int32_t (*)(int, uint32_t, char *, uint32_t, uint32_t *)>(dlsym(sim_, "qpcam_sim_ddg_line"));
    ASSERT_TRUE(reload && set_ && get_ && line_);
    reload();
    int32_t cameras = 0, handle = -1;
    ASSERT_EQ(GetAvailableCameras(&cameras), RC_SUCCESS);
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(const_cast<char *>(dir.c_str())), RC_SUCCESS);
  }
  void TearDown() override { ShutDown(); }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    char text[300];
    uint32_t commands = 0;
    for (uint32_t i = 0; line_(0, i, text, sizeof text, &commands) >= 0; ++i) lines.emplace_back(text);
    return lines;
  }

  void *sim_ = nullptr;
  int (*set_)(int, const char *, int64_t) = nullptr;
  int64_t (*get_)(int, const char *) = nullptr;
  int32_t (*line_)(int, uint32_t, char *, uint32_t, uint32_t *) = nullptr;
};

TEST_F(Product15Gate, TheGateTableGivesTheTTLWidth) {
  const struct {
    uint64_t optical, ttl;
  } cases[] = {{20000, 25000}, {1500, 1500}, {50000, 53000}};
  for (const auto &c : cases) {
    uint64_t ttl = 0;
    EXPECT_EQ(GetDDGTTLGateWidth(c.optical, &ttl), RC_SUCCESS);
    EXPECT_EQ(ttl, c.ttl) << c.optical;
  }
  EXPECT_EQ(GetDDGTTLGateWidth(1000, nullptr), RC_P2_INVALID);
}

TEST_F(Product15Gate, TheTimingUpdateReachesTheHeadMidSeries) {
  ASSERT_EQ(SetTriggerMode(1), RC_SUCCESS);
  ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(SetNumberKinetics(4), RC_SUCCESS);
  EXPECT_EQ(UpdateDDGTimings(), RC_SUCCESS) << "the series it serves, before it starts too";
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  const size_t started = Lines().size();
  ASSERT_EQ(SetDDGGateTime(2000000, 5000), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputEnabled(1, 1), RC_SUCCESS);
  ASSERT_EQ(SetDDGExternalOutputTime(1, 7000, 3000), RC_SUCCESS);
  const int64_t resets = get_(0, "DdgResets");
  EXPECT_EQ(UpdateDDGTimings(), RC_SUCCESS);
  const std::vector<std::string> lines = Lines();
  ASSERT_GT(lines.size(), started);
  std::string sent;
  for (size_t i = started; i < lines.size(); ++i) sent += lines[i];
  EXPECT_NE(sent.find("7n"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 4), "IN \r") << "the update ends with the command that applies it: " << sent;
  EXPECT_EQ(get_(0, "DdgResets"), resets + 1);
  int32_t status = 0;
  ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t{RC_ACQUIRING});

  // A line the generator refuses: the update fails, the series runs on.
  ASSERT_EQ(set_(0, "DdgFailLine", int64_t(lines.size()) + 1), 0);
  EXPECT_EQ(UpdateDDGTimings(), RC_DDG_DOWNLOAD_ERROR);
  ASSERT_EQ(set_(0, "DdgFailLine", 0), 0);
  ASSERT_EQ(GetStatus(&status), RC_SUCCESS);
  EXPECT_EQ(status, int32_t{RC_ACQUIRING});
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  EXPECT_EQ(SetNumberKinetics(1), RC_SUCCESS);
  EXPECT_EQ(UpdateDDGTimings(), RC_NOT_AVAILABLE);
}

}  // namespace
