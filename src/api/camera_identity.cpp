// Exports of the header's "Camera identity" section.
// Each holds ApiLock from its checks on: a ShutDown or an Initialize on another host thread frees or
// builds the records it reads.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_identity.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/head_record_refresh.h"

// Sets the caller's number to 0 before the camera check, so a failed call leaves 0 there and not
// an old value. The pointer therefore has to be tested before the camera, unlike in most exports
// here.
extern "C" QPCAM_API uint32_t GetCameraSerialNumber(int32_t *number) {
  using namespace qpcam;
  QPCAM_TRACE("Params: number[ %p ]\n", static_cast<void *>(number));
  // Kept outside the lambda so that the result trace can print it without reading through number,
  // which may be null.
  int32_t value = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (!number) return RC_P1_INVALID;
    *number = 0;
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    value = identity::SerialNumber();
    *number = value;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  number[ %d ]\n", ret, value);
  return ret;
}

// Refuses during an acquisition, before the pointer is looked at: a null info while acquiring
// gives RC_ACQUIRING. The record is filled in place by DICameraInfo, so its contents after a
// failure depend on that call.
extern "C" QPCAM_API uint32_t GetDICameraInfo(DIInfoRecord *info) {
  using namespace qpcam;
  QPCAM_TRACE("Params: info[ %p ]\n", static_cast<void *>(info));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (IsAcquiring()) return RC_ACQUIRING;
    if (!info) return RC_P1_INVALID;
    return identity::DICameraInfo(*info);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Tests the camera first, then xSize, then ySize, so with both pointers null the answer is
// RC_P1_INVALID.
extern "C" QPCAM_API uint32_t GetPixelSize(float *xSize, float *ySize) {
  using namespace qpcam;
  QPCAM_TRACE("Params: xSize[ %p ]  ySize[ %p ]\n", static_cast<void *>(xSize), static_cast<void *>(ySize));
  float x = 0.0f, y = 0.0f;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!xSize) return RC_P1_INVALID;
    if (!ySize) return RC_P2_INVALID;
    const uint32_t result = identity::PixelSize(x, y);
    // The sizes are handed over only on success; after a failure the caller's two variables keep
    // what they held. The trace below still prints the local values.
    if (result == RC_SUCCESS) {
      *xSize = x;
      *ySize = y;
    }
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  xSize[ %f ]  ySize[ %f ]\n", ret, static_cast<double>(x), static_cast<double>(y));
  return ret;
}

// No buffer length is passed in, so the caller must supply room for whatever name HeadModel
// writes, including its end.
extern "C" QPCAM_API uint32_t GetHeadModel(char *name) {
  using namespace qpcam;
  QPCAM_TRACE("Params: name[ %p ]\n", static_cast<void *>(name));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!name) return RC_P1_INVALID;
    return identity::HeadModel(name);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Answers 1 without the lock or a camera check, as it reads no camera record; it works before any
// initialisation.
extern "C" QPCAM_API uint32_t GetNumberDevices(int32_t *numDevs) {
  using namespace qpcam;
  QPCAM_TRACE("Params: numDevs[ %p ]\n", static_cast<void *>(numDevs));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!numDevs) return RC_P1_INVALID;
    *numDevs = 1;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Accepts only 0, which fits the single device that GetNumberDevices reports. Nothing is stored,
// so calling it changes no later answer.
extern "C" QPCAM_API uint32_t SelectDevice(int32_t devNum) {
  using namespace qpcam;
  QPCAM_TRACE("Params: devNum[ %d ]\n", devNum);
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t { return devNum == 0 ? RC_SUCCESS : RC_P1_INVALID; });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// The pointer is tested before the device number although it is the second argument: devNum 1 with
// a null id gives RC_P2_INVALID. Only device 0 passes, its id is 0, and id is left untouched on
// failure.
extern "C" QPCAM_API uint32_t GetID(int32_t devNum, int32_t *id) {
  using namespace qpcam;
  QPCAM_TRACE("Params: devNum[ %d ]  id[ %p ]\n", devNum, static_cast<void *>(id));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!id) return RC_P2_INVALID;
    if (devNum != 0) return RC_P1_INVALID;
    *id = 0;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Returns two addresses as 32-bit numbers, collected in locals first so that the trace can print
