/* The user-library interface of the simulated (and of a real) EZ-USB head: the 25 entry points
 * that the library resolves by name, with argument conventions of this project's own. Every entry
 * returns a status code: CYUSER_OK on success, CYUSER_FAILED for an unknown handle or a refused
 * request, CYUSER_TRANSFER_ERROR when the device did not answer (it may be gone) and
 * CYUSER_TIMEOUT when a transfer timed out. Handles are small non-zero numbers; device numbers
 * count the attached heads from 0. Compiles as C and C++. */
#ifndef QPCAM_SIM_CYUSER_API_H
#define QPCAM_SIM_CYUSER_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CYUSER_OK 20002u
#define CYUSER_FAILED 20003u
#define CYUSER_TRANSFER_ERROR 20093u
#define CYUSER_TIMEOUT 20102u

/* One control transfer: direction 1 is device to host, type 2 vendor, recipient 0 device. */
typedef struct CyUserRequest {
  uint8_t direction;
  uint8_t type;
  uint8_t recipient;
  uint8_t request;
  uint16_t value;
  uint16_t index;
} CyUserRequest;

#if defined(__GNUC__)
#define CYUSER_EXPORT __attribute__((visibility("default")))
#else
#define CYUSER_EXPORT
#endif

CYUSER_EXPORT uint32_t cyUserInitialise(void);
CYUSER_EXPORT uint32_t cyUserFinalise(void);
CYUSER_EXPORT uint32_t cyUserGetNumberUSBdevices(uint32_t *count);
CYUSER_EXPORT uint32_t cyUserGetPipeInfo(uint32_t handle, uint32_t *pipes);
CYUSER_EXPORT uint32_t cyUserVendorRequest(uint32_t handle, const CyUserRequest *request, uint32_t length,
                                           uint32_t *transferred, uint8_t *data);
CYUSER_EXPORT uint32_t cyUserSetTimeOut(uint32_t handle, uint32_t milliseconds);
CYUSER_EXPORT uint32_t cyUserBulkTransferIn(uint32_t handle, uint8_t pipe, uint8_t *buffer, uint32_t length,
                                            uint32_t *transferred);
CYUSER_EXPORT uint32_t cyUserBulkTransferOut(uint32_t handle, const uint8_t *data, uint32_t length,
                                             uint32_t *transferred);
CYUSER_EXPORT uint32_t cyUserGetMaxPacketSize(uint32_t handle, uint32_t *size);
/* hold 1 keeps the controller's processor in reset, 0 lets it run. */
CYUSER_EXPORT uint32_t cyUserResetFX2(uint32_t handle, uint8_t hold);
CYUSER_EXPORT uint32_t cyUserProductID(uint32_t handle, uint32_t *productId);
CYUSER_EXPORT uint32_t cyUserProductIDIndexed(uint32_t deviceNumber, uint32_t *productId);
CYUSER_EXPORT uint32_t cyUserGetDeviceDetails(uint32_t handle, uint16_t *vendorId, uint16_t *productId,
                                              uint16_t *release, uint16_t *maxPacketSize);
/* Writes an image into the controller's internal memory from address 0. */
CYUSER_EXPORT uint32_t cyUserDownload(uint32_t handle, const uint8_t *image, uint32_t length);
CYUSER_EXPORT uint32_t cyUserRefreshUSB(uint32_t handle);
CYUSER_EXPORT uint32_t cyUserResetUSB(uint32_t handle);
CYUSER_EXPORT uint32_t cyUserOpenUSBDevice(uint32_t deviceNumber, uint32_t *handle);
CYUSER_EXPORT uint32_t cyUserCloseUSBDevice(uint32_t handle);
CYUSER_EXPORT uint32_t cyUserUSBDeviceAbort(uint32_t handle);
/* Top byte major, next byte minor, low 16 bits build. */
CYUSER_EXPORT uint32_t cyUserGetDriverVersion(uint32_t *version);
CYUSER_EXPORT uint32_t cyUserReConnectUSB(uint32_t handle);
CYUSER_EXPORT uint32_t cyUserCreateVRMDevice(uint32_t deviceNumber, uint32_t *handle);
CYUSER_EXPORT uint32_t cyUserDeleteVRMDevice(uint32_t handle);
CYUSER_EXPORT uint32_t cyUserGetNumberVRMdevices(uint32_t *count);
CYUSER_EXPORT uint32_t cyUserVRMVendorRequest(uint32_t handle, const CyUserRequest *request, uint32_t length,
                                              uint32_t *transferred, uint8_t *data);

#ifdef __cplusplus
}
#endif

#endif
