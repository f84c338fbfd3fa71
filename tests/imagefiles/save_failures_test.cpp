// Every way a save can fail, as a table: the camera's state, the read-back, the file system. Each
// case names its status and whether a file is left; none may answer success for a file it did not
// write in full.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/camera_table.h"
#include "imagefiles/qmf_reader.h"
#include "imagefiles/save_fixture.h"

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
  std::function<void(DemoCamera &, ServedAcquisition &)> arrange;
  std::function<uint32_t(const char *path)> save;
  std::string path;  // empty: a fresh file in the test's folder
  uint32_t status;
  bool fileLeft;
};

uint32_t Qmf(const char *path) { return ::SaveAsQmf(path); }
uint32_t Raw(const char *path) { return ::SaveAsRaw(path, 2); }

TEST(SaveFailures, StatusAndFileOfEachFailure) {
  const Failure cases[] = {
      {"no read-out regions before a preparation", [](DemoCamera &c, ServedAcquisition &) {
         c.state().ReadoutRegions.reset();
       }, Qmf, "", RC_NO_READOUT_REGIONS, false},
      {"raw without read-out regions", [](DemoCamera &c, ServedAcquisition &) { c.state().ReadoutRegions.reset(); },
       Raw, "", RC_NO_READOUT_REGIONS, false},
      {"a dropped frame", [](DemoCamera &, ServedAcquisition &a) { a.Drop(2); }, Qmf, "", RC_NO_NEW_DATA, true},
      {"another data kind whose retrieval fails",
       [](DemoCamera &c, ServedAcquisition &a) {
         c.state().DataKind = 1;
         a.Drop(1);
       },
       Qmf, "", RC_NO_NEW_DATA, true},
      {"a missing folder", nullptr, Qmf, "/nonexistent-folder-of-the-test/a.qmf", RC_P1_INVALID, false},
      {"a full disk", nullptr, Qmf, "/dev/full", RC_FILE_SAVE_ERROR, true},
      {"acquiring", [](DemoCamera &c, ServedAcquisition &) { c.setAcquiring(true); }, Qmf, "", RC_ACQUIRING, false},
      {"raw while acquiring", [](DemoCamera &c, ServedAcquisition &) { c.setAcquiring(true); }, Raw, "", RC_ACQUIRING,
       false},
      {"initialisation failed",
       [](DemoCamera &c, ServedAcquisition &) { CameraTable().CameraStatus[c.index()] = kCameraInitializingOrFailed; },
       Qmf, "", RC_CAMERA_ERROR_STATE, false},
      {"raw read-back fails", [](DemoCamera &, ServedAcquisition &a) { a.FailWholeReadBack(RC_NO_NEW_DATA); }, Raw, "",
       RC_NO_NEW_DATA, false},
      {"raw of an unknown type", nullptr, [](const char *p) { return ::SaveAsRaw(p, 4); }, "", RC_P1_INVALID, false},
      {"raw of type 0", nullptr, [](const char *p) { return ::SaveAsRaw(p, 0); }, "", RC_P1_INVALID, false},
      {"raw into a missing folder", nullptr, Raw, "/nonexistent-folder-of-the-test/a.raw", RC_P1_INVALID, false},
      {"raw onto a device that cannot be mapped", nullptr, Raw, "/dev/full", RC_P1_INVALID, true},
      // 262,144 pixels an image, 16,384 images: 2^32 values, one more than the read-back can count.
      {"raw beyond the read-back's count",
       [](DemoCamera &, ServedAcquisition &) {
         Image(1, 1, 1, 1024, 1, 256);
         ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
         ASSERT_EQ(::SetNumberKinetics(16384), RC_SUCCESS);
         PrepareRegions();
       },
       Raw, "", RC_FILE_OR_SETUP_ERROR, false},
  };
  for (const Failure &f : cases) {
    SCOPED_TRACE(f.name);
    DemoCamera camera(TumaUsbHead());
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    Image(2, 2, 1, 20, 1, 10);
    ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
    PrepareRegions();
    ServedAcquisition acquisition(3, 50, 10);
    if (f.arrange) f.arrange(camera, acquisition);
    const std::string path = f.path.empty() ? SavePath("failure.out") : f.path;
    if (f.path.empty()) std::remove(path.c_str());
    EXPECT_EQ(f.save(path.c_str()), f.status);
    EXPECT_EQ(FileExists(path), f.fileLeft);
    camera.setAcquiring(false);
    CameraTable().CameraStatus[camera.index()] = kCameraIdle;
  }
}

TEST(SaveFailures, ADroppedFrameLeavesZerosInItsPlace) {
  DemoCamera camera(TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(2, 2, 1, 20, 1, 10);
  ASSERT_EQ(::SetAcquisitionMode(3), RC_SUCCESS);
  ASSERT_EQ(::SetNumberKinetics(3), RC_SUCCESS);
  PrepareRegions();
  ServedAcquisition acquisition(3, 50, 10);
  acquisition.Drop(2);
  const std::string path = SavePath("dropped.qmf");
  ASSERT_EQ(::SaveAsQmf(path.c_str()), RC_NO_NEW_DATA);
  const QmfChannel c = QmfReader(FileBytes(path)).Read().channels[0];
  ASSERT_EQ(c.pixels.size(), 150u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(c.pixels[i], static_cast<float>(acquisition.image(1)[i]));
    EXPECT_EQ(c.pixels[50 + i], 0.0f);
    EXPECT_EQ(c.pixels[100 + i], static_cast<float>(acquisition.image(3)[i]));
  }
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
  EXPECT_EQ(SaveUnderLimit("raw", raw, 6000), RC_P1_INVALID) << "the mapping cannot be made that long";
  EXPECT_EQ(SaveUnderLimit("qmf", qmf, 1 << 20), RC_SUCCESS);
  EXPECT_EQ(SaveUnderLimit("raw", raw, 1 << 20), RC_SUCCESS);
  EXPECT_EQ(SizeOf(raw), 64u * 32u * 4u);
}

TEST(SaveFailures, RawOverALongerFileKeepsNoStaleTail) {
  DemoCamera camera(TumaUsbHead());
  ASSERT_EQ(camera.result(), RC_SUCCESS);
  Image(1, 1, 1, 16, 1, 4);
  PrepareRegions();
  ServedAcquisition acquisition(1, 64, 16);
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