// them even when a pointer was refused.
extern "C" QPCAM_API uint32_t GetPhysicalDMAAddress(uint32_t *Address1, uint32_t *Address2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Address1[ %p ]  Address2[ %p ]\n", static_cast<void *>(Address1), static_cast<void *>(Address2));
  uint32_t first = 0, second = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!Address1) return RC_P1_INVALID;
    if (!Address2) return RC_P2_INVALID;
    // Both results are copied out whatever the status, so after a failure the caller finds 0
    // unless the call had already set a value. This differs from GetPixelSize, which writes only
    // on success.
    const uint32_t result = identity::PhysicalDMAAddress(first, second);
    *Address1 = first;
    *Address2 = second;
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  Address1[ %u ]  Address2[ %u ]\n", ret, first, second);
  return ret;
}

extern "C" QPCAM_API uint32_t GetVirtualDMAAddress(void **Address1, void **Address2) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Address1[ %p ]  Address2[ %p ]\n", static_cast<void *>(Address1), static_cast<void *>(Address2));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!Address1) return RC_P1_INVALID;
    if (!Address2) return RC_P2_INVALID;
    return identity::VirtualDMAAddress(Address1);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetIRQ(int32_t *IRQ) {
  using namespace qpcam;
  QPCAM_TRACE("Params: IRQ[ %p ]\n", static_cast<void *>(IRQ));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!IRQ) return RC_P1_INVALID;
    // The caller's variable is handed on directly and not through a local, which is why the trace
    // below shows only the status.
    return identity::IRQ(*IRQ);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetCameraInformation(int32_t index, int32_t *information) {
  using namespace qpcam;
  QPCAM_TRACE("Params: index[ %d ]  information[ %p ]\n", index, static_cast<void *>(information));
  int32_t word = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!information) return RC_P2_INVALID;
    // word is copied out even when the result is an error, and is then 0 unless CameraInformation
    // changed it. A caller must go by the status, not by the value.
    const uint32_t result = identity::CameraInformation(word);
    *information = word;
    return result;
  });
  // The %f format takes a double, hence the cast: a word of 5 is printed as 5.000000.
  QPCAM_TRACE("Result: ui ret[ %u ]  information[ %f ]\n", ret, static_cast<double>(word));
  return ret;
}

// Follows the order of GetCameraSerialNumber: pointer, zero, then camera check, so an
// uninitialised camera reads as 0. After the query the value is written again whatever its status,
// and the local copy serves the trace.
extern "C" QPCAM_API uint32_t IsInternalMechanicalShutter(int32_t *InternalShutter) {
  using namespace qpcam;
  QPCAM_TRACE("Params: InternalShutter[ %p ]\n", static_cast<void *>(InternalShutter));
  int32_t shutter = 0;
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (!InternalShutter) return RC_P1_INVALID;
    *InternalShutter = 0;
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    const uint32_t result = identity::InternalShutter(shutter);
    *InternalShutter = shutter;
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  InternalShutter[ %d ]\n", ret, shutter);
  return ret;
}

extern "C" QPCAM_API uint32_t SaveEEPROMToFile(const char *cFileName) {
  using namespace qpcam;
  // A null name is replaced by a text because passing a null pointer to %s is undefined; the trace
  // runs before the argument is checked.
  QPCAM_TRACE("Params: cFileName[ %s ]\n", cFileName ? cFileName : "(null)");
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!cFileName) return RC_P1_INVALID;
    // Only a Tuma head goes on to the EEPROM save. The name is checked earlier, so a null name
    // answers RC_P1_INVALID with any head type.
    if (!identity::IsTumaHead()) return RC_NOT_AVAILABLE;
    return SaveHeadEepromToFile(cFileName);
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetSlotBusDeviceFunction(uint32_t *dwSlot, uint32_t *dwBus, uint32_t *dwDevice,
                                                       uint32_t *dwFunction) {
  using namespace qpcam;
  QPCAM_TRACE("Params: dwSlot[ %p ]  dwBus[ %p ]  dwDevice[ %p ]  dwFunction[ %p ]\n", static_cast<void *>(dwSlot),
              static_cast<void *>(dwBus), static_cast<void *>(dwDevice), static_cast<void *>(dwFunction));
  // Holds slot, bus, device and function in that order; the copies below and the trace depend on
  // it. It starts at zero so that the trace has defined values when a check fails.
  uint32_t location[4] = {0, 0, 0, 0};
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    if (!dwSlot) return RC_P1_INVALID;
    if (!dwBus) return RC_P2_INVALID;
    if (!dwDevice) return RC_P3_INVALID;
    if (!dwFunction) return RC_P4_INVALID;
    // All four numbers are copied out whatever the status is. The pointers are all checked before
    // this call, so the caller never gets only some of the four.
    const uint32_t result = identity::SlotBusDeviceFunction(location);
    *dwSlot = location[0];
    *dwBus = location[1];
    *dwDevice = location[2];
    *dwFunction = location[3];
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  dwSlot[ %u ]  dwBus[ %u ]  dwDevice[ %u ]  dwFunction[ %u ]\n", ret, location[0],
              location[1], location[2], location[3]);
  return ret;
}

