// The image areas and the crop area the controller keeps in step with the camera state.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "controller/micro.h"
#include "controller/sensor_compensation_seams.h"
#include "core/camera_state.h"
#include "core/log.h"
#include "head/sensor_compensation.h"

namespace qpcam {

namespace {

// Picks the slot for the current port mode. SetImageArea and SetSensorPortMode both use it, so an
// area is restored from the slot it was saved in. Other products share slot 0, as do port modes
// other than 1 and 2.
uint32_t AreaIndex(const Micro &controller, const TCameraState &state) {
  if (!controller.IsProductID22()) return 0;
  if (state.SensorPortMode == 1) return 1;
  if (state.SensorPortMode == 2) return 2;
  return 0;
}

}  // namespace

void Micro::SetImageArea(TCameraState &state, uint32_t hbin, uint32_t vbin, uint32_t hstart, uint32_t hend,
                         uint32_t vstart, uint32_t vend) {
  MicroImageArea &area = imageAreas[AreaIndex(*this, state)];
  // The struct takes start, end, then binning, while the parameters begin with both binnings; mind
  // the order when changing either.
  area = MicroImageArea{&state, hstart, hend, hbin, vstart, vend, vbin};
  state.ImageHStart = area.hstart;
  state.ImageHEnd = area.hend;
  state.ImageHBin = area.hbin;
  state.ImageVStart = area.vstart;
  state.ImageVEnd = area.vend;
  state.ImageVBin = area.vbin;
}

void Micro::UpdateCropArea(TCameraState &state) {
  // The state keeps the crop's last column in CropWidth and its last row in CropHeight, the
  // crop's width and height in CropComputed.
  if (state.CropFullWidth == 0) {
    // The full size must be captured before the end of this method can replace DetectorWidth with
    // the crop's. Being nonzero afterwards, CropFullWidth keeps later calls from taking a cropped
    // width for the sensor's.
    state.CropFullWidth = static_cast<int32_t>(state.DetectorWidth);
    state.CropWidth = state.DetectorWidth;
  }
  if (state.CropFullHeight == 0) {
    state.CropFullHeight = static_cast<int32_t>(state.DetectorHeight);
    state.CropHeight = state.DetectorHeight;
  }
  // Without a combined finish only the full size is recorded and the detector size stays as it is.
  if (!combinedFinish) return;
  const bool frameTransferModes = state.AcquisitionMode == 6 || state.AcquisitionMode == 7;
  // A rectangle that lost its extent goes back to the sensor's edge rather than wrap into a size.
  auto width = [&] { return int64_t{state.CropWidth} - state.CropLeft + 1; };
  // Both ends are inclusive, so rows 101 to 200 give 100. The subtraction is done in 64 bits to
  // let a start beyond the end come out negative, and each call reads the state afresh, so it sees
  // an edge that was just reset.
  auto height = [&] { return int64_t{state.CropHeight} - state.CropBottom + 1; };
  if (state.HeadType != 1) {
    if (width() <= 0) state.CropWidth = state.DetectorWidth;
    // The start may still lie beyond the reset edge; the size is then 0.
    state.CropComputed[0] = static_cast<uint32_t>(width() > 0 ? width() : 0);
  } else if (!frameTransferModes) {
    state.CropWidth = static_cast<uint32_t>(state.CropFullWidth);
  }
  if (height() <= 0) state.CropHeight = state.DetectorHeight;
  state.CropComputed[1] = static_cast<uint32_t>(height() > 0 ? height() : 0);

  // An active crop takes effect only in read modes below 5 or in acquisition modes 6 and 7. Read
  // mode 5 in acquisition mode 1, for example, gets the full size.
  if (state.CropModeActive != 0 && (state.ReadMode < 5 || frameTransferModes)) {
    state.CropComputed[0] = static_cast<uint32_t>(width() > 0 ? width() : 0);
    state.CropComputed[1] = static_cast<uint32_t>(height() > 0 ? height() : 0);
    state.DetectorWidth = state.CropComputed[0];
    state.DetectorHeight = state.CropComputed[1];
  } else {
    // Undoes an earlier crop, since DetectorWidth and DetectorHeight may still hold its size.
    state.DetectorWidth = static_cast<uint32_t>(state.CropFullWidth);
    state.DetectorHeight = static_cast<uint32_t>(state.CropFullHeight);
  }
}

}  // namespace qpcam

