/*
 * qpcam: camera-control library for scientific cameras and their accessories.
 *
 * This is the whole interface a host sees: status codes, the structures the calls pass and the
 * exported functions. Every function returns an unsigned 32-bit status code; QPCAM_SUCCESS
 * (RC_SUCCESS, 20002) means success. The header compiles as C and as C++ on its own.
 *
 * Widths follow the 64-bit Windows interface the library was designed against: its `long`
 * arguments are 32 bits here (int32_t / uint32_t), handles and windows are pointer-sized.
 */
#ifndef QPCAM_QPCAM_H
#define QPCAM_QPCAM_H

#include <stdint.h>

#if defined(__GNUC__)
#define QPCAM_API __attribute__((visibility("default")))
#else
#define QPCAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library version (also in the shared object's version). */
#define QPCAM_VERSION_MAJOR 0
#define QPCAM_VERSION_MINOR 1
#define QPCAM_VERSION_PATCH 0
#define QPCAM_VERSION_STRING "0.1.0"

/* Name of the log file in the temporary folder ($TMPDIR, else /tmp) and of its backups
 * ("nivrazrk2.1.bck" newest .. "nivrazrk2.5.bck" oldest), rotated each time the library loads. */
#define QPCAM_LOG_FILE_NAME "nivrazrk2.log"

/* ---- Status codes ------------------------------------------------------------------------
 * A code names a condition, not a function. The argument codes are positional:
 * RC_P1_INVALID .. RC_P11_INVALID name the first to the eleventh argument. */
#define RC_ERROR                       20001u
#define RC_SUCCESS                     20002u
#define RC_DEVICE_NOT_OPEN             20003u
#define RC_NO_IMAGE_SIZE               20004u
#define RC_COMMAND_REPLY_WRONG_OPCODE  20005u
#define RC_LOAD_ERROR                  20006u
#define RC_DRIVER_FUNCTION_UNSUPPORTED 20007u
#define RC_FILE_OR_SETUP_ERROR         20010u
#define RC_CAMERA_ERROR_STATE          20013u
#define RC_NO_READOUT_REGIONS          20015u
#define RC_DRIVER_IO_ERROR             20017u
#define RC_DRIVER_MAP_ERROR            20018u
#define RC_ACQUISITION_EVENT_ERROR     20019u
#define RC_ACQUISITION_ERROR_22        20022u
#define RC_NO_NEW_DATA                 20024u
#define RC_ACQUISITION_ERROR_25        20025u
#define RC_HARDWARE_ABORT              20026u
#define RC_SPOOL_SETUP_ERROR           20027u
#define RC_SPOOL_SETUP_ERROR_2         20028u
#define RC_FILE_SAVE_ERROR             20029u
#define RC_TEMP_COOLER_OFF             20034u
#define RC_TEMP_NOT_STABILIZED         20035u
#define RC_TEMP_STABILIZED             20036u
#define RC_TEMP_NOT_REACHED            20037u
#define RC_TEMP_OUT_OF_RANGE           20038u
#define RC_TEMP_STATUS_39              20039u
#define RC_TEMP_DRIFT                  20040u
#define RC_NOT_PERMITTED_OR_FAILED     20049u
#define RC_FPGA_PROGRAMMING_ERROR      20052u
#define RC_FPGA_FILE_ERROR             20053u
#define RC_CONTROLLER_SETUP_ERROR      20055u
#define RC_BACKGROUND_SIZE_MISMATCH    20064u
#define RC_P1_INVALID                  20066u
#define RC_P2_INVALID                  20067u
#define RC_P3_INVALID                  20068u
#define RC_P4_INVALID                  20069u
#define RC_ACQUIRING                   20072u
#define RC_IDLE                        20073u
#define RC_NOT_INITIALIZED             20075u
#define RC_P5_INVALID                  20076u
#define RC_P6_INVALID                  20077u
#define RC_INVALID_MODE                20078u
#define RC_FILTER_MODE_CONFLICT        20079u
#define RC_I2C_DEVICE_ERROR            20080u
#define RC_I2C_TRANSFER_ERROR          20081u
#define RC_DDG_DOWNLOAD_ERROR          20082u
#define RC_P7_INVALID                  20083u
#define RC_P8_INVALID                  20084u
#define RC_P9_INVALID                  20085u
#define RC_P10_INVALID                 20086u
#define RC_P11_INVALID                 20087u
#define RC_USB_ERROR                   20089u
#define RC_IOC_TIMING_ERROR            20090u
#define RC_SPECTROGRAPH_CONFIG_ERROR   20091u
#define RC_DDG_TIMING_ERROR            20092u
#define RC_USB_TRANSFER_ERROR          20093u
#define RC_RANDOM_TRACK_ERROR          20094u
#define RC_INVALID_TRIGGER_MODE        20095u
#define RC_FIRMWARE_LOAD_ERROR         20096u
#define RC_WHITEBALANCE_ERROR          20097u
#define RC_BINNING_ERROR               20099u
#define RC_INVALID_AMPLIFIER           20100u
#define RC_INVALID_COUNTCONVERT_MODE   20101u
#define RC_USB_LIBRARY_ERROR           20102u
#define RC_BUFFER_TOO_SMALL            20119u
#define RC_NOT_USB_INTENSIFIED         20130u
#define RC_SUPPLY_VOLTAGE_ERROR        20131u
#define RC_ONEWIRE_DEVICE_ERROR        20150u
#define RC_ONEWIRE_ADDRESS_ERROR       20151u
#define RC_ONEWIRE_INDEX_ERROR         20152u
#define RC_ONEWIRE_NOT_INITIALIZED     20154u
#define RC_ONEWIRE_NO_DEVICE           20155u
#define RC_METADATA_UNAVAILABLE        20156u
#define RC_PRESET_XML_ERROR            20173u
#define RC_PRESET_DTD_ERROR            20174u
#define RC_PRESET_INVALID              20175u
#define RC_PRESET_FILE_ERROR           20176u
#define RC_PRESET_FILE_MISSING         20177u
#define RC_PRESET_PARSE_ERROR          20178u
#define RC_PRESET_USER_FILE_FAILED     20179u
#define RC_PRESET_FILE_FAILED          20180u
#define RC_PRESET_BOTH_FAILED          20181u
#define RC_PRESET_NAME_IS_PRESET_FILE  20182u
#define RC_PRESET_FILE_CHANGED         20183u
#define RC_PRESET_TOO_MANY_MODES       20184u
#define RC_PRESET_LENGTH_ERROR         20185u
#define RC_PRESET_BAD_CHARACTER        20186u
#define RC_PRESET_SAME_NAME            20187u
#define RC_PRESET_CAMERA_UNSUPPORTED   20188u
#define RC_PRESET_MODE_EXISTS          20189u
#define RC_PRESET_OTHER_FILE           20190u
#define RC_PRESET_NOT_USER_MODE        20191u
#define RC_PRESET_PARAMETER_NOT_FOUND  20192u
#define RC_PRESET_MODE_NOT_FOUND       20193u
#define RC_PRESET_FEATURE_UNSUPPORTED  20194u
#define RC_PRESET_READ_ERROR           20195u
#define RC_PRESET_NEEDS_EM             20196u
#define RC_POSTPROCESS_FAILED          20211u
#define RC_HEAD_SETUP_ERROR            20990u
#define RC_NOT_SUPPORTED               20991u
#define RC_NOT_AVAILABLE               20992u

