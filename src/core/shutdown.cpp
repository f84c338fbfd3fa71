// ShutDown: leaves the current camera's hardware safe, stops its threads and frees every per-camera
// object that Initialize made; and the detach's per-camera work when the library unloads.
#include <atomic>

#include "accessories/one_wire.h"
#include "controller/camera_i2c.h"
#include "controller/micro.h"
#include "core/acquisition_waits.h"
#include "core/attach.h"
#include "core/call_frame.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "intensifier/ddg_control_interface.h"
#include "intensifier/ddg_transfer.h"
#include "core/log.h"
#include "core/readout_defaults.h"
#include "core/shared_systems_map.h"
#include "head/dravo_calibration.h"
#include "core/temperature_control.h"
#include "core/temperature_thread.h"
#include "datapath/live_processing.h"
#include "datapath/port_converters.h"
#include "datapath/reference_images.h"
#include "head/ee_tuma_data.h"
#include "platform/event.h"
#include "transport/device.h"
#include "transport/device_usb.h"

namespace qpcam {

namespace {

constexpr uint8_t kIntensifierOutputRegister = 13;

// The stage texts are announced under the export's own name.
#define SHUTDOWN_STAGE(...) \
  ::qpcam::log::Writef(::qpcam::log::kDebug, "ShutDown", __LINE__, __VA_ARGS__)

// Sets the stop flag and wakes the camera's temperature thread, waits for it and frees it and its
// wake event. The flag is set under ApiLock so that a round in progress finishes first.
void StopTemperatureThread(uint32_t index) {
  TCameraTable &table = CameraTable();
  if (TTemperatureThread *thread = table.TemperatureThreads[index]) {
    {
      NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
      table.TemperatureThreadStop[index] = 1;
      if (table.TemperatureWakeEvents[index]) table.TemperatureWakeEvents[index]->Set();
    }
    delete thread;
    table.TemperatureThreads[index] = nullptr;
  }
  delete table.TemperatureWakeEvents[index];
  table.TemperatureWakeEvents[index] = nullptr;
}

std::atomic<bool> g_detachInstalled{false};

}  // namespace

void DisableHeadOutputs() {
  TCameraTable &table = CameraTable();
  const uint32_t index = CurrentCamera();
  if (index >= MaxCameras) return;
  Micro *controller = table.Controllers[index];
  TCameraState *state = table.CameraStates[index];
  if (!controller || !state) return;
  if (state->PhotonCountingCCD) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(state->TumaHead ? 12 : 3), 0x20, 0x00};
    const uint32_t productId = controller->GetProductID();
    controller->I2CBurstWrite((productId == 17 || productId == 18) ? 13 : 12, 3, bytes);
  }
  if (state->DravoHead) controller->I2CWrite(state->FPGAI2CAddress, kIntensifierOutputRegister, 0);
}