// ---- Sensor ports and sensor compensation of camera type 22 heads ----

namespace qpcam {

namespace {

constexpr uint8_t kRegisterFile = 112;
constexpr uint8_t kPortMaskA = 192;
constexpr uint8_t kPortMaskB = 193;
constexpr uint8_t kPortConfigA = 194;
constexpr uint8_t kPortConfigB = 195;
constexpr uint8_t kCoefficientsA = 234;
constexpr uint8_t kCoefficientsB = 235;
constexpr uint8_t kCompensationEnable0 = 236;
constexpr uint8_t kCompensationEnable1 = 237;

// The register number travels as the first byte of the burst: value 3 for register 192 is sent as
// 192, 3.
uint32_t WriteRegister(Micro &controller, uint8_t reg, uint8_t value) {
  const uint8_t block[2] = {reg, value};
  return controller.I2CBurstWrite(kRegisterFile, sizeof block, block);
}

// [tag, each coefficient as its IEEE single, low byte first].
void WriteCoefficientBlock(Micro &controller, uint8_t tag, const float *coefficients, size_t count) {
  std::vector<uint8_t> block(1 + 4 * count);
  block[0] = tag;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &coefficients[i], sizeof bits);
    // Shifting the bits out makes the byte order independent of the host's: 1.0 is 0x3F800000 and
    // is sent as 0, 0, 128, 63.
    for (int b = 0; b < 4; ++b) block[1 + 4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  controller.I2CBurstWrite(kRegisterFile, static_cast<uint32_t>(block.size()), block.data());
}

}  // namespace

// The table is built on the first call and shared from then on. It is handed out by reference, so
// its entries can be replaced, and WriteSensorCompensationCoefficients tests those it uses before
// calling them.
SensorCompensationSeams &SensorCompensationLinks() {
  static SensorCompensationSeams *seams = [] {
    auto *made = new SensorCompensationSeams();  // never destroyed, like the other seams
    made->present = [](const Micro &controller) { return controller.sensorCompensation() != nullptr; };
    made->load = [](Micro &controller) {
      if (TSensorCompensation *compensation = controller.sensorCompensation()) {
        if (const uint32_t result = compensation->Load(); result != 0)
          LOG_WARN("Micro - camera %d: no sensor compensation coefficients (%u)", controller.cameraIndex, result);
      }
    };
    made->getCoefficients = [](Micro &controller, uint8_t temperature, uint32_t amplifier, uint32_t bitDepthIndex,
                               int32_t gain, int32_t speed, std::vector<float> &coefficients) {
      TSensorCompensation *compensation = controller.sensorCompensation();
      if (!compensation) return;
      // An index outside the byte is outside the table, never a wrapped one inside it.
      auto index = [](int64_t value) { return static_cast<uint8_t>(value < 0 || value > 255 ? 255 : value); };
      // The result is gathered apart and appended only on success, so a failed lookup leaves the
      // caller's vector as it was.
      std::vector<float> found;
      // The temperature arrives as an unsigned byte and gets its sign back here: a set point of
      // -60 comes in as 196.
      if (compensation->GetCoefficients(static_cast<int8_t>(temperature), index(amplifier), index(bitDepthIndex),
                                        index(gain), index(speed), found) == 0)
        coefficients.insert(coefficients.end(), found.begin(), found.end());
    };
    return made;
  }();
  return *seams;
}

void Micro::SensorPortMasks(uint32_t portMode, uint32_t selectedPort, uint32_t dualPortSelection, uint32_t portCount,
                            uint8_t &reg192, uint8_t &reg193) {
  // A head that reports no ports has its one port.
  const uint32_t n = std::clamp<uint32_t>(portCount, 1, 8);
  // The bit of the last port; the limit of 8 ports keeps it inside the byte. With four ports m is
  // 8: mode 1 gives 15 in both registers, mode 2 gives 9 (first and last port) in one of them, and
  // mode 0 with port 1 gives 8 in reg192.
  const uint8_t m = static_cast<uint8_t>(1u << (n - 1));
  reg192 = reg193 = 0;
  if (portMode == 1) {
    reg192 = reg193 = static_cast<uint8_t>((m - 1) | m);
  } else if (portMode == 2) {
    (dualPortSelection == 0 ? reg192 : reg193) = static_cast<uint8_t>(m + 1);
  } else if (portMode == 0) {
    switch (selectedPort) {
      case 0: reg192 = 1; break;
      case 1: reg192 = m; break;
      case 2: reg193 = 1; break;
      case 3: reg193 = m; break;
      // An unknown port leaves both masks at 0, as an unknown mode does.
      default: break;
    }
  }
}

// FanBytes supplies the port settings here: byte 3 is the configuration sent to both registers,
// byte 2 the port count from which the masks are made.
void Micro::WriteSensorPortFPGARegisters(const TCameraState &state) {
  if (!IsProductID22()) return;
  const uint8_t config = state.FanBytes[3];
  WriteRegister(*this, kPortConfigA, config);
  WriteRegister(*this, kPortConfigB, config);
  uint8_t a = 0, b = 0;
  SensorPortMasks(state.SensorPortMode, state.SelectedSensorPort, state.DualPortSelection, state.FanBytes[2], a, b);
  WriteRegister(*this, kPortMaskA, a);
  WriteRegister(*this, kPortMaskB, b);
}

// Any missing piece, be it the compensation, the speed index or the coefficients, ends this
// without a write, so the registers keep what they held.
void Micro::WriteSensorCompensationCoefficients(const TCameraState &state) {
  const SensorCompensationSeams &seams = SensorCompensationLinks();
  if (!seams.present || !seams.present(*this) || !seams.getCoefficients) return;
  int32_t speed = 0;
  if (!FindCurrentHSSpeedIndex(state, speed)) return;
  const uint32_t depth = state.BitDepthMode == 18 ? 1 : state.BitDepthMode == 20 ? 2 : 0;
  const int32_t merged = state.HSSpeedIndex;
  // The merged index is checked against the table's 64 entries before use; one outside falls back
  // to channel 0.
  const int32_t channel = merged >= 0 && merged < 64 ? state.HSSpeedChannel[merged] : 0;
  std::vector<float> coefficients;
  seams.getCoefficients(*this, static_cast<uint8_t>(coolerSetPoint), state.OutputAmplifier, depth,
                        GetSpeedTableGainIndex(state, channel), speed, coefficients);
  if (coefficients.empty()) return;
  // The list holds both blocks back to back: of ten coefficients the first five go to A and the
  // last five to B.
  const size_t half = coefficients.size() / 2;
  WriteCoefficientBlock(*this, kCoefficientsA, coefficients.data(), half);
  WriteCoefficientBlock(*this, kCoefficientsB, coefficients.data() + half, half);
}

// Zero and negative values both switch off. The second register is written only if the first write
// succeeded, so a failure there leaves the second unchanged.
uint32_t Micro::EnableSensorCompensation(int32_t on) {
  const uint8_t value = on > 0 ? 255 : 0;
  const uint32_t status = WriteRegister(*this, kCompensationEnable0, value);
  if (status != RC_SUCCESS) return status;
  return WriteRegister(*this, kCompensationEnable1, value);
}

bool Micro::IsSensorPortMode1(const TCameraState &state) const { return IsProductID22() && state.SensorPortMode == 1; }

// Brings back the area last saved for the port mode now in the state, so SensorPortMode must be
// set before the call.
void Micro::SetSensorPortMode(TCameraState &state) {
  const MicroImageArea &area = imageAreas[AreaIndex(*this, state)];
  state.ImageHStart = area.hstart;
  state.ImageHEnd = area.hend;
  state.ImageHBin = area.hbin;
  state.ImageVStart = area.vstart;
  state.ImageVEnd = area.vend;
  state.ImageVBin = area.vbin;
}

}  // namespace qpcam
