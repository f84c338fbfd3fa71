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
#include <stdio.h>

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

/* ---- Trigger board ----
 * The USB trigger board beside the cameras: counted pulses on its trigger output, its serial
 * number and its I2C bus. The board exports work on the current trigger index (see
 * TriggerBoard_SetCurrentTrigger) once TriggerBoard_Initialize opened it, RC_NOT_INITIALIZED
 * before; they take no lock. */

/* Starts count pulses (0: until the next call or shut-down) of width ms, interval ms apart (the
 * first after interval tenths of a millisecond), after stopping a series that runs. Answers 0, not
 * RC_SUCCESS, when the series starts: hosts test for it. RC_P1_INVALID for a negative count (the
 * all-fired flag stays as it was). */
QPCAM_API uint32_t TriggerBoard_ForceExtTrigger(int32_t count, int32_t interval, int32_t width);
/* 1 once the last series ended (all made, stopped, or a transfer failed), 0 while it runs.
 * RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t TriggerBoard_GetAllTriggersFired(uint8_t *allFired);
/* The pulses of the last series that went out. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t TriggerBoard_GetNumberTriggersFired(int32_t *numberFired);
/* A vendor control transfer of length bytes (direction 0 host to board, 1 board to host).
 * RC_P4_INVALID for a length outside 0 .. 65535, RC_P5_INVALID for another direction,
 * RC_P6_INVALID for a null buffer with a length; RC_DEVICE_NOT_OPEN when the transfer fails. */
QPCAM_API uint32_t TriggerBoard_VendorRequest(uint8_t request, uint16_t value, uint16_t index, int32_t length,
                                              uint8_t direction, uint8_t *buffer);
/* Writes the board's serial number (0 .. 65535, else RC_P1_INVALID before any transfer) into its
 * parameter block; RC_DEVICE_NOT_OPEN at the first transfer that fails (nothing after it is sent). */
QPCAM_API uint32_t TriggerBoard_SetSerialNumber(int32_t _inumber);
/* RC_P1_INVALID for a null pointer, RC_DEVICE_NOT_OPEN when the block cannot be read. */
QPCAM_API uint32_t TriggerBoard_GetSerialNumber(int32_t *_inumber);
/* Two bytes (register, value) to a device of the board's I2C bus: 0 once sent, whatever the bus
 * answered; RC_DEVICE_NOT_OPEN when the board is not open. */
QPCAM_API uint32_t TriggerBoard_I2CWrite(uint8_t address, uint8_t byte1, uint8_t byte2);
/* The boards attached now. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t TriggerBoard_GetAvailableTriggers(int32_t *totalTriggers);
/* The handle of trigger index SystemIndex (index + 1001). RC_P1_INVALID for an index that is not
 * below the number of boards or above 7, RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t TriggerBoard_GetTriggerHandle(int32_t SystemIndex, int32_t *SystemHandle);
/* Makes the trigger index with this handle current. RC_P1_INVALID when no index has it (0 is
 * never a handle); the current index stays. */
QPCAM_API uint32_t TriggerBoard_SetCurrentTrigger(int32_t Handle);
/* The current index's handle, 0 before it was given out. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t TriggerBoard_GetCurrentTrigger(int32_t *trigHandle);

/* ---- 1-Wire ----
 * Memory and PIO chips (DS2431, DS28E04, DS2423) on a 1-Wire bus behind an I2C-to-1-Wire bridge on
 * the current camera's I2C bus. No lock: the calls must not run concurrently with each other. The
 * family's codes: RC_ONEWIRE_DEVICE_ERROR (a verification failed or the bridge stayed busy),
 * RC_ONEWIRE_ADDRESS_ERROR (a range beyond the chip's memory or a failed copy),
 * RC_ONEWIRE_INDEX_ERROR (an index out of range, an operation the chip lacks, a chip of an unknown
 * family), RC_ONEWIRE_NOT_INITIALIZED (before OWInit, and after the camera it used was shut down),
 * RC_ONEWIRE_NO_DEVICE (a device index not below the count). Argument codes come after the last
 * two. */

/* Finds the chips (at most 20; more are left out and logged) through the bridge at this I2C
 * address. RC_NOT_INITIALIZED when the current camera is not initialised, RC_P1_INVALID for an
 * address outside 1 .. 127, RC_ONEWIRE_DEVICE_ERROR when the bridge stays busy. */
QPCAM_API uint32_t OWInit(uint8_t address);
/* The number of chips found, as the result; RC_ONEWIRE_NOT_INITIALIZED. */
QPCAM_API uint32_t OWGetNbDevices(void);
/* The 8-byte ROM id (family, serial, CRC) of a chip; RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t OWGetDeviceID(int32_t device, uint8_t *id);
/* length bytes from address (the register pages beyond the memory among them). RC_P4_INVALID for
 * a null pointer with a length. */
QPCAM_API uint32_t OWReadMem(int32_t device, uint16_t address, uint16_t length, uint8_t *data);
/* length bytes to address through the scratchpad, verified before each copy.
 * RC_ONEWIRE_ADDRESS_ERROR for a range beyond the memory (no bus traffic), RC_P4_INVALID for a
 * null pointer with a length. */
QPCAM_API uint32_t OWWriteMem(int32_t device, uint16_t address, uint16_t length, const uint8_t *data);
QPCAM_API uint32_t OWLockMemPageRegister(int32_t device);
QPCAM_API uint32_t OWPulsePIO(int32_t device, uint8_t value);
/* Register 0 .. 5 of the PIO block; RC_P3_INVALID for a null pointer. */
QPCAM_API uint32_t OWReadPIORegister(int32_t device, uint8_t reg, uint8_t *value);
/* RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t OWReadPIO(int32_t device, uint8_t *value);
QPCAM_API uint32_t OWResetPIOActivityLatch(int32_t device);
QPCAM_API uint32_t OWSetMemPageRegister(int32_t device, uint8_t page, uint8_t value);
/* Drives the PIO lines, waits waitMs and ends the command. */
QPCAM_API uint32_t OWSetPIO(int32_t device, uint8_t value, uint32_t waitMs);
QPCAM_API uint32_t OWWritePIORegister(int32_t device, uint8_t reg, uint8_t value);
/* 0 standard speed, 1 overdrive, for every chip; other values change nothing (RC_SUCCESS). */
QPCAM_API uint32_t OWSetTransmissionMode(uint16_t mode);

/* ---- GPIB ----
 * Text to and from an instrument through the GPIB library (libkvgpib.so). Without the library, or
 * while no camera controller exists, nothing is sent and the answer is RC_SUCCESS; with the
 * library's error bit set the answer is the library's own error number. */

/* RC_P3_INVALID for a null text; an empty text is sent with length 0. */
QPCAM_API uint32_t GPIBSend(int32_t id, uint16_t address, const char *text);
/* At most size - 1 bytes and a terminator after them. RC_P3_INVALID for a null buffer. */
QPCAM_API uint32_t GPIBReceive(int32_t id, uint16_t address, char *text, int32_t size);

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

/* The USB device's vendor id, product id, device release and USB version (bcdUSB).
 * RC_NOT_INITIALIZED, RC_NOT_SUPPORTED for a camera that is not a USB one, RC_P1_INVALID to
 * RC_P4_INVALID for a null pointer. */
QPCAM_API uint32_t GetUSBDeviceDetails(uint16_t *usVendorID, uint16_t *usProductID, uint16_t *usFirmwareVersion,
                                       uint16_t *usUsbVersion);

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

/* ---- Acquisition settings ------------------------------------------------------------------
 * The setters below store values of the current camera and mark its settings changed; they reach
 * the camera at the next preparation unless a comment says otherwise. Unless noted, each answers
 * RC_NOT_INITIALIZED for a camera that is not initialised and RC_ACQUIRING while it acquires, and
 * a refused call changes nothing. Times are seconds; NaN and infinite times are refused with their
 * position's code. Rows and columns count from 1, rows from the bottom of the sensor. */

/* ---- Read modes and read-out geometry ---- */

/* 0 full vertical binning, 1 multi-track, 2 random tracks, 3 single track, 4 image, 5 complex image,
 * 6 multi-track scan. RC_P1_INVALID for another mode (and for any but 4 while a camera of type 22
 * reads through all its sensor ports); a different mode marks the settings changed even when
 * refused. Pushes the shutter settings to the controller and answers that push's status. */
QPCAM_API uint32_t SetReadMode(int32_t mode);
/* Horizontal binning of full vertical binning. RC_NOT_SUPPORTED without it (or for a binning other
 * than 1 on the heads that take only 1), RC_P1_INVALID outside 1 .. GetMaximumBinning(0, 0). */
QPCAM_API uint32_t SetFVBHBin(int32_t bin);
/* One track of height rows about row centre. RC_P1_INVALID for a centre off the sensor,
 * RC_P2_INVALID for a height below 1 or a track that leaves the sensor. */
QPCAM_API uint32_t SetSingleTrack(int32_t centre, int32_t height);
/* RC_NOT_SUPPORTED for a binning other than 1 on the heads that take only 1, RC_P1_INVALID outside
 * 1 .. GetMaximumBinning(3, 0). */
QPCAM_API uint32_t SetSingleTrackHBin(int32_t bin);
/* number equal tracks of height rows spread over the sensor, moved by offset rows; bottom gets the
 * first track's first row and gap the rows between tracks. RC_NOT_SUPPORTED without track binning,
 * RC_P4_INVALID / RC_P5_INVALID for a null bottom / gap, RC_P1_INVALID for a number outside 1 and
 * the rows, RC_P2_INVALID for a height below 1 or tracks that do not fit, RC_P3_INVALID for an
 * offset beyond half the free rows. */
QPCAM_API uint32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t *bottom, int32_t *gap);
/* RC_NOT_SUPPORTED as SetMultiTrack (and as SetFVBHBin), RC_P1_INVALID outside 1 ..
 * GetMaximumBinning(1, 0). */
QPCAM_API uint32_t SetMultiTrackHBin(int32_t bin);
/* The columns start .. end of multi-track read-out. RC_NOT_AVAILABLE on camera types without it,
 * RC_P1_INVALID for a start below 1 or fewer columns than GetMinimumImageLength, RC_P2_INVALID for
 * an end past the sensor. */
QPCAM_API uint32_t SetMultiTrackHRange(int32_t start, int32_t end);
/* Horizontal binning of random tracks; stored tracks take it. Codes as SetMultiTrackHBin, the limit
 * GetMaximumBinning(2, 0). */
QPCAM_API uint32_t SetCustomTrackHBin(int32_t hbin);
/* The whole sensor as an image, binned. RC_P1_INVALID / RC_P2_INVALID for a binning outside 1 ..
 * GetMaximumBinning(4, 0 / 1), or for an image that is not centred in whole bins on a camera of
 * type 22 reading through all its ports. */
QPCAM_API uint32_t SetFullImage(int32_t hbin, int32_t vbin);
/* A binned image of columns hstart .. hend and rows vstart .. vend. RC_P1_INVALID / RC_P2_INVALID
 * for a binning outside its range or columns / rows that are not whole bins, RC_P3_INVALID ..
 * RC_P6_INVALID for an edge off the sensor (RC_P4_INVALID also for fewer binned columns than
 * GetMinimumImageLength); a camera of type 22 reading through all its ports needs an image
 * centred in whole bins (RC_P1_INVALID .. RC_P6_INVALID by the edge at fault). */
QPCAM_API uint32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend);
/* RC_NOT_SUPPORTED without charge shifting, RC_P1_INVALID for more rows than the sensor,
 * RC_P2_INVALID for repeats that are odd or 65536 or more. */
QPCAM_API uint32_t SetChargeShifting(uint32_t numberRows, uint32_t numberRepeats);
/* 0 or 1. RC_NOT_SUPPORTED without register packing, RC_P1_INVALID for another value. */
QPCAM_API uint32_t SetReadoutRegisterPacking(uint32_t mode);

/* ---- Random tracks, complex images and multi-track scan ---- */

/* numTracks tracks as (first row, last row) pairs, ascending and not overlapping; on a Tuma head
 * also two zeros followed by records (first row, last row, first column, last column, hbin, vbin).
 * RC_NOT_SUPPORTED without track binning, RC_P1_INVALID for a count outside 1 and the rows (or a
 * record the head refuses), RC_P2_INVALID for a null list or tracks that break the rules,
 * RC_RANDOM_TRACK_ERROR / RC_LOAD_ERROR when a Tuma head's sequencer cannot take them. */
QPCAM_API uint32_t SetRandomTracks(int32_t numTracks, int32_t *areas);
/* Up to 30 stacked image areas sharing their columns, at least one row apart: records of (first
 * row, first column, last row, last column, hbin, vbin); on a Tuma head (first row, last row, first
 * column, last column, hbin, vbin), read as random tracks (SetRandomTracks' codes). RC_P1_INVALID
 * for a count outside 1 and the rows (and above 30), RC_ACQUIRING, RC_P2_INVALID for a null list or
 * areas that break the rules. */
QPCAM_API uint32_t SetComplexImage(int32_t numAreas, int32_t *areas);
/* numberTracks tracks of trackHeight rows, trackGap rows apart, trackOffset rows up, over columns
 * left .. right, repeated in numberSubframes sub-frames trackSkip rows apart. RC_NOT_SUPPORTED
 * without the scan; RC_P1_INVALID .. RC_P10_INVALID for the argument at fault. */
QPCAM_API uint32_t SetMultiTrackScan(int32_t trackHeight, int32_t numberTracks, int32_t left, int32_t right,
                                     int32_t trackHBinning, int32_t trackVBinning, int32_t trackGap,
                                     int32_t trackOffset, int32_t trackSkip, int32_t numberSubframes);

/* ---- Crop modes ----
 * While a crop is in force its rectangle is the sensor for every other setting. */

/* Full vertical binning of rows 1 .. cropHeight (active 1), or no crop (active 0). RC_CAMERA_ERROR_STATE
 * after a failed initialisation, RC_P1_INVALID for another active, RC_P3_INVALID for reserved not 0,
 * RC_NOT_SUPPORTED without crop read-out or outside FVB (or in frame transfer), RC_P2_INVALID for a
 * height off the sensor. */
QPCAM_API uint32_t SetCropMode(int32_t active, int32_t cropHeight, int32_t reserved);
/* The corner of cropHeight rows and cropWidth columns at column 1, row 1. RC_NOT_SUPPORTED without
 * crop read-out, RC_P1_INVALID for another active, RC_NOT_AVAILABLE in read modes the crop does not
 * serve, RC_P2_INVALID height, RC_P3_INVALID width, RC_P5_INVALID hbin, RC_P4_INVALID vbin. */
QPCAM_API uint32_t SetIsolatedCropMode(int32_t active, int32_t cropHeight, int32_t cropWidth, int32_t vbin,
                                       int32_t hbin);
/* The same with a free corner (cropLeft, cropBottom), image read-out in frame transfer only.
 * RC_NOT_SUPPORTED without it, RC_NOT_AVAILABLE outside those modes, then RC_P2_INVALID ..
 * RC_P7_INVALID for the argument at fault (a conventional amplifier's crop ends at the last column). */
QPCAM_API uint32_t SetIsolatedCropModeEx(int32_t active, int32_t cropHeight, int32_t cropWidth, int32_t vbin,
                                         int32_t hbin, int32_t cropLeft, int32_t cropBottom);
/* 0 or 1. RC_NOT_SUPPORTED on other products than those with the two crop types, RC_P1_INVALID. */
QPCAM_API uint32_t SetIsolatedCropModeType(int32_t type);

/* ---- Geometry limits and image orientation ----
 * These work during an acquisition, except SetVirtualChip and SetDunmarsh. */

/* The fewest columns (after binning) an image or track may have. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMinimumImageLength(int32_t *minimum);
/* The largest binning, horizontal (horzVert 0) or vertical (1). RC_P3_INVALID for a null pointer,
 * RC_P1_INVALID for a read mode outside 0 .. 4, RC_P2_INVALID for another direction. */
QPCAM_API uint32_t GetMaximumBinning(int32_t readMode, int32_t horzVert, int32_t *maxBinning);
/* Flips of the images as they are copied out and saved, 0 or 1 each (RC_P1_INVALID / RC_P2_INVALID). */
QPCAM_API uint32_t SetImageFlip(int32_t iHFlip, int32_t iVFlip);
/* 0 none, 1 and 2 the two quarter turns; RC_P1_INVALID otherwise. */
QPCAM_API uint32_t SetImageRotate(int32_t iRotate);
QPCAM_API uint32_t GetImageFlip(int32_t *iHFlip, int32_t *iVFlip);
QPCAM_API uint32_t GetImageRotate(int32_t *iRotate);
/* Above 0 switches virtual-chip read-out on. */
QPCAM_API uint32_t SetVirtualChip(int32_t state);
/* A customer sensor of width columns and height rows for multi-track read-out, kept for the life of
 * the camera. RC_P1_INVALID / RC_P2_INVALID for a size outside the sensor. */
QPCAM_API uint32_t SetDunmarsh(int32_t width, int32_t height);

/* ---- Exposure, acquisition mode and series ---- */

/* Clamped to 32768 s. RC_P1_INVALID for a negative time. While the camera runs its own exposure
 * sequence the time goes to the head at once (also during an acquisition) and the download's
 * status is answered; a download that failed is sent again by the next call. */
QPCAM_API uint32_t SetExposureTime(float time);
/* 1 single scan, 2 accumulate, 3 kinetic series, 4 fast kinetics, 5 run till abort, 6 and 7 their
 * frame-transfer forms (11 is taken as 6), 9, 10 TDI; 0 real time except on a Tuma head. RC_P1_INVALID
 * otherwise (the settings are still marked changed). */
QPCAM_API uint32_t SetAcquisitionMode(int32_t mode);
/* 0 or 1 (RC_P1_INVALID, also for modes the read mode's sequences lack); re-applies the trigger and
 * acquisition modes and answers their status. */
QPCAM_API uint32_t SetFrameTransferMode(int32_t mode);
/* The same as SetFrameTransferMode. */
QPCAM_API uint32_t SetOverlapMode(int32_t mode);
/* RC_P1_INVALID below 1, and above 1 in run till abort and mode 9. */
QPCAM_API uint32_t SetNumberAccumulations(int32_t number);
/* RC_P1_INVALID for a negative time, and in run till abort and mode 9. */
QPCAM_API uint32_t SetAccumulationCycleTime(float time);
/* RC_NOT_SUPPORTED without prescans, RC_P1_INVALID for a negative number. */
QPCAM_API uint32_t SetNumberPrescans(int32_t number);
/* RC_P1_INVALID below 1, and in run till abort (the buffer's length is the series). */
QPCAM_API uint32_t SetNumberKinetics(int32_t number);
/* RC_P1_INVALID for a negative time. */
QPCAM_API uint32_t SetKineticCycleTime(float time);
/* The exposure, accumulate and kinetic cycle times the camera will run. RC_CAMERA_ERROR_STATE after
 * a failed initialisation, RC_P1_INVALID .. RC_P3_INVALID for a null pointer, RC_ACQUIRING (times
 * still given) when changed settings cannot be applied during an acquisition. */
QPCAM_API uint32_t GetAcquisitionTimings(float *exposure, float *accumulate, float *kinetic);
/* 0 signal, 1 background, 2 reference, 3 source; RC_P1_INVALID otherwise. */
QPCAM_API uint32_t SetAcquisitionType(int32_t type);
/* 1 .. 18; RC_P1_INVALID otherwise. */
QPCAM_API uint32_t SetDataType(int32_t type);

