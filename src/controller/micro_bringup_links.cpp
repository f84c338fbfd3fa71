// The calls the analogue chain and the cooling make into controller parts of the head bring-up
// (the cooler register 176 and FPGA register 199), each through its MicroSeams entry. The product
// rules of the register are applied here, so products without the register answer as they always
// do; a missing seam on a product that has the register answers 20991 and writes or reads nothing.
#include "controller/micro.h"
#include "core/log.h"

namespace qpcam {

namespace {

uint32_t Missing(const Micro &micro, const char *what) {
  LOG_WARN("Micro - %s of camera %d is not part of this build", what, micro.cameraIndex);
  return RC_NOT_SUPPORTED;
}

}  // namespace

uint32_t Micro::WriteCoolerEnableRegister(uint32_t coolerOff) {
  if (!IsProductIDIn13_14_15_17_18_21_22_26()) return RC_SUCCESS;
  if (!ControllerLifecycleSeams().writeCoolerEnableRegister) return Missing(*this, "the cooler enable register");
  return ControllerLifecycleSeams().writeCoolerEnableRegister(*this, coolerOff);
}

uint32_t Micro::ReadCoolerStatusByte(uint32_t &coolerOff) {
  coolerOff = 0;
  if (!IsProductIDIn13_14_15_21_22_26()) return RC_SUCCESS;
  if (!ControllerLifecycleSeams().readCoolerStatusByte) return Missing(*this, "the cooler status register");
  return ControllerLifecycleSeams().readCoolerStatusByte(*this, coolerOff);
}

uint32_t Micro::ReadOverTemperatureFlag(uint32_t &flag) {
  flag = 0;
  const uint32_t id = GetProductID();
  if (id != 13 && id != 21 && id != 22) return RC_SUCCESS;
  if (!ControllerLifecycleSeams().readOverTemperatureFlag) return Missing(*this, "the over-temperature flag");
  return ControllerLifecycleSeams().readOverTemperatureFlag(*this, flag);
}

uint32_t Micro::WriteFPGARegister199(uint32_t value) {
  if (!ControllerLifecycleSeams().writeFPGARegister199) return Missing(*this, "FPGA register 199");
  return ControllerLifecycleSeams().writeFPGARegister199(*this, value);
}

}  // namespace qpcam
