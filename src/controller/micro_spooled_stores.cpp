// Micro: the spooled store of a spooled acquisition.
#include <algorithm>

#include "controller/acquisition_setup_seams.h"
#include "controller/micro.h"
#include "controller/spooled_stores.h"
#include "core/log.h"
#include "datapath/camera_data_stores.h"
#include "datapath/spooled_build.h"
#include "platform/window_messages.h"
#include "qpcam/qpcam.h"
#include "transport/device.h"

namespace qpcam {

namespace {

// On the thread that lost an image: the host's window hears of it once per series.
void PostSpoolOverflow(void *context) {
  Micro *m = static_cast<Micro *>(context);
  Device *dev = m ? m->device() : nullptr;
  if (!dev) return;
  void *window = dev->MessageWindow();
  const uint32_t id = platform::RegisterWindowMessageA("NIVRA_SPOOLOVERFLOW");
  if (window && !platform::PostMessageA(window, id, 0, 0))
    LOG_WARN("The spool overflow of camera %d was not posted to the host's window", m->cameraIndex);
}

template <class T>
uint32_t Create(Micro &m, TCameraDataStores &stores, uint32_t pixels, uint32_t kind) {
  const uint32_t capacity = static_cast<uint32_t>(std::max(1, m.seriesLength));
  const uint32_t imagesPerSlot = static_cast<uint32_t>(std::max(1, m.accumulationCount));
  return stores.CreateSpooledStore<T>(capacity, pixels, imagesPerSlot, m.spoolPath, kind, &m, nullptr);
}

}  // namespace

uint32_t CreateSpooledStores(Micro &m, uint32_t pixels) {
  TCameraDataStores *stores = m.storeManager();
  if (!stores || !stores->GetManager()) return RC_FILE_OR_SETUP_ERROR;
  const uint32_t method = m.spoolMethod;
  if (method >= 5 && method <= 7) {
    if (auto files = SetupSeams().createFileSpoolerStores) return files(m, pixels);
    LOG_ERROR("Micro::CreateAcquisitionStores - spool method %u of camera %d: its file spooler is not part of this "
              "build",
              method, m.cameraIndex);
    return RC_FILE_OR_SETUP_ERROR;
  }
  SetSpoolLossNotice(*stores->GetManager(), TSpoolLossNotice{&PostSpoolOverflow, &m});
  const bool narrow = m.circularPointerStore != 0;
  const uint32_t created = narrow ? Create<PixelG>(m, *stores, pixels, method == 0 ? 1 : 2)
                                  : Create<PixelK>(m, *stores, pixels, method == 2 ? 2 : 1);
  if (created != 0) {
    LOG_ERROR("Micro::CreateAcquisitionStores - the spooled store of camera %d was not built (%u)", m.cameraIndex,
              created);
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

}  // namespace qpcam
