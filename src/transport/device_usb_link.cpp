// DeviceUSB: the communications-lost watch (the link check and the head's reload after the link
// came back) and the over-temperature watch.
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/log.h"
#include "transport/device_usb.h"
#include "transport/host_signals.h"

namespace qpcam {

namespace {

constexpr uint8_t kFpgaDevice = 0x70;
constexpr uint8_t kFpgaStatusRegister = 177;
constexpr uint8_t kHeadCool = 0x10;
constexpr float kAlarmAboveCelsius = 10.0f;
constexpr uint32_t kApiLockPollMs = 10;

}  // namespace

bool DeviceUSB::HasSsResetOccurred() {
  std::lock_guard<TCriticalSection> lock(linkLock_);
  uint16_t vendorId = 0;
  GetDeviceDetails(&vendorId, nullptr, nullptr, nullptr);
  if (vendorId == makerVendorId_) {
    if (commsLost_.load()) {
      LOG_INFO("Communications Regained");
      // The reload takes ApiLock and talks to the head for seconds: it runs on the link watchdog,
      // outside this lock, and the poll thread waits for it.
      reloadPending_ = true;
      commsLost_ = 0;
    }
    return false;
  }
  if (commsLost_.load()) {
    Refresh();
    return false;
  }
  LOG_INFO("Communications Lost");
  pollEvent_.Reset();
  commsLost_ = 1;
  SignalHostEvent(EventRecord().esdEvent.load());
  return true;
}

void DeviceUSB::RunPendingReload() {
  if (!reloadPending_.load()) return;
  // ApiLock first, as every host thread takes it before this device's locks; polled, so that a
  // host holding it (an abort, the shut-down) is never kept waiting by this thread.
  TCriticalSection &api = ApiLock();
  while (!api.TryEnter()) {
    if (!running_.load()) return;
    stopEvent_.Wait(kApiLockPollMs);
  }
  if (auto reload = UsbSeams().reloadHead) {
    const uint32_t result = reload(controller_);
    if (result != RC_SUCCESS) LOG_ERROR("DeviceUSB - the reload of camera %d answered %u", cameraIndex_, result);
  } else {
    LOG_ERROR("DeviceUSB - camera %d is back, but its reload (firmware, head record, DACs, FPGA reset) is not part "
              "of this build",
              cameraIndex_);
  }
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  if (index < MaxCameras) CameraTable().SettingsChanged[index] = 1;
  reloadPending_ = false;
  api.Leave();
  pollEvent_.Set();
  SignalHostEvent(EventRecord().esdEvent.load());
}

bool DeviceUSB::OverTempInterrupt() {
  if (!running_.load() || commsLost_.load()) return false;
  uint8_t status = 0;
  if (!I2CRead(kFpgaDevice, kFpgaStatusRegister, &status)) return false;  // the alarm state stays
  if (status & kHeadCool) {
    overTemperature_ = false;
    return false;
  }
  if (overTemperature_.load()) return false;
  float celsius = -999.0f;
  if (auto read = UsbSeams().sensorTemperature) {
    read(controller_, &celsius);
  } else if (!temperatureWarned_.exchange(true)) {
    LOG_WARN("DeviceUSB - the sensor temperature of camera %d cannot be read in this build: no over-temperature "
             "alarm",
             cameraIndex_);
  }
  if (celsius > kAlarmAboveCelsius) {
    overTemperature_ = true;
    SignalHostEvent(EventRecord().overTempEvent.load());
    LOG_ERROR("Camera temperature alarm triggered.  Camera will not acquire until system is cooled.");
  }
  return false;
}

}  // namespace qpcam
