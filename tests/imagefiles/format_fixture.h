// The format-save tests' cases: each read mode's regions, acquired on a simulated head, and the
// image record a save is given for them. Readers outside the library (Debian's Python packages and tools) check the files;
// their scripts live in tests/imagefiles/readers.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagefiles/ferno_image.h"
#include "imagefiles/format_save.h"
#include "qpcam/qpcam.h"
#include "tests/imagefiles/simulated_camera.h"

namespace qpcam::test {

// The read modes' regions in detector pixels of the simulated head (1024 x 256, rows from 1 at the
// bottom), as a host asks for them; the library's own replace them once acquired.
struct SaveCase {
  const char *name;
  uint8_t readMode;
  std::vector<TReadoutRegion> regions;
  uint32_t images = 1;
  uint8_t acquisitionMode = 1;
};

inline std::vector<TReadoutRegion> FvbRegions(int32_t hbin = 1) { return {{1, 32, 64, 1, 32, hbin}}; }
inline std::vector<TReadoutRegion> SingleTrackRegions() { return {{1, 20, 64, 16, 5, 1}}; }
inline std::vector<TReadoutRegion> MultiTrackRegions() {
  return {{1, 10, 64, 6, 5, 1}, {1, 20, 64, 16, 5, 1}, {1, 30, 64, 26, 5, 1}};
}
inline std::vector<TReadoutRegion> RandomTrackRegions() { return {{1, 8, 64, 3, 6, 1}, {1, 25, 64, 20, 6, 1}}; }
inline std::vector<TReadoutRegion> ImageRegions(int32_t vbin = 2, int32_t hbin = 2) {
  return {{1, 32, 64, 1, vbin, hbin}};
}

// The read modes x series of 1 and 5 images that every format runs.
inline std::vector<SaveCase> ReadModeCases() {
  std::vector<SaveCase> cases;
  const struct {
    const char *name;
    uint8_t mode;
    std::vector<TReadoutRegion> regions;
  } modes[] = {{"fvb", 0, FvbRegions(2)},
               {"single track", 3, SingleTrackRegions()},
               {"multi-track", 1, MultiTrackRegions()},
               {"random track", 2, RandomTrackRegions()},
               {"binned image", 4, ImageRegions()}};
  for (const auto &m : modes) {
    cases.push_back({m.name, m.mode, m.regions, 1, 1});
    cases.push_back({m.name, m.mode, m.regions, 5, 3});
  }
  return cases;
}

// The frame source's count of sensor pixel (x, y) of exposure n, all from 1.
inline int32_t SourceCount(int32_t x, int32_t y, uint32_t n) { return (x + 2 * y + 5 * static_cast<int32_t>(n)) % 1000 + 100; }

// Image n's counts as the camera delivers them: region after region, binned rows bottom up.
inline std::vector<int32_t> ImageCounts(const std::vector<TReadoutRegion> &regions, uint32_t n) {
  std::vector<int32_t> out;
  for (const TReadoutRegion &r : regions) {
    const int32_t cols = (r.Right - r.Left + 1) / r.HBin;
    const int32_t rows = (r.Top - r.Bottom + 1) / r.VBin;
    for (int32_t k = 0; k < rows; ++k)
      for (int32_t c = 0; c < cols; ++c) {
        int32_t sum = 0;
        for (int32_t dy = 0; dy < r.VBin; ++dy)
          for (int32_t dx = 0; dx < r.HBin; ++dx) sum += SourceCount(r.Left + c * r.HBin + dx, r.Bottom + k * r.VBin + dy, n);
        out.push_back(sum);
      }
  }
  return out;
}

// The simulated head's sensor.
constexpr TImageRect kSimulatedSensor{1, 256, 1024, 1};

inline std::unique_ptr<TFernoImage> MakeSaveImage(const SaveCase &c, TImageRect full = kSimulatedSensor) {
  auto image = std::make_unique<TFernoImage>(full, static_cast<uint32_t>(c.regions.size()),
                                             c.regions.data(), c.images, 0, true);
  image->ReadPattern = c.readMode;
  image->Mode = c.acquisitionMode;
  image->ExposureTime = 0.25f;
  image->KineticCycleTime = 0.5f;
  image->IntegrationCycleTime = 0.3f;
  image->NoIntegrations = 2;
  image->AcqTime = 1614953220;  // 2021-03-05 14:07:00 UTC
  image->Serial = 12345;
  CopyText(image->HeadModel, "SIMhead");
  image->Temperature = -60.5f;
  return image;
}

// Every image of a case one after another, as the frame source's counts.
inline std::vector<int32_t> CaseCounts(const SaveCase &c) {
  std::vector<int32_t> all;
  for (uint32_t n = 1; n <= c.images; ++n) {
    const auto one = ImageCounts(c.regions, n);
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

// For a test of a file writer alone: the case's counts put into the image by hand.
inline void FillByHand(TFernoImage &image, const SaveCase &c) {
  const std::vector<int32_t> counts = CaseCounts(c);
  StoreCountsInImage(image, counts.data(), counts.size());
}

// The count of pixels an image of the regions has.
template <class It>
uint32_t RegionPixels(It first, It last) {
  uint32_t total = 0;
  for (; first != last; ++first) total += (first->Top - first->Bottom + 1) / first->VBin * ((first->Right - first->Left + 1) / first->HBin);
  return total;
}

// A case's read mode and series set through the exports on a simulated head and acquired there:
// the case then holds the regions the library read out, and counts() gives every image as the
// saves read them back.
class SimulatedSeries {
 public:
  explicit SimulatedSeries(SaveCase &c, const std::string &keys = "")
      : camera_(std::make_unique<SimulatedCamera>("format", keys)) {
    result_ = camera_->result();
    if (result_ == RC_SUCCESS) result_ = Arrange(c);
    if (result_ != RC_SUCCESS) return;
    float e = 0, a = 0, k = 0;
    ::GetAcquisitionTimings(&e, &a, &k);  // builds the region list as the preparation does
    const auto &regions = camera_->state().ReadoutRegions;
    c.regions.assign(regions.begin(), regions.end());
    images_ = c.images;
    Acquire();
  }
  // Acquires the same series again (after its images were freed).
  uint32_t Acquire() {
    acquisition_ = std::make_unique<Acquisition>(images_, RegionPixels(camera_->state().ReadoutRegions.begin(), camera_->state().ReadoutRegions.end()));
    return result_ = acquisition_->result();
  }
  SimulatedSeries(const SimulatedSeries &) = delete;
  SimulatedSeries &operator=(const SimulatedSeries &) = delete;

  uint32_t result() const { return result_; }
  const std::vector<int32_t> &counts() const { return acquisition_->all(); }
  SimulatedCamera &camera() { return *camera_; }

 private:
  static uint32_t Arrange(const SaveCase &c) {
    const TReadoutRegion &r = c.regions.at(0);
    uint32_t status = ::SetReadMode(c.readMode);
    if (status != RC_SUCCESS) return status;
    switch (c.readMode) {
      case 0:
        status = ::SetFVBHBin(r.HBin);
        break;
      case 1: {
        int32_t bottom = 0, gap = 0;
        status = ::SetMultiTrack(static_cast<int32_t>(c.regions.size()), r.Top - r.Bottom + 1, 0, &bottom, &gap);
        if (status == RC_SUCCESS) status = ::SetMultiTrackHRange(r.Left, r.Right);
        break;
      }
      case 2: {
        std::vector<int32_t> areas;
        for (const TReadoutRegion &t : c.regions) {
          areas.push_back(t.Bottom);
          areas.push_back(t.Top);
        }
        status = ::SetRandomTracks(static_cast<int32_t>(c.regions.size()), areas.data());
        break;
      }
      case 3:
        status = ::SetSingleTrack((r.Top + r.Bottom) / 2, r.Top - r.Bottom + 1);
        break;
      default:
        status = ::SetImage(r.HBin, r.VBin, r.Left, r.Right, r.Bottom, r.Top);
    }
    if (status == RC_SUCCESS) status = ::SetAcquisitionMode(c.acquisitionMode);
    if (status == RC_SUCCESS && c.acquisitionMode == 3) status = ::SetNumberKinetics(static_cast<int32_t>(c.images));
    return status;
  }

  std::unique_ptr<SimulatedCamera> camera_;
  std::unique_ptr<Acquisition> acquisition_;
  uint32_t images_ = 1;
  uint32_t result_ = RC_ERROR;
};

// A folder of the test's own under TMPDIR.
inline std::string SaveFolder(const std::string &name) {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
  std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
  return dir;
}

inline std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool Exists(const std::string &path) { return std::ifstream(path).good(); }

// Runs a command and gives its standard output; exitCode gets its exit status.
inline std::string RunCommand(const std::string &command, int *exitCode = nullptr) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Debian's Python, with the readers' packages; an empty string when it is not there.
inline std::string DebianPython(const char *modules) {
  const std::string python = "/usr/bin/python3";
  int code = -1;
  RunCommand(python + " -c 'import " + std::string(modules) + "' 2>/dev/null", &code);
  return code == 0 ? python : std::string();
}

inline std::string ReaderScript(const char *name) { return std::string(QPCAM_SOURCE_DIR) + "/tests/imagefiles/readers/" + name; }

// "key value..." lines of a reader's output.
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qpcam::test
