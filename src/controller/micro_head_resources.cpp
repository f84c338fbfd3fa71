// What the controller prepares from the head when a camera is initialised: the detector size and
// the frame buffer, the extra words of each frame, the FPGA set-up records and the temperature
// device of heads with a separate temperature circuit.
#include <cstdint>
#include <memory>

#include "controller/micro.h"
#include "controller/micro_head_controller.h"
#include "controller/sensor_compensation_seams.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "head/ee_tuma_data.h"
#include "core/camera_type_record.h"
#include "transport/device.h"

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kRecordATag = 170;
constexpr uint8_t kRecordBTag = 171;
constexpr uint8_t kCompensationEnable0 = 236;
constexpr uint8_t kCompensationEnable1 = 237;
constexpr uint8_t kCompensationOn = 255;
// The FPGA's image-size registers hold 16 bits per side.
constexpr uint32_t kLargestSide = 65535;
constexpr uint32_t kNewestTemperatureCircuit = 1;

}  // namespace

std::unique_ptr<EETumaData> Micro::NewHeadEepromReader() {
  THeadRecordLinks links;
  links.CameraState = static_cast<uint32_t>(cameraIndex) < MaxCameras ? CameraTable().CameraStates[cameraIndex] : nullptr;
  links.UsbHead = isUSB != 0;
  links.DemoMode = demoMode != 0;
  links.DetectorIniPath = iniPath;
  links.DeviceProductID = [this] { return GetProductID(); };
  links.I2CBurstWrite = [this](uint8_t address, const uint8_t *bytes, uint32_t length) {
    return I2CBurstWrite(address, length, bytes) == RC_SUCCESS;
  };
  links.Controller = &HeadInterface();
  return std::make_unique<EETumaData>(std::move(links));
}

uint32_t Micro::SetupDetectorSize(TCameraState &state) {
  const SensorCompensationSeams &compensation = SensorCompensationLinks();
  if (compensation.present && compensation.present(*this)) {
    if (compensation.load) compensation.load(*this);
    const uint8_t on0[2] = {kCompensationEnable0, kCompensationOn};
    if (I2CBurstWrite(kRegisterFile, sizeof on0, on0) == RC_SUCCESS) {
      const uint8_t on1[2] = {kCompensationEnable1, kCompensationOn};
      I2CBurstWrite(kRegisterFile, sizeof on1, on1);
    }
  }
  uint32_t width = state.DetectorWidth, height = state.DetectorHeight;
  if (fpgaHead) {
    std::unique_ptr<EETumaData> reader = NewHeadEepromReader();
    if (reader->ReadEepromByte(10, 0) > 0) {
      width = state.DetectorSizeInitial[0] != 0 ? state.DetectorSizeInitial[2] : reader->ReadEepromU32(8);
      height = reader->ReadEepromU32(12);
      // A size the head cannot describe is never taken: the frame buffer and every size product
      // downstream stay as they were.
      if (width < 1 || width > kLargestSide || height < 1 || height > kLargestSide) {
        LOG_ERROR("Micro::SetupDetectorSize - camera %d: the head's detector size %u x %u is not usable", cameraIndex,
                  width, height);
        return RC_HEAD_SETUP_ERROR;
      }
    }
  }
  // The size is taken only with a frame buffer for it, so a refused buffer leaves the old size.
  const uint64_t pixels = uint64_t{width} * height;
  if (!device() || pixels > UINT32_MAX || !device()->AllocateCircularBuffer(static_cast<uint32_t>(pixels))) {
    LOG_ERROR("Micro::SetupDetectorSize - camera %d: no frame buffer for %u x %u pixels", cameraIndex, width, height);
    return RC_HEAD_SETUP_ERROR;
  }
  state.DetectorWidth = width;
  state.DetectorHeight = height;
  return RC_SUCCESS;
}

uint32_t Micro::DeviceBufferWords() const {
  const uint32_t id = GetProductID();
  const uint32_t version = GetFPGAVersion();
  const uint32_t revision = GetFPGARevision();
  switch (id) {
    case 14:
      return 40;
    case 13:
      return version == 24 && revision >= 2 ? 82 : 0;
    case 5:
      if (version != 20) return 0;
      if (revision >= 27) return 82;
      return revision == 25 || revision == 26 ? 72 : 0;
    default: {
      // The IRIG time code makes the trailer longer.
      const uint32_t index = static_cast<uint32_t>(cameraIndex);
      const TCameraTypeRecord *type = index < MaxCameras ? CameraTable().CameraTypeRecords[index] : nullptr;
      return type && type->IRIGCapable ? 96 : 72;
    }
  }
}

void Micro::ConfigureDeviceBufferWords() {
  // The transport counts the trailer in the unit these numbers are given in.
  if (device()) device()->SetFrameExtraSize(DeviceBufferWords());
}

void Micro::WriteFPGASetupRecords(const TCameraState &state) {
  if (!state.FpgaSetupRecordsPresent) return;
  // The tag, the sixteen bytes of record A and its extra byte: eighteen bytes, none read past it.
  uint8_t a[1 + sizeof state.FpgaSetupRecordA];
  a[0] = kRecordATag;
  for (size_t i = 0; i < sizeof state.FpgaSetupRecordA; ++i) a[1 + i] = state.FpgaSetupRecordA[i];
  I2CBurstWrite(kRegisterFile, sizeof a, a);
  uint8_t b[1 + sizeof state.FpgaSetupRecordB + 2];
  b[0] = kRecordBTag;
  for (size_t i = 0; i < sizeof state.FpgaSetupRecordB; ++i) b[1 + i] = state.FpgaSetupRecordB[i];
  b[1 + sizeof state.FpgaSetupRecordB] = static_cast<uint8_t>(state.FpgaSetupRecordBValue & 0xFF);
  b[2 + sizeof state.FpgaSetupRecordB] = static_cast<uint8_t>(state.FpgaSetupRecordBValue >> 8);
  I2CBurstWrite(kRegisterFile, sizeof b, b);
}

uint32_t Micro::CreateTemperatureDevice(TCameraState &state) {
  const uint16_t version = NewHeadEepromReader()->ReadStructureWord190();
  state.HeadU16Flags[2] = version;
  state.HeadU16Flags[3] = kNewestTemperatureCircuit;
  if (version > kNewestTemperatureCircuit) {
    LOG_ERROR("Micro::CreateTemperatureDevice - camera %d: temperature circuit version %u is not supported", cameraIndex,
              static_cast<uint32_t>(version));
    return RC_NOT_SUPPORTED;
  }
  if (version == 0) return RC_SUCCESS;
  // Initialize after InitializeDevice keeps the controller, and with it the device made then.
  if (temperatureDevice()) return RC_SUCCESS;
  return CreateIndependentTemperatureDevice();
}

bool Micro::IsMode5or7OnNewHeads(const TCameraState &state) const {
  return (state.AcquisitionMode == 5 || state.AcquisitionMode == 7) && IsProductIDIn17_18_21_22_26();
}

}  // namespace qpcam
