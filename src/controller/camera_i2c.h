// The block interface the accessory code uses for a camera's head bus: 0 when the controller
// answered success, 2 otherwise. The camera table keeps one per initialised camera; used under
// ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;

class TI2c {
 public:
  virtual ~TI2c() = default;
  virtual int WriteBlock(uint8_t address, const uint8_t *data, uint32_t length) = 0;
  virtual int ReadBlock(uint8_t address, uint8_t *data, uint32_t length) = 0;
};

class TCameraI2c : public TI2c {
 public:
  explicit TCameraI2c(Micro *controller) : controller_(controller) {}
  int WriteBlock(uint8_t address, const uint8_t *data, uint32_t length) override;
  int ReadBlock(uint8_t address, uint8_t *data, uint32_t length) override;

 private:
  Micro *controller_;
};

}  // namespace qpcam
