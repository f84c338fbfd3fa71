/*
 * Answers identity and version questions about the current camera by looking up its controller,
 * device and state record in the camera table on each call. The state record supplies the values
 * already copied from the head, while the controller and its device are asked for live ones. An
 * absent object shows up as a null lookup, which the queries turn into a default value or an error
 * code. The two functions that fill six-value arrays hold ApiLock from the lookup to the last
 * read.
 */
#include "core/camera_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "platform/critical_section.h"
#include "platform/version.h"
#include "transport/device.h"
#include "transport/device_pci.h"

namespace qpcam::identity {

namespace {

constexpr size_t kHeadModelChars = 48;
constexpr size_t kCardModelChars = 10;
constexpr uint32_t kDriverVersionBase = 0x3020000u;
constexpr uint8_t kFpga = 112;
constexpr uint32_t kLinkPacketSize = 512;

// Null when the current index is out of range or its slot is empty, so callers test the pointer
// and not the index.
Micro *Controller() { return CurrentCamera() < MaxCameras ? CameraTable().Controllers[CurrentCamera()] : nullptr; }
TCameraState *State() { return CurrentCamera() < MaxCameras ? CameraTable().CameraStates[CurrentCamera()] : nullptr; }
Device *CameraDevice() {
  Micro *controller = Controller();
  return controller ? controller->device() : nullptr;
}

// text into a caller's buffer of length bytes: at most length - 1 characters and the terminator.
void CopyBounded(const char *text, char *buffer, uint32_t length) {
  // A zero length must stop here, because length - 1 would wrap round to a huge bound. A null text
  // gives an empty string.
  if (!buffer || length == 0) return;
  const size_t n = text ? strnlen(text, length - 1) : 0;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The driver word of the current camera plus the base, stored as the card's driver version when
// the camera is a PCI card (a USB camera has no card whose entry it could take).
uint32_t DriverVersion(Device &device, bool &read) {
  uint32_t word = 0;
  read = device.GetDriverWord(&word) == RC_SUCCESS;
  // The mask keeps the word out of the base's upper half: 0x0205 gives 0x3020205, whose low two
  // bytes are still 2 and 5.
  const uint32_t version = (word & 0xFFFF) + kDriverVersionBase;
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  if (read && index < MaxCameras && table.Controllers[index] && table.Controllers[index]->pciDevice() &&
      index >= table.UsbHeadCount.load()) {
    // DriverVersions is indexed by card, and cards follow the USB heads in the camera order: with
    // two heads, camera 3 is card 1.
    const uint32_t card = index - table.UsbHeadCount.load();
    if (card < MaxCameras) table.DriverVersions[card] = version;
  }
  return version;
}

}  // namespace

bool IsUsbCamera() {
  const TCameraState *state = State();
  return state && state->USBCamera;
}

bool IsTumaHead() {
  TCameraState *state = State();
  return state && state->TumaHead;
}

int32_t SerialNumber() {
  Micro *controller = Controller();
  return controller ? controller->headSerialNumber : 0;
}

uint32_t DICameraInfo(DIInfoRecord &info) {
  const TCameraState *state = State();
  if (!state) return RC_NOT_INITIALIZED;
  info.byModelTypeMajor = state->byModelTypeMajor;
  info.byModelTypeMinor = state->byModelTypeMinor;
  info.byModelTypeRevision = state->byModelTypeRevision;
  std::memset(info.szCameraFriendlyName, 0, sizeof info.szCameraFriendlyName);
  // The bound leaves at least one byte of the cleared field untouched, so the name ends in a zero
  // even when it is cut.
  std::memcpy(info.szCameraFriendlyName, state->szCameraFriendlyName,
              strnlen(state->szCameraFriendlyName, std::min(sizeof state->szCameraFriendlyName,
                                                            sizeof info.szCameraFriendlyName - 1)));
  const uint32_t serial = state->nSerialNumber;
  std::memcpy(&info.nSerialNumber, &serial, sizeof serial);
  return RC_SUCCESS;
}

uint32_t PixelSize(float &x, float &y) {
  const TCameraState *state = State();
  if (!state) return RC_NOT_INITIALIZED;
  x = state->PixelWidth;
  y = state->PixelHeight;
  return RC_SUCCESS;
}

uint32_t HeadModel(char *name) {
  const TCameraState *state = State();
  if (!state) return RC_SUCCESS;
  const char *model = state->HeadModel ? state->HeadModel.get() : "";
  // Stops at 48 characters even if no terminator is found, so name needs room for 49 bytes.
  const size_t n = strnlen(model, kHeadModelChars);
  std::memcpy(name, model, n);
  name[n] = '\0';
  return RC_SUCCESS;
}

uint32_t PhysicalDMAAddress(uint32_t &first, uint32_t &second) {
  Micro *controller = Controller();
  DevicePCI *card = controller ? controller->pciDevice() : nullptr;
  first = card ? card->dmaAddress(0) : 0;
  second = card ? card->dmaAddress(1) : 0;
  return RC_SUCCESS;
}

uint32_t VirtualDMAAddress(void **first) {
  Device *device = CameraDevice();
  return device ? device->GetVirtualDMAAddress(first) : RC_DRIVER_FUNCTION_UNSUPPORTED;
}

uint32_t IRQ(int32_t &irq) {
  Device *device = CameraDevice();
  uint32_t value = 0;
  const uint32_t result = device ? device->GetIRQ(&value) : RC_DRIVER_FUNCTION_UNSUPPORTED;
  irq = static_cast<int32_t>(value);
  return result;
}

// The word gains a bit with each stage reached: 1 for a USB camera with a device, 3 once the USB
// library is loaded, and 7 as the starting value given to CheckSupplyVoltages. An early return
// leaves the last stage in place, so a packet size other than 512 ends with 3 and RC_USB_ERROR.
// Cameras that are not USB get 0 and success.
uint32_t CameraInformation(int32_t &information) {
  information = 0;
  Micro *controller = Controller();
  Device *device = CameraDevice();
  if (!controller || !IsUsbCamera() || !device) return RC_SUCCESS;
  information = 1;
  if (!device->usbLibraryLoaded()) return RC_DEVICE_NOT_OPEN;
  information = 3;
  if (device->GetMaxPacketSize() != kLinkPacketSize) return RC_USB_ERROR;
  uint32_t word = 7;
  const uint32_t check = controller->CheckSupplyVoltages(word);
  information = static_cast<int32_t>(word);
  return check == RC_NOT_USB_INTENSIFIED ? RC_SUCCESS : check;
}

uint32_t InternalShutter(int32_t &shutter) {
  const TCameraState *state = State();
  if (!state || !state->TumaHead) return RC_NOT_AVAILABLE;
  shutter = static_cast<int32_t>(state->InternalShutter);
  return RC_SUCCESS;
}

uint32_t SlotBusDeviceFunction(uint32_t (&location)[4]) {
  Micro *controller = Controller();
  DevicePCI *card = controller ? controller->pciDevice() : nullptr;
  // 0xFFFF in all four places marks a camera without a PCI card; the result is success either way.
  for (size_t i = 0; i < 4; ++i) location[i] = card ? card->cardLocation()[i] : 0xFFFF;
  return RC_SUCCESS;
}

void ControllerCardModel(char *model) {
  Micro *controller = Controller();
  if (!controller || IsUsbCamera()) {
    std::memcpy(model, "USB", 4);
    return;
  }
  // Bounded by the field and by 10 characters, so this copy writes at most 11 bytes with the
  // terminator.
  const size_t n = strnlen(controller->cardModel, std::min(sizeof controller->cardModel, kCardModelChars));
  std::memcpy(model, controller->cardModel, n);
  model[n] = '\0';
}

uint32_t USBDeviceDetails(uint16_t &vendor, uint16_t &product, uint16_t &release, uint16_t &usbVersion) {
  Device *device = CameraDevice();
  if (!device) return RC_NOT_SUPPORTED;
  return device->GetDeviceDetails(&vendor, &product, &release, &usbVersion);
}

uint32_t VersionText(uint32_t id, char *text, uint32_t length) {
  // Any other id is handled as the driver version, so callers must have checked it.
  if (id == QPCAM_VERSION_SDK) {
    const char *version = platform::VersionString("FileVersion");
    if (!version) return RC_NOT_AVAILABLE;
    CopyBounded(version, text, length);
    return RC_SUCCESS;
  }
  Device *device = CameraDevice();
  if (!device) return RC_NOT_AVAILABLE;
  if (IsUsbCamera()) {
    char version[256] = {};
    if (device->GetDriverVersion(version, sizeof version) != RC_SUCCESS) return RC_NOT_AVAILABLE;
    CopyBounded(version, text, length);
    return RC_SUCCESS;
  }
  bool read = false;
  const uint32_t version = DriverVersion(*device, read);
  if (!read) return RC_NOT_AVAILABLE;
  char printed[80];
  std::snprintf(printed, sizeof printed, "%d.%d.%d.%d", static_cast<int>((version >> 8) & 0xFF),
                static_cast<int>(version & 0xFF), 0, 0);
  CopyBounded(printed, text, length);
  return RC_SUCCESS;
}

void GetProductVersionNumbers(uint32_t &major, uint32_t &minor, uint32_t &build, uint32_t &revision) {
  const char *text = platform::VersionString("ProductVersion");
  if (!text || std::strlen(text) <= 1) return;
  uint32_t *out[4] = {&major, &minor, &build, &revision};
  const char *at = text;
  // strtoul stops at each dot and strchr finds the next one: "2.104.3" sets 2, 104 and 3 and
  // leaves revision as the caller had it.
  for (uint32_t *value : out) {
    *value = static_cast<uint32_t>(std::strtoul(at, nullptr, 10));
    at = std::strchr(at, '.');
    if (!at) break;
    ++at;
  }
}

uint32_t SoftwareVersion(uint32_t (&values)[6]) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = Controller();
  if (!controller) return RC_NOT_INITIALIZED;
  // The controller's answers do not change the result: the values are what it gave.
  MicroFirmwareVersion firmware;
  controller->GetFirmwareVersion(firmware);
  values[0] = firmware.major;
  values[1] = firmware.minor;
  bool read = false;
  // Without a device the base alone is used, and its low two bytes are 0, so both driver numbers
  // come out as 0.
  const uint32_t driver = controller->device() ? DriverVersion(*controller->device(), read) : kDriverVersionBase;
  values[2] = driver & 0xFF;
  values[3] = (driver >> 8) & 0xFF;
  // Zeroed first because a missing or short version text leaves some of them unset.
  uint32_t major = 0, minor = 0, build = 0, revision = 0;
  GetProductVersionNumbers(major, minor, build, revision);
  values[4] = minor;
  values[5] = major;
  return RC_SUCCESS;
}

uint32_t HardwareVersion(uint32_t (&values)[6]) {
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = Controller();
  if (!controller) return RC_NOT_INITIALIZED;
  MicroHardwareVersion hardware;
  controller->GetHardwareVersion(hardware);
  values[0] = hardware.pcbVersion;
  values[1] = hardware.decodeVersion;
  values[2] = hardware.firmware1;
  values[3] = hardware.firmware2;
  if (IsTumaHead()) {
    uint8_t version = 0, revision = 0;
    // The revision is read only after the version read succeeded; a failure of either does not
    // change the result.
    if (controller->I2CRead(kFpga, 0, &version) == RC_SUCCESS) controller->I2CRead(kFpga, 255, &revision);
    values[4] = version;
    values[5] = revision;
  } else {
    // Without a Tuma head, the build number is split into its halves: 0x00020005 gives 2 and 5.
    values[4] = hardware.build >> 16;
    values[5] = hardware.build & 0xFFFF;
  }
  return RC_SUCCESS;
}

}  // namespace qpcam::identity
