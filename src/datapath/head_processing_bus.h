// What the newer EM model's on-head processing (count conversion, noise filter, photon counting)
// reaches: its FPGA register file over the current camera's internal I2C bus, through the exported
// I2C functions (which check the camera, take ApiLock and log the traffic), and the camera's
// device for device-level photon counting. Host threads, under ApiLock.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qpcam {

constexpr uint8_t kHeadFpgaAddress = 112;

// The current camera's status is not 0.
bool CurrentCameraInitialised();

// While the current camera is initialised with its external bus selected, the selection is lifted
// for the scope's life and set again at its end if the camera is still initialised, so that the
// transfers reach the FPGA on the internal bus.
class TInternalBusScope {
 public:
  TInternalBusScope();
  ~TInternalBusScope();
  TInternalBusScope(const TInternalBusScope &) = delete;
  TInternalBusScope &operator=(const TInternalBusScope &) = delete;

 private:
  uint32_t index_;
  bool restore_ = false;
};

// The exported I2CBurstWrite of the bytes (register first) to the FPGA; its status.
uint32_t WriteHeadRegisters(std::initializer_list<uint8_t> bytes);
// The exported I2CWrite of one register.
uint32_t WriteHeadRegister(uint8_t reg, uint8_t value);
// A one-byte pointer write, then the exported I2CBurstRead of `length` bytes; the read's status, or
// the pointer write's when that failed.
uint32_t ReadHeadRegisters(uint8_t reg, uint8_t *out, uint32_t length);

// Device-level photon counting of the current camera (Device::SetCardValues61); 20075 without an
// initialised camera and device.
uint32_t SetDevicePhotonCounting(uint32_t enabled, uint32_t lower, uint32_t upper);

}  // namespace qpcam
