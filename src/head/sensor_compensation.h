// The sensor compensation coefficients of camera type 22 heads: a table of coefficient sets per
// temperature, amplifier, bit depth, pre-amp gain and horizontal speed, kept in a small EEPROM of
// the head's internal bus (device 84, 16-bit memory addresses) and in a comma-separated text file.
// The controller owns one object per ProductID 22 camera; callers hold ApiLock. Results are small
// codes: 0 success, 1 wrong format type, 2 wrong format version, 3 a failed transfer, 4 no
// temperature, 5 a set count outside 1 .. 16, 6 no table (or no file), 7 an index outside the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qpcam {

class TI2CInterface;

class TSensorCompensation {
 public:
  static constexpr uint8_t kDeviceAddress = 84;
  static constexpr uint32_t kMaxSets = 16;
  static constexpr uint32_t kMaxTemperatures = 10;
  // Coefficients per set, and values per set in one temperature block (72 combinations of 8).
  static constexpr uint32_t kValuesPerSet = 8;
  static constexpr uint32_t kBlockValuesPerSet = 576;

  // Throws TNivraException (100) for a null I2C access.
  explicit TSensorCompensation(TI2CInterface *i2c);

  uint32_t Load();
  // Appends the n sets of the combination in the block nearest to the temperature.
  uint32_t GetCoefficients(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain, uint8_t speed,
                           std::vector<float> &out) const;
  // Stores n sets of the caller's (n x 8 values) at the place GetCoefficients reads, with its checks.
  uint32_t SetCoefficients(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain, uint8_t speed,
                           const float *values);
  uint32_t WriteToEEPROM();
  uint32_t ReadFromFile(const char *fileName);
  void SaveToFile(const char *fileName) const;
  uint32_t FindNearestTemperature(int8_t temperature) const;
  static uint32_t CountSetsInFile(const char *fileName);

  uint8_t setCount() const { return setCount_; }
  const std::vector<int8_t> &temperatures() const { return temperatures_; }
  const std::vector<float> &table() const { return table_; }

 private:
  uint32_t CheckHeader();
  uint32_t ReadTemperatures();
  uint32_t ReadCoefficients();
  uint32_t WriteCoefficients();
  // The index of the first value of the combination's sets, or -1 when there is none.
  int64_t Place(int8_t temperature, uint8_t amplifier, uint8_t bitDepth, uint8_t gain, uint8_t speed,
                uint32_t &result) const;
  // The block a temperature takes: the nearest one when the table holds it, else the first.
  size_t Block(int8_t temperature) const;

  TI2CInterface *i2c_;
  uint8_t address_ = kDeviceAddress;
  std::vector<int8_t> temperatures_;
  std::vector<float> table_;
  uint8_t setCount_ = 0;
};

}  // namespace qpcam