uint32_t ShutDownCurrentCamera() {
  TCameraTable &table = CameraTable();
  LifecycleSeams &seams = CameraLifecycleSeams();
  const uint32_t index = CurrentCamera();
  ::qpcam::log::Writef(::qpcam::log::kInfo, "ShutDown", __LINE__, "ShutDown: %u", index);
  SHUTDOWN_STAGE("PCICardNum[ %d ]\n", static_cast<int>(index));
  if (index >= MaxCameras) return RC_NOT_INITIALIZED;

  platform::SemaphoreHold hold = WaitForInitSemaphore("ShutDown", false);

  uint32_t result = RC_SUCCESS;
  if (table.CameraStatus[index].load() == kCameraNotInitialized) {
    result = RC_NOT_INITIALIZED;
  } else {
    DisableHeadOutputs();
    if (TSharedSystemsMap *map = SharedSystemsMap()) map->RemoveSystemFromSharedMemory(IsUsbCameraIndex(index) ? 'U' : 'P', index);

    Micro *controller = table.Controllers[index];
    SHUTDOWN_STAGE("Clearing events...\n");
    // Every host thread waiting for the acquisition returns; the event goes with the last of them.
    CloseAcquisitionEvent(index, controller ? controller->device() : nullptr);
    // What the retrieval and the waits kept of this camera's acquisitions ends with it.
    table.LastRetrievedImage[index] = 0;
    table.FilterConvertedAccumulation[index] = 0;
    table.WaitCancelled[index] = 0;

    if (::SetDACOutputScale(1) == RC_SUCCESS) {
      ::SetDACOutput(1, 16, 0);
      ::SetDACOutput(2, 16, 0);
    }
    SwitchMetadataOff();
    if (controller && controller->coolerMode != 0) {
      SHUTDOWN_STAGE("Cooler not switched off!\n");
    } else if (controller) {
      SHUTDOWN_STAGE("Switching off cooler...\n");
      cooling::SwitchCoolerOff(index);
    }
    if (controller && controller->coolerMode == 0) {
      if (controller->IsProductID17or18()) controller->WriteCoolerEnableRegister(1);
      controller->DisableCameraPower();
    }
    table.TemperatureChangedFlags[index] = 0;

    SHUTDOWN_STAGE("Terminating temperature threads...\n");
    StopTemperatureThread(index);

    SHUTDOWN_STAGE("Entering critical section...\n");
    {
      NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
      SHUTDOWN_STAGE("Aborting any acquisitions...\n");
      if (IsAcquiring() && controller) controller->AbortAcquisition();

      if (seams.destroyHeadObjects) seams.destroyHeadObjects(index);
      if (controller) controller->DestroyPreAmpGainList();
      delete table.CameraI2C[index];
      table.CameraI2C[index] = nullptr;

      SHUTDOWN_STAGE("Destroying micro...\n");
      if (controller) {
        kvsys_PrepareDravo(nullptr, nullptr, 0);
        TCameraState *state = table.CameraStates[index];
        if (state && state->DravoHead) controller->I2CWrite(state->FPGAI2CAddress, kIntensifierOutputRegister, 0);
        DropOneWireController(controller);
        delete controller;
        table.Controllers[index] = nullptr;
      }
      {
        // The per-image update holds the camera's lock while it uses the interface.
        NivraUtility::TAutoNivraCriticalSection cameraLock(table.CameraLocks[index]);
        DestroyDDGInterface(index);
      }
      delete table.CameraStates[index];
      table.CameraStates[index] = nullptr;
      table.CameraStatus[index] = kCameraNotInitialized;
      // The background and reference serve every camera: they go with the last one.
      bool othersInitialised = false;
      for (uint32_t i = 0; i < MaxCameras; ++i) othersInitialised |= table.CameraStatus[i].load() != kCameraNotInitialized;
      if (!othersInitialised) reference_images::Free();
    }
    SHUTDOWN_STAGE("Left critical section - deleting...\n");
    SHUTDOWN_STAGE("Critical section deleted! Freeing memory...\n");

    // Under ApiLock again: GetCapabilities and the other readers of these records take it.
    NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
    delete[] table.FrameBuffers16[index];
    table.FrameBuffers16[index] = nullptr;
    delete table.CameraTypeRecords[index];
    table.CameraTypeRecords[index] = nullptr;
    delete table.HeadRecords[index];
    table.HeadRecords[index] = nullptr;
    DestroyIntensifierRecord(index);
  }
  hold.reset();
  return result;
}

void DetachCamera(uint32_t index) {
  TCameraTable &table = CameraTable();
  if (index >= MaxCameras || table.CameraStatus[index].load() == kCameraNotInitialized) return;
  // The thread goes first: it takes ApiLock for its rounds.
  StopTemperatureThread(index);
  NivraUtility::TAutoNivraCriticalSection lock(ApiLock());
  Micro *controller = table.Controllers[index];
  if (!controller) return;
  // This camera's cooler, by this camera's own mode; the current camera is not involved.
  if (controller->coolerMode == 0) cooling::SwitchCoolerOff(index);
  if (Device *device = controller->device()) {
    // The device threads still use the handle: they end first.
    if (auto *usb = dynamic_cast<DeviceUSB *>(device)) usb->StopDeviceThreads();
    device->CloseDeviceHandle();
  }
}

void InstallDetachCameraHandler() {
  if (g_detachInstalled.exchange(true)) return;
  SetDetachCameraHandler(&DetachCamera);
  // The stores' live stage and the head record's hooks into the processing objects.
  InstallLiveProcessing();
  InstallPortConverters();
  // The controller's answers to the USB transport, which is built below it.
  UsbControllerSeams &usb = UsbSeams();
  if (!usb.demoMode) usb.demoMode = [](Micro *controller) { return controller && controller->demoMode != 0; };
  if (!usb.vendorRequestLog) {
    usb.vendorRequestLog = [](Micro *controller, int32_t) -> TCommLog * { return controller ? controller->vrLog() : nullptr; };
  }
  if (!usb.resetFpgaAcquisition) {
    usb.resetFpgaAcquisition = [](Micro *controller) {
      if (controller) controller->ResetFPGAAcquisition();
    };
  }
  if (!usb.updateDelayGenerator) {
    usb.updateDelayGenerator = [](Micro *, int32_t cameraIndex, uint32_t nextImage) {
      if (intensifier::IsDDGUpdateRequired(cameraIndex)) intensifier::UpdateDDGCommands(cameraIndex, nextImage);
    };
  }
  if (!usb.gateModeAfterAbort) {
    usb.gateModeAfterAbort = [](Micro *controller) {
      if (controller && controller->usbIntensifier) controller->SetUSBGateMode(5);
    };
  }
}

}  // namespace qpcam
