// The analogue front ends of ProductIDs 7 and 8 (AFEPuvo285) and 14 (AFEVimbo): the front-end
// chip's serial registers written as bit-reversed words through the FPGA register file, with caches
// that suppress a write of the value the chip already holds. A cache takes a value only once the
// chip acknowledged it, so a write that failed is made again on the next call. The controller
// owns them; callers hold ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class TI2CInterface;

// The 16-bit word of register r (0 to 7) and value v (below 2048): (v * 32 + r * 2) with its bits
// in reverse order (bit 0 becomes bit 15).
uint16_t AFERegisterWord(uint32_t reg, uint32_t value);

class TAFE {
 public:
  virtual ~TAFE() = default;
  virtual uint32_t Initialise() = 0;
  virtual uint32_t SetGain(uint32_t value) = 0;
  virtual uint32_t SetChannelGains(uint32_t value) = 0;
  virtual uint32_t SetClampLevel(uint32_t value) = 0;
  virtual uint32_t DefaultGain(bool emGain) const = 0;
  virtual uint32_t DefaultChannelGain(bool emGain) const = 0;
  virtual uint32_t DefaultClampLevel() const = 0;
};

class AFEPuvo285 : public TAFE {
 public:
  explicit AFEPuvo285(TI2CInterface *i2c) : i2c_(i2c) {}

  // A value of 2048 or more gives 20067; else the block [200, high, low] to the FPGA.
  uint32_t WriteRegister(uint32_t reg, uint32_t value);
  // Control 128, gain 124, clamp 125, mode 8, channel gains 31; the first failure is returned.
  uint32_t Initialise() override;
  // Above 1023: 20066.
  uint32_t SetGain(uint32_t value) override;
  // Above 63: 20066; registers 4 to 7 take the same value, stopping at the first failure.
  uint32_t SetChannelGains(uint32_t value) override;
  // Above 255: 20066.
  uint32_t SetClampLevel(uint32_t value) override;
  uint32_t DefaultGain(bool emGain) const override { return emGain ? 77 : 124; }
  uint32_t DefaultChannelGain(bool emGain) const override { return emGain ? 58 : 31; }
  uint32_t DefaultClampLevel() const override { return 125; }

  uint32_t cachedGain() const { return gain_; }
  uint32_t cachedChannelGain() const { return channelGain_; }
  uint32_t cachedClampLevel() const { return clampLevel_; }

 private:
  TI2CInterface *i2c_;
  // Out of each register's range, so that the first write always goes out.
  uint32_t gain_ = 2048;
  uint32_t channelGain_ = 255;
  uint32_t clampLevel_ = 255;
};

class AFEVimbo {
 public:
  explicit AFEVimbo(TI2CInterface *i2c) : i2c_(i2c) {}

  // As AFEPuvo285's, through register 210.
  uint32_t WriteRegister(uint32_t reg, uint32_t value);
  // Control 128, gain 77 and clamp 255 unless held already, mode 0, channel gains 31.
  uint32_t Initialise();
  uint32_t SetChannelGains(uint32_t value);
  // Below 1024 (gain) and 256 (clamp level); a value the chip holds is not written again.
  uint32_t SetGain(uint32_t value);
  uint32_t SetClampLevel(uint32_t value);

  uint32_t cachedGain() const { return gain_; }
  uint32_t cachedChannelGain() const { return channelGain_; }
  uint32_t cachedClampLevel() const { return clampLevel_; }

 private:
  TI2CInterface *i2c_;
  uint32_t gain_ = 1024;
  uint32_t channelGain_ = 64;
  uint32_t clampLevel_ = 256;
};

}  // namespace qpcam
