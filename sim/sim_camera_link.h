// The Camera Link interface of a ProductID 17 head. Its registers sit in the FPGA's register file:
// 188 the output mode (0 to 3), 189 the setting, 191 and 192 the pixel count less one, low byte
// first. It takes every register write the FPGA acknowledged and keeps what it was last told, so
// that a test can see the interface the library configured. Threads: called with the head's lock
// held.
#pragma once

#include <cstdint>

namespace qpsim {

class SimCameraLink {
 public:
  static constexpr uint8_t kModeRegister = 188;
  static constexpr uint8_t kSettingRegister = 189;
  static constexpr uint8_t kCountLowRegister = 191;
  static constexpr uint8_t kCountHighRegister = 192;

  // An acknowledged write [register, values...] of the FPGA's register file.
  void Written(const uint8_t *payload, uint32_t length) {
    if (length < 2) return;
    for (uint32_t i = 1; i < length; ++i) {
      const uint32_t reg = uint32_t{payload[0]} + i - 1;
      const uint8_t value = payload[i];
      if (reg == kModeRegister) mode_ = value;
      else if (reg == kSettingRegister) setting_ = value;
      else if (reg == kCountLowRegister) countLow_ = value;
      else if (reg == kCountHighRegister) countHigh_ = value;
      else continue;
      ++writes_;
    }
  }

  // -1 until written.
  int32_t mode() const { return mode_; }
  int32_t setting() const { return setting_; }
  // The pixel count the interface sends per line (-1 until both count registers were written).
  int32_t count() const { return countLow_ < 0 || countHigh_ < 0 ? -1 : (countHigh_ << 8 | countLow_) + 1; }
  // Registers of the interface written.
  uint32_t writes() const { return writes_; }

 private:
  int32_t mode_ = -1;
  int32_t setting_ = -1;
  int32_t countLow_ = -1;
  int32_t countHigh_ = -1;
  uint32_t writes_ = 0;
};

}  // namespace qpsim