/* ---- Ring exposures ----
 * Heads with an exposure sequencer only (RC_NOT_AVAILABLE otherwise). The ring goes to the camera
 * at once, also during an acquisition. */

/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMaximumNumberRingExposureTimes(int32_t *number);
/* RC_P1_INVALID for a count outside 1 .. 15 (USB) or 16 (PCI), RC_P2_INVALID for a null list or a
 * time outside 0 .. 32768 s; otherwise the download's status (RC_ERROR: sent but not armed in the
 * running trigger mode; the next call sends it again). */
QPCAM_API uint32_t SetRingExposureTimes(int32_t numTimes, float *times);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberRingExposureTimes(int32_t *numTimes);
/* The times as the camera applies them (0: not applied). RC_P1_INVALID for a count outside the
 * ring in use, RC_P2_INVALID for a null list. */
QPCAM_API uint32_t GetAdjustedRingExposureTimes(int32_t numTimes, float *times);
/* The shortest and longest time the camera's table expresses. RC_P1_INVALID / RC_P2_INVALID. */
QPCAM_API uint32_t GetRingExposureRange(float *minimum, float *maximum);

/* ---- Fast kinetics ---- */

/* A band of exposedRows rows (offset rows up), seriesLength bands, time s each, read mode 0 (FVB)
 * or 4 (image). RC_NOT_SUPPORTED without fast kinetics, then RC_P1_INVALID .. RC_P7_INVALID for the
 * argument at fault. */
QPCAM_API uint32_t SetFastKineticsEx(int32_t exposedRows, int32_t seriesLength, float time, int32_t mode,
                                     int32_t hbin, int32_t vbin, int32_t offset);
/* SetFastKineticsEx at offset 0. */
QPCAM_API uint32_t SetFastKinetics(int32_t exposedRows, int32_t seriesLength, float time, int32_t mode,
                                   int32_t hbin, int32_t vbin);
/* 0 off, 1 or 2 a time scan of rows rows and tracks tracks. RC_NOT_SUPPORTED without it,
 * RC_P3_INVALID mode, RC_P1_INVALID rows, RC_P2_INVALID tracks. */
QPCAM_API uint32_t SetFastKineticsTimeScanMode(int32_t rows, int32_t tracks, int32_t mode);
/* 0 or 1 (RC_P1_INVALID). RC_NOT_SUPPORTED without it, RC_NOT_AVAILABLE when the stored series does
 * not fit the mode. */
QPCAM_API uint32_t SetFastKineticsStorageMode(int32_t mode);
/* RC_P1_INVALID for a null pointer (checked first; 0 is written before the camera checks). */
QPCAM_API uint32_t GetNumberFKVShiftSpeeds(int32_t *number);
/* RC_P1_INVALID for an index outside the speeds; a Tuma head answers as SetVSSpeed. */
QPCAM_API uint32_t SetFKVShiftSpeed(int32_t index);
/* Microseconds per row. RC_P2_INVALID for a null pointer, RC_P1_INVALID for the index. */
QPCAM_API uint32_t GetFKVShiftSpeedF(int32_t index, float *speed);
/* The same truncated to whole microseconds. */
QPCAM_API uint32_t GetFKVShiftSpeed(int32_t index, int32_t *speed);
/* The band exposure the camera will run. RC_P1_INVALID for a null pointer, RC_INVALID_MODE outside
 * fast kinetics. */
QPCAM_API uint32_t GetFKExposureTime(float *time);

/* ---- Keep cleans, dual exposure and series limits ---- */

/* 0 normal, 1 fast external trigger, 2 purge (the products that have it). RC_CAMERA_ERROR_STATE,
 * RC_NOT_SUPPORTED for another mode (the settings are still marked changed). No acquiring check. */
QPCAM_API uint32_t SetKeepCleanMode(int32_t mode);
/* SetKeepCleanMode(mode), traced under its own name. */
QPCAM_API uint32_t SetFastExtTrigger(int32_t mode);
/* Camera types 5 and 12 (RC_NOT_SUPPORTED); FVB or image with an external trigger (RC_NOT_AVAILABLE). */
QPCAM_API uint32_t EnableKeepCleans(int32_t iMode);
/* 0 or 1. RC_NOT_SUPPORTED without dual exposure, RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetDualExposureMode(int32_t mode);
/* RC_NOT_SUPPORTED, RC_P1_INVALID / RC_P2_INVALID for a time outside 0 .. 32768 s. The first time
 * is also the exposure. No acquiring check. */
QPCAM_API uint32_t SetDualExposureTimes(float expTime1, float expTime2);
/* RC_NOT_SUPPORTED, RC_P1_INVALID / RC_P2_INVALID for a null pointer, RC_NOT_AVAILABLE unless dual
 * exposure runs (run till abort, external trigger, image). */
QPCAM_API uint32_t GetDualExposureTimes(float *expTime1, float *expTime2);
/* Service: the averaging frame count, 0 .. 10. After the camera checks it answers 1 when stored,
 * 0 when out of range (1 is stored). */
QPCAM_API uint32_t kvsys_SetFrameCount(int32_t frameCount);
/* 32768 s on every camera; also before initialisation. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMaximumExposure(float *MaxExp);
/* 1, or the frame-transfer crop's shortest series. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMinimumNumberInSeries(int32_t *number);

/* ---- Trigger settings ---- */

/* 0 internal, 1 external, 6 external start, 7 external exposure (11 its frame-transfer form), 9,
 * 10 software trigger, 12, 13. RC_P1_INVALID for modes no camera has, RC_INVALID_TRIGGER_MODE for
 * one this camera lacks; mode 10 sends the stored ring first and answers its failure. Every
 * accepted call pushes the shutter settings and answers that push's status. */
QPCAM_API uint32_t SetTriggerMode(int32_t mode);
/* RC_SUCCESS when the mode can run with the current settings, else RC_INVALID_MODE. */
QPCAM_API uint32_t IsTriggerModeAvailable(int32_t triggerMode);
/* 0 normal, 1 inverted trigger input. RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED on camera types other
 * than 14 and 15, RC_P1_INVALID; on ProductID 14 the write's status. */
QPCAM_API uint32_t SetTriggerInvert(int32_t mode);
/* 0.25 .. 3.3. RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED on camera types other than 15, RC_ACQUIRING,
 * RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetTriggerLevelRange(float *minimum, float *maximum);
/* GetTriggerLevelRange's codes, then RC_P1_INVALID for a level outside the range. */
QPCAM_API uint32_t SetTriggerLevel(float level);
/* 0 or 1. RC_NOT_AVAILABLE without an exposure sequencer, RC_P1_INVALID. No acquiring check. */
QPCAM_API uint32_t SetAdvancedTriggerModeState(int32_t state);
/* Starts the next exposure of a running software-triggered sequence. RC_NOT_AVAILABLE without an
 * exposure sequencer, RC_INVALID_MODE when the settings run none, RC_IDLE without an acquisition,
 * RC_ERROR when the camera's status cannot be read, RC_CAMERA_ERROR_STATE when it is not ready. */
QPCAM_API uint32_t SendSoftwareTrigger(void);

/* ---- Read-out chain ------------------------------------------------------------------------
 * How the current camera reads out: A/D channel, speeds, gains, amplifiers, EM gain, clock
 * amplitude, raw I2C access and the transfer settings. Unless noted, each call answers
 * RC_NOT_INITIALIZED for a camera that is not initialised, a refused call changes nothing, and the
 * setters only store (the camera takes the values at the next preparation). Channel speed index 0
 * is the fastest speed of a channel that the amplifier can use. */

/* ---- A/D channels, horizontal shift speeds and bits per pixel ---- */

/* RC_P1_INVALID for a null pointer (checked first; 0 is written before the camera check). */
QPCAM_API uint32_t GetNumberADChannels(int32_t *channels);
/* Selects the fastest speed of the channel that the output amplifier can use. RC_SUCCESS without a
 * change on a head without channel tables and for the channel in use, RC_P1_INVALID for a channel
 * outside the camera's, RC_ERROR when the channel offers the amplifier no speed. */
QPCAM_API uint32_t SetADChannel(int32_t channel);
/* Bits per pixel of the channel's converter (16 on a head without channel tables). RC_P2_INVALID
 * for a null pointer, RC_P1_INVALID for the channel (16 is written). */
QPCAM_API uint32_t GetBitDepth(int32_t channel, int32_t *depth);
/* The speeds of the channel available to the amplifier. RC_P3_INVALID for a null pointer (checked
 * first; 0 is written), RC_P1_INVALID / RC_P2_INVALID for the channel and the amplifier. */
QPCAM_API uint32_t GetNumberHSSpeeds(int32_t channel, int32_t amplifier, int32_t *speeds);
/* MHz; on a head without channel tables the pixel shift time in whole microseconds of the index's
 * entry. RC_P4_INVALID for a null pointer, RC_P1_INVALID / RC_P2_INVALID / RC_P3_INVALID. */
QPCAM_API uint32_t GetHSSpeed(int32_t channel, int32_t amplifier, int32_t index, float *speed);
/* Service: the index of a channel speed in the camera's list of all speeds (0 is written first;
 * RC_SUCCESS with 0 when no entry has that speed). RC_P1_INVALID .. RC_P3_INVALID for the channel,
 * the amplifier and the index, RC_P4_INVALID for a null pointer. */
QPCAM_API uint32_t kvsys_MapToAcqDataSpeedIndex(int32_t channel, int32_t amplifier, int32_t channelSpeedIndex,
                                                int32_t *acqDataSpeedIndex);
/* Service: the channel speed index of an entry of the list of all speeds (0 is written first;
 * RC_SUCCESS with 0 when the channel offers no equal speed). Codes as the other map. */
QPCAM_API uint32_t kvsys_MapToChannelSpeedIndex(int32_t channel, int32_t amplifier, int32_t acqDataSpeedIndex,
                                                int32_t *channelSpeedIndex);
/* Selects output amplifier type and its channel speed index (on a head without channel tables the
 * index into the list of all speeds). RC_ACQUIRING, RC_P1_INVALID for the amplifier, RC_P2_INVALID
 * for the index; a refused call changes nothing. */
QPCAM_API uint32_t SetHSSpeed(int32_t type, int32_t index);
/* 16, 18 or 20 at the current speed. RC_NOT_SUPPORTED on other products and on older head records,
 * RC_ACQUIRING, RC_P1_INVALID for another value, RC_NOT_AVAILABLE when the speed does not offer it. */
QPCAM_API uint32_t SetBitsPerPixel(int32_t value);
/* The bits per pixel of option index at speed entry readout_index. RC_NOT_SUPPORTED, RC_ACQUIRING,
 * RC_P1_INVALID for the entry, RC_P3_INVALID for a null pointer, RC_P2_INVALID for an option the
 * speed lacks. */
QPCAM_API uint32_t GetBitsPerPixel(int32_t readout_index, int32_t index, int32_t *value);

/* ---- Pre-amp gain, high capacity and output amplifier ---- */

/* 0 or 1. RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetHighCapacity(int32_t state);
/* RC_ACQUIRING, RC_P1_INVALID outside the camera's amplifiers. May move the speed in use to one the
 * amplifier can use. */
QPCAM_API uint32_t SetOutputAmplifier(int32_t type);
/* The pre-amp gains of the A/D channel in use. RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberPreAmpGains(int32_t *noGains);
/* *status = 1 when gain pa may be used with the channel, amplifier and channel speed index, else 0
 * (0 also whenever a check fails). RC_P5_INVALID for a null pointer (first), RC_ACQUIRING,
 * RC_P1_INVALID .. RC_P4_INVALID. */
QPCAM_API uint32_t IsPreAmpGainAvailable(int32_t channel, int32_t amplifier, int32_t index, int32_t pa,
                                         int32_t *status);
/* The gain factor. RC_ACQUIRING, RC_P2_INVALID for a null pointer, RC_P1_INVALID for a gain the
 * speed and amplifier in use cannot take. */
QPCAM_API uint32_t GetPreAmpGain(int32_t index, float *gain);
/* The gain's text ("Gain 2", "4x"), at most bufferLen - 1 characters and a terminator.
 * RC_P1_INVALID for the index, RC_P2_INVALID for a null text, RC_P3_INVALID for bufferLen below 1,
 * RC_NOT_SUPPORTED on camera types without gain texts; else as GetPreAmpGain. */
QPCAM_API uint32_t GetPreAmpGainText(int32_t index, char *text, int32_t bufferLen);
/* The gain index in use and, with a name buffer, its text as GetPreAmpGainText. RC_P1_INVALID for
 * a null index. */
QPCAM_API uint32_t GetCurrentPreAmpGain(int32_t *index, char *name, int32_t len);
/* RC_ACQUIRING, RC_P1_INVALID for a gain the speed and amplifier in use cannot take. */
QPCAM_API uint32_t SetPreAmpGain(int32_t index);

/* ---- I2C access ----
 * Raw transfers on the head's internal bus, or on its accessory bus while the camera's external
 * bus is selected (it is at load; USB heads only, a PCI card has one bus). RC_ACQUIRING (the reads
 * of a USB head also run during an acquisition), RC_CAMERA_ERROR_STATE after a failed
 * initialisation; else the transfer's code: RC_I2C_TRANSFER_ERROR for a write that is not
 * acknowledged, RC_I2C_DEVICE_ERROR for a read that failed, RC_CAMERA_ERROR_STATE when a PCI card
 * does not answer, RC_P1_INVALID for a PCI address outside 1 .. 127. */

QPCAM_API uint32_t I2CWrite(uint8_t i2cAddress, uint8_t intAddress, uint8_t data);
/* RC_P3_INVALID for a null pointer. */
QPCAM_API uint32_t I2CRead(uint8_t i2cAddress, uint8_t intAddress, uint8_t *pdata);
/* nBytes 0 .. 65535 (RC_P2_INVALID); RC_P3_INVALID for a null buffer with nBytes above 0. */
QPCAM_API uint32_t I2CBurstWrite(uint8_t i2cAddress, int32_t nBytes, uint8_t *data);
/* As I2CBurstWrite; a PCI card's read ends at the first byte that does not arrive. */
QPCAM_API uint32_t I2CBurstRead(uint8_t i2cAddress, int32_t nBytes, uint8_t *data);
/* Resets a PCI card's bus (internal bus only); nothing to do on a USB head. */
QPCAM_API uint32_t I2CReset(void);

/* ---- Output amplifiers and analogue settings ---- */

/* RC_P1_INVALID for a null pointer (checked first; 0 is written). */
QPCAM_API uint32_t GetNumberAmp(int32_t *amp);
/* The fastest speed any channel offers with the amplifier (0 is written first). RC_P2_INVALID for a
 * null pointer, RC_P1_INVALID for the amplifier. */
QPCAM_API uint32_t GetAmpMaxSpeed(int32_t index, float *speed);
/* The amplifier's name, at most len - 1 characters, the rest of the len bytes zero. RC_P2_INVALID
 * for a null name, RC_P1_INVALID for an index above 1 (also, with the name written, for the second
 * amplifier of a single-amplifier camera), RC_P3_INVALID for len below 1. */
QPCAM_API uint32_t GetAmpDesc(int32_t index, char *name, int32_t len);
/* RC_SUCCESS when the amplifier can be used with the speed and mode in use, else
 * RC_INVALID_AMPLIFIER. */
QPCAM_API uint32_t IsAmplifierAvailable(int32_t amp);
/* *flipped = 1 when the amplifier mirrors the image (0 is written first). RC_P2_INVALID for a null
 * pointer (checked first), RC_INVALID_AMPLIFIER outside the camera's amplifiers. */
QPCAM_API uint32_t IsReadoutFlippedByAmplifier(int32_t amplifier, int32_t *flipped);
/* RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED without a baseline clamp, RC_P1_INVALID for a null
 * pointer. */
QPCAM_API uint32_t GetBaselineClamp(int32_t *state);
/* 0 or 1. RC_NOT_SUPPORTED, RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetBaselineClamp(int32_t state);
/* Counts -1000 .. 1000, stored cut towards zero to a multiple of 100. RC_NOT_AVAILABLE on camera
 * types other than 2, RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetBaselineOffset(int32_t offset);
QPCAM_API uint32_t SetVerticalRowBuffer(int32_t rows);
/* The register-dump mode the camera offers (0: none). RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetRegisterDump(int32_t *mode);
/* 0, or the mode the camera offers (RC_P1_INVALID). */
QPCAM_API uint32_t SetRegisterDump(int32_t mode);

/* ---- Count conversion and sensor response ----
 * Counts (mode 0), electrons (1) or photons (2). RC_NOT_SUPPORTED on a camera without count
 * conversion. */

/* RC_P1_INVALID outside 0 .. 2, RC_INVALID_COUNTCONVERT_MODE when the settings in use do not allow
 * the mode. */
QPCAM_API uint32_t IsCountConvertModeAvailable(int32_t mode);
/* RC_ACQUIRING, RC_NOT_AVAILABLE when the settings in use do not allow the mode, RC_P1_INVALID
 * outside 0 .. 2. */
QPCAM_API uint32_t SetCountConvertMode(int32_t mode);
/* nm, within the sensor's curve (RC_P1_INVALID, also for a wavelength that is not a number).
 * RC_ACQUIRING. */
QPCAM_API uint32_t SetCountConvertWavelength(float wavelength);
/* Each non-null pointer receives its bound (nm). */
QPCAM_API uint32_t GetCountConvertWavelengthRange(float *minWavelength, float *maxWavelength);
/* Electrons per count of a read-out set-up (0 on a head without channel tables). RC_P5_INVALID for
 * a null pointer, RC_NOT_SUPPORTED for a camera without a count converter. */
QPCAM_API uint32_t GetSensitivity(int32_t channel, int32_t horzShift, int32_t amplifier, int32_t preampIndex,
                                  float *sensitivity);
/* Percent QE of the named sensor's curve at wavelength, column mode; needs no camera.
 * RC_P1_INVALID for a null or unknown sensor, RC_P2_INVALID for a wavelength outside the curve,
 * RC_P3_INVALID for a column the curve lacks, RC_P4_INVALID for a null pointer. */
QPCAM_API uint32_t GetQE(const char *sensor, float wavelength, uint32_t mode, float *QE);

/* ---- EM gain ----
 * Mode 0: an 8-bit DAC value; 1: the head's full DAC scale; 2 and 3: a calibrated real gain.
 * RC_CAMERA_ERROR_STATE after a failed initialisation. */

/* A gain above 0 is raised to the range's low end; above its high end it is stored and applied at
 * the high end and answers RC_P1_INVALID. 0 switches EM gain off; below 0 RC_P1_INVALID (nothing
 * stored). RC_ACQUIRING, RC_NOT_AVAILABLE on a head without EM gain. */
QPCAM_API uint32_t SetEMCCDGain(int32_t gain);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetEMCCDGain(int32_t *gain);
/* RC_NOT_SUPPORTED on a head without EM gain, RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetEMGainRange(int32_t *low, int32_t *high);
/* 0 .. 3; the gain is re-expressed in the new mode. RC_NOT_SUPPORTED (also for a mode the head
 * cannot take), RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetEMGainMode(int32_t mode);
/* RC_ACQUIRING, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetEMGainMode(int32_t *mode);
/* 0 or 1: 1 lifts the real gain's ordinary cap. RC_NOT_AVAILABLE on a head without a calibrated
 * 12-bit EM DAC, RC_ACQUIRING, RC_P1_INVALID. */
