// A multi-page little-endian TIFF file written frame by frame while an acquisition is spooled: each
// frame's 16-bit grey samples, then at once its IFD; only the 4-byte link to each IFD is patched
// afterwards. The first IFD of a file carries eight of the private acquisition tags.
//
// Not thread-safe: the TIFF spooler calls it under its own lock from its dispatch thread. Nothing
// is allocated per frame.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>

namespace qpcam {

// The values of the acquisition image-info record that the stream writes.
struct TTiffStreamInfo {
  int32_t AcquisitionMode = 0;
  int32_t TriggerMode = 0;
  float ExposureTime = 0.0f;
  float AccumulationCycleTime = 0.0f;
  float KineticCycleTime = 0.0f;
  float ReadoutTime = 0.0f;  // seconds per pixel
  float VerticalShiftSpeed = 0.0f;

  // From any record with the image-info record's member names.
  template <class Info>
  static TTiffStreamInfo From(const Info &info) {
    TTiffStreamInfo out;
    out.AcquisitionMode = static_cast<int32_t>(info.mi_acquisitionMode);
    out.TriggerMode = static_cast<int32_t>(info.mi_triggerMode);
    out.ExposureTime = info.mf_exposureTime;
    out.AccumulationCycleTime = info.mf_accumulationCycleTime;
    out.KineticCycleTime = info.mf_kineticCycleTime;
    out.ReadoutTime = info.mf_readoutTime;
    out.VerticalShiftSpeed = info.mf_verticalShiftSpeed;
    return out;
  }
};

class TTiffStream : public std::ofstream {
 public:
  // Makes the buffer that 32-bit frames are converted through (std::bad_alloc when it cannot).
  TTiffStream(const TTiffStreamInfo &info, uint32_t width, uint32_t height);
  // The acquisition image-info record (or any record with its member names).
  template <class Info>
  TTiffStream(const Info &info, uint32_t width, uint32_t height)
      : TTiffStream(TTiffStreamInfo::From(info), width, height) {}
  ~TTiffStream() override;
  TTiffStream(const TTiffStream &) = delete;
  TTiffStream &operator=(const TTiffStream &) = delete;

  // Truncates or creates path and writes the header; false when it cannot be opened (nothing is
  // written then, and the frames that follow write nothing).
  bool Open(const char *path);
  // A failed close sets the fail state.
  void Close();
  // width x height samples, or zero samples for null data, then the frame's IFD.
  void WriteFrame16(const uint16_t *data);
  // The samples of 32-bit values held at 0 and 65,535; no IFD (the caller remembers the position
  // before and calls WriteIfd after).
  void WriteFrame16From32(const int32_t *data);
  void WriteFrame16From32(const uint32_t *data);
  // The IFD of the frame whose samples start at frameOffset; patches the previous link to it. A
  // file that passes the 32-bit offsets of TIFF is failed rather than written with wrapped ones.
  void WriteIfd(std::streampos frameOffset);
  void WriteFloatTag(uint16_t tag, float value);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  template <class T>
  void WriteSamplesFrom32(const T *data);
  void SkipSamples();
  uint64_t FrameBytes() const { return uint64_t{width_} * height_ * 2; }

  std::unique_ptr<uint16_t[]> chunk_;
  size_t chunkSamples_;
  std::streampos link_ = 0;
  uint8_t firstFrame_ = 0;
  uint32_t width_;
  uint32_t height_;
  TTiffStreamInfo info_;
};

}  // namespace qpcam
