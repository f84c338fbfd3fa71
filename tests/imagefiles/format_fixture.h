// Images of the format-save tests, built by hand for each read mode, and the entries the saves read
// back through: the counts (the frame source's test image, binned as the camera bins) and the IRIG
// time stamps. Readers outside the library (Debian's Python packages and tools) check the files;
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
#include "imagefiles/format_save_seams.h"
#include "imagefiles/save_seams.h"
#include "qpcam/qpcam.h"

namespace qpcam::test {

// Detector 64 x 32: the read modes' regions in detector pixels (rows from 1 at the bottom).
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

struct FormatSeamState {
  SaveCase current;
  uint32_t readStatus = RC_SUCCESS;
  uint32_t failImage = 0;  // GetImages fails for this image (from 1); 0 none
  // Counts instead of the frame source's (all images one after another).
  std::vector<int32_t> counts;
};

inline FormatSeamState &SeamState() {
  static FormatSeamState state;
  return state;
}

inline std::unique_ptr<TFernoImage> MakeSaveImage(const SaveCase &c) {
  auto image = std::make_unique<TFernoImage>(TImageRect{1, 32, 64, 1}, static_cast<uint32_t>(c.regions.size()),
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

inline std::vector<int32_t> AllCounts(const FormatSeamState &s) {
  if (!s.counts.empty()) return s.counts;
  std::vector<int32_t> all;
  for (uint32_t n = 1; n <= s.current.images; ++n) {
    const auto one = ImageCounts(s.current.regions, n);
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

// Installs the read-back entries for the lifetime of the scope, answering from SeamState().
class FormatSeamScope {
 public:
  explicit FormatSeamScope(const SaveCase &c) {
    SeamState() = FormatSeamState{};
    SeamState().current = c;
    savedRetrieval_ = RetrievalSeams();
    RetrievalSeams().getAcquiredData = [](int32_t *buffer, uint32_t size) -> uint32_t {
      if (SeamState().readStatus != RC_SUCCESS) return SeamState().readStatus;
      const auto all = AllCounts(SeamState());
      if (size != all.size()) return RC_P2_INVALID;
      std::copy(all.begin(), all.end(), buffer);
      return RC_SUCCESS;
    };
    RetrievalSeams().getImages = [](int32_t first, int32_t last, int32_t *buffer, uint32_t size, int32_t *validFirst,
                                 int32_t *validLast) -> uint32_t {
      const FormatSeamState &s = SeamState();
      if (s.readStatus != RC_SUCCESS) return s.readStatus;
      if (first < 1 || last < first || static_cast<uint32_t>(last) > s.current.images) return RC_P1_INVALID;
      if (s.failImage >= static_cast<uint32_t>(first) && s.failImage <= static_cast<uint32_t>(last))
        return RC_NO_NEW_DATA;
      const auto all = AllCounts(s);
      const size_t per = all.size() / s.current.images;
      const size_t need = per * static_cast<size_t>(last - first + 1);
      if (size < need) return RC_P4_INVALID;
      std::copy(all.begin() + static_cast<long>(per * (first - 1)), all.begin() + static_cast<long>(per * last), buffer);
      if (validFirst) *validFirst = first;
      if (validLast) *validLast = last;
      return RC_SUCCESS;
    };
  }
  ~FormatSeamScope() {
    RetrievalSeams() = savedRetrieval_;
  }
  FormatSeamScope(const FormatSeamScope &) = delete;
  FormatSeamScope &operator=(const FormatSeamScope &) = delete;

 private:
  ImageRetrievalSeams savedRetrieval_;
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
