// DeviceUSB: the communications-lost watch (the link check and the head's reload after the link
// came back) and the over-temperature watch.
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/head_record_refresh.h"
#include "core/log.h"
#include "transport/acquisition_event.h"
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

DeviceUSB::RestartHold::RestartHold(Device *device) : usb_(dynamic_cast<DeviceUSB *>(device)) {
  if (!usb_) return;
  std::lock_guard<TCriticalSection> lock(usb_->linkLock_);
  ++usb_->restartHolds_;
}

DeviceUSB::RestartHold::~RestartHold() {
  if (!usb_) return;
  std::lock_guard<TCriticalSection> lock(usb_->linkLock_);
  --usb_->restartHolds_;
}

bool DeviceUSB::HasSsResetOccurred() {
  std::lock_guard<TCriticalSection> lock(linkLock_);
  if (restartHolds_.load()) return false;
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

bool DeviceUSB::EnterApiLockForWatch() {
  // ApiLock first, as every host thread takes it before this device's locks; polled, so that a
  // host holding it (an abort, the shut-down) is never kept waiting by this thread.
  TCriticalSection &api = ApiLock();
  while (!api.TryEnter()) {
    if (!running_.load()) return false;
    stopEvent_.Wait(kApiLockPollMs);
  }
  return true;
}

uint32_t DeviceUSB::ReloadHead() {
  if (!controller_) return RC_NOT_INITIALIZED;
  Micro &controller = *controller_;
  if (controller.DoesUSBCameraRequireFirmware() && !controller.LoadFirmware()) return RC_FIRMWARE_LOAD_ERROR;
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  if (const uint32_t status = ReloadHeadRecord(index); status != RC_SUCCESS) return status;
  TCameraState *state = index < MaxCameras ? CameraTable().CameraStates[index] : nullptr;
  if (!state) return RC_NOT_INITIALIZED;
  controller.WriteVoltageDACs(*state);
  if (!controller.PulseFPGAReset(*state)) return RC_ERROR;
  return RC_SUCCESS;
}

void DeviceUSB::RunPendingReload() {
  if (!reloadPending_.load()) return;
  if (!EnterApiLockForWatch()) return;
  TCriticalSection &api = ApiLock();
  const uint32_t result = ReloadHead();
  if (result != RC_SUCCESS) LOG_ERROR("DeviceUSB - the reload of camera %d answered %u", cameraIndex_, result);
  if (Acquiring()) {
    // The head was set up anew under the series: it cannot go on, and the host learns why.
    LOG_ERROR("DeviceUSB - the series of camera %d ends: its head was reloaded after the link came back",
              cameraIndex_);
    NotifyAcquisitionEvent(RC_ACQUISITION_EVENT_ERROR, 0, 0, cameraIndex_);
    AbortAcquisition();
  }
  const uint32_t index = static_cast<uint32_t>(cameraIndex_);
  if (index < MaxCameras) CameraTable().SettingsChanged[index] = 1;
  reloadPending_ = false;
  api.Leave();
  pollEvent_.Set();
  SignalHostEvent(EventRecord().esdEvent.load());
}

bool DeviceUSB::OverTempInterrupt() {
  if (!running_.load() || commsLost_.load() || !controller_) return false;
  uint8_t status = 0;
  if (!I2CRead(kFpgaDevice, kFpgaStatusRegister, &status)) return false;  // the alarm state stays
  if (status & kHeadCool) {
    overTemperature_ = false;
    return false;
  }
  if (overTemperature_.load()) return false;
  float celsius = -999.0f;
  // The controller's reading shares its state with the host's temperature exports.
  if (!EnterApiLockForWatch()) return false;
  controller_->GetTemperature(celsius);
  ApiLock().Leave();
  if (celsius > kAlarmAboveCelsius) {
    overTemperature_ = true;
    SignalHostEvent(EventRecord().overTempEvent.load());
    LOG_ERROR("Camera temperature alarm triggered.  Camera will not acquire until system is cooled.");
  }
  return false;
}

}  // namespace qpcam
