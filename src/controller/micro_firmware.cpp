// Micro: the USB controller's firmware, loaded when the head does not run it yet.
#include <initializer_list>

#include "controller/micro.h"
#include "core/config_file.h"
#include "core/call_frame.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// Bounds the sleeping in WaitForDeviceReady: 500 polls of 50 ms are 25 seconds at most, not
// counting the time the device calls take.
constexpr uint32_t kDeviceReadyPolls = 500;
constexpr uint32_t kDeviceReadyPollMs = 50;
// A head whose controller reports a release in this range runs its camera firmware.
constexpr uint16_t kRunningFirmwareFirst = 64;
constexpr uint16_t kRunningFirmwareLast = 128;

bool In(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set) {
    if (x == v) return true;
  }
  return false;
}

}  // namespace

bool Micro::DoesUSBCameraRequireFirmware() const {
  const uint32_t productId = GetProductID();
  QPCAM_TRACE_AS("Micro::DoesUSBCameraRequireFirmware", "ProductId[ %d ]\n", static_cast<int>(productId));
  // 243 is the FX3 boot loader, which enumerates with its own id until its image is loaded.
  return In(productId, {1, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 17, 18, 21, 22, 26, 243});
}

// Returns the device's own result cast to signed, or -1 when there is no device; LoadFirmware
// takes only 0 as success.
int32_t Micro::USBLoadFile(const char *fileName, const char *alternatePath) {
  QPCAM_TRACE_AS("Micro::USBLoadFile", "Params: filename[ %s ] AlternatePath[ %s ]\n", fileName ? fileName : "NULL",
                 alternatePath ? alternatePath : "NULL");
  const int32_t result = device_ ? static_cast<int32_t>(device_->LoadFile(fileName, 0)) : -1;
  QPCAM_TRACE_AS("Micro::USBLoadFile", "Result: i_ret[ %d ]\n", result);
  return result;
}

// The first attempt comes before any sleep, so a device that is ready at once costs no delay. Each
// further attempt refreshes the device again before asking for its pipes, and the result of the
// last attempt is returned.
bool Micro::WaitForDeviceReady() {
  if (!device_) return false;
  device_->Refresh();
  bool ready = device_->GetPipes();
  for (uint32_t poll = 0; !ready && poll < kDeviceReadyPolls; ++poll) {
    platform::Clock().SleepMilliseconds(kDeviceReadyPollMs);
    device_->Refresh();
    ready = device_->GetPipes();
  }
  return ready;
}

// Returns true when the firmware runs already or was loaded and the device came back. A product
// outside the required list gives false unless the Debug switch is on, so false does not by itself
// mean that a load failed.
bool Micro::LoadFirmware() {
  TSystemSwitches switches;
  switches.iniPath = iniPath.c_str();
  ReadSystemSwitches(switches);
  const bool debug = switches.Debug != 0;

  bool loaded = false;
  if (device_ && (DoesUSBCameraRequireFirmware() || debug)) {
    uint16_t vendorId = 0, productId = 0, revision = 0, packetSize = 0;
    device_->GetDeviceDetails(&vendorId, &productId, &revision, &packetSize);
    if (revision >= kRunningFirmwareFirst && revision <= kRunningFirmwareLast) {
      firmwareLoaded = 1;
      loaded = true;
    } else if (revision == usbDeviceRevision && device_->GetPipes()) {
      // usbDeviceRevision holds what the device reported after an earlier load. If that was 5 and
      // the device still reports 5 with working pipes, nothing is loaded again.
      firmwareLoaded = 1;
      loaded = true;
    } else {
      LOG_DEBUG("Loading USB Firmware...");
      const char *file = device_->IsFX3Device(productId) ? "NivraCam.img" : "NivraCam.hex";
      const platform::PathParts parts = platform::SplitPath(iniPath);
      const std::string alternatePath = parts.drive + parts.dir;
      if (USBLoadFile(file, alternatePath.c_str()) == 0) {
        loaded = WaitForDeviceReady();
        // The revision is read again after the wait, because the loaded image may report another
        // one. It is remembered even when the wait ran out, while firmwareLoaded is set only for a
        // device that became ready.
        if (revision != usbDeviceRevision) {
          uint16_t newRevision = 0;
          device_->GetDeviceDetails(&vendorId, &productId, &newRevision, &packetSize);
          usbDeviceRevision = newRevision;
        }
        if (loaded) firmwareLoaded = 1;
      }
    }
  }
  QPCAM_TRACE_AS("Micro::LoadFirmware", "Result: bRet[ %s ]\n", loaded ? "true" : "false");
  return loaded;
}

}  // namespace qpcam
