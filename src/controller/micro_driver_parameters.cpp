// Small controller operations around initialisation, data retrieval and shut-down: the PCI
// driver's DMA-size parameter, one-image copies out of the DMA buffer, the head load of a USB head,
// the FPGA reset pulse of ProductID 1, the product name and the camera power of PCI cards.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "datapath/camera_data_stores.h"
#include "datapath/shared_frame_memory.h"
#include "head/ee_tuma_data.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "transport/device.h"
#include "transport/pci_camera_records.h"

namespace qpcam {

namespace {

constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char *kMakerDriver = "NivraWDM";
constexpr const char *kOemDriver = "oemWDM";
constexpr const char *kParameters = "Parameters";
constexpr const char *kDmaSizeValue = "DMASizeBYTES";

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kResetRegister = 135;
constexpr uint8_t kResetPulseHigh = 201;
constexpr uint8_t kResetPulseLow = 217;
constexpr uint32_t kResetPulseMs = 20;

constexpr uint32_t kOpCameraPower = 46;
constexpr uint32_t kPowerOff = 0;
constexpr uint32_t kPowerOn = 1;
constexpr uint32_t kPowerQuery = 2;

constexpr uint32_t kFastKinetics = 4;
constexpr uint32_t kImageReadMode = 4;

std::string DriverKey(const char *driver) { return std::string(kServicesKey) + "\\" + driver + "\\" + kParameters; }

// A key opens when the store holds it (it or a key below it has a value).
bool KeyOpens(const char *driver) {
  const std::string parent = std::string(kServicesKey) + "\\" + driver;
  for (const std::string &name : platform::Registry::Instance().SubKeyNames(parent)) {
    if (platform::EqualsNoCase(name, kParameters)) return true;
  }
  return false;
}

// The maker's driver key, else the OEM driver's; null when neither is there.
const char *DriverWithParameters() {
  if (KeyOpens(kMakerDriver)) return kMakerDriver;
  if (KeyOpens(kOemDriver)) return kOemDriver;
  return nullptr;
}

bool HeadHasEepromRecord(uint32_t productId) {
  switch (productId) {
    case 1: case 5: case 7: case 8: case 9: case 12: case 13: case 14: case 15: case 17: case 18: case 21: case 22:
    case 26:
      return true;
    default:
      return false;
  }
}

struct TProductName {
  uint32_t productId;
  const char *name;
};
constexpr TProductName kProductNames[] = {
    {5, "Nivra Kestel"},       {7, "Nivra Puvo"},      {8, "Nivra Wenlok"},       {9, "Nivra VUR IVIR"},
    {12, "Nivra Rask"},        {13, "Nivra Tolk"},     {14, "Nivra Vimbo"},       {15, "Nivra USB Dravo"},
    {17, "Nivra Tuma Zelto"},  {18, "Nivra Tuma Zelto"}, {21, "Nivra Tolk CCD"},  {22, "Nivra Rask-XL"},
    {26, "Nivra Rask-L"},
};
constexpr const char *kOtherProductName = "Nivra Zeph";

}  // namespace

std::atomic<uint8_t> &DeviceClosedFlag(uint32_t cameraIndex) {
  static std::atomic<uint8_t> *flags = new std::atomic<uint8_t>[MaxCameras + 1]();  // never destroyed
  return flags[std::min<uint32_t>(cameraIndex, MaxCameras)];
}

TDmaRingPosition &DmaRingPosition(uint32_t cameraIndex) {
  static TDmaRingPosition *rings = new TDmaRingPosition[MaxCameras + 1];  // never destroyed
  return rings[std::min<uint32_t>(cameraIndex, MaxCameras)];
}

void ResetDmaRingPosition(uint32_t cameraIndex) {
  TDmaRingPosition &ring = DmaRingPosition(cameraIndex);
  std::lock_guard<TCriticalSection> lock(ring.lock);
  ring.slot = 1;
  ring.round = 0;
  PciCameraRecords(cameraIndex).DmaImagesWritten = 0;
}

void Micro::ReadDriverParameters() {
  dmaSizeBytes = 0.0;
  const char *driver = DriverWithParameters();
  if (!driver) return;
  if (auto value = platform::Registry::Instance().GetDword(DriverKey(driver), kDmaSizeValue)) {
    dmaSizeBytes = static_cast<double>(*value);
  }
}

void Micro::SetDMASizeRegistry(uint64_t requiredBytes) {
  if (static_cast<double>(requiredBytes) <= dmaSizeBytes) return;
  // The driver's parameter is a DWORD: a larger size would be recorded as a small one.
  if (requiredBytes > UINT32_MAX) {
    LOG_ERROR("Micro::SetDMASizeRegistry - %llu bytes do not fit the driver's DMA size",
              static_cast<unsigned long long>(requiredBytes));
    return;
  }
  const char *driver = DriverWithParameters();
  if (!driver) return;
  platform::Registry::Instance().SetDword(DriverKey(driver), kDmaSizeValue, static_cast<uint32_t>(requiredBytes));
}

Micro::DmaCopyLayout Micro::DmaLayout() const {
  DmaCopyLayout d;
  d.pixelsPerImage = pixelsPerImage;
  d.setupAcquisitionMode = setupAcquisitionMode;
  d.setupReadMode = setupReadMode;
  d.imageWidth = imageWidth;
  d.extraLineFlag = extraLineFlag ? 1 : 0;
  d.fkSeparateFrames = fkSeparateFrames;
  d.fkFrameSelector = fkFrameSelector;
  d.fkSubAreaCount = static_cast<uint32_t>(std::max(fkSubAreaCount, 0));
  d.imagesPerSlot = imagesPerSlot;
  d.slotsPerRound = slotsPerRound;
  // In storage mode the driver does not transfer into the frame memory.
  if (storageMode != 0 || !storeManager()) return d;
  TCircularBufferType<PixelK> *ring = storeManager()->GetProxyK()->GetTypedRing();
  if (!ring || !ring->GetBuffer()) return d;
  d.buffer = ring->GetBuffer();
  d.bufferWords = uint64_t{ring->GetSlotStride()} * ring->GetNumberSlots();
  d.imagesInBuffer = ring->GetNumberSlots();
  return d;
}

uint32_t Micro::CopyDMAImage(uint32_t *destination, uint32_t index) {
  const uint32_t camera = static_cast<uint32_t>(cameraIndex);
  return CopyDMAImage(DmaLayout(), DmaRingPosition(camera), PciCameraRecords(camera).DmaImagesWritten, destination,
                      index);
}

uint32_t Micro::CopyDMAImage(const DmaCopyLayout &d, TDmaRingPosition &ring, const std::atomic<uint32_t> &written,
                             uint32_t *destination, uint32_t index) {
  if (!destination || index == 0) return RC_NO_NEW_DATA;
  uint64_t stride = d.pixelsPerImage;
  uint64_t start = 0;
  if (d.extraLineFlag && d.setupReadMode == kImageReadMode) {
    start = d.imageWidth;
    stride = uint64_t{d.pixelsPerImage} + d.imageWidth;
  }
  const bool fkSubAreas = d.setupAcquisitionMode == kFastKinetics && !d.fkSeparateFrames && d.fkFrameSelector < 0;
  if (fkSubAreas) {
    if (d.fkSubAreaCount == 0 || index > d.fkSubAreaCount) return RC_NO_NEW_DATA;
    // The sub-areas share one frame: the index's offset below places each one (counting it here
    // as well would put the later ones in the next frame).
    stride /= d.fkSubAreaCount;
  } else if (index > d.imagesInBuffer) {
    return RC_NO_NEW_DATA;
  }
  if (!d.buffer) return RC_NO_NEW_DATA;

  // Nothing outside the DMA buffer is ever copied.
  auto inside = [&](uint64_t first) { return first <= d.bufferWords && d.pixelsPerImage <= d.bufferWords - first; };
  uint64_t first = start + uint64_t{index - 1} * stride;
  if (d.setupAcquisitionMode == 5 || d.setupAcquisitionMode == 7) {
    // The ring's slots count from 1; an image is read only once the card has written its slot.
    if (d.imagesPerSlot == 0 || d.slotsPerRound == 0) return RC_NO_NEW_DATA;
    std::lock_guard<TCriticalSection> lock(ring.lock);
    const uint32_t slot = std::max<uint32_t>(ring.slot, 1);
    const uint64_t needed = (uint64_t{ring.round} * d.slotsPerRound + slot) * d.imagesPerSlot;
    if (needed > written.load()) return RC_NO_NEW_DATA;
    first += uint64_t{slot - 1} * d.imagesPerSlot * stride;
    if (!inside(first)) return RC_NO_NEW_DATA;
    if (index == d.imagesPerSlot) {
      if (slot >= d.slotsPerRound) {
        ring.slot = 1;
        ++ring.round;
      } else {
        ring.slot = slot + 1;
      }
    }
  } else if (!inside(first)) {
    return RC_NO_NEW_DATA;
  } else if (written.load() < (fkSubAreas ? 1u : index)) {
    // An image the card has not transferred yet would be an older acquisition's, or none.
    return RC_NO_NEW_DATA;
  }
  // The card may be writing the buffer while it is read.
  TSharedFrameMemory::Load(destination, d.buffer + first, size_t{d.pixelsPerImage});
  return RC_SUCCESS;
}

uint32_t Micro::LoadHeadFromCamera(TCameraState &state) {
  if (device()) device()->Refresh();
  LoadFirmware();
  if (HeadHasEepromRecord(GetProductID()) && device() && device()->GetPipes()) {
    std::unique_ptr<EETumaData> reader = NewHeadEepromReader();
    const int32_t serial = reader->ReadHeadSerialNumber();
    if (serial > 0) state.nSerialNumber = static_cast<uint32_t>(serial);
  }
  return 1;
}

bool Micro::PulseFPGAReset(TCameraState &state) {
  if (GetProductID() != 1) return true;
  state.FPGAResetFlag = 1;
  RecompileTimingPattern(state);
  I2CWrite(kRegisterFile, kResetRegister, kResetPulseHigh);
  platform::Clock().SleepMilliseconds(kResetPulseMs);
  I2CWrite(kRegisterFile, kResetRegister, kResetPulseLow);
  state.FPGAResetFlag = 0;
  RecompileTimingPattern(state);
  return true;
}

const char *Micro::ProductName(uint32_t productId) {
  for (const TProductName &entry : kProductNames) {
    if (entry.productId == productId) return entry.name;
  }
  return kOtherProductName;
}

bool Micro::SetProductName() {
  productName = ProductName(GetProductID());
  return device() ? device()->IsDeprecatedUSBDriver() : false;
}

uint32_t Micro::EnableCameraPower() {
  if (!pciBoardType2) return RC_SUCCESS;
  MicroReply reply;
  const uint32_t query = SendCommand(MicroCommand{kOpCameraPower, kPowerQuery, 0, 0}, reply);
  if (query != RC_SUCCESS || reply.value1 != 0) return query;
  const uint32_t status = SendCommand(MicroCommand{kOpCameraPower, kPowerOn, 0, 0}, reply);
  // The card answers a switch-on only once the head has come up; it is on either way.
  return status == RC_CAMERA_ERROR_STATE ? RC_SUCCESS : status;
}

uint32_t Micro::DisableCameraPower() {
  if (!pciBoardType2) return RC_SUCCESS;
  MicroReply reply;
  const uint32_t query = SendCommand(MicroCommand{kOpCameraPower, kPowerQuery, 0, 0}, reply);
  if (query != RC_SUCCESS || reply.value1 == 0) return query;
  const uint32_t status = SendCommand(MicroCommand{kOpCameraPower, kPowerOff, 0, 0}, reply);
  return status == RC_CAMERA_ERROR_STATE ? RC_HEAD_SETUP_ERROR : status;
}

}  // namespace qpcam