/* ---- Window messages ----------------------------------------------------------------------
 * Registered message ids. A host's window handle (`void *` HWND) carries the write end of a
 * pipe or socket of the host's (as an intptr_t file descriptor); each posted message is one
 * qpcam_window_message record written whole. A full pipe drops the message (it is logged). */
#define QPCAM_MSG_MICROBGCALCULATION      0xC000u /* "PEXON_MICROBGCALCULATION" */
#define QPCAM_MSG_POSTMICROMESSAGE        0xC001u /* "PEXON_POSTMICROMESSAGE" */
#define QPCAM_MSG_ABORTACQUISITION        0xC002u /* "PEXON_ABORTACQUISITION" */
#define QPCAM_MSG_MICROACQUISITIONFINISHED 0xC003u /* "PEXON_MICROACQUISITIONFINISHED" */
#define QPCAM_MSG_SPOOLOVERFLOW           0xC004u /* "NIVRA_SPOOLOVERFLOW" */
#define QPCAM_MSG_PHOSPHORFLAG            0xC005u /* "NIVRA_PHOSPHORFLAG" */
#define QPCAM_MSG_TECOVERFLAG             0xC006u /* "NIVRA_TECOVERFLAG" */
#define QPCAM_MSG_FRONTENDOVERFLAG        0xC007u /* "NIVRA_FRONTENDOVERFLAG" */

typedef struct qpcam_window_message {
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
} qpcam_window_message;

/* Date and time as the interface passes it (eight 16-bit fields in this order). */
typedef struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} SYSTEMTIME;

/* ---- Library identity ---------------------------------------------------------------------- */

/* Answers 1: lets a host check that it loaded this library. */
QPCAM_API uint32_t IdNivraDll(void);

/* ---- Camera selection ---- */

