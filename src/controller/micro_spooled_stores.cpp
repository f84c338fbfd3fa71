// Micro: the spooled store of a spooled acquisition.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "controller/micro.h"
#include "controller/spooled_stores.h"
#include "core/log.h"
#include "datapath/camera_data_stores.h"
#include "datapath/spooled_build.h"
#include "datapath/spooler_control.h"
#include "platform/paths.h"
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
uint32_t Create(Micro &m, TCameraDataStores &stores, uint32_t pixels, uint32_t kind, TLegacySpooler<T> *fileSpooler) {
  const uint32_t capacity = static_cast<uint32_t>(std::max(1, m.seriesLength));
  const uint32_t imagesPerSlot = static_cast<uint32_t>(std::max(1, m.accumulationCount));
  return stores.CreateSpooledStore<T>(capacity, pixels, imagesPerSlot, m.spoolPath, kind, &m, fileSpooler);
}

// The method as the file spoolers number it: the FITS data types 1 to 4 are methods 9 to 12.
uint32_t FileSpoolMethod(const Micro &m) {
  if (m.spoolMethod == 5 && m.spoolParameter >= 1 && m.spoolParameter <= 4) return 8 + m.spoolParameter;
  return m.spoolMethod;
}

// The file spooler's control for this series, then the chain over it.
template <class T>
uint32_t CreateFileSpooled(Micro &m, TCameraDataStores &stores, uint32_t pixels) {
  if (!m.fileSpoolControls) m.fileSpoolControls = std::make_unique<TFileSpoolControls>();
  TLegacySpooler<T> *spooler = nullptr;
  const uint32_t started = StartFileSpooler<T>(*m.fileSpoolControls, FileSpoolMethod(m), m.spoolPath.c_str(), pixels,
                                               m.imageInfo, m.iniPath.c_str(), &spooler);
  if (started != RC_SUCCESS) {
    LOG_ERROR("Micro::CreateAcquisitionStores - the file spooler of camera %d did not start at \"%s\" (%u)",
              m.cameraIndex, m.spoolPath.c_str(), started);
    return started;
  }
  if (Create<T>(m, stores, pixels, 1, spooler) != 0) {
    stores.FreeInternalMemory();
    m.fileSpoolControls->Clear();
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

// The folder of a path (the working folder when it names none).
std::string FolderOf(const std::string &path) {
  const platform::PathParts parts = platform::SplitPath(path);
  const std::string folder = platform::ToDiskPath(parts.drive + parts.dir);
  return folder.empty() ? "." : folder;
}

bool IsWritableFolder(const std::string &folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Every image of a series into a folder that cannot take files would be lost: refused at the start.
// The data-file methods write into the path itself, made at the first image when it is missing;
// the others put files named after the stem into its folder.
bool SpoolFolderWritable(const Micro &m) {
  std::string folder;
  if (m.spoolMethod == 3 || m.spoolMethod == 8) {
    folder = platform::ToDiskPath(m.spoolPath);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT) folder = FolderOf(folder);
  } else {
    folder = FolderOf(m.spoolPath);
  }
  if (folder.empty() || !IsWritableFolder(folder)) {
    LOG_ERROR("Micro::CreateAcquisitionStores - the spool folder \"%s\" of camera %d cannot be written",
              folder.c_str(), m.cameraIndex);
    return false;
  }
  return true;
}

}  // namespace

void ReleaseFileSpoolers(Micro &m) {
  if (!m.fileSpoolControls || (!m.fileSpoolControls->wide && !m.fileSpoolControls->narrow)) return;
  // The chain over the spooler goes first: nothing may write into a control that is gone.
  if (TCameraDataStores *stores = m.storeManager()) stores->FreeInternalMemory();
  m.fileSpoolControls->Clear();
}

uint32_t CreateSpooledStores(Micro &m, uint32_t pixels) {
  TCameraDataStores *stores = m.storeManager();
  if (!stores || !stores->GetManager()) return RC_FILE_OR_SETUP_ERROR;
  const uint32_t method = m.spoolMethod;
  if (!SpoolFolderWritable(m)) return RC_SPOOL_SETUP_ERROR;
  SetSpoolLossNotice(*stores->GetManager(), TSpoolLossNotice{&PostSpoolOverflow, &m});
  const bool narrow = m.circularPointerStore != 0;
  if (IsFileSpoolMethod(FileSpoolMethod(m)))
    return narrow ? CreateFileSpooled<PixelG>(m, *stores, pixels) : CreateFileSpooled<PixelK>(m, *stores, pixels);
  const uint32_t created = narrow ? Create<PixelG>(m, *stores, pixels, method == 0 ? 1 : 2, nullptr)
                                  : Create<PixelK>(m, *stores, pixels, method == 2 ? 2 : 1, nullptr);
  if (created != 0) {
    LOG_ERROR("Micro::CreateAcquisitionStores - the spooled store of camera %d was not built (%u)", m.cameraIndex,
              created);
    return RC_FILE_OR_SETUP_ERROR;
  }
  return RC_SUCCESS;
}

}  // namespace qpcam
