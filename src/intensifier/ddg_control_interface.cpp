/*
 * Keeps one delay generator interface per camera in the camera table and chooses its class. The
 * table owns the object: creating frees the previous one first, destroying leaves null in its
 * place, and a pointer from DDGInterfaceAt goes stale at the next create or destroy for that
 * camera.
 */
#include "intensifier/ddg_control_interface.h"

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "intensifier/ddg_lite_control_interface.h"
#include "intensifier/iccd_classic_ddg_control_interface.h"
#include "intensifier/usb_dravo_ddg_control_interface.h"

namespace qpcam {

namespace {
constexpr uint32_t kIntensifiedOperation = 5;
}

void CreateDDGInterface(uint32_t cameraIndex, Micro &controller, TCameraState &state) {
  if (cameraIndex >= MaxCameras) return;
  DestroyDDGInterface(cameraIndex);
  TCameraTable &t = CameraTable();
  IDDGControlInterface *created = nullptr;
  // The order decides: product 15 goes before a DDG Lite, and Operation counts only when neither
  // applies. With no match the slot stays null.
  if (controller.GetProductID() == 15)
    created = new TUSBDravoDDGControlInterface(state);
  else if (controller.HasDDGLite())
    created = new TDDGLiteControlInterface(&t.SettingsChanged[cameraIndex]);
  else if (state.Operation == kIntensifiedOperation)
    created = new TICCDClassicDDGControlInterface(&t.SettingsChanged[cameraIndex], state);
  t.DDGInterfaces[cameraIndex] = created;
}

void DestroyDDGInterface(uint32_t cameraIndex) {
  if (cameraIndex >= MaxCameras) return;
  TCameraTable &t = CameraTable();
  delete t.DDGInterfaces[cameraIndex];
  t.DDGInterfaces[cameraIndex] = nullptr;
}

IDDGControlInterface *DDGInterfaceAt(uint32_t cameraIndex) {
  return cameraIndex < MaxCameras ? CameraTable().DDGInterfaces[cameraIndex] : nullptr;
}

}  // namespace qpcam