// Gives the caller a text in both cases, so the pointer has to be checked before the camera. With
// a camera the name comes from ControllerCardModel and the status is success.
extern "C" QPCAM_API uint32_t GetControllerCardModel(char *controllerCardModel) {
  using namespace qpcam;
  QPCAM_TRACE("Params: controllerCardModel[ %p ]\n", static_cast<void *>(controllerCardModel));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (!controllerCardModel) return RC_P1_INVALID;
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) {
      // sizeof counts the closing zero, so 13 bytes are written and the caller's buffer must hold
      // at least that many even when no camera is initialised. The error status is still returned
      // with the text.
      std::memcpy(controllerCardModel, "None Present", sizeof "None Present");
      return status;
    }
    identity::ControllerCardModel(controllerCardModel);
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

// Hands out -1 with a success status, whatever camera is in use. It needs neither the lock nor an
// initialised camera, since it reads nothing shared.
extern "C" QPCAM_API uint32_t GetZRK3Handle(int32_t *Handle) {
  using namespace qpcam;
  QPCAM_TRACE("Params: Handle[ %p ]\n", static_cast<void *>(Handle));
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    if (!Handle) return RC_P1_INVALID;
    *Handle = -1;
    return RC_SUCCESS;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]\n", ret);
  return ret;
}

extern "C" QPCAM_API uint32_t GetUSBDeviceDetails(uint16_t *usVendorID, uint16_t *usProductID,
                                                  uint16_t *usFirmwareVersion, uint16_t *usUsbVersion) {
  using namespace qpcam;
  QPCAM_TRACE("Params: usVendorID[ %p ]  usProductID[ %p ]  usFirmwareVersion[ %p ]  usUsbVersion[ %p ]\n",
              static_cast<void *>(usVendorID), static_cast<void *>(usProductID), static_cast<void *>(usFirmwareVersion),
              static_cast<void *>(usUsbVersion));
  // The order is vendor, product, firmware version, USB version, the same as the arguments of the
  // export; the copies and the trace rely on these positions.
  uint16_t details[4] = {0, 0, 0, 0};
  const uint32_t ret = RunExport(__func__, [&]() -> uint32_t {
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    if (const uint32_t status = CheckCameraInitialised(); status != RC_SUCCESS) return status;
    // Tested before the pointers, so a camera on another bus answers RC_NOT_SUPPORTED even when
    // all four pointers are null.
    if (!identity::IsUsbCamera()) return RC_NOT_SUPPORTED;
    if (!usVendorID) return RC_P1_INVALID;
    if (!usProductID) return RC_P2_INVALID;
    if (!usFirmwareVersion) return RC_P3_INVALID;
    if (!usUsbVersion) return RC_P4_INVALID;
    // The four values are copied out even if this call fails, and are 0 where it set nothing. The
    // trace prints the same locals in hexadecimal, so a value of 16 appears as 0x10.
    const uint32_t result = identity::USBDeviceDetails(details[0], details[1], details[2], details[3]);
    *usVendorID = details[0];
    *usProductID = details[1];
    *usFirmwareVersion = details[2];
    *usUsbVersion = details[3];
    return result;
  });
  QPCAM_TRACE("Result: ui ret[ %u ]  usVendorID[ %#x ]  usProductID[ %#x ]  usFirmwareVersion[ %#x ]  "
              "usUsbVersion[ %#x ]\n",
              ret, details[0], details[1], details[2], details[3]);
  return ret;
}
