// A traffic log: the I2C transfers, the USB vendor requests or the frame metadata of one camera,
// written as text lines to "I2CLog%d.txt", "VRLog%d.txt" or "MetadataLog%d.txt" in the current
// directory, shaped by keys of the detector ini's "System" section. Logging never fails the
// traffic it records: every operation answers 20002.
//
// Threads: any; lock_ guards the stream and is held for each whole entry.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qpcam {

// The fields of a frame's metadata that its log entry prints, with the widths they have there.
struct MetadataLogFields {
  uint16_t version = 0;
  uint32_t frameCount = 0;
  uint32_t tickCount = 0;
  uint8_t controlData = 0;
  uint16_t fifoLevel = 0;
  uint8_t missedTriggerCount = 0;
  std::array<uint8_t, 16> irig{};
};

class TCommLog {
 public:
  static constexpr uint64_t kTrimAbove = 41943040;  // 40 MiB
  static constexpr uint64_t kKeepWhenTrimmed = 10485760;

  // iniPath: the detector ini. The I2C and vendor-request logs are the controller's.
  static std::unique_ptr<TCommLog> OpenI2CLog(const char *iniPath, int32_t cameraIndex);
  static std::unique_ptr<TCommLog> OpenVRLog(const char *iniPath, int32_t cameraIndex);
  static std::unique_ptr<TCommLog> OpenMetadataLog(const char *iniPath, int32_t cameraIndex,
                                                   const MetadataLogFields *record);

  uint32_t LogI2CWrite(uint32_t device, uint32_t reg, uint32_t value);
  uint32_t LogI2CRead(uint32_t device, uint32_t reg, uint32_t value);
  uint32_t LogI2CBurstWrite(uint32_t device, uint32_t length, const uint8_t *bytes);
  uint32_t LogI2CBurstRead(uint32_t device, uint32_t length, const uint8_t *bytes);
  // direction 1 is device to host. The data of the EEPROM unlock requests (193, 194) is never shown.
  uint32_t LogVendorRequest(int32_t cameraIndex, uint32_t request, uint32_t value, uint32_t index, uint32_t length,
                            uint32_t direction, uint32_t reserved, const uint8_t *data, uint32_t result);
  uint32_t LogMetadata();
  uint32_t Close();

  bool enabled() const { return enabled_; }
  bool hex() const { return hex_; }
  const std::string &fileName() const { return fileName_; }

  // "%s %02d:%02d:%02d.%03d": the short date and the UTC time of day.
  static std::string TimeStamp();
  // The request's name in the log, or "".
  static const char *RequestName(uint32_t request);

 private:
  enum class Kind { kI2C, kVR, kMetadata };
  TCommLog(Kind kind, const char *iniPath, int32_t cameraIndex);
  void OpenFile();
  bool EnsureStream();
  void Entry(const std::string &text);
  std::string Number(uint64_t value, int width) const;
  std::string Length(uint32_t length) const;
  std::string DataList(const uint8_t *bytes, uint32_t length, bool breakLines, bool masked) const;
  bool I2CFiltered(uint32_t device) const;
  uint32_t LogI2C(const char *tag, uint32_t device, uint32_t reg, uint32_t value);
  uint32_t LogBurst(const char *tag, uint32_t device, uint32_t length, const uint8_t *bytes);

  Kind kind_;
  bool enabled_ = false;
  std::string fileName_;
  std::unique_ptr<std::ofstream> stream_;
  bool hex_ = false;
  bool editable_ = false;
  std::mutex lock_;
  int32_t filterCount_ = 0;  // I2C: devices listed; VR: filter mode; metadata: the camera index
  std::vector<uint32_t> filter_;
  bool includeData_ = true;
  const MetadataLogFields *record_ = nullptr;
  uint16_t version_ = 0;
};

}  // namespace qpcam