QPCAM_API uint32_t SetEMAdvanced(int32_t state);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetEMAdvanced(int32_t *state);

/* ---- Vertical shift speeds and amplitudes ----
 * The speed calls answer RC_NOT_SUPPORTED on an InGaAs head and RC_ACQUIRING while the camera
 * acquires; the amplitude calls RC_NOT_AVAILABLE on a head without clock amplitudes. */

/* RC_P1_INVALID for a null pointer (checked first; 0 is written). */
QPCAM_API uint32_t GetNumberVSSpeeds(int32_t *number);
/* Microseconds per row, to two decimals. RC_P2_INVALID for a null pointer, RC_P1_INVALID. */
QPCAM_API uint32_t GetVSSpeed(int32_t index, float *speed);
/* The fastest speed the head recommends; both outputs keep their values when none qualifies.
 * RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetFastestRecommendedVSSpeed(int32_t *index, float *speed);
/* RC_P1_INVALID for an index outside the speeds. */
QPCAM_API uint32_t SetVSSpeed(int32_t index);
/* RC_P1_INVALID for a null pointer (checked first; 0 is written). */
QPCAM_API uint32_t GetNumberVSAmplitudes(int32_t *number);
/* RC_ACQUIRING, RC_P1_INVALID outside the levels. */
QPCAM_API uint32_t SetVSAmplitude(int32_t index);
/* "Normal", "+1" .. "+4" with the terminator; text must hold 7 bytes. RC_P2_INVALID for a null
 * text, RC_P1_INVALID. */
QPCAM_API uint32_t GetVSAmplitudeString(int32_t index, char *text);
/* The level of a text, compared without case. RC_P2_INVALID for a null index, RC_P1_INVALID for a
 * null text or one that names no level. */
QPCAM_API uint32_t GetVSAmplitudeFromString(const char *text, int32_t *index);
/* The level's value. RC_P2_INVALID for a null pointer, RC_P1_INVALID. */
QPCAM_API uint32_t GetVSAmplitudeValue(int32_t index, int32_t *value);

/* ---- Shift speeds of the older interface ----
 * The horizontal speed by index into the speeds GetNumberHorizontalSpeeds counts (the merged list
 * of every channel and amplifier), and one vertical speed. They act at the next acquisition.
 * RC_NOT_INITIALIZED first; RC_ACQUIRING while an acquisition runs; the vertical ones answer
 * RC_NOT_SUPPORTED on camera type 18, which shifts no rows. */

/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberHorizontalSpeeds(uint32_t *number);
/* RC_P1_INVALID for an index outside the speeds, or for a speed of 0 or below. */
QPCAM_API uint32_t SetHorizontalSpeed(int32_t index);
/* The pixel time in whole microseconds, rounded. RC_P2_INVALID for a null pointer (before the
 * acquisition check), RC_P1_INVALID as SetHorizontalSpeed. */
QPCAM_API uint32_t GetHorizontalSpeed(int32_t index, int32_t *speed);
/* Always 1 (0 is written before the acquisition check). RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberVerticalSpeeds(uint32_t *number);
/* Microseconds per row, truncated. RC_P2_INVALID for a null pointer, RC_P1_INVALID for an index
 * other than 0. */
QPCAM_API uint32_t GetVerticalSpeed(int32_t index, int32_t *speed);
/* RC_P1_INVALID for an index other than 0. */
QPCAM_API uint32_t SetVerticalSpeed(int32_t index);
/* Service switch: RC_NOT_PERMITTED_OR_FAILED unless "Debug" of the "System" section is set, then
 * RC_NOT_INITIALIZED. Off writes the EM clock's compensation back to its default on the head at
 * once (the head's answer is not reported); on writes nothing. */
QPCAM_API uint32_t SetEMClockCompensation(int32_t flag);

/* ---- Acquisition transfer settings ---- */

/* 0 or 1: a USB head appends its metadata block to each frame. RC_ACQUIRING,
 * RC_CAMERA_ERROR_STATE, RC_NOT_AVAILABLE on a head without metadata, RC_P1_INVALID; else the
 * head's write. */
QPCAM_API uint32_t SetMetaData(int32_t state);
/* The newer PCI cards' mode command (mode 1). RC_NOT_SUPPORTED on USB heads and older cards,
 * RC_ACQUIRING, RC_P1_INVALID; else the card's answer. */
QPCAM_API uint32_t SetPCIMode(int32_t mode, int32_t value);
/* 0 or 1: how a PCI card's frame memory is laid out. RC_ACQUIRING, RC_P1_INVALID; else the
 * driver's answer (RC_SUCCESS on USB). */
QPCAM_API uint32_t SetStorageMode(int32_t mode);
/* The host buffer a PCI driver fills next, 32-bit pixels (16-bit: SetNextAddress16). RC_P1_INVALID
 * for a null buffer; else the driver's answer (RC_SUCCESS on USB). */
QPCAM_API uint32_t SetNextAddress(void *data, uint32_t lowAdd, uint32_t highAdd, int32_t len, int32_t fifth);
QPCAM_API uint32_t SetNextAddress16(void *data, uint32_t lowAdd, uint32_t highAdd, int32_t len, int32_t fifth);
/* Releases the mapping of that buffer; the driver's answer (RC_SUCCESS on USB). */
QPCAM_API uint32_t UnMapPhysicalAddress(void);

/* ---- MCP gating and delay-generator choice ---- */

/* 0 off or 255 on (RC_P1_INVALID otherwise). RC_CAMERA_ERROR_STATE, RC_ACQUIRING. */
QPCAM_API uint32_t SetMCPGating(int32_t gating);
/* The delay generator that times the gate: board and address of an external instrument (board -1
 * or address 0: none) and its kind (3: the camera's own gate timing). RC_ACQUIRING,
 * RC_CAMERA_ERROR_STATE. */
QPCAM_API uint32_t SetDelayGenerator(int32_t board, int16_t address, int32_t type);

/* ---- Host events and notification ----
 * Handles are the host's own: an event carries an eventfd descriptor (the library writes 1 to set
 * it and never waits on it), a window the write end of a pipe that receives message records. A
 * null handle switches the event off. The mapped setters answer RC_NOT_INITIALIZED for any
 * refusal of the camera's device. */

/* The window the acquisition error messages go to. RC_ACQUIRING during an acquisition. */
QPCAM_API uint32_t SetMessageWindow(void *wnd);
/* Set after each frame and acquisition error, and by the temperature thread when the temperature
 * settles (RC_TEMP_STABILIZED) or drifts (RC_TEMP_DRIFT). */
QPCAM_API uint32_t SetDriverEvent(void *driverEvent);
/* Set when the link to a USB head is lost and when it is regained. RC_NOT_AVAILABLE on cameras
 * without it. */
QPCAM_API uint32_t SetESDEvent(void *event);
/* Set when the head's temperature alarm latches (ProductIDs 18, 22 and 26; else RC_NOT_AVAILABLE). */
QPCAM_API uint32_t SetOverTempEvent(void *tempEvent);
/* Camera status events (the newer PCI cards, camera types 14, 17 and 22; else RC_NOT_SUPPORTED). */
QPCAM_API uint32_t SetAcqStatusEvent(void *statusEvent);
QPCAM_API uint32_t SetSaturationEvent(void *saturationEvent);
/* The intensifier conditions of camera type 15 (else RC_NOT_AVAILABLE); RC_CAMERA_ERROR_STATE.
 * The device's own answer. */
QPCAM_API uint32_t SetPhosphorEvent(void *driverEvent);
QPCAM_API uint32_t SetTECEvent(void *driverEvent);
QPCAM_API uint32_t SetFrontEndEvent(void *driverEvent);
/* Set when the head reports over-temperature and the cooler is switched off (camera types 13, 21
 * and 22; else RC_NOT_AVAILABLE). */
QPCAM_API uint32_t SetTemperatureEvent(void *temperatureEvent);
/* Handed to a PCI card's driver, which sets it; nothing on USB. RC_ACQUIRING. */
QPCAM_API uint32_t SetUserEvent(void *userEvent);
/* 1 while the link to a USB head is lost, else 0. */
QPCAM_API uint32_t GetESDEventStatus(uint32_t *status);
/* The head's last camera event (0, 1 or 2). RC_NOT_INITIALIZED before a head has sent one. */
QPCAM_API uint32_t GetCameraEventStatus(uint32_t *cam_status);
/* The head's start- and end-of-exposure counters; a PCI camera leaves both as they were. */
QPCAM_API uint32_t GetCameraEventCount(uint32_t *soxCount, uint32_t *eoxCount);
/* Bit 0 and bit 1 switch the two kinds of camera status event; a bit the camera lacks gives
 * RC_NOT_SUPPORTED. RC_ACQUIRING. The device's own answer. */
QPCAM_API uint32_t SetCameraStatusEnable(uint32_t Enable);

/* ---- Temperature control ----
 * Temperatures in degrees C. The camera's temperature thread polls the sensor every 5 s while the
 * camera is idle and keeps the status GetTemperature reports: RC_TEMP_COOLER_OFF,
 * RC_TEMP_NOT_REACHED, RC_TEMP_NOT_STABILIZED, RC_TEMP_STABILIZED, RC_TEMP_DRIFT. The cooler exports
 * answer RC_ACQUIRING when settings may not change now and RC_CAMERA_ERROR_STATE for a failed
 * camera. */

/* RC_P1_INVALID outside GetTemperatureRange (both ends allowed); RC_NOT_SUPPORTED when the
 * camera's cooler is not under the host's control. With the cooler off the target is kept for
 * CoolerON. */
QPCAM_API uint32_t SetTemperature(int32_t temperature);
QPCAM_API uint32_t GetTemperatureRange(int32_t *mintemp, int32_t *maxtemp);
/* Decimal places of the readings (camera type 17; else RC_NOT_SUPPORTED). */
QPCAM_API uint32_t GetTemperaturePrecision(int32_t *precision);
/* RC_SUCCESS when the cooler already is so; else the head's answer. */
QPCAM_API uint32_t CoolerOFF(void);
QPCAM_API uint32_t CoolerON(void);
QPCAM_API uint32_t IsCoolerOn(int32_t *iCoolerStatus);
/* RC_NOT_AVAILABLE on heads without the temperature registers. */
QPCAM_API uint32_t GetTemperatureStatus(float *SensorTemp, float *TargetTemp, float *AmbientTemp, float *CoolerVolts);
/* The reading with its status (RC_TEMP_COOLER_OFF whenever the cooler is off); RC_TEMP_OUT_OF_RANGE
 * when a card reported the target not reached and it was set again at the reading. */
QPCAM_API uint32_t GetTemperatureF(float *temperature);
/* As GetTemperatureF, the reading truncated toward zero. */
QPCAM_API uint32_t GetTemperature(int32_t *temperature);
/* 0: ShutDown switches the cooler off; 1: it stays on. RC_P1_INVALID for other values. */
QPCAM_API uint32_t SetCoolerMode(int32_t mode);

/* ---- Shutters, fan and auxiliary ports ----
 * Shutter modes: 0 auto, 1 open, 2 closed, 3 open for FVB series, 4 open for any series, 5 open
 * for the first frame; type: the TTL level that opens (0 low, 1 high); times in ms. Colour cameras
 * (types 7 and 8) answer RC_NOT_SUPPORTED. */

/* RC_P1_INVALID (type), RC_P2_INVALID (mode), RC_P5_INVALID (ext_mode); unchanged settings send
 * nothing. */
QPCAM_API uint32_t SetShutters(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime, int32_t ext_type,
                               int32_t ext_mode);
/* Times below GetShutterMinTimes give RC_P3_INVALID / RC_P4_INVALID (not for modes 1 and 2). */
QPCAM_API uint32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime);
QPCAM_API uint32_t SetShutterEx(int32_t type, int32_t internalMode, int32_t closingtime, int32_t openingtime,
                                int32_t externalMode);
QPCAM_API uint32_t GetShutterMinTimes(int32_t *minclosingtime, int32_t *minopeningtime);
/* Ports 1 to 4 (RC_P1_INVALID otherwise); RC_SUCCESS without effect on USB cameras, whose input
 * ports read 0. */
QPCAM_API uint32_t OutAuxPort(int32_t port, int32_t state);
QPCAM_API uint32_t InAuxPort(int32_t port, int32_t *state);
QPCAM_API uint32_t SetFPDP(int32_t state);
/* 0 full, 1 low, 2 off (RC_P1_INVALID otherwise); RC_NOT_SUPPORTED on heads without a controllable
 * fan or without the low mode. */
QPCAM_API uint32_t SetFanMode(int32_t mode);

/* ---- Camera Link, sensor ports, sensor compensation and IRIG ----
 * Head features of some camera types. RC_NOT_INITIALIZED, then RC_ACQUIRING while an acquisition
 * runs, then RC_NOT_SUPPORTED on a camera without the feature, then RC_P1_INVALID for an argument
 * outside its range (a negative value is outside every range). */

/* Camera type 17 heads whose first A/D channel is not "1L": 0 or 1; the head's answer. */
QPCAM_API uint32_t SetCameraLinkMode(uint32_t mode);
/* Camera type 22: 0 one sensor port, 1 all ports. Each mode keeps its own image area, which
 * becomes the current one. Takes effect at the next acquisition. */
QPCAM_API uint32_t SetSensorPortMode(uint32_t mode);
/* Camera type 22 in port mode 0: port 0 to 3. Takes effect at the next acquisition. */
QPCAM_API uint32_t SelectSensorPort(uint32_t mode);
/* No camera offers it: RC_NOT_SUPPORTED after the leading checks. */
QPCAM_API uint32_t SelectDualSensorPort(int32_t mode);
/* Camera type 22: 0 off, 1 on; the head's answer. */
QPCAM_API uint32_t EnableSensorCompensation(uint32_t iMode);
/* Heads with IRIG support: 0 or 1 (one byte); the head's answer. */
QPCAM_API uint32_t SetIRIGModulation(char iMode);

/* ---- Photon counting ----
 * Pixels compared with thresholds and replaced by a count, by the head or the data path, on heads
 * that count photons (RC_NOT_SUPPORTED elsewhere). The values act at the next acquisition set-up.
 * RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE first. */

/* Non-zero counts. RC_ACQUIRING. */
QPCAM_API uint32_t SetPhotonCounting(int32_t state);
/* One division from min (1 .. 65535, RC_P1_INVALID) to max (min .. 65535, RC_P2_INVALID).
 * RC_ACQUIRING. */
QPCAM_API uint32_t SetPhotonCountingThreshold(int32_t min, int32_t max);
/* noOfDivisions 1 .. GetNumberPhotonCountingDivisions (RC_P1_INVALID) and noOfDivisions + 1
 * thresholds in 1 .. 65535, each above the one before but the last, which may equal it
 * (RC_P2_INVALID, also for a null array). RC_ACQUIRING. */
QPCAM_API uint32_t SetPhotonCountingDivisions(uint32_t noOfDivisions, const uint32_t *divisions);
/* 3 on the heads that count into several divisions, else 1; also while acquiring.
 * RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberPhotonCountingDivisions(uint32_t *noOfDivisions);

/* ---- Digital and analogue I/O ----
 * Eight I/O lines and two analogue outputs of camera types 14 and 17 (RC_NOT_SUPPORTED and
 * RC_NOT_AVAILABLE elsewhere). Lines 0 to 7; direction 0 output, 1 input. */

QPCAM_API uint32_t GetNumberIO(int32_t *_iNumber);
/* The value is kept even when the head refused the write. */
QPCAM_API uint32_t SetIODirection(int32_t _index, int32_t _iDirection);
QPCAM_API uint32_t SetIOLevel(int32_t _index, int32_t _iLevel);
/* The line as the head reads it; RC_I2C_DEVICE_ERROR when the read failed. */
QPCAM_API uint32_t GetIOLevel(int32_t _index, int32_t *_iLevel);
QPCAM_API uint32_t GetIODirection(int32_t _index, int32_t *_iDirection);
/* 1 or 2. */
QPCAM_API uint32_t SetDACOutputScale(int32_t _iScale);
/* Output 1 or 2; _iValue of _iResolution bits (even, 2 to 16). */
QPCAM_API uint32_t SetDACOutput(int32_t _iOption, int32_t _iResolution, int32_t _iValue);

/* ---- Acquisition control --------------------------------------------------------------------
 * The current camera's stored settings become a running acquisition. RC_NOT_INITIALIZED for a
 * camera that is not initialised, RC_ACQUIRING while it acquires, RC_CAMERA_ERROR_STATE after a
 * failed initialisation, unless a comment says otherwise. */
/* Checks the settings and prepares the camera and the acquired-data path: RC_INVALID_TRIGGER_MODE
 * for a mode combination the camera cannot run, RC_INVALID_AMPLIFIER, RC_INVALID_COUNTCONVERT_MODE,
 * RC_BINNING_ERROR when a binning does not divide the read-out width, RC_DDG_TIMING_ERROR and
 * RC_IOC_TIMING_ERROR for an intensifier's gate sequence, RC_FILTER_MODE_CONFLICT (the filter mode
 * then reads 0), RC_BACKGROUND_SIZE_MISMATCH, or the controller's failure. */
QPCAM_API uint32_t PrepareAcquisition(void);
/* Prepares (PrepareAcquisition's codes) and starts; the camera acquires from RC_SUCCESS on. */
QPCAM_API uint32_t StartAcquisition(void);
/* RC_IDLE when nothing runs. The images already taken stay readable. */
QPCAM_API uint32_t AbortAcquisition(void);
/* Releases the acquisition memory; the next preparation makes it again. */
QPCAM_API uint32_t FreeInternalMemory(void);
/* *status: RC_IDLE, RC_ACQUIRING, or the error the acquisition met (an error that ends it also
 * aborts it; RC_HARDWARE_ABORT when the camera stopped). RC_NOT_INITIALIZED (nothing written),
 * RC_P1_INVALID for a null pointer. Allowed in every state. */
QPCAM_API uint32_t GetStatus(int32_t *status);
/* The sensor size in pixels (a crop's size while one is set). RC_NOT_INITIALIZED,
 * RC_P1_INVALID / RC_P2_INVALID for a null pointer. Allowed during an acquisition. */
QPCAM_API uint32_t GetDetector(int32_t *xpixels, int32_t *ypixels);

/* ---- Data retrieval, DMA and FIFO ----
 * size counts values (pixels), never bytes. RC_P1_INVALID for a null array, RC_P2_INVALID for a
 * size that is not the acquisition's, RC_NO_NEW_DATA when an image is not there. */
/* The whole acquisition: images x pixels per image values (one image of the summed frames for an
 * accumulation that the multi-frame filter took as a series). Runs the filter of SetFilterMode. */
QPCAM_API uint32_t GetAcquiredData(int32_t *arr, uint32_t size);
/* 16-bit values, saturated at 0 and 65535; no filter runs. */
QPCAM_API uint32_t GetAcquiredData16(uint16_t *arr, uint32_t size);
/* During or after an acquisition: a series' images acquired so far from the first (size for the
 * whole series), else the newest image. */
QPCAM_API uint32_t GetNewData(int32_t *arr, uint32_t size);
QPCAM_API uint32_t GetNewData16(uint16_t *arr, uint32_t size);
/* The images of the current DMA transfer of a PCI card; RC_NO_NEW_DATA on a USB camera. */
QPCAM_API uint32_t GetAllDMAData(int32_t *arr, uint32_t size);
/* Not available: RC_NOT_AVAILABLE. */
QPCAM_API uint32_t GetNewData8(uint8_t *arr, uint32_t size);
/* Images per DMA transfer of the prepared acquisition (0 is written first). RC_P1_INVALID for a
 * null pointer, then RC_NOT_INITIALIZED. */
