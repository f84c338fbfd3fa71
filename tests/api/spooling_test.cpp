// Spooling through the C interface on the simulated USB head: a kinetic series spooled with each
// method, every image on disk and read back through the retrieval exports checked against the
// same series kept in memory, the progress count, the chain reused by a second series, and the
// exports' own checks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/simulated_em_head.h"
#include "datapath/camera_data_stores.h"
#include "datapath/spool_codec.h"
#include "datapath/spool_compressor.h"
#include "datapath/spool_files.h"
#include "datapath/spooled_build.h"
#include "platform/window_messages.h"
#include "qpcam/qpcam.h"
#include "transport/usb_acquisition_fixture.h"

namespace qpcam {
namespace {

using test::EmHeadOptions;
using test::SimulatedEmHead;

// Files and readers number the images from 0, TestPixel and GetImages from 1, so index k in the
// loops below goes with image k + 1.
constexpr int32_t kImages = 6;

// Gives an empty string for a file that cannot be opened, so a missing file shows up in the
// caller's size or text check.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Sets up a kinetic series of 6 images of 32 x 16 pixels and leaves spooling to the tests, which
// choose method and path with SetSpool and compare memory and disk with the head's known pattern.
class Spooling : public ::testing::Test {
 protected:
  void SetUp() override {
    head_.emplace(EmHeadOptions{5, {}, "SIMhead", ""});
    ASSERT_EQ(head_->result(), RC_SUCCESS) << blackbox::ReadFile(head_->log());
    width_ = 32;
    height_ = 16;
    ASSERT_EQ(SetReadMode(4), RC_SUCCESS);
    ASSERT_EQ(SetImage(1, 1, 1, width_, 1, height_), RC_SUCCESS);
    ASSERT_EQ(SetAcquisitionMode(3), RC_SUCCESS);
    ASSERT_EQ(SetNumberKinetics(kImages), RC_SUCCESS);
    ASSERT_EQ(SetExposureTime(0.001f), RC_SUCCESS);
    folder_ = platform::TempFolder() + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { head_.reset(); }

  // One series to the end; the data as GetAcquiredData returns it.
  std::vector<int32_t> Acquire(uint32_t expected = RC_SUCCESS) {
    // Counted in pixels, not bytes: 32 * 16 * 6 = 3072 at the default size. width_ and height_
    // must match the last SetImage.
    const size_t n = size_t(width_) * height_ * kImages;
    // The test image has no negative value, so a pixel that was not filled in stays recognisable
    // as -1.
    std::vector<int32_t> data(n, -1);
    EXPECT_EQ(StartAcquisition(), RC_SUCCESS);
    int32_t status = 0;
    // The data are fetched once the camera is idle again, when the series is over. A caller that
    // provokes losses passes the code it expects from the fetch.
    EXPECT_TRUE(testing::WaitFor([&] { return GetStatus(&status) == RC_SUCCESS && status == int32_t(RC_IDLE); }));
    EXPECT_EQ(GetAcquiredData(data.data(), uint32_t(n)), expected);
    return data;
  }

  std::optional<SimulatedEmHead> head_;
  int32_t width_ = 0, height_ = 0;
  std::string folder_;
};

// The simulated head's test image: pixel (x, y) from 1 of image n from 1.
uint32_t TestPixel(uint32_t x, uint32_t y, uint32_t n) { return (x + 2 * y + 5 * n) % 1000 + 100; }

template <class T>
std::vector<T> Values(const std::string &bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// Rows follow one another and x runs fastest, the order of the stored images. Image 1 begins 108,
// 109, since (1 + 2 + 5) % 1000 + 100 = 108, and image 2 begins at 113.
std::vector<uint32_t> Expected(uint32_t n, uint32_t width = 32, uint32_t height = 16) {
  std::vector<uint32_t> v;
  for (uint32_t y = 1; y <= height; ++y)
    for (uint32_t x = 1; x <= width; ++x) v.push_back(TestPixel(x, y, n));
  return v;
}

// Cuts out image k, counted from 0: image 2 is elements 1024 to 1535. The size is fixed at 32 x
// 16, so it does not suit larger images. An unfilled -1 becomes 4294967295 and fails the
// comparison.
std::vector<uint32_t> Image(const std::vector<int32_t> &data, uint32_t k) {
  const size_t p = 32 * 16;
  return std::vector<uint32_t>(data.begin() + k * p, data.begin() + (k + 1) * p);
}

// The last field also selects the check on disk: a nonzero value reads one raw file per image, 0
// opens the folder with the data-file readers.
struct MethodCase {
  const char *name;
  int32_t method;
  bool folder;  // the path is a folder (else a name stem)
  uint32_t fileBytesPerPixel;  // of a file per image; 0 for data files
};

const MethodCase kMethods[] = {
    {"a file per image, 32-bit", 0, false, 4},
    {"a file per image at the acquired width", 1, false, 4},
    {"a file per image, 16-bit", 2, false, 2},
    {"data files with index and metadata", 3, true, 0},
    {"compressed data files", 8, true, 0},
};

TEST_F(Spooling, EveryMethodWritesAndReadsBackTheTestImage) {
  for (const MethodCase &c : kMethods) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_ + std::to_string(c.method);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = c.folder ? folder : folder + "/img_";
    ASSERT_EQ(SetSpool(1, c.method, path.c_str()), RC_SUCCESS);
    // The second series runs with unchanged settings over the first one's files, so the checks on
    // disk below see what the second left.
    for (int series = 0; series < 2; ++series) {
      // Removes the metadata file before each series, so finding it afterwards proves that the
      // second one wrote it again. Before the first there is nothing to remove, and the result is
      // ignored.
      if (c.method == 3) ::unlink((folder + "/acquisitionmetadata.ini").c_str());
      const std::vector<int32_t> data = Acquire();
      for (uint32_t k = 0; k < kImages; ++k) EXPECT_EQ(Image(data, k), Expected(k + 1)) << "image " << k;
      int32_t total = 0;
      EXPECT_EQ(GetTotalNumberImagesAcquired(&total), RC_SUCCESS);
      EXPECT_EQ(total, kImages);
      int32_t progress = -1;
      EXPECT_EQ(GetSpoolProgress(&progress), RC_SUCCESS);
      EXPECT_EQ(progress, 0) << "idle";
    }
    // On disk.
    if (c.fileBytesPerPixel) {
      for (uint32_t k = 0; k < kImages; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "%010u.dat", k);
        const std::string bytes = ReadAll(path + name);
        ASSERT_EQ(bytes.size(), 32u * 16 * c.fileBytesPerPixel) << name;
        // 16-bit values are widened so that one comparison serves both file widths. The largest
        // pixel is 194 (32 + 2 * 16 + 5 * 6 + 100), which 16 bits hold without loss.
        const std::vector<uint32_t> values =
            c.fileBytesPerPixel == 4 ? Values<uint32_t>(bytes) : [&] {
              std::vector<uint16_t> narrow = Values<uint16_t>(bytes);
              return std::vector<uint32_t>(narrow.begin(), narrow.end());
            }();
        EXPECT_EQ(values, Expected(k + 1)) << name;
      }
    } else {
      EXPECT_TRUE(Exists(folder + "/acquisitionmetadata.ini")) << "saved again with the second series";
      const std::string ini = ReadAll(folder + "/acquisitionmetadata.ini");
      EXPECT_NE(ini.find("AOIWidth = 32\r\n"), std::string::npos) << ini;
      EXPECT_NE(ini.find(c.method == 8 ? "ImageCompression = true" : "ImageCompression = false"), std::string::npos);
      EXPECT_NE(ReadAll(folder + "/Header.dat").find("*****"), std::string::npos) << "finished";
      const uint64_t m = 31457280;
      std::vector<uint32_t> back(32 * 16);
      if (c.method == 3) {
        TMultiSpooler<uint32_t> reader(folder, m, 10, 0);
        ASSERT_EQ(reader.GetNumberImages(), uint32_t(kImages));
        for (uint32_t k = 0; k < kImages; ++k) {
          ASSERT_TRUE(reader.LoadImage(k, back.data(), uint32_t(back.size())));
          EXPECT_EQ(back, Expected(k + 1));
        }
      } else {
        // The data files hold compressed records, so a byte reader sits below and the compressor
        // turns its records back into pixels. The compressor is given a pointer to leaf, which
        // must therefore outlive it.
        TMultiSpooler<uint8_t> leaf(folder, m, 10, 0);
        ASSERT_EQ(leaf.GetNumberImages(), uint32_t(kImages));
        TSpoolCompressor<uint32_t> reader(&leaf, 32 * 16, 1);
        for (uint32_t k = 0; k < kImages; ++k) {
          ASSERT_TRUE(reader.LoadImage(k, back.data(), uint32_t(back.size())));
          EXPECT_EQ(back, Expected(k + 1));
        }
      }
    }
  }
}

// Images large enough to be encoded in parts on several threads: each record on disk is the one
// the codec makes of the whole image, key and difference images alike.
TEST_F(Spooling, ALargeCompressedImageIsTheRecordOfTheWholeImage) {
  width_ = 1024;
  height_ = 256;
  const uint32_t n = uint32_t(width_ * height_);
  // Checks the test's premise that the image is split. With one hardware thread, or an unknown
  // count reported as 0, the check is skipped.
  if (std::thread::hardware_concurrency() > 1)
    EXPECT_GT(TSpoolCompressor<uint32_t>(nullptr, n, 1).PartCount(), 1u) << "the images are encoded whole";
  ASSERT_EQ(SetImage(1, 1, 1, width_, 1, height_), RC_SUCCESS);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  ASSERT_EQ(SetSpool(1, 8, folder_.c_str()), RC_SUCCESS);
  const std::vector<int32_t> data = Acquire();
  TMultiSpooler<uint8_t> leaf(folder_, 31457280, 10, 0);
  ASSERT_EQ(leaf.GetNumberImages(), uint32_t(kImages));
  TSpoolBlockCodec whole(n);
  std::vector<uint8_t> want(size_t(TSpoolCompressor<uint32_t>::BufferBytes(n))), got(want.size());
  const uint32_t *pixels = reinterpret_cast<const uint32_t *>(data.data());
  for (uint32_t k = 0; k < uint32_t(kImages); ++k) {
    // Image 0 and each multiple of kKeyInterval is a key image, encoded without a reference; the
    // others are encoded against the image before. The choice must match the compressor's, or the
    // records would differ. For k = 0 the k - 1 is not evaluated.
    const uint32_t *ref = k % TSpoolCompressor<uint32_t>::kKeyInterval != 0 ? pixels + size_t(k - 1) * n : nullptr;
    const size_t bytes = whole.Compress(pixels + size_t(k) * n, n, want.data(), ref);
    uint32_t stored = 0;
    ASSERT_TRUE(leaf.GetImageSize(k, &stored));
    ASSERT_EQ(stored, bytes) << "image " << k;
    ASSERT_TRUE(leaf.LoadImage(k, got.data(), uint32_t(got.size())));
    EXPECT_EQ(std::memcmp(got.data(), want.data(), bytes), 0) << "image " << k;
  }
}

TEST_F(Spooling, ASecondSeriesWithTheSameSettingsReusesTheChain) {
  ASSERT_EQ(SetSpool(1, 3, folder_.c_str()), RC_SUCCESS);
  Acquire();
  TSpoolChains &chains = SpoolChainsOf(*head_->controller().storeManager()->GetManager());
  // Kept for its address alone: finding the same one after the second series shows that the start
  // kept the chain instead of building another.
  const void *dispatch = chains.chainK.dispatch.get();
  ASSERT_NE(dispatch, nullptr);
  const std::vector<int32_t> data = Acquire();
  EXPECT_EQ(chains.chainK.dispatch.get(), dispatch);
  EXPECT_EQ(Image(data, kImages - 1), Expected(kImages));
}

TEST_F(Spooling, SetSpoolChecksAndStores) {
  TCameraState &s = head_->state();
  EXPECT_EQ(SetSpool(1, 3, nullptr), RC_P3_INVALID);
  ASSERT_EQ(SetSpool(1, 3, "first"), RC_SUCCESS);
  EXPECT_EQ(SetSpool(0, 3, nullptr), RC_SUCCESS);
  EXPECT_STREQ(s.SpoolPath.get(), "first") << "a null path keeps the earlier one";
  EXPECT_EQ(s.SpoolActive, 0);
  EXPECT_EQ(SetSpool(1, 13, "p"), RC_P2_INVALID);
  EXPECT_EQ(SetSpool(1, -1, "p"), RC_P2_INVALID);
  // 259 characters and the terminator make 260 bytes; one character more is refused, and the
  // stored path stays as it was.
  const std::string longest(259, 'a'), tooLong(260, 'a');
  EXPECT_EQ(SetSpool(1, 3, longest.c_str()), RC_SUCCESS);
  EXPECT_EQ(SetSpool(1, 3, tooLong.c_str()), RC_P3_INVALID) << "refused, never cut";
  EXPECT_EQ(std::string(s.SpoolPath.get()), longest);
  // Method 10 is stored as 5 with variant 2, the other methods here as themselves with variant 0.
  // multiFile is 1 for stored methods above 2: 5, 8 and 4, but not 2 or 0.
  struct Case {
    int32_t method;
    uint32_t stored, fits;
    uint8_t memory;
    uint32_t compress, multiFile;
  } cases[] = {{10, 5, 2, 0, 0, 1}, {8, 8, 0, 0, 1, 1}, {2, 2, 0, 0, 0, 0}, {4, 4, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}};
  for (const Case &c : cases) {
    // Prepared without spooling (the path "p" names no folder to write to).
    ASSERT_EQ(SetSpool(0, 0, nullptr), RC_SUCCESS);
    // Prepares anew in each pass, because SetSpool clears acquisitionPrepared and the last check
    // needs to see it fall from 1 to 0.
    ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
    ASSERT_EQ(head_->controller().acquisitionPrepared, 1);
    ASSERT_EQ(SetSpool(1, c.method, "p"), RC_SUCCESS);
    EXPECT_EQ(s.SpoolMethod, c.stored) << c.method;
    EXPECT_EQ(s.SpoolMethodVariant, c.fits) << c.method;
    EXPECT_EQ(s.SpoolMethodIs4, c.memory) << c.method;
    EXPECT_EQ(s.SpoolMethodIs8, c.compress) << c.method;
    EXPECT_EQ(s.SpoolMethodAbove2, c.multiFile) << c.method;
    EXPECT_EQ(head_->controller().acquisitionPrepared, 0) << "the next start prepares again";
  }
  EXPECT_EQ(SetSpoolThreadCount(4), RC_NOT_SUPPORTED);
  int32_t progress = 7;
  EXPECT_EQ(GetSpoolProgress(&progress), RC_SUCCESS);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(GetSpoolProgress(nullptr), RC_P1_INVALID);
}

TEST_F(Spooling, ProgressCountsAndAnAbortFinishesTheFiles) {
  ASSERT_EQ(SetNumberKinetics(100000), RC_SUCCESS);
  ASSERT_EQ(SetSpool(1, 3, folder_.c_str()), RC_SUCCESS);
  ASSERT_EQ(StartAcquisition(), RC_SUCCESS);
  int32_t progress = 0;
  // Waits for 20 spooled images, which gives the lower bound for the count read back below; more
  // may be written before the abort takes hold.
  EXPECT_TRUE(testing::WaitFor([&] { return GetSpoolProgress(&progress) == RC_SUCCESS && progress >= 20; }));
  EXPECT_EQ(AbortAcquisition(), RC_SUCCESS);
  const std::string index = ReadAll(folder_ + "/Header.dat");
  EXPECT_NE(index.find("*****"), std::string::npos) << "the abort closed the index";
  TMultiSpooler<uint32_t> reader(folder_, 31457280, 10, 0);
  const uint32_t written = reader.GetNumberImages();
  EXPECT_GE(written, 20u);
  std::vector<uint32_t> back(32 * 16);
  for (uint32_t k = 0; k < written; ++k) {
    ASSERT_TRUE(reader.LoadImage(k, back.data(), uint32_t(back.size()))) << k;
    ASSERT_EQ(back, Expected(k + 1)) << k;
  }
}

TEST_F(Spooling, ALostImageIsCountedAndTheHostToldOnce) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The message window is a file descriptor in pointer form here: the library writes to one end of
  // the pipe and the test reads the other.
  head_->controller().device()->SetMessageWindow(reinterpret_cast<void *>(intptr_t(pipe[1])));
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  // Where images 2 and 4 would go a folder stands: they cannot be written, the others can.
  ASSERT_EQ(::mkdir((folder_ + "/i_0000000002.dat").c_str(), 0755), 0);
  // File numbers start at 0, so the blocked files belong to the third and fifth images of the
  // series, which GetImages calls 3 and 5.
  ASSERT_EQ(::mkdir((folder_ + "/i_0000000004.dat").c_str(), 0755), 0);
  ASSERT_EQ(SetSpool(1, 0, (folder_ + "/i_").c_str()), RC_SUCCESS);
  Acquire(RC_NO_NEW_DATA);
  // The images that were written read back whole; the lost ones are absent, never wrong.
  std::vector<int32_t> one(32 * 16);
  int32_t first = 0, last = 0;
  ASSERT_EQ(GetImages(2, 2, one.data(), uint32_t(one.size()), &first, &last), RC_SUCCESS);
  EXPECT_EQ(Image(one, 0), Expected(2));
  EXPECT_EQ(GetImages(3, 3, one.data(), uint32_t(one.size()), &first, &last), RC_NO_NEW_DATA);
  TSpoolChains &chains = SpoolChainsOf(*head_->controller().storeManager()->GetManager());
  ASSERT_NE(chains.losses, nullptr);
  EXPECT_EQ(chains.losses->Count(), 2u);
  qpcam_window_message message{};
  ASSERT_EQ(::read(pipe[0], &message, sizeof message), ssize_t(sizeof message));
  EXPECT_EQ(message.message, platform::RegisterWindowMessageA("NIVRA_SPOOLOVERFLOW"));
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  // Two images were lost but one message was sent. With O_NONBLOCK an empty pipe makes read answer
  // -1 instead of waiting.
  EXPECT_LT(::read(pipe[0], &message, sizeof message), 0) << "once per series";
  // Withdrawn before the pipe is closed, so the device is not left with a descriptor that no
  // longer exists.
  head_->controller().device()->SetMessageWindow(nullptr);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// A folder the series cannot write into is refused when the acquisition starts, for every spooling
// method, rather than losing every image of it: a folder that is missing, a file where the folder
// should be, and (for a user the permissions bind) a folder without write permission.
TEST_F(Spooling, AFolderThatCannotTakeTheFilesIsRefusedAtTheStart) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  const std::string file = folder_ + "/a-file";
  std::ofstream(file) << "not a folder";
  const std::string readOnly = folder_ + "/read-only";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  std::vector<std::string> unusable = {folder_ + "/missing", file};
  // The superuser is not held by the permission bits, so for root the folder would be writable and
  // the start would not be refused.
  if (::geteuid() != 0) unusable.push_back(readOnly);
  for (const std::string &where : unusable) {
    for (const int32_t method : {0, 1, 2, 3, 5, 6, 7, 8, 9}) {
      SCOPED_TRACE(where + ", method " + std::to_string(method));
      // Methods 3 and 8 name a folder inside the unusable place, which they would have to make;
      // the others name a file stem in it.
      const std::string path = where + (method == 3 || method == 8 ? "/spool" : "/img_");
      ASSERT_EQ(SetSpool(1, method, path.c_str()), RC_SUCCESS);
      EXPECT_EQ(StartAcquisition(), RC_SPOOL_SETUP_ERROR);
      int32_t status = 0;
      EXPECT_EQ(GetStatus(&status), RC_SUCCESS);
      // A refused start leaves the camera idle, so the next pass can set another method.
      EXPECT_EQ(status, int32_t(RC_IDLE));
    }
  }
  // The data-file methods make their folder when only it is missing.
  ASSERT_EQ(SetSpool(1, 3, (folder_ + "/made").c_str()), RC_SUCCESS);
  const std::vector<int32_t> data = Acquire();
  EXPECT_EQ(Image(data, kImages - 1), Expected(kImages));
}

}  // namespace
}  // namespace qpcam