/* Counts the attached cameras (USB heads and PCI cards) again and gives the total.
 * RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetAvailableCameras(int32_t *totalCameras);

/* Gives the handle of a camera index (0 .. total - 1), made on the first request and kept for
 * the life of the process. RC_P1_INVALID for an index out of range (nothing written),
 * RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetCameraHandle(int32_t SystemIndex, int32_t *SystemHandle);

/* Makes the camera whose handle this is the current camera of the process (all threads share
 * it). RC_P1_INVALID when no camera has that handle (0 is never a handle). */
QPCAM_API uint32_t SetCurrentCamera(int32_t Handle);

/* Gives the handle of the current camera, or 0 when that camera has not received a handle
 * from GetCameraHandle. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetCurrentCamera(int32_t *cameraHandle);

/* Claims the current trigger board for this process and opens it. RC_NOT_AVAILABLE when another
 * process holds it, RC_USB_ERROR when there is no such board. */
QPCAM_API uint32_t TriggerBoard_Initialize(void);

/* Closes the current trigger board and releases this process's claim. Always RC_SUCCESS. */
QPCAM_API uint32_t TriggerBoard_ShutDown(void);

/* ---- Camera lifecycle ---- */

/* What GetCapabilities reports: thirteen 32-bit fields, 52 bytes. The host sets Size to the bytes
 * it provides; a field is written only when Size reaches its end, and Size is never written. */
typedef struct Capabilities {
  uint32_t Size;
  uint32_t AcquisitionModes;
  uint32_t ReadModes;
  uint32_t TriggerModes;
  uint32_t CameraType;
  uint32_t PixelModes;
  uint32_t SetFunctions;
  uint32_t GetFunctions;
  uint32_t Features;
  uint32_t MaxPixelReadoutRate;
  uint32_t EMGainCapability;
  uint32_t FTReadModes;
  uint32_t Features2;
} Capabilities;

/* Claims the current camera for this process and makes it ready: dir is the configuration folder
 * or the detector ini (null: beside the library). RC_NOT_AVAILABLE when another process holds the
 * camera, RC_USB_ERROR when the index has no device; RC_SUCCESS at once when this process already
 * holds it. A failure leaves the camera shut down. */
QPCAM_API uint32_t Initialize(const char *dir);

/* The first half of Initialize: state record, controller and device. Leaves the camera status 2. */
QPCAM_API uint32_t InitializeDevice(const char *dir);

/* Leaves the current camera's hardware safe, stops its threads and frees it. RC_NOT_INITIALIZED
 * when it was not initialised. */
QPCAM_API uint32_t ShutDown(void);

/* Fills the caller's structure for the current camera. RC_NOT_INITIALIZED, RC_P1_INVALID for a
 * null pointer. Allowed during an acquisition. */
QPCAM_API uint32_t GetCapabilities(Capabilities *caps);

/* ---- Camera identity ---- */

/* What GetDICameraInfo reports: 37 bytes without padding, the serial number little-endian. The
 * friendly name holds at most 29 characters and is always terminated. */
#pragma pack(push, 1)
typedef struct DIInfoRecord {
  uint8_t byModelTypeMajor;
  uint8_t byModelTypeMinor;
  uint8_t byModelTypeRevision;
  char szCameraFriendlyName[30];
  uint32_t nSerialNumber;
} DIInfoRecord;
#pragma pack(pop)

/* The head's serial number (0 until a head record was read). The number is written also when
 * RC_NOT_INITIALIZED is answered. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetCameraSerialNumber(int32_t *number);

/* The head's model type numbers, friendly name and serial number. RC_NOT_INITIALIZED,
 * RC_ACQUIRING, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDICameraInfo(DIInfoRecord *info);

/* Pixel width and height in micrometres. RC_NOT_INITIALIZED, RC_P1_INVALID / RC_P2_INVALID. */
QPCAM_API uint32_t GetPixelSize(float *xSize, float *ySize);

/* The head model text and its terminator (nothing more is written); the buffer must hold 49
 * bytes. RC_NOT_INITIALIZED, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetHeadModel(char *name);

/* Single-device interface of an older generation: always one device, number 0, id 0. */
QPCAM_API uint32_t GetNumberDevices(int32_t *numDevs);
QPCAM_API uint32_t SelectDevice(int32_t devNum);
QPCAM_API uint32_t GetID(int32_t devNum, int32_t *id);

/* The PCI card's two DMA half-buffer addresses (0 on a USB camera). RC_NOT_INITIALIZED,
 * RC_P1_INVALID / RC_P2_INVALID. */