QPCAM_API uint32_t GetImagesPerDMA(uint32_t *images);
/* The most images one DMA transfer may hold (0: no limit) and the longest it may take. RC_P1_INVALID
 * for a negative maximum, RC_P2_INVALID for a negative or non-finite time (the maximum is kept). */
QPCAM_API uint32_t SetDMAParameters(int32_t MaxImagesPerDMA, float SecondsPerDMA);
/* The camera's data FIFO in percent. RC_NOT_SUPPORTED without a camera-type record, RC_ACQUIRING,
 * RC_P1_INVALID for a null pointer, RC_NOT_AVAILABLE on cameras without the FIFO register. */
QPCAM_API uint32_t GetFIFOUsage(int32_t *FIFOusage);

/* ---- Intensified-camera preparation ---- */
/* A host function the preparation reports its progress through: (context, percent, text). */
typedef void (*qpcam_progress_function)(void *context, int32_t percent, const char *text);
/* The integrate-on-chip frequency range in Hz. RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED without
 * IOC, RC_ACQUIRING, RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t kvsys_GetDDGIOCFrequencyRange(double *minimum, double *maximum);
/* Fits the IOC pulse timing to the exposure in gate mode 5 (RC_SUCCESS at once in other modes);
 * RC_ACQUIRING when the settings changed during an acquisition of a head without pattern timing. */
QPCAM_API uint32_t kvsys_CheckIOCTimings(void);
/* Prepares the intensifier (gate mode 5, gain and gate times, IOC timing, the delay generator's
 * commands). RC_NOT_INITIALIZED also after a failed initialisation, RC_ACQUIRING, RC_NOT_SUPPORTED
 * on a camera without an intensifier, RC_NOT_USB_INTENSIFIED for a USB camera without a gate
 * controller, RC_DRIVER_IO_ERROR for a stepped series the delay generator cannot hold,
 * RC_DDG_DOWNLOAD_ERROR when the commands did not reach it. progress may be null. */
QPCAM_API uint32_t kvsys_PrepareDravo(qpcam_progress_function progress, void *context, uint32_t mode);

/* ---- Delay generator ---- */
/* The command text the USB intensified head's delay generator would get at the next preparation,
 * cut to length - 1 characters and terminated; reading it changes nothing. mode bit 0: formatted
 * (tabs, line feeds, comments), bit 1: every section, bit 2: trigger source from the camera's
 * trigger mode. RC_CAMERA_ERROR_STATE, RC_P1_INVALID for a null buffer, RC_P2_INVALID for length 0,
 * RC_NOT_SUPPORTED on a camera without that delay generator. */
QPCAM_API uint32_t kvsys_WriteDDGCommands(char *buffer, uint32_t length, uint32_t mode);
/* SetTriggerMode's answer. */
QPCAM_API uint32_t SetDDGTriggerMode(int32_t mode);
/* Marks the current camera's settings changed; always RC_SUCCESS (the address is not used). */
QPCAM_API uint32_t SetDDGAddress(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t tt, uint8_t address);
/* Finds when a light pulse reaches a PCI intensified head (camera type 11): a gate moves over the
 * window (ps), halving it towards the light, the MCP gain rising from 0 in steps of 25 while
 * nothing is seen, then a scan in steps of 1000 ps; read mode, acquisition mode and MCP gain are
 * restored. delay: the pulse's delay (ps) less the gate's 64 ns offset (0 below it); width: the
 * width scanned. RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED on other cameras,
 * RC_ACQUIRING, RC_P3_INVALID / RC_P4_INVALID for a null pointer, RC_P1_INVALID / RC_P2_INVALID
 * for a width / resolution that is not a finite number, RC_P2_INVALID when no light was seen at
 * the highest gain (delay = resolution, width = the window left), else the first failure of a
 * gate setting, start or read-back. */
QPCAM_API uint32_t GetDDGPulse(double width, double resolution, double *delay, double *widthOut);

/* ---- DDG Lite ----
 * The delay generator built into some ProductID 9 heads: a global control byte and three channels
 * A, B, C selected as 0x40000000 + n (n = 0, 1, 2; any other selector, 0 to 2 among them, is
 * RC_P1_INVALID). Times are seconds, held in ticks of 25 ns. Every export answers
 * RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, then RC_ACQUIRING while the settings cannot change
 * (getters too), before its own checks. A refused call stores and writes nothing. */
/* Written to the head at once and stored when the head took it: RC_NOT_SUPPORTED without a DDG
 * Lite, RC_USB_ERROR when the write failed. */
QPCAM_API uint32_t SetDDGLiteGlobalControlByte(uint8_t byte);
/* As SetDDGLiteGlobalControlByte for a channel's byte; channel A's bit 0 keeps the gate mode in
 * step (5 while it is set, else 4). */
QPCAM_API uint32_t SetDDGLiteControlByte(uint32_t channel, uint8_t controlbyte);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGLiteGlobalControlByte(uint8_t *byte);
/* RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGLiteControlByte(uint32_t channel, uint8_t *byte);
/* The time setters store only (the head gets them at the next PrepareAcquisition) and mark the
 * settings changed; RC_P2_INVALID for a time outside 0 .. 100 s or not finite. The delays are at
 * least 100 ns, the width at least 25 ns; channel A's period (width + inter-pulse delay) is at
 * least 20 us. */
QPCAM_API uint32_t SetDDGLiteInitialDelay(uint32_t channel, float delay);
QPCAM_API uint32_t SetDDGLitePulseWidth(uint32_t channel, float width);
QPCAM_API uint32_t SetDDGLiteInterPulseDelay(uint32_t channel, float delay);
/* Any count, 0 included; stored for the next PrepareAcquisition. */
QPCAM_API uint32_t SetDDGLitePulsesPerExposure(uint32_t channel, uint32_t pulses);
/* The stored values on the 25 ns grid; RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGLiteInitialDelay(uint32_t channel, float *delay);
QPCAM_API uint32_t GetDDGLitePulseWidth(uint32_t channel, float *width);
QPCAM_API uint32_t GetDDGLiteInterPulseDelay(uint32_t channel, float *delay);
QPCAM_API uint32_t GetDDGLitePulsesPerExposure(uint32_t channel, uint32_t *pulses);

/* ---- Gate and external outputs ---- */
/* The interface exports below go through the camera's delay generator (the ProductID 15 head's,
 * a DDG Lite's, a classic intensified head's); times in picoseconds, output indexes from 0. Each
 * answers RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED without a delay generator,
 * RC_ACQUIRING while settings may not change, then its own codes, then the generator's (an index
 * it lacks: RC_P1_INVALID; an operation it lacks: RC_NOT_SUPPORTED). */
/* RC_P1_INVALID for a delay above 1e13, RC_P2_INVALID for a width above 1e13. */
QPCAM_API uint32_t SetDDGGateTime(uint64_t delay, uint64_t width);
/* RC_P2_INVALID for a delay above 1e13, RC_P3_INVALID for a width below 2000 or above 1e13. */
QPCAM_API uint32_t SetDDGExternalOutputTime(uint32_t index, uint64_t delay, uint64_t width);
/* RC_P1_INVALID, RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGGateTime(uint64_t *delay, uint64_t *width);
/* RC_P2_INVALID, RC_P3_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGExternalOutputTime(uint32_t index, uint64_t *delay, uint64_t *width);
/* enabled 0 or 1 (RC_P2_INVALID otherwise). */
QPCAM_API uint32_t SetDDGExternalOutputEnabled(uint32_t index, uint32_t enabled);
/* 0 or 1; RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGExternalOutputEnabled(uint32_t index, uint32_t *enabled);
/* polarity 0 or 1 (RC_P2_INVALID otherwise). */
QPCAM_API uint32_t SetDDGExternalOutputPolarity(uint32_t index, uint32_t polarity);
/* RC_P2_INVALID for a null pointer; a value other than 0 or 1 is not copied out. */
QPCAM_API uint32_t GetDDGExternalOutputPolarity(uint32_t index, uint32_t *polarity);
/* ProductID 15 heads only (RC_NOT_SUPPORTED before the argument check); 0 or 1 (RC_P1_INVALID). */
QPCAM_API uint32_t SetExternalTriggerTermination(uint32_t termination);
/* ProductID 15 heads only; RC_P1_INVALID for a null pointer; a value other than 0 or 1 is not
 * copied out. */
QPCAM_API uint32_t GetExternalTriggerTermination(uint32_t *termination);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetNumberDDGExternalOutputs(uint32_t *count);
/* The gate of a PCI intensified head (camera type 4), nanoseconds; it reaches the external delay
 * generator at the next preparation. RC_NOT_INITIALIZED, RC_ACQUIRING, RC_CAMERA_ERROR_STATE,
 * RC_NOT_SUPPORTED on other cameras, RC_P1_INVALID .. RC_P3_INVALID for a value that is not a
 * finite number. */
QPCAM_API uint32_t SetGate(float delay, float width, float step);
/* The classic delay generator's times: t0 (0 to 1e10) the external output's delay, t1 and t2 (0
 * to 1e13 each) the gate delay and width. On a DDG Lite head they go to channels B and A (t0 x
 * 1e-8 s, t1 and t2 x 1e-11 s), the gate switched on; the first failure of those steps is the
 * answer (RC_USB_ERROR for a refused write). RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE,
 * RC_ACQUIRING, RC_P1_INVALID .. RC_P3_INVALID for a value out of range or not a number. */
QPCAM_API uint32_t SetDDGTimes(double t0, double t1, double t2);

/* ---- MCP gain, insertion delay and Morvalucent ----
 * Each answers RC_NOT_INITIALIZED and RC_CAMERA_ERROR_STATE first (SetDDGGain through SetGain). The
 * gain exports answer RC_NOT_SUPPORTED on a camera without an MCP gain control. */
/* The MCP gain in DAC units, written to the head at once and kept whatever the write answered
 * (the write's code is the answer: RC_NOT_USB_INTENSIFIED on a USB camera without the head's DAC).
 * RC_ACQUIRING while the settings cannot change, RC_P1_INVALID outside GetMCPGainRange. */
QPCAM_API uint32_t SetGain(int32_t gain);
/* The same as SetGain. */
QPCAM_API uint32_t SetMCPGain(int32_t gain);
/* SetGain's answer. */
QPCAM_API uint32_t SetDDGGain(int32_t gain);
/* The last gain given (0 until then). RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMCPGain(int32_t *gain);
/* 0 and 255 (8-bit DAC) or 4095 (12-bit DAC). RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetMCPGainRange(int32_t *minGain, int32_t *maxGain);
/* The head's ten gain points (a built-in table while the head has none) and their photo-electrons.
 * RC_NOT_SUPPORTED except on ProductIDs 9 and 15, RC_P1_INVALID for num other than 10,
 * RC_P2_INVALID / RC_P3_INVALID for a null array. */
QPCAM_API uint32_t GetMCPGainTable(int32_t num, int32_t *gains, float *photons);
/* 0 or 1; the gate controller takes it at its next gate-mode write, and the settings are marked
 * changed. RC_NOT_SUPPORTED except on ProductID 15 and Dravo heads, RC_ACQUIRING during an
 * acquisition, RC_P1_INVALID for another state. */
QPCAM_API uint32_t SetDDGInsertionDelay(int32_t state);
/* RC_NOT_SUPPORTED as SetDDGInsertionDelay, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGInsertionDelay(int32_t *state);
/* The Morvalucent gating on (1) or off (0), as SetDDGInsertionDelay; RC_NOT_SUPPORTED on a head
 * without it. */
QPCAM_API uint32_t SetDDGMorvalucent(int32_t state);
QPCAM_API uint32_t GetDDGMorvalucent(int32_t *state);

/* ---- Gate mode and intensifier status ---- */
/* The intensifier gate mode 0..5 (5: the delay generator drives the gate), sent to the gate
 * controller at StartAcquisition; a DDG Lite's channel A follows it at once. RC_NOT_INITIALIZED,
 * RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED on a camera without an intensifier, RC_ACQUIRING,
 * RC_P1_INVALID for another mode (nothing changes). */
QPCAM_API uint32_t SetGateMode(int32_t gateMode);
/* RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED as SetGateMode, RC_P1_INVALID for a
 * null pointer. */
QPCAM_API uint32_t GetGateMode(int32_t *gateMode);
/* The intensifier's alarm flags: 1 raised, 0 not, -1 left when the head could not be read.
 * RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED (the phosphor flag: heads of
 * ProductID 9 and 15; TEC and front end: camera type 15), RC_ACQUIRING when the settings may not
 * change now, RC_P1_INVALID for a null pointer (nothing written), RC_I2C_DEVICE_ERROR when a
 * ProductID 9 head's status register cannot be read. GetHVflag is GetPhosphorStatus. */
QPCAM_API uint32_t GetPhosphorStatus(int32_t *flag);
QPCAM_API uint32_t GetHVflag(int32_t *flag);
QPCAM_API uint32_t GetTECStatus(int32_t *flag);
QPCAM_API uint32_t GetFrontEndStatus(int32_t *flag);

/* ---- Integrate-on-chip ----
 * The setters store what is asked for and mark the settings changed; the preparation fits the
 * pulse train to the exposure and the getters give the values in force. Every export answers
 * RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE and RC_NOT_SUPPORTED on a camera without IOC. */
/* On (non-zero) or off. RC_ACQUIRING. */
QPCAM_API uint32_t SetDDGIOC(int32_t state);
/* Pulses per exposure asked for (0: as many as fit). RC_ACQUIRING. */
QPCAM_API uint32_t SetDDGIOCNumber(uint32_t numberPulses);
/* The period asked for as a frequency in Hz, rounded up to whole picoseconds and brought into the
 * period range. RC_ACQUIRING, RC_P1_INVALID outside the frequency range or not finite. */
QPCAM_API uint32_t SetDDGIOCFrequency(double frequency);
/* The period asked for in ps. RC_ACQUIRING, RC_P1_INVALID outside the period range. */
QPCAM_API uint32_t SetDDGIOCPeriod(uint64_t period);
/* 1: the pulse train waits for the external trigger. RC_ACQUIRING, RC_P1_INVALID above 1. */
QPCAM_API uint32_t SetDDGIOCTrigger(uint32_t trigger);
/* RC_ACQUIRING when the settings may not change now, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGIOC(int32_t *state);
/* The pulses asked for and in force (a DDG Lite: its channel A's pulses per exposure).
 * RC_P1_INVALID for a null pointer. Allowed during an acquisition. */
QPCAM_API uint32_t GetDDGIOCNumberRequested(uint32_t *pulses);
QPCAM_API uint32_t GetDDGIOCNumber(uint32_t *pulses);
/* The pulses that would fit into the exposure now; the settings do not change. RC_ACQUIRING when
 * the settings may not change now, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGIOCPulses(int32_t *pulses);
/* The frequency in force, 0.0 with IOC off; 0.0 is also written with the refusals but the null
 * pointer's (RC_P1_INVALID). Allowed during an acquisition. */
QPCAM_API uint32_t GetDDGIOCFrequency(double *frequency);
/* The period (ps) and the trigger in force. RC_ACQUIRING, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGIOCPeriod(uint64_t *period);
QPCAM_API uint32_t GetDDGIOCTrigger(uint32_t *trigger);

/* ---- Gate steps ----
 * Per-image step laws of the gate delay (Dravo "QJ7" and ProductID 15 heads) and the gate width
 * (ProductID 15): mode 0 constant p1, 1 p1 x exp(i x p2), 2 p1 x ln(i x p2), 3 p1 + i x p2 (ps),
 * 100 off; each law keeps its own coefficients. They take effect at the next preparation. Every
 * export answers RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE and RC_NOT_SUPPORTED on another camera. */
/* RC_ACQUIRING, RC_P1_INVALID for a mode not 0..3 or 100. */
QPCAM_API uint32_t SetDDGStepMode(uint32_t mode);
/* RC_ACQUIRING, RC_P1_INVALID for a mode above 3, RC_P2_INVALID for a p1 that is not finite,
 * RC_P3_INVALID for a p2 that is not finite or, with mode 2, not above 0. */
QPCAM_API uint32_t SetDDGStepCoefficients(uint32_t mode, double p1, double p2);
/* RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGStepMode(uint32_t *mode);
/* RC_P1_INVALID for mode 100 (before the pointers) or above 3, RC_P2_INVALID / RC_P3_INVALID for a
 * null pointer. */
QPCAM_API uint32_t GetDDGStepCoefficients(uint32_t mode, double *p1, double *p2);
QPCAM_API uint32_t SetDDGWidthStepMode(uint32_t mode);
QPCAM_API uint32_t SetDDGWidthStepCoefficients(uint32_t mode, double p1, double p2);
QPCAM_API uint32_t GetDDGWidthStepMode(uint32_t *mode);
QPCAM_API uint32_t GetDDGWidthStepCoefficients(uint32_t mode, double *p1, double *p2);
/* SetDDGStepCoefficients(0, step, 0) and, when that succeeded, SetDDGStepMode(0): their answer. */
QPCAM_API uint32_t SetDDGGateStep(double step);
/* SetDDGStepCoefficients(mode, p1, p2) and, when that succeeded, SetDDGStepMode(mode). */
QPCAM_API uint32_t SetDDGVariableGateStep(int32_t mode, double p1, double p2);
/* Whether external output index moves with the gate steps (the delay generator's interface answers
 * for the index). RC_NOT_SUPPORTED without a delay-generator interface, RC_ACQUIRING (the getter:
 * when the settings may not change now), RC_P2_INVALID for enable above 1 or a null pointer. */
QPCAM_API uint32_t SetDDGExternalOutputStepEnabled(uint32_t index, uint32_t enable);
QPCAM_API uint32_t GetDDGExternalOutputStepEnabled(uint32_t index, uint32_t *enable);

/* ---- Optical width, TTL gate width and timing update ---- */
/* Whether the gate width is the optical width (0 or 1, RC_P1_INVALID otherwise). RC_NOT_INITIALIZED,
 * RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED without a delay generator or on one that has no such
 * flag (a DDG Lite), RC_ACQUIRING. */
QPCAM_API uint32_t SetDDGOpticalWidthEnabled(uint32_t enable);
/* RC_NOT_SUPPORTED as above, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetDDGOpticalWidthEnabled(uint32_t *enable);
/* The TTL gate width (ps) the head's calibration gives for an optical width, on camera types 15
 * and 11 (a head without a usable calibration gives the width back); no setting changes.
 * RC_NOT_INITIALIZED, RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED without a delay generator,
 * RC_P2_INVALID for a null pointer, RC_NOT_SUPPORTED on other camera types. */
QPCAM_API uint32_t GetDDGTTLGateWidth(uint64_t opticalWidth, uint64_t *ttlWidth);
/* Sends the gate and external-output timing to a ProductID 15 head while its externally triggered
 * kinetic series (more than one image, no keep-clean, no gate steps) runs. RC_NOT_INITIALIZED,
 * RC_CAMERA_ERROR_STATE, RC_NOT_SUPPORTED on other cameras, RC_NOT_AVAILABLE outside that series,
 * RC_DDG_DOWNLOAD_ERROR when the head refused the text or the link's reset failed. */
QPCAM_API uint32_t UpdateDDGTimings(void);

/* ---- MCP voltage read-back ----
 * Whole volts across the head's MCP; allowed during an acquisition and after a failed
 * initialisation. */
