// Configuration access: where the detector ini is, the "System" switches it holds, and configuration
// files opened from disk, from the archive linked into the library, or from the camera.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace qpcam {

constexpr size_t kMaxPath = 260;

// Full path of the detector ini, rewritten by every Initialize (under the initialisation semaphore).
extern char DetectorIniPath[kMaxPath];

// Sets DetectorIniPath from the folder or file the host passed (null or empty: beside the library).
void GetDetectorIniPath(const char *dir);

// The "System" switches of the detector ini, re-read at every use.
struct TSystemSwitches {
  const char *iniPath = nullptr;  // set by the caller
  uint32_t Debug = 0;
  uint32_t Expert = 0;
  uint32_t DemoMode = 0;
  uint32_t RemoteMode = 0;
  uint32_t automate = 0;
  uint32_t MSTimings = 0;
  uint32_t DisableStrictVersionControl = 0;
  uint32_t TryDir = 0;
  uint32_t IgnoreAcquisitionMessages = 0;
  uint32_t MaxUSBBulkReadSize = 0;
  uint32_t SpeechRecognition = 0;
  uint32_t plogSeverity = 0;
};

// Reads the twelve switches, in their fixed key order, from section "System" (default 0 each).
void ReadSystemSwitches(TSystemSwitches &record);
// The "Debug" switch of the detector ini at DetectorIniPath, read afresh.
uint32_t ReadDebugSwitch();

// Opaque handle of the library's own module; the archive is one of its resources.
using ModuleHandle = const void *;
ModuleHandle OwnModule();

// A configuration file opened by name. Not thread-safe itself; different handles may be used on
// different threads at once.
class TConfigFile {
 public:
  TConfigFile(const char *name, const char *iniPath, ModuleHandle module);
  ~TConfigFile();
  TConfigFile(const TConfigFile &) = delete;
  TConfigFile &operator=(const TConfigFile &) = delete;

  // The open stream (owned by the handle), or null. With allowCamera the current camera's file
  // source may send the request to the camera's own stored files.
  std::istream *Open(bool allowCamera);
  // Disk (only when "TryDir" allows it and the file is there) or the archive.
  std::istream *OpenLocal();
  // Drops the stream.
  void Close();

  bool fromArchive() const { return fromArchive_; }
  const std::string &fileName() const { return fileName_; }

 private:
  std::unique_ptr<std::istream> stream_;
  std::string fileName_;
  std::string iniPath_;
  ModuleHandle module_;
  bool fromArchive_ = false;
};

// A new memory stream holding the archive entry whose name (case-insensitive) is the file name and
// extension of filePath; null when the resource or entry is missing or cannot be read.
std::unique_ptr<std::iostream> OpenEmbeddedArchiveFile(const char *resourceName, const char *filePath,
                                                       ModuleHandle module);

// Seam to the camera's own stored configuration files (the head's additional data). Until the
// controller provides it, nothing is found there.
using CameraFileOpener = std::unique_ptr<std::istream> (*)(const char *nameWithExtension);
void SetCameraFileOpener(CameraFileOpener opener);

}  // namespace qpcam
