// Every way a save can fail, as a table: the camera's state, the read-back, the file system. Each
// case names its status and whether a file is left; none may answer success for a file it did not
// write in full.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/camera_table.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"
#include "imagefiles/simulated_camera.h"

namespace qpcam::test {
namespace {

void Image(int hbin, int vbin, int h0, int h1, int v0, int v1) {
  ASSERT_EQ(::SetReadMode(4), RC_SUCCESS);
  ASSERT_EQ(::SetImage(hbin, vbin, h0, h1, v0, v1), RC_SUCCESS);
}

uint64_t SizeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Failure {
  const char *name;
  bool acquire;  // a series of three images acquired first; else the camera is fresh from Initialize
  std::function<void()> arrange;
  std::function<uint32_t(const char *path)> save;
  std::string path;  // empty: a fresh file in the test's folder
  uint32_t status;
  bool fileLeft;
  // The head's EEPROM holds a structure version no library knows; the configuration keeps a camera
  // that failed (Debug 1).
  bool unknownStructure = false;
};

uint32_t Qmf(const char *path) { return ::SaveAsQmf(path); }
uint32_t Raw(const char *path) { return ::SaveAsRaw(path, 2); }

// Three images of 10 x 5 binned pixels.
uint32_t AcquireThree() {
  Image(2, 2, 1, 20, 1, 10);
  EXPECT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  EXPECT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  return Acquisition(3, 50).result();
}

void RunTillAbort() {
  ASSERT_EQ(::SetAcquisitionMode(5), RC_SUCCESS);
  ASSERT_EQ(::StartAcquisition(), RC_SUCCESS);
}

TEST(SaveFailures, StatusAndFileOfEachFailure) {
  const Failure cases[] = {
      // Initialize leaves the camera with its regions but no images: the read-back's refusal.
      {"nothing acquired yet", false, nullptr, Qmf, "", RC_NO_NEW_DATA, true},
      {"raw before any acquisition", false, nullptr, Raw, "", RC_P2_INVALID, false},
      {"an image the series did not deliver", true, [] { ASSERT_EQ(::SetNumberKinetics(4), RC_SUCCESS); }, Qmf, "",
       RC_NO_NEW_DATA, true},
      {"a missing folder", true, nullptr, Qmf, "/nonexistent-folder-of-the-test/a.qmf", RC_P1_INVALID, false},
      {"a full disk", true, nullptr, Qmf, "/dev/full", RC_FILE_SAVE_ERROR, true},
      {"acquiring", true, RunTillAbort, Qmf, "", RC_ACQUIRING, false},
      {"raw while acquiring", true, RunTillAbort, Raw, "", RC_ACQUIRING, false},
      {"initialisation failed", false, nullptr, Qmf, "", RC_CAMERA_ERROR_STATE, false, true},
      {"raw read-back fails", true, [] { ASSERT_EQ(::FreeInternalMemory(), RC_SUCCESS); }, Raw, "", RC_NO_NEW_DATA,
       false},
      {"raw of an unknown type", true, nullptr, [](const char *p) { return ::SaveAsRaw(p, 4); }, "", RC_P1_INVALID,
       false},
      {"raw of type 0", true, nullptr, [](const char *p) { return ::SaveAsRaw(p, 0); }, "", RC_P1_INVALID, false},
      {"raw into a missing folder", true, nullptr, Raw, "/nonexistent-folder-of-the-test/a.raw", RC_P1_INVALID, false},
      // The file opens but cannot take the acquisition: a failed save, as a full disk is in every format.
      {"raw onto a device that cannot be mapped", true, nullptr, Raw, "/dev/full", RC_FILE_SAVE_ERROR, true},
      // 262,144 pixels an image, 16,384 images: 2^32 values, one more than the read-back can count.
      {"raw beyond the read-back's count", true,
       [] {
         Image(1, 1, 1, 1024, 1, 256);
         ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(::SetNumberKinetics(16384), RC_SUCCESS);
         PrepareRegions();
       },
       Raw, "", RC_FILE_OR_SETUP_ERROR, false},
  };
  for (const Failure &f : cases) {
    SCOPED_TRACE(f.name);
    SimulatedCamera camera("failures", "", {{"Debug", f.unknownStructure ? "1" : "0"}},
                           f.unknownStructure ? std::map<std::string, std::string>{{"EPROMVersion", "44"}}
                                              : std::map<std::string, std::string>{});
    if (!f.unknownStructure)
      ASSERT_EQ(camera.result(), RC_SUCCESS);
    else
      ASSERT_NE(camera.result(), RC_SUCCESS);
    if (f.acquire) ASSERT_EQ(AcquireThree(), RC_SUCCESS);
    if (f.arrange) f.arrange();
    const std::string path = f.path.empty() ? SavePath("failure.out") : f.path;
    if (f.path.empty()) std::remove(path.c_str());
    EXPECT_EQ(f.save(path.c_str()), f.status);
    EXPECT_EQ(FileExists(path), f.fileLeft);
    ::AbortAcquisition();
  }
}

TEST(SaveFailures, AnImageTheSeriesDidNotDeliverLeavesZerosInItsPlace) {
  SimulatedCamera camera("missing");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(2, 2, 1, 20, 1, 10);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  const Acquisition acquisition(3, 50);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  // The next series is to be longer: its fourth image is not in the last one.
  ASSERT_EQ(::SetNumberKinetics(4), RC_SUCCESS);
  const std::string path = SavePath("missing.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_NO_NEW_DATA);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  ASSERT_EQ(c.pixels.size(), 200u);
  for (uint32_t i = 0; i < 150; ++i) EXPECT_EQ(c.pixels[i], static_cast<float>(acquisition.all()[i])) << i;
  for (uint32_t i = 150; i < 200; ++i) EXPECT_EQ(c.pixels[i], 0.0f) << i;
}

TEST(SaveFailures, ChecksBeforeTheCamera) {
  // No camera at all: the path is looked at first where the save says so.
  EXPECT_EQ(::SaveAsQmf(nullptr), RC_P1_INVALID);
  EXPECT_EQ(::SaveAsCalibratedQmf(nullptr, 9, 9, nullptr, 0.0f), RC_P1_INVALID);
  const std::string path = SavePath("none.qmf");
  EXPECT_EQ(::SaveAsQmf(path.c_str()), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SaveAsCommentedQmf(path.c_str(), "x"), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SaveAsCommentedQmf(nullptr, "x"), RC_NOT_INITIALIZED);
  float cal[4] = {};
  EXPECT_EQ(::SaveAsCalibratedQmf(path.c_str(), 1, 1, cal, 0.0f), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SaveAsRaw(path.c_str(), 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SaveAsRaw(nullptr, 1), RC_NOT_INITIALIZED);
  EXPECT_EQ(::SetQmfComment("no camera needed"), RC_SUCCESS);
  EXPECT_FALSE(FileExists(path));
  ::SetQmfComment(nullptr);
}

uint32_t SaveUnderLimit(const char *kind, const std::string &path, uint64_t limit) {
  // Outside demo mode: the helper acquires on a simulated head.
  const std::string config = blackbox::ConfigFolder("save_limit", {{"DemoMode", "0"}}, {});
  const std::string line = std::string(QPCAM_TEST_BIN_DIR) + "/save_limit_helper " + config + " " + kind + " " +
                           path + " " + std::to_string(limit) + " " + QPCAM_LIB_DIR;
  FILE *pipe = popen(line.c_str(), "r");
  if (!pipe) return 0;
  char text[64] = {};
  const bool got = std::fgets(text, sizeof text, pipe) != nullptr;
  const int rc = pclose(pipe);
  if (!got || rc != 0) {
    ADD_FAILURE() << "the helper ended with status " << rc << " (its exit code names the step)";
    return 0;
  }
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

TEST(SaveFailures, AFileSizeLimitIsAFailedSave) {
  // One image of 64 x 32 floats: 8 KiB of pixels beside the records.
  const std::string qmf = SavePath("limited.qmf"), raw = SavePath("limited.raw");
  EXPECT_EQ(SaveUnderLimit("qmf", qmf, 6000), RC_FILE_SAVE_ERROR);
  EXPECT_EQ(SaveUnderLimit("raw", raw, 6000), RC_FILE_SAVE_ERROR) << "the file cannot be made that long";
  EXPECT_FALSE(std::filesystem::exists(raw)) << "a raw file the save could not finish is not left behind";
  EXPECT_EQ(SaveUnderLimit("qmf", qmf, 1 << 20), RC_SUCCESS);
  EXPECT_EQ(SaveUnderLimit("raw", raw, 1 << 20), RC_SUCCESS);
  EXPECT_EQ(SizeOf(raw), 64u * 32u * 4u);
}

TEST(SaveFailures, RawOverALongerFileKeepsNoStaleTail) {
  SimulatedCamera camera("over");
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 16, 1, 4);
  ASSERT_EQ(::SetAcquisitionMode(1), RC_SUCCESS);
  const Acquisition acquisition(1, 64);
  ASSERT_EQ(acquisition.result(), RC_SUCCESS);
  const std::string path = SavePath("over.raw");
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    const std::string old(100000, 'S');
    std::fwrite(old.data(), 1, old.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(::SaveAsRaw(path.c_str(), 1), RC_SUCCESS);
  EXPECT_EQ(SizeOf(path), 128u);
  EXPECT_EQ(FileBytes(path).find('S'), std::string::npos);
}

}  // namespace
}  // namespace qpcam::test