/* RC_P1_INVALID for a null pointer; then -1 is written and stays on every failure:
 * RC_NOT_INITIALIZED, RC_NOT_SUPPORTED except on camera types 9 and 15, the head's read failure
 * (RC_I2C_DEVICE_ERROR), RC_NOT_PERMITTED_OR_FAILED on an 8-bit head whose calibration has equal
 * DAC limits. */
QPCAM_API uint32_t GetMCPVoltage(int32_t *voltage);
/* The head temperature in degrees Celsius and the MCP voltage of a DDG Lite head in one read.
 * RC_P1_INVALID / RC_P2_INVALID for a null pointer; then -999 and -1 are written and stay on every
 * failure: RC_NOT_INITIALIZED, RC_NOT_SUPPORTED without a DDG Lite, the request's failure. */
QPCAM_API uint32_t QRBCombinedRead1(float *temperature, int32_t *voltage);

/* ---- Timing queries ---- */
/* Seconds; -1 is written first. RC_NOT_INITIALIZED, RC_P1_INVALID for a null pointer,
 * RC_NOT_AVAILABLE when the camera's timing program does not give the time. */
QPCAM_API uint32_t GetKeepCleanTime(float *KeepCleanTime);
QPCAM_API uint32_t GetStartUpTime(float *time);
/* The read-out of one frame; RC_ERROR for a negative time. */
QPCAM_API uint32_t GetReadOutTime(float *ReadOutTime);

/* ---- Acquired-data filter ----
 * One filter for every camera, reset by every Initialize. */
/* 0 off, 1 single-frame spike filter, 2 multi-frame filter. RC_P1_INVALID for another mode. */
QPCAM_API uint32_t SetFilterMode(int32_t mode);
/* RC_P1_INVALID for a null pointer, then RC_ACQUIRING (nothing written). */
QPCAM_API uint32_t GetFilterMode(int32_t *mode);
/* The single-frame filter's parameters; -1000 keeps a value (not the width). RC_P1_INVALID to
 * RC_P6_INVALID for a value outside its range (width, range and smooth 1 .. 100; sensitivity,
 * accept and noise not below 0); a refused call stores nothing. */
QPCAM_API uint32_t SetFilterParameters(int32_t width, float sensitivity, int32_t range, float accept,
                                       int32_t smooth, int32_t noise);

/* ---- Image retrieval ----
 * Images count from 1; first and last are inclusive. size counts values. RC_CAMERA_ERROR_STATE
 * after a failed initialisation for the image reads. */
/* Images the ring holds (RC_SUCCESS after preparing the acquisition, or the preparation's failure). */
QPCAM_API uint32_t GetSizeOfCircularBuffer(int32_t *index);
/* The frame memory for the next preparation. RC_P1_INVALID for a size the device refuses,
 * RC_NOT_SUPPORTED when it cannot resize. */
QPCAM_API uint32_t SetSizeOfCircularBufferMegaBytes(uint32_t sizeMB);
/* The newest image. RC_P2_INVALID for a size that is not one image. */
QPCAM_API uint32_t GetMostRecentImage(int32_t *arr, uint32_t size);
QPCAM_API uint32_t GetMostRecentImage16(uint16_t *arr, uint32_t size);
/* The oldest image not read yet; RC_NO_NEW_DATA when every image has been read. */
QPCAM_API uint32_t GetOldestImage(int32_t *arr, uint32_t size);
QPCAM_API uint32_t GetOldestImage16(uint16_t *arr, uint32_t size);
/* The images that can be read, and those not read yet. RC_NO_NEW_DATA when there are none. */
QPCAM_API uint32_t GetNumberAvailableImages(int32_t *first, int32_t *last);
QPCAM_API uint32_t GetNumberNewImages(int32_t *first, int32_t *last);
/* Images first .. last into arr (size = images x pixels per image); validfirst and validlast get
 * the part of the range that can be read. RC_P3_INVALID for a null array, RC_P4_INVALID for a
 * wrong size, RC_P5_INVALID / RC_P6_INVALID for a null validfirst / validlast, RC_NO_NEW_DATA
 * when an image of the range is not there (the others are copied). */
QPCAM_API uint32_t GetImages(int32_t first, int32_t last, int32_t *arr, uint32_t size, int32_t *validfirst,
                             int32_t *validlast);
QPCAM_API uint32_t GetImages16(int32_t first, int32_t last, uint16_t *arr, uint32_t size, int32_t *validfirst,
                               int32_t *validlast);
QPCAM_API uint32_t GetTotalNumberImagesAcquired(int32_t *index);
/* Accumulations of the current image and images of the series so far (0 and 0 when idle). */
QPCAM_API uint32_t GetAcquisitionProgress(int32_t *acc, int32_t *series);

/* ---- Frame time stamps and metadata ----
 * What the device recorded beside the frames so far; no lock, allowed during an acquisition.
 * RC_NOT_INITIALIZED first. The device's answers: RC_NOT_AVAILABLE when it does not record the
 * data (metadata off, or the other transport), RC_ERROR when it has no records, and
 * RC_METADATA_UNAVAILABLE for a frame outside the recorded range (the last 1,048,576 frames). */
/* The controller's millisecond-timing flag (the detector ini's "MSTimings", then SetMetaData):
 * 1 or 0, 0 without a camera; not a status code. */
QPCAM_API int32_t GetMSTimingsEnabled(void);
/* PCI card: the first frame's time (UTC) and, for _inoOfImages frames, the milliseconds from the
 * previous frame (element 0 is 0). RC_ERROR on a USB camera, RC_P1_INVALID / RC_P2_INVALID for a
 * null pointer, RC_METADATA_UNAVAILABLE when _inoOfImages is not the frames time-stamped. */
QPCAM_API uint32_t GetMSTimingsData(SYSTEMTIME *_pTimeOfStart, float *_pDifferences, int32_t _inoOfImages);
/* The first frame's local time and frame _i_index's (from 0) milliseconds after it.
 * RC_P1_INVALID / RC_P2_INVALID for a null pointer. */
QPCAM_API uint32_t GetMetaDataInfo(SYSTEMTIME *TimeOfStart, float *_pfTimeFromStart, uint32_t _i_index);
/* Frames firstIndex .. lastIndex (from 1, inclusive), one element each: nanoseconds after the
 * first frame, and external triggers missed before the frame. RC_P1_INVALID for firstIndex 0,
 * RC_P2_INVALID for lastIndex below firstIndex, RC_P3_INVALID for a null array, RC_P4_INVALID when
 * size is not the number of frames; the first frame the device cannot answer stops the loop. */
QPCAM_API uint32_t GetRelativeImageTimes(uint32_t firstIndex, uint32_t lastIndex, uint64_t *array, int32_t size);
QPCAM_API uint32_t GetNumberMissedExternalTriggers(uint32_t firstIndex, uint32_t lastIndex, uint16_t *array,
                                                   int32_t size);
/* The 16-byte IRIG time code of frame _ui_index (from 0); the caller's 16 bytes are zeros when the
 * device has none. RC_NOT_SUPPORTED for a camera without IRIG, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetIRIGData(uint8_t *_uc_irigData, uint32_t _ui_index);
/* The frame's metadata block: the device's per-frame extra size in bytes (72, 82 or 96 and never
 * more than 128; give 128 bytes), zeros when the device has none. RC_NOT_SUPPORTED for a camera
 * without frame metadata, RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetMetaData(uint8_t *data, uint32_t _ui_index);

/* ---- Background and float data ----
 * One background and one reference image for all cameras; they last until replaced or until the
 * last initialised camera shuts down. */
/* Replaces the background by size values. RC_NOT_INITIALIZED, RC_ACQUIRING, RC_P1_INVALID for a
 * null array, RC_P2_INVALID for size 0. */
QPCAM_API uint32_t SetBackground(const int32_t *arr, uint32_t size);
/* The background; RC_P2_INVALID (nothing written) when size is not the values held (0 without one). */
QPCAM_API uint32_t GetBackground(int32_t *arr, uint32_t size);
/* GetAcquiredData and GetNewData (their codes, after RC_P1_INVALID for a null array) as 32-bit
 * floats, converted by the data type (SetDataType) and the acquisition type (SetAcquisitionType):
 * a background or reference acquisition stores its first image and returns the counts; a normal
 * one is corrected against the stored images. A failed read writes nothing. */
QPCAM_API uint32_t GetAcquiredFloatData(float *arr, uint32_t size);
QPCAM_API uint32_t GetNewFloatData(float *arr, uint32_t size);

/* ---- Spectral merge ----
 * Spectra taken with their own wavelength calibrations joined onto one even wavelength grid; works
 * on the host's arrays only. */
/* nOrder spectra of nPoint / nOrder values one after another (arr), calibrated by four floats
 * each (coeff: c0 + c1 x + c2 x^2 + c3 x^3 at pixel position x = i x hbin + 1), interpolated by
 * cubic spline (fit 0) or straight lines (other fit) onto nPixel output values from *start in steps
 * of *step; overlapping spectra add, saturated to 32 bits. RC_NOT_INITIALIZED, RC_ACQUIRING,
 * RC_CAMERA_ERROR_STATE, then by position: RC_P1_INVALID null arr, RC_P2_INVALID nOrder below 1,
 * RC_P3_INVALID fewer than 2 values per spectrum (4 with the spline), RC_P4_INVALID nPixel below
 * 2, RC_P5_INVALID null coeff, RC_P8_INVALID / RC_P9_INVALID / RC_P10_INVALID null output, start,
 * step. A refused call writes nothing. */
QPCAM_API uint32_t Merge(const int32_t *arr, int32_t nOrder, int32_t nPoint, int32_t nPixel, const float *coeff,
                         int32_t fit, int32_t hbin, int32_t *output, float *start, float *step);

/* ---- Colour processing ----
 * Red, green and blue planes from the CYMG mosaic of a colour sensor (ProductIDs 7 and 8): kernel
 * 0 over 2 x 2 blocks, kernel 1 over 3 x 3 neighbourhoods; planes of width x height values, their
 * uncomputed border 0, every value saturated at 0 and 65535. One set of demosaic settings for the
 * process: Initialize and SetImage set the mosaic phases of a colour camera, DemosaicImage all
 * three. No lock is needed for the checks, and none refuses during an acquisition. */
typedef struct qpcam_demosaic_info {
  int32_t width;
  int32_t height;
  int32_t algorithm;  /* 0 or 1 */
  int32_t xPhase;     /* 0 or 1 */
  int32_t yPhase;     /* 0 to 3 */
  int32_t background; /* subtracted once from red and blue, twice from green */
} qpcam_demosaic_info;
typedef struct qpcam_white_balance_info {
  int32_t size;      /* not read */
  int32_t width;
  int32_t height;
  int32_t algorithm; /* 0: gains SG / SR and SG / SB; 1: 2 SG / (3 SR) and 2 SG / (3 SB) */
  int32_t left;      /* the region, 0-based and inclusive, bottom <= top */
  int32_t right;
  int32_t top;
  int32_t bottom;
  int32_t operation; /* 0 apply the given gains, 1 compute them, 2 and 3 compute and apply */
} qpcam_white_balance_info;
/* No camera needed. RC_P1_INVALID .. RC_P4_INVALID for a null plane, RC_P5_INVALID for a null
 * info, a width or height below 2, or an algorithm or phase out of range. */
QPCAM_API uint32_t DemosaicImage(const uint16_t *_input, uint16_t *_red, uint16_t *_green, uint16_t *_blue,
                                 const qpcam_demosaic_info *_info);
/* The camera's newest frame (GetMostRecentImage16) through its colour work buffer, with the current
 * settings. RC_NOT_INITIALIZED, RC_P2_INVALID for an algorithm above 1, RC_P3_INVALID ..
 * RC_P5_INVALID for a null plane, RC_P1_INVALID when size is not the image area's pixels,
 * RC_NOT_SUPPORTED for a camera without a colour sensor; of the frame read, a null-array answer
 * becomes RC_NOT_PERMITTED_OR_FAILED and a size answer RC_P1_INVALID, others pass through. */
QPCAM_API uint32_t GetMostRecentColorImage16(uint32_t size, int32_t algorithm, uint16_t *red, uint16_t *green,
                                             uint16_t *blue);
/* Where the mosaic starts on the sensor. RC_NOT_INITIALIZED, RC_P1_INVALID / RC_P2_INVALID. */
QPCAM_API uint32_t GetCYMGShift(int32_t *_iXshift, int32_t *_iYshift);
/* Red and blue gains over the info's region (operations 1 to 3), applied to the whole red and blue
 * planes (operations 0, 2, 3; operation 0 applies the gains given). RC_P1_INVALID .. RC_P5_INVALID
 * for a null pointer, RC_P6_INVALID for a null or inconsistent info, RC_WHITEBALANCE_ERROR when
 * the region's red or blue is all 0 (gains 1, planes untouched). */
QPCAM_API uint32_t WhiteBalance(uint16_t *wRed, const uint16_t *wGreen, uint16_t *wBlue, float *fRelR, float *fRelB,
                                const qpcam_white_balance_info *info);
/* ---- Spooling ----
 * How the next acquisition is written to disk while it runs; the choice takes effect at the next
 * preparation. */
/* active 1 spools with method 0 to 12 (0, 1, 2: a file per image of 32-bit, acquired-width or
 * 16-bit values, path the name stem; 3: data files with "Header.dat" and "acquisitionmetadata.ini"
 * in folder path; 4: in memory; 8: compressed data files; 5 to 7 and 9 to 12: file formats).
 * RC_P3_INVALID for active 1 without a path or for a path of 260 characters or more,
 * RC_P2_INVALID for a method outside 0 .. 12, RC_ACQUIRING while acquiring. A null path keeps
 * the earlier one. */
QPCAM_API uint32_t SetSpool(int32_t active, int32_t method, const char *path);
/* RC_NOT_SUPPORTED on an idle initialised camera: the count is not used. */
QPCAM_API uint32_t SetSpoolThreadCount(int32_t count);
/* Images handed to the spooler so far while acquiring (queued ones too), else 0.
 * RC_NOT_INITIALIZED before RC_P1_INVALID for a null pointer. */
QPCAM_API uint32_t GetSpoolProgress(int32_t *index);

/* ---- Waiting for acquisitions ----
 * The waits hold no lock that other calls need. RC_SUCCESS when new data arrived, RC_NO_NEW_DATA
 * after a time-out, a CancelWait or a ShutDown of the camera. */
/* Not supported: RC_NOT_SUPPORTED. */
QPCAM_API uint32_t SetPixelMode(int32_t bitdepth, int32_t colormode);
QPCAM_API uint32_t WaitForAcquisition(void);
/* At most timeOutMs milliseconds (0 only looks; -1 without limit), also while another thread waits. */
QPCAM_API uint32_t WaitForAcquisitionTimeOut(int32_t timeOutMs);
/* The camera of a handle (GetCameraHandle), whichever camera is current. RC_P1_INVALID for a handle
 * no camera has, RC_NOT_INITIALIZED when its camera is not initialised. */
QPCAM_API uint32_t WaitForAcquisitionByHandle(int32_t cameraHandle);
QPCAM_API uint32_t WaitForAcquisitionByHandleTimeOut(int32_t cameraHandle, int32_t timeOutMs);
/* Releases the current camera's wait (or the next one). */
QPCAM_API uint32_t CancelWait(void);

/* ---- Service exports: read-out geometry, speeds and timing ----
 * RC_NOT_INITIALIZED first, unless stated; a null output gives the code of its position. */

/* Seconds; -1 written first. RC_NOT_INITIALIZED, RC_P1_INVALID, RC_ERROR when the camera's timing
 * program does not give the time. */
QPCAM_API uint32_t kvsys_GetKeepCleanTime(float *time);
/* Only before the current camera index is initialised (RC_NOT_PERMITTED_OR_FAILED after): a
 * non-zero on makes the next Initialize take pixels (size) instead of the head's width (EM register
 * size). Kept until changed. */
QPCAM_API uint32_t kvsys_AdjustHorizontalPixels(uint32_t on, uint32_t pixels);
QPCAM_API uint32_t kvsys_AdjustEMCCDRegisterSize(uint32_t on, uint32_t size);
/* The four dummy-pixel counts of the read-out, in the head's order. The setters act at the next
 * acquisition. */
