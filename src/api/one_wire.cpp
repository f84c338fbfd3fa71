// Exports of the header's "1-Wire" section. No camera state check and no lock beyond the
// context's own: OWInit alone needs an initialised camera, whose controller reaches the bridge.
#include "accessories/one_wire_work.h"
#include "core/call_frame.h"
#include "core/guards.h"

namespace {
// Both bounds are valid addresses. Together they span the nonzero seven-bit values, so 0 and 128
// to 255 are refused.
constexpr uint8_t kLowestBusAddress = 1;
constexpr uint8_t kHighestBusAddress = 127;
}  // namespace

extern "C" QPCAM_API uint32_t OWInit(uint8_t address) {
  using namespace qpcam;
  QPCAM_TRACE("Params: address[ %u ]\n", address);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The camera is checked before the address: without an initialised camera, even address 0 gets
    // the camera's status.
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (address < kLowestBusAddress || address > kHighestBusAddress) return RC_P1_INVALID;
    return InitOneWire(address);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWGetNbDevices(void) {
  using namespace qpcam;
  QPCAM_TRACE("Params: none\n");
  // The count itself is the return value, so it must not be compared with RC_SUCCESS.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return OneWireDeviceCount(); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWGetDeviceID(int32_t device, uint8_t *id) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  id[%p ]\n", device, static_cast<void *>(id));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // This export checks the index with CheckOneWireIndex, where those that talk to a slave use
    // CheckOneWireSlave. A bad index is reported ahead of a null id.
    if (const uint32_t status = CheckOneWireIndex(device); status != RC_SUCCESS) return status;
    if (!id) return RC_P2_INVALID;
    // No length is passed, so the caller's buffer must have room for the whole identifier.
    return GiveOneWireDeviceId(device, id);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWSetTransmissionMode(uint16_t mode) {
  using namespace qpcam;
  QPCAM_TRACE("Params: mode[ %u ]\n", mode);
  // The mode is not tested here; whatever SetOneWireTransmissionMode answers is returned.
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return SetOneWireTransmissionMode(mode); });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWReadMem(int32_t device, uint16_t address, uint16_t length, uint8_t *data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  address[ %u ]  length[ %u ]  data[%p ]\n", device, address, length, static_cast<void *>(data));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // The pattern for the slave exports below: check the device index, then any pointer, then run
    // one operation on the slave through WithOneWireSlave and return its code.
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // A null buffer is accepted for a length of 0, since there is nothing to store; with a length
    // of 1 or more it is refused. The code names the fourth parameter.
    if (length > 0 && !data) return RC_P4_INVALID;
    // The lambda captures by reference, so it relies on being run before WithOneWireSlave returns.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.ReadMem(address, length, data); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWWriteMem(int32_t device, uint16_t address, uint16_t length, const uint8_t *data) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  address[ %u ]  length[ %u ]  data[%p ]\n", device, address, length, static_cast<const void *>(data));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // The same rule as for reading: null data passes only with a length of 0. The address and
    // length are not compared with the memory's size here.
    if (length > 0 && !data) return RC_P4_INVALID;
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.WriteMem(address, length, data); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWLockMemPageRegister(int32_t device) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]\n", device);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // Takes no argument beyond the device, so the slave check is the only test made before the
    // operation.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.LockMemPageRegister(); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWPulsePIO(int32_t device, uint8_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  value[ %u ]\n", device, value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // All 256 values of the byte are passed on; the slave's code is the only verdict on them.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.PulsePIO(value); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWReadPIORegister(int32_t device, uint8_t reg, uint8_t *value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  reg[ %u ]  value[%p ]\n", device, reg, static_cast<void *>(value));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // The refusal codes follow the parameter's position: value comes third here, but second in
    // OWReadPIO, which answers RC_P2_INVALID.
    if (!value) return RC_P3_INVALID;
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.ReadPIORegister(reg, value); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWReadPIO(int32_t device, uint8_t *value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  value[%p ]\n", device, static_cast<void *>(value));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // Tested after the slave, so a bad device index with a null pointer reports the device.
    if (!value) return RC_P2_INVALID;
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.ReadPIO(value); });
  });
  // The byte that was read is not traced; only the code is, here and in the other read exports.
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWResetPIOActivityLatch(int32_t device) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]\n", device);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    // A separate call for the host: OWReadPIO and OWSetPIO above and below make one slave
    // operation each and do not reset the latch from here.
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.ResetPIOActivityLatch(); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWSetMemPageRegister(int32_t device, uint8_t page, uint8_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  page[ %u ]  value[ %u ]\n", device, page, value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // Page and value go to the slave in this order and untested; both are bytes, so swapping them
    // would compile unnoticed.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.SetMemPageRegister(page, value); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWSetPIO(int32_t device, uint8_t value, uint32_t waitMs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  value[ %u ]  wait[ %u ]\n", device, value, waitMs);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // waitMs is handed to the slave along with the value; the export adds no delay of its own.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.SetPIO(value, waitMs); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t OWWritePIORegister(int32_t device, uint8_t reg, uint8_t value) {
  using namespace qpcam;
  QPCAM_TRACE("Params: device[ %d ]  reg[ %u ]  value[ %u ]\n", device, reg, value);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (const uint32_t status = CheckOneWireSlave(device); status != RC_SUCCESS) return status;
    // The value is passed by copy, so there is no pointer to test, unlike in OWReadPIORegister.
    // The register number is left to the slave to judge.
    return WithOneWireSlave(device, [&](OWSlave &s) { return s.WritePIORegister(reg, value); });
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}
