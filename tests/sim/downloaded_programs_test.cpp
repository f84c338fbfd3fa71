// The timing programs the shipped library downloads, executed by the simulated head's sequencer:
// the library (libqpcam.so, loaded as a host loads it) initialises the simulated USB head of
// config/simulator.ini and prepares each set-up; the sequencer memories the head received are read
// back and run, and every pixel of the frames they make is compared with an independent reference
// of the test image, and their times with GetAcquisitionTimings.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qpcam/qpcam.h"
#include "sim_control.h"
#include "sim_sequencer.h"

namespace qpsim {
namespace {

struct Exports {
#define QPCAM_EXPORTS(X)                                                                                     \
  X(Initialize) X(ShutDown) X(SetReadMode) X(SetImage) X(SetAcquisitionMode) X(SetNumberKinetics)          \
  X(SetNumberAccumulations) X(SetExposureTime) X(SetTriggerMode) X(GetAcquisitionTimings)                  \
  X(PrepareAcquisition) X(SetSingleTrack) X(SetMultiTrack) X(SetRandomTracks) X(SetKineticCycleTime)       \
  X(SetAccumulationCycleTime) X(SetFVBHBin)
#define QPCAM_SLOT(name) decltype(&::name) name = nullptr;
  QPCAM_EXPORTS(QPCAM_SLOT)
#undef QPCAM_SLOT
  void *handle = nullptr;
  bool Bind() {
    handle = dlopen(QPCAM_LIB_DIR "/libqpcam.so", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
#define QPCAM_BIND(name)                                                   \
  name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (name == nullptr) return false;
    QPCAM_EXPORTS(QPCAM_BIND)
#undef QPCAM_BIND
    return true;
  }
};

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A value list of the shipped head's description (config/detector.ini, section [SIMhead]).
std::vector<double> HeadValues(const std::string &key) {
  std::istringstream ini(Read(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini"));
  std::string line, section;
  while (std::getline(ini, line)) {
    if (!line.empty() && line[0] == '[') section = line;
    if (section != "[SIMhead]" || line.rfind(key + "=", 0) != 0) continue;
    std::vector<double> values;
    std::stringstream fields(line.substr(key.size() + 1));
    std::string field;
    while (std::getline(fields, field, ',')) values.push_back(std::atof(field.c_str()));
    return values;
  }
  return {};
}

SimSensorModel ShippedHead() {
  SimSensorModel s;
  const std::vector<double> format = HeadValues("Format"), dummy = HeadValues("DummyPixels");
  s.columns = static_cast<uint32_t>(format.at(0));
  s.rows = static_cast<uint32_t>(format.at(1));
  for (int i = 0; i < 4; ++i) s.dummyPixels[i] = static_cast<uint32_t>(dummy.at(static_cast<size_t>(i)));
  s.noOverScanLeft = static_cast<uint32_t>(HeadValues("NoOverScanLeft").at(0));
  s.storageRows = static_cast<uint32_t>(HeadValues("FTStorageRows").at(0));
  s.emRegister = static_cast<uint32_t>(HeadValues("EMCCDRegisterSize").at(0));
  s.clockPeriodNs = HeadValues("CrystalSpeed").at(0);  // the head record keeps the period in ns
  s.usbForm = true;
  return s;
}

// A read-out area of the reference: columns x1 .. x2, rows y1 .. y2, binned hbin x vbin.
struct Area {
  int x1, x2, y1, y2, hbin, vbin;
};

std::vector<uint32_t> Reference(const std::vector<Area> &areas, uint64_t n) {
  std::vector<uint32_t> out;
  for (const Area &a : areas)
    for (int r = 0; r < (a.y2 - a.y1 + 1) / a.vbin; ++r)
      for (int c = 0; c < (a.x2 - a.x1 + 1) / a.hbin; ++c) {
        uint64_t v = 0;
        for (int dy = 0; dy < a.vbin; ++dy)
          for (int dx = 0; dx < a.hbin; ++dx) {
            const uint64_t x = static_cast<uint64_t>(a.x1 + c * a.hbin + dx);
            const uint64_t y = static_cast<uint64_t>(a.y1 + r * a.vbin + dy);
            v += (x + 2 * y + 5 * n) % 1000 + 100;
          }
        out.push_back(static_cast<uint32_t>(std::min<uint64_t>(v, 65535)));
      }
  return out;
}

struct Case {
  const char *name;
  std::function<void(const Exports &)> apply;
  std::vector<Area> areas;
  int frames;           // frames to check
  bool accumulate;      // frame to frame is the accumulate cycle, else the kinetic cycle
};

// The library initialised on one simulated camera: the USB head of config/simulator.ini, or a PCI
// card whose head has the same description.
class ProgramsFixture : public ::testing::Test {
 protected:
  static void Start(bool pci) {
    // The library counts its cameras once per process: each camera runs in a process of its own
    // (as ctest runs every test).
    if (started_ && pci != pci_) {
      otherProcess_ = true;
      return;
    }
    started_ = true;
    otherProcess_ = false;
    pci_ = pci;
    const char *tmp = std::getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp/") + "/downloaded_programs";
    mkdir(folder_.c_str(), 0700);
    std::string sim = QPCAM_SOURCE_DIR "/config/simulator.ini";
    if (pci) {
      sim = folder_ + "/pci_sim.ini";
      std::ofstream(sim) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = PCI\nHeadIni = " QPCAM_SOURCE_DIR
                            "/config/detector.ini\nNoise = 0\n";
    }
    setenv("QPCAM_SIM_CONFIG", sim.c_str(), 1);
    ASSERT_EQ(qpcam_sim_reload(), pci ? 0 : 1);
    std::string ini = Read(std::string(QPCAM_SOURCE_DIR) + "/config/detector.ini");
    const size_t demo = ini.find("DemoMode=1");
    ASSERT_NE(demo, std::string::npos);
    ini.replace(demo, 10, "DemoMode=0");
    std::ofstream(folder_ + "/detector.ini", std::ios::binary) << ini;
    if (e_.handle == nullptr) ASSERT_TRUE(e_.Bind()) << dlerror();
    initialized_ = e_.Initialize(folder_.c_str());
  }
  static void TearDownTestSuite() {
    if (otherProcess_) return;
    if (e_.handle != nullptr && initialized_ == RC_SUCCESS) e_.ShutDown();
    initialized_ = 0;
  }
  void SetUp() override {
    if (otherProcess_) GTEST_SKIP() << "needs a process of its own";
    ASSERT_EQ(initialized_, RC_SUCCESS);
  }

  // The sequencer image the head holds now.
  static std::vector<uint8_t> HeadProgram() {
    std::vector<uint8_t> image;
    for (int section = 0; section < 6; ++section) {
      std::vector<uint8_t> bytes(3072);
      const uint32_t size = static_cast<uint32_t>(bytes.size());
      const int64_t n = pci_ ? qpcam_sim_pci_sequencer(0, section, bytes.data(), size)
                             : qpcam_sim_sequencer(0, section, bytes.data(), size);
      EXPECT_GT(n, 0) << section;
      bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
  }
  static SimSensorModel Head() {
    SimSensorModel s = ShippedHead();
    s.usbForm = !pci_;
    return s;
  }
  static void RunCases();

  static Exports e_;
  static uint32_t initialized_;
  static std::string folder_;
  static bool pci_, started_, otherProcess_;
};

Exports ProgramsFixture::e_;
uint32_t ProgramsFixture::initialized_ = 0;
std::string ProgramsFixture::folder_;
bool ProgramsFixture::pci_ = false, ProgramsFixture::started_ = false, ProgramsFixture::otherProcess_ = false;

class DownloadedPrograms : public ProgramsFixture {
 protected:
  static void SetUpTestSuite() { Start(false); }
};
class PciDownloadedPrograms : public ProgramsFixture {
 protected:
  static void SetUpTestSuite() { Start(true); }
};

void Image(const Exports &e, int hbin, int vbin, int x1, int x2, int y1, int y2) {
  ASSERT_EQ(e.SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(e.SetImage(hbin, vbin, x1, x2, y1, y2), RC_SUCCESS);
}
void Kinetics(const Exports &e, int frames, float exposure) {
  ASSERT_EQ(e.SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(e.SetNumberKinetics(frames), RC_SUCCESS);
  ASSERT_EQ(e.SetExposureTime(exposure), RC_SUCCESS);
  ASSERT_EQ(e.SetKineticCycleTime(0), RC_SUCCESS);
}

void ProgramsFixture::RunCases() {
  static int32_t tracks[] = {10, 19, 100, 104, 200, 230};
  const Case cases[] = {
      {"image 2 x 2 of the whole sensor", [](const Exports &e) { Image(e, 2, 2, 1, 1024, 1, 256); Kinetics(e, 3, 0.01f); },
       {{1, 1024, 1, 256, 2, 2}}, 3, false},
      {"a 200 x 50 region binned 2 x 5", [](const Exports &e) { Image(e, 2, 5, 101, 300, 51, 100); Kinetics(e, 2, 0.01f); },
       {{101, 300, 51, 100, 2, 5}}, 2, false},
      {"full vertical binning", [](const Exports &e) { ASSERT_EQ(e.SetReadMode(0), RC_SUCCESS); Kinetics(e, 2, 0.01f); },
       {{1, 1024, 1, 256, 1, 256}}, 2, false},
      {"a single track", [](const Exports &e) {
         ASSERT_EQ(e.SetReadMode(3), RC_SUCCESS);
         ASSERT_EQ(e.SetSingleTrack(128, 20), RC_SUCCESS);
         Kinetics(e, 2, 0.01f);
       },
       {{1, 1024, 119, 138, 1, 20}}, 2, false},  // rows centre - (h + 1) / 2 + 1 on
      {"random tracks", [](const Exports &e) {
         ASSERT_EQ(e.SetReadMode(2), RC_SUCCESS);
         ASSERT_EQ(e.SetRandomTracks(3, tracks), RC_SUCCESS);
         Kinetics(e, 2, 0.01f);
       },
       {{1, 1024, 10, 19, 1, 10}, {1, 1024, 100, 104, 1, 5}, {1, 1024, 200, 230, 1, 31}}, 2, false},
      {"multi-track", [](const Exports &e) {
         int32_t bottom = 0, gap = 0;
         ASSERT_EQ(e.SetReadMode(1), RC_SUCCESS);
         ASSERT_EQ(e.SetMultiTrack(3, 10, 0, &bottom, &gap), RC_SUCCESS);
         // 226 free rows: gaps of 75, the spare row split below the first track.
         ASSERT_EQ(bottom, 38);
         ASSERT_EQ(gap, 75);
         Kinetics(e, 2, 0.01f);
       },
       {{1, 1024, 38, 47, 1, 10}, {1, 1024, 123, 132, 1, 10}, {1, 1024, 208, 217, 1, 10}}, 2, false},
      {"a 2 s exposure", [](const Exports &e) { Image(e, 1, 1, 1, 1024, 1, 256); Kinetics(e, 1, 2.0f); },
       {{1, 1024, 1, 256, 1, 1}}, 1, false},
      {"accumulate", [](const Exports &e) {
         Image(e, 4, 4, 1, 1024, 1, 256);
         ASSERT_EQ(e.SetAcquisitionMode(2), RC_SUCCESS);
         ASSERT_EQ(e.SetNumberAccumulations(3), RC_SUCCESS);
         ASSERT_EQ(e.SetExposureTime(0.02f), RC_SUCCESS);
         ASSERT_EQ(e.SetAccumulationCycleTime(0), RC_SUCCESS);
       },
       {{1, 1024, 1, 256, 4, 4}}, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.apply(e_);
    ASSERT_EQ(e_.PrepareAcquisition(), RC_SUCCESS);
    float exposure = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(e_.GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    const std::vector<uint8_t> program = HeadProgram();
    SimSequencer s(Head());
    ASSERT_TRUE(s.Load(program.data(), program.size())) << s.Error();
    const std::vector<uint32_t> first = Reference(c.areas, 1);
    EXPECT_EQ(s.FramePixels(), first.size());
    std::vector<uint32_t> pixels(first.size() + 16);
    uint64_t previousEnd = 0;
    for (int k = 1; k <= c.frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      uint64_t count = 0, timeNs = 0;
      ASSERT_EQ(s.Run(pixels.data(), pixels.size(), &count, &timeNs), SimSequencer::Event::kFrame) << s.Error();
      ASSERT_EQ(count, first.size());
      const std::vector<uint32_t> expected = Reference(c.areas, static_cast<uint64_t>(k));
      size_t wrong = 0, firstWrong = expected.size();
      for (size_t i = 0; i < expected.size(); ++i)
        if (pixels[i] != expected[i]) {
          if (wrong++ == 0) firstWrong = i;
        }
      EXPECT_EQ(wrong, 0u) << "first at " << firstWrong << ": " << (firstWrong < expected.size() ? pixels[firstWrong] : 0)
                           << " for " << (firstWrong < expected.size() ? expected[firstWrong] : 0);
      // A frame is read out after its exposure, and they follow each other at the reported cycle.
      if (k == 1) EXPECT_GE(static_cast<double>(timeNs), exposure * 1e9);
      if (k > 1) {
        const double cycle = c.accumulate ? accumulate : kinetic;
        EXPECT_NEAR(static_cast<double>(timeNs - previousEnd) * 1e-9, cycle, cycle * 1e-4 + 1e-6);
      }
      previousEnd = timeNs;
    }
    // A counted series ends after its frames.
    uint64_t count = 0, timeNs = 0;
    EXPECT_EQ(s.Run(pixels.data(), pixels.size(), &count, &timeNs), SimSequencer::Event::kEnd);
    EXPECT_TRUE(s.Error().empty()) << s.Error();
    EXPECT_EQ(s.Exposures(), static_cast<uint64_t>(c.frames));
    // The first frame is read out after its exposure and within one cycle.
    EXPECT_GE(static_cast<double>(s.FirstFrameNs()) * 1e-9, exposure);
    EXPECT_LE(static_cast<double>(s.FirstFrameNs()) * 1e-9, (c.accumulate ? accumulate : kinetic) * (1 + 1e-4));
  }
}

TEST_F(DownloadedPrograms, EachSetUpReadsTheTestImageAtTheReportedTimes) { RunCases(); }
// The PCI form of the program: the compiler fills its words the same way.
TEST_F(PciDownloadedPrograms, EachSetUpReadsTheTestImageAtTheReportedTimes) { RunCases(); }

// External triggers: the program waits for each one it needs, nothing is exposed before it, and
// every frame is read out after its trigger.
TEST_F(DownloadedPrograms, ExternalTriggersHoldTheProgramUntilTheyCome) {
  const struct {
    const char *name;
    int32_t mode;
    std::vector<int> waits;  // trigger waits before each of the frames
  } cases[] = {
      {"external: every exposure", 1, {1, 1, 1}},
      {"external start: the first only", 6, {1, 0, 0}},
      {"external exposure: its start and its end", 7, {2, 2, 2}},
  };
  const std::vector<Area> areas = {{1, 1024, 1, 256, 2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Image(e_, 2, 2, 1, 1024, 1, 256);
    Kinetics(e_, 3, 0.01f);
    ASSERT_EQ(e_.SetTriggerMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(e_.PrepareAcquisition(), RC_SUCCESS);
    const std::vector<uint8_t> program = HeadProgram();
    SimSequencer s(Head());
    ASSERT_TRUE(s.Load(program.data(), program.size())) << s.Error();
    std::vector<uint32_t> pixels(Reference(areas, 1).size());
    for (uint64_t k = 1; k <= c.waits.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      uint64_t count = 0, timeNs = 0, lastTrigger = 0;
      int waits = 0;
      SimSequencer::Event e;
      while ((e = s.Run(pixels.data(), pixels.size(), &count, &timeNs)) == SimSequencer::Event::kTrigger && waits < 4) {
        ++waits;
        lastTrigger = timeNs + 50000000;  // each trigger comes 50 ms after its wait began
        s.Trigger(lastTrigger);
      }
      ASSERT_EQ(e, SimSequencer::Event::kFrame) << s.Error();
      EXPECT_EQ(waits, c.waits[k - 1]);
      EXPECT_EQ(pixels, Reference(areas, k));
      EXPECT_GT(timeNs, lastTrigger);
    }
  }
  ASSERT_EQ(e_.SetTriggerMode(0), RC_SUCCESS);
}

// Kinetic series with accumulations: the accumulations of an image follow each other at the
// accumulate cycle the host asked for, and the images at its kinetic cycle, raised only to what the
// accumulations take; GetAcquisitionTimings reports what the head runs. Accumulate mode as before.
TEST_F(DownloadedPrograms, AccumulationsRunAtTheAccumulateCycleAndImagesAtTheKineticCycle) {
  const struct {
    const char *name;
    int32_t mode;
    int accumulations, images;
    float accumulateCycle, kineticCycle;
    double wantAccumulate, wantKinetic;  // 0: the other cycle's multiple (below)
  } cases[] = {
      {"five accumulations at 0.5 s, images at 4 s", 3, 5, 2, 0.5f, 4.0f, 0.5, 4.0},
      {"two accumulations at 1 s, images at 4 s", 3, 2, 2, 1.0f, 4.0f, 1.0, 4.0},
      {"a kinetic cycle shorter than the accumulations is raised to them", 3, 3, 2, 0.2f, 0.3f, 0.2, 0},
      {"the fastest accumulations, images at 1 s", 3, 4, 2, 0.0f, 1.0f, 0, 1.0},
      {"one accumulation: every frame an image at the kinetic cycle", 3, 1, 3, 0.0f, 0.5f, 0, 0.5},
      {"accumulate mode: frames at the accumulate cycle", 2, 3, 1, 0.3f, 0.0f, 0.3, 0},
  };
  const std::vector<Area> areas = {{1, 1024, 1, 256, 4, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Image(e_, 4, 4, 1, 1024, 1, 256);
    ASSERT_EQ(e_.SetAcquisitionMode(c.mode), RC_SUCCESS);
    ASSERT_EQ(e_.SetNumberAccumulations(c.accumulations), RC_SUCCESS);
    if (c.mode == 3) ASSERT_EQ(e_.SetNumberKinetics(c.images), RC_SUCCESS);
    ASSERT_EQ(e_.SetExposureTime(0.01f), RC_SUCCESS);
    ASSERT_EQ(e_.SetAccumulationCycleTime(c.accumulateCycle), RC_SUCCESS);
    if (c.mode == 3) ASSERT_EQ(e_.SetKineticCycleTime(c.kineticCycle), RC_SUCCESS);
    ASSERT_EQ(e_.PrepareAcquisition(), RC_SUCCESS);
    float exposure = 0, accumulate = 0, kinetic = 0;
    ASSERT_EQ(e_.GetAcquisitionTimings(&exposure, &accumulate, &kinetic), RC_SUCCESS);
    // A requested cycle is met to within one fill row (a keep-clean row, about 1 ms here).
    if (c.wantAccumulate > 0) EXPECT_NEAR(accumulate, c.wantAccumulate, 2e-3);
    if (c.wantKinetic > 0) EXPECT_NEAR(kinetic, c.wantKinetic, 2e-3);
    // What the accumulations of one image take, and no more, where the request is shorter (or,
    // in accumulate mode, the whole accumulation).
    if (c.wantKinetic == 0) EXPECT_NEAR(kinetic, c.accumulations * double{accumulate}, 1e-4);
    if (c.wantAccumulate == 0 && c.accumulations > 1) {
      // A frame's exposure and read-out, back to back; the image waits for its kinetic cycle.
      EXPECT_GT(accumulate, exposure);
      EXPECT_LT(c.accumulations * double{accumulate}, kinetic - 0.1);
    }

    const std::vector<uint8_t> program = HeadProgram();
    SimSequencer s(Head());
    ASSERT_TRUE(s.Load(program.data(), program.size())) << s.Error();
    const int frames = c.accumulations * c.images;
    const int perImage = c.mode == 3 ? c.accumulations : frames;
    std::vector<uint32_t> pixels(Reference(areas, 1).size());
    uint64_t firstEnd = 0;
    for (int k = 1; k <= frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      uint64_t count = 0, timeNs = 0;
      ASSERT_EQ(s.Run(pixels.data(), pixels.size(), &count, &timeNs), SimSequencer::Event::kFrame) << s.Error();
      EXPECT_EQ(pixels, Reference(areas, static_cast<uint64_t>(k))) << "each frame is one exposure of its own";
      if (k == 1) firstEnd = timeNs;
      // Frame k of image i is read out i kinetic and j accumulate cycles after the first frame.
      const int i = (k - 1) / perImage, j = (k - 1) % perImage;
      const double want = i * double{kinetic} + j * double{accumulate};
      EXPECT_NEAR(static_cast<double>(timeNs - firstEnd) * 1e-9, want, want * 1e-4 + 1e-6);
    }
    uint64_t count = 0, timeNs = 0;
    EXPECT_EQ(s.Run(pixels.data(), pixels.size(), &count, &timeNs), SimSequencer::Event::kEnd);
    EXPECT_TRUE(s.Error().empty()) << s.Error();
    EXPECT_EQ(s.Exposures(), static_cast<uint64_t>(frames));
  }
  ASSERT_EQ(e_.SetNumberAccumulations(1), RC_SUCCESS);
  ASSERT_EQ(e_.SetAccumulationCycleTime(0), RC_SUCCESS);
}

}  // namespace
}  // namespace qpsim