QPCAM_API uint32_t kvsys_GetDummyPixels(uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d);
QPCAM_API uint32_t kvsys_SetDummyPixels(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
QPCAM_API uint32_t kvsys_GetRegisterSize(uint32_t *size);
QPCAM_API uint32_t kvsys_SetRegisterSize(uint32_t size);
QPCAM_API uint32_t kvsys_GetFTStorageRows(uint32_t *rows);
/* The three horizontal speed limits of the head (MHz), each as the bits of its IEEE single
 * precision value: copy an output into a float to read it. */
QPCAM_API uint32_t kvsys_GetHSSpeedLimits(uint32_t *a, uint32_t *b, uint32_t *c);
/* A/D channel 0 to 3 (RC_P1_INVALID otherwise); name has room for 16 bytes. RC_P2_INVALID for a
 * null name or one that does not fit with its terminator (nothing copied then). */
QPCAM_API uint32_t kvsys_GetChannelName(int32_t channel, char *name);
/* The speeds a pattern file's name stands for: count, then up to 16 speeds (MHz), then the bit
 * depth. */
QPCAM_API uint32_t kvsys_ChannelSpeeds(const char *patternFileName, uint32_t *count, float *speeds,
                                       uint32_t *bitDepth);
/* The channel's (0 to 3, RC_P1_INVALID) pattern file and the timing file's two versions (1 when it
 * has none); name has room for 260 bytes (RC_P2_INVALID when it does not fit). RC_NOT_AVAILABLE,
 * with name and versions filled, when the file opens neither from the folder nor the archive. */
QPCAM_API uint32_t kvsys_GetPatternFile(int32_t channel, char *name, uint32_t *fileVersion,
                                        uint32_t *structureVersion);
/* The same for the master file; name has room for 260 bytes (RC_P1_INVALID). */
QPCAM_API uint32_t kvsys_GetMasterFile(char *name, uint32_t *fileVersion, uint32_t *structureVersion);
/* The isolated crop's left, bottom, right and top (from 1) and its binning. */
QPCAM_API uint32_t kvsys_GetCropModeSettings(uint32_t *left, uint32_t *bottom, uint32_t *right, uint32_t *top,
                                             uint32_t *hbin, uint32_t *vbin);
/* The bottom row of the isolated crop in a fast frame-transfer series (acquisition mode 6) whose
 * timing program finishes the cropped read-out; else 0. */
QPCAM_API uint32_t kvsys_GetVirtualChipFVBBottom(uint32_t *row);
/* The fastest speed over every channel, amplifier and index (the first of equal ones), with where
 * it is; the outputs stay as they were when no speed is above 0. RC_ACQUIRING. */
QPCAM_API uint32_t kvsys_GetFastestHSSpeed(uint32_t *channel, uint32_t *amplifier, uint32_t *index, float *speed);
/* Up to 8 speeds (MHz) of the amplifier over the channels, with each one's bit depth, sorted by
 * rising speed; both arrays have room for 8 and are cleared first. */
QPCAM_API uint32_t kvsys_GetAllAmplifierHSSpeeds(uint32_t amplifier, float *speeds, int32_t *bitDepths,
                                                 int32_t *count);
/* The shortest exposure the camera runs (seconds); the exposure time stays as it was. May compile
 * the timing program. */
QPCAM_API uint32_t kvsys_GetMinimumExposureTime(float *time);
/* 0 or 1 in *answer (0 written first). */
QPCAM_API uint32_t kvsys_Is16BitCDS(uint8_t *answer);
QPCAM_API uint32_t kvsys_IsTimingSupported(uint8_t *answer);
QPCAM_API uint32_t kvsys_IsClockConfigurationSupported(uint8_t *answer);

/* ---- Service exports: EM gain, count conversion, filters and cooling ----
 * RC_NOT_INITIALIZED first, unless stated; a null output gives the code of its position. The EM
 * calibration holds five coefficients for each of 16 read-out speed entries; the coefficient
 * exports work on the entry of the speed in use and answer RC_NOT_AVAILABLE (copying nothing) while
 * that speed lies beyond entry 15. */

/* 0 or 1 (RC_P1_INVALID otherwise). */
QPCAM_API uint32_t kvsys_SetEMCalculationMode(uint32_t mode);
/* Model 0 takes exactly 4 values, model 1 exactly 5 (RC_P2_INVALID otherwise). */
QPCAM_API uint32_t kvsys_SetEMCoefficients(const float *values, uint32_t count);
/* *count: the room of values on entry (at least 4 for model 0, 5 for model 1, else RC_P2_INVALID),
 * the number copied on return (at most 5). */
QPCAM_API uint32_t kvsys_GetEMCoefficients(float *values, uint32_t *count);
QPCAM_API uint32_t kvsys_EnableFullEMRange(void);
QPCAM_API uint32_t kvsys_DisableFullEMRange(void);
QPCAM_API uint32_t kvsys_SetSoftwareEMGainControl(int32_t on);
/* The highest real EM gain of the calibration. */
QPCAM_API uint32_t kvsys_GetMaxGain(uint32_t *max);
/* Switches the advanced EM range on (SetEMAdvanced(1)) and, when that succeeds, sets the highest
 * real gain; otherwise SetEMAdvanced's code, with nothing stored. */
QPCAM_API uint32_t kvsys_SetMaxGain(uint16_t max);
/* The sensor temperature the calibration was fitted at. */
QPCAM_API uint32_t kvsys_GetEMFitTemp(uint8_t *temperature);
/* Acts at the next acquisition. */
QPCAM_API uint32_t kvsys_SetEnableAutoHighCapacityGain(uint32_t on);
QPCAM_API uint32_t kvsys_GetEnableAutoHighCapacityGain(uint32_t *on);
QPCAM_API uint32_t kvsys_IsBrixAvailable(uint32_t *available);
/* Electrons per count of a read-out speed, pre-amp gain and amplifier (indices the converter lacks
 * and negative sensitivities change nothing). RC_NOT_AVAILABLE without a count converter, then
 * RC_P1_INVALID for a sensitivity that is not a finite number. Acts at the next acquisition. */
QPCAM_API uint32_t kvsys_SetSensitivities(float sensitivity, int32_t speed, int32_t gain, int32_t amplifier);
/* The sensitivity of the speed, pre-amp gain and amplifier in use. RC_NOT_AVAILABLE without a
 * count converter. */
QPCAM_API uint32_t kvsys_GetSensitivities(float *sensitivity);
/* The noise filter's modes. RC_NOT_AVAILABLE without a noise filter, in each of these. */
QPCAM_API uint32_t kvsys_GetMaxNumFilters(uint32_t *count);
/* *valid: the threshold, or the nearest the mode takes; RC_SUCCESS when it was kept, RC_P2_INVALID
 * when it was replaced. */
QPCAM_API uint32_t kvsys_GetValidThresholdSetting(uint32_t mode, float threshold, float *valid);
/* RC_SUCCESS when the mode runs during acquisitions (after the fact), else RC_NOT_AVAILABLE. */
QPCAM_API uint32_t kvsys_IsRealTimeModeAvailable(uint32_t mode);
QPCAM_API uint32_t kvsys_IsPostProcessModeAvailable(uint32_t mode);
/* name has room for 20 bytes; an unknown mode gives the empty text. */
QPCAM_API uint32_t kvsys_GetModeNameStr(uint32_t mode, char *name);
/* The device's own counting (enable, thresholds): the device's answer. RC_NOT_INITIALIZED without
 * a camera. */
QPCAM_API uint32_t kvsys_SetPhotonCounting(int32_t enable, int32_t low, uint32_t high);
/* Degrees the temperature may stray and count as stable; 2.5 is written first, also before the
 * state check. */
QPCAM_API uint32_t kvsys_GetTemperatureTolerance(float *tolerance);
/* 1 is written first, also before the state check; 0 on a MONO head. */
QPCAM_API uint32_t kvsys_IsVacuumCooling(uint32_t *vacuum);
QPCAM_API uint32_t kvsys_IsTemperatureAvailableDuringAcquisition(uint32_t *available);
/* 1 on camera type 17, else 0. */
QPCAM_API uint32_t kvsys_SupportsTemperatureDecimal(uint32_t *supports);
QPCAM_API uint32_t kvsys_GetTemperatureCircuitMaxSupportedVersion(uint16_t *version);

/* ---- Service exports: additional data and the head's pattern files ----
 * Heads with an additional-data memory keep their own timing pattern files in it. RC_NOT_INITIALIZED
 * first, unless stated; a null output (or prefix) gives the code of its position; RC_NOT_SUPPORTED on
 * a head without the memory; RC_USB_ERROR when the memory cannot be read or written. A stored file
 * is named by its file name and extension only, under 32 characters. */

/* Builds the objects over the memory again. */
QPCAM_API uint32_t kvsys_SetupAdditionalDataObjects(void);
/* Formats the memory: an empty file list and the memory's version 1.1. */
QPCAM_API uint32_t kvsys_InitialiseAdditionalDataHardware(void);
/* 0 is written first. */
QPCAM_API uint32_t kvsys_GetAdditionalDataPatternFileCount(uint16_t *count);
/* The index-th stored name into size bytes of name (cleared first); RC_USB_ERROR for an index past
 * the list or a name that does not fit with its terminator. RC_NOT_SUPPORTED for a null name. */
QPCAM_API uint32_t kvsys_GetAdditionalDataPatternFileName(uint16_t index, char *name, uint16_t size);
QPCAM_API uint32_t kvsys_GetAdditionalDataVersionInfo(uint16_t *major, uint16_t *minor);
/* Stores the pattern file of each A/D channel in the memory, read back and compared. Every name and
 * file is checked first: a name of 32 characters or more, or a file that cannot be read, gives
 * RC_USB_ERROR with the memory as it was. */
QPCAM_API uint32_t kvsys_CopyPatternFilesToCamera(void);
/* Writes each stored file to prefix + "OCP_" + its name (the prefix used as given, so a prefix
 * without a trailing separator joins the name). A stored name that is not a plain file name (a
 * separator, "..", a control character) is skipped, as is a file that cannot be created. */
QPCAM_API uint32_t kvsys_ExportOnCameraPatternFiles(const char *prefix);
/* Truth values (0 or 1), in any camera state: the current camera has the memory; it is in use. */
QPCAM_API uint32_t kvsys_IsAdditionalDataAvailable(void);
QPCAM_API uint32_t kvsys_IsAdditionalDataEnabled(void);

/* ---- Service exports: delay generator ---- */
/* The longest stepped kinetic series (at most requested) the delay generator can delay. Works
 * without an initialised camera. */
QPCAM_API uint32_t kvsys_ValidateNumberKinetics(int32_t requested, uint32_t *allowed);
/* 1 when the camera's stepped, externally triggered IOC series needs each next image's lines sent
 * between images, else 0 (also for an index without a camera). */
QPCAM_API uint32_t kvsys_IsDDGUpdateRequired(int32_t camera);
/* Sends image entry's per-image lines to the camera's head: 0 when they were written (a refused
 * line is not reported), 1 for a camera without the delay generator. Not a status code. */
QPCAM_API uint32_t kvsys_UpdateDDGCommands(int32_t camera, uint32_t entry);

/* ---- Service exports: firmware, FPGA, driver and identity ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised, unless stated. */
/* Downloads the head's USB firmware and waits for the head to come back (RC_FIRMWARE_LOAD_ERROR
 * when it does not). */
QPCAM_API uint32_t kvsys_LoadUSBFirmware(const char *file);
/* Programs the head's FPGA image (a name without a folder is in the current folder) and restarts
 * the camera firmware. Needs [System] Debug (else RC_NOT_PERMITTED_OR_FAILED); no state check.
 * RC_FPGA_FILE_ERROR for a missing, unreadable or empty image, RC_FPGA_PROGRAMMING_ERROR for a
 * failed transfer or configuration, RC_FIRMWARE_LOAD_ERROR for a head that does not come back. */
QPCAM_API uint32_t LoadUSBFPGA(const char *file);
/* Programs the head's configuration memory with a raw programming image, reporting progress
 * texts; the codes as LoadUSBFPGA's. */
QPCAM_API uint32_t kvsys_USBLoadRPDFile(qpcam_progress_function progress, const char *file, void *context);
/* RC_SUCCESS when the head's configuration memory equals the image's first 512 KiB,
 * RC_NOT_PERMITTED_OR_FAILED when not (a shorter image too); 0 on a PCI camera. */
QPCAM_API uint32_t kvsys_VerifyRPDFile(const char *file);
QPCAM_API uint32_t kvsys_GetEEPROMID(uint32_t *id);
/* The driver's version text; text holds 80 bytes. */
QPCAM_API uint32_t kvsys_GetDriverVersion(char *text);
QPCAM_API uint32_t kvsys_GetFirmwareDetails(uint32_t *a, uint32_t *b, uint32_t *c);
QPCAM_API uint32_t kvsys_GetFPGAVersion(uint32_t *version);
QPCAM_API uint32_t kvsys_IsDeprecatedUSBDriver(uint32_t *deprecated);
QPCAM_API uint32_t kvsys_IsUSBanFX3Device(uint8_t *isFX3);
/* Whether the head answers with the maker's vendor id and a product of the family; RC_NOT_SUPPORTED
 * on a PCI camera. */
QPCAM_API uint32_t kvsys_GetUSBEEPROMStatus(uint32_t *validVendor, uint32_t *validProduct);
/* The current camera's serial number; before Initialize read from its head directly (unchanged
 * when the current index has no USB head). */
QPCAM_API uint32_t kvsys_GetCameraSerialNumberEx(uint32_t *number);
/* The USB library lists its devices again. No state check. */
QPCAM_API uint32_t kvsys_ReinitUSB(void);
QPCAM_API uint32_t kvsys_SetAppVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* RC_NOT_SUPPORTED when the camera has no frame metadata. */
QPCAM_API uint32_t kvsys_GetMetaDataVersion(uint16_t *version);

/* ---- Service exports: raw device access ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised. */
/* The PCI card's I/O ports (a USB head has none: reads give 0). Null value: RC_P2_INVALID. */
QPCAM_API uint32_t kvsys_Inport(uint32_t port, uint16_t *value);
QPCAM_API uint32_t kvsys_Inportb(uint32_t port, uint8_t *value);
QPCAM_API uint32_t kvsys_Outport(uint32_t port, uint16_t value);
QPCAM_API uint32_t kvsys_Outportb(uint32_t port, uint8_t value);
/* The PCI card's byte memory (a USB head reads 0); the driver's status. */
QPCAM_API uint32_t kvsys_NvramRead(int32_t address, uint8_t *value);
QPCAM_API uint32_t kvsys_NvramWrite(int32_t address, uint8_t value);
/* Bursts on the head's internal I2C bus: at most 65,535 bytes (RC_P2_INVALID), a buffer for any
 * (RC_P3_INVALID). */
QPCAM_API uint32_t kvsys_InternalI2CBurstWrite(uint8_t device, uint32_t length, const uint8_t *data);
QPCAM_API uint32_t kvsys_InternalI2CBurstRead(uint8_t device, uint32_t length, uint8_t *data);
/* Whether the I2C exports use the head's external bus: 0 or 1. */
QPCAM_API uint32_t kvsys_EnableExternalI2CBus(uint32_t enable);
QPCAM_API uint32_t kvsys_GetExternalI2CBusStatus(uint32_t *enabled);
/* One USB vendor request (direction 1: device to host): request 0 to 255, value and index 0 to
 * 65,535, length 0 to 65,535, a buffer for any length (RC_P6_INVALID). The device's status; 0 on a
 * PCI camera. */
QPCAM_API uint32_t kvsys_NIVRAVENDORREQUEST(uint32_t request, uint32_t value, uint32_t index, int32_t length,
                                            uint32_t direction, void *buffer);
/* An auxiliary output port of the card's micro-controller. RC_ACQUIRING, RC_CAMERA_ERROR_STATE. */
QPCAM_API uint32_t kvsys_OutAuxPort(uint32_t port, uint32_t state);
/* The running count of images with metadata and the absolute tick of image index (the last
 * 1,048,576 images). RC_NOT_AVAILABLE without metadata (every PCI camera), RC_ERROR without a
 * history, RC_METADATA_UNAVAILABLE for an index outside it. */
QPCAM_API uint32_t kvsys_GetRawMetaDataInfo(uint32_t *count, uint64_t *tick, uint32_t index);
/* The cooler's automatic configuration: write non-zero sends enabled and the temperature value,
 * 0 reads them back. */
QPCAM_API uint32_t kvsys_AutoCoolingConfig(int32_t write, uint32_t *enabled, float *value);
/* ProductID 17 and 18 heads whose first channel is not "1L": the Camera Link mode (0 to 3), the
 * setting (0 to 255) and the pixel count per line (0 to 4096). RC_ACQUIRING, RC_NOT_SUPPORTED,
 * then the argument codes; the status of the last register write made. */
QPCAM_API uint32_t kvsys_SetCameraLinkSettings(uint32_t mode, uint32_t setting, int32_t count);

/* ---- Service exports: head EEPROM ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised; RC_NOT_SUPPORTED when the
 * camera has no head record (no intensified head record for the DRAVO exports). WR changes only
 * the record in memory; a program that changes parameters calls WR (any number of times), PR(1),
 * FL, PR(0), and verifies with UP then RD. A failed write, clear or protection change answers
 * RC_LOAD_ERROR; a clear or protection change on a PCI head, which has nothing to do, succeeds. */
/* One head parameter by its id into buffer (RC_P2_INVALID when null), which must hold the id's
 * whole width in the head parameter map (a text field, a value of its own width, or a whole
 * table). RC_P1_INVALID for an id the map does not know. */
QPCAM_API uint32_t kvsys_EEPRD(uint32_t id, void *buffer);
/* One head parameter from value, of the id's width; RC_P1_INVALID for an id the map refuses or a
 * text that does not fit its field. */
QPCAM_API uint32_t kvsys_EEPWR(uint32_t id, const void *value);
/* The record read again from the head EEPROM; RC_NOT_INITIALIZED when the read fails. */
QPCAM_API uint32_t kvsys_EEPUP(void);
/* The record written into the head EEPROM and read back, then the camera's record reloaded from
 * the EEPROM (its own result is not reported). */
QPCAM_API uint32_t kvsys_EEPFL(void);
/* The head EEPROM cleared (USB heads), then the reload. */
QPCAM_API uint32_t kvsys_EEPCL(void);
/* The record's structure version; spare is always 0. */
QPCAM_API uint32_t kvsys_EEPVR(uint32_t *version, uint32_t *spare);
/* 1 lifts the head EEPROM's write protection, 0 sets it. */
QPCAM_API uint32_t kvsys_EEPPR(uint32_t unlock);
/* The record from a head ini (a bare name is taken in the current folder); RC_LOAD_ERROR when it
 * does not load. */
QPCAM_API uint32_t kvsys_EEPLD(const char *file);
/* The record in memory as a head ini, at the path as given; RC_P1_INVALID when it cannot be
 * written. */
QPCAM_API uint32_t kvsys_EEPSV(const char *file);
/* The intensified head's record read again from the head; RC_ERROR when the read fails. */
QPCAM_API uint32_t kvsys_DRAVOEEPUP(void);
/* One parameter of the intensified head's record (ids 1 to 46; RC_P1_INVALID for another id or an
 * invalid record). buffer holds the id's whole form: 20 bytes for a text, 4 x OpticalPoints for
 * the optical columns (ids 41 to 45), 24 for id 46, else the value's own width (at most 16). */
QPCAM_API uint32_t kvsys_DRAVOEEPRD(uint32_t id, void *buffer);
QPCAM_API uint32_t kvsys_DRAVOEEPWR(uint32_t id, const void *value);
/* The two numbers of the record's software version ("1.0": 1 and 0); an invalid record leaves both
 * untouched. */
QPCAM_API uint32_t kvsys_DRAVOEEPVR(uint32_t *major, uint32_t *minor);
/* The intensified head's record written into the head; RC_LOAD_ERROR when a transfer fails. */
QPCAM_API uint32_t kvsys_DRAVOEEPFL(void);
/* The record from its ini (a bare name is taken in the current folder); RC_LOAD_ERROR when it does
 * not load. The host's text is never written. */
QPCAM_API uint32_t kvsys_DRAVOEEPLD(const char *file);
/* The record refreshed from the head (RC_NOT_INITIALIZED when that fails) and saved as its ini
 * (RC_P1_INVALID when it cannot be written). */
QPCAM_API uint32_t kvsys_DRAVOEEPSV(const char *file);
/* The camera state derived afresh from the head EEPROM; neither the EEPROM nor the camera's record
 * changes. RC_NOT_INITIALIZED, the state untouched, when the EEPROM cannot be read. */
QPCAM_API uint32_t kvsys_EEReset(void);
/* As kvsys_EEReset, with the slowest vertical shift time (microseconds, 0 or more: else
 * RC_P1_INVALID, also for a value that is not a number) in place of the head's. */
QPCAM_API uint32_t kvsys_SetSlowestVSSpeed(float microseconds);
/* The head's pots voltages into the camera state: heads of version 41 and later that keep them,
 * else RC_NOT_SUPPORTED. */
QPCAM_API uint32_t kvsys_UpdatePotsVoltages(void);
/* Where configuration files are taken from; then the record is read again (not reported). */
QPCAM_API uint32_t kvsys_SetCameraFileSource(uint32_t source);
/* A head record loaded from a head ini (a bare name is taken in the current folder) and written
 * into the current camera's head EEPROM. Needs [System] Debug (else RC_NOT_PERMITTED_OR_FAILED),
 * then an initialised camera. RC_LOAD_ERROR when the file does not load (the EEPROM untouched) or
 * the write fails. */
QPCAM_API uint32_t LoadEEPROM(const char *file);

/* ---- Service exports: analogue tuning ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised. Trim values tried on a
 * running camera: some go straight to the head, others into the tables the next acquisition
 * set-up writes from. A null table answers its position's code. Where a controller's result is
 * not reported the export answers RC_SUCCESS; the service program verifies by reading back. */
/* The amplifier reset value of the current read-out, written to the head ([48, high, low] to
 * device 64): the transfer's status. bitDepth must be the current AD channel's (else
 * RC_P1_INVALID). Each table is indexed [reset setting][speed index] and must hold a row for every
 * reset setting of the head (3) and 8 entries per row. The 16- and 18-bit tables hold 32-bit
 * values, the 20-bit tables 16-bit values; hc20 is the seventh argument (RC_P7_INVALID). */
QPCAM_API uint32_t kvsys_AdjustAmpRST(int32_t bitDepth, const int32_t *const *hs16, const int32_t *const *hc16,
                                      const int32_t *const *hs18, const int32_t *const *hc18,
                                      const int16_t *const *hs20, const int16_t *const *hc20);
/* The reset value stored for the current speed, amplifier and bit depth (ProductIDs 22 and 26,
 * else RC_NOT_SUPPORTED); not written to the head. */
QPCAM_API uint32_t kvsys_AdjustCurrentAMPRST(int16_t value);
/* The first AD channel's 16-bit, 16-bit high-capacity and 18-bit reset values at speedIndex (0 to
 * 7, else RC_P1_INVALID) and resetSetting (0 to 2, else RC_P2_INVALID). */
QPCAM_API uint32_t kvsys_SetAMPRST(int32_t speedIndex, int32_t resetSetting, uint32_t value16,
                                   uint32_t value16HighCapacity, uint32_t value18);
/* CDS sample settings, one per speed: 16 on ProductIDs 17 and 18, else 4. */
QPCAM_API uint32_t kvsys_AdjustCDSSamples(const uint16_t *samples);
/* Pre-amp gain dividers: 64 on ProductIDs 17 and 18, else 16. */
QPCAM_API uint32_t kvsys_AdjustPAGDivider(const uint16_t *dividers);
/* Pre-amp offsets, unbinned and binned: 16 each. */
QPCAM_API uint32_t kvsys_AdjustPAGOffset(const uint8_t *offsets);
QPCAM_API uint32_t kvsys_AdjustBinPAGOffset(const uint8_t *offsets);
/* Digital pre-amp offsets (64): the current read-out's is written when it differs from the last. */
QPCAM_API uint32_t kvsys_AdjustDigitalPAGOffset(const int16_t *offsets);
/* The current read-out's digital offset stored in the offset table(s) its head version, capacity
 * and binning use (ProductIDs 17, 18, 21, 22 and 26, else RC_NOT_SUPPORTED); not written. */
QPCAM_API uint32_t kvsys_AdjustCurrentDigitalPAGOffset(int16_t offset);
/* Tables of 64: value, base, top, step count, binning. */
QPCAM_API uint32_t kvsys_AdjustDigitalPAGDynamicOffset(const uint16_t *value, const int16_t *base, const int16_t *top,
                                                       const int16_t *count, const uint16_t *binning);
/* ProductID 26 only; elsewhere nothing. */
QPCAM_API uint32_t kvsys_AdjustLowFreqNoiseSuppression(int32_t enable);
/* The Kestel family's FPGA options: the amplifier (0 or 1) into register 46; filter 0 or 1
 * (RC_P1_INVALID) into register 43 or 44 with state 0 or 1 (RC_P2_INVALID, checked first). */
QPCAM_API uint32_t kvsys_SetKestelAmplifier(uint32_t amplifier);
QPCAM_API uint32_t kvsys_SetKestelFilter(int32_t filter, uint32_t state);
/* The gain DAC: its status. */
QPCAM_API uint32_t kvsys_SetKestelGainDAC(uint32_t value);
/* Reference offsets, one per speed (4). */
QPCAM_API uint32_t kvsys_SetKestelReferenceOffset(const uint8_t *offsets);
/* CDS samples (4 bytes) and their 16-bit values (4). */
QPCAM_API uint32_t kvsys_SetKestelCDSSamples(const uint8_t *samples, const uint16_t *values);
/* The 16 option bytes of the read-out registers. */
QPCAM_API uint32_t kvsys_SetRegisterBits(const uint8_t *bits);
/* Nothing to do: RC_SUCCESS on an initialised camera. */
QPCAM_API uint32_t kvsys_SaveKestelDefaultPots(void);
QPCAM_API uint32_t kvsys_SetupKestelDefaultPots(void);

/* ---- Service exports: voltages, DACs, verniers and front end ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised, unless stated. The voltage
 * exports answer RC_NOT_AVAILABLE on a head without a voltage adjuster and never touch it. */
/* The adjuster's value of channel 0 or 1 (other channels read 0 and are not stored), held until
 * the next set-up writes it. */
QPCAM_API uint32_t kvsys_GetVoltage(uint32_t channel, uint8_t *value);
QPCAM_API uint32_t kvsys_SetVoltage(uint32_t channel, uint8_t value);
QPCAM_API uint32_t kvsys_GetVoltageAdjustStatus(uint8_t *enabled);
QPCAM_API uint32_t kvsys_SetVoltageAdjustStatus(uint8_t enable);
/* The head-ini key under which a channel's value (or the enable) is kept, into buffer of length
 * bytes: the adjuster's status. */
QPCAM_API uint32_t kvsys_GetVoltageEEPROMString(uint32_t channel, char *buffer, uint32_t length);
QPCAM_API uint32_t kvsys_GetStatusVoltageEEPROMString(char *buffer, uint32_t length);
/* Vertical-clock amplitude values per speed for a head letter and version, and whether the table
 * holds one block per reset setting. Both outputs are 0 first, also when the camera is not
 * initialised; RC_P3_INVALID / RC_P4_INVALID for a null output. */
QPCAM_API uint32_t kvsys_GetNumberVerniers(char channel, int32_t eepromVersion, uint32_t *number,
                                           uint32_t *perSettingBlocks);
/* The stride of the head's vernier tables. */
QPCAM_API uint32_t kvsys_GetTotalNumberVerniers(uint32_t *number);
/* Needs [System] Debug (else RC_NOT_PERMITTED_OR_FAILED), then an initialised camera. The
 * vertical-clock amplitude writes off (non-zero) or on; RC_P1_INVALID when that holds already. */
QPCAM_API uint32_t kvsys_DisableI2CWritingToVertClockVoltAmp(int32_t disable);
/* The ADC multiplexer of ProductIDs 17 and 18 (else RC_NOT_AVAILABLE): the selection (0 to 2)
 * written to the FPGA (its status), read and stored. */
QPCAM_API uint32_t kvsys_WriteADCMuxSelectToFPGA(void);
QPCAM_API uint32_t kvsys_GetADCMuxStatus(uint32_t *status);
QPCAM_API uint32_t kvsys_SetADCMuxStatus(uint32_t status);
/* The VUR IVIR head's front end (ProductID 9 with its option, else RC_NOT_SUPPORTED): command 0 or
 * 1; RC_P1_INVALID for another, before the state check. */
QPCAM_API uint32_t kvsys_I2CFrontEndControl(uint32_t command);
/* The clamp level while the baseline clamp is on, else the head's level plus the offset (a signed
 * value in the 32 bits). */
QPCAM_API uint32_t kvsys_GetBaselineLevel(uint32_t *level);
/* Needs [System] Debug, then an initialised camera. The temperature-offset DAC: 0 to 4095
 * (RC_P1_INVALID) on ProductIDs 5, 12, 13 and 15 (else RC_NOT_AVAILABLE). */
QPCAM_API uint32_t SetTemperatureOffsetDAC(uint32_t value);
/* Needs [System] Debug, then an initialised camera with pots (else RC_NOT_AVAILABLE). Loads the
 * pots ini into the camera's pots and writes every pot's default; RC_LOAD_ERROR when it does not
 * load. */
QPCAM_API uint32_t SetCameraVoltages(const char *file);

/* ---- Service exports: camera pots ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised. The file exports answer
 * RC_SUCCESS or their failure code; the others answer 0, or 1 for a group or pot outside the loaded
 * ones, a null output, or a value outside the pot's allowed range (nothing is written then). */
/* A host function told after every pot write and load: called with its context only, on the
 * thread that wrote, inside the export. */
typedef int (*qpcam_observer_function)(void *context);
/* Replaces the groups by those of a pots ini; RC_LOAD_ERROR when it does not load. */
QPCAM_API uint32_t kvsys_CameraPotsLoadFile(const char *file);
/* Writes every pot's default; RC_LOAD_ERROR when that fails. */
QPCAM_API uint32_t kvsys_CameraPotsCommitValuesFromFile(void);
/* RC_FILE_SAVE_ERROR when the file cannot be written. */
QPCAM_API uint32_t kvsys_CameraPotsSaveFile(const char *file);
QPCAM_API uint32_t kvsys_CameraPotsGetNumberGroups(uint32_t *count);
/* name holds 512 bytes: the group's name and its terminator. */
QPCAM_API uint32_t kvsys_CameraPotsGetGroupName(int32_t group, char *name);
QPCAM_API uint32_t kvsys_CameraPotsGetNumberPotsInGroup(int32_t group, uint32_t *count);
/* One item of a pot into out: 0 the name (out then holds 512 bytes), 1 the I2C address, 2 the
 * internal address, 3 / 4 the largest / smallest voltage, 5 the value last read (0xFFFFFFFF until
 * read), 7 / 8 the lowest / highest allowed value, 9 / 10 the rail's largest / smallest voltage,
 * 11 1 when a rail monitor is fitted. Voltages come as the bit pattern of a 32-bit float; items 6
 * and above 11 leave out as it was. */
QPCAM_API uint32_t kvsys_CameraPotsGetPotInfo(uint32_t group, uint32_t pot, uint32_t item, uint32_t *out);
/* Reads the pot over I2C. */
QPCAM_API uint32_t kvsys_CameraPotsGetPotValue(int32_t group, int32_t pot, uint32_t *value);
/* Writes the low byte to the pot (in default mode also as its power-up default), then tells the
 * observers. A failed transfer is not reported. */
QPCAM_API uint32_t kvsys_CameraPotsSetPotValue(uint32_t group, uint32_t pot, uint32_t value);
/* Default mode on (1 or more) writes every pot's known value again as its default. */
QPCAM_API uint32_t kvsys_CameraPotsSetPotDefaultEnable(int32_t enable);
QPCAM_API uint32_t kvsys_CameraPotsGetPotDefaultEnable(uint32_t *enabled);
/* The pot's rail monitor (0 when the reading fails). */
QPCAM_API uint32_t kvsys_CameraPotsGetRailValue(int32_t group, int32_t pot, uint32_t *value);
/* The first 64 observers are told; more are accepted and kept but never told. Unregistering
 * removes every observer of the context (also from inside a callback); ShutDown removes them all.
 * RC_SUCCESS. */
QPCAM_API uint32_t kvsys_CameraPotsRegisterObserver(qpcam_observer_function function, void *context);
QPCAM_API uint32_t kvsys_CameraPotsUnregisterObserver(void *context);

/* ---- Service exports: test patterns ----
 * RC_NOT_INITIALIZED first when the current camera is not initialised. The values are written to
 * the head by the next acquisition set-up; these exports never touch the hardware. */
/* Asks the next set-up to pulse the FPGA's pattern reset. */
QPCAM_API uint32_t kvsys_ResetTestPattern(void);
/* The pattern by its index in the camera's list (0: normal data); not range checked. */
QPCAM_API uint32_t kvsys_SetTestPattern(uint32_t pattern);
QPCAM_API uint32_t kvsys_GetTestPattern(uint32_t *pattern);
QPCAM_API uint32_t kvsys_SetTestPatternPhotonCounting(uint32_t value);
QPCAM_API uint32_t kvsys_GetTestPatternPhotonCounting(uint32_t *value);
/* The photon-counting test pattern's range (0 and 65,535 at first); not checked. */
QPCAM_API uint32_t kvsys_SetTestPatternPhotonCountingRange(uint32_t low, uint32_t high);
QPCAM_API uint32_t kvsys_GetTestPatternPhotonCountingRange(uint32_t *low, uint32_t *high);
/* The number of patterns the camera offers (2 with photon counting on); count is 0 also when the
 * camera is not initialised. */
QPCAM_API uint32_t kvsys_GetNumberTestPatterns(uint32_t *count);
/* The name of a pattern: index below the count (RC_P1_INVALID), buffer (RC_P2_INVALID) of length
 * bytes, at least 0 (RC_P3_INVALID). The whole buffer is cleared, then at most length - 1
 * characters are copied; length 0 leaves it untouched. */
QPCAM_API uint32_t kvsys_GetTestPatternName(int32_t index, char *buffer, int32_t length);

/* ---- Service exports: the process ----
 * Work without an initialised camera. */
/* 1 when the current camera is idle or acquiring, else 0. */
QPCAM_API uint32_t kvsys_IsInitialised(uint32_t *initialised);
/* Clears the cross-process list of open cameras (only while no other process initialises one). */
QPCAM_API uint32_t kvsys_ResetSharedMemory(void);
/* Writes the list of open cameras to out: "Devices = [ <count>\n" and "Data = [ \"<lines>\" ]\n". */
QPCAM_API uint32_t kvsys_DumpSharedMemory(FILE *out);
/* The log's threshold, 0 (nothing) to 6 (verbose), at once for every thread. */
QPCAM_API uint32_t kvsys_SetLogSeverity(uint32_t severity);

/* ---- Service exports without behaviour ----
 * Feature-access and debug-output families this library does not offer: each takes any arguments
 * (the declarations leave them open) and ignores them. Works without an initialised camera. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ > 201710L)
#define QPCAM_ANY_ARGUMENTS ...
#else
#define QPCAM_ANY_ARGUMENTS
#endif
/* RC_NOT_SUPPORTED. */
QPCAM_API uint32_t kvsys_BooleanFeatureEnable(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_Command(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetBool(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetConfigurationValue(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetEnumerated(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetEnumeratedCount(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetEnumeratedString(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetFloat(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetFloatMax(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetFloatMin(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetInt(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetIntMax(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetIntMin(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetString(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsEnumeratedIndexAvailable(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsEnumeratedIndexImplemented(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsImplemented(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsReadOnly(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsReadable(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_IsWritable(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetConfigurationValue(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetEnumerated(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetEnumeratedString(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetFloat(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetInt(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetString(QPCAM_ANY_ARGUMENTS);
/* RC_NOT_AVAILABLE. */
QPCAM_API uint32_t kvsys_GetDebugFunctionLevelEnabled(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_GetDebugLevelEnabled(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetDebugFunctionLevelEnabled(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetDebugLevelEnabled(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetDebugOutputCallback(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_SetDebugOutputLocation(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_StartFunctionTimeDebugging(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_StopFunctionTimeDebugging(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_FunctionTimeDebugClearList(QPCAM_ANY_ARGUMENTS);
QPCAM_API uint32_t kvsys_FunctionTimeDebugOutputTable(QPCAM_ANY_ARGUMENTS);

/* ---- Saving ---------------------------------------------------------------------------------
 * The saves write the current camera's last acquisition. They answer RC_NOT_INITIALIZED,
 * RC_ACQUIRING and RC_CAMERA_ERROR_STATE in that order, RC_NO_READOUT_REGIONS when no acquisition
 * was prepared yet, RC_FILE_OR_SETUP_ERROR when memory runs short and RC_FILE_SAVE_ERROR when the
 * file cannot be written in full (a full disk, a size limit). */

/* The comment of the next SaveAsQmf and SaveAsCalibratedQmf of the current camera (null or empty:
 * none). Always RC_SUCCESS. */
QPCAM_API uint32_t SetQmfComment(const char *comment);
/* SaveAsCommentedQmf with the stored comment; RC_P1_INVALID for a null path before anything else. */
QPCAM_API uint32_t SaveAsQmf(const char *path);
/* A multi-channel file whose channel of the acquisition's data kind is filled. The comment (null or
 * empty: none) also goes into every later save of the camera. RC_P1_INVALID for a null path or a file
 * that cannot be created; otherwise the status of reading the images back. */
QPCAM_API uint32_t SaveAsCommentedQmf(const char *path, const char *comment);
/* Keeps an x calibration (four coefficients; x_data_type 1 pixel, 2 wavelength with units 1..4,
 * 3 Raman shift about rayleighWave nm, 4 position with units 1..5, 5 time with units 1..2) for
 * this and later saves, then saves as SaveAsQmf. RC_P1_INVALID null path, RC_P2_INVALID type,
 * RC_P3_INVALID unit, RC_P4_INVALID null coefficients; nothing is kept on a refusal. */
QPCAM_API uint32_t SaveAsCalibratedQmf(const char *path, int32_t x_data_type, int32_t x_unit, float *x_cal,
                                       float rayleighWave);
/* Every image without a header: type 1 signed 16-bit, 2 signed 32-bit, 3 32-bit float, little-endian.
 * RC_P1_INVALID for a null title, another type or a file that cannot be created; otherwise the
 * status of reading the acquisition back. */
QPCAM_API uint32_t SaveAsRaw(const char *szFileTitle, int32_t type);
/* One FITS file (primary image with the acquisition's header cards, an "IRIG DATA" table when the
 * images carry time stamps): type 0 unsigned 16-bit, 1 unsigned 32-bit, 2 signed 16-bit, 3 signed
 * 32-bit (values held at the type's bounds), 4 float. A series in an image or track read mode is a
 * cube, one in a one-dimensional read mode an image of one row per image. RC_P1_INVALID for a null
 * title, 50 or more read-out regions, no free FITS writer, another type or read mode, or a file
 * that cannot be created (the name is taken literally); otherwise the status of reading the
 * acquisition back (no file is written when it fails). */
QPCAM_API uint32_t SaveAsFITS(const char *szFileTitle, int32_t type);
/* A little-endian TIFF file of one page per image (position 0: every image; k: image k alone), the
 * acquisition in private tags 4864 .. 5052 of each file's first page: type 0 8-bit grey, 1 16-bit
 * grey, 2 8-bit palette colour from the palette text file (256 lines of red green blue). Mode 0
 * stretches the exported images' range over the samples, mode 1 keeps 0 .. 65535 (raw counts in
 * 16 bits, held at the bounds). A file that would pass 4 GiB goes on in "<base>_X1.tif", ... where
 * base is the path before its first ".tif". RC_P4_INVALID type, RC_P5_INVALID mode, RC_P1_INVALID
 * null path or a file that cannot be created, RC_P3_INVALID position, RC_P2_INVALID a palette file
 * that does not exist (type 2), RC_FILE_OR_SETUP_ERROR an image that cannot be read back. */
QPCAM_API uint32_t SaveAsTiffEx(const char *path, const char *palette, int32_t position, int32_t type, int32_t mode);
/* SaveAsTiffEx with mode 0; RC_P1_INVALID null path, RC_P2_INVALID null palette (for every type). */
QPCAM_API uint32_t SaveAsTiff(const char *path, const char *palette, int32_t position, int32_t type);
/* One 8-bit palette bitmap per image (several images: "<name>000<ext>", "<name>001<ext>", ...), the
 * counts mapped onto indices 28 .. 227 over ymin .. ymax (both 0: the first image's range), 10 below
 * and 245 above it; colours from the palette text file (all black when it cannot be read).
 * RC_P1_INVALID null path or a file that cannot be created, RC_P2_INVALID null palette; otherwise
 * the status of reading the acquisition back (no file is written when it fails). */
QPCAM_API uint32_t SaveAsBmp(const char *path, const char *palette, int32_t ymin, int32_t ymax);
/* The first image's bitmap (as SaveAsBmp with the automatic range) on the clipboard as CF_BITMAP.
 * RC_P1_INVALID null palette, RC_NOT_AVAILABLE while the clipboard is held elsewhere, SaveAsBmp's
 * codes, RC_FILE_SAVE_ERROR when the bitmap cannot be loaded back. */
QPCAM_API uint32_t SaveToClipBoard(const char *palette);
/* EDF: per sub-image of every image a "key = value ;" header padded to 1024 bytes and its pixels as
 * 32-bit little-endian floats; mode 0 one file, mode 1 one file per image ("<path without
 * extension>_0001.edf", ...). Numbers with a '.' under any locale. Checks RC_NOT_INITIALIZED,
 * RC_CAMERA_ERROR_STATE, RC_ACQUIRING in that order, RC_P1_INVALID null path or a file that cannot
 * be created, RC_P2_INVALID another mode; otherwise the status of reading the acquisition back (no
 * file is written when it fails). */
QPCAM_API uint32_t SaveAsEDF(const char *_szPath, int32_t _iMode);
/* SPC of a spectrum acquisition (one track per image): the 512-byte header, the calibrated x values,
 * then per image a 32-byte subheader and its float values. RC_NOT_AVAILABLE for an image read mode
 * or several tracks (no file), RC_P1_INVALID null path or a file that cannot be created; otherwise
 * the status of reading the acquisition back (no file is written when it fails). */
QPCAM_API uint32_t SaveAsSPC(const char *path);
/* ---- Live processing filters ----
 * The processing of acquired frames on their way into the store, for the current camera: the
 * spatial noise filter (modes 0 "None", 1 "Median", 2 "Level Above", 3 "Interquartile Range", 4
 * "Noise Threshold") and data averaging (0 none, 5 running average, 6 frame averaging). The values
 * take effect when the next acquisition is prepared: the newer EM heads filter on the head when they
 * accept the settings, every other camera in software. RC_NOT_INITIALIZED first; the noise-filter
 * calls then answer RC_NOT_SUPPORTED on heads without a live filter, the averaging calls
 * RC_ACQUIRING during an acquisition. A refused call changes nothing; a getter that fails leaves its
 * value untouched. */
/* RC_P1_INVALID for a mode the camera cannot run during an acquisition. */
QPCAM_API uint32_t Filter_SetMode(uint32_t mode);
QPCAM_API uint32_t Filter_GetMode(uint32_t *mode);
/* Stores the threshold clamped to the mode's range (mode 2: 20 .. 50; modes 1, 3, 4: 2 .. 10; mode
 * 0: below 2 becomes 0) and answers RC_P1_INVALID when it had to clamp. NaN: RC_P1_INVALID, nothing
 * stored. */
QPCAM_API uint32_t Filter_SetThreshold(float threshold);
QPCAM_API uint32_t Filter_GetThreshold(float *threshold);
/* 0, 5 or 6, else RC_P1_INVALID. */
QPCAM_API uint32_t Filter_SetDataAveragingMode(int32_t mode);
QPCAM_API uint32_t Filter_GetDataAveragingMode(int32_t *mode);
/* Frames per average in mode 6: 0 (no frame divided) to 10, else RC_P1_INVALID. */
QPCAM_API uint32_t Filter_SetAveragingFrameCount(int32_t frames);
QPCAM_API uint32_t Filter_GetAveragingFrameCount(int32_t *frames);
/* The running average's factor: 1 to 10, else RC_P1_INVALID. */
QPCAM_API uint32_t Filter_SetAveragingFactor(int32_t averagingFactor);
QPCAM_API uint32_t Filter_GetAveragingFactor(int32_t *averagingFactor);

/* ---- Post-processing ----
 * The live processing applied to the host's own signed 32-bit images (a series: images of height x
 * width pixels one after another). No camera and no initialisation needed; any number of threads may
 * call at once on different buffers. Arguments are checked in order with their position's code
 * (RC_P1_INVALID ... RC_P11_INVALID; NaN counts as out of range); RC_BUFFER_TOO_SMALL when the
 * output (counted in pixels) cannot take the result. A refused call writes nothing. */
/* Clears the output, copies the series and converts each image: mode 1 electrons
 * ((v - baseline) x sensitivity / EM gain), mode 2 photons (further divided by the QE), rounded half
 * up and saturated to 32 bits. Mode 0 or below: the copy and RC_POSTPROCESS_FAILED. An EM gain of 0
 * (or a QE of 0 for photons) converts nothing. */
QPCAM_API uint32_t PostProcessCountConvert(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                           int32_t _i_OutputBufferSize, int32_t _i_NumImages, int32_t _i_baseline,
                                           int32_t _i_mode, int32_t _i_EMGain, float _f_QE, float _f_sensitivity,
                                           int32_t _i_height, int32_t _i_width);
/* Clears the output and writes the filtered image (one image; the input is not changed). Threshold
 * 0 .. 10, or 0 .. 50 in mode 2. Modes other than 1 to 4 copy the image. */
QPCAM_API uint32_t PostProcessNoiseFilter(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                          int32_t _i_OutputBufferSize, int32_t _i_baseline, int32_t _i_mode,
                                          float _f_threshold, int32_t _i_height, int32_t _i_width);
/* Clears the output and counts, per pixel, the frames strictly between _f_threshold[0] and
 * _f_threshold[1]: one output image per group of _i_NumFrames images (with _i_NumFrames 1, every
 * image adds into the first). _i_NumImages must be a multiple of _i_NumFrames (0: RC_P5_INVALID);
 * _i_NumberOfThresholds must be 2. */
QPCAM_API uint32_t PostProcessPhotonCounting(const int32_t *_p_inputImage, int32_t *_p_outputImage,
                                             int32_t _i_OutputBufferSize, int32_t _i_NumImages, int32_t _i_NumFrames,
                                             int32_t _i_NumberOfThresholds, const float *_f_threshold,
                                             int32_t _i_height, int32_t _i_width);
/* Mode 5: running average, image i of the output = average + (image i - average) / factor (the first
 * image starts it). Mode 6: every iFrameCount-th image divided by iFrameCount into its place of the
 * output; the others, and every image with iFrameCount 0, are not written. The output is not
 * cleared. The size check comes right after the two pointer checks. */
QPCAM_API uint32_t PostProcessDataAveraging(const int32_t *pInputImage, int32_t *pOutputImage,
                                            int32_t iOutputBufferSize, int32_t iNumImages,
                                            int32_t iAveragingFilterMode, int32_t _i_height, int32_t _i_width,
                                            int32_t iFrameCount, int32_t iAveragingFactor);

/* ---- Acquisition presets ----
 * Named read-out set-ups (amplifier, EM gain, read-out rate, shift speed, clock amplitude, pre-amp
 * gain, frame transfer) for the current camera's type: read-only preset modes from
 * "NivraTarsk/presetmodes.xml" in the data folder ($QPCAM_APPDATA, else the installed share/),
 * checked against "quorvista.dtd" beside it, and the host's user modes, kept in memory and written
 * to an XML file the host names. No lock of the camera is taken: the host serialises its calls.
 * Mode names, descriptions and file names hold 1 to 255 characters (RC_PRESET_LENGTH_ERROR). A
 * mode names list holds at most 64 names, each followed by a comma, QV_MODE_LIST_BYTES in all; a
 * parameter list at most 8 names, QV_PARAMETER_LIST_BYTES (more modes: RC_PRESET_TOO_MANY_MODES, a
 * longer list: RC_PRESET_LENGTH_ERROR; the buffer is then not written). The getters answer the
 * nearest value the current camera supports. */
#define QV_MODE_LIST_BYTES 16385u
#define QV_PARAMETER_LIST_BYTES 209u

/* Loads the preset file and the user file (which need not exist) for the current camera.
 * RC_PRESET_FILE_FAILED: the user file did not load; RC_PRESET_USER_FILE_FAILED: the preset file
 * did not; RC_PRESET_BOTH_FAILED: neither. RC_PRESET_FEATURE_UNSUPPORTED, RC_PRESET_CAMERA_UNSUPPORTED
 * for cameras without presets; the camera's own codes (RC_NOT_INITIALIZED). */
QPCAM_API uint32_t QV_Initialize(const char *pcFilename, uint32_t uiFileNameLen);
/* Applies a mode through the exported setters. */
QPCAM_API uint32_t QV_EnableMode(const char *pcModeName);
/* RC_PRESET_NEEDS_EM when the camera lacks the amplifier or photon counting the mode needs. */
QPCAM_API uint32_t QV_IsPreSetModeAvailable(const char *pcModeName);
/* The mode's parameter names, each followed by a comma (QV_PARAMETER_LIST_BYTES). */
QPCAM_API uint32_t QV_GetModeAcqParams(const char *pcModeName, char *pcListOfParams);
/* The modes of the user file as last loaded or written (QV_MODE_LIST_BYTES). */
QPCAM_API uint32_t QV_GetUserModeNames(char *pcListOfModes);
QPCAM_API uint32_t QV_GetPreSetModeNames(char *pcListOfModes);
/* The count of the user file as last loaded or written; modes added since stay in use. */
QPCAM_API uint32_t QV_GetNumberOfUserModes(uint32_t *puiNumberOfModes);
QPCAM_API uint32_t QV_GetNumberOfPreSetModes(uint32_t *puiNumberOfModes);
QPCAM_API uint32_t QV_GetNumberOfAcqParams(const char *pcModeName, uint32_t *puiNumberOfParams);
/* Names and descriptions may not hold , & < > ' " (RC_PRESET_BAD_CHARACTER). */
QPCAM_API uint32_t QV_AddMode(const char *pcModeName, uint32_t uiModeNameLen, const char *pcModeDescription,
                              uint32_t uiModeDescriptionLen);
/* Writes the camera type's user modes, merged into the user file of record when that is unchanged
 * (RC_PRESET_FILE_CHANGED otherwise). A file name may not hold | ? " < > *. A failed save
 * (RC_FILE_SAVE_ERROR) leaves the old file whole. */
QPCAM_API uint32_t QV_WriteToFile(const char *pcFileName, uint32_t uiFileNameLen);
QPCAM_API uint32_t QV_DeleteMode(const char *pcModeName, uint32_t uiModeNameLen);
/* Store a parameter of a user mode, replaced by the nearest value the camera supports. */
QPCAM_API uint32_t QV_SetInt(const char *pcModeName, const char *pcModeParam, int32_t iIntValue);
QPCAM_API uint32_t QV_SetFloat(const char *pcModeName, const char *pcModeParam, float fFloatValue);
QPCAM_API uint32_t QV_SetString(const char *pcModeName, const char *pcModeParam, const char *pcStringValue,
                                uint32_t uiStringLen);
QPCAM_API uint32_t QV_GetInt(const char *pcModeName, const char *pcModeParam, int32_t *piIntValue);
QPCAM_API uint32_t QV_GetFloat(const char *pcModeName, const char *pcModeParam, float *pfFloatValue);
/* At most uiStringLen - 1 characters and the terminator. */
QPCAM_API uint32_t QV_GetString(const char *pcModeName, const char *pcModeParam, char *pcStringValue,
                                uint32_t uiStringLen);
/* ---- Sensor compensation coefficients ----
 * The coefficient table of camera type 22 heads: per temperature, amplifier (0, 1), bit depth
 * (0 .. 2), pre-amp gain (0 .. 2) and horizontal speed (0 .. 3) up to 16 sets of 8 coefficients.
 * RC_NOT_INITIALIZED, then RC_NOT_SUPPORTED on a camera of another type, then the argument checks.
 * The arguments are taken as their low eight bits (the temperature as a signed byte, in degrees C). */

/* The sets of a combination in the block nearest to the temperature. coeffs holds 128 floats
 * (16 sets of 8); nothing is written when the table is empty or an index is outside it (the answer
 * is still RC_SUCCESS). RC_P6_INVALID for a null coeffs. */
QPCAM_API uint32_t SensorCompensation_GetCoefficients(int32_t _temperature, uint32_t _amp, uint32_t _bits,
                                                      uint32_t _pag, uint32_t _speed, float *coeffs);
/* Stores the caller's sets (set count x 8 values of coeffs) at the place GetCoefficients reads,
 * with its checks; coeffs is never written. RC_P6_INVALID for a null coeffs. */
QPCAM_API uint32_t SensorCompensation_SetCoefficients(int32_t _temperature, uint32_t _amp, uint32_t _bits,
                                                      uint32_t _pag, uint32_t _speed, float *coeffs);
/* The table's first block, its temperature and set count into the head's EEPROM; RC_LOAD_ERROR
 * when the table has no set count of 1 .. 16 or a write fails. */
QPCAM_API uint32_t SensorCompensation_WriteToEEPROM(void);
/* Reads the table from the head's EEPROM (an unreadable one leaves it empty). */
QPCAM_API uint32_t SensorCompensation_ReadFromEEPROM(void);
/* Replaces the table by a coefficient file's (lines of set numbers above 16 are ignored); a file
 * that does not exist changes nothing. RC_P1_INVALID for a null name. */
QPCAM_API uint32_t SensorCompensation_ReadFromFile(const char *file);
/* Writes the coefficients nearest to -75 C as a coefficient file. RC_P1_INVALID for a null name. */
QPCAM_API uint32_t SensorCompensation_SaveToFile(const char *file);
/* ---- Spectrograph ---------------------------------------------------------------------------
 * A spectrograph on the camera's internal I2C bus, described by its own configuration memory or by
 * a spectrograph ini file. These answer small codes unless a line says otherwise: 0 success, 1
 * failure (also for a camera that is not initialised, acquiring or failed), 2 argument out of range
 * or target not reached, 3 sensor edge not found, 4 drive fault or limit, 5 no spectrograph (the
 * configuration was not read). Moves are synchronous. None of these takes ApiLock. */

/* NULL reads the unit's memory, else the ini at path (completed with the current folder,
 * "spectrograph" and ".ini"; 1 when it does not exist or is longer than 260 characters). 20091
 * (RC_SPECTROGRAPH_CONFIG_ERROR) when the motor speeds had to be adjusted to the controller. */
QPCAM_API uint32_t ReadSpectConfig(const char *path);
/* Grating 1 to the number of gratings (2 outside). */
QPCAM_API uint32_t SetGrating(int32_t grating);
/* Grating 1; any failure 1. */
QPCAM_API uint32_t ResetGrating(void);
/* 1 and grating 0 unless exactly one turret sensor shows its grating. */
QPCAM_API uint32_t GetGrating(int32_t *grating);
QPCAM_API uint32_t GetNumberGratings(int32_t *number);
/* No camera state check: outputs 0 first; 5 without a spectrograph or camera, 2 for a grating
 * outside 1 to the number of gratings. */
QPCAM_API uint32_t GetGratingInfo(int32_t grating, float *linesPerMm, float *blaze);
/* In nm, both 0 when the drive cannot reach its maximum; 1 for a null output, 2 for a grating outside
 * 1 to the number of gratings. */
QPCAM_API uint32_t GetWavelengthLimits(int32_t grating, float *minimum, float *maximum);
QPCAM_API uint32_t GetWavelength(float *wavelength);
/* In nm on the current grating, approached from below; a drive whose position is unknown is
 * searched first. 2 outside the grating's limits. */
QPCAM_API uint32_t SetWavelength(float wavelength);
QPCAM_API uint32_t ResetWavelength(void);
/* RC_SUCCESS (20002) on success. */
QPCAM_API uint32_t GetNumberApertures(int32_t *number);
QPCAM_API uint32_t SetAperture(int32_t aperture);
/* -1 when unknown. */
QPCAM_API uint32_t GetAperture(int32_t *aperture);
/* Copies at most length - 1 characters and always terminates; 2 when length is below 5 or the
 * aperture is outside 1 to the number of apertures. */
QPCAM_API uint32_t GetApertureLabel(int32_t aperture, char *label, int32_t length);
QPCAM_API uint32_t ResetAperture(void);
/* The shutter input, 0 or 1. */
QPCAM_API uint32_t ReadShutter(int32_t *state);
/* Both drives to their rest position; the next wavelength move searches first. */
QPCAM_API uint32_t Park(void);
/* Motor 1: the aperture drive's ramp (minimum and maximum dummies, step), any other: the wavelength
 * drive's. RC_SUCCESS on success. */
QPCAM_API uint32_t GetResetParameters(int32_t motor, int32_t *minDummies, int32_t *maxDummies, int32_t *delta);
/* The memory layout's version, truncated; RC_SUCCESS on success. */
QPCAM_API uint32_t GetVRMStructureVersion(int32_t *version);
/* No camera state check: outputs 0 first; 99 without a spectrograph or camera, 1 for a null output. */
QPCAM_API uint32_t GetOpticalParams(float *focalLength, float *angularDeviation, float *focalPlaneTilt);

/* ---- Spectrograph motors and memory -------------------------------------------------------------
 * Service access to the spectrograph's motors and registers. The first four hold ApiLock. */

/* Controller-card stepping: count data bytes sent in turn to the device until writes bytes went,
 * paced by speed. 1 for a camera that is not initialised, acquiring or failed, else the card's status
 * (RC_SUCCESS; RC_P1_INVALID for a device outside 1 to 127). */
QPCAM_API uint32_t I2CStepperMove(int32_t address, int32_t speed, int32_t count, const unsigned char *data,
                                  int32_t writes);
/* A controller-card ramp of steps steps whose two data bytes are the step pair; as I2CStepperMove
 * (RC_P6_INVALID for null data). */
QPCAM_API uint32_t I2CRampStepperMove(int32_t address, int32_t steps, int32_t startDummies, int32_t endDummies,
                                      int32_t rampStep, const unsigned char *data);
/* A move of the motor controller (motor 0 wavelength, 1 aperture; halve and up count when 1 or more;
 * mode 1 to 4 stops on a sensor). RC_NOT_INITIALIZED, RC_ACQUIRING, RC_CAMERA_ERROR_STATE, then
 * RC_P1_INVALID for an address outside 1 to 127; 0 when there is nothing to move, 20092 when the
 * wavelength drive stands on the limit it would move into, RC_I2C_DEVICE_ERROR when the motor did
 * not come to rest, else the status of the last write. A wavelength move that ran from a known
 * position moves the stored position; one that did not come to rest makes it unknown. */
QPCAM_API uint32_t I2CRampStepperMoveEx(int32_t address, int32_t steps, int32_t mindum, int32_t maxdum, int32_t delta,
                                        int32_t halve, int32_t up, int32_t motor, int32_t *ramp, int32_t *constant,
                                        int32_t mode);
/* 1 moving, 0 still, -1 when the status could not be read; RC_SUCCESS, or RC_NOT_INITIALIZED,
 * RC_ACQUIRING, RC_CAMERA_ERROR_STATE, RC_P2_INVALID for a null output. */
QPCAM_API uint32_t IsMoving(int32_t motor, int32_t *moving);
/* The stored wavelength-drive step, -1 when unknown; RC_NOT_INITIALIZED, RC_ACQUIRING,
 * RC_CAMERA_ERROR_STATE, else 0 or 1. */
QPCAM_API uint32_t GetCurrentWaveSteps(int32_t *steps);
QPCAM_API uint32_t SetCurrentWaveSteps(int32_t steps);
/* Register access without a camera state check: 1 without an initialised camera or for a null
 * pointer, 2 for a device outside 1 to 127 or registers past 255. Each byte takes 25 ms. */
QPCAM_API uint32_t WriteInt(int32_t value, int32_t device, int32_t reg);
QPCAM_API uint32_t WriteFloat(float value, int32_t device, int32_t reg);
/* length bytes: the text, then zeros from its end on. */
QPCAM_API uint32_t WriteString(const char *text, int32_t length, int32_t device, int32_t reg);
QPCAM_API uint32_t ReadInt(int32_t *value, int32_t device, int32_t reg);
QPCAM_API uint32_t ReadFloat(float *value, int32_t device, int32_t reg);
/* At most maximum - 1 characters, stopping after a zero; always terminated inside the buffer. */
QPCAM_API uint32_t ReadString(char *buffer, int32_t maximum, int32_t device, int32_t reg);

#ifdef __cplusplus
}
#endif

#endif /* QPCAM_QPCAM_H */