QPCAM_API uint32_t GetPhysicalDMAAddress(uint32_t *Address1, uint32_t *Address2);
/* Not supported by either transport: RC_DRIVER_FUNCTION_UNSUPPORTED after the checks. */
QPCAM_API uint32_t GetVirtualDMAAddress(void **Address1, void **Address2);
QPCAM_API uint32_t GetIRQ(int32_t *IRQ);

/* Bit 0x1 a USB camera, 0x2 its USB library is loaded, 0x4 its link runs with 512-byte packets,
 * 0x8 / 0x10 / 0x20 the intensifier's supply voltages are inside their windows. RC_SUCCESS (0 for
 * a PCI camera), RC_DEVICE_NOT_OPEN (library not loaded), RC_USB_ERROR (not a high-speed link),
 * RC_SUPPLY_VOLTAGE_ERROR; RC_NOT_INITIALIZED (nothing written), RC_P2_INVALID for a null
 * pointer. index is not used. */
QPCAM_API uint32_t GetCameraInformation(int32_t index, int32_t *information);

/* Whether the head has an internal mechanical shutter (0 is written first). RC_P1_INVALID,
 * RC_NOT_INITIALIZED, RC_NOT_AVAILABLE for a head without a head EEPROM. */
QPCAM_API uint32_t IsInternalMechanicalShutter(int32_t *InternalShutter);

/* Writes the head EEPROM's contents as a head ini. RC_NOT_INITIALIZED (also when the EEPROM
 * cannot be read), RC_P1_INVALID for a null name or a file that cannot be written,
 * RC_NOT_AVAILABLE for a head without a head EEPROM. */
QPCAM_API uint32_t SaveEEPROMToFile(const char *cFileName);

/* The PCI card's slot, bus, device and function (0xFFFF each when unknown, and on USB).
 * RC_NOT_INITIALIZED, RC_P1_INVALID to RC_P4_INVALID for a null pointer. */
QPCAM_API uint32_t GetSlotBusDeviceFunction(uint32_t *dwSlot, uint32_t *dwBus, uint32_t *dwDevice,
                                            uint32_t *dwFunction);

/* "USB", or the PCI card's model; the buffer must hold 13 bytes. RC_P1_INVALID for a null
 * pointer; RC_NOT_INITIALIZED with "None Present". */
QPCAM_API uint32_t GetControllerCardModel(char *controllerCardModel);

/* Always -1. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetZRK3Handle(int32_t *Handle);

/* The USB device's vendor id, product id, device release and specification number.
 * RC_NOT_INITIALIZED, RC_NOT_SUPPORTED for a camera that is not a USB one, RC_P1_INVALID to
 * RC_P4_INVALID for a null pointer. */
QPCAM_API uint32_t GetUSBDeviceDetails(uint16_t *usVendorID, uint16_t *usProductID, uint16_t *usFirmwareVersion,
                                       uint16_t *usSpecificationNumber);

/* ---- Version information ---- */

#define QPCAM_VERSION_SDK 0x40000000u    /* the library's file version */
#define QPCAM_VERSION_DRIVER 0x40000001u /* the camera's driver version */

/* The version text of id, at most bufferLen - 1 characters and a terminator. RC_P1_INVALID for
 * another id, RC_P3_INVALID for bufferLen 0, RC_P2_INVALID for a null buffer; for the driver
 * version RC_NOT_INITIALIZED and RC_CAMERA_ERROR_STATE (initialisation failed); RC_NOT_AVAILABLE
 * when the version cannot be read. */
QPCAM_API uint32_t GetVersionInfo(uint32_t id, char *versionInfo, uint32_t bufferLen);

/* Controller firmware (eprom, coffile), driver (vxdrev, vxdver) and library (dllrev: minor,
 * dllver: major) versions. RC_NOT_INITIALIZED, RC_P1_INVALID to RC_P6_INVALID for a null
 * pointer, RC_ACQUIRING, RC_CAMERA_ERROR_STATE (initialisation failed). */
QPCAM_API uint32_t GetSoftwareVersion(uint32_t *eprom, uint32_t *coffile, uint32_t *vxdrev, uint32_t *vxdver,
                                      uint32_t *dllrev, uint32_t *dllver);

/* Controller card versions (pcb, decode, serpar, clocks) and the head FPGA's version and revision
 * (d1, d2). Checks as GetSoftwareVersion. */
QPCAM_API uint32_t GetHardwareVersion(uint32_t *pcb, uint32_t *decode, uint32_t *serpar, uint32_t *clocks,
                                      uint32_t *d1, uint32_t *d2);

#ifdef __cplusplus
}
#endif

#endif /* QPCAM_QPCAM_H */
